// One force evaluation (pair pass, embedding pass, positions back to A) on
// a bcc crystal with small random displacements, by neighbour list and, for
// the small crystal, by the all-pairs scan; and by neighbour list with a
// setfl table in place of the built-in potential. Threads: OMP_NUM_THREADS.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/outputs.hpp"
#include "core/state.hpp"
#include "forces/force.hpp"
#include "forces/neighbours.hpp"
#include "potential/tabulated.hpp"
#include "setup/crystal.hpp"

namespace {

void fill_crystal(fe::State& s, int cells) {
  constexpr double a0 = fe::LATTICE_CONSTANT;
  std::uint64_t v = 1;
  auto jitter = [&v] {
    v = v * 6364136223846793005ULL + 1442695040888963407ULL;
    // The shift leaves 53 bits, which a double holds exactly; dividing by 2^52 gives 0 up to 2, so
    // a displacement runs from -0.05 up to, but not including, 0.05 A.
    return (static_cast<double>(v >> 11) / 4503599627370496.0 - 1.0) * 0.05;
  };
  const double h = cells / 2.0;
  // A bcc cell holds two sites, so 10 cells a side give 2000 atoms and 36 give 93312.
  s.atoms.allocate(2 * cells * cells * cells);
  int n = 0;
  for (const fesetup::Point& p : fesetup::bcc_sites(cells)) {
    ++n;
    s.atoms.X[n] = p[0] * a0 + jitter();
    s.atoms.Y[n] = p[1] * a0 + jitter();
    s.atoms.Z[n] = p[2] * a0 + jitter();
    s.atoms.ITYPE[n] = fe::IRON;
    s.atoms.IMOB[n] = fe::FREE;
  }
  s.atoms.N = n;
  // Half the edge of the box: 20 cells give 10 lattice constants.
  s.par.BX = s.par.BY = s.par.BZ = h * a0;
  s.par.RC11 = s.par.RC22 = s.par.RC12 = fe::CUTOFF;
  s.par.RHOB1 = fe::BULK_DENSITY;
  s.par.A0 = a0;
  s.counters.IST = 1;
  s.par.NSTEP = 2;
  s.par.NSTART = 3;  // no analysis
}

void run_evaluations(benchmark::State& st, bool all_pairs, std::shared_ptr<const fe::TabulatedPotential> table = nullptr) {
  if (all_pairs)
    setenv("FECASCADE_ALLPAIRS", "1", 1);
  else
    unsetenv("FECASCADE_ALLPAIRS");
  fe::StatePtr s = fe::make_state();
  fill_crystal(*s, static_cast<int>(st.range(0)));
  s->table = std::move(table);
  fe::Outputs out;
  for (auto _ : st) {
    fe::FORCE(*s, out);
    fe::FORC2(*s);
    fe::restore_positions(*s);
    benchmark::DoNotOptimize(s->dyn.EPAIR);
  }
  st.counters["atoms"] = s->atoms.N;
  st.counters["us_per_atom"] =
      benchmark::Counter(static_cast<double>(s->atoms.N) * 1e-6, benchmark::Counter::kIsIterationInvariantRate |
                                                               benchmark::Counter::kInvert);
  unsetenv("FECASCADE_ALLPAIRS");
}

// Building the half list from scratch, as after a large displacement.
void BM_NeighbourBuild(benchmark::State& st) {
  fe::StatePtr s = fe::make_state();
  fill_crystal(*s, static_cast<int>(st.range(0)));
  for (int i = 1; i <= s->atoms.N; ++i) {
    s->atoms.X[i] = s->atoms.X[i] / s->par.BX;
    s->atoms.Y[i] = s->atoms.Y[i] / s->par.BY;
    s->atoms.Z[i] = s->atoms.Z[i] / s->par.BZ;
  }
  for (auto _ : st) {
    // Cleared in each iteration, or the refresh could keep the list it built the time before.
    fe::neighbour_state(*s).built = 0;
    fe::refresh_half_list(*s);
    benchmark::DoNotOptimize(s->nb->SLOT_END);
  }
  st.counters["us_per_atom"] =
      benchmark::Counter(static_cast<double>(s->atoms.N) * 1e-6, benchmark::Counter::kIsIterationInvariantRate |
                                                               benchmark::Counter::kInvert);
}

void BM_ForcesNeighbourList(benchmark::State& st) { run_evaluations(st, false); }
void BM_ForcesAllPairs(benchmark::State& st) { run_evaluations(st, true); }

// The same crystal with a setfl table in place of the built-in potential:
// LAMMPS's Fe_mm.eam.fs (Debian's lammps-data), whose cut-off is CUTOFF.
void BM_ForcesTabulated(benchmark::State& st) {
  const std::string path = "/usr/share/lammps/potentials/Fe_mm.eam.fs";
  if (!std::filesystem::exists(path)) {
    st.SkipWithError((path + " is missing").c_str());
    return;
  }
  run_evaluations(st, false, std::make_shared<const fe::TabulatedPotential>(fe::TabulatedPotential::load(path, {"Fe"})));
}

BENCHMARK(BM_ForcesNeighbourList)->Arg(10)->Arg(20)->Arg(36)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ForcesTabulated)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NeighbourBuild)->Arg(20)->Arg(36)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ForcesAllPairs)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
