/*
 * Evaluates the pair energy, the iron density and the embedding energy, each with its derivative.
 * ENG picks the law by species: iron_pair covers short separations through SCREEN and hands the
 * rest to iron_pair_outer, while a mixed pair evaluates both the iron and the helium law and
 * combines them. The density and embedding functions give zero for species other than iron. Only
 * the screening length is kept between calls.
 */
#include "potential/potential.hpp"

#include <cmath>

namespace fe {
using namespace pot;

namespace {

// Iron-iron law from the joining region outwards (r > 1.0).
void iron_pair_outer(double r, double& e, double& de) {
  if (r <= R_JOIN) {
    const double r2 = r * r;
    const double r3 = (r * r) * r;
    e = std::exp(B3 * r3 + ((B0 + B1 * r) + B2 * r2));
    de = e * ((B1 + TWO_B2 * r) + THREE_B3 * r2);
    return;
  }
  // Must come before the knot search: the last knot equals CUTOFF, so an r that gets past here
  // stops the search inside the table.
  if (r > CUTOFF) {
    e = 0.0;
    de = 0.0;
    return;
  }
  // first knot at or beyond r; the sum runs over that knot and all after it
  int m = 0;
  while (r > KNOT_R[m]) ++m;
  // For r = 2.55 the search stops at m = 4, the 2.6 knot. Starting from that term instead of 0.0
  // keeps zero signs: at r = CUTOFF the energy is -0.0, which a sum begun at 0.0 would turn into
  // +0.0.
  double d = KNOT_R[m] - r;
  e = KNOT_A[m] * ((d * d) * d);
  de = KNOT_D[m] * (d * d);
  for (int k = m + 1; k < NKNOT; ++k) {
    d = KNOT_R[k] - r;
    e = e + KNOT_A[k] * ((d * d) * d);
    de = de + KNOT_D[k] * (d * d);
  }
}

void iron_pair(double r, double& e, double& de) {
  if (r <= R_SHORT) {
    double phi, dphi;
    SCREEN(phi, dphi, r);
    e = (phi * K_COUL) / r;
    de = (dphi * K_COUL) / r - ((phi * K_COUL) / r) / r;
    return;
  }
  iron_pair_outer(r, e, de);
}

void helium_pair(double r, double& e, double& de) {
  const double r5 = (((r * r) * r) * r) * r;
  const double r6 = r5 * r;
  const double u = r * r + HE_S;
  const double u2 = u * u;
  const double u3 = u2 * u;
  const double u4 = u3 * u;
  const double ex = std::exp(-HE_ALPHA * r - HE_BETA * r6);
  e = ex * HE_A - (HE_C / u3) * (HE_D / u + 1.0);
  // Since du/dr = 2r, the u^-3 factor brings the 6 and the D/u term the 2.
  de = (((-HE_ALPHA - HE_SIXBETA * r5) * HE_A) * ex + (((((HE_D / u + 1.0) * 6.0) * HE_C) * r) / u4)) +
       ((((HE_C / u3) * 2.0) * HE_D) * r) / u2;
}
}  // namespace

double pot::screening_length() {
  return SCR_PREFACTOR / std::sqrt(std::pow(SCR_Z, SCR_P) + std::pow(SCR_Z, SCR_P));
}

void SCREEN(double& phi, double& dphi, double r) {
  // Computed on the first call and reused by later ones.
  static const double a = screening_length();
  const double x = r / a;
  phi = ((SCR_C[0] * std::exp(-SCR_B[0] * x) + SCR_C[1] * std::exp(-SCR_B[1] * x)) +
         SCR_C[2] * std::exp(-SCR_B[2] * x)) +
        SCR_C[3] * std::exp(-SCR_B[3] * x);
  const double dphidx = ((-SCR_CB[1] * std::exp(-SCR_B[1] * x) - SCR_CB[0] * std::exp(-SCR_B[0] * x)) -
                         SCR_CB[2] * std::exp(-SCR_B[2] * x)) -
                        SCR_CB[3] * std::exp(-SCR_B[3] * x);
  dphi = dphidx / a;
}

void ENG(std::int32_t it, std::int32_t jt, double r, double& e, double& de) {
  if (it == jt && it != HELIUM) {
    iron_pair(r, e, de);
    return;
  }
  double e2, de2;
  helium_pair(r, e2, de2);
  if (it == HELIUM && jt == HELIUM) {
    e = e2;
    de = de2;
    return;
  }
  double e1, d1;
  iron_pair(r, e1, d1);
  const double prod = e1 * e2;
  // Written as a negation so that a NaN product also ends here.
  if (!(prod > 0.0)) {
    // no real geometric mean: the mixed pair does not interact here
    e = 0.0;
    de = 0.0;
    return;
  }
  e = std::sqrt(prod);
  de = (0.5 * (d1 * e2 + e1 * de2)) / std::sqrt(e1 * e2);
}

double DEN(double r, std::int32_t species) {
  if (species != IRON) return 0.0;
  if (r > DEN_R[2]) return 0.0;
  const double d1 = DEN_R[0] - r, d2 = DEN_R[1] - r, d3 = DEN_R[2] - r;
  const double t1 = DEN_A[0] * ((d1 * d1) * d1);
  const double t2 = DEN_A[1] * ((d2 * d2) * d2);
  const double t3 = DEN_A[2] * ((d3 * d3) * d3);
  // Past its knot a cube turns negative instead of vanishing, so its term must be dropped: at r =
  // 3.0, d1 is about -0.6 and t2 + t3 remains.
  if (r >= DEN_R[1]) return t3;
  if (r >= DEN_R[0]) return t2 + t3;
  return (t1 + t2) + t3;
}

double DDEN(double r, std::int32_t species) {
  if (species != IRON) return 0.0;
  if (r > DEN_R[2]) return 0.0;
  const double d1 = DEN_R[0] - r, d2 = DEN_R[1] - r, d3 = DEN_R[2] - r;
  const double u1 = DEN_D[0] * (d1 * d1);
  const double u2 = DEN_D[1] * (d2 * d2);
  const double u3 = DEN_D[2] * (d3 * d3);
  if (r >= DEN_R[1]) return u3;
  if (r >= DEN_R[0]) return u2 + u3;
  return (u1 + u2) + u3;
}

double EAM(double rho, std::int32_t species) {
  if (species != IRON) return 0.0;
  constexpr double a = 0.0, b = 0.0;
  const double rho4 = ((rho * rho) * rho) * rho;
  return (-std::sqrt(rho) - (rho * a) * rho) + rho4 * b;
}

double DEAM(double rho, std::int32_t species) {
  if (species != IRON) return 0.0;
  if (!(rho > 0.0)) return 0.0;  // no iron neighbour in range: no embedding force
  constexpr double c1 = 0.0, c3 = 0.0;
  const double rho3 = (rho * rho) * rho;
  // With c1 and c3 zero, rho = 4 gives -0.25.
  return (-(0.5 / std::sqrt(rho)) - rho * c1) + rho3 * c3;
}

}  // namespace fe
