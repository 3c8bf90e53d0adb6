// Potentials from setfl files (eam/alloy and eam/fs): what the reader
// refuses, what it keeps, and energies and forces against LAMMPS's with the
// same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "files.hpp"
#include "potential/setfl.hpp"
#include "setfl_lammps.hpp"

namespace fe::testing {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// The reader

TEST(SetflRead, KeepsTheElementsAndTheGridOfBothForms) {
  for (const SetflForm form : {SetflForm::Alloy, SetflForm::Fs}) {
    SCOPED_TRACE(form == SetflForm::Alloy ? "alloy" : "fs");
    const SetflPotential p = SetflPotential::read_text("made.setfl", made_up_file(form, 3), form);
    EXPECT_EQ(p.form(), form);
    ASSERT_EQ(p.element_count(), 2);
    EXPECT_EQ(p.elements()[0].name, "A");
    EXPECT_EQ(p.elements()[1].name, "B");
    EXPECT_EQ(p.elements()[0].z, 26);
    EXPECT_EQ(p.elements()[1].z, 2);
    EXPECT_EQ(p.elements()[0].mass, 55.845);
    EXPECT_EQ(p.elements()[1].mass, 4.0026);
    EXPECT_EQ(p.elements()[0].lattice_constant, 2.855);
    EXPECT_EQ(p.elements()[0].lattice, "bcc");
    EXPECT_EQ(p.elements()[1].lattice, "hcp");
    EXPECT_EQ(p.nrho(), NRHO);
    EXPECT_EQ(p.nr(), NR);
    EXPECT_EQ(p.drho(), DRHO);
    EXPECT_EQ(p.dr(), DR);
    EXPECT_EQ(p.cutoff(), CUT);
    EXPECT_DOUBLE_EQ(p.rho_max(), (NRHO - 1) * DRHO);
    // Each table where it was meant to go: on the grid the interpolation
    // gives the sample back (to the rounding of x / h), and between grid
    // points the law it was made from.
    for (const double r : {0.5, 1.0, 2.0, 2.0 + 0.3 * DR, 4.0 + 0.7 * DR}) {
      for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b) {
          EXPECT_NEAR(p.density(a, b, r), made_up_density(a, b, form, r), 1e-5) << a << "->" << b << " at " << r;
          double phi, dphi;
          p.pair(a, b, r, phi, dphi);
          EXPECT_NEAR(phi, made_up_r_phi(a, b, r) / r, 1e-4 * std::max(1.0, std::fabs(phi)));
        }
    }
    double f, df;
    p.embedding(1, 2.0, f, df);
    EXPECT_NEAR(f, made_up_embedding(1, 2.0), 1e-9);
  }
}

TEST(SetflRead, ExtendsTheEmbeddingAlongItsTangentBeyondTheTable) {
  const SetflPotential p = SetflPotential::read_text("made.setfl", made_up_file(SetflForm::Alloy), SetflForm::Alloy);
  // past the table's end every density sits at its last point: the slope
  // stays, the energy grows by it
  double f_near, df_near, f_far, df_far;
  p.embedding(0, p.rho_max() + 1.0, f_near, df_near);
  p.embedding(0, p.rho_max() + 3.0, f_far, df_far);
  EXPECT_EQ(df_far, df_near);
  EXPECT_NE(df_far, 0.0);
  EXPECT_NEAR(f_far, f_near + 2.0 * df_near, 1e-14 * std::fabs(f_far));
  // and the pair tables hold their last value of r phi out to the cut-off
  const double r_near = (NR - 1) * DR + 0.005, r_far = CUT - 0.01;
  double phi_near, dphi_near, phi_far, dphi_far;
  p.pair(0, 1, r_near, phi_near, dphi_near);
  p.pair(0, 1, r_far, phi_far, dphi_far);
  EXPECT_NEAR(phi_far * r_far, phi_near * r_near, 1e-14 * std::fabs(phi_near * r_near));
  EXPECT_NE(phi_far, phi_near);
}

// The valid file's text with line `line` (1-based) replaced, or with text
// inserted before it or at the end.
std::string with_line(std::string text, int line, const std::string& replacement) {
  std::size_t start = 0;
  for (int k = 1; k < line; ++k) start = text.find('\n', start) + 1;
  const std::size_t end = text.find('\n', start);
  return text.replace(start, end - start, replacement);
}

