// Defect clusters: constructed frames on a bcc lattice with known clusters,
// the linking threshold at the lattice's neighbour shells, and the cell
// search against a scan of all pairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "analyze/clusters.hpp"
#include "driver/input.hpp"

namespace {

constexpr double A0 = fe::LATTICE_CONSTANT;
const double VACANCY_LINK = fea::vacancy_link_distance(A0);
const double INTERSTITIAL_LINK = fea::interstitial_link_distance(A0);

// A crystal of 6 x 6 x 6 cells; sites are given in lattice units, a quarter
// cell in from the faces as the setup tool places them (corners at
// -2.75 ... 2.25, body centres at -2.25 ... 2.75).
const fea::Box BOX{3.0 * A0, 3.0 * A0, 3.0 * A0};

fea::Vec3 site(double i, double j, double k) { return {i * A0, j * A0, k * A0}; }

using Members = std::vector<std::vector<std::size_t>>;

Members members_of(const std::vector<fea::Cluster>& clusters) {
  Members m;
  for (const fea::Cluster& c : clusters) m.push_back(c.members);
  return m;
}

void expect_near(const fea::Vec3& got, const fea::Vec3& want) {
  EXPECT_NEAR(got.x, want.x, 1e-9);
  EXPECT_NEAR(got.y, want.y, 1e-9);
  EXPECT_NEAR(got.z, want.z, 1e-9);
}

// A coordinate as printed with seven significant digits and read back.
double seven_digits(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6e", v);
  return std::strtod(text, nullptr);
}

}  // namespace

