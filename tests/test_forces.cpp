// The force evaluation: nearest-image separations, the pair pass and the
// embedding pass, checked against the energy they come from.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/outputs.hpp"
#include "core/state.hpp"
#include "forces/distance.hpp"
#include "forces/force.hpp"
#include "forces/virial.hpp"
#include "lattice_fixture.hpp"
#include "potential/potential.hpp"

using namespace fe;

namespace {

struct Atom {
  double x, y, z;
  std::int32_t species = 1;
  std::int32_t cls = 1;
};

// A small structure in a cubic box of the given half edge (positions in A).
void load_atoms(State& s, double half_edge, const std::vector<Atom>& atoms) {
  fe::testing::set_force_constants(s, half_edge);
  s.atoms.allocate(static_cast<int>(atoms.size()));
  for (int i = 1; i <= s.atoms.N; ++i) {
    const Atom& a = atoms[i - 1];
    s.atoms.X[i] = a.x;
    s.atoms.Y[i] = a.y;
    s.atoms.Z[i] = a.z;
    s.atoms.ITYPE[i] = a.species;
    s.atoms.IMOB[i] = a.cls;
  }
}

double total_force(const State& s, int i, int axis) {
  switch (axis) {
    case 0: return s.atoms.FX[i] + s.atoms.FX2[i];
    case 1: return s.atoms.FY[i] + s.atoms.FY2[i];
    default: return s.atoms.FZ[i] + s.atoms.FZ2[i];
  }
}

std::vector<double>& coordinate(fe::testing::Lattice& lat, int axis) {
  return axis == 0 ? lat.x : axis == 1 ? lat.y : lat.z;
}

fe::testing::Lattice perturbed_lattice(int cells = 4) {
  fe::testing::Lattice lat = fe::testing::bcc_lattice(cells);
  fe::testing::perturb(lat, 0.1, 20240611);
  return lat;
}

// The perturbed lattice with some helium atoms and some boundary and fixed
// atoms among the iron.
void load_mixed_structure(State& s, int cells = 4) {
  fe::testing::load(s, perturbed_lattice(cells));
  for (int i = 5; i <= s.atoms.N; i += 9) s.atoms.ITYPE[i] = 2;
  for (int i = 3; i <= s.atoms.N; i += 11) s.atoms.IMOB[i] = 2;
  for (int i = 7; i <= s.atoms.N; i += 6) s.atoms.IMOB[i] = 3;
  s.atoms.IMOB[s.atoms.N] = 3;
  s.par.RHOB1 = 21.5;
  s.par.RHOB2 = 3.0;
}

// Both passes written out as one plain scan over all pairs (I ascending, J
// ascending, atom I before atom J), the order that fixes every rounding.
struct ScanResult {
  std::vector<double> fx, fy, fz, rho, fx2, fy2, fz2;
  double epair = 0.0, eemb = 0.0;
  // per atom: its pair energies with higher partners, its embedding energy
  std::vector<double> atom_epair, atom_eemb;
};

ScanResult reference_scan(const State& s) {
  const int n = s.atoms.N;
  std::vector<double> x(n + 1), y(n + 1), z(n + 1);
  for (int i = 1; i <= n; ++i) {
    x[i] = s.atoms.X[i] / s.par.BX;
    y[i] = s.atoms.Y[i] / s.par.BY;
    z[i] = s.atoms.Z[i] / s.par.BZ;
  }
  const auto image = [](double d, double half) { return ((d - std::trunc(d)) - std::trunc(d)) * half; };
  const auto cutoff = [&](int it, int jt) {
    return it == 1 ? (jt == 1 ? s.par.RC11 : s.par.RC12) : it == 2 ? s.par.RC22 : s.par.RC12;
  };
  const auto used_density = [&](const ScanResult& res, int i) {
    if (s.atoms.IMOB[i] == 1) return res.rho[i];
    return s.atoms.ITYPE[i] == 1 ? s.par.RHOB1 : s.par.RHOB2;
  };
  // visits every interacting pair in scan order
  const auto for_each_pair = [&](auto&& visit) {
    for (int i = 1; i <= n; ++i)
      for (int j = i + 1; j <= n; ++j) {
        if (s.atoms.IMOB[i] == 3 && s.atoms.IMOB[j] == 3) continue;
        const double dx = image(x[j] - x[i], s.par.BX), dy = image(y[j] - y[i], s.par.BY),
                     dz = image(z[j] - z[i], s.par.BZ);
        const double r = std::sqrt((dy * dy + dx * dx) + dz * dz);
        if (r <= cutoff(s.atoms.ITYPE[i], s.atoms.ITYPE[j])) visit(i, j, r, dx, dy, dz);
      }
  };
  ScanResult res;
  for (auto* v : {&res.fx, &res.fy, &res.fz, &res.rho, &res.fx2, &res.fy2, &res.fz2, &res.atom_epair, &res.atom_eemb})
    v->assign(n + 1, 0.0);
  for_each_pair([&](int i, int j, double r, double dx, double dy, double dz) {
    double e, de;
    ENG(s.atoms.ITYPE[i], s.atoms.ITYPE[j], r, e, de);
    const double f = (de * EUNIT) / r;
    res.fx[i] += f * dx, res.fy[i] += f * dy, res.fz[i] += f * dz;
    res.rho[i] += DEN(r, s.atoms.ITYPE[j]);
    res.fx[j] -= f * dx, res.fy[j] -= f * dy, res.fz[j] -= f * dz;
    res.rho[j] += DEN(r, s.atoms.ITYPE[i]);
    res.epair += e;
    res.atom_epair[i] += e;
  });
  for_each_pair([&](int i, int j, double r, double dx, double dy, double dz) {
    const double fp = DEAM(used_density(res, i), s.atoms.ITYPE[i]) * DDEN(r, s.atoms.ITYPE[j]) +
                      DEAM(used_density(res, j), s.atoms.ITYPE[j]) * DDEN(r, s.atoms.ITYPE[i]);
    const double ux = (dx * EUNIT) / r, uy = (dy * EUNIT) / r, uz = (dz * EUNIT) / r;
    res.fx2[i] += fp * ux, res.fy2[i] += fp * uy, res.fz2[i] += fp * uz;
    res.fx2[j] -= fp * ux, res.fy2[j] -= fp * uy, res.fz2[j] -= fp * uz;
  });
  for (int i = 1; i <= n; ++i) {
    res.atom_eemb[i] = EAM(i == n ? res.rho[i] : used_density(res, i), s.atoms.ITYPE[i]);
    res.eemb += res.atom_eemb[i];
  }
  return res;
}

}  // namespace

