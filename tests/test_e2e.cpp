// The real program on small crystals: a run through two thermal restarts
// with every output file checked for its records and layout, a run of no
// step that writes its input structure back, and leftover outputs refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "test_support.hpp"

using namespace fe::testing;

namespace {

constexpr double kA0 = fe::LATTICE_CONSTANT;
constexpr double kBoltzmann = fe::BOLTZMANN;  // eV/K
constexpr double kEunit = fe::EUNIT;          // g A^2/s^2 per eV

std::size_t count_lines_equal(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), text));
}

// Every line of a file ends with CR LF, and nothing follows the last one.
void expect_crlf_lines(const std::string& text, const std::string& name) {
  std::size_t lf = 0, crlf = 0;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') {
      ++lf;
      if (i > 0 && text[i - 1] == '\r') ++crlf;
    }
  EXPECT_EQ(lf, crlf) << name;
  EXPECT_GE(text.size(), 2u) << name;
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << name;
}

std::vector<std::string> file_lines(const TempDir& dir, const std::string& name) {
  const std::string text = read_file(dir / name);
  expect_crlf_lines(text, name);
  return lines_of(text);
}

// The integer a record line starts with.
int leading_int(const std::string& line) { return std::atoi(line.c_str()); }

}  // namespace

// 128 atoms, 650 steps: thermal starts at steps 0, 300 and 600, analysis
// from step 600 on.
class FullRun : public ::testing::Test {
 protected:
  static constexpr int kCells = 4;
  static constexpr int kAtoms = 2 * kCells * kCells * kCells;
  static constexpr int kSteps = 650;
  static constexpr int kFirstAnalysed = 600;
  static constexpr double kTemp = 300.0;

  static void SetUpTestSuite() {
    dir_ = new TempDir(false);
    Parameters p;
    p.nstep = kSteps;
    p.nstart = kFirstAnalysed;
    p.temp = kTemp;
    write_file(*dir_ / "EAMVOK.DAT", parameter_text(p));
    write_file(*dir_ / "STR.DAT", bcc_structure_text(kCells));
    result_ = new ProgramResult(run_program(dir_->path()));
  }
  static void TearDownTestSuite() {
    delete result_;
    delete dir_;
  }

  static TempDir* dir_;
  static ProgramResult* result_;
};
TempDir* FullRun::dir_ = nullptr;
ProgramResult* FullRun::result_ = nullptr;

TEST_F(FullRun, EndsNormallyWithEveryFile) {
  EXPECT_EQ(result_->status, 0);
  EXPECT_EQ(result_->err, PARAMETERS_A0_WARNING);  // and nothing else
  std::vector<std::string> expected = {"EAMVOK.DAT", "STR.DAT"};
  for (int k = 1; k <= kSteps / 20; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "ST%03d.DAT", k);
    expected.push_back(name);
  }
  for (const char* f : {"STRY50.DAT", "fort.11", "fort.19", "fort.33", "fort.34", "fort.53", "fort.66", "fort.8", "fort.99"})
    expected.push_back(f);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dir_->files(), expected);  // no fort.56: there is no helium
}

TEST_F(FullRun, ConsoleShowsEveryStartAndStep) {
  const std::string& out = result_->out;
  EXPECT_EQ(out.find('\r'), std::string::npos);
  const std::vector<std::string> lines = lines_of(out, "\n");
  EXPECT_EQ(count_lines_equal(lines, " AAAAAAAAAAAAAAAAAAAAA"), 6u);  // three thermal starts
  EXPECT_EQ(count_lines_equal(lines, " IST,ENERGY"), kSteps + 1u + 3u);
  EXPECT_EQ(count_lines_equal(lines, " IST,IYST"), 4u * (kSteps + 1));
  EXPECT_EQ(count_lines_equal(lines, " EKX,EKY,EKZ"), 4u * (kSteps + 1) + 3u);
  // Each thermal start reports the step counter it restarts at.
  std::vector<int> restarts;
  for (std::size_t i = 0; i + 5 < lines.size(); ++i)
    if (lines[i] == " AAAAAAAAAAAAAAAAAAAAA" && lines[i + 1].rfind(" EKTT=", 0) == 0) {
      std::size_t j = i;
      while (j < lines.size() && lines[j] != " IST,ENERGY") ++j;
      ASSERT_LT(j + 1, lines.size());
      restarts.push_back(leading_int(lines[j + 1]));
    }
  EXPECT_EQ(restarts, (std::vector<int>{0, 300, 600}));
  std::size_t lc_lines = 0;
  for (const std::string& l : lines)
    if (l.rfind(" LC,N,", 0) == 0) {
      ++lc_lines;
      EXPECT_EQ(numbers_of(l.substr(6)),
                (std::vector<double>{double(kAtoms) * kAtoms * (kSteps - kFirstAnalysed + 1), double(kAtoms)}));
    }
  EXPECT_EQ(lc_lines, 1u);
}

