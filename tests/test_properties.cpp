// What a potential predicts for bcc iron at 0 K, computed with the run's
// force passes: the built-in potential against the README's values, a
// LAMMPS file against the values LAMMPS gives with it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "driver/crystal_properties.hpp"
#include "files.hpp"
#include "potential/builtin_setfl.hpp"
#include "setfl_lammps.hpp"

namespace fe::testing {
namespace {

namespace fs = std::filesystem;

void print(const char* what, const CrystalProperties& c) {
  std::printf("  %s: a0 %.9f A, cohesive %.7f eV, vacancy %.6f eV (unrelaxed %.6f, %lld FIRE steps), P(fixed a0) "
              "%.5f GPa\n",
              what, c.lattice_constant, c.cohesive_energy, c.vacancy_formation, c.vacancy_unrelaxed,
              static_cast<long long>(c.relaxation_steps), c.pressure_at_fixed);
}

// LAMMPS's relaxed vacancy formation energy with the file at lattice
// constant a0 (the same 6x6x6 cells, one atom deleted, conjugate gradients
// to a force norm of 1e-10 eV/A at constant volume).
double lammps_vacancy(const fs::path& lmp, const fs::path& file, const char* style, double a0) {
  TempDir dir;
  write_file(dir.path() / "in.vacancy",
             "units metal\natom_style atomic\nboundary p p p\nlattice bcc " + number(a0) +
                 "\nregion box block 0 6 0 6 0 6\ncreate_box 1 box\ncreate_atoms 1 box\npair_style " + style +
                 "\npair_coeff * * ${pot} Fe\nrun 0\nvariable E0 equal $(pe:%.17g)\nvariable N0 equal $(count(all))\n"
                 "group gone id 1\ndelete_atoms group gone\nmin_style cg\nminimize 0 1e-10 100000 100000\n"
                 "print \"$(pe-(v_N0-1)/v_N0*v_E0:%.17g)\" file ev.txt screen no\n");
  run_lammps(lmp, dir, file, "in.vacancy");
  return std::stod(read_file(dir.path() / "ev.txt"));
}

TEST(CrystalProperties, BuiltInPotentialGivesTheReadmeValues) {
  const CrystalProperties c = crystal_properties(nullptr);
  print("built-in", c);
  EXPECT_NEAR(c.lattice_constant, 2.94293, 1e-5);
  EXPECT_NEAR(c.cohesive_energy, 3.63902, 1e-5);
  EXPECT_NEAR(c.pressure_at_fixed, -1.67, 5e-3);
  EXPECT_TRUE(c.relaxed) << c.largest_force;
  EXPECT_EQ(c.vacancy_atoms, 431);
  // relaxing lowers the energy of the vacancy; it stays a cost
  EXPECT_LT(c.vacancy_formation, c.vacancy_unrelaxed - 0.05);
  EXPECT_GT(c.vacancy_formation, 0.5);

  // the same with the potential as a file, in the run's force passes: the
  // table's interpolation error, no more
  const auto file = std::make_shared<const TabulatedPotential>(TabulatedPotential::map(
      SetflPotential::read_text("builtin.eam.alloy", setfl_text(builtin_setfl_tables(SetflForm::Alloy)),
                                SetflForm::Alloy),
      "builtin.eam.alloy", {"Fe", "He"}));
  const CrystalProperties t = crystal_properties(file);
  print("built-in as a file", t);
  EXPECT_NEAR(t.lattice_constant, c.lattice_constant, 1e-6);
  EXPECT_NEAR(t.cohesive_energy, c.cohesive_energy, 1e-8);
  EXPECT_NEAR(t.vacancy_formation, c.vacancy_formation, 1e-6);
  EXPECT_NEAR(t.pressure_at_fixed, c.pressure_at_fixed, 5e-5);  // GPa: the force error at the knots

  const fs::path lmp = on_path("lmp");
  if (lmp.empty()) GTEST_SKIP() << "LAMMPS (lmp) is not on the PATH: no peer for the vacancy";
  TempDir dir;
  write_file(dir.path() / "builtin.eam.alloy", setfl_text(builtin_setfl_tables(SetflForm::Alloy)));
  const double peer = lammps_vacancy(lmp, dir.path() / "builtin.eam.alloy", "eam/alloy", c.lattice_constant);
  std::printf("  LAMMPS with the file: vacancy %.6f eV\n", peer);
  EXPECT_NEAR(c.vacancy_formation, peer, 1e-4);
}

// Mendelev et al. 2003 as LAMMPS ships it: the lattice constant of its
// header, the cohesive energy and vacancy formation energy LAMMPS computes.
TEST(CrystalProperties, IronMendelevFileGivesWhatLammpsGives) {
  const fs::path file = "/usr/share/lammps/potentials/Fe_mm.eam.fs";
  if (!fs::exists(file)) GTEST_SKIP() << file << " is missing (Debian's lammps-data)";
  const auto table = std::make_shared<const TabulatedPotential>(TabulatedPotential::load(file.string(), {"Fe"}));
  const CrystalProperties c = crystal_properties(table);
  print("Fe_mm", c);
  EXPECT_NEAR(c.lattice_constant, 2.855324, 2e-6);
  EXPECT_NEAR(c.cohesive_energy, 4.1224, 5e-5);
  EXPECT_TRUE(c.relaxed) << c.largest_force;
  const fs::path lmp = on_path("lmp");
  if (lmp.empty()) GTEST_SKIP() << "LAMMPS (lmp) is not on the PATH: no peer for the vacancy";
  const double peer = lammps_vacancy(lmp, file, "eam/fs", c.lattice_constant);
  std::printf("  LAMMPS: vacancy %.6f eV\n", peer);
  EXPECT_NEAR(c.vacancy_formation, peer, 1e-4);
}

}  // namespace
}  // namespace fe::testing
