// A run folder nothing can corrupt: the real program started twice in one
// folder, against things in the place of its outputs and inputs, and short
// of space. It refuses before it computes anything, writes nothing outside
// the folder, and every file it leaves ends on a whole record.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "analyze_support.hpp"
#include "core/environment.hpp"
#include "core/runfolder.hpp"
#include "child_run.hpp"
#include "small_disk.hpp"

namespace {

using namespace fe::testing;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct Finished {
  int status;
  std::string out, err;
};

// Runs fecascade in `dir` with its console and error stream in `streams`
// (or the console in `console`), and waits for it.
Finished run_in(const fs::path& dir, const fs::path& streams, rlim_t max_file_bytes = 0, fs::path console = {}) {
  if (console.empty()) console = streams / "stdout";
  const fs::path err = streams / "stderr";
  const int status = wait_for(start_fecascade_at(dir, console, err, -1, max_file_bytes), std::chrono::seconds(60));
  return {status, read_file(console), read_file(err)};
}

TEST(OneRunPerFolder, OfTwoRunsStartedTogetherOneIsRefusedAndTheOtherWritesWhatALoneRunWrites) {
  TempDir lone, shared, streams;
  write_crystal_inputs(lone.path(), 400, 360);
  write_crystal_inputs(shared.path(), 400, 360);
  const Finished alone = run_in(lone.path(), streams.path());
  ASSERT_EQ(status_text(alone.status), exited_with(0)) << alone.err;

  int gate[2];
  ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
  pid_t pid[2];
  for (int i = 0; i < 2; ++i)
    pid[i] = start_fecascade_at(shared.path(), streams / ("out" + std::to_string(i)),
                                streams / ("err" + std::to_string(i)), gate[0]);
  ASSERT_EQ(::write(gate[1], "go", 2), 2);  // both go at once
  ::close(gate[0]);
  ::close(gate[1]);
  const int status[2] = {wait_for(pid[0]), wait_for(pid[1])};

  const int ran = WIFEXITED(status[0]) && WEXITSTATUS(status[0]) == 0 ? 0 : 1, refused = 1 - ran;
  ASSERT_EQ(status_text(status[ran]), exited_with(0)) << read_file(streams / ("err" + std::to_string(ran)));
  EXPECT_EQ(status_text(status[refused]), exited_with(1));
  const std::string said = read_file(streams / ("err" + std::to_string(refused)));
  EXPECT_PRED2(contains, said, "fecascade: error: another run holds this folder: its lock file 'fecascade.lock'");
  EXPECT_EQ(read_file(streams / ("out" + std::to_string(refused))), "") << "the refused run computed something";

  // The folder holds exactly what the lone run's folder holds, byte for
  // byte, and no lock file.
  EXPECT_EQ(folder_state(shared.path()), folder_state(lone.path()));
  EXPECT_EQ(read_file(streams / ("out" + std::to_string(ran))), alone.out);
}

// Something in the place of each kind of output: a log, an analysis file,
// the snapshot log, a snapshot and the final files. The run stops before it
// computes anything, with one message that names the file and says how to
// go on, and leaves the folder and what its links point to as they were.
TEST(OneRunPerFolder, AnythingInThePlaceOfAnOutputIsRefusedBeforeAnyWork) {
  struct Obstacle {
    const char* what;
    std::function<void(const fs::path& at, const fs::path& elsewhere)> make;
    const char* named;  // how the message shows it after its name
  };
  const Obstacle obstacles[] = {
      {"a file of an earlier run", [](const fs::path& at, const fs::path&) { write_file(at, "earlier\r\n"); }, ""},
      {"a link to a file elsewhere",
       [](const fs::path& at, const fs::path& elsewhere) {
         write_file(elsewhere / "kept", "not yours\n");
         fs::create_symlink(elsewhere / "kept", at);
       },
       " (a symbolic link)"},
      {"a link to nothing",
       [](const fs::path& at, const fs::path& elsewhere) { fs::create_symlink(elsewhere / "missing", at); },
       " (a symbolic link)"},
      {"a FIFO", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); }, " (a FIFO)"},
      {"a directory", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }, " (a directory)"},
  };
  for (const char* name : {"fort.66", "fort.33", "fort.99", "ST002.DAT", "fort.53", "STRY50.DAT"})
    for (const Obstacle& o : obstacles) {
      SCOPED_TRACE(std::string(name) + " is " + o.what);
      TempDir dir, elsewhere, streams;
      write_crystal_inputs(dir.path(), 40, 30);
      o.make(dir / name, elsewhere.path());
      const auto before = folder_state(dir.path()), elsewhere_before = folder_state(elsewhere.path());
      const Finished r = run_in(dir.path(), streams.path());
      EXPECT_EQ(status_text(r.status), exited_with(1));
      EXPECT_PRED2(contains, r.err, "fecascade: error: this folder already holds a file this run would write: '" +
                                        std::string(name) + "'" + o.named + ".");
      EXPECT_PRED2(contains, r.err, "Start the run in a fresh folder, or remove it first");
      EXPECT_EQ(r.out, "") << "the run computed something";
      EXPECT_EQ(folder_state(dir.path()), before);
      EXPECT_EQ(folder_state(elsewhere.path()), elsewhere_before);
    }
}

