// The stages of a time step: thermal start and first step, step head,
// corrector passes, step end with snapshots, and the closing wrap and shift.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/outputs.hpp"
#include "core/state.hpp"
#include "driver/health.hpp"
#include "driver/run.hpp"
#include "lattice_fixture.hpp"
#include "test_support.hpp"
#include "thermal/thermal.hpp"

using namespace fe;
using namespace fe::testing;

namespace {

// The knock-on atom's last step, 2699, is written out on purpose below: the
// tests pin the program's schedule.
constexpr double kLaunch = LAUNCH_SPEED;
constexpr double kMass = ATOM_MASS;
constexpr double kA0 = LATTICE_CONSTANT;

// Run constants as start-up leaves them; no analysis, no end in sight, and
// zero cut-offs unless a test sets them, so atoms do not interact.
StatePtr driver_state(int n) {
  StatePtr s = make_state();
  s->atoms.allocate(n);
  s->par.DT = 1.0e-16;
  s->par.AM1 = s->par.AM2 = kMass;
  s->par.TEMP = 300.0;
  s->par.A0 = kA0;
  s->par.EPSB = 2.8665e-5;
  s->par.BX = s->par.BY = s->par.BZ = 20.0;
  s->par.NSTEP = 1000000;
  s->par.NSTART = 1000000;
  for (int i = 1; i <= n; ++i) s->atoms.ITYPE[i] = 1;
  s->atoms.V[1][1] = s->atoms.V[1][2] = kLaunch;
  return s;
}

void set_classes(State& s, const std::vector<int>& classes) {
  for (int i = 1; i <= s.atoms.N; ++i) s.atoms.IMOB[i] = classes[i - 1];
}

// Value of a console line "label  number".
double labelled_value(const std::string& line, const std::string& label) {
  if (line.rfind(label, 0) != 0) return std::nan("");
  return std::strtod(line.c_str() + label.size(), nullptr);
}

}  // namespace

// ---------------------------------------------------------------- thermal start

TEST(ThermalStart, FirstStepOfEachClassAndConsoleOrder) {
  StatePtr s = driver_state(4);
  set_classes(*s, {1, 1, 2, 3});
  const double old[4][3] = {{-10.0, -10.0, -10.0}, {10.0, -10.0, 10.0}, {-10.0, 10.0, 10.0}, {10.0, 10.0, -10.0}};
  for (int i = 1; i <= 4; ++i) {
    s->atoms.XOLD[i] = old[i - 1][0], s->atoms.YOLD[i] = old[i - 1][1], s->atoms.ZOLD[i] = old[i - 1][2];
    s->atoms.SDX[i] = s->atoms.SDY[i] = s->atoms.SDZ[i] = 1.0;  // left over from an earlier cycle
  }
  TempDir dir(TempDir::ENTER);
  std::string console_text;
  {
    ConsoleCapture console;
    Outputs out;
    thermal_start(*s, out);
    out.flush_all();
    EXPECT_FALSE(fs::exists("fort.66"));  // the thermal start logs no energy

    // No forces and no power: the first step is a straight flight with the
    // stored starting velocity, atom 1 included: the velocity stays as it
    // is and the atom moves by velocity times time step.
    for (int i : {1, 2}) {
      SCOPED_TRACE(i);
      const double vel[3] = {s->atoms.VX[i], s->atoms.VY[i], s->atoms.VZ[i]};
      const double moved[3] = {s->atoms.X[i] - s->atoms.XOLD[i], s->atoms.Y[i] - s->atoms.YOLD[i],
                               s->atoms.Z[i] - s->atoms.ZOLD[i]};
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(vel[k], s->atoms.V[i][k]);
        EXPECT_NEAR(moved[k], 1e-16 * s->atoms.V[i][k], 1e-12);  // at most 0.05 A, from 10 A
      }
      EXPECT_GT(std::fabs(moved[0]) + std::fabs(moved[1]), 1e-5);  // it did move
    }
    EXPECT_NEAR(s->atoms.Y[1] - s->atoms.YOLD[1], 0.05, 1e-9);  // 5e14 A/s for 1e-16 s
    for (int i : {3, 4}) {  // boundary and fixed atom: in place, at rest
      SCOPED_TRACE(i);
      EXPECT_EQ(s->atoms.X[i], s->atoms.XOLD[i]);
      EXPECT_EQ(s->atoms.Y[i], s->atoms.YOLD[i]);
      EXPECT_EQ(s->atoms.Z[i], s->atoms.ZOLD[i]);
      EXPECT_EQ(s->atoms.VX[i], 0.0);
      EXPECT_EQ(s->atoms.VY[i], 0.0);
      EXPECT_EQ(s->atoms.VZ[i], 0.0);
    }
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(s->atoms.SDX[i] + s->atoms.SDY[i] + s->atoms.SDZ[i], 0.0);

    step_head(*s, out);
    out.close_all();
    console_text = console.text();
  }
  const std::vector<std::string> lines = lines_of(console_text, "\n");
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines[0], " AAAAAAAAAAAAAAAAAAAAA");
  // the target kinetic energy of an axis, N kT/2: 4 atoms at 300 K hold
  // 2 x 8.617e-5 eV/K x 300 K = 0.051702 eV, in g A^2/s^2 (1 eV = 16021.92)
  EXPECT_NEAR(labelled_value(lines[1], " EKTT="), 828.36530784, 1e-8);
  EXPECT_EQ(lines[2], " AAAAAAAAAAAAAAAAAAAAA");
  EXPECT_EQ(lines[3], " *****************");
  EXPECT_EQ(lines[6], " *****************");
  EXPECT_EQ(numbers_of(lines[7]).size(), 3u);  // pair, embedding and total energy
  EXPECT_EQ(lines[8], " IST,ENERGY");
  EXPECT_EQ(numbers_of(lines[9]).size(), 2u);
  EXPECT_EQ(lines[10], " EKX,EKY,EKZ");
  EXPECT_EQ(lines[12], " IST,ENERGY");  // the step head
  EXPECT_EQ(lines[13], lines[9]);         // same step, same (zero-interaction) energy

  const std::vector<std::string> energy_log = lines_of(read_file("fort.66"));
  ASSERT_EQ(energy_log.size(), 1u);
  EXPECT_EQ(energy_log[0], lines[13]);
}