// ---------------------------------------------------------------------------
// Nearest-image separation

TEST(Distance, ReducedSeparationsTruncateTowardZero) {
  auto s = make_state(2);
  s->par.BX = 10.0;
  s->par.BY = 4.0;
  s->par.BZ = 2.5;
  struct Case {
    double xi, xj, component;
  } cases[] = {
      {0.0, 0.5, 5.0},    {0.0, 1.5, -5.0},  {0.0, -1.5, 5.0},   {-0.25, 0.25, 5.0},
      {-0.5, 0.5, -10.0},  // exactly +1 becomes -1
      {0.5, -0.5, 10.0},   // exactly -1 becomes +1
      {-1.0, 1.0, -20.0},  // opposite faces: a full box edge, not zero
      {0.0, 2.3, -17.0},   // outside the box: not the nearest image
      {0.3, 0.3, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("x_i = " + std::to_string(c.xi) + ", x_j = " + std::to_string(c.xj));
    s->atoms.X[1] = c.xi;
    s->atoms.X[2] = c.xj;
    s->atoms.Y[1] = s->atoms.Y[2] = 0.1;
    s->atoms.Z[1] = s->atoms.Z[2] = -0.2;
    double r, dx, dy, dz;
    DISTANCE(*s, 1, 2, r, dx, dy, dz);
    EXPECT_NEAR(dx, c.component, 1e-12);
    EXPECT_EQ(dy, 0.0);
    EXPECT_EQ(dz, 0.0);
    EXPECT_EQ(r, std::fabs(dx));
  }
  // each axis is scaled by its own half edge
  s->atoms.X[1] = 0.0, s->atoms.Y[1] = 0.0, s->atoms.Z[1] = 0.0;
  s->atoms.X[2] = 0.5, s->atoms.Y[2] = -1.25, s->atoms.Z[2] = 0.5;
  double r, dx, dy, dz;
  DISTANCE(*s, 1, 2, r, dx, dy, dz);
  EXPECT_EQ(dx, 5.0);
  EXPECT_EQ(dy, 3.0);
  EXPECT_EQ(dz, 1.25);
  EXPECT_EQ(r, std::sqrt((3.0 * 3.0 + 5.0 * 5.0) + 1.25 * 1.25));
}

TEST(Distance, ExchangingTheAtomsNegatesTheSeparation) {
  auto s = make_state(6);
  s->par.BX = 6.0;
  s->par.BY = 7.0;
  s->par.BZ = 8.0;
  const double coords[][3] = {{0.1, -0.9, 0.5},  {-0.4, 0.6, -0.5}, {0.9, 0.1, 0.5},
                              {-0.9, 0.2, -0.75}, {0.6, -0.4, 0.25}, {1.0, -1.0, 0.0}};
  const int n = 6;
  for (int i = 1; i <= n; ++i) {
    s->atoms.X[i] = coords[i - 1][0];
    s->atoms.Y[i] = coords[i - 1][1];
    s->atoms.Z[i] = coords[i - 1][2];
  }
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      double r, dx, dy, dz, r2, dx2, dy2, dz2;
      DISTANCE(*s, i, j, r, dx, dy, dz);
      DISTANCE(*s, j, i, r2, dx2, dy2, dz2);
      EXPECT_EQ(dx, -dx2) << i << "," << j;
      EXPECT_EQ(dy, -dy2) << i << "," << j;
      EXPECT_EQ(dz, -dz2) << i << "," << j;
      EXPECT_EQ(r, r2) << i << "," << j;
      EXPECT_EQ(r, std::sqrt((dy * dy + dx * dx) + dz * dz)) << i << "," << j;
      EXPECT_LE(std::fabs(dx), s->par.BX);
      EXPECT_LE(std::fabs(dy), s->par.BY);
      EXPECT_LE(std::fabs(dz), s->par.BZ);
    }
}

