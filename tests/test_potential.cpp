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

// The three regions of the iron-iron law, written out independently.
Pair screened_coulomb(double r) {
  double phi, dphi;
  SCREEN(phi, dphi, r);
  return {(phi * pot::K_COUL) / r, (dphi * pot::K_COUL) / r - ((phi * pot::K_COUL) / r) / r};
}
Pair joining(double r) {
  const double e = std::exp(pot::B3 * ((r * r) * r) + ((pot::B0 + pot::B1 * r) + pot::B2 * (r * r)));
  return {e, e * ((pot::B1 + pot::TWO_B2 * r) + pot::THREE_B3 * (r * r))};
}
// Knots first..13 (1-based), summed in ascending order.
Pair knot_sum(double r, int first) {
  const auto term = [r](int k) {
    const double d = pot::KNOT_R[k] - r;
    return Pair{pot::KNOT_A[k] * ((d * d) * d), pot::KNOT_D[k] * (d * d)};
  };
  Pair sum = term(first - 1);
  for (int k = first; k < pot::NKNOT; ++k) {
    const Pair t = term(k);
    sum.e = sum.e + t.e;
    sum.de = sum.de + t.de;
  }
  return sum;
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

TEST(Screen, ValuesAtZeroAndAtTheScreeningLength) {
  double phi, dphi;
  SCREEN(phi, dphi, 0.0);
  const double* c = pot::SCR_C;
  const double* cb = pot::SCR_CB;
  const double a = 0.46837660670280457 /
                   std::sqrt(std::pow(26.0, 0.6666666865348816) + std::pow(26.0, 0.6666666865348816));
  EXPECT_EQ(pot::screening_length(), a);
  EXPECT_EQ(phi, ((c[0] + c[1]) + c[2]) + c[3]);
  EXPECT_EQ(dphi, (((-cb[1] - cb[0]) - cb[2]) - cb[3]) / a);

  // at r = a the reduced distance is exactly 1
  SCREEN(phi, dphi, a);
  const double* b = pot::SCR_B;
  EXPECT_EQ(phi, ((c[0] * std::exp(-b[0]) + c[1] * std::exp(-b[1])) + c[2] * std::exp(-b[2])) +
                     c[3] * std::exp(-b[3]));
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
// the program's constants.
TEST(PairLaw, IronRegionsAndTheirBoundaries) {
  enum Region { Coulomb, Join, Knots, Zero };
  struct Case {
    double r;
    Region region;
    int first_knot;
  } cases[] = {
      {0.2, Coulomb, 0},
      {0.25, Coulomb, 0},
      {0.3, Coulomb, 0},
      {0.77, Coulomb, 0},
      {1.0, Coulomb, 0},
      {above(1.0), Join, 0},
      {1.7, Join, 0},
      {2.049999952316284, Join, 0},
      {2.05, Knots, 1},
      {2.200000047683716, Knots, 1},
      {above(2.200000047683716), Knots, 2},
      {2.5, Knots, 4},
      {above(2.5), Knots, 5},
      {3.0, Knots, 8},
      {4.199999809265137, Knots, 11},
      {5.0, Knots, 13},
      {5.300000190734863, Knots, 13},
      {above(5.300000190734863), Zero, 0},
      {7.0, Zero, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("r = " + std::to_string(c.r));
    const Pair got = eng(1, 1, c.r);
    Pair want{0.0, 0.0};
    switch (c.region) {
      case Coulomb: want = screened_coulomb(c.r); break;
      case Join: want = joining(c.r); break;
      case Knots: want = knot_sum(c.r, c.first_knot); break;
      case Zero: break;
    }
    EXPECT_EQ(got.e, want.e);
    EXPECT_EQ(got.de, want.de);
  }
  // the boundaries are told apart: neighbouring laws differ there
  EXPECT_NE(eng(1, 1, 1.0).e, joining(1.0).e);
  EXPECT_NE(eng(1, 1, 2.049999952316284).e, knot_sum(2.049999952316284, 1).e);
  EXPECT_NE(eng(1, 1, 2.05).e, joining(2.05).e);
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
  const Pair coulomb = screened_coulomb(1.0);
  const Pair join = joining(1.0);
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
  for (double r : {0.2, 1.0, 2.9, 3.0, 5.3, 6.0, 12.0}) {
    const double r5 = (((r * r) * r) * r) * r;
    const double r6 = ((((r * r) * r) * r) * r) * r;
    const double u = r * r + pot::HE_S;
    const double u2 = u * u, u3 = (u * u) * u, u4 = ((u * u) * u) * u;
    const double ex = std::exp(-pot::HE_ALPHA * r - pot::HE_BETA * r6);
    const double e2 = ex * pot::HE_A - (pot::HE_C / u3) * (pot::HE_D / u + 1.0);
    const double de2 =
        (((-pot::HE_ALPHA - pot::HE_SIXBETA * r5) * pot::HE_A) * ex +
         (((((pot::HE_D / u + 1.0) * 6.0) * pot::HE_C) * r) / u4)) +
        ((((pot::HE_C / u3) * 2.0) * pot::HE_D) * r) / u2;
    const Pair p = eng(2, 2, r);
    EXPECT_EQ(p.e, e2) << r;
    EXPECT_EQ(p.de, de2) << r;
  }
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
      EXPECT_EQ(mixed.e, std::sqrt(product));
      EXPECT_EQ(mixed.de, (0.5 * (iron.de * helium.e + iron.e * helium.de)) / std::sqrt(product));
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

// The density is the sum of the knot terms A_k (r_k - r)^3 with r_k >= r.
TEST(Density, ValuesAtAndAroundItsKnots) {
  const auto term = [](int k, double r) {
    const double d = pot::DEN_R[k] - r;
    return pot::DEN_A[k] * ((d * d) * d);
  };
  const auto all = [&](double r) { return (term(0, r) + term(1, r)) + term(2, r); };
  const auto outer_two = [&](double r) { return term(1, r) + term(2, r); };
  EXPECT_EQ(DEN(1.0, 1), all(1.0));
  EXPECT_EQ(DEN(3.0, 1), outer_two(3.0));
  EXPECT_EQ(DEN(3.5, 1), term(2, 3.5));
  EXPECT_EQ(DEN(0.0, 1), (pot::DEN_A[0] * ((pot::DEN_R[0] * pot::DEN_R[0]) * pot::DEN_R[0]) +
                          pot::DEN_A[1] * ((pot::DEN_R[1] * pot::DEN_R[1]) * pot::DEN_R[1])) +
                             pot::DEN_A[2] * ((pot::DEN_R[2] * pot::DEN_R[2]) * pot::DEN_R[2]));
  // at each inner knot the later region holds; its neighbours agree to rounding
  for (int k = 0; k < 2; ++k) {
    const double r = pot::DEN_R[k];
    const double at = DEN(r, 1);
    EXPECT_EQ(at, k == 0 ? outer_two(r) : term(2, r)) << "knot " << k + 1;
    EXPECT_NEAR(DEN(below(r), 1), at, 1e-14) << "knot " << k + 1;
    EXPECT_NEAR(DEN(above(r), 1), at, 1e-14) << "knot " << k + 1;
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
  EXPECT_EQ(EAM(22.25, 1), -std::sqrt(22.25));
  EXPECT_EQ(DEAM(1.0, 1), -0.5);
  EXPECT_EQ(DEAM(4.0, 1), -0.25);
  EXPECT_EQ(DEAM(22.25, 1), -(0.5 / std::sqrt(22.25)));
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