// With interacting atoms the first step is a step of constant acceleration
// from the previous position: the atom moves by the mean of its old and new
// velocities times the time step. The acceleration is the force over the
// mass plus one friction coefficient per axis times the velocity, atom 1
// included, and that coefficient holds the kinetic energy of the counted
// atoms (all but atom 1) constant: the sum of m v a over them is zero.
TEST(ThermalStart, FirstStepIsAStepOfConstantAccelerationWithFriction) {
  Lattice lat = bcc_lattice(4);
  perturb(lat, 0.05, 7);
  StatePtr s = driver_state(lat.size());
  s->par.BX = s->par.BY = s->par.BZ = lat.half_edge;
  s->par.RC11 = s->par.RC22 = s->par.RC12 = CUTOFF;
  for (int i = 1; i <= s->atoms.N; ++i) {
    s->atoms.XOLD[i] = lat.x[i - 1], s->atoms.YOLD[i] = lat.y[i - 1], s->atoms.ZOLD[i] = lat.z[i - 1];
    s->atoms.IMOB[i] = 1;
  }
  ConsoleCapture console;
  Outputs out;
  thermal_start(*s, out);
  const Atoms& a = s->atoms;
  const double dt = 1e-16;
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE("axis " + std::to_string(k));
    const double* pos[3] = {a.X, a.Y, a.Z};
    const double* old[3] = {a.XOLD, a.YOLD, a.ZOLD};
    const double* vel[3] = {a.VX, a.VY, a.VZ};
    const double* f1[3] = {a.FX, a.FY, a.FZ};
    const double* f2[3] = {a.FX2, a.FY2, a.FZ2};
    std::vector<double> friction;  // per moving atom: (m a - F) / (m v)
    double power = 0.0, power_scale = 0.0;
    for (int i = 1; i <= a.N; ++i) {
      const double v0 = a.V[i][k], v1 = vel[k][i];
      EXPECT_NEAR(pos[k][i] - old[k][i], dt * (0.5 * (v0 + v1)), 1e-14) << "atom " << i;
      const double accel = (v1 - v0) / dt;
      const double force = f1[k][i] + f2[k][i];
      if (v0 != 0.0) friction.push_back((kMass * accel - force) / (kMass * v0));  // atom 1 has no x velocity
      if (i >= 2) {
        power += kMass * v0 * accel;
        power_scale += std::fabs(kMass * v0 * accel);
      }
    }
    EXPECT_GT(power_scale, 0.0);
    EXPECT_LT(std::fabs(power), 1e-12 * power_scale);
    // one coefficient for every atom, and not zero: the atoms feel a friction
    ASSERT_EQ(friction.size(), k == 0 ? 127u : 128u);
    EXPECT_GT(std::fabs(friction.back()), 1e6);  // 1/s
    for (std::size_t i = 0; i < friction.size(); ++i)
      EXPECT_NEAR(friction[i] / friction.back(), 1.0, 1e-9) << "moving atom " << i + 1;
  }
}

// The time loop reports the head's energy after the corrector passes, whose
// thermostat sums its ordered sums went on beside: its records go ahead of
// theirs on the console, and an energy that is not finite stops the run
// with nothing of the step printed.
TEST(StepHead, EnergyGoesAheadOfTheCorrectorPassesOrStopsTheStep) {
  TempDir dir(TempDir::ENTER);
  for (const bool finite : {true, false}) {
    SCOPED_TRACE(finite ? "finite" : "not finite");
    StatePtr s = driver_state(3);
    set_classes(*s, {1, 1, 1});
    for (int i = 1; i <= 3; ++i) s->atoms.X[i] = s->atoms.XOLD[i] = 5.0 * i - 10.0;
    s->counters.IST = 7;
    ConsoleCapture console;
    std::string text, error;
    {
      Outputs out;
      step_forces(*s, out);
      corrector_passes(*s, out);
      if (!finite) s->dyn.EEMB = std::numeric_limits<double>::quiet_NaN();
      try {
        report_energy(*s, out);
      } catch (const FatalError& e) {
        error = e.what();
      }
      out.flush_all();
      text = console.text();
    }
    const std::vector<std::string> lines = lines_of(text, "\n");
    if (finite) {
      EXPECT_EQ(error, "");
      ASSERT_EQ(lines.size(), 2u + 4u * 7u);
      EXPECT_EQ(lines[0], " IST,ENERGY");
      EXPECT_EQ(numbers_of(lines[1]).front(), 7.0);
      EXPECT_EQ(lines[2], " EKX,EKY,EKZ");
      EXPECT_EQ(read_file("fort.66"), lines[1] + "\r\n");
    } else {
      EXPECT_NE(error.find("the potential energy is not finite at step 7"), std::string::npos) << error;
      EXPECT_EQ(text, "");
    }
  }
}

// ------------------------------------------------------------ corrector passes

