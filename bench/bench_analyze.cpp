// The analysis tool's per-snapshot extras on a 36-cell crystal (93312
// sites): the cluster search over a few thousand defects, and the pictures
// of a frame with more displaced atoms than are drawn, spread over the box or
// held in a region that is drawn enlarged as well.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "analyze/clusters.hpp"
#include "analyze/projection.hpp"
#include "core/constants.hpp"

namespace {

constexpr double A0 = fe::LATTICE_CONSTANT;
constexpr int CELLS = 36;
const fea::Box BOX{CELLS / 2.0 * A0, CELLS / 2.0 * A0, CELLS / 2.0 * A0};

// `count` distinct lattice sites, drawn from a cube of `span` cells around
// the centre: a small span packs the defects into one dense cascade region.
std::vector<fea::Vec3> lattice_defects(int count, int span) {
  std::uint64_t v = 7;
  auto next = [&v](int n) {
    v = v * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>((v >> 33) % static_cast<std::uint64_t>(n));
  };
  std::vector<bool> used(2 * span * span * span, false);
  std::vector<fea::Vec3> out;
  while (static_cast<int>(out.size()) < count) {
    const int s = next(2 * span * span * span);
    if (used[s]) continue;
    used[s] = true;
    const int i = s / 2 % span, j = s / 2 / span % span, k = s / 2 / span / span;
    const double off = s % 2 ? 0.5 : 0.0, lo = -span / 2.0 + 0.25;
    out.push_back({(lo + i + off) * A0, (lo + j + off) * A0, (lo + k + off) * A0});
  }
  return out;
}

// Arguments: defects, cells across the region they are drawn from.
void BM_FindClusters(benchmark::State& st) {
  const auto defects = lattice_defects(static_cast<int>(st.range(0)), static_cast<int>(st.range(1)));
  for (auto _ : st) benchmark::DoNotOptimize(fea::find_clusters(defects, BOX, fea::interstitial_link_distance(A0)));
}
BENCHMARK(BM_FindClusters)->Args({1000, 36})->Args({3000, 36})->Args({3000, 12})->Args({10000, 36})
    ->Unit(benchmark::kMillisecond);

// Argument: cells across the region the displaced atoms and the defects
// are drawn from; a region well inside the box is drawn a second time,
// enlarged.
void BM_RenderProjections(benchmark::State& st) {
  const int span = static_cast<int>(st.range(0));
  fea::ProjectionFrame f;
  f.id = "peak";
  f.box = BOX;
  f.threshold = fea::displacement_threshold(A0);
  for (const fea::Vec3& p : lattice_defects(10000, span)) f.displaced.push_back({p, 1.0 + (p.x + BOX.hx) / 10.0});
  f.vacancies = lattice_defects(2000, std::max(span * 5 / 9, 12));
  f.interstitials = lattice_defects(2000, std::max(span * 2 / 3, 13));
  for (int s = 0; s < 31; ++s) f.path.push_back({1.0 * s, 0.5 * s, -0.25 * s});  // one point per snapshot
  std::size_t bytes = 0;
  for (auto _ : st) bytes = fea::render_projections(f).size();
  st.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RenderProjections)->Arg(36)->Arg(18)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