// ---------------------------------------------------------------------------
// Forces against the energy

// The total force is minus the gradient of EPAIR + EEMB for free iron atoms.
TEST(ForceEvaluation, ForceIsMinusTheEnergyGradient) {
  auto s = make_state();
  const fe::testing::Lattice base = perturbed_lattice();
  fe::testing::load(*s, base);
  fe::testing::evaluate(*s);
  struct Probe {
    int atom, axis;
    double force;
  };
  std::vector<Probe> probes;
  for (int atom : {1, 2, 37, 64, 101, 128})
    for (int axis = 0; axis < 3; ++axis) probes.push_back({atom, axis, total_force(*s, atom, axis)});

  const double h = 1e-5;  // A
  for (const Probe& p : probes) {
    SCOPED_TRACE("atom " + std::to_string(p.atom) + " axis " + std::to_string(p.axis));
    ASSERT_GT(std::fabs(p.force), 0.05 * fe::EUNIT);  // a meaningful force to compare
    fe::testing::Lattice plus = base, minus = base;
    coordinate(plus, p.axis)[p.atom - 1] += h;
    coordinate(minus, p.axis)[p.atom - 1] -= h;
    fe::testing::load(*s, plus);
    const double e_plus = fe::testing::evaluate(*s);
    fe::testing::load(*s, minus);
    const double e_minus = fe::testing::evaluate(*s);
    const double expected = -(e_plus - e_minus) / (2.0 * h) * fe::EUNIT;
    EXPECT_NEAR(p.force, expected, 1e-6 * std::fabs(expected));
  }
}