TEST_F(FullRun, EnergyLogHasOneLinePerStep) {
  const std::vector<std::string> lines = file_lines(*dir_, "fort.66");
  ASSERT_EQ(lines.size(), kSteps + 1u);
  for (int ist = 0; ist <= kSteps; ++ist) {
    const std::vector<double> v = numbers_of(lines[ist]);
    ASSERT_EQ(lines[ist].size(), 36u) << ist;
    ASSERT_EQ(v.size(), 2u);
    ASSERT_EQ(v[0], ist);
    ASSERT_TRUE(std::isfinite(v[1]));
    ASSERT_LT(v[1], 0.0);  // a bound crystal
  }
}

// The thermostat holds each axis at the kinetic energy of the target
// temperature, EKTT = N k T / 2 (in g A^2/s^2, hence the factor EUNIT),
// with N all atoms, though atom 1 is not counted while it is the knock-on
// atom.
TEST_F(FullRun, KineticLogHoldsTheTargetTemperature) {
  const std::vector<std::string> lines = file_lines(*dir_, "fort.19");
  ASSERT_EQ(lines.size(), 2u * (kSteps + 1));
  double worst = 0.0;
  for (int ist = 0; ist <= kSteps; ++ist) {
    const std::string& first = lines[2 * ist];
    const std::string& second = lines[2 * ist + 1];
    ASSERT_EQ(first.size(), 60u) << ist;
    ASSERT_EQ(second.size(), 24u) << ist;
    const std::vector<double> v = numbers_of(first);
    ASSERT_EQ(v.size(), 3u);
    ASSERT_EQ(v[0], ist);
    for (double ek : {v[1], v[2], numbers_of(second)[0]}) {
      const double temp = 2.0 * ek / (kAtoms * kBoltzmann * kEunit);
      worst = std::max(worst, std::fabs(temp / kTemp - 1.0));
    }
  }
  EXPECT_LT(worst, 0.02);
}

TEST_F(FullRun, SnapshotsEveryTwentySteps) {
  const std::vector<std::string> summary = file_lines(*dir_, "fort.99");
  ASSERT_EQ(summary.size(), kSteps / 20u);
  for (std::size_t k = 0; k < summary.size(); ++k) {
    EXPECT_EQ(summary[k].size(), 88u);
    EXPECT_EQ(leading_int(summary[k]), 20 * static_cast<int>(k + 1));
    char name[16];
    std::snprintf(name, sizeof name, "ST%03d.DAT", static_cast<int>(k + 1));
    const std::vector<std::string> snap = file_lines(*dir_, name);
    ASSERT_EQ(snap.size(), static_cast<std::size_t>(kAtoms)) << name;
    for (const std::string& l : snap) {
      ASSERT_EQ(l.size(), 72u) << name;
      for (double c : numbers_of(l)) ASSERT_LE(std::fabs(c), kCells * kA0 / 2 + 1e-3) << name;  // inside the box
    }
  }
}

TEST_F(FullRun, AnalysisFilesFromTheFirstAnalysedStep) {
  // Step 600 is evaluated twice: by the thermal restart and by its step head.
  std::vector<int> calls = {kFirstAnalysed};
  for (int ist = kFirstAnalysed; ist <= kSteps; ++ist) calls.push_back(ist);

  const std::vector<std::string> msd = file_lines(*dir_, "fort.8");
  ASSERT_EQ(msd.size(), 2 * calls.size());
  const std::vector<std::string> ratio = file_lines(*dir_, "fort.11");
  ASSERT_EQ(ratio.size(), calls.size());
  for (std::size_t c = 0; c < calls.size(); ++c) {
    EXPECT_EQ(leading_int(msd[2 * c]), calls[c]);
    EXPECT_EQ(msd[2 * c + 1].size(), 24u);
    EXPECT_EQ(leading_int(ratio[c]), calls[c]);
  }
  // Right after a thermal start nothing is displaced yet: 0/0.
  EXPECT_NE(ratio[0].find("NaN"), std::string::npos);
  EXPECT_NE(ratio[1].find("NaN"), std::string::npos);
  EXPECT_TRUE(std::isfinite(numbers_of(ratio.back())[1]));

  const std::vector<std::string> gr = file_lines(*dir_, "fort.33");
  ASSERT_EQ(gr.size(), 100u);
  for (int k = 81; k <= 100; ++k) EXPECT_EQ(numbers_of(gr[k - 1])[1], 0.0);
  const std::vector<std::string> sk = file_lines(*dir_, "fort.34");
  ASSERT_EQ(sk.size(), 1u);
  const std::vector<double> v = numbers_of(sk[0]);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0], kTemp);
  EXPECT_GT(v[1], 0.5);  // still a crystal along z
  EXPECT_LE(v[1], 1.0);
}