// Each frame holds defects of one kind; the clusters, their order (largest
// first, then by lowest member), their centres and the table numbers must
// come out as constructed.
TEST(DefectClusters, ConstructedFrames) {
  struct Case {
    const char* name;
    std::vector<fea::Vec3> defects;
    double link;
    Members clusters;
    std::vector<fea::Vec3> centres;
    fea::ClusterSummary summary;
  } cases[] = {
      {"divacancy at the second-neighbour distance, and a lone vacancy",
       {site(-0.75, -0.75, -0.75), site(2.25, 2.25, 2.25), site(0.25, -0.75, -0.75)},
       VACANCY_LINK,
       {{0, 2}, {1}},
       {site(-0.25, -0.75, -0.75), site(2.25, 2.25, 2.25)},
       {2, 2, 2.0 / 3.0}},
      {"di-interstitial at the third-neighbour distance",
       {site(0.25, 0.25, 0.25), site(1.25, 1.25, 0.25)},
       INTERSTITIAL_LINK,
       {{0, 1}},
       {site(0.75, 0.75, 0.25)},
       {1, 2, 1.0}},
      {"vacancies at the third-neighbour distance stay apart",
       {site(0.25, 0.25, 0.25), site(1.25, 1.25, 0.25)},
       VACANCY_LINK,
       {{0}, {1}},
       {site(0.25, 0.25, 0.25), site(1.25, 1.25, 0.25)},
       {2, 1, 0.0}},
      {"pair across the +x face: linked through the image, centre inside near the face",
       {site(2.75, 0.75, 0.75), site(-2.25, 0.75, 0.75)},
       VACANCY_LINK,
       {{0, 1}},
       {site(-2.75, 0.75, 0.75)},
       {1, 2, 1.0}},
      {"pair across a corner of the box",
       {site(2.75, 2.75, 2.75), site(-2.75, -2.75, -2.75)},
       VACANCY_LINK,
       {{0, 1}},
       {site(3.0, 3.0, 3.0)},
       {1, 2, 1.0}},
      {"chain given out of order links transitively; it spans more than half the box",
       {site(1.25, 0.25, 0.25), site(-1.75, 0.25, 0.25), site(0.25, 0.25, 0.25), site(-0.75, 0.25, 0.25),
        site(2.25, 0.25, 0.25), site(-0.75, 2.25, 2.25)},
       VACANCY_LINK,
       {{0, 1, 2, 3, 4}, {5}},
       {site(0.25, 0.25, 0.25), site(-0.75, 2.25, 2.25)},
       {2, 5, 5.0 / 6.0}},
      {"no defects", {}, VACANCY_LINK, {}, {}, {0, 0, 0.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto clusters = fea::find_clusters(c.defects, BOX, c.link);
    ASSERT_EQ(members_of(clusters), c.clusters);
    for (std::size_t k = 0; k < clusters.size(); ++k) {
      const fea::Vec3& centre = clusters[k].centre;
      EXPECT_TRUE(std::fabs(centre.x) <= BOX.hx && std::fabs(centre.y) <= BOX.hy && std::fabs(centre.z) <= BOX.hz);
      // A centre on a corner may come out at either face: compare by the image.
      EXPECT_NEAR(BOX.distance2(centre, c.centres[k]), 0.0, 1e-18);
    }
    const fea::ClusterSummary s = fea::summarise_clusters(clusters);
    EXPECT_EQ(s.clusters, c.summary.clusters);
    EXPECT_EQ(s.largest, c.summary.largest);
    EXPECT_DOUBLE_EQ(s.clustered_fraction, c.summary.clustered_fraction);
  }
}

// An isolated Frenkel pair: the vacancy and the interstitial are clustered
// each with its own kind, so each is a cluster of one at its own position.
TEST(DefectClusters, IsolatedFrenkelPairGivesTwoClustersOfOne) {
  const std::vector<fea::Vec3> vacancies = {site(-1.75, -1.75, -1.75)};
  const std::vector<fea::Vec3> interstitials = {site(1.25, 1.25, 1.45)};
  const auto v = fea::find_clusters(vacancies, BOX, VACANCY_LINK);
  const auto i = fea::find_clusters(interstitials, BOX, INTERSTITIAL_LINK);
  ASSERT_EQ(members_of(v), Members{{0}});
  ASSERT_EQ(members_of(i), Members{{0}});
  expect_near(v[0].centre, vacancies[0]);
  expect_near(i[0].centre, interstitials[0]);
  for (const auto* c : {&v, &i}) {
    const fea::ClusterSummary s = fea::summarise_clusters(*c);
    EXPECT_EQ(s.clusters, 1);
    EXPECT_EQ(s.largest, 1);
    EXPECT_EQ(s.clustered_fraction, 0.0);
  }
}

// Pairs on a shell's distance must link however rounding falls, pairs
// clearly beyond it must not: the separation is scaled from the exact shell
// vector, and the positions rounded as a snapshot with seven digits would.
TEST(DefectClusters, ThresholdAtTheNeighbourShells) {
  struct Case {
    const char* name;
    fea::Vec3 shell;  // separation, lattice units
    double scale;
    double link;
    bool linked;
  } cases[] = {
      {"vacancies exactly at the second-neighbour distance", {1.0, 0.0, 0.0}, 1.0, VACANCY_LINK, true},
      {"vacancies a hair beyond it (rounding)", {0.0, 1.0, 0.0}, 1.0 + 1e-6, VACANCY_LINK, true},
      {"vacancies 1 % beyond it", {0.0, 0.0, 1.0}, 1.01, VACANCY_LINK, false},
      {"interstitials exactly at the third-neighbour distance", {1.0, 1.0, 0.0}, 1.0, INTERSTITIAL_LINK, true},
      {"interstitials a hair beyond it (rounding)", {0.0, 1.0, -1.0}, 1.0 + 1e-6, INTERSTITIAL_LINK, true},
      {"interstitials just beyond it", {1.0, 0.0, 1.0}, 1.002, INTERSTITIAL_LINK, false},
      {"interstitials at the fourth-neighbour distance", {1.5, 0.5, 0.5}, 1.0, INTERSTITIAL_LINK, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fea::Vec3 a = site(-0.75, 0.25, 1.25);
    const fea::Vec3 d = site(c.shell.x * c.scale, c.shell.y * c.scale, c.shell.z * c.scale);
    const fea::Vec3 b{seven_digits(a.x + d.x), seven_digits(a.y + d.y), seven_digits(a.z + d.z)};
    const auto clusters = fea::find_clusters({a, b}, BOX, c.link);
    EXPECT_EQ(clusters.size(), c.linked ? 1u : 2u);
  }
}

// The cell search must give the partition a scan of all pairs gives: random
// defects in boxes of many cells, of two and of one cell across, with
// points on and just outside the faces.
TEST(DefectClusters, CellSearchAgreesWithAllPairs) {
  struct Case {
    const char* name;
    fea::Box box;
    int defects;
    double link;
  } cases[] = {
      {"many cells", {20.0, 15.0, 25.0}, 600, VACANCY_LINK},
      {"two cells across x, one across y", {4.5, 2.0, 12.0}, 60, INTERSTITIAL_LINK},
      {"box smaller than the linking distance", {1.5, 1.5, 1.5}, 8, INTERSTITIAL_LINK},
  };
  std::mt19937_64 rng(2024);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uniform_real_distribution<double> ux(-c.box.hx, c.box.hx), uy(-c.box.hy, c.box.hy), uz(-c.box.hz, c.box.hz);
    std::vector<fea::Vec3> pts;
    for (int i = 0; i < c.defects; ++i) {
      fea::Vec3 p{ux(rng), uy(rng), uz(rng)};
      if (i % 7 == 0) p.x = c.box.hx;                // on the face
      if (i % 11 == 0) p.y = -c.box.hy - 0.1;        // just outside
      pts.push_back(p);
    }
    // All pairs, joined by relabelling: slow and plainly right.
    const double reach = c.link * (1.0 + fea::LINK_TOLERANCE);
    std::vector<std::size_t> label(pts.size());
    for (std::size_t i = 0; i < pts.size(); ++i) label[i] = i;
    for (std::size_t i = 0; i < pts.size(); ++i)
      for (std::size_t j = i + 1; j < pts.size(); ++j)
        if (c.box.distance2(pts[i], pts[j]) <= reach * reach && label[i] != label[j]) {
          const std::size_t from = std::max(label[i], label[j]), to = std::min(label[i], label[j]);
          for (std::size_t& l : label)
            if (l == from) l = to;
        }
    Members expected;
    for (std::size_t i = 0; i < pts.size(); ++i) {
      if (label[i] != i) continue;
      expected.emplace_back();
      for (std::size_t j = i; j < pts.size(); ++j)
        if (label[j] == i) expected.back().push_back(j);
    }
    std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    EXPECT_EQ(members_of(fea::find_clusters(pts, c.box, c.link)), expected);
  }
}
