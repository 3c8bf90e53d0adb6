// The iron-helium embedded-atom potential: pure functions of a distance or a
// host density. Every constant is a single-precision value widened to double;
// every expression keeps its order of operations, because the last bit of
// each result shapes the whole trajectory.
//
// Units: r in A, energies in eV, derivatives in eV/A; the density rho is in
// the potential's own unit, in which iron's embedding energy is -sqrt(rho) eV.
//
// The potential energy of N atoms, s_i the species of atom i and r_ij the
// distance from atom i to atom j (nearest periodic image):
//
//   E = sum_{i<j} phi_{s_i s_j}(r_ij) + sum_i F_{s_i}(rho_i)
//   rho_i = sum_{j != i} f_{s_j}(r_ij)
//
// Pairs farther apart than the cut-off (CUTOFF, 5.3 A, for every pair of
// species) and pairs of two fixed atoms are left out of both sums; a boundary
// or fixed atom is embedded in a fixed density RHOB1 (iron) or RHOB2 (helium)
// in place of its rho_i (see forces/force.cpp).
//
// Pair law of two iron atoms, by region (lower bounds strict, upper ones
// inclusive):
//   r <= R_SHORT (1 A):   phi = K_COUL Phi(r/a) / r
//                         the Coulomb repulsion of two nuclei of charge Z = 26
//                         (K_COUL = Z^2 e^2 / (4 pi eps0)), screened by the
//                         universal function Phi(x) = sum_{k=1..4} c_k exp(-b_k x)
//                         (SCR_C, SCR_B) over the screening length
//                         a = SCR_PREFACTOR / sqrt(Z^p + Z^p), p = 2/3 (SCR_P)
//   R_SHORT < r <= R_JOIN (2.05 A):
//                         phi = exp(B0 + B1 r + B2 r^2 + B3 r^3), the joining
//                         function
//   R_JOIN < r <= CUTOFF: phi = sum over knots with r_k >= r of a_k (r_k - r)^3
//                         (KNOT_R, KNOT_A: 13 knots from 2.2 A to the cut-off)
//   r > CUTOFF:           phi = 0
// Pair law of two helium atoms, at every r (no cut-off of its own):
//   phi = A exp(-alpha r - beta r^6) - (C / u^3) (1 + D / u),  u = r^2 + s
// Two atoms of different species (iron-helium), the geometric mean:
//   phi  = sqrt(phi_FeFe phi_HeHe)
//   phi' = (phi'_FeFe phi_HeHe + phi_FeFe phi'_HeHe) / (2 sqrt(phi_FeFe phi_HeHe))
//   where phi_FeFe phi_HeHe > 0; elsewhere (the two laws of opposite signs, or
//   one of them zero) phi = phi' = 0: the pair does not interact there.
// Two atoms of one species other than helium take the iron law.
//
// Density and embedding, for iron only (every other species has f = F = 0):
//   f(r)   = sum over knots with R_k >= r of A_k (R_k - r)^3   (DEN_R, DEN_A:
//            2.4, 3.2 and 4.2 A), f = 0 beyond DEN_REACH (4.2 A)
//   F(rho) = -sqrt(rho),  F'(rho) = -1 / (2 sqrt(rho)), and F'(0) = 0: an iron
//            atom with no iron neighbour within reach feels no embedding force
//
// Every derivative is formed from its own single-precision coefficients
// (KNOT_D = -3 KNOT_A, DEN_D = -3 DEN_A, TWO_B2, THREE_B3, HE_SIXBETA,
// SCR_CB = c_k b_k), not from products recomputed in double.
#pragma once

#include <cstdint>

#include "core/constants.hpp"