std::string first_lines(const std::string& text, int lines) {
  std::size_t end = 0;
  for (int k = 0; k < lines; ++k) end = text.find('\n', end) + 1;
  return text.substr(0, end);
}

TEST(SetflRead, RefusesEveryFaultWithTheFileAndTheLine) {
  const std::string good = made_up_file(SetflForm::Fs);
  // the fs layout at 5 numbers a line: lines 1-3 comments, 4 elements, 5
  // grid, 6 element A, 7-18 F of A, 19-42 rho A->A, 43-66 rho A->B,
  // 67 element B, ..., then the pair tables to line 199
  const std::string last_line = std::to_string(std::count(good.begin(), good.end(), '\n'));
  struct Case {
    const char* what;
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"empty", "", "bad.fs line 1: the file ends within its three comment lines"},
      {"comments only", "a\nb\nc\n", "bad.fs line 4: the file ends before the element line"},
      {"no count", with_line(good, 4, "A B"), "bad.fs line 4: the element count 'A' is not an integer"},
      {"zero elements", with_line(good, 4, "0"), "bad.fs line 4: the element count 0 is below 1"},
      {"names short", with_line(good, 4, "2 A"), "bad.fs line 4: the element line gives 2 elements but 1 names"},
      {"name twice", with_line(good, 4, "2 A A"), "bad.fs line 4: element A is named twice"},
      {"grid beyond the file", with_line(first_lines(good, 18), 5, "60 0.1 2000000000 0.05 6"),
       "bad.fs line 18: the file ends within rho(r) from A to A: 0 of 2000000000 values"},
      {"grid short", with_line(good, 5, "60 0.1 120 0.05"), "bad.fs line 5: the grid line needs 5 values"},
      {"Nrho zero", with_line(good, 5, "0 0.1 120 0.05 6"), "bad.fs line 5: Nrho 0 is below 3"},
      {"Nr negative", with_line(good, 5, "60 0.1 -120 0.05 6"), "bad.fs line 5: Nr -120 is below 3"},
      {"Nr real", with_line(good, 5, "60 0.1 120.0 0.05 6"), "bad.fs line 5: Nr '120.0' is not an integer"},
      {"dr zero", with_line(good, 5, "60 0.1 120 0 6"), "bad.fs line 5: dr 0 is not positive"},
      {"cut-off nan", with_line(good, 5, "60 0.1 120 0.05 nan"), "bad.fs line 5: 'nan' in the cut-off is not finite"},
      {"element line short", with_line(good, 6, "26 55.845 2.855"),
       "bad.fs line 6: the line of element A needs 4 values"},
      {"mass negative", with_line(good, 67, "2 -4 0 hcp"), "bad.fs line 67: the mass of B -4 is not positive"},
      {"word in F", with_line(good, 8, "1 2 x 4 5"), "bad.fs line 8: 'x' in F(rho) of A is not a number"},
      {"inf in rho", with_line(good, 50, "1 2 3 inf 5"), "bad.fs line 50: 'inf' in rho(r) from A to B is not finite"},
      {"overflow in pair", with_line(good, 150, "1 2 1e999 4 5"),
       "bad.fs line 150: '1e999' in r*phi(r) of A-A is not finite"},
      {"values too far apart", with_line(good, 130, "1 -1.7e308 1.7e308 4 5"),
       "bad.fs line 128: the values of r*phi(r) of A-A are too far apart to interpolate"},
      {"table runs into the next line", with_line(good, 18, "1 2 3 4 5 6"),
       "bad.fs line 18: too many values for F(rho) of A (60)"},
      {"element line lost", with_line(good, 67, ""), "bad.fs line 68: the line of element B needs 4 values"},
      {"cut short", first_lines(good, std::stoi(last_line) - 1),
       "bad.fs line " + std::to_string(std::stoi(last_line) - 1) + ": the file ends within r*phi(r) of B-B: 115 of 120"},
      {"one value too many", good + "7\n",
       "bad.fs line " + std::to_string(std::stoi(last_line) + 1) + ": too many values: '7' follows the last pair table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      SetflPotential::read_text("bad.fs", c.text, SetflForm::Fs);
      ADD_FAILURE() << "read";
    } catch (const FatalError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
  // read as an alloy file the fs tables are too many: the element line of B
  // is met where the alloy form wants the first pair table
  try {
    SetflPotential::read_text("bad.fs", good, SetflForm::Alloy);
    ADD_FAILURE() << "read";
  } catch (const FatalError& e) {
    EXPECT_NE(std::string(e.what()).find("bad.fs line "), std::string::npos) << e.what();
  }
}

TEST(SetflRead, ReadsEverySetflFileLammpsShips) {
  const fs::path dir = "/usr/share/lammps/potentials";
  if (!fs::is_directory(dir)) GTEST_SKIP() << dir << " is missing (Debian's lammps-data)";
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename();
    const bool fs_form = name.ends_with(".eam.fs"), alloy = name.ends_with(".eam.alloy");
    if (!fs_form && !alloy) continue;
    SCOPED_TRACE(name);
    ++files;
    EXPECT_NO_THROW({
      const SetflPotential p = SetflPotential::read_file(entry.path(), fs_form ? SetflForm::Fs : SetflForm::Alloy);
      EXPECT_GT(p.element_count(), 0);
    });
  }
  EXPECT_GT(files, 0);
}