TEST(CorrectorPasses, KnockOnStepWithConstantAcceleration) {
  TempDir dir(TempDir::ENTER);  // the kinetic log goes into the working directory
  StatePtr s = driver_state(2);
  set_classes(*s, {1, 3});  // nothing counted by the thermostat: no friction
  s->atoms.X[1] = 1.25, s->atoms.XOLD[1] = 1.2;
  s->atoms.VX[1] = 3.0e14;
  s->atoms.FX[1] = 12000.0, s->atoms.FX2[1] = 4000.0;
  s->counters.IST = 2699;
  ConsoleCapture console;
  std::string text;
  {
    Outputs out;
    corrector_passes(*s, out);
    out.flush_all();
    text = console.text();
  }
  EXPECT_EQ(s->counters.IYST, 4);
  // One step of 1e-16 s from the velocity the step began with, whatever the
  // passes did meanwhile: the force of 16000 g A/s^2 (1 eV/A) on 9.288e-23 g
  // gives 1.72265288544e26 A/s^2, so the velocity grows by 1.72265e10 A/s and
  // the atom moves 0.03 A plus a t^2 / 2 = 8.6132644e-7 A.
  EXPECT_NEAR(s->atoms.VX[1], 300017226528854.44, 0.1);
  EXPECT_NEAR(s->atoms.XNEW[1], 1.2800008613264427, 1e-15);
  EXPECT_EQ(s->atoms.YNEW[1], 0.0);
  EXPECT_EQ(s->atoms.VY[1], 0.0);

  // Four passes, each with its three force lines and its pass number.
  const std::vector<std::string> lines = lines_of(text, "\n");
  ASSERT_EQ(lines.size(), 4u * 7u);
  for (int pass = 0; pass < 4; ++pass) {
    SCOPED_TRACE(pass);
    const std::size_t at = 7u * pass;
    EXPECT_EQ(lines[at], " EKX,EKY,EKZ");
    EXPECT_EQ(lines[at + 2], " FX(1),+2,FY(1),+2,FZ(1),+2");
    EXPECT_EQ(lines[at + 3], lines[3]);
    EXPECT_EQ(lines[at + 4], lines[4]);
    EXPECT_EQ(lines[at + 5], " IST,IYST");
    EXPECT_EQ(numbers_of(lines[at + 6]), (std::vector<double>{2699.0, pass + 1.0}));
  }
  EXPECT_EQ(numbers_of(lines[3]), (std::vector<double>{12000.0, 0.0, 0.0}));
  EXPECT_EQ(numbers_of(lines[4]), (std::vector<double>{4000.0, 0.0, 0.0}));
}

TEST(CorrectorPasses, KnockOnStepEndsAfterStep2699) {
  TempDir dir(TempDir::ENTER);  // the kinetic log goes into the working directory
  for (int ist : {2699, 2700}) {
    SCOPED_TRACE(ist);
    StatePtr s = driver_state(2);
    set_classes(*s, {1, 3});
    s->atoms.X[1] = 1.0, s->atoms.XOLD[1] = 0.5, s->atoms.VX[1] = 1.0e14;  // no force
    s->counters.IST = ist;
    ConsoleCapture console;
    Outputs out;
    corrector_passes(*s, out);
    if (ist == 2699) {  // explicit flight from the current position: 1e14 A/s for 1e-16 s
      EXPECT_DOUBLE_EQ(s->atoms.XNEW[1], 1.01);
      EXPECT_EQ(s->atoms.VX[1], 1.0e14);
    } else {  // position Verlet, central-difference velocity: 1 A in 2e-16 s
      EXPECT_EQ(s->atoms.XNEW[1], 1.5);
      EXPECT_DOUBLE_EQ(s->atoms.VX[1], 5.0e15);
    }
  }
}

TEST(CorrectorPasses, EachClassWithoutFriction) {
  TempDir dir(TempDir::ENTER);  // the kinetic log goes into the working directory
  StatePtr s = driver_state(4);
  set_classes(*s, {3, 1, 2, 1});  // atom 1 fixed: the knock-on step never applies
  for (int i = 1; i <= 4; ++i) {
    s->atoms.X[i] = 1.0 * i, s->atoms.Y[i] = 2.0 * i, s->atoms.Z[i] = 3.0 * i;
    s->atoms.XOLD[i] = s->atoms.X[i] - 0.125, s->atoms.YOLD[i] = s->atoms.Y[i] + 0.25, s->atoms.ZOLD[i] = s->atoms.Z[i] - 0.5;
    s->atoms.VX[i] = s->atoms.VY[i] = s->atoms.VZ[i] = 1.0e12;
  }
  ConsoleCapture console;
  Outputs out;
  corrector_passes(*s, out);
  // fixed atom: back to its previous position, at rest
  EXPECT_EQ(s->atoms.XNEW[1], s->atoms.XOLD[1]);
  EXPECT_EQ(s->atoms.YNEW[1], s->atoms.YOLD[1]);
  EXPECT_EQ(s->atoms.ZNEW[1], s->atoms.ZOLD[1]);
  EXPECT_EQ(s->atoms.VX[1] + s->atoms.VY[1] + s->atoms.VZ[1], 0.0);
  // boundary atom: x and y stay, z comes from the previous position
  EXPECT_EQ(s->atoms.XNEW[3], s->atoms.X[3]);
  EXPECT_EQ(s->atoms.YNEW[3], s->atoms.Y[3]);
  EXPECT_EQ(s->atoms.ZNEW[3], s->atoms.ZOLD[3]);
  EXPECT_EQ(s->atoms.VX[3] + s->atoms.VY[3] + s->atoms.VZ[3], 0.0);
  // free atoms with no force: a straight line at constant speed, each step
  // as long as the last (0.125, -0.25 and 0.5 A in 1e-16 s), exactly, for
  // these positions are multiples of 1/8
  for (int i : {2, 4}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(s->atoms.XNEW[i] - s->atoms.X[i], 0.125);
    EXPECT_EQ(s->atoms.YNEW[i] - s->atoms.Y[i], -0.25);
    EXPECT_EQ(s->atoms.ZNEW[i] - s->atoms.Z[i], 0.5);
    EXPECT_DOUBLE_EQ(s->atoms.VX[i], 1.25e15);
    EXPECT_DOUBLE_EQ(s->atoms.VY[i], -2.5e15);
    EXPECT_DOUBLE_EQ(s->atoms.VZ[i], 5.0e15);
  }
}