namespace fe {

namespace pot {
// Coulomb factor Z1*Z2*e^2/(4 pi eps0) for two iron nuclei, eV*A
inline constexpr double K_COUL = 9734.236328125;
inline constexpr double R_SHORT = 1.0;
inline constexpr double R_JOIN = 2.049999952316284;
// joining function exp(B0 + B1 r + B2 r^2 + B3 r^3)
inline constexpr double B0 = 7.412271022796631;
inline constexpr double B1 = -0.6418069005012512;
inline constexpr double B2 = -2.6043548583984375;
inline constexpr double B3 = 0.6262539625167847;
inline constexpr double TWO_B2 = -5.208709716796875;
inline constexpr double THREE_B3 = 1.878761887550354;
// iron-iron knots: energy a_k (r_k - r)^3, derivative d_k (r_k - r)^2
inline constexpr int NKNOT = 13;
inline constexpr double KNOT_R[NKNOT] = {
    2.200000047683716, 2.299999952316284, 2.4000000953674316, 2.5,
    2.5999999046325684, 2.700000047683716, 2.799999952316284, 3.0,
    3.299999952316284, 3.700000047683716, 4.199999809265137, 4.699999809265137,
    CUTOFF};
inline constexpr double KNOT_A[NKNOT] = {
    -27.444805145263672, 15.738054275512695, 2.207711935043335, -2.4989798069000244,
    4.209967613220215,   -0.773612916469574, 0.8065641522407532, -2.3194358348846436,
    2.657740592956543,   -1.0260417461395264, 0.35018616914749146, -0.05853182077407837,
    -0.0030458825640380383};
inline constexpr double KNOT_D[NKNOT] = {
    82.33441162109375,  -47.21416473388672, -6.623135566711426, 7.496939659118652,
    -12.629902839660645, 2.320838689804077, -2.4196925163269043, 6.958307266235352,
    -7.973221778869629, 3.078125238418579,  -1.0505585670471191, 0.1755954623222351,
    0.009137647226452827};
// helium-helium law A exp(-alpha r - beta r^6) - C/u^3 (1 + D/u), u = r^2 + s
inline constexpr double HE_A = 398.70001220703125;
inline constexpr double HE_ALPHA = 4.389999866485596;
inline constexpr double HE_BETA = 0.00037460000021383166;
inline constexpr double HE_SIXBETA = 0.002247599884867668;
inline constexpr double HE_C = 0.8690000176429749;
inline constexpr double HE_S = 0.4556250274181366;
inline constexpr double HE_D = 4.075875282287598;
// universal screening function sum c_i exp(-b_i x)
inline constexpr double SCR_C[4] = {0.5098999738693237, 0.1817999929189682, 0.2802000045776367,
                                    0.02817000076174736};
inline constexpr double SCR_B[4] = {0.942300021648407, 3.200000047683716, 0.40290001034736633,
                                    0.20160000026226044};
inline constexpr double SCR_CB[4] = {0.48047876358032227, 0.5817599892616272, 0.11289258301258087,
                                     0.005679072346538305};
inline constexpr double SCR_PREFACTOR = 0.46837660670280457;
inline constexpr double SCR_Z = 26.0;
inline constexpr double SCR_P = 0.6666666865348816;
// electron density knots: A_k (r_k - r)^3, derivative D_k (r_k - r)^2
inline constexpr double DEN_R[3] = {2.4000000953674316, 3.200000047683716, 4.199999809265137};
inline constexpr double DEN_A[3] = {11.686859130859375, -0.014710740186274052, 0.4719352722167969};
inline constexpr double DEN_D[3] = {-35.060577392578125, 0.04413222149014473, -1.4158058166503906};
// beyond this separation DEN and DDEN give +0.0 for every species
inline constexpr double DEN_REACH = DEN_R[2];
// Screening length: prefactor / sqrt(Z1^p + Z2^p).
double screening_length();
}  // namespace pot

// Universal screening function Phi(r/a) and its derivative with respect to r.
void SCREEN(double& phi, double& dphi, double r);
// Pair energy E (eV) and dE/dr (eV/A) of two atoms of species it, jt at r > 0.
void ENG(std::int32_t it, std::int32_t jt, double r, double& e, double& de);
// Electron density an atom of the species gives at r, and its derivative.
double DEN(double r, std::int32_t species);
double DDEN(double r, std::int32_t species);
// Embedding energy at host density rho, and its derivative.
double EAM(double rho, std::int32_t species);
double DEAM(double rho, std::int32_t species);

}  // namespace fe
