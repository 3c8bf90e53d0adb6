// The knock-on file PKA.DAT: atom 1 launched with the energy and along the
// direction it gives, the run's random start from its state, and every
// value the run cannot use refused with the file and line.
#include <gtest/gtest.h>
#include <omp.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/outputs.hpp"
#include "core/state.hpp"
#include "driver/checkpoint.hpp"
#include "driver/input.hpp"
#include "driver/run.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace fe;
using namespace fe::testing;

// The message of the FatalError `read` throws, or "" if it throws none.
template <class F>
std::string error_of(F read) {
  try {
    read();
  } catch (const FatalError& e) {
    return e.what();
  }
  return "";
}

std::string knock_on_text(double energy, std::array<double, 3> direction, std::int32_t seed) {
  KnockOn k;
  k.energy = energy;
  k.direction = direction;
  k.seed = seed;
  return knock_on_file_text(k);
}

double kinetic_energy_ev(double vx, double vy, double vz) {
  return 0.5 * ATOM_MASS * (vx * vx + vy * vy + vz * vz) / EUNIT;
}

// One free atom alone in a box feels no force and no friction (the
// thermostat has nobody else to count): through the whole run it keeps the
// velocity it was launched with, which must carry the requested kinetic
// energy to the last bits along the requested direction.
TEST(KnockOnFile, SingleFreeAtomFliesWithTheRequestedEnergyAlongTheDirection) {
  const struct {
    double energy;
    std::array<double, 3> direction;
  } cases[] = {
      {10.0, {1.0, 0.0, 0.0}},
      {5000.0, {1.0, -2.0, 0.5}},
      {1.0e5, {-3e-3, 1e-4, 4e-3}},  // 4.4e15 A/s, a short direction vector
      {250.5, {0.0, 0.0, -7.0}},
  };
  const int saved_threads = omp_get_max_threads();
  omp_set_num_threads(1);  // as the program does for so small a structure
  for (const auto& c : cases) {
    SCOPED_TRACE(c.energy);
    StatePtr s = make_state();
    ParameterValues p;
    p.nstep = 40;
    p.nstart = 41;
    read_parameters_text(*s, "EAMVOK.DAT", parameter_file_text(p));
    read_structure_text(*s, "STR.DAT", "1\n10 10 10\n0.25 0.25 0.25 1 1\n");
    launch_knock_on(*s, read_knock_on_text("PKA.DAT", knock_on_text(c.energy, c.direction, 0)));
    TempDir dir(TempDir::ENTER);
    {
      ConsoleCapture console;
      Outputs out;
      Checkpoints checkpoints;  // a checkpoint in the scratch folder, as a run writes one
      run(*s, out, checkpoints);
      out.close_all();
    }
    const double vx = s->atoms.VX[1], vy = s->atoms.VY[1], vz = s->atoms.VZ[1];
    EXPECT_NEAR(kinetic_energy_ev(vx, vy, vz) / c.energy, 1.0, 4e-15);
    const double speed = std::sqrt(vx * vx + vy * vy + vz * vz);
    const auto& d = c.direction;
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const double along = (vx * d[0] + vy * d[1] + vz * d[2]) / (speed * length);
    EXPECT_NEAR(along, 1.0, 1e-15);
    // It flew: the snapshot log gives the same velocity at steps 20 and 40.
    const std::vector<std::string> log = lines_of(read_file("fort.99"));
    ASSERT_EQ(log.size(), 2u);
    for (const std::string& line : log) {
      const std::vector<double> v = numbers_of(line);
      EXPECT_NEAR(kinetic_energy_ev(v[1], v[2], v[3]) / c.energy, 1.0, 1e-9) << line;
    }
    const double moved[3] = {s->atoms.X[1] - s->atoms.XREF[1], s->atoms.Y[1] - s->atoms.YREF[1],
                             s->atoms.Z[1] - s->atoms.ZREF[1]};
    const double distance = std::sqrt(moved[0] * moved[0] + moved[1] * moved[1] + moved[2] * moved[2]);
    EXPECT_GT(distance, 40 * p.dt * speed);
    EXPECT_NEAR((moved[0] * d[0] + moved[1] * d[1] + moved[2] * d[2]) / (distance * length), 1.0, 1e-12);
  }
  omp_set_num_threads(saved_threads);
}

