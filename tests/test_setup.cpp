// fecascade-setup: the input files it writes are read back with the program's
// own readers and checked against the crystal and parameters asked for.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/state.hpp"
#include "driver/input.hpp"
#include "files.hpp"
#include "setup/inputs.hpp"
#include "small_disk.hpp"

namespace {

namespace fs = std::filesystem;

// The tool is built next to the tests: <build>/tests/<this> and
// <build>/tools/fecascade-setup.
fs::path setup_tool() {
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools" / "fecascade-setup";
}

struct ToolResult {
  int status;
  std::string err;
  std::string out;
};

using fe::testing::read_file;

class SetupTool : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(setup_tool())) GTEST_SKIP() << "fecascade-setup not built at " << setup_tool();
    dir_ = scratch_.path();
    out_ = dir_ / "inputs";  // the tool creates it
  }

  ToolResult run_tool(const std::string& args) const {
    const fs::path err = dir_ / "stderr.txt", out = dir_ / "stdout.txt";
    const std::string cmd = "'" + setup_tool().string() + "' --dir '" + out_.string() + "' " + args + " > '" +
                            out.string() + "' 2> '" + err.string() + "'";
    const int raw = std::system(cmd.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(err), read_file(out)};
  }

  fe::StatePtr read_back() const {
    fe::StatePtr s = fe::make_state();
    fe::read_parameters(*s, (out_ / "EAMVOK.DAT").string());
    fe::read_structure(*s, (out_ / "STR.DAT").string());
    return s;
  }

  fe::testing::TempDir scratch_;
  fs::path dir_, out_;
};

double nearest_image(double d, double edge) { return d - edge * std::round(d / edge); }

