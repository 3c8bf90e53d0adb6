// Random numbers, thermal velocities and the thermostat's kinetic sums.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/outputs.hpp"
#include "core/state.hpp"
#include "test_support.hpp"
#include "thermal/thermal.hpp"

using namespace fe;
using namespace fe::testing;

namespace {

// The knock-on atom's last step, 2699, is written out on purpose below: the
// tests pin the program's schedule.
constexpr double kLaunch = LAUNCH_SPEED;  // launch speed of atom 1, A/s
constexpr double kHeldSpeed = 1.0000000031710769e-30;  // 1e-30 held in single precision
constexpr double kMass = ATOM_MASS;

// Console lines after the line that equals `label`.
std::vector<double> numbers_after(const std::string& console, const std::string& label) {
  const std::vector<std::string> lines = lines_of(console, "\n");
  for (std::size_t i = 0; i + 1 < lines.size(); ++i)
    if (lines[i] == label) return numbers_of(lines[i + 1]);
  return {};
}

double kinetic_energy(const State& s, int first, int axis) {
  double ek = 0.0;
  for (int i = first; i <= s.atoms.N; ++i)
    if (s.atoms.IMOB[i] == 1) ek += 0.5 * atom_mass(s, i) * s.atoms.V[i][axis] * s.atoms.V[i][axis];
  return ek;
}

// Atoms of every kind for the velocity draw; atom 1 holds its launch velocity.
// The second species is given a different mass so that a wrong mass shows.
StatePtr velocity_state(const std::vector<int>& classes, const std::vector<int>& species, double temp) {
  StatePtr s = make_state();
  s->atoms.allocate(static_cast<int>(classes.size()));
  for (int i = 1; i <= s->atoms.N; ++i) {
    s->atoms.IMOB[i] = classes[i - 1];
    s->atoms.ITYPE[i] = species[i - 1];
  }
  s->par.AM1 = kMass;
  s->par.AM2 = 4.0 * kMass;
  s->par.TEMP = temp;
  s->dyn.EKTT = (((EUNIT * BOLTZMANN) * s->atoms.N) * 0.5) * s->par.TEMP;
  s->atoms.V[1][0] = 0.0;
  s->atoms.V[1][1] = kLaunch;
  s->atoms.V[1][2] = kLaunch;
  return s;
}

}  // namespace

TEST(Rand, FirstNumbersAndFullPeriod) {
  StatePtr s = make_state();
  EXPECT_EQ(RAND(*s), 221591.0 / 1048576.0);
  EXPECT_EQ(RAND(*s), 697738.0 / 1048576.0);  // (1029 * 221591 + 221591) mod 2^20

  s->counters.ISEED = 0;
  int zeros = 0, first_return_to_start = 0;
  double largest = 0.0;
  for (int call = 1; call <= 1048576; ++call) {
    const double r = RAND(*s);
    largest = std::max(largest, r);
    if (r == 0.0) ++zeros;
    if (s->counters.ISEED == 0 && first_return_to_start == 0) first_return_to_start = call;
  }
  EXPECT_EQ(first_return_to_start, 1048576);
  EXPECT_EQ(s->counters.ISEED, 0);
  EXPECT_EQ(zeros, 1);
  EXPECT_EQ(largest, 1048575.0 / 1048576.0);
  EXPECT_EQ(RAND(*s), 221591.0 / 1048576.0);  // the sequence repeats
}

