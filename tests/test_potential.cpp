// The iron-helium potential: its constants, the regions of the pair law, the
// species rules, the density and embedding functions, and the agreement of
// every derivative with its function.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "potential/potential.hpp"

using namespace fe;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

double above(double r) { return std::nextafter(r, kInf); }
double below(double r) { return std::nextafter(r, -kInf); }

struct Pair {
  double e, de;
};
Pair eng(std::int32_t it, std::int32_t jt, double r) {
  Pair p{};
  ENG(it, jt, r, p.e, p.de);
  return p;
}

// The values of the laws below were worked out once with python3 (mpmath, 40
// digits) from the equations at the top of potential.hpp, with the constants
// it lists. The program's double arithmetic comes within a part in 1e14 of
// them (1e-16 where a value is near zero); neighbouring laws at a region's
// boundary differ by 1e-6 or more, so a value from the wrong region shows.
struct LawValue {
  const char* where;
  double r, value, slope;
};
template <class Law>
void expect_values(Law law, const std::vector<LawValue>& table) {
  for (const LawValue& v : table) {
    SCOPED_TRACE(std::string(v.where) + " at r = " + std::to_string(v.r));
    const Pair got = law(v.r);
    EXPECT_NEAR(got.e, v.value, 1e-14 * std::fabs(v.value) + 1e-16);
    EXPECT_NEAR(got.de, v.slope, 1e-14 * std::fabs(v.slope) + 1e-16);
  }
}

// Central difference of f at r with step h.
template <class F>
double central_difference(F f, double r, double h) {
  return (f(r + h) - f(r - h)) / (2.0 * h);
}

}  // namespace

// Every constant is the single-precision literal widened to double; the
// derivative coefficients are products formed in single precision.
TEST(PotentialConstants, AreSinglePrecisionLiteralsWidened) {
  struct Case {
    std::string name;
    double used, expected;
  };
  std::vector<Case> cases = {
      {"K_COUL", pot::K_COUL, double(9734.236f)},
      {"R_SHORT", pot::R_SHORT, 1.0},
      {"R_JOIN", pot::R_JOIN, double(2.05f)},
      {"B0", pot::B0, double(7.412271f)},
      {"B1", pot::B1, double(-0.6418069f)},
      {"B2", pot::B2, double(-2.6043549f)},
      {"B3", pot::B3, double(0.62625396f)},
      {"TWO_B2", pot::TWO_B2, double(-5.2087097f)},
      {"THREE_B3", pot::THREE_B3, double(1.8787619f)},
      {"HE_A", pot::HE_A, double(398.7f)},
      {"HE_ALPHA", pot::HE_ALPHA, double(4.39f)},
      {"HE_BETA", pot::HE_BETA, double(0.0003746f)},
      {"HE_SIXBETA", pot::HE_SIXBETA, double(0.0022476f)},
      {"HE_C", pot::HE_C, double(0.869f)},
      {"HE_S", pot::HE_S, 0.4556250274181366},
      {"HE_D", pot::HE_D, 4.075875282287598},
      {"SCR_PREFACTOR", pot::SCR_PREFACTOR, 0.46837660670280457},
      {"SCR_Z", pot::SCR_Z, 26.0},
      {"SCR_P", pot::SCR_P, double(2.0f / 3.0f)},
      {"CUTOFF", CUTOFF, double(5.3f)},
  };
  const float knot_r[13] = {2.2f, 2.3f, 2.4f, 2.5f, 2.6f, 2.7f, 2.8f, 3.0f, 3.3f, 3.7f, 4.2f, 4.7f, 5.3f};
  const float knot_a[13] = {-27.444805f, 15.738054f, 2.207712f,   -2.4989798f, 4.2099676f,
                            -0.7736129f, 0.80656415f, -2.3194358f, 2.6577406f,  -1.0260417f,
                            0.35018617f, -0.05853182f, -0.0030458826f};
  const float knot_d[13] = {82.33441f,  -47.214165f, -6.6231356f, 7.4969397f,  -12.629903f,
                            2.3208387f, -2.4196925f, 6.9583073f,  -7.973222f,  3.0781252f,
                            -1.0505586f, 0.17559546f, 0.009137647f};
  for (int k = 0; k < 13; ++k) {
    const std::string idx = "[" + std::to_string(k + 1) + "]";
    cases.push_back({"KNOT_R" + idx, pot::KNOT_R[k], double(knot_r[k])});
    cases.push_back({"KNOT_A" + idx, pot::KNOT_A[k], double(knot_a[k])});
    cases.push_back({"KNOT_D" + idx, pot::KNOT_D[k], double(knot_d[k])});
    // each derivative coefficient is -3 a_k formed in single precision
    cases.push_back({"KNOT_D" + idx + " = -3a", pot::KNOT_D[k], double(-3.0f * knot_a[k])});
  }
  const float scr_c[4] = {0.5099f, 0.1818f, 0.2802f, 0.02817f};
  const float scr_b[4] = {0.9423f, 3.2f, 0.4029f, 0.2016f};
  for (int i = 0; i < 4; ++i) {
    const std::string idx = "[" + std::to_string(i + 1) + "]";
    cases.push_back({"SCR_C" + idx, pot::SCR_C[i], double(scr_c[i])});
    cases.push_back({"SCR_B" + idx, pot::SCR_B[i], double(scr_b[i])});
    const float product = scr_c[i] * scr_b[i];
    cases.push_back({"SCR_CB" + idx, pot::SCR_CB[i], double(product)});
  }
  const float den_r[3] = {2.4f, 3.2f, 4.2f};
  const double den_a[3] = {11.686859130859375, -0.014710740186274052, 0.4719352722167969};
  for (int k = 0; k < 3; ++k) {
    const std::string idx = "[" + std::to_string(k + 1) + "]";
    cases.push_back({"DEN_R" + idx, pot::DEN_R[k], double(den_r[k])});
    cases.push_back({"DEN_A" + idx, pot::DEN_A[k], den_a[k]});
    cases.push_back({"DEN_D" + idx + " = -3A", pot::DEN_D[k], double(-3.0f * float(den_a[k]))});
  }
  for (const Case& c : cases) {
    EXPECT_EQ(c.used, c.expected) << c.name;
    // and each is a single-precision value
    EXPECT_EQ(double(float(c.used)), c.used) << c.name << " is not a single-precision value";
  }
}