std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The line after the first "SGMVX1,SGMVY1,SGMVZ1" of the console: the sums
// of the first thermal velocities drawn.
std::string first_velocity_sums(const std::string& console) {
  const std::vector<std::string> lines = lines_of(console, "\n");
  const auto at = std::find(lines.begin(), lines.end(), " SGMVX1,SGMVY1,SGMVZ1");
  return at == lines.end() || at + 1 == lines.end() ? "" : *(at + 1);
}

// The state of PKA.DAT starts the random generator: the same state gives the
// same run to the byte, another state other thermal velocities. Standard
// error says what was taken from the file.
TEST(KnockOnFile, StateStartsTheRandomGeneratorAndTheSameStateGivesTheSameFiles) {
  const std::int32_t seeds[] = {7, 7, 1048575};
  TempDir dirs[3];
  ProgramResult runs[3];
  for (int k = 0; k < 3; ++k) {
    write_crystal_inputs(dirs[k].path(), 20);
    dirs[k].write("PKA.DAT", knock_on_text(2000.0, {0.0, 1.0, 1.0}, seeds[k]));
    runs[k] = run_program(dirs[k].path());
    ASSERT_EQ(runs[k].status, 0) << runs[k].err;
  }
  EXPECT_EQ(runs[0].err,
            "fecascade: note: PKA.DAT: atom 1 is launched with 2000 eV (8.31e+14 A/s) along (0, 1, 1), and the random "
            "generator starts from state 7\n");

  ASSERT_EQ(files_in(dirs[0].path()), files_in(dirs[1].path()));
  for (const std::string& name : files_in(dirs[0].path()))
    EXPECT_EQ(read_file(dirs[0] / name), read_file(dirs[1] / name)) << name;
  EXPECT_EQ(runs[0].out, runs[1].out);

  const std::string sums = first_velocity_sums(runs[0].out), other = first_velocity_sums(runs[2].out);
  ASSERT_FALSE(sums.empty());
  ASSERT_FALSE(other.empty());
  EXPECT_NE(sums, other);
  EXPECT_NE(read_file(dirs[0] / "ST001.DAT"), read_file(dirs[2] / "ST001.DAT"));
}

TEST(KnockOnFile, ReadsListDirectedGroupsBelowTheirHeadings) {
  const KnockOn k = read_knock_on_text("PKA.DAT",
                                       "energy\n1.5D3 ignored\nheading\n1, -2,\n0.25\nheading\n  1048575 /\nmore notes\n");
  EXPECT_EQ(k.energy, 1500.0);
  EXPECT_EQ(k.direction, (std::array<double, 3>{1.0, -2.0, 0.25}));
  EXPECT_EQ(k.seed, 1048575);

  // What the writer writes reads back as the same values, shortest digits and all.
  const std::string text = knock_on_text(1449.2644699178923, {0.1, -1.0 / 3.0, 1e-300}, 0);
  const KnockOn back = read_knock_on_text("PKA.DAT", text);
  EXPECT_EQ(back.energy, 1449.2644699178923);
  EXPECT_EQ(back.direction, (std::array<double, 3>{0.1, -1.0 / 3.0, 1e-300}));
  EXPECT_EQ(back.seed, 0);
}