// Inputs that are not regular files, an input far beyond any size the format
// needs, a lock file that is a link, and a console sent into the run's own
// log: each is refused at once, and nothing in the folder or elsewhere changes.
TEST(OneRunPerFolder, InputsThatAreNoFilesAndAConsoleOnARunFileAreRefusedAtOnce) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& dir, const fs::path& elsewhere)> make;
    const char* console;  // a file in the folder the console goes to, or nullptr
    const char* message;
  };
  const Case cases[] = {
      {"STR.DAT a link to /dev/zero",
       [](const fs::path& d, const fs::path&) {
         fs::remove(d / "STR.DAT");
         fs::create_symlink("/dev/zero", d / "STR.DAT");
       },
       nullptr, "fecascade: error: input file 'STR.DAT' is a character device, not a regular file\n"},
      {"STR.DAT a FIFO",
       [](const fs::path& d, const fs::path&) {
         fs::remove(d / "STR.DAT");
         ASSERT_EQ(::mkfifo((d / "STR.DAT").c_str(), 0644), 0);
       },
       nullptr, "fecascade: error: input file 'STR.DAT' is a FIFO, not a regular file\n"},
      {"EAMVOK.DAT a directory",
       [](const fs::path& d, const fs::path&) {
         fs::remove(d / "EAMVOK.DAT");
         fs::create_directory(d / "EAMVOK.DAT");
       },
       nullptr, "fecascade: error: input file 'EAMVOK.DAT' is a directory, not a regular file\n"},
      {"STR.DAT a gigabyte without a line end",
       [](const fs::path& d, const fs::path&) {
         write_file(d / "STR.DAT", "");
         fs::resize_file(d / "STR.DAT", std::uintmax_t{1} << 30);  // sparse: costs no space
       },
       nullptr, "fecascade: error: STR.DAT line 1: the line is longer than 4194304 bytes"},
      {"the lock file a link to elsewhere",
       [](const fs::path& d, const fs::path& elsewhere) { fs::create_symlink(elsewhere / "lock", d / "fecascade.lock"); },
       nullptr, "fecascade: error: the lock file 'fecascade.lock' is a symbolic link"},
      {"the console sent into fort.66", [](const fs::path& d, const fs::path&) { write_file(d / "fort.66", ""); },
       "fort.66", "fecascade: error: standard output is the file 'fort.66' of this run folder"},
      // the protocol's own input and logs are the run's files too
      {"the console sent into PROTOCOL.DAT",
       [](const fs::path& d, const fs::path&) { write_file(d / "PROTOCOL.DAT", ""); }, "PROTOCOL.DAT",
       "fecascade: error: standard output is the file 'PROTOCOL.DAT' of this run folder"},
      {"the console sent into energy.csv", [](const fs::path& d, const fs::path&) { write_file(d / "energy.csv", ""); },
       "energy.csv", "fecascade: error: standard output is the file 'energy.csv' of this run folder"},
      {"the console sent into a defect snapshot",
       [](const fs::path& d, const fs::path&) { write_file(d / "DEF002.xyz", ""); }, "DEF002.xyz",
       "fecascade: error: standard output is the file 'DEF002.xyz' of this run folder"},
      {"the console sent into the stopping table",
       [](const fs::path& d, const fs::path&) { write_file(d / "STOPPING.DAT", ""); }, "STOPPING.DAT",
       "fecascade: error: standard output is the file 'STOPPING.DAT' of this run folder"},
      {"the console sent into a potential file",
       [](const fs::path& d, const fs::path&) { write_file(d / "FeHe.eam.alloy", ""); }, "FeHe.eam.alloy",
       "fecascade: error: standard output is the file 'FeHe.eam.alloy' of this run folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir, elsewhere, streams;
    write_crystal_inputs(dir.path(), 40, 30);
    c.make(dir.path(), elsewhere.path());
    const auto before = folder_state(dir.path()), elsewhere_before = folder_state(elsewhere.path());
    const Finished r = run_in(dir.path(), streams.path(), 0, c.console ? dir / c.console : fs::path());
    EXPECT_EQ(status_text(r.status), exited_with(1));
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(folder_state(dir.path()), before);
    EXPECT_EQ(folder_state(elsewhere.path()), elsewhere_before);
  }
}