// A lone counted atom: the friction that holds its kinetic energy cancels
// its force on every axis, whatever the signs of force and velocity.
TEST(CorrectorPasses, FrictionHoldsTheKineticEnergyOfALoneFreeAtom) {
  TempDir dir(TempDir::ENTER);  // the kinetic log goes into the working directory
  StatePtr s = driver_state(2);
  set_classes(*s, {3, 1});
  const double v[3] = {2.0e12, 3.0e12, -1.5e12};
  const double f[3] = {EUNIT, -8000.0, 12000.0};  // about 1 eV/A
  s->atoms.X[2] = 1.0, s->atoms.Y[2] = -2.0, s->atoms.Z[2] = 0.5;
  s->atoms.XOLD[2] = s->atoms.X[2] - v[0] * s->par.DT, s->atoms.YOLD[2] = s->atoms.Y[2] - v[1] * s->par.DT, s->atoms.ZOLD[2] = s->atoms.Z[2] - v[2] * s->par.DT;
  s->atoms.VX[2] = v[0], s->atoms.VY[2] = v[1], s->atoms.VZ[2] = v[2];
  s->atoms.FX2[2] = f[0], s->atoms.FY2[2] = f[1], s->atoms.FZ2[2] = f[2];
  ConsoleCapture console;
  Outputs out;
  corrector_passes(*s, out);
  const double pos[3] = {s->atoms.X[2], s->atoms.Y[2], s->atoms.Z[2]}, prev[3] = {s->atoms.XOLD[2], s->atoms.YOLD[2], s->atoms.ZOLD[2]};
  const double next[3] = {s->atoms.XNEW[2], s->atoms.YNEW[2], s->atoms.ZNEW[2]}, vel[3] = {s->atoms.VX[2], s->atoms.VY[2], s->atoms.VZ[2]};
  const double alf[3] = {s->dyn.ALFX, s->dyn.ALFY, s->dyn.ALFZ};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const double push = std::fabs(f[k] / kMass * s->par.dt_squared());  // what the force alone would add
    EXPECT_GT(push, 1e-7);
    EXPECT_LT(std::fabs(next[k] - (2.0 * pos[k] - prev[k])), 1e-8 * push);
    EXPECT_NEAR(vel[k] / v[k], 1.0, 1e-9);
    EXPECT_NEAR(alf[k] * v[k] * kMass / f[k], -1.0, 1e-9);
  }
}

// ------------------------------------------------------------------ step end

TEST(StepEnd, SnapshotNames) {
  const std::pair<int, const char*> cases[] = {
      {1, "ST001.DAT"}, {10, "ST010.DAT"}, {100, "ST100.DAT"}, {999, "ST999.DAT"}, {1000, "ST1000.DAT"}, {1001, "ST1001.DAT"}};
  for (const auto& [k, name] : cases) EXPECT_EQ(snapshot_name(k), name);
}

TEST(StepEnd, DigitCountersCarry) {
  struct Case {
    int d3, d2, d1;
    const char* name;
    int n3, n2, n1;
  } cases[] = {
      {0, 0, 0, "ST001.DAT", 0, 0, 1},   {0, 0, 9, "ST010.DAT", 0, 1, 0},   {0, 9, 9, "ST100.DAT", 1, 0, 0},
      {9, 9, 8, "ST999.DAT", 9, 9, 9},   {9, 9, 9, "ST1000.DAT", 10, 0, 0}, {10, 0, 0, "ST1001.DAT", 10, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir(TempDir::ENTER);
    StatePtr s = driver_state(1);
    s->atoms.IMOB[1] = 1;
    s->counters.snapshots = c.d3 * 100 + c.d2 * 10 + c.d1;
    s->counters.IST = 19;
    ConsoleCapture console;
    Outputs out;
    EXPECT_FALSE(step_end(*s, out));
    out.close_all();
    EXPECT_EQ(dir.files(), (std::vector<std::string>{c.name, "fort.99"}));
    EXPECT_EQ(s->counters.snapshots, c.n3 * 100 + c.n2 * 10 + c.n1);
  }
}

// Snapshots every 20 steps from step 20 on, none for the step past the end.
TEST(StepEnd, SnapshotScheduleAndEnd) {
  for (int nstep : {39, 40, 41}) {
    SCOPED_TRACE(nstep);
    TempDir dir(TempDir::ENTER);
    StatePtr s = driver_state(3);
    set_classes(*s, {1, 2, 3});
    const double pos[3][3] = {{1.5, -2.25, 3.0}, {-4.0, 5.5, 0.75}, {0.0, -1.0, 2.5}};
    for (int i = 1; i <= 3; ++i) {
      s->atoms.X[i] = s->atoms.XREF[i] = pos[i - 1][0];
      s->atoms.Y[i] = s->atoms.YREF[i] = pos[i - 1][1];
      s->atoms.Z[i] = s->atoms.ZREF[i] = pos[i - 1][2];
    }
    s->atoms.VX[1] = 1.5e14, s->atoms.VY[1] = -2.0e13;
    s->par.NSTEP = nstep;
    std::vector<int> snapshot_steps;
    ConsoleCapture console;
    {
      Outputs out;
      while (!step_end(*s, out))
        if (fs::exists(snapshot_name(static_cast<int>(snapshot_steps.size()) + 1))) snapshot_steps.push_back(s->counters.IST);
      out.close_all();
    }
    EXPECT_EQ(s->counters.IST, nstep + 1);
    const std::vector<int> expected = nstep >= 40 ? std::vector<int>{20, 40} : std::vector<int>{20};
    EXPECT_EQ(snapshot_steps, expected);
    EXPECT_FALSE(fs::exists(snapshot_name(static_cast<int>(expected.size()) + 1)));

    // Each snapshot holds the current positions, one line per atom.
    const std::vector<std::string> snap = lines_of(read_file("ST001.DAT"));
    ASSERT_EQ(snap.size(), 3u);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(numbers_of(snap[i]), (std::vector<double>{pos[i][0], pos[i][1], pos[i][2]}));

    // One summary line per snapshot, 88 columns.
    const std::vector<std::string> summary = lines_of(read_file("fort.99"));
    ASSERT_EQ(summary.size(), expected.size());
    EXPECT_EQ(summary[0], "     20      0.1500000000E+15     -0.2000000000E+14      0.0000000000E+00       0      0");
    const std::vector<std::string> con = lines_of(console.text(), "\n");
    ASSERT_EQ(con.size(), expected.size());
    EXPECT_EQ(con[0].substr(0, 12), " IST,NDFUN=?");
    EXPECT_EQ(numbers_of(con[0].substr(12)), (std::vector<double>{20.0, 0.0, 0.0}));
  }
}

// Atoms away from their site by a fraction of the lattice constant along one
// axis, counted by the narrow band (0.3 to 0.7) and the wide one (0.25 to
// 0.75) after truncation to whole thousandths of an Angstrom.
TEST(StepEnd, DisplacedAtomCounts) {
  struct Case {
    int axis;
    double fraction;
    int ndfun, ndfun2;
  } cases[] = {
      {0, 0.5, 1, 1},  {0, -0.4, 1, 1}, {0, 0.3, 0, 1}, {0, 0.7, 1, 1},  {0, 0.75, 0, 1},
      {0, 1.0, 0, 0},  {0, 0.0, 0, 0},  {0, 2.5, 1, 1}, {0, 0.2, 0, 0},  {1, 0.5, 1, 1},
      {2, 0.3, 0, 1},  {2, -0.6, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.axis) + " " + std::to_string(c.fraction));
    TempDir dir(TempDir::ENTER);
    StatePtr s = driver_state(1);
    s->atoms.IMOB[1] = 1;
    double* ref[3] = {&s->atoms.XREF[1], &s->atoms.YREF[1], &s->atoms.ZREF[1]};
    double* cur[3] = {&s->atoms.X[1], &s->atoms.Y[1], &s->atoms.Z[1]};
    for (int k = 0; k < 3; ++k) *ref[k] = *cur[k] = 1.0 + k;
    *cur[c.axis] = *ref[c.axis] + c.fraction * kA0;
    s->counters.IST = 19;
    ConsoleCapture console;
    {
      Outputs out;
      step_end(*s, out);
      out.close_all();
    }
    const std::string line = read_file("fort.99");
    ASSERT_GE(line.size(), 88u);
    EXPECT_EQ(std::atoi(line.substr(75, 6).c_str()), c.ndfun);
    EXPECT_EQ(std::atoi(line.substr(82, 6).c_str()), c.ndfun2);
  }
}

