#include "forces/force.hpp"

#include <string>

#include "core/error.hpp"
#include "forces/analysis.hpp"
#include "forces/distance.hpp"
#include "potential/potential.hpp"

namespace fe {
namespace {

[[noreturn]] void zero_separation(const State& s, int i, int j) {
  throw FatalError("atoms " + std::to_string(i) + " and " + std::to_string(j) +
                   " sit at the same position at step " + std::to_string(s.IST) +
                   "; the pair force is undefined");
}

// Host density an atom uses in the embedding pass: its own for a free atom,
// the fixed density of its species for a boundary or fixed atom.
double used_density(const State& s, int i, double fixed_last) {
  if (s.IMOB[i] == 2 || s.IMOB[i] == 3) {
    if (s.ITYPE[i] == 1) return s.RHOB1;
    if (s.ITYPE[i] == 2) return s.RHOB2;
    return fixed_last;
  }
  return s.RHO[i];
}

}  // namespace

void FORCE(State& s, Outputs& out) {
  const bool analysed = analysis_active(s);
  if (s.IST == 0) s.an.SK = 0.0;
  if (analysed) analysis_prepare(s);
  const int n = s.N;
  const double eunit = s.EUNIT;
  double epair = 0.0;
  for (int i = 1; i <= n; ++i) {
    s.FX[i] = s.FY[i] = s.FZ[i] = 0.0;
    s.RHO[i] = 0.0;
    s.X[i] = s.X[i] / s.BX;
    s.Y[i] = s.Y[i] / s.BY;
    s.Z[i] = s.Z[i] / s.BZ;
  }
  for (int i = 1; i <= n; ++i) {
    const int it = s.ITYPE[i];
    const bool fixed_i = s.IMOB[i] == 3;
    for (int j = i + 1; j <= n; ++j) {
      if (fixed_i && s.IMOB[j] == 3) continue;  // two fixed atoms never interact
      const int jt = s.ITYPE[j];
      const double rc = pair_cutoff(s, it, jt);
      double r, dx, dy, dz;
      DISTANCE(s, i, j, r, dx, dy, dz);
      if (r <= rc) {
        if (r == 0.0) zero_separation(s, i, j);
        double e, de;
        ENG(it, jt, r, e, de);
        const double f = (de * eunit) / r;
        s.FX[i] += f * dx;
        s.FY[i] += f * dy;
        s.FZ[i] += f * dz;
        s.RHO[i] += DEN(r, jt);
        s.FX[j] -= f * dx;
        s.FY[j] -= f * dy;
        s.FZ[j] -= f * dz;
        s.RHO[j] += DEN(r, it);
        epair += e;
      }
      if (analysed) analysis_pair(s, i, j, r);
    }
    if (analysed) analysis_atom(s, i);
  }
  s.EPAIR = epair;
  if (analysed) analysis_complete(s, out);
}

void FORC2(State& s) {
  const int n = s.N;
  const double eunit = s.EUNIT;
  double eemb = 0.0;
  double fixed_last = 0.0;
  for (int i = 1; i <= n; ++i) s.FX2[i] = s.FY2[i] = s.FZ2[i] = 0.0;
  for (int i = 1; i <= n; ++i) {
    const int it = s.ITYPE[i];
    double ri = s.RHO[i];
    if (i != n) {
      ri = used_density(s, i, fixed_last);
      const double dfi = DEAM(ri, it);
      const bool fixed_i = s.IMOB[i] == 3;
      for (int j = i + 1; j <= n; ++j) {
        if (fixed_i && s.IMOB[j] == 3) continue;
        const int jt = s.ITYPE[j];
        const double rc = pair_cutoff(s, it, jt);
        double r, dx, dy, dz;
        DISTANCE(s, i, j, r, dx, dy, dz);
        if (r <= rc) {
          if (r == 0.0) zero_separation(s, i, j);
          const double rj = used_density(s, j, fixed_last);
          const double dfj = DEAM(rj, jt);
          const double drhoj = DDEN(r, jt);
          const double drhoi = DDEN(r, it);
          const double ux = (dx * eunit) / r;
          const double uy = (dy * eunit) / r;
          const double uz = (dz * eunit) / r;
          const double fp = dfi * drhoj + dfj * drhoi;
          s.FX2[i] += fp * ux;
          s.FY2[i] += fp * uy;
          s.FZ2[i] += fp * uz;
          s.FX2[j] -= fp * ux;
          s.FY2[j] -= fp * uy;
          s.FZ2[j] -= fp * uz;
        }
      }
    }
    eemb += EAM(ri, it);
  }
  s.EEMB = eemb;
}

void restore_positions(State& s) {
  for (int i = 1; i <= s.N; ++i) {
    s.X[i] = s.BX * s.X[i];
    s.Y[i] = s.BY * s.Y[i];
    s.Z[i] = s.BZ * s.Z[i];
  }
}

}  // namespace fe