TEST(KnockOnFile, RefusesUnusableValuesNamingFileAndLine) {
  const struct {
    const char* name;
    const char* text;
    const char* message;
  } cases[] = {
      {"zero energy", "e\n0\nd\n0 1 1\ns\n3\n", "PKA.DAT line 2: the knock-on energy must be a positive number of eV, found 0"},
      {"negative energy", "e\n-5\nd\n0 1 1\ns\n3\n",
       "PKA.DAT line 2: the knock-on energy must be a positive number of eV, found -5"},
      {"energy left empty", "e\n,\nd\n0 1 1\ns\n3\n",
       "PKA.DAT line 2: the knock-on energy must be a positive number of eV, found 0"},
      {"word for the energy", "e\nfast\nd\n0 1 1\ns\n3\n",
       "PKA.DAT line 2: expected a real (knock-on energy in eV), found 'fast'"},
      {"energy at the speed of light", "e\n\n2.7e10\nd\n0 1 1\ns\n3\n",
       "PKA.DAT line 3: a knock-on energy of 2.7e+10 eV gives atom 1 a speed of 3.05e+18 A/s, at or above the "
       "speed of light (3e+18 A/s)"},
      {"zero direction", "e\n100\nd\n0 0 -0\ns\n3\n", "PKA.DAT line 4: the knock-on direction must not be zero"},
      {"direction ended by a slash", "e\n100\nd\n/\ns\n3\n", "PKA.DAT line 4: the knock-on direction must not be zero"},
      {"direction over two lines", "e\n100\nd\n0 0\n0\ns\n3\n",
       "PKA.DAT line 5: the knock-on direction must not be zero"},
      {"direction too long to normalise", "e\n100\nd\n1e200 0 0\ns\n3\n",
       "PKA.DAT line 4: the knock-on direction (1e+200, 0, 0) has no length a computer can divide by"},
      {"direction of two values", "e\n100\nd\n1 1\ns\n3\n",
       "PKA.DAT line 5: expected a real (z of the knock-on direction), found 's'"},
      {"negative state", "e\n100\nd\n0 1 1\ns\n-1\n",
       "PKA.DAT line 6: the starting state of the random generator must be an integer from 0 to 1048575, found -1"},
      {"state past the last", "e\n100\nd\n0 1 1\ns\n1048576\n",
       "PKA.DAT line 6: the starting state of the random generator must be an integer from 0 to 1048575, found 1048576"},
      {"state written as a real", "e\n100\nd\n0 1 1\ns\n7.0\n",
       "PKA.DAT line 6: expected an integer (starting state of the random generator), found '7.0'"},
      {"file ends before the state", "e\n100\nd\n0 1 1\n",
       "PKA.DAT: the file ends after line 4; expected the heading line before the random generator's starting state"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = error_of([&] { read_knock_on_text("PKA.DAT", c.text); });
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
  }
}

// The program refuses a knock-on file it cannot use before it writes
// anything, like its other inputs; without one it runs as it always has.
TEST(KnockOnFile, ProgramRefusesAnUnusableFileAtOnceAndWritesNothing) {
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;
    const char* console;  // the console's redirection, relative to the folder
    const char* message;
  } cases[] = {
      {"a FIFO", [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "PKA.DAT").c_str(), 0644), 0); }, nullptr,
       "fecascade: error: input file 'PKA.DAT' is a FIFO, not a regular file\n"},
      {"a directory", [](const fs::path& d) { fs::create_directory(d / "PKA.DAT"); }, nullptr,
       "fecascade: error: input file 'PKA.DAT' is a directory, not a regular file\n"},
      {"a link to nothing", [](const fs::path& d) { fs::create_symlink(d / "nowhere", d / "PKA.DAT"); }, nullptr,
       "fecascade: error: cannot open input file 'PKA.DAT'"},
      {"a zero direction",
       [](const fs::path& d) { write_file(d / "PKA.DAT", knock_on_text(100.0, {0.0, 0.0, 0.0}, 1)); }, nullptr,
       "fecascade: error: PKA.DAT line 4: the knock-on direction must not be zero\n"},
      {"the console sent into it",
       [](const fs::path& d) { write_file(d / "PKA.DAT", knock_on_text(100.0, {1.0, 0.0, 0.0}, 1)); }, ">> PKA.DAT",
       "fecascade: error: standard output is the file 'PKA.DAT' of this run folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir, streams;
    write_crystal_inputs(dir.path(), 40);
    c.make(dir.path());
    const std::vector<std::string> before = files_in(dir.path());
    const fs::path err = streams / "stderr";
    const std::string console = c.console ? c.console : "> '" + (streams / "stdout").string() + "'";
    const std::string cmd = "cd '" + dir.path().string() + "' && '" FECASCADE_BIN "' " + console + " 2> '" +
                            err.string() + "'";
    const int raw = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1);
    EXPECT_EQ(read_file(err).rfind(c.message, 0), 0u) << read_file(err);
    EXPECT_EQ(files_in(dir.path()), before);
  }
}

}  // namespace