TEST(StepEnd, DisplacementSumsFromTheFirstAnalysedStep) {
  StatePtr s = driver_state(3);
  set_classes(*s, {1, 2, 3});
  for (int i = 1; i <= 3; ++i) {
    s->atoms.X[i] = 1.0, s->atoms.XNEW[i] = 1.25;
    s->atoms.Y[i] = 2.0, s->atoms.YNEW[i] = 1.5;
    s->atoms.Z[i] = -1.0, s->atoms.ZNEW[i] = -1.0;
  }
  s->par.NSTART = 5;
  s->counters.IST = 3;
  Outputs out;  // no snapshot step: nothing is written
  const double expected_x[] = {0.0, 0.25, 0.5};  // after the steps to 4, 5, 6
  for (double ex : expected_x) {
    step_end(*s, out);
    SCOPED_TRACE(s->counters.IST);
    EXPECT_EQ(s->atoms.SDX[1], ex);
    EXPECT_EQ(s->atoms.SDY[1], -2.0 * ex);
    EXPECT_EQ(s->atoms.SDZ[1], 0.0);
    for (int i : {2, 3}) EXPECT_EQ(s->atoms.SDX[i] + s->atoms.SDY[i], 0.0);  // held atoms never add
  }
}

// ---------------------------------------------------------------- close step

