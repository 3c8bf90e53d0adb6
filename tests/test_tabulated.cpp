// The force passes with a setfl table in the state: energies and forces
// against LAMMPS's with the same file, the neighbour-list passes against the
// all-pairs scan to the bit at one and two threads, the table's pair set,
// zero separation and the virial.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/outputs.hpp"
#include "core/state.hpp"
#include "forces/force.hpp"
#include "forces/virial.hpp"
#include "lattice_fixture.hpp"
#include "potential/tabulated.hpp"
#include "setfl_lammps.hpp"

namespace fe::testing {
namespace {

using Table = std::shared_ptr<const TabulatedPotential>;

Table load_table(const fs::path& file, const std::vector<std::string>& names) {
  return std::make_shared<const TabulatedPotential>(TabulatedPotential::load(file.string(), names));
}

// The structure (periodic, positions in [0, edge)) as free atoms of species
// element + 1, evaluated with the table.
void load_structure(State& s, const Structure& st, const Table& table) {
  set_force_constants(s, st.edge / 2.0);
  s.atoms.allocate(static_cast<int>(st.x.size()));
  for (int i = 1; i <= s.atoms.N; ++i) {
    s.atoms.X[i] = st.x[i - 1][0];
    s.atoms.Y[i] = st.x[i - 1][1];
    s.atoms.Z[i] = st.x[i - 1][2];
    s.atoms.ITYPE[i] = st.element[i - 1] + 1;
    s.atoms.IMOB[i] = FREE;
  }
  s.table = table;
}

// Energy (eV) and forces (eV/A) of the program's passes, at `threads`.
Evaluation program_evaluation(const Structure& st, const Table& table, int threads) {
  const int saved = omp_get_max_threads();
  omp_set_num_threads(threads);
  auto s = make_state();
  load_structure(*s, st, table);
  Evaluation out;
  out.energy = evaluate(*s);
  omp_set_num_threads(saved);
  for (int i = 1; i <= s->atoms.N; ++i)
    out.force.push_back({(s->atoms.FX[i] + s->atoms.FX2[i]) / EUNIT, (s->atoms.FY[i] + s->atoms.FY2[i]) / EUNIT,
                         (s->atoms.FZ[i] + s->atoms.FZ2[i]) / EUNIT});
  return out;
}

// Moves atom `moved` to `r` A from atom `from` along (2, 1, 0.5)/|..|,
// inside the periodic box.
void place_near(Structure& st, int moved, int from, double r) {
  const double d[3] = {2.0, 1.0, 0.5}, len = std::sqrt(5.25);
  for (int c = 0; c < 3; ++c) {
    double x = st.x[from][c] + r * d[c] / len;
    st.x[moved][c] = x - st.edge * std::floor(x / st.edge);
  }
}

// 250 atoms of a shaken bcc crystal, a third of them of the second
// element, with pairs of every kind of element pair at 1.0 to 1.8 A.
Structure disordered_two_element() {
  Structure st = shaken_bcc(5, 2.855, 0.25, 0.35, 29, true);
  const struct {
    int moved, from, a, b;
    double r;
  } close[] = {{11, 10, 0, 0, 1.0}, {31, 30, 0, 1, 1.25}, {51, 50, 1, 1, 1.5}, {71, 70, 1, 0, 1.8}, {91, 90, 0, 0, 1.6}};
  for (const auto& c : close) {
    st.element[c.from] = c.a;
    st.element[c.moved] = c.b;
    place_near(st, c.moved, c.from, c.r);
  }
  return st;
}

bool same_bits(const Evaluation& a, const Evaluation& b) {
  if (a.energy != b.energy || a.force.size() != b.force.size()) return false;
  for (std::size_t i = 0; i < a.force.size(); ++i)
    if (a.force[i] != b.force[i]) return false;
  return true;
}

class TabulatedAgainstLammps : public ::testing::Test {
 protected:
  void SetUp() override {
    lmp_ = on_path("lmp");
    if (lmp_.empty()) GTEST_SKIP() << "LAMMPS (lmp) is not on the PATH";
  }
  // Our passes at 1 and 2 threads against LAMMPS; both thread counts give
  // the same bits.
  void check(const Structure& st, const fs::path& file, const char* style, const std::vector<std::string>& names) {
    const Table table = load_table(file, names);
    const Evaluation theirs = lammps(lmp_, dir_, st, file, style, names, static_cast<int>(names.size()));
    const Evaluation one = program_evaluation(st, table, 1);
    const Evaluation two = program_evaluation(st, table, 2);
    const Difference d = compare(one, theirs);
    std::printf("  %s (%s): %zu atoms, E = %.17g eV (LAMMPS %.17g), relative dE %.3g, max |dF| / max |F| %.3g\n",
                file.filename().c_str(), style, st.x.size(), one.energy, theirs.energy, d.energy, d.force);
    EXPECT_LT(d.energy, AGREEMENT);
    EXPECT_LT(d.force, AGREEMENT);
    EXPECT_TRUE(same_bits(one, two)) << "1 and 2 threads differ";
  }
  fs::path lmp_;
  TempDir dir_;
};

TEST_F(TabulatedAgainstLammps, MadeUpTwoElementPotentialInBothForms) {
  const Structure st = disordered_two_element();
  for (const SetflForm form : {SetflForm::Alloy, SetflForm::Fs}) {
    const bool alloy = form == SetflForm::Alloy;
    SCOPED_TRACE(alloy ? "alloy" : "fs");
    const fs::path file = dir_ / (alloy ? "made.eam.alloy" : "made.eam.fs");
    write_file(file, made_up_file(form));
    check(st, file, alloy ? "eam/alloy" : "eam/fs", {"A", "B"});
    // the species follow the names, not the file's order: B as species 1
    Structure swapped = st;
    for (int& e : swapped.element) e = 1 - e;
    check(swapped, file, alloy ? "eam/alloy" : "eam/fs", {"B", "A"});
  }
}

TEST_F(TabulatedAgainstLammps, IronMendelevOnADisorderedCrystal) {
  const fs::path file = "/usr/share/lammps/potentials/Fe_mm.eam.fs";
  if (!fs::exists(file)) GTEST_SKIP() << file << " is missing (Debian's lammps-data)";
  Structure st = shaken_bcc(5, 2.855, 0.2, 0.0, 31, true);
  place_near(st, 1, 0, 1.3);
  place_near(st, 41, 40, 1.7);
  check(st, file, "eam/fs", {"Fe"});
}

// Every setfl file Debian's lammps-data ships, on a disordered crystal of
// all its elements mixed (a bcc lattice at about the file's first element's
// density, every atom moved by up to a sixth of the spacing, one atom pushed
// close to another): the run's passes give LAMMPS's energy and forces.
TEST_F(TabulatedAgainstLammps, EveryShippedSetflFileOnAMixedDisorderedCrystal) {
  const fs::path dir = "/usr/share/lammps/potentials";
  if (!fs::is_directory(dir)) GTEST_SKIP() << dir << " is missing (Debian's lammps-data)";
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename();
    const bool fs_form = name.ends_with(".eam.fs");
    if (!fs_form && !name.ends_with(".eam.alloy")) continue;
    SCOPED_TRACE(name);
    ++files;
    const SetflPotential p = SetflPotential::read_file(entry.path(), fs_form ? SetflForm::Fs : SetflForm::Alloy);
    const SetflElement& first = p.elements().front();
    // the bcc cube edge of the same volume per atom: fcc a / 2^(1/3); hcp's
    // stated a is the nearest-neighbour distance, bcc's is sqrt(3) a / 2
    double a = first.lattice_constant > 0.0 ? first.lattice_constant : 2.9;
    if (first.lattice == "fcc") a /= std::cbrt(2.0);
    if (first.lattice == "hcp") a *= 2.0 / std::sqrt(3.0);
    const int cells = static_cast<int>(std::ceil(2.0 * p.cutoff() / a)) + 1;
    Structure st = shaken_bcc(cells, a, a / 6.0, 0.0, 43, true);
    std::vector<std::string> names;
    for (const SetflElement& e : p.elements()) names.push_back(e.name);
    for (std::size_t i = 0; i < st.x.size(); ++i) st.element[i] = static_cast<int>(i % names.size());
    place_near(st, 1, 0, 0.6 * a);
    check(st, entry.path(), fs_form ? "eam/fs" : "eam/alloy", names);
  }
  EXPECT_GT(files, 0);
}

// ---------------------------------------------------------------------------
// Determinism

struct Snapshot {
  std::vector<double> fx, fy, fz, rho, fx2, fy2, fz2;
  double epair, eemb, virial;
  bool operator==(const Snapshot&) const = default;
};

// The made-up potential on the disordered structure with boundary and
// fixed atoms among the free ones (the last atom fixed), by the list passes
// or the all-pairs scan, at `threads`, the energies in `order`.
Snapshot mixed_classes_evaluation(const Table& table, bool all_pairs, int threads, EnergyOrder order) {
  const int saved = omp_get_max_threads();
  omp_set_num_threads(threads);
  if (all_pairs) setenv("FECASCADE_ALLPAIRS", "1", 1);
  auto s = make_state();
  load_structure(*s, disordered_two_element(), table);
  for (int i = 3; i <= s->atoms.N; i += 11) s->atoms.IMOB[i] = BOUNDARY;
  for (int i = 7; i <= s->atoms.N; i += 13) s->atoms.IMOB[i] = FIXED;
  s->atoms.IMOB[s->atoms.N] = FIXED;
  s->par.RHOB1 = 2.5;  // in the table's density unit
  s->par.RHOB2 = 1.5;
  s->energy_order = order;
  evaluate(*s);
  unsetenv("FECASCADE_ALLPAIRS");
  omp_set_num_threads(saved);
  Snapshot o;
  const Atoms& a = s->atoms;
  for (int i = 1; i <= a.N; ++i) {
    o.fx.push_back(a.FX[i]), o.fy.push_back(a.FY[i]), o.fz.push_back(a.FZ[i]), o.rho.push_back(a.RHO[i]);
    o.fx2.push_back(a.FX2[i]), o.fy2.push_back(a.FY2[i]), o.fz2.push_back(a.FZ2[i]);
  }
  o.epair = s->dyn.EPAIR;
  o.eemb = s->dyn.EEMB;
  o.virial = evaluation_virial(*s);
  return o;
}

// Also with densities that end at 4 A, short of the 6 A cut-off: the
// embedding pass then skips the pairs beyond their reach, which must change
// no bit; and with blocked energy sums, whose virial the passes add up.
TEST(TabulatedForces, ListPassesGiveTheAllPairsScanToTheBitAtOneAndTwoThreads) {
  TempDir dir;
  for (const EnergyOrder order : {EnergyOrder::Chain, EnergyOrder::Blocked})
    for (const SetflForm form : {SetflForm::Alloy, SetflForm::Fs})
      for (const double density_end : {CUT, 4.0}) {
        SCOPED_TRACE(std::string(form == SetflForm::Alloy ? "alloy" : "fs") + ", densities to " + number(density_end));
        const fs::path file = dir / (form == SetflForm::Alloy ? "made.eam.alloy" : "made.eam.fs");
        write_file(file, made_up_file(form, 5, density_end));
        const Table table = load_table(file, {"A", "B"});
        if (density_end < CUT) {  // the reach: the spline's last non-zero piece, two grid steps on
          EXPECT_GT(table->density_reach(), density_end);
          EXPECT_LE(table->density_reach(), density_end + 5 * DR);
        } else {
          EXPECT_EQ(table->density_reach(), CUT);
        }
        SCOPED_TRACE(order == EnergyOrder::Chain ? "energies in one chain" : "blocked energies");
        const Snapshot reference = mixed_classes_evaluation(table, true, 1, order);
        EXPECT_NE(reference.epair, 0.0);
        EXPECT_NE(reference.fx2, std::vector<double>(reference.fx2.size(), 0.0));
        EXPECT_TRUE(reference == mixed_classes_evaluation(table, true, 2, order)) << "all pairs at 2 threads";
        EXPECT_TRUE(reference == mixed_classes_evaluation(table, false, 1, order)) << "list at 1 thread";
        EXPECT_TRUE(reference == mixed_classes_evaluation(table, false, 2, order)) << "list at 2 threads";
        if (order == EnergyOrder::Blocked) {  // the passes' virial against the plain pass's
          const double plain = mixed_classes_evaluation(table, true, 1, EnergyOrder::Chain).virial;
          EXPECT_NEAR(reference.virial, plain, 1e-10 * std::fabs(plain));
        }
      }
}

// ---------------------------------------------------------------------------
// The pair set, zero separation, the virial

class TabulatedSmall : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_ / "made.eam.fs", made_up_file(SetflForm::Fs));
    table_ = load_table(dir_ / "made.eam.fs", {"A", "B"});
  }
  // Atoms at the given positions (A) in a box of half edge 8 A, species 1
  // then 2 alternating.
  void load(State& s, const std::vector<std::array<double, 3>>& x) {
    Structure st;
    st.x = x;
    st.edge = 16.0;
    for (std::size_t i = 0; i < x.size(); ++i) st.element.push_back(static_cast<int>(i % 2));
    load_structure(s, st, table_);
  }
  TempDir dir_;
  Table table_;
};

