/*
 * Gathers displacement moments, a structure factor along z and pair-distance counts during a force
 * evaluation, and records them. analysis_prepare has to run first, since the shell width and
 * histogram must exist before pairs are counted; analysis_atom then adds each atom, and
 * analysis_complete averages. Displacement sums start again at each evaluation, while SK and the
 * histogram build up until step NSTEP.
 */
#include "forces/analysis.hpp"

#include <cmath>
#include <memory>

namespace fe {

namespace {
constexpr double PI_AS_WRITTEN = 3.1415926;       // the analysis's own pi
constexpr double FOUR_PI_AS_WRITTEN = 12.5663704;
}  // namespace

PairHistogram& pair_histogram(State& s) {
  if (!s.histogram || s.histogram->atoms != s.atoms.N) {
    auto h = std::make_unique<PairHistogram>();
    const std::size_t rows = static_cast<std::size_t>(s.atoms.N) + 1;
    h->block = PageBlock(rows * sizeof(std::int32_t[NSHELL]));
    h->NHIS = static_cast<std::int32_t(*)[NSHELL]>(h->block.data());
    h->atoms = s.atoms.N;
    s.histogram = std::move(h);
  }
  return *s.histogram;
}

void analysis_prepare(State& s) {
  AnalysisState& a = s.an;
  a.SUMS = a.SUMC = a.DRX2 = a.DRY2 = a.DRZ2 = a.DR4 = 0.0;
  if (s.counters.IST == s.par.NSTART) {
    s.histogram.reset();  // made afresh below, all zero
    for (int k = 1; k <= NSHELL; ++k) a.NGR[k] = 0;
  }
  pair_histogram(s);
  a.DR = 0.1;
  a.VPA = ((s.par.BX * s.par.BY) * s.par.BZ) / s.atoms.N;
  a.FPDR = a.DR * FOUR_PI_AS_WRITTEN;
}

void analysis_atom(State& s, int i) {
  AnalysisState& an = s.an;
  // Z is reduced here, so BZ turns it back into A: the phase is 4 pi z / A0, and planes A0 / 2
  // apart add in phase.
  const double p = (((s.atoms.Z[i] * 4.0) * PI_AS_WRITTEN) / s.par.A0) * s.par.BZ;
  an.SUMS += std::sin(p);
  an.SUMC += std::cos(p);
  const double a = s.atoms.SDX[i] * s.atoms.SDX[i];
  const double b = s.atoms.SDY[i] * s.atoms.SDY[i];
  const double c = s.atoms.SDZ[i] * s.atoms.SDZ[i];
  an.DRX2 += a;
  an.DRY2 += b;
  an.DRZ2 += c;
  const double d2 = (a + b) + c;
  an.DR4 += d2 * d2;
}

void analysis_complete(State& s, Outputs& out) {
  AnalysisState& a = s.an;
  const int n = s.atoms.N;
  a.DRX2 = a.DRX2 / n;
  a.DRY2 = a.DRY2 / n;
  a.DRZ2 = a.DRZ2 / n;
  const double msd = (a.DRX2 + a.DRY2) + a.DRZ2;
  const double t = (msd * msd) * 5.0;
  a.DR4 = a.DR4 / n;
  // 3 <d^4> / (5 <d^2>^2), which is 1 for isotropic Gaussian displacements.
  a.DR4 = (a.DR4 * 3.0) / t;
  a.SK = a.SK + (a.SUMS * a.SUMS + a.SUMC * a.SUMC);
  out.msd_log.record({s.counters.IST, a.DRX2, a.DRY2, a.DRZ2});
  out.ratio_log.record({s.counters.IST, a.DR4});
  if (s.counters.IST != s.par.NSTEP) return;

  // Both ends count: NSTART 101 and NSTEP 200 give 100 steps.
  const std::int64_t ns = static_cast<std::int64_t>(s.par.NSTEP) - s.par.NSTART + 1;
  // Widened before multiplying, as n * n passes 32 bits from 46341 atoms on.
  const std::int64_t lc = static_cast<std::int64_t>(n) * n * ns;
  a.SK = a.SK / static_cast<double>(lc);
  out.console.record({"LC,N,", lc, n});
  out.structure_factor.record({s.par.TEMP, a.SK});
  for (int k = 1; k <= NSHELL; ++k) {
    for (int j = 1; j <= n; ++j) a.NGR[k] += s.histogram->NHIS[j][k - 1];
    // The shell's inner edge: a pair at 2.55 A falls in k = 25, recorded at 2.5 A.
    const double rk = k * a.DR;
    double gr = (static_cast<double>(a.NGR[k]) * a.VPA) /
                (static_cast<double>(ns) * ((a.FPDR * rk) * rk));
    gr = gr / n;
    out.pair_distribution.record({rk, gr});
  }
}

}  // namespace fe