// The screening length a = 0.46838 / sqrt(26^(2/3) + 26^(2/3)) A; the
// screening function at 0 is the sum of its weights (one, to the accuracy of
// the single-precision weights), its slope there -sum c_k b_k / a; at r = a
// the reduced distance is 1.
TEST(Screen, ValuesAtZeroAndAtTheScreeningLength) {
  EXPECT_NEAR(pot::screening_length(), 0.11179500542165566, 1e-16);
  const auto screen = [](double r) {
    Pair p;
    SCREEN(p.e, p.de, r);
    return p;
  };
  const std::vector<LawValue> values = {
      {"0", 0.0, 1.000069972127676, -10.562282310801118},
      {"the screening length", pot::screening_length(), 0.41644064862618364, -2.60358883130996},
  };
  expect_values(screen, values);
}

TEST(Screen, PositiveDecreasingAndDerivativeMatchesFiniteDifference) {
  const auto phi_at = [](double r) {
    double phi, dphi;
    SCREEN(phi, dphi, r);
    return phi;
  };
  double previous = phi_at(0.0);
  for (double r : {0.01, 0.1, 0.3, 0.6, 1.0, 2.0, 5.0, 20.0}) {
    double phi, dphi;
    SCREEN(phi, dphi, r);
    EXPECT_GT(phi, 0.0) << r;
    EXPECT_LT(phi, previous) << r;
    EXPECT_LT(dphi, 0.0) << r;
    previous = phi;
    const double fd = central_difference(phi_at, r, 1e-6);
    EXPECT_NEAR(dphi, fd, 1e-7 * std::fabs(dphi)) << r;
  }
}