// A pair counts while r^2 < cutoff^2 (6 A), as in LAMMPS; the built-in
// cut-offs RC11.. (5.3 A here) play no part.
TEST_F(TabulatedSmall, PairsCountStrictlyInsideTheTablesCutoff) {
  const struct {
    double r;
    bool counts;
  } cases[] = {{5.5, true}, {std::nextafter(CUT, 0.0), true}, {CUT, false}};
  for (const bool all_pairs : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(all_pairs ? "all pairs" : "list") + " at " + number(c.r));
      if (all_pairs) setenv("FECASCADE_ALLPAIRS", "1", 1);
      auto s = make_state();
      load(*s, {{0.0, 0.0, 0.0}, {c.r, 0.0, 0.0}});
      evaluate(*s);
      unsetenv("FECASCADE_ALLPAIRS");
      if (c.counts) {
        double e, de;
        table_->pair(1, 2, c.r, e, de);
        EXPECT_NE(e, 0.0);
        EXPECT_EQ(s->dyn.EPAIR, e);
        EXPECT_EQ(s->atoms.RHO[1], table_->density(2, 1, c.r));
        EXPECT_EQ(s->atoms.RHO[2], table_->density(1, 2, c.r));
        EXPECT_NE(s->atoms.RHO[1], s->atoms.RHO[2]);  // the fs densities differ by direction
        EXPECT_NE(s->atoms.FX[1], 0.0);
      } else {
        EXPECT_EQ(s->dyn.EPAIR, 0.0);
        EXPECT_EQ(s->atoms.RHO[1], 0.0);
        EXPECT_EQ(s->atoms.FX[1] + s->atoms.FX2[1], 0.0);
      }
    }
  }
}