double periodic_distance(double ax, double ay, double az, double bx, double by, double bz, double edge) {
  const double dx = nearest_image(ax - bx, edge);
  const double dy = nearest_image(ay - by, edge);
  const double dz = nearest_image(az - bz, edge);
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

struct CrystalCase {
  const char* name;
  int cells;
  std::optional<std::vector<double>> pka;  // lattice units; none: box centre
};

void PrintTo(const CrystalCase& c, std::ostream* os) { *os << c.name; }

class SetupCrystal : public SetupTool, public ::testing::WithParamInterface<CrystalCase> {};

// A perfect periodic bcc crystal of 2*cells^3 atoms inside the box, with atom 1
// on the site nearest the chosen point (counting periodic images).
TEST_P(SetupCrystal, WritesPerfectBccWithKnockOnAtomNearestThePoint) {
  const CrystalCase& c = GetParam();
  std::string args = "--cells " + std::to_string(c.cells);
  if (c.pka) {
    std::ostringstream p;
    p.precision(17);
    p << (*c.pka)[0] << ',' << (*c.pka)[1] << ',' << (*c.pka)[2];
    args += " --pka=" + p.str();
  }
  const ToolResult r = run_tool(args);
  ASSERT_EQ(r.status, 0) << r.err;
  const fe::StatePtr s = read_back();

  const double a0 = fe::LATTICE_CONSTANT;
  const double b = (c.cells / 2.0) * a0;
  const double edge = 2.0 * b;
  ASSERT_EQ(s->atoms.N, 2 * c.cells * c.cells * c.cells);
  EXPECT_EQ(s->par.BX, b);
  EXPECT_EQ(s->par.BY, b);
  EXPECT_EQ(s->par.BZ, b);

  for (int i = 1; i <= s->atoms.N; ++i) {
    EXPECT_EQ(s->atoms.ITYPE[i], 1) << "atom " << i;
    EXPECT_EQ(s->atoms.IMOB[i], 1) << "atom " << i;
    for (double x : {s->atoms.XOLD[i], s->atoms.YOLD[i], s->atoms.ZOLD[i]})
      ASSERT_TRUE(-b < x && x < b) << "atom " << i << " at " << x << " outside the open box +-" << b;
  }

  // Every atom has exactly its 8 bcc nearest neighbours at sqrt(3)/2 a0 and
  // nothing closer, across the faces too.
  const double nn = std::sqrt(3.0) / 2.0 * a0;
  const double tol = 1e-9;
  for (int i = 1; i <= s->atoms.N; ++i) {
    int neighbours = 0;
    for (int j = 1; j <= s->atoms.N; ++j) {
      if (j == i) continue;
      const double r =
          periodic_distance(s->atoms.XOLD[i], s->atoms.YOLD[i], s->atoms.ZOLD[i], s->atoms.XOLD[j], s->atoms.YOLD[j], s->atoms.ZOLD[j], edge);
      ASSERT_GT(r, nn - tol) << "atoms " << i << " and " << j << " are too close";
      if (r < nn + tol) ++neighbours;
    }
    ASSERT_EQ(neighbours, 8) << "atom " << i;
  }

  const std::vector<double> p = c.pka.value_or(std::vector<double>{0.0, 0.0, 0.0});
  const double px = p[0] * a0, py = p[1] * a0, pz = p[2] * a0;
  const double d1 = periodic_distance(s->atoms.XOLD[1], s->atoms.YOLD[1], s->atoms.ZOLD[1], px, py, pz, edge);
  for (int i = 2; i <= s->atoms.N; ++i)
    ASSERT_LE(d1, periodic_distance(s->atoms.XOLD[i], s->atoms.YOLD[i], s->atoms.ZOLD[i], px, py, pz, edge))
        << "atom " << i << " is nearer the chosen point than atom 1";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetupCrystal,
    ::testing::Values(CrystalCase{"EvenCellsCentre", 4, std::nullopt}, CrystalCase{"OddCellsCentre", 5, std::nullopt},
                      // nearest site lies across the y face: (2.75, 2.75, 2.75), not (2.75, -2.25, 2.75)
                      CrystalCase{"NearestAcrossFace", 6, std::vector<double>{2.95, -2.95, 2.95}},
                      CrystalCase{"PointOnSite", 5, std::vector<double>{0.75, 0.75, 0.75}},
                      CrystalCase{"PointOnFace", 4, std::vector<double>{-2.0, 0.3, 1.1}}),
    [](const ::testing::TestParamInfo<CrystalCase>& info) { return std::string(info.param.name); });

TEST_F(SetupTool, PointOnSiteBecomesAtomOneExactly) {
  ASSERT_EQ(run_tool("--cells 5 --pka=-1.75,1.25,0.25").status, 0);  // a body-centre site
  const fe::StatePtr s = read_back();
  EXPECT_EQ(s->atoms.XOLD[1], fe::LATTICE_CONSTANT * -1.75);
  EXPECT_EQ(s->atoms.YOLD[1], fe::LATTICE_CONSTANT * 1.25);
  EXPECT_EQ(s->atoms.ZOLD[1], fe::LATTICE_CONSTANT * 0.25);
}

struct ParameterCase {
  const char* name;
  const char* args;
  double dt, temp;
  int nstep, nstart;
  double rhob1, rhob2;
};

void PrintTo(const ParameterCase& c, std::ostream* os) { *os << c.name; }

class SetupParameters : public SetupTool, public ::testing::WithParamInterface<ParameterCase> {};

TEST_P(SetupParameters, ReadBackAsGiven) {
  const ParameterCase& c = GetParam();
  const ToolResult r = run_tool(std::string("--cells 4 ") + c.args);
  ASSERT_EQ(r.status, 0) << r.err;
  const fe::StatePtr s = read_back();
  EXPECT_EQ(s->par.DT, c.dt);
  EXPECT_EQ(s->par.TEMP, c.temp);
  EXPECT_EQ(s->par.NSTEP, c.nstep);
  EXPECT_EQ(s->par.NSTART, c.nstart);
  EXPECT_EQ(s->par.RHOB1, c.rhob1);
  EXPECT_EQ(s->par.RHOB2, c.rhob2);
  EXPECT_EQ(s->par.EPSB, fe::LATTICE_CONSTANT * 1e-5);  // the file carries the fixed lattice constant
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetupParameters,
    ::testing::Values(
        // without --start the analysis is off: it would begin one step after the last
        ParameterCase{"Defaults", "", 1.0e-16, 300.0, 600, 601, fe::BULK_DENSITY, 0.0},
        ParameterCase{"AllGiven",
                      "--temp 12.345678901234567 --dt 2.5e-16 --steps 900 --start 850 --rhob1 20.1 --rhob2 0.3",
                      2.5e-16, 12.345678901234567, 900, 850, 20.1, 0.3},
        ParameterCase{"ZeroKelvinAnalysisFromStart", "--temp 0 --steps 40 --start 0", 1.0e-16, 0.0, 40, 0,
                      fe::BULK_DENSITY, 0.0}),
    [](const ::testing::TestParamInfo<ParameterCase>& info) { return std::string(info.param.name); });

struct BadCase {
  const char* name;
  const char* args;
  const char* message;  // part of the error text
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class SetupRejects : public SetupTool, public ::testing::WithParamInterface<BadCase> {};

TEST_P(SetupRejects, WithStatusOneAndWritesNothing) {
  const BadCase& c = GetParam();
  const ToolResult r = run_tool(c.args);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(out_ / "EAMVOK.DAT"));
  EXPECT_FALSE(fs::exists(out_ / "STR.DAT"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetupRejects,
    ::testing::Values(BadCase{"OverCapacity", "--cells 37", "capacity"},
                      BadCase{"BoxBelowTwiceCutoff", "--cells 3", "cut-off"},
                      BadCase{"NegativeTemperature", "--temp -1", "temperature"},
                      BadCase{"ZeroTimeStep", "--dt 0", "time step"},
                      BadCase{"NoSteps", "--steps 0", "--steps"},
                      BadCase{"NegativeStart", "--start -1", "--start"},
                      BadCase{"NegativeDensity", "--rhob2 -0.5", "--rhob2"},
                      BadCase{"PointOutsideBox", "--cells 4 --pka 2.01,0,0", "in the box"},
                      BadCase{"PointWithTwoCoordinates", "--pka 1,2", "--pka"},
                      BadCase{"NotANumber", "--cells ten", "--cells"},
                      BadCase{"UnknownOption", "--atoms 100", "--atoms"}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

// Settings a run cannot survive get one warning sentence each on standard
// error; the files are written as asked and the summary stays as it is.
TEST_F(SetupTool, WarnsOfTemperaturesBelowOneKelvinAndLongTimeSteps) {
  const std::string cold = "fecascade-setup: warning: --temp 0.5: below 1 K the thermostat's friction";
  const std::string fast = "fecascade-setup: warning: --dt 1e-15: the knock-on atom, launched at about 1.45 keV, moves "
                           "0.71 A per step, more than 0.1 A";
  const struct {
    const char* args;
    double temp, dt;
    std::vector<std::string> warnings;  // the start of each line, in order
  } cases[] = {
      {"--temp 0.5", 0.5, 1e-16, {cold}},
      {"--dt 1e-15", 300.0, 1e-15, {fast + ", which integrates its collisions poorly and can make the run fly apart; "
                                           "use --dt 1.4e-16 or less."}},
      {"--temp 0.5 --dt 1e-15", 0.5, 1e-15, {cold, fast}},
      {"--temp 1 --dt 1.4e-16", 1.0, 1.4e-16, {}},  // at the limits: 0.099 A per step
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const ToolResult r = run_tool(std::string("--cells 4 --force ") + c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream err(r.err);
    for (std::string line; std::getline(err, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), c.warnings.size()) << r.err;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      EXPECT_EQ(lines[k].rfind(c.warnings[k], 0), 0u) << lines[k];
      EXPECT_EQ(lines[k].find(". "), std::string::npos) << "one sentence: " << lines[k];
    }
    char summary[200];
    std::snprintf(summary, sizeof summary, "128 atoms (4^3 bcc cells, box edge 11.817 A), 600 steps of %g s at %g K, ",
                  c.dt, c.temp);
    EXPECT_EQ(r.out, std::string(summary) + "no analysis; wrote EAMVOK.DAT and STR.DAT in " + out_.string() + "\n");
    const fe::StatePtr s = read_back();
    EXPECT_EQ(s->par.TEMP, c.temp);
    EXPECT_EQ(s->par.DT, c.dt);
  }
}

TEST_F(SetupTool, RefusesToOverwriteWithoutForce) {
  ASSERT_EQ(run_tool("--cells 4").status, 0);
  const ToolResult again = run_tool("--cells 5");
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;
  EXPECT_EQ(read_back()->atoms.N, 128);

  // A lone leftover structure file also stops it, before anything is written.
  fs::remove(out_ / "EAMVOK.DAT");
  EXPECT_EQ(run_tool("--cells 5").status, 1);
  EXPECT_FALSE(fs::exists(out_ / "EAMVOK.DAT"));

  ASSERT_EQ(run_tool("--cells 5 --force").status, 0);
  EXPECT_EQ(read_back()->atoms.N, 250);
}

// Nothing is written through a link, not even a dangling one: without
// --force the link stops the tool, with it the link itself is replaced.
TEST_F(SetupTool, NeverWritesThroughALink) {
  const fs::path elsewhere = dir_ / "elsewhere";
  fs::create_directories(out_);
  fs::create_symlink(elsewhere, out_ / "STR.DAT");
  const ToolResult refused = run_tool("--cells 4");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("STR.DAT already exists; use --force to replace it"), std::string::npos) << refused.err;
  EXPECT_TRUE(fs::is_symlink(out_ / "STR.DAT"));
  EXPECT_FALSE(fs::exists(out_ / "EAMVOK.DAT"));

  const ToolResult forced = run_tool("--cells 4 --force");
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out_ / "STR.DAT")));
  EXPECT_EQ(read_back()->atoms.N, 128);
  EXPECT_FALSE(fs::exists(elsewhere)) << "written through the link";
}

// On a full disk the tool fails with the system's reason, and neither file
// is left half-written.
TEST_F(SetupTool, FailsOnAFullDiskLeavingNothing) {
  fs::create_directories(out_);
  fe::testing::SmallDisk disk(out_, 8192);
  if (!disk.mounted()) GTEST_SKIP() << "no small disk to fill here: " << disk.why();
  const ToolResult r = run_tool("--cells 10");  // STR.DAT takes about 40 kB
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("fecascade-setup: error: cannot write '", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_empty(out_));
}

// The library words its errors for any caller: the setting in words, or by
// the names the caller gives; the limits follow from the cut-off and the
// capacity.
TEST(SetupLibrary, NamesTheSettingAsTheCallerDoes) {
  EXPECT_EQ(fesetup::MIN_CELLS, 4);   // 4 x 2.954 A over twice 5.3 A, 3 cells not
  EXPECT_EQ(fesetup::MAX_CELLS, 36);  // 2 x 36^3 = 93312 atoms, 37 cells 101306
  fesetup::Settings s;
  s.cells = 3;
  try {
    fesetup::check(s);
    ADD_FAILURE() << "3 cells accepted";
  } catch (const fesetup::SetupError& e) {
    EXPECT_STREQ(e.what(),
                 "cells per edge 3: at least 4 cells are needed, so that the box edge exceeds twice the 5.3 A cut-off");
    const auto flag = [](fesetup::Setting) { return std::string("-n"); };
    EXPECT_EQ(e.finding().text(flag).rfind("-n 3: at least 4 cells", 0), 0u);
  }
  s.cells = 4;
  s.dt = 1e-15;
  const std::vector<fesetup::Finding> w = fesetup::warnings(s);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].setting, fesetup::Setting::TimeStep);
  EXPECT_EQ(w[0].text(fesetup::setting_in_words).substr(w[0].text(fesetup::setting_in_words).find("; use")),
            "; use time step 1.4e-16 or less");
}

// The written inputs drive a short run of the program to a clean end.
TEST_F(SetupTool, ProgramRunsOnTheWrittenInputs) {
  ASSERT_EQ(run_tool("--cells 4 --steps 40 --start 30").status, 0);
  const std::string cmd = "cd '" + out_.string() + "' && '" FECASCADE_BIN "' > console.log 2>&1";
  const int raw = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << read_file(out_ / "console.log");
  for (const char* f : {"fort.66", "fort.19", "ST002.DAT", "fort.99", "fort.8", "fort.33", "STRY50.DAT"})
    EXPECT_GT(fs::file_size(out_ / f), 0u) << f;
}

}  // namespace