TEST_F(FullRun, FinalStructureFiles) {
  const std::vector<std::string> pos = file_lines(*dir_, "fort.53");
  ASSERT_EQ(pos.size(), static_cast<std::size_t>(kAtoms));
  for (const std::string& l : pos) EXPECT_EQ(numbers_of(l).size(), 3u);

  const std::vector<std::string> str = file_lines(*dir_, "STRY50.DAT");
  ASSERT_EQ(str.size(), 2u + 2u * kAtoms);
  EXPECT_EQ(numbers_of(str[0]), (std::vector<double>{kAtoms, 0.0, kA0, kTemp}));
  EXPECT_EQ(numbers_of(str[1]), (std::vector<double>{kCells * kA0 / 2, kCells * kA0 / 2, kCells * kA0 / 2}));
  for (int i = 0; i < kAtoms; ++i) {
    EXPECT_EQ(str[2 + 2 * i].size(), 72u);
    EXPECT_EQ(numbers_of(str[3 + 2 * i]), (std::vector<double>{1.0, 1.0}));
  }
}

// No step: the final structure is the input structure, divided back into
// lattice units, with species and classes as read; a leftover snapshot the
// run does not reach is no obstacle; atom lines past the atom count are not
// read, and standard error says so in one line.
TEST(ShortRun, NoStepWritesTheInputStructureBack) {
  TempDir dir(false);
  Parameters p;
  p.nstep = 0;
  p.nstart = 0;
  write_file(dir / "EAMVOK.DAT", parameter_text(p));
  std::string structure = bcc_structure_text(4);
  // atom 2 helium, atom 3 boundary, atom 4 fixed; atom 5 a little off its site
  std::vector<std::string> in = lines_of(structure, "\n");
  in[3] = in[3].substr(0, in[3].size() - 3) + "2 1";
  in[4] = in[4].substr(0, in[4].size() - 3) + "1 2";
  in[5] = in[5].substr(0, in[5].size() - 3) + "1 3";
  in[6] = "-1.6379 -1.2498 -1.0123 1 1";
  structure.clear();
  for (const std::string& l : in) structure += l + "\n";
  write_file(dir / "STR.DAT", structure + "0 0 0 1 1\n\n0.5 0.5 0.5 1 1\n");
  write_file(dir / "ST001.DAT", "left over\n");

  const ProgramResult r = run_program(dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, PARAMETERS_A0_WARNING +
                       "fecascade: warning: STR.DAT: 2 lines after the last of its 128 atoms (from line 131) are "
                       "ignored: the atom count N says how many atoms are read\n");
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"EAMVOK.DAT", "ST001.DAT", "STR.DAT", "STRY50.DAT", "fort.11",
                                                   "fort.19", "fort.33", "fort.34", "fort.53", "fort.56", "fort.66",
                                                   "fort.8"}));
  EXPECT_EQ(read_file(dir / "ST001.DAT"), "left over\n");
  EXPECT_EQ(file_lines(dir, "fort.66").size(), 1u);
  EXPECT_EQ(file_lines(dir, "fort.53").size(), 127u);
  EXPECT_EQ(file_lines(dir, "fort.56").size(), 1u);

  const std::vector<std::string> str = file_lines(dir, "STRY50.DAT");
  ASSERT_EQ(str.size(), 2u + 2u * 128u);
  EXPECT_EQ(numbers_of(str[0]), (std::vector<double>{128.0, 0.0, kA0, 300.0}));
  EXPECT_EQ(numbers_of(str[1]), (std::vector<double>{2.0 * kA0, 2.0 * kA0, 2.0 * kA0}));
  for (int i = 1; i <= 128; ++i) {
    SCOPED_TRACE(i);
    const std::vector<double> given = numbers_of(in[1 + i]);
    const std::vector<double> xyz = numbers_of(str[2 * i]);
    const std::vector<double> kind = numbers_of(str[2 * i + 1]);
    ASSERT_EQ(xyz.size(), 3u);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(xyz[k], given[k], 1e-14 * std::max(1.0, std::fabs(given[k])));
    EXPECT_EQ(kind, (std::vector<double>{given[3], given[4]}));
  }
}

