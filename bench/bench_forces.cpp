// One force evaluation (pair pass, embedding pass, positions back to A) on
// a bcc crystal with small random displacements, by neighbour list and, for
// the small crystal, by the all-pairs scan. Threads: OMP_NUM_THREADS.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>

#include "core/outputs.hpp"
#include "core/state.hpp"
#include "forces/force.hpp"
#include "forces/neighbours.hpp"

namespace {

void fill_crystal(fe::State& s, int cells) {
  constexpr double a0 = fe::LATTICE_CONSTANT;
  std::uint64_t v = 1;
  auto jitter = [&v] {
    v = v * 6364136223846793005ULL + 1442695040888963407ULL;
    return (static_cast<double>(v >> 11) / 4503599627370496.0 - 1.0) * 0.05;
  };
  const double h = cells / 2.0;
  int n = 0;
  for (int i = 0; i < cells; ++i)
    for (int j = 0; j < cells; ++j)
      for (int k = 0; k < cells; ++k)
        for (double off : {0.0, 0.5}) {
          ++n;
          s.X[n] = (i - h + off) * a0 + jitter();
          s.Y[n] = (j - h + off) * a0 + jitter();
          s.Z[n] = (k - h + off) * a0 + jitter();
          s.ITYPE[n] = 1;
          s.IMOB[n] = 1;
        }
  s.N = n;
  s.BX = s.BY = s.BZ = h * a0;
  s.RC11 = s.RC22 = s.RC12 = fe::CUTOFF;
  s.RHOB1 = fe::BULK_DENSITY;
  s.EUNIT = fe::EUNIT;
  s.A0 = a0;
  s.IST = 1;
  s.NSTEP = 2;
  s.NSTART = 3;  // no analysis
}

void run_evaluations(benchmark::State& st, bool all_pairs) {
  if (all_pairs)
    setenv("FECASCADE_ALLPAIRS", "1", 1);
  else
    unsetenv("FECASCADE_ALLPAIRS");
  fe::StatePtr s = fe::make_state();
  fill_crystal(*s, static_cast<int>(st.range(0)));
  fe::Outputs out;
  for (auto _ : st) {
    fe::FORCE(*s, out);
    fe::FORC2(*s);
    fe::restore_positions(*s);
    benchmark::DoNotOptimize(s->EPAIR);
  }
  st.counters["atoms"] = s->N;
  st.counters["us_per_atom"] =
      benchmark::Counter(static_cast<double>(s->N) * 1e-6, benchmark::Counter::kIsIterationInvariantRate |
                                                               benchmark::Counter::kInvert);
  unsetenv("FECASCADE_ALLPAIRS");
}

// Building the half list from scratch, as after a large displacement.
void BM_NeighbourBuild(benchmark::State& st) {
  fe::StatePtr s = fe::make_state();
  fill_crystal(*s, static_cast<int>(st.range(0)));
  for (int i = 1; i <= s->N; ++i) {
    s->X[i] = s->X[i] / s->BX;
    s->Y[i] = s->Y[i] / s->BY;
    s->Z[i] = s->Z[i] / s->BZ;
  }
  for (auto _ : st) {
    s->nb.built = 0;
    if (!fe::refresh_half_list(*s)) st.SkipWithError("list over capacity");
    benchmark::DoNotOptimize(s->nb.SLOT_END);
  }
  st.counters["us_per_atom"] =
      benchmark::Counter(static_cast<double>(s->N) * 1e-6, benchmark::Counter::kIsIterationInvariantRate |
                                                               benchmark::Counter::kInvert);
}

void BM_ForcesNeighbourList(benchmark::State& st) { run_evaluations(st, false); }
void BM_ForcesAllPairs(benchmark::State& st) { run_evaluations(st, true); }

BENCHMARK(BM_ForcesNeighbourList)->Arg(10)->Arg(20)->Arg(36)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NeighbourBuild)->Arg(20)->Arg(36)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ForcesAllPairs)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