// Pair forces and embedding forces are each equal and opposite pair by pair,
// whatever the species and classes.
TEST(ForceEvaluation, PairAndEmbeddingForcesSumToZero) {
  auto s = make_state();
  load_mixed_structure(*s);
  fe::testing::evaluate(*s);
  const double* parts[6] = {s->atoms.FX, s->atoms.FY, s->atoms.FZ, s->atoms.FX2, s->atoms.FY2, s->atoms.FZ2};
  for (int k = 0; k < 6; ++k) {
    double sum = 0.0, magnitude = 0.0;
    for (int i = 1; i <= s->atoms.N; ++i) {
      sum += parts[k][i];
      magnitude += std::fabs(parts[k][i]);
    }
    EXPECT_GT(magnitude, 1e3) << "component " << k;
    EXPECT_LE(std::fabs(sum), 1e-13 * magnitude) << "component " << k;
  }
}

// Every force, density and energy carries the rounding of the plain scan, to
// the last bit, on the neighbour-list path and on the all-pairs path.
TEST(ForceEvaluation, MatchesThePlainScanToTheLastBit) {
  for (bool all_pairs : {false, true}) {
    SCOPED_TRACE(all_pairs ? "all pairs" : "default");
    if (all_pairs) setenv("FECASCADE_ALLPAIRS", "1", 1);
    auto s = make_state();
    load_mixed_structure(*s);
    const ScanResult want = reference_scan(*s);
    fe::testing::evaluate(*s);
    unsetenv("FECASCADE_ALLPAIRS");
    EXPECT_EQ(s->dyn.EPAIR, want.epair);
    EXPECT_EQ(s->dyn.EEMB, want.eemb);
    int mismatches = 0;
    for (int i = 1; i <= s->atoms.N; ++i) {
      const bool same = s->atoms.FX[i] == want.fx[i] && s->atoms.FY[i] == want.fy[i] && s->atoms.FZ[i] == want.fz[i] &&
                        s->atoms.RHO[i] == want.rho[i] && s->atoms.FX2[i] == want.fx2[i] &&
                        s->atoms.FY2[i] == want.fy2[i] && s->atoms.FZ2[i] == want.fz2[i];
      if (!same && ++mismatches <= 3) ADD_FAILURE() << "atom " << i << " differs from the plain scan";
    }
    EXPECT_EQ(mismatches, 0);
  }
}

// Per-atom terms added in blocks of 256 atoms, the blocks in order.
double in_blocks_of_256(const std::vector<double>& term) {
  double total = 0.0;
  for (std::size_t lo = 1; lo < term.size(); lo += 256) {
    double block = 0.0;
    for (std::size_t i = lo; i < std::min(term.size(), lo + 256); ++i) block += term[i];
    total += block;
  }
  return total;
}

// With blocked energy sums (the protocol's) the energies are the scan's
// per-atom terms added block by block, at any thread count and on the
// all-pairs path; the forces and densities stay those of the scan. The
// virial the passes add up is the same on every path and thread count, and
// is the plain pass's (pair_virial) but for the order of its sums. 1024
// atoms: four blocks, and more than one thread's range.
TEST(ForceEvaluation, BlockedEnergySumsAreTheScansPerAtomTermsInBlocks) {
  auto probe = make_state();
  load_mixed_structure(*probe, 8);
  const ScanResult want = reference_scan(*probe);
  const double epair = in_blocks_of_256(want.atom_epair), eemb = in_blocks_of_256(want.atom_eemb);
  ASSERT_NE(epair, want.epair);  // the fixture tells the two orders apart
  fe::testing::evaluate(*probe);
  const double plain_virial = pair_virial(*probe);
  ASSERT_NE(plain_virial, 0.0);
  double first_virial = 0.0;
  for (const bool all_pairs : {false, true})
    for (const int threads : {1, 2, 3}) {
      SCOPED_TRACE(std::string(all_pairs ? "all pairs" : "list") + ", threads " + std::to_string(threads));
      if (all_pairs) setenv("FECASCADE_ALLPAIRS", "1", 1);
      omp_set_num_threads(threads);
      auto s = make_state();
      load_mixed_structure(*s, 8);
      s->energy_order = EnergyOrder::Blocked;
      fe::testing::evaluate(*s);
      unsetenv("FECASCADE_ALLPAIRS");
      EXPECT_EQ(s->dyn.EPAIR, epair);
      EXPECT_EQ(s->dyn.EEMB, eemb);
      const double virial = evaluation_virial(*s);
      if (first_virial == 0.0) first_virial = virial;
      EXPECT_EQ(virial, first_virial);
      // pair_virial forms r from the positions in A, the passes from the
      // reduced ones: the terms part in their last digits, and W cancels
      // terms some hundred times its size
      EXPECT_NEAR(virial, plain_virial, 1e-10 * std::fabs(plain_virial));
      int mismatches = 0;
      for (int i = 1; i <= s->atoms.N; ++i)
        mismatches += s->atoms.FX[i] != want.fx[i] || s->atoms.RHO[i] != want.rho[i] || s->atoms.FZ2[i] != want.fz2[i];
      EXPECT_EQ(mismatches, 0);
    }
  omp_set_num_threads(1);
}

