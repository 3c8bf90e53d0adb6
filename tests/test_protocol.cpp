// The cascade protocol: its file, its energy bookkeeping, its independence
// of the thread count, and what it refuses.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "driver/input.hpp"
#include "driver/protocol_run.hpp"
#include "integrate/draws.hpp"
#include "integrate/protocol.hpp"
#include "lattice_fixture.hpp"
#include "potential_files.hpp"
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

// A structure file as records: the atom count's line, the box's and one of
// five numbers per atom, whether the file breaks a record over two lines
// (the program's list-directed STRY50.DAT) or not (STR.DAT).
std::vector<std::vector<double>> structure_records(const fs::path& file) {
  std::istringstream in(read_file(file));
  std::vector<double> all;
  for (std::string f; in >> f;) all.push_back(std::strtod(f.c_str(), nullptr));  // Fortran's 0.0E+000 too
  const std::size_t head = file.filename() == "STR.DAT" || file.filename() == "QUENCHED.DAT" ? 1 : 4;
  std::vector<std::vector<double>> records = {{all.begin(), all.begin() + head}, {all.begin() + head, all.begin() + head + 3}};
  for (std::size_t k = head + 3; k + 5 <= all.size(); k += 5) records.emplace_back(all.begin() + k, all.begin() + k + 5);
  return records;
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
  p.a0 = 2.8665;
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
  p.quench = false;
  p.quench_force = 0.025;
  p.quench_steps = 123;
  p.electronic_stopping = StoppingModel::Lindhard;
  p.stopping_cutoff = 5.5;
  const Protocol q = read_protocol_text("PROTOCOL.DAT", protocol_file_text(p));
  EXPECT_EQ(q.a0, p.a0);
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
  EXPECT_EQ(q.quench, p.quench);
  EXPECT_EQ(q.quench_force, p.quench_force);
  EXPECT_EQ(q.quench_steps, p.quench_steps);
  EXPECT_EQ(q.electronic_stopping, p.electronic_stopping);
  EXPECT_EQ(q.stopping_cutoff, p.stopping_cutoff);
}

// A file written before the electronic stopping existed (no such lines)
// still reads, with the stopping off; any other setting missing is refused.
TEST(ProtocolFile, FilesWithoutTheStoppingLinesReadWithStoppingOff) {
  Protocol p;
  p.electronic_stopping = StoppingModel::Lindhard;
  std::string text = protocol_file_text(p);
  for (const char* name : {"electronic-stopping", "stopping-cutoff", "stopping-table"}) {
    const std::size_t at = text.find(std::string("\n") + name + " ");
    ASSERT_NE(at, std::string::npos) << name;
    text.erase(at + 1, text.find('\n', at + 1) - at);
  }
  const Protocol q = read_protocol_text("PROTOCOL.DAT", text);
  EXPECT_EQ(q.electronic_stopping, StoppingModel::Off);
  EXPECT_EQ(q.stopping_table, "none");
  EXPECT_EQ(q.stopping_cutoff, Protocol().stopping_cutoff);
}

// The snapshot form: a new file says defects, each value reads back, and
// a file written before the setting (no such line) means full, what those
// runs wrote.
TEST(ProtocolFile, SnapshotFormDefaultsToDefectsAndAnOlderFileMeansFull) {
  const std::string text = protocol_file_text(Protocol{});
  EXPECT_NE(text.find("\nsnapshot-form defects "), std::string::npos) << text;
  for (const SnapshotForm form : {SnapshotForm::Full, SnapshotForm::Defects}) {
    Protocol p;
    p.snapshot_form = form;
    EXPECT_EQ(read_protocol_text("PROTOCOL.DAT", protocol_file_text(p)).snapshot_form, form);
  }
  std::string older = text;
  const std::size_t at = older.find("\nsnapshot-form ");
  older.erase(at + 1, older.find('\n', at + 1) - at);
  EXPECT_EQ(older.find("snapshot-form"), std::string::npos);
  EXPECT_EQ(read_protocol_text("PROTOCOL.DAT", older).snapshot_form, SnapshotForm::Full);
}