// Each separation falls into exactly one region; lower bounds strict, upper
// bounds inclusive. The boundaries are written out on purpose, independent of
// the program's constants. At 1 A the screened Coulomb law gives 120.497 eV
// where the joining function would give 120.586; at 2.049999952 A (the
// joining bound) the joining function gives 1.7280989 eV where the knots
// would give 1.7280964; at 2.05 A the knots give 1.7280961 where the joining
// function would give 1.7280986.
TEST(PairLaw, IronRegionsAndTheirBoundaries) {
  const auto iron = [](double r) { return eng(1, 1, r); };
  const std::vector<LawValue> values = {
      {"screened Coulomb", 0.2, 12216.517094515114, -126299.75051829759},
      {"screened Coulomb", 0.25, 7549.506247982055, -67932.018035540896},
      {"screened Coulomb", 0.3, 4936.8714792147015, -39685.296902070476},
      {"screened Coulomb", 0.77, 319.47111602791494, -1453.5159370905768},
      {"screened Coulomb", 1.0, 120.49718328127619, -478.6433817970733},
      {"joining", above(1.0), 120.58600423192458, -478.93803264953136},
      {"joining", 1.7, 6.4973829257501276, -26.424801547333517},
      {"joining", 2.049999952316284, 1.7280989240440612, -5.9172960361845026},
      {"knots 1-13", 2.05, 1.7280961444421827, -5.9172897331422587},
      {"knots 2-13 (knot 1 adds zero)", 2.200000047683716, 0.99608008632353988, -3.6594521182344198},
      {"knots 2-13", above(2.200000047683716), 0.99608008632353825, -3.6594521182344115},
      {"knots 5-13 (knot 4 adds zero)", 2.5, 0.34798555847765889, -1.2966137940972373},
      {"knots 5-13", above(2.5), 0.34798555847765831, -1.2966137940972355},
      {"knots 9-13 (knot 8 adds zero)", 3.0, 0.00032198164146200233, -0.16630308122778906},
      {"knots 12-13 (knot 11 adds zero)", 4.199999809265137, -0.011370551507236407, 0.054955426393186763},
      {"knot 13", 5.0, -8.2238986087245255e-5, 0.00082238929610182357},
      {"knot 13 at the cut-off", 5.300000190734863, 0.0, 0.0},
      {"beyond the cut-off", above(5.300000190734863), 0.0, 0.0},
      {"beyond the cut-off", 7.0, 0.0, 0.0},
  };
  expect_values(iron, values);
}

// The last knot written out on purpose, independent of the program's cut-off.
TEST(PairLaw, ZeroAtAndBeyondTheLastKnot) {
  for (double r : {5.300000190734863, above(5.300000190734863), 5.3000002, 6.0, 100.0}) {
    const Pair p = eng(1, 1, r);
    EXPECT_EQ(p.e, 0.0) << r;
    EXPECT_EQ(p.de, 0.0) << r;
  }
}

TEST(PairLaw, ContinuousAtEveryKnot) {
  for (int k = 0; k < pot::NKNOT; ++k) {
    const double r = pot::KNOT_R[k];
    const Pair at = eng(1, 1, r);
    const Pair up = eng(1, 1, above(r));
    const Pair down = eng(1, 1, below(r));
    EXPECT_NEAR(at.e, up.e, 1e-14) << "knot " << k + 1;
    EXPECT_NEAR(at.de, up.de, 1e-13) << "knot " << k + 1;
    EXPECT_NEAR(at.e, down.e, 1e-14) << "knot " << k + 1;
    EXPECT_NEAR(at.de, down.de, 1e-13) << "knot " << k + 1;
  }
}

TEST(PairLaw, JoinsWhereTheRegionsMeet) {
  // the screened Coulomb repulsion meets the joining function at 1.0 A
  const Pair coulomb = eng(1, 1, 1.0);
  const Pair join = eng(1, 1, above(1.0));
  EXPECT_NEAR(coulomb.e, join.e, 0.005 * join.e);
  EXPECT_NEAR(coulomb.de, join.de, 0.005 * std::fabs(join.de));
  // the joining function meets the knot sum to single-precision accuracy
  const Pair inner = eng(1, 1, 2.049999952316284);
  const Pair outer = eng(1, 1, 2.05);
  EXPECT_NEAR(inner.e, outer.e, 1e-5 * outer.e);
  EXPECT_NEAR(inner.de, outer.de, 1e-5 * std::fabs(outer.de));
}