// A perfect bcc lattice at the run's lattice constant, against an
// independent tabulated evaluation of the same potential.
TEST(ForceEvaluation, PerfectLatticeEnergyAndHostDensity) {
  auto s = make_state();
  fe::testing::load(*s, fe::testing::bcc_lattice(4));
  const double energy = fe::testing::evaluate(*s);
  const double reference_energy = -3.638229676167;  // eV per atom
  const double reference_density = 22.139636982671;  // written out: an independent figure
  EXPECT_NEAR(energy / s->atoms.N, reference_energy, 1e-10 * std::fabs(reference_energy));
  EXPECT_NEAR(s->dyn.EEMB / s->atoms.N, -std::sqrt(reference_density), 1e-11);
  for (int i = 1; i <= s->atoms.N; ++i) {
    EXPECT_NEAR(s->atoms.RHO[i], reference_density, 1e-12 * reference_density) << "atom " << i;
    // every site is a centre of inversion: no net force
    for (int axis = 0; axis < 3; ++axis)
      EXPECT_NEAR(total_force(*s, i, axis), 0.0, 1e-9) << "atom " << i << " axis " << axis;
  }
}

// ---------------------------------------------------------------------------
// Pair pass

TEST(PairPass, SingleAtomHasNoForceNoDensityNoEnergy) {
  auto s = make_state();
  load_atoms(*s, 4.0, {{1.0, 2.0, -3.0, 1, 2}});
  s->par.RHOB1 = 4.0;  // a boundary atom N still takes its own (zero) density
  s->atoms.FX[1] = s->atoms.FY2[1] = s->atoms.RHO[1] = s->dyn.EPAIR = s->dyn.EEMB = 99.0;  // stale values
  Outputs out;
  FORCE(*s, out);
  EXPECT_EQ(s->atoms.X[1], 0.25);
  EXPECT_EQ(s->atoms.Y[1], 0.5);
  EXPECT_EQ(s->atoms.Z[1], -0.75);
  FORC2(*s);
  restore_positions(*s);
  EXPECT_EQ(s->atoms.X[1], 1.0);
  EXPECT_EQ(s->atoms.Y[1], 2.0);
  EXPECT_EQ(s->atoms.Z[1], -3.0);
  for (int axis = 0; axis < 3; ++axis) EXPECT_EQ(total_force(*s, 1, axis), 0.0);
  EXPECT_EQ(s->atoms.FX[1], 0.0);
  EXPECT_EQ(s->atoms.FY2[1], 0.0);
  EXPECT_EQ(s->atoms.RHO[1], 0.0);
  EXPECT_EQ(s->dyn.EPAIR, 0.0);
  EXPECT_EQ(s->dyn.EEMB, 0.0);
}

