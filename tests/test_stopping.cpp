// Electronic stopping: the table reader's refusals, the stopping power's
// convention, a free atom's flight against the exact decay of a velocity-
// proportional friction, the cut-off, and a knock-on run that keeps total +
// taken out + electronic loss and the same bytes at one and two threads.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "analyze_support.hpp"
#include "campaign/collect.hpp"
#include "child_run.hpp"
#include "kill_support.hpp"
#include "core/error.hpp"
#include "driver/input.hpp"
#include "integrate/protocol.hpp"
#include "integrate/stopping.hpp"
#include "integrate/verlet.hpp"
#include "lattice_fixture.hpp"

namespace {

using namespace fe;
using namespace fe::testing;

TEST(StoppingTable, RefusesBadLinesWithFileAndLine) {
  const struct {
    std::string text, message;
  } cases[] = {
      {"# E S\n100 1.0\n200\n", "Fe.elstop line 3: a line holds two numbers, the energy (eV) and the stopping power (eV/A); found 1"},
      {"100 1.0 2.0\n", "Fe.elstop line 1: a line holds two numbers"},
      {"100 one\n", "Fe.elstop line 1: the stopping power 'one' is not a number"},
      {"100 1\n200 inf\n", "Fe.elstop line 2: the stopping power 'inf' is not a number"},
      {"100 1\n200 0\n", "Fe.elstop line 2: the stopping power must be positive, found 0"},
      {"-5 1\n", "Fe.elstop line 1: the energy must be positive, found -5"},
      {"100 1\n\n# gap\n100 2\n", "Fe.elstop line 4: the energies must increase: 100 eV is not above the energy on line 1"},
      {"100 1\n300 2\n200 3\n", "Fe.elstop line 3: the energies must increase"},
      {"# only a comment\n\n", "Fe.elstop line 2: the stopping table ends without a line"},
  };
  for (const auto& c : cases) {
    try {
      (void)read_stopping_table_text("Fe.elstop", c.text);
      ADD_FAILURE() << "accepted:\n" << c.text;
    } catch (const FatalError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// LAMMPS's convention: linear between two energies, nothing below the first
// energy (or at the cut-off), and an energy past the last one flagged.
TEST(StoppingTable, InterpolatesLinearlyAndFlagsEnergiesPastItsEnd) {
  const ElectronicStopping s =
      ElectronicStopping::from_table(10.0, read_stopping_table_text("t", "# E S\n 50 2 # first\n150 4\r\n1000 10\n"));
  EXPECT_EQ(s.power(IRON, 20.0), 0.0) << "below the first energy";
  EXPECT_EQ(s.power(IRON, 50.0), 2.0);
  EXPECT_DOUBLE_EQ(s.power(IRON, 100.0), 3.0);
  EXPECT_DOUBLE_EQ(s.power(HELIUM, 575.0), 7.0) << "one column for both species";
  EXPECT_EQ(s.power(IRON, 1000.0), 10.0);
  EXPECT_EQ(s.beyond_table(1000.0), 0.0);
  EXPECT_EQ(s.beyond_table(1000.5), 1000.0);
  const ElectronicStopping above_first = ElectronicStopping::from_table(60.0, read_stopping_table_text("t", "50 2\n150 4\n"));
  EXPECT_EQ(above_first.power(IRON, 60.0), 0.0) << "at the cut-off";
}

// k_L = 1.212 Z1^(7/6) Z2 / ((Z1^(2/3) + Z2^(2/3))^(3/2) M1^(1/2)), worked out
// by hand: 2.566 eV^(1/2) A^2 for iron in iron, 1.060 for helium in iron;
// times 2 / a^3 = 0.07756 atoms/A^3 at the program's lattice constant.
TEST(Lindhard, CoefficientsOfIronAndHeliumInIron) {
  EXPECT_NEAR(lindhard_coefficient(26, 55.845, 26), 2.566, 0.001);
  EXPECT_NEAR(lindhard_coefficient(2, 4.0026, 26), 1.060, 0.001);
  EXPECT_NEAR(iron_atomic_density(LATTICE_CONSTANT), 0.07756, 0.00001);
  const ElectronicStopping s = ElectronicStopping::lindhard(10.0, LATTICE_CONSTANT);
  EXPECT_NEAR(s.power(IRON, 10000.0), 0.1990 * 100.0, 0.01);
  EXPECT_EQ(s.power(IRON, 10.0), 0.0);
  // a run's a0 sets the density the friction acts in: iron's own 2.8665 A
  // gives 0.08492 atoms/A^3, and the friction scales with it
  Protocol p;
  p.a0 = 2.8665;
  p.electronic_stopping = StoppingModel::Lindhard;
  EXPECT_NEAR(iron_atomic_density(2.8665), 0.08492, 0.00001);
  EXPECT_DOUBLE_EQ(protocol_stopping(p).power(IRON, 10000.0),
                   lindhard_coefficient(26, 55.845, 26) * iron_atomic_density(2.8665) * 100.0);
}

// Two iron atoms far beyond the cut-off of the pair laws: atom 1 flies
// along x and feels no force but the friction, atom 2 rests.
struct FreeFlight {
  StatePtr s = make_state();
  Outputs out;
  ProtocolState p{2};
  FreeFlight(double energy_ev) {
    Lattice lat;
    lat.half_edge = 20.0;
    lat.x = {0.0, 0.0};
    lat.y = {0.0, 15.0};
    lat.z = {0.0, 15.0};
    load(*s, lat);
    s->atoms.VX[1] = std::sqrt(2.0 * energy_ev * EUNIT / ATOM_MASS);
    s->atoms.VY[1] = s->atoms.VZ[1] = 0.0;
    s->atoms.VX[2] = s->atoms.VY[2] = s->atoms.VZ[2] = 0.0;
    protocol_forces(*s, out);
  }
  double kinetic() const { return 0.5 * ATOM_MASS * s->atoms.VX[1] * s->atoms.VX[1] / EUNIT; }
  // Flies for `time` s with the protocol's steps; returns the time flown.
  double fly(double time, const ElectronicStopping& stopping) {
    const LangevinSettings none{0.0, 1.0, 0};
    double t = 0.0;
    while (t < time) {
      const double dt = std::min(choose_step(*s, {0.05, 2e-15, 30.0}), time - t);
      verlet_step(*s, out, p, none, dt, stopping);
      t += dt;
    }
    return t;
  }
};

// S = k sqrt(E) is the friction m dv/dt = -m gamma v with
// gamma = k sqrt(EUNIT / (2 m)): E(t) = E0 exp(-2 gamma t). The loss logged
// is the kinetic energy lost, to rounding (the step's kick and its work
// are the same product).
TEST(Lindhard, FreeAtomDecaysExponentiallyAndItsLossIsLogged) {
  FreeFlight f(1000.0);
  const ElectronicStopping lindhard = ElectronicStopping::lindhard(10.0, LATTICE_CONSTANT);
  const double t = f.fly(50e-15, lindhard);
  const double k = lindhard_coefficient(26, 55.845, 26) * iron_atomic_density(LATTICE_CONSTANT);
  const double gamma = k * std::sqrt(EUNIT / (2.0 * ATOM_MASS));
  const double expected = 1000.0 * std::exp(-2.0 * gamma * t);
  EXPECT_GT(1000.0 - expected, 100.0) << "the flight is long enough to lose much";
  EXPECT_NEAR(f.kinetic(), expected, 1e-4 * (1000.0 - expected));
  EXPECT_NEAR(f.p.electronic_loss, 1000.0 - f.kinetic(), 1e-9 * 1000.0);
  EXPECT_EQ(f.s->atoms.VY[1], 0.0);
  EXPECT_EQ(f.s->atoms.VX[2], 0.0) << "the resting atom feels nothing";
}

TEST(Lindhard, AtomsAtOrBelowTheCutOffFeelNothing) {
  for (const double energy : {5.0, 10.0}) {
    FreeFlight f(energy);
    const double v = f.s->atoms.VX[1];
    f.fly(20e-15, ElectronicStopping::lindhard(10.0, LATTICE_CONSTANT));
    EXPECT_EQ(f.s->atoms.VX[1], v) << energy << " eV";
    EXPECT_EQ(f.p.electronic_loss, 0.0);
  }
  FreeFlight above(10.5);
  above.fly(20e-15, ElectronicStopping::lindhard(10.0, LATTICE_CONSTANT));
  EXPECT_LT(above.kinetic(), 10.5);
  EXPECT_GT(above.p.electronic_loss, 0.0);
}

TEST(StoppingTable, AnAtomPastTheTableStopsTheRunNamingIt) {
  FreeFlight f(2000.0);
  const ElectronicStopping s = ElectronicStopping::from_table(10.0, read_stopping_table_text("t", "50 2\n1000 4\n"));
  try {
    f.fly(1e-15, s);
    ADD_FAILURE() << "flew on";
  } catch (const FatalError& e) {
    EXPECT_NE(std::string(e.what()).find("atom 1 has a kinetic energy of 2000"), std::string::npos) << e.what();
  }
}

// ------------------------------------------------------- a knock-on run

struct EnergyColumns {
  std::vector<double> total, taken_out, loss;
};

EnergyColumns energy_columns(const fs::path& csv) {
  std::istringstream in(read_file(csv));
  std::string line;
  std::getline(in, line);
  EXPECT_NE(line.find("pressure_GPa,electronic_loss_eV,fastest_atom_eV"), std::string::npos) << line;
  EnergyColumns c;
  while (std::getline(in, line)) {
    double v[10];
    EXPECT_EQ(std::sscanf(line.c_str(), "%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf", &v[0], &v[1], &v[2], &v[3], &v[4],
                          &v[5], &v[6], &v[7], &v[8], &v[9]),
              10);
    c.total.push_back(v[5]);
    c.taken_out.push_back(v[6]);
    c.loss.push_back(v[8]);
  }
  return c;
}

void write_stopping_run(const fs::path& dir, StoppingModel model) {
  write_crystal_inputs(dir, 10);
  Protocol p;
  p.thermostat = Thermostat::None;
  p.equilibrate = 0.02;
  p.time = 0.05;
  p.output = 0.005;
  p.snapshot = 0.025;
  p.seed = 3;
  p.electronic_stopping = model;
  if (model == StoppingModel::Table) {
    p.stopping_table = STOPPING_TABLE_FILE;
    write_file(dir / STOPPING_TABLE_FILE, "# E (eV) S (eV/A)\n10 0.6\n100 2.0\n1000 6.3\n");
  }
  write_file(dir / PROTOCOL_FILE_NAME, protocol_file_text(p));
  KnockOn k;
  k.energy = 500.0;
  k.direction = {1.0, 2.0, 3.0};
  write_file(dir / "PKA.DAT", knock_on_file_text(k));
}

// Lindhard and a table: the loss grows, total + taken out + loss stays
// within 0.1 % of the knock-on energy, and two threads give the same bytes.
TEST(StoppingRun, KeepsTheEnergyWithTheLossAndTheBytesAtTwoThreads) {
  for (const StoppingModel model : {StoppingModel::Lindhard, StoppingModel::Table}) {
    SCOPED_TRACE(model == StoppingModel::Lindhard ? "lindhard" : "table");
    TempDir one, two, streams;
    write_stopping_run(one.path(), model);
    write_stopping_run(two.path(), model);
    const Finished a = run_to_end(one.path(), {{}, {threads(1)}, "/dev/null", streams / "err1"});
    ASSERT_EQ(a.status, 0) << a.err;
    const Finished b = run_to_end(two.path(), {{}, {threads(2)}, "/dev/null", streams / "err2"});
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(differences(one.path(), two.path()), "");
    const EnergyColumns c = energy_columns(one / "energy.csv");
    ASSERT_GE(c.total.size(), 5u);
    EXPECT_EQ(c.loss.front(), 0.0);
    EXPECT_GT(c.loss.back(), 1.0) << "a 500 eV knock-on loses some of it to the electrons";
    for (std::size_t r = 0; r < c.total.size(); ++r)
      EXPECT_NEAR(c.total[r] + c.taken_out[r] + c.loss[r], c.total.front(), 0.5) << "row " << r;
    if (model != StoppingModel::Lindhard) continue;
    // a campaign takes the loss and the damage energy from the analysed run
    ASSERT_EQ(viz_test::run_analyze(one.path()), 0) << fe::testing::read_file(one / "analyze.err");
    const fecampaign::CascadeResults r = fecampaign::read_cascade_results(one.path().string());
    auto result = [&r](std::string_view column) {
      for (std::size_t k = 0; k < fecampaign::result_names().size(); ++k)
        if (column == fecampaign::result_names()[k].column) return r.values.at(k);
      return std::optional<double>();
    };
    EXPECT_EQ(result("electronic_loss_ev"), c.loss.back());
    EXPECT_EQ(result("damage_energy_ev"), 500.0 - c.loss.back());
  }
}

}  // namespace