// Bytes per record of each log (CR LF line ends; the kinetic and
// displacement records take two lines).
const std::map<std::string, std::size_t> RECORD_BYTES = {{"fort.66", 38}, {"fort.19", 88}, {"fort.8", 88},
                                                          {"fort.11", 38}, {"fort.33", 50}, {"fort.34", 50},
                                                          {"fort.99", 90}};

// What a run that failed must leave: logs on whole records, whole
// snapshots each with its summary line, no temporary and no lock file.
void expect_whole_records(const fs::path& dir, int atoms) {
  int snapshots = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    SCOPED_TRACE(name);
    EXPECT_FALSE(contains(name, ".part-")) << "a temporary was left";
    EXPECT_NE(name, "fecascade.lock");
    if (const auto rec = RECORD_BYTES.find(name); rec != RECORD_BYTES.end()) {
      EXPECT_EQ(fs::file_size(e.path()) % rec->second, 0u) << "a log ends inside a record";
    }
    if (fe::snapshot_number(name) > 0) {
      ++snapshots;
      EXPECT_EQ(fs::file_size(e.path()), 74u * atoms) << "a snapshot is not whole";
    }
  }
  // The summary line of a snapshot is logged only once the snapshot is there.
  const std::string log = fs::exists(dir / "fort.99") ? read_file(dir / "fort.99") : "";
  ASSERT_EQ(log.size(), 90u * snapshots);
  for (int k = 1; k <= snapshots; ++k) {
    EXPECT_TRUE(fs::exists(dir / fe::snapshot_name(k)));
    EXPECT_EQ(std::stoi(log.substr(90u * (k - 1), 7)), 20 * k);
  }
}

struct Shortage {
  const char* name;
  int steps;
  int first_analysed;      // -1: no analysis
  rlim_t file_size_limit;  // bytes (ulimit -f), 0: none
  std::size_t disk_bytes;  // a tmpfs of this size, 0: none
  const char* message;
};

void PrintTo(const Shortage& c, std::ostream* os) { *os << c.name; }

class ShortOfSpace : public ::testing::TestWithParam<Shortage> {};