// Each atom sits on the same case on all three axes, with a different half
// edge per axis so that a mixed-up axis shows. A wrapped atom moves by
// exactly one box edge back into the box, and its current position with it
// where that keeps the two one step apart; its velocity comes from the
// positions before the wrap.
TEST(CloseStep, PeriodicWrapAtTheTolerance) {
  const double half[3] = {10.0, 12.0, 14.0};
  const double eps = 2.8665e-5;
  // The current position is 0.01 A inside a face, the previous one 0.003 A
  // below it, the new one at or just past the tolerance beyond that face:
  // the parabola through the three moves 0.0135 + 1.5 eps A per step at its
  // new end at the high face and -(0.0165 + 1.5 eps) A at the low one,
  // whatever the half edge.
  struct Case {
    const char* what;
    double (*next)(double h, double e);
    double (*current)(double h);
    bool wrapped;
    double step_velocity;  // A per step
  } cases[] = {
      {"exactly at +tolerance", [](double h, double e) { return e + h; }, [](double h) { return h - 0.01; }, false,
       0.0135 + 1.5 * eps},
      {"just above +tolerance", [](double h, double e) { return std::nextafter(e + h, 1e9); },
       [](double h) { return h - 0.01; }, true, 0.0135 + 1.5 * eps},
      {"exactly at -tolerance", [](double h, double e) { return -h - e; }, [](double h) { return -h + 0.01; }, false,
       -0.0165 - 1.5 * eps},
      {"just below -tolerance", [](double h, double e) { return std::nextafter(-h - e, -1e9); },
       [](double h) { return -h + 0.01; }, true, -0.0165 - 1.5 * eps},
  };
  const int n = static_cast<int>(std::size(cases));
  StatePtr s = driver_state(n);
  s->par.BX = half[0], s->par.BY = half[1], s->par.BZ = half[2];
  s->par.EPSB = eps;
  s->counters.IST = 3000;  // atom 1 is an ordinary free atom
  double* next[3] = {s->atoms.XNEW, s->atoms.YNEW, s->atoms.ZNEW};
  double* cur[3] = {s->atoms.X, s->atoms.Y, s->atoms.Z};
  double* old[3] = {s->atoms.XOLD, s->atoms.YOLD, s->atoms.ZOLD};
  double* vel[3] = {s->atoms.VX, s->atoms.VY, s->atoms.VZ};
  double before[8][3][2];  // atom, axis, {next, current}
  for (int i = 1; i <= n; ++i) {
    s->atoms.IMOB[i] = 1;
    for (int k = 0; k < 3; ++k) {
      next[k][i] = cases[i - 1].next(half[k], eps);
      cur[k][i] = cases[i - 1].current(half[k]);
      old[k][i] = cur[k][i] - 0.003;
      before[i][k][0] = next[k][i], before[i][k][1] = cur[k][i];
    }
  }
  close_step(*s);
  for (int i = 1; i <= n; ++i) {
    const Case& c = cases[i - 1];
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(std::string(c.what) + ", axis " + std::to_string(k));
      const double h = half[k], edge = 2.0 * h, nx = before[i][k][0], cx = before[i][k][1];
      EXPECT_NEAR(vel[k][i] * 1e-16, c.step_velocity, 1e-12);
      // inside the box, within the tolerance
      EXPECT_LE(std::fabs(cur[k][i]), h + eps);
      // moved by one box edge towards the inside, or not at all; exactly,
      // for the position lies within a factor of two of the edge
      const double shift = c.wrapped ? (nx > 0 ? -edge : edge) : 0.0;
      EXPECT_EQ(cur[k][i] - nx, shift);
      // the previous position follows by the same edge (to rounding) and
      // stays one step behind the new one
      EXPECT_NEAR(old[k][i] - cx, shift, 1e-12);
      EXPECT_NEAR(std::fabs(cur[k][i] - old[k][i]), 0.01 + eps, 1e-9);
    }
  }
}

TEST(CloseStep, VelocityEstimateByClassAndKnockOnStep) {
  for (int ist : {2699, 2700}) {
    SCOPED_TRACE(ist);
    StatePtr s = driver_state(4);
    set_classes(*s, {1, 1, 2, 3});
    for (int i = 1; i <= 4; ++i) {
      s->atoms.XOLD[i] = 0.5, s->atoms.X[i] = 1.0, s->atoms.XNEW[i] = 1.75;
      s->atoms.VX[i] = s->atoms.VY[i] = s->atoms.VZ[i] = 7.0e13;
    }
    s->counters.IST = ist;  // already counted for this step
    close_step(*s);
    // The parabola through 0.5, 1.0 and 1.75 A at steps -1, 0 and 1 (steps
    // of 0.5 and 0.75 A) moves 0.875 A per step at its new end: 8.75e15 A/s.
    const double estimate = 8.75e15;
    if (ist <= 2699) {
      EXPECT_EQ(s->atoms.VX[1], 7.0e13);
    } else {
      EXPECT_DOUBLE_EQ(s->atoms.VX[1], estimate);
    }
    EXPECT_DOUBLE_EQ(s->atoms.VX[2], estimate);
    EXPECT_EQ(s->atoms.VY[2], 0.0);  // all y positions are 0
    for (int i : {3, 4}) EXPECT_EQ(s->atoms.VX[i] + s->atoms.VY[i] + s->atoms.VZ[i], 0.0);
    EXPECT_EQ(s->atoms.XOLD[2], 1.0);
    EXPECT_EQ(s->atoms.X[2], 1.75);
  }
}

// ------------------------------------------------------------------ run health

// The limits of a free atom's step: at a limit and just inside it the step
// passes, just beyond it the atom is named with its fault. The cheap test
// of every step must agree with the classification.
TEST(RunHealth, LimitsOfAFreeAtomsStep) {
  const double c = SPEED_OF_LIGHT, nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    AtomMotion m;  // new position, move in the step, velocity
    AtomFault fault;
  } cases[] = {
      {"at rest", {1, 2, 3, 0, 0, 0, 0, 0, 0}, AtomFault::None},
      {"move just under 1 A", {1, 2, 3, std::nextafter(1.0, 0.0), 0, 0, 1e15, 0, 0}, AtomFault::None},
      {"move of exactly 1 A", {1, 2, 3, 0, -1.0, 0, 0, -1e16, 0}, AtomFault::None},
      {"move just over 1 A", {1, 2, 3, 0, 0, std::nextafter(1.0, 2.0), 0, 0, 1e16}, AtomFault::LongMove},
      {"diagonal move under 1 A", {1, 2, 3, 0.577, -0.577, 0.577, 0, 0, 0}, AtomFault::None},
      {"diagonal move over 1 A", {1, 2, 3, 0.578, 0.578, -0.578, 0, 0, 0}, AtomFault::LongMove},
      {"speed just under light", {1, 2, 3, 0, 0, 0, std::nextafter(c, 0.0), 0, 0}, AtomFault::None},
      {"speed of light", {1, 2, 3, 0, 0, 0, 0, -c, 0}, AtomFault::LightSpeed},
      {"diagonal speed over light", {1, 2, 3, 0, 0, 0, 0, 2.2e18, 2.2e18}, AtomFault::LightSpeed},
      {"speed of light and a long move", {1, 2, 3, 5.0, 0, 0, 5e18, 0, 0}, AtomFault::LightSpeed},
      {"position not a number", {nan, 2, 3, nan, 0, 0, 0, 0, 0}, AtomFault::PositionNotFinite},
      {"position infinite", {1, 2, -inf, 0, 0, -inf, 0, 0, 0}, AtomFault::PositionNotFinite},
      {"velocity not a number", {1, 2, 3, 0, 0, 0, 0, nan, 0}, AtomFault::VelocityNotFinite},
      {"velocity infinite", {1, 2, 3, 0, 0, 0, 0, 0, inf}, AtomFault::VelocityNotFinite},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(atom_fault(k.m), k.fault);
    EXPECT_EQ(step_sound(k.m.dx, k.m.dy, k.m.dz, k.m.vx, k.m.vy, k.m.vz), k.fault == AtomFault::None);
  }
}

