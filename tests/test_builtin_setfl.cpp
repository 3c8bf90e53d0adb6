// The setfl writer and the built-in potential as a setfl file: the text
// reads back as the tables it was written from; the file's interpolation
// follows the built-in functions within the errors the README quotes; its
// energies are the force passes' (and LAMMPS's, which reads it).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "lattice_fixture.hpp"
#include "potential/builtin_setfl.hpp"
#include "potential/potential.hpp"
#include "potential/tabulated.hpp"
#include "setfl_lammps.hpp"

namespace fe::testing {
namespace {

// ---------------------------------------------------------------------------
// The writer

// Two elements with every table a different law, on small grids, with
// numbers that only 17 digits hold (thirds, tiny and huge magnitudes).
SetflTables made_up_tables(SetflForm form) {
  SetflTables t;
  t.form = form;
  t.comments = {"first", "second line", ""};
  t.elements = {{"Xa", 26, 55.933643398209469, 2.9543218612670898, "bcc"}, {"Yb", 2, 4.0026, 0.0, "fcc"}};
  t.nrho = 7;
  t.drho = 1.0 / 3.0;
  t.nr = 12;
  t.dr = 0.45;
  t.cutoff = 5.3000001907348633;
  auto table = [](int n, double h, double scale, double power) {
    std::vector<double> v;
    for (int k = 0; k < n; ++k) v.push_back(scale * std::pow(1.0 + k * h, power) / 3.0);
    return v;
  };
  const int densities = form == SetflForm::Alloy ? 2 : 4;
  for (int a = 0; a < 2; ++a) t.embedding.push_back(table(t.nrho, t.drho, -(a + 1.0), 0.5));
  for (int d = 0; d < densities; ++d) t.density.push_back(table(t.nr, t.dr, 1e-300 * (d + 1), -2.0));
  for (int p = 0; p < 3; ++p) t.r_phi.push_back(table(t.nr, t.dr, 1e300 * (p + 1), -3.0));
  return t;
}

// The numbers of the text from line 6 on, skipping the element lines.
std::vector<double> table_numbers(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  for (int k = 0; k < 5; ++k) std::getline(lines, line);
  std::vector<double> numbers;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string w;
    std::vector<std::string> all;
    while (words >> w) all.push_back(w);
    if (all.size() == 4 && all[3].find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos) continue;
    EXPECT_LE(all.size(), 5u) << line;
    for (const std::string& x : all) numbers.push_back(std::strtod(x.c_str(), nullptr));
  }
  return numbers;
}

TEST(SetflWrite, TextReadsBackAsTheTablesInBothForms) {
  for (const SetflForm form : {SetflForm::Alloy, SetflForm::Fs}) {
    SCOPED_TRACE(form == SetflForm::Alloy ? "alloy" : "fs");
    const SetflTables t = made_up_tables(form);
    const std::string text = setfl_text(t);
    // every number the very double written, in the file's order
    std::vector<double> expected;
    const std::size_t densities = form == SetflForm::Alloy ? 1 : 2;
    for (std::size_t a = 0; a < 2; ++a) {
      expected.insert(expected.end(), t.embedding[a].begin(), t.embedding[a].end());
      for (std::size_t k = 0; k < densities; ++k)
        expected.insert(expected.end(), t.density[a * densities + k].begin(), t.density[a * densities + k].end());
    }
    for (const auto& p : t.r_phi) expected.insert(expected.end(), p.begin(), p.end());
    EXPECT_EQ(table_numbers(text), expected);

    const SetflPotential p = SetflPotential::read_text("made.setfl", text, form);
    ASSERT_EQ(p.element_count(), 2);
    for (int a = 0; a < 2; ++a) {
      EXPECT_EQ(p.elements()[a].name, t.elements[a].name);
      EXPECT_EQ(p.elements()[a].z, t.elements[a].z);
      EXPECT_EQ(p.elements()[a].mass, t.elements[a].mass);
      EXPECT_EQ(p.elements()[a].lattice_constant, t.elements[a].lattice_constant);
      EXPECT_EQ(p.elements()[a].lattice, t.elements[a].lattice);
    }
    EXPECT_EQ(p.nrho(), t.nrho);
    EXPECT_EQ(p.drho(), t.drho);
    EXPECT_EQ(p.nr(), t.nr);
    EXPECT_EQ(p.dr(), t.dr);
    EXPECT_EQ(p.cutoff(), t.cutoff);
    // each table where the reader looks for it: the interpolation gives the
    // samples back on the grid
    for (int k = 1; k < t.nr - 1; ++k) {
      const double r = k * t.dr;
      for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b) {
          const std::size_t d = form == SetflForm::Alloy ? a : a * 2 + b;
          EXPECT_NEAR(p.density(a, b, r), t.density[d][k], 1e-12 * t.density[d][k]);
          double phi, dphi;
          p.pair(a, b, r, phi, dphi);
          const std::vector<double>& rp = t.r_phi[a >= b ? a * (a + 1) / 2 + b : b * (b + 1) / 2 + a];
          EXPECT_NEAR(phi * r, rp[k], 1e-12 * rp[k]);
        }
    }
    for (int a = 0; a < 2; ++a) {
      double f, df;
      p.embedding(a, 2 * t.drho, f, df);
      EXPECT_NEAR(f, t.embedding[a][2], 1e-14);
    }
  }
}