TEST(Vel, FreeAtomsGetTheTargetEnergyAndHeldAtomsTheTinySpeed) {
  //                               1  2  3  4  5  6  7  8  9 10
  const std::vector<int> classes = {1, 1, 2, 1, 3, 1, 1, 1, 1, 1};
  const std::vector<int> species = {1, 1, 1, 2, 1, 1, 2, 1, 1, 1};
  StatePtr s = velocity_state(classes, species, 300.0);
  ConsoleCapture console;
  std::string text;
  {
    Outputs out;
    VEL(*s, out);
    out.flush_all();
    text = console.text();
  }
  // Atom 1 is the knock-on atom at the first start: untouched.
  EXPECT_EQ(s->atoms.V[1][0], 0.0);
  EXPECT_EQ(s->atoms.V[1][1], kLaunch);
  EXPECT_EQ(s->atoms.V[1][2], kLaunch);
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(kinetic_energy(*s, 2, k) / s->dyn.EKTT, 1.0, 1e-13);
    EXPECT_EQ(s->atoms.V[5][k], kHeldSpeed);  // fixed atom: never rescaled
  }
  const std::vector<std::string> lines = lines_of(text, "\n");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], " *****************");
  EXPECT_EQ(lines[1], " SGMVX1,SGMVY1,SGMVZ1");
  EXPECT_EQ(lines[3], " *****************");
  // The printed sums are taken before the rescale: the boundary atom's speed
  // is the rescale factor times 1e-30, and that factor times the printed sum
  // gives the final velocity sum of the free atoms.
  const std::vector<double> printed = numbers_of(lines[2]);
  ASSERT_EQ(printed.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const double factor = s->atoms.V[3][k] / kHeldSpeed;
    EXPECT_GT(factor, 0.0);
    EXPECT_NE(factor, 1.0);
    double sum = 0.0;
    for (int i = 2; i <= s->atoms.N; ++i)
      if (s->atoms.IMOB[i] == 1) sum += s->atoms.V[i][k];
    EXPECT_NEAR(factor * printed[k] / sum, 1.0, 1e-12);
  }
}

TEST(Vel, KnockOnAtomIsDrawnFromStep2700) {
  const std::vector<int> classes(8, 1), species(8, 1);
  for (int ist : {2699, 2700}) {
    SCOPED_TRACE(ist);
    StatePtr s = velocity_state(classes, species, 500.0);
    s->counters.IST = ist;
    ConsoleCapture console;
    Outputs out;
    VEL(*s, out);
    const int first = ist > 2699 ? 1 : 2;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(kinetic_energy(*s, first, k) / s->dyn.EKTT, 1.0, 1e-13);
    if (ist == 2699) {
      EXPECT_EQ(s->atoms.V[1][1], kLaunch);
    } else {
      EXPECT_LT(std::fabs(s->atoms.V[1][1]), 0.05 * kLaunch);  // a thermal speed, some 1e12 A/s
    }
  }
}

// The draw order: for each axis, every treated atom in turn takes two
// numbers per attempt of the rejection method and two for its sign; a fixed
// atom takes none. The drawn velocities are then shifted by their sum over
// the treated atoms divided by the total atom count N (4 here, not the 2 free
// atoms) and scaled to the target energy. The values were worked out once
// with python3, by these rules, in double precision: the six draws take the
// generator's first 32 numbers (4 attempts more than the least), and the two
// free atoms' velocities after the shift are not opposite, as a shift by the
// free atoms' own mean would make them.
TEST(Vel, DrawOrderAndShiftByTheTotalAtomCount) {
  const std::vector<int> classes = {1, 1, 3, 1};
  const std::vector<int> species = {1, 1, 1, 1};
  StatePtr s = velocity_state(classes, species, 300.0);
  ConsoleCapture console;
  Outputs out;
  VEL(*s, out);
  const double want[2][3] = {{-2736743630343.444, 2830446615729.3623, -2944623584368.519},   // atom 2, A/s
                             {3216762020833.0317, -3134628455240.816, 3027625396788.6978}};  // atom 4
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(s->atoms.V[2][k] / want[0][k], 1.0, 1e-12);
    EXPECT_NEAR(s->atoms.V[4][k] / want[1][k], 1.0, 1e-12);
    EXPECT_EQ(s->atoms.V[3][k], kHeldSpeed);
  }
  EXPECT_EQ(s->counters.ISEED, 815392);  // the 32nd number: no more and no fewer drawn
}

TEST(Vel, NoKineticEnergyToScaleLeavesVelocitiesFinite) {
  struct Case {
    const char* what;
    std::vector<int> classes;
    double temp;
  } cases[] = {
      {"only atom 1 is free", {1, 2, 3}, 300.0},
      {"zero temperature", {1, 1, 1, 1}, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StatePtr s = velocity_state(c.classes, std::vector<int>(c.classes.size(), 1), c.temp);
    ConsoleCapture console;
    Outputs out;
    VEL(*s, out);
    for (int i = 2; i <= s->atoms.N; ++i) {
      for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(std::isfinite(s->atoms.V[i][k]));
        EXPECT_EQ(s->atoms.V[i][k], c.classes[i - 1] == 1 ? 0.0 : kHeldSpeed);
      }
    }
  }
}