// Atoms 2500, 7001 and 9000 of 10000 go wrong in one step; the run stops
// naming atom 2500, with one thread and with two sharing the atoms, and the
// same state without them passes.
TEST(RunHealth, StepEndStopsAtTheLowestUnsoundAtomAtAnyThreadCount) {
  const int saved_threads = omp_get_max_threads();
  for (int threads : {1, 2}) {
    for (bool spoiled : {true, false}) {
      SCOPED_TRACE(std::to_string(threads) + (spoiled ? " threads, spoiled" : " threads, sound"));
      omp_set_num_threads(threads);
      StatePtr s = driver_state(10000);
      for (int i = 1; i <= s->atoms.N; ++i) {
        s->atoms.IMOB[i] = i % 7 == 0 ? 3 : 1;
        s->atoms.XOLD[i] = -0.02, s->atoms.X[i] = 0.0, s->atoms.XNEW[i] = 0.02;  // 2e14 A/s along x
        // on a grid in the y-z plane, 0.38 A apart: no two atoms close enough to blame
        s->atoms.YOLD[i] = s->atoms.Y[i] = s->atoms.YNEW[i] = -19.0 + 0.38 * (i % 100);
        s->atoms.ZOLD[i] = s->atoms.Z[i] = s->atoms.ZNEW[i] = -19.0 + 0.38 * (i / 100);
      }
      s->counters.IST = 3001;  // counted for step 3000
      if (spoiled) {
        s->atoms.XNEW[2500] = 1.5;               // moved 1.5 A
        s->atoms.YNEW[7001] = std::nan("");      // lost
        s->atoms.ZOLD[9000] = -300.0;            // the estimate passes the speed of light
      }
      if (!spoiled) {
        EXPECT_NO_THROW(close_step(*s));
        EXPECT_EQ(s->atoms.X[2500], 0.02);
        continue;
      }
      try {
        close_step(*s);
        ADD_FAILURE() << "not stopped";
      } catch (const FatalError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "the run has gone wrong in step 3000: atom 2500 moved 1.5 A in one step, more than 1 A (speed "
                  "2.24e+16 A/s). The time step of 1e-16 s is too long: a time step of at most 1.4e-16 s keeps an "
                  "atom at the knock-on atom's launch speed (7.07e+14 A/s) under 0.1 A per step.");
      }
      // the named atom is left as the step found it
      EXPECT_EQ(s->atoms.X[2500], 0.0);
      EXPECT_EQ(s->atoms.XNEW[2500], 1.5);
    }
  }
  omp_set_num_threads(saved_threads);
}