// ---------------------------------------------------------------------------
// Against LAMMPS

// E = sum_{i<j} phi + sum_i F(rho_i) and its forces, every pair once, at
// the nearest image.
Evaluation all_pairs(const SetflPotential& p, const Structure& s) {
  const int n = static_cast<int>(s.x.size());
  auto separation = [&](int i, int j, std::array<double, 3>& d) {
    for (int c = 0; c < 3; ++c) {
      d[c] = s.x[i][c] - s.x[j][c];
      if (s.edge > 0.0) d[c] -= s.edge * std::nearbyint(d[c] / s.edge);
    }
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  };
  Evaluation out;
  out.force.assign(n, {0.0, 0.0, 0.0});
  std::vector<double> rho(n, 0.0), df(n);
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) {
      std::array<double, 3> d;
      const double r = separation(i, j, d);
      if (r >= p.cutoff()) continue;
      rho[i] += p.density(s.element[j], s.element[i], r);
      rho[j] += p.density(s.element[i], s.element[j], r);
      double phi, dphi;
      p.pair(s.element[i], s.element[j], r, phi, dphi);
      out.energy += phi;
    }
  for (int i = 0; i < n; ++i) {
    double f;
    p.embedding(s.element[i], rho[i], f, df[i]);
    out.energy += f;
  }
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) {
      std::array<double, 3> d;
      const double r = separation(i, j, d);
      if (r >= p.cutoff()) continue;
      double phi, dphi;
      p.pair(s.element[i], s.element[j], r, phi, dphi);
      const double dedr = df[i] * p.density_slope(s.element[j], s.element[i], r) +
                          df[j] * p.density_slope(s.element[i], s.element[j], r) + dphi;
      for (int c = 0; c < 3; ++c) {
        out.force[i][c] -= dedr * d[c] / r;
        out.force[j][c] += dedr * d[c] / r;
      }
    }
  return out;
}

class SetflAgainstLammps : public ::testing::Test {
 protected:
  void SetUp() override {
    lmp_ = on_path("lmp");
    if (lmp_.empty()) GTEST_SKIP() << "LAMMPS (lmp) is not on the PATH";
  }
  // Compares our energy and forces on `s` with LAMMPS's, printing both.
  void check(const Structure& s, const fs::path& file, SetflForm form, const std::vector<std::string>& names) {
    const SetflPotential p = SetflPotential::read_file(file, form);
    const Evaluation ours = all_pairs(p, s);
    const Evaluation theirs =
        lammps(lmp_, dir_, s, file, form == SetflForm::Alloy ? "eam/alloy" : "eam/fs", names,
               static_cast<int>(names.size()));
    const Difference d = compare(ours, theirs);
    std::printf("  %s: %zu atoms, E = %.17g eV (LAMMPS %.17g), relative dE %.3g, max |dF| / max |F| %.3g\n",
                file.filename().c_str(), s.x.size(), ours.energy, theirs.energy, d.energy, d.force);
    EXPECT_LT(d.energy, AGREEMENT);
    EXPECT_LT(d.force, AGREEMENT);
  }
  fs::path lmp_;
  TempDir dir_;
};