TEST(ShortRun, LeftoverOutputIsRefusedBeforeAnyWork) {
  const struct {
    const char* leftover;
    int nstep;
  } cases[] = {{"STRY50.DAT", 0}, {"ST001.DAT", 20}, {"ST002.DAT", 40}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.leftover);
    TempDir dir(false);
    Parameters p;
    p.nstep = c.nstep;
    write_file(dir / "EAMVOK.DAT", parameter_text(p));
    write_file(dir / "STR.DAT", bcc_structure_text(4));
    write_file(dir / c.leftover, "keep me\n");
    const ProgramResult r = run_program(dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.leftover), std::string::npos) << r.err;
    std::vector<std::string> expected = {"EAMVOK.DAT", "STR.DAT", c.leftover};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.files(), expected);
    EXPECT_EQ(read_file(dir / c.leftover), "keep me\n");
  }
}

// Runs that fly apart stop, naming atom 1, the step and the likely cause,
// with status 1 and the energy and kinetic logs whole up to that step.
TEST(RunThatGoesWrong, StopsNamingTheStepAndAtomWithCompleteLogs) {
  const struct {
    const char* name;
    double temp, dt;
    const char* cause;
  } cases[] = {{"0 K", 0.0, 1e-16, "below 1 K the thermostat's friction"},
               {"time step of 1e-15 s", 300.0, 1e-15, "a time step of at most 1.4e-16 s"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir(false);
    Parameters p;
    p.nstep = 100;
    p.nstart = 101;
    p.temp = c.temp;
    p.dt = c.dt;
    write_file(dir / "EAMVOK.DAT", parameter_text(p));
    write_file(dir / "STR.DAT", bcc_structure_text(4));
    const ProgramResult run = run_program(dir.path());
    ASSERT_EQ(run.err.rfind(PARAMETERS_A0_WARNING, 0), 0u) << run.err;
    const ProgramResult r{run.status, run.out, run.err.substr(PARAMETERS_A0_WARNING.size())};
    EXPECT_EQ(r.status, 1);
    const std::string head = "fecascade: error: the run has gone wrong in step ";
    ASSERT_EQ(r.err.rfind(head, 0), 0u) << r.err;
    const int step = std::atoi(r.err.c_str() + head.size());
    EXPECT_LE(step, 36) << r.err;  // within the first few dozen steps
    EXPECT_NE(r.err.find(": atom 1 "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;

    // one finite record per step, 0 to the step named (a kinetic record
    // takes two lines)
    for (const auto& [log, width] : {std::pair{"fort.66", 2u}, std::pair{"fort.19", 4u}}) {
      SCOPED_TRACE(log);
      std::vector<double> values;
      for (const std::string& line : file_lines(dir, log))
        for (double v : numbers_of(line)) values.push_back(v);
      ASSERT_EQ(values.size(), width * (step + 1));
      for (int k = 0; k <= step; ++k) EXPECT_EQ(values[width * k], k);
      for (double v : values) EXPECT_TRUE(std::isfinite(v));
    }
    EXPECT_FALSE(fs::exists(dir / "STRY50.DAT"));
  }
}

// Two atoms the structure file puts 3e-7 A apart throw each other out of
// the box in the first step: the message names the two and their lines,
// not the time step.
TEST(RunThatGoesWrong, NamesAtomsTheStructurePutsOnTopOfEachOther) {
  TempDir dir(false);
  fe::StructureContent c = bcc_crystal(4);
  const fe::StructureAtom second = c.atoms[1];
  c.atoms.push_back({second.x + 3e-7 / kA0, second.y, second.z, fe::IRON, fe::FREE});  // atom 129, line 131
  write_inputs(dir.path(), run_parameters(10), c);
  const ProgramResult r = run_program(dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("fecascade: error: the run has gone wrong in step 0: atom 2 ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(". Atoms 2 and 129 start 3e-07 A apart in STR.DAT (lines 4 and 131): no time step "
                       "integrates atoms on top of each other. Move one of the two or remove it.\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("time step of"), std::string::npos) << r.err;
}
