// The cascade protocol: its file, its energy bookkeeping, its independence
// of the thread count, and what it refuses.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "integrate/protocol.hpp"
#include "setup/inputs.hpp"
#include "test_support.hpp"

namespace fe::testing {
namespace {

struct EnergyRow {
  double time, dt, temperature, potential, kinetic, total, taken_out, pressure, electronic_loss, fastest;
};

std::vector<EnergyRow> energy_rows(const fs::path& csv) {
  std::istringstream in(read_file(csv));
  std::string line;
  // the program's files end their lines with CR LF
  auto next_line = [&in, &line] {
    if (!std::getline(in, line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  };
  next_line();
  EXPECT_EQ(line,
            "time_ps,step_fs,temperature_K,potential_eV,kinetic_eV,total_eV,taken_out_eV,pressure_GPa,electronic_loss_eV,"
            "fastest_atom_eV");
  std::vector<EnergyRow> rows;
  while (next_line()) {
    EnergyRow r{};
    EXPECT_EQ(std::sscanf(line.c_str(), "%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf", &r.time, &r.dt, &r.temperature,
                          &r.potential, &r.kinetic, &r.total, &r.taken_out, &r.pressure, &r.electronic_loss,
                          &r.fastest),
              10)
        << line;
    rows.push_back(r);
  }
  return rows;
}

// Least-squares slope of y over x.
double slope(const std::vector<double>& x, const std::vector<double>& y) {
  const double n = static_cast<double>(x.size());
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (std::size_t k = 0; k < x.size(); ++k) {
    sx += x[k];
    sy += y[k];
    sxx += x[k] * x[k];
    sxy += x[k] * y[k];
  }
  return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

// A crystal of cells^3 bcc cells at 300 K with a protocol and, when
// `energy` is positive, a knock-on file launching atom 1 with it.
void write_protocol_run(const fs::path& dir, int cells, const Protocol& p, double energy) {
  write_inputs(dir, run_parameters(10), bcc_crystal(cells));
  write_file(dir / PROTOCOL_FILE_NAME, protocol_file_text(p));
  if (energy > 0.0) {
    KnockOn k;
    k.energy = energy;
    k.direction = {1.0, 2.0, 3.0};
    write_file(dir / "PKA.DAT", knock_on_file_text(k));
  }
}

TEST(ProtocolFile, ReadsBackWhatItWrites) {
  Protocol p;
  p.thermostat = Thermostat::None;
  p.border = 4.5;
  p.damping = 0.25;
  p.time = 3.0;
  p.max_move = 0.02;
  p.max_dt = 1.5;
  p.max_energy = 12.5;
  p.equilibrate = 0.0;
  p.output = 0.005;
  p.snapshot = 0.5;
  p.launch = false;
  p.seed = 4000000000u;
  const Protocol q = read_protocol_text("PROTOCOL.DAT", protocol_file_text(p));
  EXPECT_EQ(q.thermostat, p.thermostat);
  EXPECT_EQ(q.border, p.border);
  EXPECT_EQ(q.damping, p.damping);
  EXPECT_EQ(q.time, p.time);
  EXPECT_EQ(q.max_move, p.max_move);
  EXPECT_EQ(q.max_dt, p.max_dt);
  EXPECT_EQ(q.max_energy, p.max_energy);
  EXPECT_EQ(q.equilibrate, p.equilibrate);
  EXPECT_EQ(q.output, p.output);
  EXPECT_EQ(q.snapshot, p.snapshot);
  EXPECT_EQ(q.launch, p.launch);
  EXPECT_EQ(q.seed, p.seed);
}

TEST(ProtocolFile, RefusesBadLinesWithFileAndLine) {
  const std::string good = protocol_file_text(Protocol{});
  // line 1 is the heading comment; the settings follow in order from line 2
  auto replaced = [&good](const std::string& from, const std::string& to) {
    std::string t = good;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  const struct {
    std::string text, message;
  } cases[] = {
      {replaced("border 6 A", "border 6 nm"), "PROTOCOL.DAT line 3: border must be given in A, not nm"},
      {replaced("border 6 A", "border 6"), "PROTOCOL.DAT line 3: border must be given in A, written after the value"},
      {replaced("damping 0.1 ps", "damping 0 ps"), "PROTOCOL.DAT line 4: damping must be positive, found 0"},
      {replaced("time 10 ps", "time ten ps"), "PROTOCOL.DAT line 5: time: 'ten' is not a number"},
      {replaced("thermostat border", "thermostat nose-hoover"), "PROTOCOL.DAT line 2: thermostat must be border or none"},
      {replaced("launch yes", "launch yes please"), "PROTOCOL.DAT line 12: unexpected 'please'"},
      {replaced("seed 0", "seed -1"), "PROTOCOL.DAT line 13: seed must be an integer"},
      {good + "temperature 300 K\n", "PROTOCOL.DAT line 17: unknown setting 'temperature'"},
      {good + "time 5 ps\n", "PROTOCOL.DAT line 17: time is set a second time (first on line 5)"},
      {replaced("max-dt 2 fs", "# max-dt 2 fs"), "PROTOCOL.DAT line 16: the file ends without the setting max-dt"},
      {replaced("electronic-stopping off", "electronic-stopping srim"),
       "PROTOCOL.DAT line 14: electronic-stopping must be off, lindhard or table, found 'srim'"},
      {replaced("stopping-cutoff 10 eV", "stopping-cutoff -1 eV"),
       "PROTOCOL.DAT line 15: stopping-cutoff must be 0 or more, found -1"},
      {replaced("electronic-stopping off", "electronic-stopping table"),
       "PROTOCOL.DAT line 16: electronic-stopping table needs the table's file as stopping-table, found none"},
      {replaced("stopping-table none", "stopping-table Fe.elstop"),
       "PROTOCOL.DAT line 16: stopping-table names 'Fe.elstop', but electronic-stopping is off"},
  };
  for (const auto& c : cases) {
    try {
      (void)read_protocol_text("PROTOCOL.DAT", c.text);
      ADD_FAILURE() << "accepted:\n" << c.text;
    } catch (const FatalError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(ProtocolSetup, WritesTheProtocolFileAndRemovesAnEarlierOne) {
  TempDir dir;
  fesetup::Settings s;
  s.cells = fesetup::Cells(4);
  s.protocol = Protocol{};
  s.protocol->time = 2.5;
  fesetup::write_inputs(dir.path().string(), s, Existing::Refuse);
  EXPECT_EQ(read_protocol_file((dir / PROTOCOL_FILE_NAME).string()).time, 2.5);
  s.protocol.reset();
  fesetup::write_inputs(dir.path().string(), s, Existing::Replace);
  EXPECT_FALSE(fs::exists(dir / PROTOCOL_FILE_NAME));
}

// Without a thermostat or a knock-on, velocity Verlet keeps the total
// energy: a straight-line fit over 1 ps after equilibration drifts by far
// less than the step's own fluctuation.
TEST(ProtocolRun, KeepsTheEnergyWithoutThermostat) {
  TempDir dir;
  Protocol p;
  p.thermostat = Thermostat::None;
  p.launch = false;
  p.equilibrate = 0.2;
  p.time = 1.0;
  p.output = 0.02;
  p.snapshot = 1.0;
  write_protocol_run(dir.path(), 4, p, 0.0);
  const ProgramResult r = run_program(dir.path(), 1);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<EnergyRow> rows = energy_rows(dir / "energy.csv");
  ASSERT_GE(rows.size(), 50u);
  std::vector<double> t, e;
  for (const EnergyRow& row : rows) {
    t.push_back(row.time);
    e.push_back(row.total / 128.0);
    EXPECT_EQ(row.taken_out, 0.0);
  }
  EXPECT_GT(rows.back().temperature, 100.0);  // a warm crystal, not a still one
  const double drift = std::fabs(slope(t, e));  // eV per atom per ps
  std::printf("drift without thermostat: %.3g eV per atom per ps\n", drift);
  EXPECT_LT(drift, 1e-5);
}

// With the border thermostat, the energy the thermostat takes out accounts
// for what the crystal loses: total plus taken out stays at its value at
// the launch, within a small part of the knock-on energy.
TEST(ProtocolRun, TotalPlusTakenOutKeepsTheKnockOnEnergy) {
  TempDir dir;
  Protocol p;
  p.border = 3.0;
  p.equilibrate = 0.1;
  p.time = 0.3;
  p.output = 0.01;
  p.snapshot = 0.1;
  const double knock_on = 1000.0;
  write_protocol_run(dir.path(), 5, p, knock_on);
  const ProgramResult r = run_program(dir.path(), 1);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<EnergyRow> rows = energy_rows(dir / "energy.csv");
  ASSERT_GE(rows.size(), 30u);
  EXPECT_GT(rows.front().fastest, 0.99 * knock_on);
  double worst = 0.0;
  for (const EnergyRow& row : rows)
    worst = std::max(worst, std::fabs((row.total + row.taken_out) - rows.front().total));
  std::printf("total + taken out: at most %.3g eV from its start, %.3g of the knock-on energy; taken out %.4g eV\n",
              worst, worst / knock_on, rows.back().taken_out);
  EXPECT_GT(rows.back().taken_out, 1.0);  // the border did take energy out
  EXPECT_LT(worst, 1e-3 * knock_on);
  EXPECT_TRUE(fs::exists(dir / "ST001.DAT"));
  EXPECT_TRUE(fs::exists(dir / "STRY50.DAT"));
}

TEST(ProtocolRun, SameBytesAtOneAndTwoThreads) {
  TempDir one, two;
  Protocol p;
  p.border = 3.0;
  p.equilibrate = 0.02;
  p.time = 0.05;
  p.output = 0.005;
  p.snapshot = 0.02;
  for (const TempDir* dir : {&one, &two}) write_protocol_run(dir->path(), 6, p, 500.0);
  const ProgramResult r1 = run_program(one.path(), 1), r2 = run_program(two.path(), 2);
  ASSERT_EQ(r1.status, 0) << r1.err;
  ASSERT_EQ(r2.status, 0) << r2.err;
  for (const char* name : {"energy.csv", "ST001.DAT", "ST002.DAT", "fort.99", "STRY50.DAT"})
    EXPECT_EQ(read_file(one / name), read_file(two / name)) << name;
}

}  // namespace
}  // namespace fe::testing