TEST_F(TabulatedSmall, ZeroSeparationIsFatalAndNamesBothAtoms) {
  for (const bool all_pairs : {false, true}) {
    SCOPED_TRACE(all_pairs ? "all pairs" : "list");
    if (all_pairs) setenv("FECASCADE_ALLPAIRS", "1", 1);
    auto s = make_state();
    load(*s, {{0.0, 0.0, 0.0}, {1.0, 1.0, 1.0}, {2.5, 0.0, 0.0}, {1.0, 1.0, 1.0}});
    Outputs out;
    try {
      FORCE(*s, out);
      ADD_FAILURE() << "the pair pass accepted two atoms at one position";
    } catch (const FatalError& e) {
      EXPECT_NE(std::string(e.what()).find("atoms 2 and 4 "), std::string::npos) << e.what();
    }
    unsetenv("FECASCADE_ALLPAIRS");
  }
}

// Force is minus the gradient of the energy, and the static pressure minus
// the energy's derivative by volume, with a two-element fs table that goes
// smoothly to zero at its cut-off (the made-up one holds its last value of
// r phi out to the cut-off, where the force is not the energy's gradient:
// LAMMPS's interpolation keeps the end slope there).
TEST(TabulatedForces, ForcesAndPressureAreTheEnergysDerivatives) {
  const fs::path file = "/usr/share/lammps/potentials/VFe_mm.eam.fs";
  if (!fs::exists(file)) GTEST_SKIP() << file << " is missing (Debian's lammps-data)";
  const Table table = load_table(file, {"Fe", "V"});
  const Structure base = disordered_two_element();
  auto s = make_state();
  load_structure(*s, base, table);
  evaluate(*s);
  const double pressure = pressure_gpa(pair_virial(*s), 0.0, box_volume(*s));
  const double h = 1e-6;
  for (const int atom : {11, 12, 31, 200}) {
    for (int axis = 0; axis < 3; ++axis) {
      auto energy_moved = [&](double by) {
        Structure moved = base;
        moved.x[atom - 1][axis] += by;
        auto t = make_state();
        load_structure(*t, moved, table);
        return evaluate(*t);
      };
      const double want = -(energy_moved(h) - energy_moved(-h)) / (2 * h);
      const double got = (axis == 0   ? s->atoms.FX[atom] + s->atoms.FX2[atom]
                          : axis == 1 ? s->atoms.FY[atom] + s->atoms.FY2[atom]
                                      : s->atoms.FZ[atom] + s->atoms.FZ2[atom]) /
                         EUNIT;
      EXPECT_NEAR(got, want, 1e-5 * std::max(1.0, std::fabs(want))) << "atom " << atom << " axis " << axis;
    }
  }
  auto energy_scaled = [&](double f) {
    Structure scaled = base;
    for (auto& x : scaled.x)
      for (double& c : x) c *= f;
    scaled.edge *= f;
    auto t = make_state();
    load_structure(*t, scaled, table);
    return std::array<double, 2>{evaluate(*t), box_volume(*t)};
  };
  const auto plus = energy_scaled(1 + 1e-5), minus = energy_scaled(1 - 1e-5);
  const double expected = -(plus[0] - minus[0]) / (plus[1] - minus[1]) * EV_PER_CUBIC_A_IN_GPA;
  ASSERT_GT(std::fabs(expected), 0.1);
  EXPECT_NEAR(pressure, expected, 1e-5 * std::fabs(expected));
}

}  // namespace
}  // namespace fe::testing