TEST_P(ShortOfSpace, EndsInAClearErrorWithEveryFileOnARecordBoundary) {
  const Shortage& c = GetParam();
  TempDir dir, streams;
  std::optional<SmallDisk> disk;
  if (c.disk_bytes > 0) {
    disk.emplace(dir.path(), c.disk_bytes);
    if (!disk->mounted()) GTEST_SKIP() << "no small disk to fill here: " << disk->why();
  }
  write_crystal_inputs(dir.path(), c.steps, c.first_analysed);
  // the console to /dev/null: a file would meet the size limit first
  const Finished r = run_in(dir.path(), streams.path(), c.file_size_limit, "/dev/null");
  EXPECT_EQ(status_text(r.status), exited_with(1)) << r.err;
  EXPECT_EQ(r.err.rfind("fecascade: error: cannot write output file '", 0), 0u) << r.err;
  EXPECT_PRED2(contains, r.err, c.message);
  expect_whole_records(dir.path(), 128);
  EXPECT_TRUE(fs::exists(dir / "fort.66"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShortOfSpace,
    ::testing::Values(
        // fort.19 grows by 88 bytes a step: its 228th record is cut at 20000
        // (the checkpoint of the start, 19643 bytes, fits; a snapshot is
        // smaller than a checkpoint, so a size limit meets the checkpoint
        // first and the full disk below takes the snapshot's part)
        Shortage{"SizeLimitHalfWayThroughAKineticRecord", 240, 230, 20000, 0, "'fort.19': File too large"},
        // twelve pages: the inputs, the lock, the checkpoint of the start,
        // fort.66 and fort.19 leave too few for the first snapshot, at step 20
        Shortage{"FullDisk", 50, -1, 0, 12 * 4096, "No space left on device"}),
    [](const auto& info) { return std::string(info.param.name); });

// Usage errors and failures end with status 1 and a message that starts
// with the program's name; a setting the program does not understand is
// named in a warning.
TEST(Programs, SayWhoTheyAreAndWhyTheyStopped) {
  TempDir dir, second_run, empty, streams;
  write_crystal_inputs(dir.path(), 5);
  write_crystal_inputs(second_run.path(), 5);
  const std::string program = viz_test::shell_quoted(FECASCADE_BIN);
  const std::string setup = viz_test::shell_quoted(viz_test::build_dir() / "tools" / "fecascade-setup");
  const std::string analyze = viz_test::shell_quoted(viz_test::analyze_bin());
  const std::string campaign = viz_test::shell_quoted(viz_test::build_dir() / "tools" / "fecascade-campaign");
  const std::string in_dir = "cd " + viz_test::shell_quoted(dir.path()) + " && ";
  const std::string missing = " " + viz_test::shell_quoted(dir / "missing");
  const std::string unknown = " is not one any fecascade program reads, and is ignored (the settings are "
                              "FECASCADE_ALLPAIRS and FECASCADE_CHECKPOINT_STEPS)";
  struct Case {
    const char* what;
    std::string command;
    int status;
    std::string message;  // how standard error starts
  };
  const Case cases[] = {
      {"fecascade with an argument", program + " now", 1,
       "fecascade: error: The following argument was not expected: now (see --help)"},
      {"fecascade-setup with an unknown option", setup + " --atoms 10", 1, "fecascade-setup: error: "},
      {"fecascade-setup with a full standard output",
       setup + " --dir " + viz_test::shell_quoted(dir / "new") + " > /dev/full", 1,
       "fecascade-setup: error: cannot write standard output: No space left on device"},
      {"fecascade-analyze without a folder", analyze, 1, "fecascade-analyze: error: "},
      {"fecascade-analyze with a missing folder", analyze + " " + viz_test::shell_quoted(dir / "missing"), 1,
       "fecascade-analyze: error: "},
      {"FECASCADE_ALLPAIRS=yes", in_dir + "FECASCADE_ALLPAIRS=yes " + program + " > /dev/null", 0,
       "fecascade: warning: FECASCADE_ALLPAIRS='yes' is not understood"},
      {"fecascade with a misspelt setting",
       "cd " + viz_test::shell_quoted(second_run.path()) + " && FECASCADE_CHECKPOINT_STEP=5 " + program + " > /dev/null",
       0, "fecascade: warning: the environment setting FECASCADE_CHECKPOINT_STEP" + unknown + "\n"},
      {"fecascade-setup with a misspelt setting",
       "FECASCADE_ALLPAIR=1 " + setup + " --cells 4 --dir " + viz_test::shell_quoted(dir / "set") + " > /dev/null", 0,
       "fecascade-setup: warning: the environment setting FECASCADE_ALLPAIR" + unknown + "\n"},
      {"fecascade-analyze with a misspelt setting",  // on a folder without inputs
       "FECASCADE_ANALYZE=1 " + analyze + " " + viz_test::shell_quoted(empty.path()), 1,
       "fecascade-analyze: warning: the environment setting FECASCADE_ANALYZE" + unknown +
           "\nfecascade-analyze: error: "},
      {"fecascade-campaign with a misspelt setting", "FECASCADE_THREADS=2 " + campaign + " status" + missing, 1,
       "fecascade-campaign: warning: the environment setting FECASCADE_THREADS" + unknown +
           "\nfecascade-campaign: error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path err = streams / "stderr";
    const int status = viz_test::run_shell(c.command + " 2> " + viz_test::shell_quoted(err));
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(read_file(err).rfind(c.message, 0), 0u) << read_file(err);
  }
}

// Only a FECASCADE_ name no program reads is named, once, in the order of
// the environment; a value, a name that merely contains the prefix and the
// test suite's own setting are no reason.
TEST(Programs, NameTheFecascadeSettingsNoneOfThemReads) {
  const char* const environment[] = {"PATH=/bin",
                                     "FECASCADE_ALLPAIRS=1",
                                     "FECASCADE_CHECKPOINT_STEPS=FECASCADE_X",
                                     "FECASCADE_TEST_SEED=4",
                                     "FECASCADE_CHECKPOINT_STEP=5",
                                     "MY_FECASCADE_ALLPAIRS=1",
                                     "FECASCADE_ALLPAIRS_TOO=1",
                                     "FECASCADE_",
                                     nullptr};
  const std::vector<std::string> warnings = fe::unknown_setting_warnings(environment);
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[0],
            "the environment setting FECASCADE_CHECKPOINT_STEP is not one any fecascade program reads, and is ignored "
            "(the settings are FECASCADE_ALLPAIRS and FECASCADE_CHECKPOINT_STEPS)");
  EXPECT_EQ(warnings[1].rfind("the environment setting FECASCADE_ALLPAIRS_TOO is not one", 0), 0u) << warnings[1];
  EXPECT_EQ(warnings[2].rfind("the environment setting FECASCADE_ is not one", 0), 0u) << warnings[2];
}

}  // namespace