// The potential: builtin in a new file and in one written before the
// setting; a file's name and its elements read back as written.
TEST(ProtocolFile, PotentialIsBuiltinUnlessAFileAndItsElementsAreNamed) {
  const std::string text = protocol_file_text(Protocol{});
  EXPECT_NE(text.find("\npotential builtin "), std::string::npos) << text;
  EXPECT_NE(text.find("\nelements none "), std::string::npos) << text;
  std::string older = text;
  for (const char* name : {"potential", "elements"}) {
    const std::size_t at = older.find(std::string("\n") + name + " ");
    older.erase(at + 1, older.find('\n', at + 1) - at);
  }
  const Protocol o = read_protocol_text("PROTOCOL.DAT", older);
  EXPECT_FALSE(o.potential_file());
  EXPECT_EQ(o.elements, "none");
  for (const auto& [file, elements] : {std::pair{"Fe_mm.eam.fs", "Fe"}, std::pair{"FeHe.eam.alloy", "Fe,He"}}) {
    Protocol p;
    p.potential = file;
    p.elements = elements;
    const Protocol q = read_protocol_text("PROTOCOL.DAT", protocol_file_text(p));
    EXPECT_TRUE(q.potential_file());
    EXPECT_EQ(q.potential, file);
    EXPECT_EQ(q.elements, elements);
  }
  Protocol two;
  two.potential = "FeHe.eam.alloy";
  two.elements = "Fe,He";
  EXPECT_EQ(protocol_element_names(two), (std::vector<std::string>{"Fe", "He"}));
}

