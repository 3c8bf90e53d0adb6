#include "forces/split.hpp"

#include "forces/neighbours.hpp"

#include <omp.h>

#include <algorithm>
#include <cmath>

namespace fe {
namespace {

bool shares_fit(const WorkSplit& w, int threads) { return w.threads == threads; }

// First atom of thread t's range.
int range_start(const WorkSplit& w, int n, int t, int threads) {
  if (t == 0) return 1;
  if (t == threads) return n + 1;
  if (!shares_fit(w, threads)) return static_cast<int>(1 + static_cast<long long>(n) * t / threads);
  double before = 0.0;
  for (int u = 0; u < t; ++u) before += w.SHARE[u];
  const long long start = 1 + std::llround(n * before);
  return static_cast<int>(std::clamp<long long>(start, 1, n + 1));
}

}  // namespace

AtomRange split_range(const WorkSplit& w, int n) {
  const int t = omp_get_thread_num(), threads = omp_get_num_threads();
  return {range_start(w, n, t, threads), range_start(w, n, t + 1, threads) - 1};
}

void split_note_busy(WorkSplit& w, double seconds) {
  const int t = omp_get_thread_num();
  if (static_cast<std::size_t>(t) < w.BUSY.size()) w.BUSY[t] = seconds;
}

void split_adapt(WorkSplit& w, int threads) {
  if (w.threads != threads) {
    w.threads = threads;
    w.SHARE.assign(static_cast<std::size_t>(threads), 1.0 / threads);
    w.BUSY.assign(static_cast<std::size_t>(threads), 0.0);
    return;
  }
  // speed of each thread in shares per second; the new shares are the
  // speeds' fractions, taken half way to damp the noise of one pass
  std::vector<double> speed(static_cast<std::size_t>(threads));
  double total = 0.0;
  for (int t = 0; t < threads; ++t) {
    speed[t] = w.SHARE[t] / std::max(w.BUSY[t], 1e-9);
    total += speed[t];
  }
  const double floor_share = 0.1 / threads;
  double sum = 0.0;
  for (int t = 0; t < threads; ++t) {
    w.SHARE[t] = std::max(0.5 * w.SHARE[t] + 0.5 * (speed[t] / total), floor_share);
    sum += w.SHARE[t];
  }
  for (int t = 0; t < threads; ++t) w.SHARE[t] /= sum;
}

AtomRange step_share(const State& s) {
  static const WorkSplit equal_shares;
  if (!s.nb) return split_range(equal_shares, s.atoms.N);  // before the first evaluation
  return split_range(s.nb->pair_split, s.atoms.N);
}

}  // namespace fe