// DE is the derivative of E in every region and for every species rule, to
// the single-precision accuracy of the derivative coefficients.
TEST(PairLaw, DerivativeMatchesFiniteDifference) {
  struct Case {
    std::int32_t it, jt;
    double r;
  } cases[] = {
      {1, 1, 0.3},  {1, 1, 0.9},  {1, 1, 1.2},  {1, 1, 2.0},  {1, 1, 2.1},  {1, 1, 2.25},
      {1, 1, 2.35}, {1, 1, 2.45}, {1, 1, 2.5},  {1, 1, 2.55}, {1, 1, 2.65}, {1, 1, 2.75},
      {1, 1, 2.9},  {1, 1, 3.1},  {1, 1, 3.5},  {1, 1, 4.0},  {1, 1, 4.5},  {1, 1, 5.0},
      {1, 1, 5.25}, {2, 2, 0.3},  {2, 2, 1.0},  {2, 2, 2.0},  {2, 2, 3.0},  {2, 2, 5.0},
      {2, 2, 8.0},  {1, 2, 0.5},  {1, 2, 1.5},  {2, 1, 2.2},  {1, 2, 3.5},  {2, 1, 4.5},
  };
  for (const Case& c : cases) {
    const auto energy = [&](double r) { return eng(c.it, c.jt, r).e; };
    const double de = eng(c.it, c.jt, c.r).de;
    const double fd = central_difference(energy, c.r, 1e-5);
    EXPECT_NEAR(de, fd, 1e-6 * std::fabs(de) + 2e-7)
        << "species " << c.it << "," << c.jt << " r = " << c.r;
  }
}

TEST(PairLaw, HeliumLawAtEverySeparation) {
  const auto helium = [](double r) { return eng(2, 2, r); };
  const std::vector<LawValue> values = {
      {"helium", 0.2, 99.868699667420856, -520.66983401467325},
      {"helium", 1.0, 3.8716275348940696, -16.210577068417646},
      {"helium", 2.9, -0.00087661465943247972, -0.00063045058460316678},
      {"just past the bottom of the well", 3.0, -0.00089235851077143242, 0.0002251999917309479},
      {"helium", 5.3, -4.2693858926143892e-5, 4.9541957322021331e-5},
      {"helium", 6.0, -1.9941336903789245e-5, 2.0352192591225784e-5},
      {"helium", 12.0, -2.9641523551174333e-7, 1.490915452840909e-7},
  };
  expect_values(helium, values);
  // repulsive at short range, an attractive well near 3 A, no cut-off
  EXPECT_GT(eng(2, 2, 0.5).e, 0.0);
  EXPECT_LT(eng(2, 2, 0.5).de, 0.0);
  EXPECT_LT(eng(2, 2, 3.0).e, 0.0);
  EXPECT_LT(eng(2, 2, 6.0).e, 0.0);
}

TEST(PairLaw, SpeciesRules) {
  for (double r : {0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 4.0, 5.3, 6.0}) {
    SCOPED_TRACE("r = " + std::to_string(r));
    const Pair iron = eng(1, 1, r);
    const Pair helium = eng(2, 2, r);
    // equal species other than 2 pair by the iron law
    for (std::int32_t s : {0, 3, -1}) {
      EXPECT_EQ(eng(s, s, r).e, iron.e);
      EXPECT_EQ(eng(s, s, r).de, iron.de);
    }
    // a mixed pair is symmetric in its two atoms
    const Pair mixed = eng(1, 2, r);
    const Pair swapped = eng(2, 1, r);
    EXPECT_EQ(mixed.e, swapped.e);
    EXPECT_EQ(mixed.de, swapped.de);
    // geometric mean where it has a real value; no interaction elsewhere
    const double product = iron.e * helium.e;
    if (product > 0.0) {
      // phi^2 = phi_FeFe phi_HeHe, and its derivative 2 phi phi' by the product rule
      EXPECT_GT(mixed.e, 0.0);
      EXPECT_NEAR(mixed.e * mixed.e, product, 1e-14 * product);
      const double slope_of_product = iron.de * helium.e + iron.e * helium.de;
      EXPECT_NEAR(2.0 * mixed.e * mixed.de, slope_of_product, 1e-14 * std::fabs(slope_of_product));
    } else {
      EXPECT_EQ(mixed.e, 0.0);
      EXPECT_EQ(mixed.de, 0.0);
    }
  }
  // near 3 A the iron energy is slightly positive and helium is in its well:
  // the geometric mean has no real value there
  EXPECT_GT(eng(1, 1, 3.0).e, 0.0);
  EXPECT_LT(eng(2, 2, 3.0).e, 0.0);
  // any species other than 2 mixes with helium by the iron law
  EXPECT_EQ(eng(3, 2, 1.5).e, eng(1, 2, 1.5).e);
  EXPECT_EQ(eng(2, 0, 1.5).de, eng(1, 2, 1.5).de);
}