TEST(ProtocolFile, RefusesBadLinesWithFileAndLine) {
  const std::string good = protocol_file_text(Protocol{});
  // line 1 is the heading comment; the settings follow in order from line 2 (a0 first)
  auto replaced = [&good](const std::string& from, const std::string& to) {
    std::string t = good;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  const struct {
    std::string text, message;
  } cases[] = {
      {replaced("border 6 A", "border 6 nm"), "PROTOCOL.DAT line 4: border must be given in A, not nm"},
      {replaced("border 6 A", "border 6"), "PROTOCOL.DAT line 4: border must be given in A, written after the value"},
      {replaced("damping 0.1 ps", "damping 0 ps"), "PROTOCOL.DAT line 5: damping must be positive, found 0"},
      {replaced("time 10 ps", "time ten ps"), "PROTOCOL.DAT line 6: time: 'ten' is not a number"},
      {replaced("thermostat border", "thermostat nose-hoover"), "PROTOCOL.DAT line 3: thermostat must be border or none"},
      {replaced("launch yes", "launch yes please"), "PROTOCOL.DAT line 13: unexpected 'please'"},
      {replaced("seed 0", "seed -1"), "PROTOCOL.DAT line 14: seed must be an integer"},
      {good + "temperature 300 K\n", "PROTOCOL.DAT line 24: unknown setting 'temperature'"},
      {good + "time 5 ps\n", "PROTOCOL.DAT line 24: time is set a second time (first on line 6)"},
      {replaced("max-dt 2 fs", "# max-dt 2 fs"), "PROTOCOL.DAT line 23: the file ends without the setting max-dt"},
      {replaced("a0 2.95432186126709 A", "a0 2.87 nm"), "PROTOCOL.DAT line 2: a0 must be given in A, not nm"},
      {replaced("a0 2.95432186126709 A", "a0 0 A"), "PROTOCOL.DAT line 2: a0 must be positive, found 0"},
      {replaced("a0 2.95432186126709 A", "a0 -2.9 A"), "PROTOCOL.DAT line 2: a0 must be positive, found -2.9"},
      {replaced("a0 2.95432186126709 A", "a0 inf A"), "PROTOCOL.DAT line 2: a0: 'inf' is not a number"},
      {replaced("a0 2.95432186126709 A", ""), "the file ends without the setting a0"},
      {replaced("quench yes", "quench maybe"), "PROTOCOL.DAT line 15: quench must be yes or no"},
      {replaced("quench-force 0.001 eV/A", "quench-force 0.001 eV"), "PROTOCOL.DAT line 16: quench-force must be given in eV/A, not eV"},
      {replaced("quench-steps 5000", "quench-steps 0"), "PROTOCOL.DAT line 17: quench-steps must be an integer from 1"},
      {replaced("electronic-stopping off", "electronic-stopping srim"),
       "PROTOCOL.DAT line 18: electronic-stopping must be off, lindhard or table, found 'srim'"},
      {replaced("stopping-cutoff 10 eV", "stopping-cutoff -1 eV"),
       "PROTOCOL.DAT line 19: stopping-cutoff must be 0 or more, found -1"},
      {replaced("electronic-stopping off", "electronic-stopping table"),
       "PROTOCOL.DAT line 20: electronic-stopping table needs the table's file as stopping-table, found none"},
      {replaced("stopping-table none", "stopping-table Fe.elstop"),
       "PROTOCOL.DAT line 20: stopping-table names 'Fe.elstop', but electronic-stopping is off"},
      {replaced("snapshot-form defects", "snapshot-form xyz"),
       "PROTOCOL.DAT line 21: snapshot-form must be full or defects, found 'xyz'"},
      {replaced("snapshot-form defects", "snapshot-form"), "PROTOCOL.DAT line 21: snapshot-form has no value"},
      {replaced("potential builtin", "potential Fe_mm.eam"),
       "PROTOCOL.DAT line 22: the potential file Fe_mm.eam is not named as a setfl file"},
      {replaced("potential builtin", "potential pots/Fe_mm.eam.fs"),
       "PROTOCOL.DAT line 22: potential 'pots/Fe_mm.eam.fs' names a folder"},
      {replaced("potential builtin", "potential Fe_mm.eam.fs"), "PROTOCOL.DAT line 22: potential Fe_mm.eam.fs needs elements"},
      {replaced("elements none", "elements Fe,He"),
       "PROTOCOL.DAT line 23: elements names Fe,He, but the potential is builtin"},
      {replaced("elements none", "elements Fe,,He"), "PROTOCOL.DAT line 23: elements: 'Fe,,He' is not a list"},
      {replaced("elements none", "elements"), "PROTOCOL.DAT line 23: elements has no value"},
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

// A crystal at 0 K, still but for atom 1, launched with `energy` along
// (1, 2, 3), run with the potential file `file` (its text `text`) naming
// `elements`, for a handful of steps each logged.
void write_potential_run(const fs::path& dir, int cells, double a0, const std::string& file, const std::string& text,
                         const std::string& elements, double energy,
                         StoppingModel stopping = StoppingModel::Off) {
  ParameterValues v = run_parameters(10);
  v.temp = 0.0;
  write_inputs(dir, v, bcc_crystal(cells));
  Protocol p;
  p.a0 = a0;
  p.thermostat = Thermostat::None;
  p.equilibrate = 0.0;
  p.time = 0.005;
  p.output = 1e-6;
  p.snapshot = 1.0;
  p.quench = false;
  p.potential = file;
  p.elements = elements;
  p.electronic_stopping = stopping;
  write_file(dir / PROTOCOL_FILE_NAME, protocol_file_text(p));
  write_file(dir / file, text);
  KnockOn k;
  k.energy = energy;
  k.direction = {1.0, 2.0, 3.0};
  write_file(dir / "PKA.DAT", knock_on_file_text(k));
}

// The file's mass, four times iron's, is the dynamics': the knock-on leaves
// with the energy of the knock-on file at that mass, and the first step is
// the one in which it moves max-move at the speed of that energy (the
// crystal is still and on its sites, so no force bends the step).
TEST(ProtocolPotential, TheRunTakesTheFilesMassForTheLaunchAndTheSteps) {
  if (!fs::exists(MENDELEV_IRON)) GTEST_SKIP() << MENDELEV_IRON << " is missing (Debian's lammps-data)";
  TempDir dir;
  const double mass_u = 4.0 * 55.845, energy = 100.0;
  write_potential_run(dir.path(), 5, LATTICE_CONSTANT, "heavy.eam.fs", mendelev_iron_with(mass_u, 5.3), "Fe", energy);
  const ProgramResult r = run_program(dir.path(), 1);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<EnergyRow> rows = energy_rows(dir / "energy.csv");
  ASSERT_GE(rows.size(), 2u);
  EXPECT_NEAR(rows[0].kinetic, energy, 1e-9 * energy);
  EXPECT_NEAR(rows[0].fastest, energy, 1e-9 * energy);
  const double mass = mass_u * 1.66053906660e-24;  // g
  const double speed = std::sqrt(2.0 * energy * EUNIT / mass);  // A/s
  const double first_step_fs = Protocol().max_move / speed / 1e-15;
  EXPECT_NEAR(rows[1].dt, first_step_fs, 1e-6 * first_step_fs);
}

// What the run cannot do with its potential file is refused before
// anything is written: a species the elements do not name, an element the
// file lacks, a box not over twice the file's cut-off (at the structure's
// own size, and once scaled to the protocol's a0), Lindhard stopping (whose
// coefficients are iron's and helium's) with other elements.
TEST(ProtocolPotential, RefusesASpeciesWithoutAnElementAndABoxTooSmallForTheCutoff) {
  const fs::path iron_phosphorus = MENDELEV_IRON.parent_path() / "FeP_mm.eam.fs";
  if (!fs::exists(MENDELEV_IRON) || !fs::exists(iron_phosphorus))
    GTEST_SKIP() << MENDELEV_IRON << " or FeP_mm.eam.fs is missing (Debian's lammps-data)";
  const std::string iron = read_file(MENDELEV_IRON);
  const struct {
    int cells;
    double a0;
    std::string text, elements, message;
    bool helium;
    StoppingModel stopping = StoppingModel::Off;
  } cases[] = {
      {5, LATTICE_CONSTANT, iron, "Fe", "STR.DAT line 253: STR.DAT has species 2 (atom 251) but PROTOCOL.DAT's "
                                        "elements name only Fe (species 1 to 1)", true},
      {5, LATTICE_CONSTANT, iron, "He", "Fe.eam.fs has no element He (it has Fe)", false},
      {4, LATTICE_CONSTANT, mendelev_iron_with(55.845, 6.0), "Fe",
       "Fe.eam.fs: the box edge along x is 11.82 A, not over twice the file's 6 A cut-off", false},
      {4, 2.6, iron, "Fe", "PROTOCOL.DAT: with a0 2.6 A the box edge along x is 10.4 A, not over twice the 5.3 A cut-off",
       false},
      {5, LATTICE_CONSTANT, read_file(iron_phosphorus), "P,Fe",
       "PROTOCOL.DAT: electronic-stopping lindhard takes species 1 as iron and 2 as helium in iron, but elements is "
       "P,Fe",
       false, StoppingModel::Lindhard},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    TempDir dir;
    write_potential_run(dir.path(), c.cells, c.a0, "Fe.eam.fs", c.text, c.elements, 50.0, c.stopping);
    if (c.helium) {
      StructureContent crystal = bcc_crystal(c.cells);
      crystal.atoms.push_back({0.25, 0.5, 0.0, HELIUM, FREE});
      write_file(dir / "STR.DAT", structure_file_text(crystal));
    }
    const ProgramResult r = run_program(dir.path(), 1);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "energy.csv"));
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

// The Langevin noise: mean 0, variance 1 and no correlation between the
// axes, within the bounds of a uniform draw, over many atoms and steps.
TEST(LangevinNoise, HasMeanZeroUnitVarianceAndUncorrelatedAxes) {
  double sum[3] = {}, square[3] = {}, cross = 0.0, largest = 0.0;
  const int atoms = 1000, steps = 200;
  for (int i = 1; i <= atoms; ++i)
    for (int step = 0; step < steps; ++step) {
      const std::array<double, 3> r = uniform_triple(7, DrawPurpose::LangevinNoise, i, step);
      for (int axis = 0; axis < 3; ++axis) {
        sum[axis] += r[axis];
        square[axis] += r[axis] * r[axis];
        largest = std::max(largest, std::fabs(r[axis]));
      }
      cross += r[0] * r[1];
    }
  const double n = atoms * steps;  // the standard error of each mean below is about 1 / sqrt(n) = 0.002
  for (int axis = 0; axis < 3; ++axis) {
    EXPECT_NEAR(sum[axis] / n, 0.0, 0.01) << axis;
    EXPECT_NEAR(square[axis] / n, 1.0, 0.01) << axis;
  }
  EXPECT_NEAR(cross / n, 0.0, 0.01);
  EXPECT_LT(largest, std::sqrt(3.0));
  EXPECT_GT(largest, 0.999 * std::sqrt(3.0));
}

// The thermostat holds its temperature: a crystal with every atom in the
// border, started from thermal velocities at 300 K (which equipartition
// would halve), averages 300 K over 3 ps; a noise of the wrong strength
// would give another temperature in proportion to its variance.
TEST(ProtocolRun, TheThermostatHoldsItsTemperature) {
  TempDir dir;
  Protocol p;
  p.border = 100.0;  // wider than the crystal: every atom
  p.launch = false;
  p.equilibrate = 0.0;
  p.time = 4.0;
  p.output = 0.02;
  p.snapshot = 4.0;
  p.quench = false;
  write_protocol_run(dir.path(), 5, p, 0.0);
  const ProgramResult r = run_program(dir.path(), 1);
  ASSERT_EQ(r.status, 0) << r.err;
  double sum = 0.0;
  int count = 0;
  for (const EnergyRow& row : energy_rows(dir / "energy.csv"))
    if (row.time > 1.0) {
      sum += row.temperature;
      ++count;
    }
  ASSERT_GE(count, 100);
  const double mean = sum / count;  // 250 atoms: about 1 % from 300 K by chance alone
  std::printf("mean temperature over 3 ps: %.1f K\n", mean);
  EXPECT_NEAR(mean, 300.0, 9.0);
}

// With the border thermostat, the energy the thermostat takes out accounts
// for what the crystal loses: total plus taken out stays at its value at
// the launch, within a small part of the knock-on energy.
TEST(ProtocolRun, TotalPlusTakenOutKeepsTheKnockOnEnergy) {
  TempDir dir;
  Protocol p;
  p.snapshot_form = SnapshotForm::Full;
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
  const struct {
    SnapshotForm form;
    const char* snapshots[2];
  } forms[] = {{SnapshotForm::Full, {"ST001.DAT", "ST002.DAT"}}, {SnapshotForm::Defects, {"DEF001.xyz", "DEF002.xyz"}}};
  for (const auto& f : forms) {
    TempDir one, two;
    Protocol p;
    p.border = 3.0;
    p.equilibrate = 0.02;
    p.time = 0.05;
    p.output = 0.005;
    p.snapshot = 0.02;
    p.snapshot_form = f.form;
    for (const TempDir* dir : {&one, &two}) write_protocol_run(dir->path(), 6, p, 500.0);
    const ProgramResult r1 = run_program(one.path(), 1), r2 = run_program(two.path(), 2);
    ASSERT_EQ(r1.status, 0) << r1.err;
    ASSERT_EQ(r2.status, 0) << r2.err;
    for (const char* name : {"energy.csv", f.snapshots[0], f.snapshots[1], "fort.99", "STRY50.DAT", "quench.csv",
                             "QUENCHED.DAT"}) {
      ASSERT_TRUE(fs::exists(one / name)) << name;
      EXPECT_EQ(read_file(one / name), read_file(two / name)) << name;
    }
  }
}

// A structure file with its atoms in no spatial order is run in an order of
// their places, and every file lists the atoms in the file's own order: at
// 0 K (no draws), its run is the ordered file's to rounding, atom by atom.
TEST(ProtocolRun, AShuffledStructureRunsAsTheOrderedOneAndWritesInItsOwnOrder) {
  TempDir ordered, shuffled_dir;
  ParameterValues values = run_parameters(10);
  values.temp = 0.0;
  const StructureContent crystal = bcc_crystal(8);
  const ShuffledStructure shuffled_crystal = shuffled(crystal, 11);
  Protocol p;
  p.snapshot_form = SnapshotForm::Full;
  p.equilibrate = 0.0;
  p.time = 0.1;
  p.output = 0.01;
  p.snapshot = 0.05;
  KnockOn k;
  k.energy = 300.0;
  k.direction = {1.0, 2.0, 3.0};
  for (const auto& [dir, structure] : {std::pair{&ordered, &crystal}, std::pair{&shuffled_dir, &shuffled_crystal.content}}) {
    write_inputs(dir->path(), values, *structure);
    write_file(dir->path() / PROTOCOL_FILE_NAME, protocol_file_text(p));
    write_file(dir->path() / "PKA.DAT", knock_on_file_text(k));
  }
  const ProgramResult a = run_program(ordered.path(), 1), b = run_program(shuffled_dir.path(), 2);
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  const std::string note = "in no spatial order";
  EXPECT_EQ(a.err.find(note), std::string::npos) << a.err;
  EXPECT_NE(b.err.find(note), std::string::npos) << b.err;

  for (const char* name : {"STRY50.DAT", "QUENCHED.DAT"}) {
    const auto in_order = structure_records(ordered / name), in_file = structure_records(shuffled_dir / name);
    ASSERT_EQ(in_order.size(), in_file.size()) << name;
    double worst = 0.0;
    for (std::size_t atom = 1; atom + 1 < in_file.size(); ++atom) {
      const std::vector<double>& mine = in_file[atom + 1];
      const std::vector<double>& same = in_order[static_cast<std::size_t>(shuffled_crystal.original[atom]) + 1];
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::fabs(mine[c] - same[c]));
      ASSERT_EQ(mine[3], same[3]) << name << " atom " << atom;
      ASSERT_EQ(mine[4], same[4]) << name << " atom " << atom;
    }
    EXPECT_LT(worst, 1e-7) << name;  // lattice units; an atom of the wrong number is a few tenths off
  }
  // a full snapshot: each atom's position in A, three numbers
  auto numbers = [](const fs::path& file) {
    std::istringstream in(read_file(file));
    std::vector<double> v;
    for (double x; in >> x;) v.push_back(x);
    return v;
  };
  const std::vector<double> snap_a = numbers(ordered / "ST001.DAT"), snap_b = numbers(shuffled_dir / "ST001.DAT");
  ASSERT_EQ(snap_a.size(), 3 * crystal.atoms.size());
  ASSERT_EQ(snap_b.size(), snap_a.size());
  double worst = 0.0;
  for (std::size_t atom = 1; atom <= crystal.atoms.size(); ++atom)
    for (std::size_t c = 0; c < 3; ++c)
      worst = std::max(worst, std::fabs(snap_b[3 * (atom - 1) + c] -
                                        snap_a[3 * static_cast<std::size_t>(shuffled_crystal.original[atom] - 1) + c]));
  EXPECT_LT(worst, 1e-6) << "ST001.DAT";
  const std::vector<EnergyRow> rows_a = energy_rows(ordered / "energy.csv"), rows_b = energy_rows(shuffled_dir / "energy.csv");
  ASSERT_EQ(rows_a.size(), rows_b.size());
  for (std::size_t r = 0; r < rows_a.size(); ++r) {
    EXPECT_NEAR(rows_a[r].time, rows_b[r].time, 1e-9) << r;
    EXPECT_NEAR(rows_a[r].total, rows_b[r].total, 1e-6) << r;
  }
}

// A protocol with its own lattice constant runs the structure scaled to it:
// the first row's potential energy is the perfect crystal's at that
// constant, computed here through the force passes on a lattice built at
// it, and STRY50.DAT (positions / A0) reads back in its lattice units.
TEST(ProtocolRun, ScalesTheStructureToItsLatticeConstant) {
  TempDir dir;
  Protocol p;
  p.a0 = 2.87;
  p.thermostat = Thermostat::None;
  p.launch = false;
  p.equilibrate = 0.0;
  p.time = 0.01;
  p.output = 0.01;
  p.snapshot = 1.0;
  const int cells = 4;
  write_protocol_run(dir.path(), cells, p, 0.0);
  const ProgramResult r = run_program(dir.path(), 1);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<EnergyRow> rows = energy_rows(dir / "energy.csv");
  ASSERT_FALSE(rows.empty());

  const StructureContent crystal = bcc_crystal(cells);
  Lattice at_a0, at_fixed;
  at_a0.half_edge = crystal.bx * p.a0;
  at_fixed.half_edge = crystal.bx * LATTICE_CONSTANT;
  for (const StructureAtom& a : crystal.atoms) {
    for (auto [lat, a0] : {std::pair{&at_a0, p.a0}, std::pair{&at_fixed, LATTICE_CONSTANT}}) {
      lat->x.push_back(a.x * a0);
      lat->y.push_back(a.y * a0);
      lat->z.push_back(a.z * a0);
    }
  }
  const StatePtr s = make_state();
  load(*s, at_a0);
  const double expected = evaluate(*s);
  const StatePtr fixed = make_state();
  load(*fixed, at_fixed);
  ASSERT_GT(std::fabs(evaluate(*fixed) - expected), 1.0) << "the two lattice constants must tell apart";
  EXPECT_NEAR(rows.front().potential, expected, 1e-10 * std::fabs(expected));

  const auto stry = structure_records(dir / "STRY50.DAT");
  ASSERT_EQ(stry.size(), crystal.atoms.size() + 2);
  EXPECT_EQ(stry[0], (std::vector<double>{128.0, 0.0, 2.87, 300.0}));
  EXPECT_EQ(stry[1], (std::vector<double>{2.0 * 2.87, 2.0 * 2.87, 2.0 * 2.87}));  // half edges, A
  double worst = 0.0;  // lattice units; 10 fs at 300 K moves an atom some 0.007
  for (std::size_t i = 0; i < crystal.atoms.size(); ++i) {
    const StructureAtom& a = crystal.atoms[i];
    const std::vector<double>& f = stry[i + 2];
    worst = std::max({worst, std::fabs(f[0] - a.x), std::fabs(f[1] - a.y), std::fabs(f[2] - a.z)});
  }
  EXPECT_LT(worst, 0.02) << "unscaled, the corner sites would lie 0.05 off";
}

// A lattice constant that shrinks the box below twice the cut-off is
// refused, naming the protocol file, before anything is written.
TEST(ProtocolRun, RefusesALatticeConstantTheBoxCannotHold) {
  TempDir dir;
  Protocol p;
  p.a0 = 2.6;  // 4 cells: a 10.4 A edge under the 5.3 A cut-off's 10.6
  write_protocol_run(dir.path(), 4, p, 0.0);
  const auto before = folder_state(dir.path());
  const ProgramResult r = run_program(dir.path(), 1);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("fecascade: error: PROTOCOL.DAT: with a0 2.6 A the box edge along x is 10.4 A, not over "
                       "twice the 5.3 A cut-off"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(folder_state(dir.path()), before);
}

// A surface crystal: fixed bottom planes, boundary planes above them,
// vacuum on top.
fesetup::Settings surface_settings() {
  fesetup::Settings s;
  s.cells = fesetup::Cells(5);
  s.fixed_layers = 2;
  s.boundary_layers = 2;
  s.vacuum = 6.0;
  return s;
}

// With boundary-class atoms the protocol's border is exactly those atoms,
// freed for the dynamics; fixed atoms stay held and are never marked.
TEST(ProtocolBorder, IsExactlyTheBoundaryAtoms) {
  const StatePtr s = make_state();
  read_parameters_text(*s, "EAMVOK.DAT", parameter_file_text(ParameterValues{}));
  read_structure_text(*s, "STR.DAT", structure_file_text(fesetup::crystal_structure(surface_settings())));
  const std::vector<std::int32_t> classes(s->atoms.IMOB + 1, s->atoms.IMOB + s->atoms.N + 1);
  const std::vector<int> boundary = free_boundary_atoms(*s);
  ASSERT_EQ(std::count(classes.begin(), classes.end(), BOUNDARY), static_cast<long>(boundary.size()));
  ASSERT_GT(boundary.size(), 0u);
  ProtocolState p(s->atoms.N);
  Protocol protocol;
  protocol.border = 100.0;  // wider than the box: the width must not matter here
  mark_border(*s, p, protocol, boundary);
  for (int i = 1; i <= s->atoms.N; ++i) {
    const std::int32_t was = classes[i - 1];
    EXPECT_EQ(p.thermostatted[i], was == BOUNDARY ? 1 : 0) << "atom " << i;
    EXPECT_EQ(s->atoms.IMOB[i], was == FIXED ? FIXED : FREE) << "atom " << i;
  }
  protocol.thermostat = Thermostat::None;
  mark_border(*s, p, protocol, boundary);
  EXPECT_EQ(std::count(p.thermostatted.begin(), p.thermostatted.end(), 1), 0);
  restore_boundary_class(*s, boundary);
  EXPECT_EQ(std::vector<std::int32_t>(s->atoms.IMOB + 1, s->atoms.IMOB + s->atoms.N + 1), classes);
}

// A surface cascade: the boundary atoms move and take energy out, the
// fixed atoms do not move, total plus taken out keeps its value within a
// small part of the knock-on energy, STRY50.DAT records the classes as
// STR.DAT gave them, and the bytes are the same at one and two threads.
TEST(ProtocolBorder, SurfaceCascadeKeepsItsEnergyAndItsFixedAtoms) {
  TempDir one, two;
  fesetup::Settings s = surface_settings();
  s.pka_energy = 300.0;
  s.pka_dir = fesetup::Point{1.0, 2.0, -3.0};
  s.protocol = Protocol{};
  s.protocol->snapshot_form = SnapshotForm::Full;
  s.protocol->equilibrate = 0.05;
  s.protocol->time = 0.3;
  s.protocol->output = 0.01;
  s.protocol->snapshot = 0.1;
  for (const TempDir* dir : {&one, &two}) fesetup::write_inputs(dir->path().string(), s, Existing::Refuse);
  const ProgramResult r1 = run_program(one.path(), 1), r2 = run_program(two.path(), 2);
  ASSERT_EQ(r1.status, 0) << r1.err;
  ASSERT_EQ(r2.status, 0) << r2.err;
  for (const char* name : {"energy.csv", "ST001.DAT", "ST003.DAT", "STRY50.DAT"})
    EXPECT_EQ(read_file(one / name), read_file(two / name)) << name;

  const std::vector<EnergyRow> rows = energy_rows(one / "energy.csv");
  ASSERT_GE(rows.size(), 30u);
  double worst = 0.0;
  for (const EnergyRow& row : rows)
    worst = std::max(worst, std::fabs((row.total + row.taken_out) - rows.front().total));
  std::printf("surface cascade: total + taken out at most %.3g eV from its start; taken out %.4g eV\n", worst,
              rows.back().taken_out);
  // Leaving out the fixed atoms' embedding term put it 7 eV off. With it, the
  // integration error of the first hard collisions leaves 0.04 to 0.57 eV
  // (40 seeds of this run), whatever the seed does to the trajectory.
  EXPECT_LT(worst, 2.5e-3 * *s.pka_energy);
  EXPECT_GT(rows.back().taken_out, 1.0);  // the boundary atoms did take energy out

  const auto start = structure_records(one / "STR.DAT");
  const auto end = structure_records(one / "STRY50.DAT");
  ASSERT_EQ(start.size(), end.size());
  double fixed_moved = 0.0, boundary_moved = 0.0;  // lattice units
  for (std::size_t line = 2; line < start.size(); ++line) {
    ASSERT_EQ(end[line][4], start[line][4]) << "class of atom " << line - 1;
    double moved = 0.0;
    for (int k = 0; k < 3; ++k) moved = std::max(moved, std::fabs(end[line][k] - start[line][k]));
    if (start[line][4] == static_cast<double>(FIXED)) fixed_moved = std::max(fixed_moved, moved);
    if (start[line][4] == static_cast<double>(BOUNDARY)) boundary_moved = std::max(boundary_moved, moved);
  }
  EXPECT_LT(fixed_moved, 1e-12);
  EXPECT_GT(boundary_moved, 0.01);
}

}  // namespace
}  // namespace fe::testing
