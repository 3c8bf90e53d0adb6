// The quench: FIRE brings a crystal to its nearest minimum, a stable
// Frenkel pair survives it, and the Wigner-Seitz replacements count atoms
// that hold a site other than their own.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "analyze/sites.hpp"
#include "integrate/fire.hpp"
#include "lattice_fixture.hpp"

namespace fe::testing {
namespace {

FireResult quench(State& s, double tolerance, std::int64_t steps = 5000) {
  FireSettings f;
  f.force_tolerance = tolerance;
  f.max_steps = steps;
  Outputs out;
  return minimise_fire(s, out, f, [](const FireRow&) {});
}

struct Counted {
  std::size_t frenkel_pairs, replacements;
};

// Wigner-Seitz counts of the state's positions against the perfect lattice.
Counted count_defects(const State& s, const Lattice& perfect) {
  std::vector<fea::Vec3> sites, atoms;
  for (int i = 0; i < perfect.size(); ++i) sites.push_back({perfect.x[i], perfect.y[i], perfect.z[i]});
  for (int i = 1; i <= s.atoms.N; ++i) atoms.push_back({s.atoms.X[i], s.atoms.Y[i], s.atoms.Z[i]});
  const double h = perfect.half_edge;
  const fea::SiteGrid grid(sites, {h, h, h});
  const std::vector<std::size_t> own = fea::starting_sites(grid, sites);
  const fea::DefectSites d = fea::find_defects(grid, atoms, {}, &own);
  EXPECT_EQ(d.vacancies.size() + atoms.size(), d.interstitials.size() + sites.size());
  return {d.vacancies.size(), d.replacements};
}

TEST(Fire, BringsAPerturbedCrystalBackToThePerfectLattice) {
  const Lattice perfect = bcc_lattice(4);
  StatePtr s = make_state();
  load(*s, perfect);
  const double e_perfect = evaluate(*s);
  Lattice shaken = perfect;
  perturb(shaken, 0.15, 7);
  load(*s, shaken);
  s->energy_order = EnergyOrder::Blocked;  // the order the quench's evaluations add the energies in
  const double e_shaken = evaluate(*s);
  ASSERT_GT(e_shaken - e_perfect, 1.0) << "the perturbation must cost energy";

  const FireResult r = quench(*s, 1e-4);
  EXPECT_TRUE(r.converged) << r.steps << " steps, largest force " << r.largest_force;
  EXPECT_LT(r.largest_force, 1e-4);
  EXPECT_EQ(r.largest_force, largest_force(*s));
  EXPECT_EQ(r.energy_before, e_shaken);
  EXPECT_NEAR(r.energy_after, e_perfect, 1e-6 * perfect.size());
  // Back on the lattice up to the drift of the whole crystal, which no
  // force resists.
  double mean[3] = {0, 0, 0};
  for (int i = 1; i <= s->atoms.N; ++i) {
    mean[0] += s->atoms.X[i] - perfect.x[i - 1];
    mean[1] += s->atoms.Y[i] - perfect.y[i - 1];
    mean[2] += s->atoms.Z[i] - perfect.z[i - 1];
  }
  double worst = 0.0;
  for (int i = 1; i <= s->atoms.N; ++i) {
    const double d[3] = {s->atoms.X[i] - perfect.x[i - 1] - mean[0] / s->atoms.N,
                         s->atoms.Y[i] - perfect.y[i - 1] - mean[1] / s->atoms.N,
                         s->atoms.Z[i] - perfect.z[i - 1] - mean[2] / s->atoms.N};
    worst = std::max(worst, std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
  }
  EXPECT_LT(worst, 1e-3);
  for (int i = 1; i <= s->atoms.N; ++i) EXPECT_EQ(s->atoms.VX[i], 0.0);
}

TEST(Fire, StopsAtTheStepLimitAboveTheTolerance) {
  const Lattice perfect = bcc_lattice(4);
  Lattice shaken = perfect;
  perturb(shaken, 0.15, 7);
  StatePtr s = make_state();
  load(*s, shaken);
  int rows = 0;
  FireSettings f;
  f.force_tolerance = 1e-4;
  f.max_steps = 3;
  Outputs out;
  const FireResult r = minimise_fire(*s, out, f, [&rows](const FireRow& row) { EXPECT_EQ(row.step, rows++); });
  EXPECT_FALSE(r.converged);
  EXPECT_EQ(r.steps, 3);
  EXPECT_EQ(rows, 4) << "the start and each step";
  EXPECT_LT(r.energy_after, r.energy_before);
}

// A vacancy and a <110> dumbbell built by hand in a 5^3-cell crystal: far
// apart (half the box) they stay one Frenkel pair; with the dumbbell on a
// nearest-neighbour site of the vacancy the pair recombines.
TEST(Fire, KeepsAStableFrenkelPairAndRecombinesAnAdjacentOne) {
  const Lattice perfect = bcc_lattice(5);
  const double a0 = LATTICE_CONSTANT, h = perfect.half_edge;
  auto site_near = [&](double x, double y, double z) {
    int best = 0;
    double best_d2 = 1e30;
    for (int i = 0; i < perfect.size(); ++i) {
      const double d2 = std::pow(perfect.x[i] - x, 2) + std::pow(perfect.y[i] - y, 2) + std::pow(perfect.z[i] - z, 2);
      if (d2 < best_d2) best = i, best_d2 = d2;
    }
    return best;
  };
  const struct {
    const char* name;
    double offset;  // of the dumbbell's site from the vacancy, along (1, 1, 1), in a0 / 2
    std::size_t pairs;
  } cases[] = {{"far apart", 5.0, 1}, {"adjacent", 1.0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int vacancy = site_near(-0.3 * h, -0.3 * h, -0.3 * h);
    const int host = site_near(perfect.x[vacancy] + c.offset * a0 / 2, perfect.y[vacancy] + c.offset * a0 / 2,
                               perfect.z[vacancy] + c.offset * a0 / 2);
    Lattice defective = perfect;
    // The vacancy's atom joins the host site's as a <110> dumbbell
    // centred on that site, each 0.3 a0 / sqrt 2 along x and y from it.
    const double split = 0.3 * a0 / std::sqrt(2.0);
    defective.x[vacancy] = perfect.x[host] + split;
    defective.y[vacancy] = perfect.y[host] + split;
    defective.z[vacancy] = perfect.z[host];
    defective.x[host] = perfect.x[host] - split;
    defective.y[host] = perfect.y[host] - split;
    StatePtr s = make_state();
    load(*s, defective);
    const Counted before = count_defects(*s, perfect);
    ASSERT_EQ(before.frenkel_pairs, 1u);
    const FireResult r = quench(*s, 1e-3);
    EXPECT_TRUE(r.converged) << r.steps << " steps, largest force " << r.largest_force;
    EXPECT_LT(r.energy_after, r.energy_before);
    EXPECT_EQ(count_defects(*s, perfect).frenkel_pairs, c.pairs);
  }
}

// Replacements on hand-made frames of a 2^3-cell crystal: atoms on their
// own sites, two atoms swapped, a ring of three, an atom knocked onto its
// neighbour's site whose atom becomes an interstitial, and an interstitial
// alone.
TEST(Replacements, CountAtomsOnSitesNotTheirOwn) {
  const Lattice lat = bcc_lattice(2);
  std::vector<fea::Vec3> sites;
  for (int i = 0; i < lat.size(); ++i) sites.push_back({lat.x[i], lat.y[i], lat.z[i]});
  const double h = lat.half_edge;
  const fea::SiteGrid grid(sites, {h, h, h});
  const std::vector<std::size_t> own = fea::starting_sites(grid, sites);
  const fea::Vec3 between = {sites[0].x + 0.5 * LATTICE_CONSTANT, sites[0].y + 0.5 * LATTICE_CONSTANT, sites[0].z};
  const struct {
    const char* name;
    std::vector<std::pair<int, fea::Vec3>> moves;  // atom and where it ends
    std::size_t pairs, replacements;
  } cases[] = {
      {"in place", {}, 0, 0},
      {"two swapped", {{0, sites[1]}, {1, sites[0]}}, 0, 2},
      {"ring of three", {{0, sites[1]}, {1, sites[2]}, {2, sites[0]}}, 0, 3},
      {"knocked onto a neighbour's site", {{0, sites[1]}, {1, between}}, 1, 1},
      {"an interstitial", {{0, between}}, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<fea::Vec3> atoms = sites;
    for (const auto& [atom, to] : c.moves) atoms[static_cast<std::size_t>(atom)] = to;
    const fea::DefectSites d = fea::find_defects(grid, atoms, {}, &own);
    EXPECT_EQ(d.vacancies.size(), c.pairs);
    EXPECT_EQ(d.interstitials.size(), c.pairs);
    EXPECT_EQ(d.replacements, c.replacements);
  }
}

}  // namespace
}  // namespace fe::testing
