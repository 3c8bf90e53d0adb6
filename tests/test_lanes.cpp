// The lane-wise pair law and density functions must give every separation
// the scalar functions' bits, zero signs included.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "potential/lanes.hpp"
#include "potential/potential.hpp"

using namespace fe;

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Separations at and one step either side of every boundary, plus random
// ones from just above the joining region to beyond the cut-off.
std::vector<double> separations() {
  std::vector<double> r;
  std::vector<double> marks = {pot::R_JOIN, CUTOFF, 4.2, 2.4, 3.2, 5.3, 6.0};
  for (double k : pot::KNOT_R) marks.push_back(k);
  for (double k : pot::DEN_R) marks.push_back(k);
  for (double m : marks)
    for (double x : {std::nextafter(m, 0.0), m, std::nextafter(m, 10.0)})
      if (x > pot::R_JOIN) r.push_back(x);
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> uni(pot::R_JOIN, 6.0);
  for (int k = 0; k < 20000; ++k) r.push_back(std::nextafter(uni(gen), 10.0));
  while (r.size() % lanes::WIDTH) r.push_back(3.0);
  return r;
}

}  // namespace

TEST(Lanes, PairLawAndDensityMatchTheScalarFunctionsBitForBit) {
  const std::vector<double> r = separations();
  int mismatches = 0;
  for (std::size_t b = 0; b < r.size(); b += lanes::WIDTH) {
    lanes::Real v;
    for (int k = 0; k < lanes::WIDTH; ++k) v[k] = r[b + k];
    lanes::Real e, de;
    lanes::iron_pair_knots(v, e, de);
    const lanes::Real den = lanes::iron_density(v), dden = lanes::iron_density_slope(v);
    for (int k = 0; k < lanes::WIDTH; ++k) {
      double es, des;
      ENG(1, 1, r[b + k], es, des);
      const bool ok = same_bits(e[k], es) && same_bits(de[k], des) && same_bits(den[k], DEN(r[b + k], 1)) &&
                      same_bits(dden[k], DDEN(r[b + k], 1));
      if (!ok && ++mismatches < 10)
        ADD_FAILURE() << "r = " << r[b + k] << ": E " << e[k] << " vs " << es << ", DE " << de[k] << " vs "
                      << des << ", DEN " << den[k] << " vs " << DEN(r[b + k], 1);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// Starting the knot sums past the knots that no lane reaches, as the force
// passes do for a vector whose shortest separation lies beyond 2.4, 2.8 or
// 3.7 A, changes no bit.
template <int FROM, int DENSITY_FROM>
int mismatches_past(double floor) {
  int mismatches = 0, vectors = 0;
  for (const double r0 : separations()) {
    if (r0 <= floor) continue;
    lanes::Real v = lanes::splat(r0);
    for (int k = 1; k < lanes::WIDTH; ++k) v[k] = std::nextafter(r0 + 0.37 * k, 10.0);
    EXPECT_GT(lanes::smallest(v), floor);
    lanes::Real e, de, ep, dep;
    lanes::iron_pair_knots(v, e, de);
    lanes::iron_pair_knots<FROM>(v, ep, dep);
    const lanes::Real den = lanes::iron_density(v), denp = lanes::iron_density<DENSITY_FROM>(v);
    const lanes::Real dden = lanes::iron_density_slope(v), ddenp = lanes::iron_density_slope<DENSITY_FROM>(v);
    ++vectors;
    for (int k = 0; k < lanes::WIDTH; ++k)
      if (!(same_bits(e[k], ep[k]) && same_bits(de[k], dep[k]) && same_bits(den[k], denp[k]) &&
            same_bits(dden[k], ddenp[k])) &&
          ++mismatches < 10)
        ADD_FAILURE() << "from knot " << FROM << ", r = " << v[k] << ": E " << e[k] << " vs " << ep[k] << ", DEN "
                      << den[k] << " vs " << denp[k];
  }
  EXPECT_GT(vectors, 5000) << "from knot " << FROM;
  return mismatches;
}

TEST(Lanes, SumsPastTheKnotsNoLaneReachesMatchTheFullSums) {
  EXPECT_EQ((mismatches_past<3, 1>(pot::KNOT_R[2])), 0);
  EXPECT_EQ((mismatches_past<7, 1>(pot::KNOT_R[6])), 0);
  EXPECT_EQ((mismatches_past<10, 2>(pot::KNOT_R[9])), 0);
}

// The lane-wise truncation and square root the separations use: every lane
// as std::trunc and std::sqrt give it, zero signs and halves included.
TEST(Lanes, TruncationAndSquareRootMatchTheStandardFunctions) {
  std::vector<double> x = {-0.0, 0.0, 0.5, -0.5, 1.0, -1.0, 1.5, -1.5, 2.5, -2.5, 0.9999999999999999,
                           -0.9999999999999999, 1e300, -1e300, 4503599627370495.5, -4503599627370495.5,
                           5e-324, -5e-324};
  std::mt19937_64 gen(11);
  std::uniform_real_distribution<double> uni(-3.0, 3.0);
  for (int k = 0; k < 4000; ++k) x.push_back(uni(gen));
  while (x.size() % lanes::WIDTH) x.push_back(0.25);
  for (std::size_t k = 0; k < x.size(); k += lanes::WIDTH) {
    const lanes::Real v = lanes::load(&x[k]);
    const lanes::Real t = lanes::trunc(v), q = lanes::sqrt(v * v);
    for (int l = 0; l < lanes::WIDTH; ++l) {
      EXPECT_TRUE(same_bits(t[l], std::trunc(x[k + l]))) << "trunc " << x[k + l];
      EXPECT_TRUE(same_bits(q[l], std::sqrt(x[k + l] * x[k + l]))) << "sqrt of the square of " << x[k + l];
    }
  }
}