// Two atoms alone, at separations across each table: on its first
// interval, on a grid point, between, past the table's end and just inside
// the cut-off. With one pair there is no order of summation to differ in,
// so energy and force must be LAMMPS's to the bit.
void expect_dimers_to_the_bit(const fs::path& lmp, const TempDir& dir, const fs::path& file, SetflForm form,
                              int a, int b, const std::vector<double>& separations) {
  const SetflPotential p = SetflPotential::read_file(file, form);
  const std::string& name_a = p.elements()[a].name;
  const std::string& name_b = p.elements()[b].name;
  SCOPED_TRACE(file.filename().string() + " " + name_a + "-" + name_b);
  std::string input =
      "units metal\natom_style atomic\natom_modify map array\nboundary f f f\nregion box block -20 40 -20 40 -20 40\n"
      "create_box 2 box\nmass * 1.0\ncreate_atoms 1 single 0 0 0 units box\n"
      "create_atoms 2 single 1 0 0 units box\n";
  input += std::string("pair_style ") + (form == SetflForm::Alloy ? "eam/alloy" : "eam/fs") + "\n";
  input += "pair_coeff * * ${pot} " + name_a + " " + name_b + "\nthermo_style custom step pe\nvariable d index";
  for (const double d : separations) input += " " + number(d);
  input +=
      "\nlabel loop\nset atom 2 x ${d}\nrun 0 post no\n"
      "print \"$(pe:%.17g) $(fx[2]:%.17g)\" append dimers.txt screen no\nnext d\njump SELF loop\n";
  write_file(dir / "in.dimers", input);
  fs::remove(dir / "dimers.txt");
  run_lammps(lmp, dir, file, "in.dimers");
  std::istringstream theirs(read_file(dir / "dimers.txt"));
  for (const double d : separations) {
    double energy, force;
    theirs >> energy >> force;
    ASSERT_TRUE(theirs) << "no line for " << d;
    // LAMMPS's sums: the embedding energies first, then the pair; the pair
    // force -(F'_1 rho'_{2->1} + F'_2 rho'_{1->2} + phi') / r along x_1 - x_2
    const double dx = 0.0 - d;
    const double r = std::sqrt(dx * dx);
    const double rho1 = p.density(b, a, r), rho2 = p.density(a, b, r);
    double f1, df1, f2, df2, phi, dphi;
    p.embedding(a, rho1, f1, df1);
    p.embedding(b, rho2, f2, df2);
    p.pair(a, b, r, phi, dphi);
    const double ours = 0.0 + f1 + f2 + phi;
    const double psip = df1 * p.density_slope(b, a, r) + df2 * p.density_slope(a, b, r) + dphi;
    const double fpair = -psip * (1.0 / r);
    EXPECT_EQ(ours, energy) << "energy at " << d << ": " << number(ours) << " vs " << number(energy);
    EXPECT_EQ(-(dx * fpair), force) << "force at " << d << ": " << number(-(dx * fpair)) << " vs " << number(force);
  }
}

TEST_F(SetflAgainstLammps, DimersToTheBit) {
  {
    const fs::path file = dir_ / "made.eam.fs";
    write_file(file, made_up_file(SetflForm::Fs));
    const std::vector<double> at = {0.02, 0.3, 17 * DR, 1.0, 2.2, 3.3333, 5.95, 5.97, 5.999};
    expect_dimers_to_the_bit(lmp_, dir_, file, SetflForm::Fs, 0, 1, at);
    const fs::path alloy = dir_ / "made.eam.alloy";
    write_file(alloy, made_up_file(SetflForm::Alloy));
    expect_dimers_to_the_bit(lmp_, dir_, alloy, SetflForm::Alloy, 0, 1, at);
  }
  const fs::path shipped = "/usr/share/lammps/potentials";
  if (!fs::exists(shipped / "FeP_mm.eam.fs")) GTEST_SKIP() << "FeP_mm.eam.fs is missing (Debian's lammps-data)";
  const std::vector<double> at = {0.05, 0.9, 1.5, 2.0, 2.4818, 3.7, 5.0, 5.2996, 5.2999};
  expect_dimers_to_the_bit(lmp_, dir_, shipped / "FeP_mm.eam.fs", SetflForm::Fs, 0, 1, at);
}