namespace {

// Atom 1 (knock-on), a free iron atom, a boundary and a fixed atom with
// large values that must not count, and a free atom of the heavier species.
// Masses 2 and 6 keep every sum exact.
StatePtr thermostat_state() {
  StatePtr s = make_state();
  s->atoms.allocate(5);
  s->par.AM1 = 2.0;
  s->par.AM2 = 6.0;
  const int classes[] = {1, 1, 2, 3, 1}, species[] = {1, 1, 1, 1, 2};
  for (int i = 1; i <= 5; ++i) {
    s->atoms.IMOB[i] = classes[i - 1];
    s->atoms.ITYPE[i] = species[i - 1];
  }
  for (int i : {1, 3, 4}) {
    s->atoms.VX[i] = s->atoms.VY[i] = s->atoms.VZ[i] = 100.0;
    s->atoms.FX[i] = s->atoms.FY[i] = s->atoms.FZ[i] = 7.0;
  }
  // x: power +2, kinetic 9 + 3; y: power -6, kinetic 9 + 3; z: no power.
  s->atoms.VX[2] = 3.0, s->atoms.FX[2] = 1.0, s->atoms.FX2[2] = 1.0;
  s->atoms.VY[2] = 3.0, s->atoms.FY[2] = -1.0, s->atoms.FY2[2] = -1.0;
  s->atoms.VZ[2] = 2.0;
  s->atoms.VX[5] = 1.0, s->atoms.FX[5] = -3.0, s->atoms.FX2[5] = -1.0;
  s->atoms.VY[5] = 1.0;
  return s;
}

}  // namespace

TEST(Bata, FrictionOpposesThePowerOfTheCountedAtoms) {
  StatePtr s = thermostat_state();
  ConsoleCapture console;
  Outputs out;
  BATA(*s, out);
  EXPECT_EQ(s->dyn.ALFX, -((2.0 * 0.5) / 12.0));  // positive power: negative friction
  EXPECT_EQ(s->dyn.ALFY, 0.25);                   // negative power: positive friction
  EXPECT_EQ(s->dyn.ALFZ, 0.0);                    // no power, no friction
  out.flush_all();
  EXPECT_EQ(numbers_after(console.text(), " EKX,EKY,EKZ"), (std::vector<double>{12.0, 12.0, 4.0}));

  // From step 2700 atom 1 counts as well.
  s->counters.IST = 2700;
  BATA(*s, out);
  EXPECT_EQ(s->dyn.ALFX, -(((2.0 + 700.0) * 0.5) / (12.0 + 10000.0)));

  // An axis without kinetic energy has no friction rather than 0/0.
  s->counters.IST = 0;
  s->atoms.VZ[2] = 0.0;
  BATA(*s, out);
  EXPECT_EQ(s->dyn.ALFZ, 0.0);
}

TEST(Bata, KineticLogOnlyAtTheThirdPass) {
  StatePtr s = thermostat_state();
  s->counters.IST = 7;
  TempDir dir(TempDir::ENTER);
  {
    ConsoleCapture console;
    Outputs out;
    for (int pass = 0; pass <= 4; ++pass) {
      s->counters.IYST = pass;
      BATA(*s, out);
    }
    out.close_all();
  }
  const std::vector<std::string> lines = lines_of(read_file("fort.19"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 60u);
  EXPECT_EQ(lines[0].substr(0, 12), "           7");
  EXPECT_EQ(numbers_of(lines[0]), (std::vector<double>{7.0, 12.0, 12.0}));
  EXPECT_EQ(lines[1].size(), 24u);
  EXPECT_EQ(numbers_of(lines[1]), (std::vector<double>{4.0}));
  EXPECT_EQ(read_file("fort.19").back(), '\n');
}