// The advice follows the likely cause: the temperature below 1 K, the time
// step for a long move (from the atom's own pace, or the launch speed where
// it went faster), the temperature at a thermal start.
TEST(RunHealth, MessageSaysWhatMostLikelyWentWrong) {
  const double nan = std::nan("");
  struct Case {
    const char* name;
    double temp, dt;
    bool thermal_start;
    AtomMotion m;
    const char* message;
  } cases[] = {
      {"long move at its own pace", 300.0, 4e-15, false, {0, 0, 0, 1.2, 0, 0, 3e14, 0, 0},
       "the run has gone wrong in step 41: atom 3 moved 1.2 A in one step, more than 1 A (speed 3e+14 A/s). The "
       "time step of 4e-15 s is too long: a time step of at most 3.3e-16 s keeps this atom under 0.1 A per step."},
      {"thrown faster than light", 300.0, 1e-15, false, {0, 0, 0, 0, 2757.7, 2757.7, 0, 5.5e18, 5.5e18},
       "the run has gone wrong in step 41: atom 3 moved 3.9e+03 A in one step, more than 1 A, and moves at "
       "7.78e+18 A/s, at or above the speed of light. The time step of 1e-15 s is too long: a time step of at most "
       "1.4e-16 s keeps an atom at the knock-on atom's launch speed (7.07e+14 A/s) under 0.1 A per step."},
      {"below 1 K", 0.001, 1e-16, false, {0, 0, 0, 0, 1.33, 0, 0, 2.48e16, 0},
       "the run has gone wrong in step 41: atom 3 moved 1.33 A in one step, more than 1 A (speed 2.48e+16 A/s). "
       "At a target temperature below 1 K the thermostat's friction comes from the tiny kinetic energy of the other "
       "free atoms and drives the knock-on atom without bound: use a temperature of 1 K or more."},
      {"lost velocity", 300.0, 1e-16, false, {0, 0, 0, 0.01, 0, 0, nan, 0, 0},
       "the run has gone wrong in step 41: atom 3 has a non-finite velocity. Most likely the time step of 1e-16 s "
       "is too long for the collisions of the cascade, or atoms of the structure sit too close together."},
      {"drawn faster than light", 1e21, 1e-16, true, {0, 0, 0, 0, 0, 0, 4e18, 0, 0},
       "the run has gone wrong at the thermal start of step 41: atom 3 moves at 4e+18 A/s, at or above the speed "
       "of light. The velocities drawn for the target temperature of 1e+21 K are beyond what the run can "
       "integrate: use a lower temperature."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StatePtr s = driver_state(3);
    s->par.TEMP = c.temp;
    s->par.DT = c.dt;
    try {
      stop_for_atom(*s, 41, 3, c.m, c.thermal_start);
      ADD_FAILURE() << "not stopped";
    } catch (const FatalError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// An atom closer to the failed one than CLOSE_PAIR_DISTANCE is named in
// place of the time step alone: with the structure file's lines when the
// file put the two that close, before the time step's advice when the run
// brought them together. The nearest periodic image counts.
TEST(RunHealth, NamesAPairTooCloseAsTheCause) {
  const std::string head =
      "the run has gone wrong in step 41: atom 2 moved 1.5 A in one step, more than 1 A (speed 1.5e+16 A/s). ";
  const std::string time_step =
      "The time step of 1e-16 s is too long: a time step of at most 1.4e-16 s keeps an atom at the knock-on atom's "
      "launch speed (7.07e+14 A/s) under 0.1 A per step.";
  struct Case {
    const char* name;
    double start_x3;  // where atom 3 starts along x (atom 2 at 0), A
    double step_x3;   // where it stood when the step began
    std::string cause;
  } cases[] = {
      {"started on top of each other", 3e-7, 3e-7,
       "Atoms 2 and 3 start 3e-07 A apart in STR.DAT (lines 4 and 5): no time step integrates atoms on top of each "
       "other. Move one of the two or remove it."},
      {"started close across the x face", 39.99, 39.99,
       "Atoms 2 and 3 start 0.01 A apart in STR.DAT (lines 4 and 5): no time step integrates atoms on top of each "
       "other. Move one of the two or remove it."},
      {"came together in the run", 2.5, 0.05, "Atoms 2 and 3 were 0.05 A apart when the step began. " + time_step},
      {"at the limit, not too close", 2.5, 0.1, time_step},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StatePtr s = driver_state(3);
    Atoms& a = s->atoms;
    a.LINE[1] = 3, a.LINE[2] = 4, a.LINE[3] = 5;
    a.XREF[1] = a.YREF[1] = a.ZREF[1] = 10.0;  // far from both
    a.XREF[3] = c.start_x3;
    const StepStart start{{0.0, 10.0, 0.0, c.step_x3}, {0.0, 10.0, 0.0, 0.0}, {0.0, 10.0, 0.0, 0.0}};
    try {
      stop_for_atom(*s, 41, 2, {1.5, 0, 0, 1.5, 0, 0, 1.5e16, 0, 0}, false, &start);
      ADD_FAILURE() << "not stopped";
    } catch (const FatalError& e) {
      EXPECT_EQ(std::string(e.what()), head + c.cause);
    }
  }
}

// At a thermal start the drawn velocities are checked before any force is
// evaluated: a temperature beyond reason names the first free atom drawn.
TEST(RunHealth, ThermalStartChecksTheDrawnVelocities) {
  StatePtr s = driver_state(3);
  set_classes(*s, {1, 1, 1});
  for (int i = 1; i <= 3; ++i) s->atoms.XOLD[i] = s->atoms.YOLD[i] = s->atoms.ZOLD[i] = -5.0 + 5.0 * i;
  s->par.TEMP = 1e21;
  ConsoleCapture console;
  Outputs out;
  try {
    thermal_start(*s, out);
    ADD_FAILURE() << "not stopped";
  } catch (const FatalError& e) {
    const std::string what = e.what();
    EXPECT_EQ(what.rfind("the run has gone wrong at the thermal start of step 0: atom 2 moves at ", 0), 0u) << what;
    EXPECT_NE(what.find("use a lower temperature"), std::string::npos) << what;
  }
  EXPECT_EQ(s->dyn.EPAIR + s->dyn.EEMB, 0.0);  // stopped before the forces
  EXPECT_EQ(s->atoms.VY[1], kLaunch);        // atom 1 has its launch velocity, which is sound
}

// ------------------------------------------------------- leftover output files

TEST(LeftoverOutputs, RefusedOnlyWhenTheRunWouldWriteThem) {
  struct Case {
    std::vector<std::string> files;
    int nstep;
    const char* refused;  // nullptr: accepted; else the list the message names
  } cases[] = {
      {{}, 100, nullptr},
      {{"STRY50.DAT"}, 0, "'STRY50.DAT'"},
      {{"ST001.DAT"}, 20, "'ST001.DAT'"},
      {{"ST001.DAT"}, 19, nullptr},
      {{"ST006.DAT"}, 100, nullptr},
      {{"ST005.DAT", "ST003.DAT"}, 100, "'ST003.DAT', 'ST005.DAT'"},
      {{"ST1000.DAT"}, 20000, "'ST1000.DAT'"},
      {{"ST1000.DAT"}, 19999, nullptr},
      {{"ST0001.DAT", "STR.DAT", "EAMVOK.DAT", "fort.67", "fecascade.lock", "console.log"}, 100, nullptr},
      // every kind of output in one message: logs, snapshots (a row by its ends), final files
      {{"STRY50.DAT", "fort.56", "ST002.DAT", "ST004.DAT", "ST003.DAT", "fort.8", "fort.66", "ST001.DAT"},
       100,
       "files this run would write: 'fort.66', 'fort.8', 'ST001.DAT' to 'ST004.DAT' (4 snapshots), 'fort.56', "
       "'STRY50.DAT'. "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.files) + " " + std::to_string(c.nstep));
    TempDir dir;
    for (const std::string& f : c.files) write_file(dir / f, "x\n");
    if (c.refused == nullptr) {
      EXPECT_NO_THROW(refuse_existing_outputs(dir.path().string(), c.nstep));
    } else {
      try {
        refuse_existing_outputs(dir.path().string(), c.nstep);
        ADD_FAILURE() << "accepted";
      } catch (const FatalError& e) {
        EXPECT_NE(std::string(e.what()).find(c.refused), std::string::npos) << e.what();
      }
    }
  }
}