TEST(SetflWrite, RefusesTablesOfTheWrongShape) {
  struct Case {
    const char* what;
    void (*spoil)(SetflTables&);
  } cases[] = {
      {"short F", [](SetflTables& t) { t.embedding[1].pop_back(); }},
      {"fs count in alloy", [](SetflTables& t) { t.density.push_back(t.density[0]); }},
      {"missing pair", [](SetflTables& t) { t.r_phi.pop_back(); }},
      {"comment of two lines", [](SetflTables& t) { t.comments[1] = "a\nb"; }},
      {"blank in a name", [](SetflTables& t) { t.elements[0].name = "X a"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetflTables t = made_up_tables(SetflForm::Alloy);
    c.spoil(t);
    EXPECT_THROW(setfl_text(t), std::invalid_argument);
  }
}

// ---------------------------------------------------------------------------
// The built-in potential's file

const SetflPotential& builtin_file(SetflForm form) {
  static const SetflPotential alloy =
      SetflPotential::read_text("builtin.eam.alloy", setfl_text(builtin_setfl_tables(SetflForm::Alloy)), SetflForm::Alloy);
  static const SetflPotential fs =
      SetflPotential::read_text("builtin.eam.fs", setfl_text(builtin_setfl_tables(SetflForm::Fs)), SetflForm::Fs);
  return form == SetflForm::Alloy ? alloy : fs;
}

constexpr int SPECIES[2] = {IRON, HELIUM};

struct Error {
  double energy, force;  // largest |difference| / max(1, |built-in|)
};

Error pair_error(const SetflPotential& p, int a, int b, double r) {
  double e, de, phi, dphi;
  ENG(SPECIES[a], SPECIES[b], r, e, de);
  p.pair(a, b, r, phi, dphi);
  return {std::fabs(phi - e) / std::max(1.0, std::fabs(e)), std::fabs(dphi - de) / std::max(1.0, std::fabs(de))};
}

// Where the table cannot follow the functions closely: within a few grid
// steps of the iron law's jump at 1 A (0.089 eV) and of its join at 2.05 A
// (a jump in the slope's slope), and, for iron-helium, of the four
// separations where the mean switches on or off with an infinite slope (the
// zeros of the two laws). Each region with the largest relative error the
// README quotes for it (measured on a scan 1.1e-5 A fine, with a margin).
struct Region {
  const char* name;
  double energy, force;  // largest |difference| / max(1, |built-in|)
};
constexpr Region NEAR_JUMP = {"within 0.002 A of 1 A", 1e-3, 0.5};
constexpr Region NEAR_JOIN = {"within 0.002 A of 2.05 A", 2e-6, 1.5e-3};
constexpr Region NEAR_SWITCH = {"within 0.005 A of a switch of Fe-He", 5e-4, 2.0};
constexpr Region ELSEWHERE[3] = {{"FeFe elsewhere", 5e-11, 3e-7}, {"HeFe elsewhere", 1e-9, 1e-5},
                                 {"HeHe elsewhere", 1e-12, 2e-8}};
constexpr double FE_HE_SWITCHES[] = {2.635323, 3.001964, 3.215614, 3.428343};

const Region& region_of(int pair, double r) {
  if (pair == 2) return ELSEWHERE[2];  // helium-helium: one smooth law
  if (std::fabs(r - pot::R_SHORT) < 0.002) return NEAR_JUMP;
  if (std::fabs(r - pot::R_JOIN) < 0.002) return NEAR_JOIN;
  if (pair == 1)
    for (const double z : FE_HE_SWITCHES)
      if (std::fabs(r - z) < 0.005) return NEAR_SWITCH;
  return ELSEWHERE[pair];
}

TEST(BuiltinSetfl, PairTablesFollowTheFunctionsWithinTheQuotedError) {
  const SetflPotential& p = builtin_file(SetflForm::Alloy);
  const char* names[3] = {"FeFe", "HeFe", "HeHe"};
  for (int a = 0, k = 0; a < 2; ++a)
    for (int b = 0; b <= a; ++b, ++k) {
      SCOPED_TRACE(names[k]);
      std::vector<std::pair<const Region*, Error>> worst;
      for (double r = 0.5; r < CUTOFF; r += 1.1e-5) {
        const Region& g = region_of(k, r);
        const Error e = pair_error(p, a, b, r);
        auto at = std::find_if(worst.begin(), worst.end(), [&](const auto& w) { return w.first == &g; });
        if (at == worst.end()) at = worst.insert(worst.end(), {&g, Error{0.0, 0.0}});
        at->second = {std::max(at->second.energy, e.energy), std::max(at->second.force, e.force)};
      }
      for (const auto& [g, e] : worst) {
        std::printf("  %s %s: largest relative error of the energy %.3g, of the force %.3g\n", names[k], g->name,
                    e.energy, e.force);
        EXPECT_LT(e.energy, g->energy) << g->name;
        EXPECT_LT(e.force, g->force) << g->name;
      }
    }
  // Chosen points, in both forms: close pairs of the screened Coulomb law,
  // both sides of the jump at 1 A and of the join at 2.05 A, the knots, the
  // cut-off.
  const double points[] = {0.5,    0.62,   0.8,    0.9975, 0.999, 1.0, 1.001, 1.0025, 1.2,    2.0495, pot::R_JOIN,
                           2.0505, 2.2,    2.4824, 2.6353, 2.8665, 3.0, 4.2,   5.2,    5.2999};
  for (const SetflForm form : {SetflForm::Alloy, SetflForm::Fs})
    for (const double r : points)
      for (int a = 0; a < 2; ++a)
        for (int b = 0; b <= a; ++b) {
          const int k = a * (a + 1) / 2 + b;
          const Error e = pair_error(builtin_file(form), a, b, r);
          EXPECT_LT(e.energy, region_of(k, r).energy) << names[k] << " at " << r;
          EXPECT_LT(e.force, region_of(k, r).force) << names[k] << " at " << r;
        }
  // Across the jump the table passes from one side's law to the other's
  // within two grid steps: its energy stays between the two.
  double below, above, de, phi, dphi;
  ENG(IRON, IRON, 1.0, below, de);
  ENG(IRON, IRON, 1.0 + 2 * BUILTIN_SETFL_GRID.dr, above, de);
  p.pair(0, 0, 1.0 + BUILTIN_SETFL_GRID.dr, phi, dphi);
  EXPECT_GT(phi, std::min(below, above) - 1e-3);
  EXPECT_LT(phi, std::max(below, above) + 1e-3);
}

TEST(BuiltinSetfl, DensityAndEmbeddingFollowTheFunctions) {
  for (const SetflForm form : {SetflForm::Alloy, SetflForm::Fs}) {
    SCOPED_TRACE(form == SetflForm::Alloy ? "alloy" : "fs");
    const SetflPotential& p = builtin_file(form);
    for (double r = 0.5; r < CUTOFF; r += 1.1e-4)
      for (int at = 0; at < 2; ++at) {
        ASSERT_NEAR(p.density(0, at, r), DEN(r, IRON), 1e-10) << r;
        ASSERT_NEAR(p.density_slope(0, at, r), DDEN(r, IRON), 1e-6) << r;
        ASSERT_EQ(p.density(1, at, r), 0.0);
      }
    // F = -sqrt(rho) by ranges of rho: the infinite slope at 0 costs
    // accuracy on the first grid steps only
    struct Range {
      double from, to, energy, slope;
    } ranges[] = {{0.1, 1.0, 5e-6, 2e-3}, {1.0, 1000.0, 1e-9, 2e-7}};
    for (const Range& g : ranges) {
      double worst_f = 0.0, worst_df = 0.0;
      for (double rho = g.from; rho <= g.to; rho *= 1.0 + 1.7e-5) {
        double f, df;
        p.embedding(0, rho, f, df);
        worst_f = std::max(worst_f, std::fabs(f - EAM(rho, IRON)));
        worst_df = std::max(worst_df, std::fabs(df - DEAM(rho, IRON)));
        p.embedding(1, rho, f, df);
        ASSERT_EQ(f, 0.0);
        ASSERT_EQ(df, 0.0);
      }
      std::printf("  F of rho in [%g, %g]: largest error %.3g eV, of F' %.3g\n", g.from, g.to, worst_f, worst_df);
      EXPECT_LT(worst_f, g.energy);
      EXPECT_LT(worst_df, g.slope);
    }
    double f, df;
    p.embedding(0, 0.0, f, df);
    EXPECT_EQ(f, 0.0);
  }
}

TEST(BuiltinSetfl, GivesTheRunsMassesAndLattice) {
  const TabulatedPotential t = TabulatedPotential::map(builtin_file(SetflForm::Fs), "builtin.eam.fs", {"Fe", "He"});
  EXPECT_NEAR(t.mass(1), ATOM_MASS, 1e-15 * ATOM_MASS);
  EXPECT_NEAR(t.mass(2), 4.0026 * GRAMS_PER_ATOMIC_MASS_UNIT, 1e-15 * t.mass(2));
  EXPECT_EQ(builtin_file(SetflForm::Fs).elements()[0].lattice_constant, LATTICE_CONSTANT);
  EXPECT_EQ(builtin_file(SetflForm::Fs).cutoff(), CUTOFF);
}

// The force passes on a lattice of iron, with the built-in potential
// (table null) or a table in the state: energy (eV) and forces (eV/A).
Evaluation force_passes(const Lattice& lat, const std::shared_ptr<const TabulatedPotential>& table) {
  StatePtr s = make_state();
  load(*s, lat);
  s->table = table;
  Evaluation out;
  out.energy = evaluate(*s);
  for (int i = 1; i <= s->atoms.N; ++i)
    out.force.push_back({(s->atoms.FX[i] + s->atoms.FX2[i]) / EUNIT, (s->atoms.FY[i] + s->atoms.FY2[i]) / EUNIT,
                         (s->atoms.FZ[i] + s->atoms.FZ2[i]) / EUNIT});
  return out;
}

std::shared_ptr<const TabulatedPotential> builtin_table(SetflForm form) {
  return std::make_shared<const TabulatedPotential>(TabulatedPotential::map(
      builtin_file(form), form == SetflForm::Alloy ? "builtin.eam.alloy" : "builtin.eam.fs", {"Fe", "He"}));
}

// The run with the file against the run with the built-in functions: the
// energy per atom on a perfect and a disordered crystal (the README's
// numbers), and the largest force difference.
TEST(BuiltinSetfl, TheRunWithTheFileGivesTheBuiltInEnergies) {
  struct Case {
    const char* name;
    double shake;
    double per_atom, force;  // eV, eV/A: the largest differences allowed
  } cases[] = {{"perfect", 0.0, 1e-12, 1e-9}, {"disordered", 0.3, 1e-9, 1e-4}};
  const auto table = builtin_table(SetflForm::Alloy);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lattice lat = bcc_lattice(6);
    perturb(lat, c.shake, 23);
    const Evaluation builtin = force_passes(lat, nullptr), file = force_passes(lat, table);
    const double per_atom = (file.energy - builtin.energy) / lat.size();
    double force = 0.0;
    for (std::size_t i = 0; i < file.force.size(); ++i)
      for (int k = 0; k < 3; ++k) force = std::max(force, std::fabs(file.force[i][k] - builtin.force[i][k]));
    std::printf("  %s, %d atoms: built-in %.12f eV/atom, file %.12f, difference %.3g eV/atom; largest force "
                "difference %.3g eV/A\n",
                c.name, lat.size(), builtin.energy / lat.size(), file.energy / lat.size(), per_atom, force);
    EXPECT_LT(std::fabs(per_atom), c.per_atom);
    EXPECT_LT(force, c.force);
  }
}

Structure structure_of(const Lattice& lat) {
  Structure s;
  s.edge = 2.0 * lat.half_edge;
  for (int i = 0; i < lat.size(); ++i) {
    std::array<double, 3> x = {lat.x[i], lat.y[i], lat.z[i]};
    for (double& c : x) c -= s.edge * std::floor(c / s.edge);  // into [0, edge), as LAMMPS keeps it
    s.x.push_back(x);
  }
  s.element.assign(s.x.size(), 0);
  return s;
}

// LAMMPS reads the file fecascade-setup writes and gives the energy and
// forces of the run with that file, and the built-in energy.
TEST(BuiltinSetfl, LammpsReadsTheFileAndAgrees) {
  const fs::path lmp = on_path("lmp");
  if (lmp.empty()) GTEST_SKIP() << "LAMMPS (lmp) is not on the PATH";
  TempDir dir;
  for (const SetflForm form : {SetflForm::Alloy, SetflForm::Fs}) {
    const bool alloy = form == SetflForm::Alloy;
    SCOPED_TRACE(alloy ? "alloy" : "fs");
    const fs::path file = dir.path() / (alloy ? "builtin.eam.alloy" : "builtin.eam.fs");
    write_file(file, setfl_text(builtin_setfl_tables(form)));
    Lattice lat = bcc_lattice(4);
    perturb(lat, 0.25, 5);
    const Evaluation theirs = lammps(lmp, dir, structure_of(lat), file, alloy ? "eam/alloy" : "eam/fs", {"Fe"}, 1);
    const Difference d = compare(force_passes(lat, builtin_table(form)), theirs);
    const double builtin = force_passes(lat, nullptr).energy;
    std::printf("  %d atoms: LAMMPS %.12f eV, built-in %.12f eV; relative dE %.3g, max |dF| / max |F| %.3g\n",
                lat.size(), theirs.energy, builtin, d.energy, d.force);
    EXPECT_LT(d.energy, 1e-10);
    EXPECT_LT(d.force, 1e-10);
    EXPECT_LT(std::fabs(theirs.energy - builtin) / lat.size(), 1e-9);
  }
}

}  // namespace
}  // namespace fe::testing