// A free cluster of both elements with pairs closer than any bulk one: the
// embedding runs past its table, pairs fall on the first grid interval and
// on the stretch between the table's end and the cut-off.
TEST_F(SetflAgainstLammps, MadeUpTwoElementPotentialInBothForms) {
  Structure s = shaken_bcc(3, 2.4, 0.25, 0.4, 7, false);
  s.x[1] = {s.x[0][0] + 0.03, s.x[0][1] + 0.01, s.x[0][2]};  // 0.03 A: the first interval
  s.x[5] = {s.x[4][0] + 0.45, s.x[4][1], s.x[4][2] + 0.2};
  s.element[4] = 0;
  s.element[5] = 1;
  for (const SetflForm form : {SetflForm::Alloy, SetflForm::Fs}) {
    const fs::path file = dir_ / (form == SetflForm::Alloy ? "made.eam.alloy" : "made.eam.fs");
    write_file(file, made_up_file(form, form == SetflForm::Alloy ? 4 : 5));
    // the case must reach past the density table and into the last stretch
    const SetflPotential p = SetflPotential::read_file(file, form);
    double rho0 = 0.0;
    bool far_pair = false;
    for (std::size_t j = 1; j < s.x.size(); ++j) {
      const double r = std::hypot(s.x[j][0] - s.x[0][0], s.x[j][1] - s.x[0][1], s.x[j][2] - s.x[0][2]);
      if (r < CUT) rho0 += p.density(s.element[j], s.element[0], r);
      for (std::size_t i = 0; i < j; ++i) {
        const double q = std::hypot(s.x[j][0] - s.x[i][0], s.x[j][1] - s.x[i][1], s.x[j][2] - s.x[i][2]);
        far_pair = far_pair || (q > (NR - 1) * DR && q < CUT);
      }
    }
    ASSERT_GT(rho0, p.rho_max());
    ASSERT_TRUE(far_pair);
    check(s, file, form, {"A", "B"});
  }
}

TEST_F(SetflAgainstLammps, IronMendelevOnAShakenCrystal) {
  const fs::path file = "/usr/share/lammps/potentials/Fe_mm.eam.fs";
  if (!fs::exists(file)) GTEST_SKIP() << file << " is missing (Debian's lammps-data)";
  Structure s = shaken_bcc(4, 2.855, 0.2, 0.0, 11, true);
  s.x[1] = {s.x[0][0] + 1.2, s.x[0][1] + 0.4, s.x[0][2] + 0.3};  // a close pair, 1.3 A
  check(s, file, SetflForm::Fs, {"Fe"});
}

TEST_F(SetflAgainstLammps, TwoElementFsFilesOnAShakenCrystal) {
  for (const char* name : {"FeP_mm.eam.fs", "VFe_mm.eam.fs"}) {
    const fs::path file = fs::path("/usr/share/lammps/potentials") / name;
    if (!fs::exists(file)) GTEST_SKIP() << file << " is missing (Debian's lammps-data)";
    const SetflPotential p = SetflPotential::read_file(file, SetflForm::Fs);
    const Structure s = shaken_bcc(4, 2.9, 0.2, 0.25, 13, true);
    check(s, file, SetflForm::Fs, {p.elements()[0].name, p.elements()[1].name});
  }
}

TEST_F(SetflAgainstLammps, ThreeElementAlloyFile) {
  const fs::path file = "/usr/share/lammps/potentials/NiAlH_jea.eam.alloy";
  if (!fs::exists(file)) GTEST_SKIP() << file << " is missing (Debian's lammps-data)";
  // Ni and Al only, in a box of 3 x 3 x 3 fcc-sized bcc cells over twice the cut-off
  const Structure s = shaken_bcc(4, 2.9, 0.15, 0.3, 17, true);
  check(s, file, SetflForm::Alloy, {"Ni", "Al", "H"});
}

}  // namespace
}  // namespace fe::testing