// The density is the sum of the knot terms A_k (r_k - r)^3 with r_k >= r;
// at a knot its own term is zero, and its neighbours agree to rounding.
TEST(Density, ValuesAtAndAroundItsKnots) {
  const auto density = [](double r) { return Pair{DEN(r, 1), DDEN(r, 1)}; };
  const std::vector<LawValue> values = {
      {"all three", 0.0, 196.04185401280879, -226.4718402065291},
      {"all three", 1.0, 47.376480271673262, -83.002990924587511},
      {"knots 2 and 3 (knot 1 adds zero)", 2.4000000953674316, 2.7447932975284538, -4.5589647693256542},
      {"knots 2 and 3", 3.0, 0.81538607552233949, -2.0369944381707835},
      {"knot 3 (knot 2 adds zero)", 3.200000047683716, 0.47193493466246626, -1.4158051415416489},
      {"knot 3", 3.5, 0.16187366604906824, -0.69374447209780249},
  };
  expect_values(density, values);
  for (int k = 0; k < 2; ++k) {
    const double r = pot::DEN_R[k];
    EXPECT_NEAR(DEN(below(r), 1), DEN(r, 1), 1e-14) << "knot " << k + 1;
    EXPECT_NEAR(DEN(above(r), 1), DEN(r, 1), 1e-14) << "knot " << k + 1;
    EXPECT_NEAR(DDEN(below(r), 1), DDEN(r, 1), 1e-13) << "knot " << k + 1;
    EXPECT_NEAR(DDEN(above(r), 1), DDEN(r, 1), 1e-13) << "knot " << k + 1;
  }
  // the last knot and beyond give zero
  for (double r : {4.199999809265137, 4.2, 5.0, 50.0}) {
    EXPECT_EQ(DEN(r, 1), 0.0) << r;
    EXPECT_EQ(DDEN(r, 1), 0.0) << r;
  }
  EXPECT_GT(DEN(below(4.199999809265137), 1), 0.0);
  for (double r : {0.0, 0.5, 1.5, 2.3, 2.9, 3.3, 4.1}) EXPECT_GT(DEN(r, 1), 0.0) << r;
}

TEST(Density, DerivativeMatchesFiniteDifference) {
  const auto density = [](double r) { return DEN(r, 1); };
  for (double r : {0.5, 1.0, 2.0, 2.3, 2.4000000953674316, 2.8, 3.200000047683716, 3.5, 4.1}) {
    const double fd = central_difference(density, r, 1e-5);
    EXPECT_NEAR(DDEN(r, 1), fd, 1e-7 * std::fabs(fd) + 1e-9) << r;
  }
}

TEST(Embedding, ValuesOfTheEmbeddingFunctionAndItsDerivative) {
  EXPECT_EQ(EAM(1.0, 1), -1.0);
  EXPECT_EQ(EAM(4.0, 1), -2.0);
  EXPECT_EQ(EAM(0.0, 1), 0.0);
  EXPECT_NEAR(EAM(22.25, 1), -4.7169905660283019, 1e-15);  // 4.717^2 = 22.25009
  EXPECT_EQ(DEAM(1.0, 1), -0.5);
  EXPECT_EQ(DEAM(4.0, 1), -0.25);
  EXPECT_NEAR(DEAM(22.25, 1), -0.105999788000636, 1e-16);
  // no host density: no embedding force (not an infinite one)
  EXPECT_EQ(DEAM(0.0, 1), 0.0);
  EXPECT_EQ(DEAM(-0.0, 1), 0.0);
  EXPECT_EQ(DEAM(-1.0, 1), 0.0);
}

TEST(Embedding, OnlyIronHasDensityAndEmbedding) {
  for (std::int32_t species : {0, 2, 3, -1}) {
    for (double x : {0.0, 0.5, 1.0, 2.5, 4.0, 22.0}) {
      EXPECT_EQ(DEN(x, species), 0.0) << species << " " << x;
      EXPECT_EQ(DDEN(x, species), 0.0) << species << " " << x;
      EXPECT_EQ(EAM(x, species), 0.0) << species << " " << x;
      EXPECT_EQ(DEAM(x, species), 0.0) << species << " " << x;
    }
  }
}