// Two atoms along x in a box whose half edge is a power of two, so that the
// separation comes back exactly. The cut-off is chosen by the species of the
// first and the second atom.
TEST(PairPass, CutOffIsInclusiveAndChosenBySpecies) {
  const double rc11 = 3.0, rc22 = 2.0, rc12 = 1.5;
  struct Case {
    std::int32_t first, second;
    double r;
    bool interacts;
  } cases[] = {
      {1, 1, 3.0, true},           {1, 1, std::nextafter(3.0, 4.0), false},
      {1, 1, 2.0, true},           {2, 1, 2.0, true},   // helium first: RC22
      {1, 2, 2.0, false},          {1, 2, 1.5, true},   // iron first: RC12
      {2, 2, 2.0, true},           {2, 3, 2.0, true},   // helium first: RC22
      {3, 1, 2.0, false},          {3, 1, 1.5, true},   // other species: RC12
      {3, 3, 1.5, true},           {3, 3, 2.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("species " + std::to_string(c.first) + "," + std::to_string(c.second) +
                 " at r = " + std::to_string(c.r));
    auto s = make_state();
    load_atoms(*s, 8.0, {{0.0, 0.0, 0.0, c.first, 1}, {c.r, 0.0, 0.0, c.second, 1}});
    s->par.RC11 = rc11;
    s->par.RC22 = rc22;
    s->par.RC12 = rc12;
    Outputs out;
    FORCE(*s, out);
    double e, de;
    ENG(c.first, c.second, c.r, e, de);
    ASSERT_NE(e, 0.0);
    ASSERT_NE(de, 0.0);
    if (c.interacts) {
      // atom 2 lies along +x: the force on atom 1 is dE/dr along +x (eV/A
      // in g A/s^2), and atom 2 feels the opposite
      EXPECT_EQ(s->dyn.EPAIR, e);
      EXPECT_DOUBLE_EQ(s->atoms.FX[1], de * fe::EUNIT);
      EXPECT_EQ(s->atoms.FX[2], -s->atoms.FX[1]);
      EXPECT_EQ(s->atoms.RHO[1], DEN(c.r, c.second));
      EXPECT_EQ(s->atoms.RHO[2], DEN(c.r, c.first));
    } else {
      EXPECT_EQ(s->dyn.EPAIR, 0.0);
      EXPECT_EQ(s->atoms.FX[1], 0.0);
      EXPECT_EQ(s->atoms.FX[2], 0.0);
      EXPECT_EQ(s->atoms.RHO[1], 0.0);
      EXPECT_EQ(s->atoms.RHO[2], 0.0);
    }
  }
}

// The density each atom receives is that of its partner's species; helium
// gives none, so it neither exerts nor feels an embedding force.
TEST(PairPass, HostDensityComesFromThePartnerSpecies) {
  auto s = make_state();
  load_atoms(*s, 8.0, {{0.0, 0.0, 0.0, 2, 1}, {2.5, 0.0, 0.0, 1, 1}, {0.0, 2.75, 0.0, 1, 1}});
  fe::testing::evaluate(*s);
  const double r23 = std::sqrt(2.5 * 2.5 + 2.75 * 2.75);
  EXPECT_EQ(s->atoms.RHO[1], DEN(2.5, 1) + DEN(2.75, 1));  // helium sits in iron density
  EXPECT_EQ(s->atoms.RHO[2], DEN(r23, 1));                  // helium gives none
  EXPECT_EQ(s->atoms.RHO[3], DEN(r23, 1));
  EXPECT_GT(s->atoms.RHO[2], 0.0);
  EXPECT_EQ(s->atoms.FX2[1], 0.0);
  EXPECT_EQ(s->atoms.FY2[1], 0.0);
  // the iron pair pulls along its own line only
  EXPECT_GT(s->atoms.FY2[2], 0.0);
  EXPECT_EQ(s->atoms.FX2[2], -s->atoms.FX2[3]);
  EXPECT_EQ(s->atoms.FY2[2], -s->atoms.FY2[3]);
  EXPECT_NEAR(s->atoms.FX2[2] / s->atoms.FY2[2], -2.5 / 2.75, 1e-12);
}

// Two fixed atoms never interact; a fixed atom and any other atom do, in
// both passes and in both directions.
TEST(PairPass, TwoFixedAtomsDoNotInteract) {
  const double r = 2.5;
  double e, de;
  ENG(1, 1, r, e, de);
  struct Case {
    std::int32_t cls1, cls2;
  } cases[] = {{3, 3}, {3, 1}, {1, 3}, {3, 2}, {2, 3}, {1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE("classes " + std::to_string(c.cls1) + "," + std::to_string(c.cls2));
    auto s = make_state();
    load_atoms(*s, 8.0, {{0.0, 0.0, 0.0, 1, c.cls1}, {0.0, 0.0, r, 1, c.cls2}});
    s->par.RHOB1 = 4.0;
    fe::testing::evaluate(*s);
    const bool fixed_pair = c.cls1 == 3 && c.cls2 == 3;
    EXPECT_EQ(s->dyn.EPAIR, fixed_pair ? 0.0 : e);
    EXPECT_EQ(s->atoms.RHO[1], fixed_pair ? 0.0 : DEN(r, 1));
    EXPECT_EQ(s->atoms.RHO[2], fixed_pair ? 0.0 : DEN(r, 1));
    if (fixed_pair) {
      EXPECT_EQ(s->atoms.FZ[1], 0.0);
    } else {
      EXPECT_DOUBLE_EQ(s->atoms.FZ[1], de * fe::EUNIT);  // dE/dr towards atom 2, along +z
    }
    EXPECT_EQ(s->atoms.FZ[2], -s->atoms.FZ[1]);
    if (fixed_pair) {
      EXPECT_EQ(s->atoms.FZ2[1], 0.0);
      EXPECT_EQ(s->atoms.FZ2[2], 0.0);
      EXPECT_EQ(s->dyn.EEMB, EAM(4.0, 1));  // atom 1 fixed density, atom N its own (zero)
    } else {
      EXPECT_GT(s->atoms.FZ2[1], 0.0);  // the embedding pulls atom 1 towards atom 2
      EXPECT_EQ(s->atoms.FZ2[2], -s->atoms.FZ2[1]);
    }
  }
}

// ---------------------------------------------------------------------------
// Embedding pass

class FixedDensity : public ::testing::Test {
 protected:
  void SetUp() override {
    free_ = make_state();
    fe::testing::load(*free_, perturbed_lattice());
    free_energy_ = fe::testing::evaluate(*free_);
  }
  // Same lattice with one atom made boundary or fixed.
  StatePtr with_held_atom(int atom, std::int32_t cls, double rhob1) {
    StatePtr s = make_state();
    fe::testing::load(*s, perturbed_lattice());
    s->atoms.IMOB[atom] = cls;
    s->par.RHOB1 = rhob1;
    fe::testing::evaluate(*s);
    return s;
  }
  void expect_same_embedding_forces(const State& s) {
    for (int i = 1; i <= s.atoms.N; ++i) {
      EXPECT_EQ(s.atoms.FX2[i], free_->atoms.FX2[i]) << "atom " << i;
      EXPECT_EQ(s.atoms.FY2[i], free_->atoms.FY2[i]) << "atom " << i;
      EXPECT_EQ(s.atoms.FZ2[i], free_->atoms.FZ2[i]) << "atom " << i;
    }
  }
  StatePtr free_;
  double free_energy_ = 0.0;
};

// A held atom whose fixed density equals its own changes nothing; any other
// fixed density replaces its own in its embedding energy and in its pairs.
TEST_F(FixedDensity, HeldAtomsUseTheFixedDensity) {
  const int atom = 1;
  const double own = free_->atoms.RHO[atom];
  for (std::int32_t cls : {2, 3}) {
    SCOPED_TRACE("class " + std::to_string(cls));
    const StatePtr same = with_held_atom(atom, cls, own);
    EXPECT_EQ(same->dyn.EEMB, free_->dyn.EEMB);
    expect_same_embedding_forces(*same);

    const StatePtr denser = with_held_atom(atom, cls, 1.5 * own);
    EXPECT_EQ(denser->atoms.RHO[atom], own);  // the pair pass still accumulates it
    const double expected = free_->dyn.EEMB - EAM(own, 1) + EAM(1.5 * own, 1);
    EXPECT_NEAR(denser->dyn.EEMB, expected, 1e-12 * std::fabs(expected));
    EXPECT_NE(denser->dyn.EEMB, free_->dyn.EEMB);
    EXPECT_NE(denser->atoms.FX2[atom], free_->atoms.FX2[atom]);
  }
}

// Atom N keeps its own density for its embedding energy whatever its class,
// while its pairs with lower atoms use the fixed density.
TEST_F(FixedDensity, LastAtomKeepsItsOwnDensityForItsEnergy) {
  const int last = free_->atoms.N;
  const double own = free_->atoms.RHO[last];
  for (std::int32_t cls : {2, 3}) {
    SCOPED_TRACE("class " + std::to_string(cls));
    const StatePtr held = with_held_atom(last, cls, 1.5 * own);
    EXPECT_EQ(held->dyn.EEMB, free_->dyn.EEMB);
    EXPECT_NE(held->atoms.FX2[last], free_->atoms.FX2[last]);
    EXPECT_EQ(held->atoms.FX[last], free_->atoms.FX[last]);
  }
}

// ---------------------------------------------------------------------------
// Failure

TEST(ForceEvaluation, ZeroSeparationIsFatalAndNamesBothAtoms) {
  const std::vector<Atom> atoms = {{0.0, 0.0, 0.0}, {1.0, 1.0, 1.0}, {2.5, 0.0, 0.0}, {1.0, 1.0, 1.0}};
  const auto names_both = [](const FatalError& e) {
    const std::string msg = e.what();
    return msg.find("atoms 2 and 4 ") != std::string::npos;
  };
  {
    auto s = make_state();
    load_atoms(*s, 8.0, atoms);
    Outputs out;
    try {
      FORCE(*s, out);
      ADD_FAILURE() << "the pair pass accepted two atoms at one position";
    } catch (const FatalError& e) {
      EXPECT_TRUE(names_both(e)) << e.what();
    }
  }
  {
    // the embedding pass on its own, positions already reduced
    auto s = make_state();
    load_atoms(*s, 8.0, atoms);
    for (int i = 1; i <= s->atoms.N; ++i) {
      s->atoms.X[i] /= 8.0;
      s->atoms.Y[i] /= 8.0;
      s->atoms.Z[i] /= 8.0;
      s->atoms.RHO[i] = 1.0;
    }
    try {
      FORC2(*s);
      ADD_FAILURE() << "the embedding pass accepted two atoms at one position";
    } catch (const FatalError& e) {
      EXPECT_TRUE(names_both(e)) << e.what();
    }
  }
}

// ---------------------------------------------------------------------------
// The virial against the energy

// Scaling every position and the box by (1 + e) changes the volume by
// (1 + e)^3; the static pressure W / (3 V) is minus the energy's derivative
// with respect to the volume, on a disordered crystal and on a compressed
// and a stretched perfect one.
TEST(Virial, PressureIsMinusTheEnergyDerivativeByVolume) {
  struct Case {
    const char* name;
    double scale, amplitude;
  } cases[] = {{"disordered", 1.0, 0.15}, {"compressed perfect", 0.97, 0.0}, {"stretched perfect", 1.02, 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = make_state();
    fe::testing::Lattice base = fe::testing::bcc_lattice(6);
    fe::testing::perturb(base, c.amplitude, 11);
    auto scaled = [&base](double f) {
      fe::testing::Lattice l = base;
      for (int i = 0; i < l.size(); ++i) {
        l.x[i] *= f;
        l.y[i] *= f;
        l.z[i] *= f;
      }
      l.half_edge *= f;
      return l;
    };
    fe::testing::load(*s, scaled(c.scale));
    fe::testing::evaluate(*s);
    const double volume = fe::box_volume(*s);
    const double pressure = fe::pressure_gpa(fe::pair_virial(*s), 0.0, volume);
    const double h = 1e-5;
    fe::testing::load(*s, scaled(c.scale * (1 + h)));
    const double e_plus = fe::testing::evaluate(*s);
    const double v_plus = fe::box_volume(*s);
    fe::testing::load(*s, scaled(c.scale * (1 - h)));
    const double e_minus = fe::testing::evaluate(*s);
    const double v_minus = fe::box_volume(*s);
    const double expected = -(e_plus - e_minus) / (v_plus - v_minus) * fe::EV_PER_CUBIC_A_IN_GPA;
    ASSERT_GT(std::fabs(expected), 0.1);  // a pressure worth comparing, GPa
    EXPECT_NEAR(pressure, expected, 1e-5 * std::fabs(expected));
  }
}
