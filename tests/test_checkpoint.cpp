// Checkpoint and resume: a run killed at any instant, stopped by a signal or
// by a full disk goes on from its checkpoint with --resume and ends with
// exactly the files of a run that never stopped, whatever the thread count
// of each part; a resume that could not be sound is refused and changes
// nothing.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "child_run.hpp"
#include "kill_support.hpp"
#include "core/fileio.hpp"
#include "core/runfolder.hpp"
#include "integrate/protocol.hpp"
#include "small_disk.hpp"

namespace {

using namespace fe::testing;
using Clock = std::chrono::steady_clock;

// The runs: 128 atoms, 340 steps, a thermal restart after step 299 and the
// analysis from step 310 on; snapshots every 20 steps.
constexpr int STEPS = 340, FIRST_ANALYSED = 310;
const std::vector<std::string> CONSOLE_FILE = {"--console", "console.log"};

// A run of the test inputs that never stopped, console in console.log.
struct Reference {
  TempDir dir, streams;
  Reference() {
    write_crystal_inputs(dir.path(), STEPS, FIRST_ANALYSED);
    const Finished r = run_to_end(dir.path(), {CONSOLE_FILE, {threads(1)}, "/dev/null", streams / "err"});
    if (r.status != 0) throw std::runtime_error("the reference run failed: " + r.err);
  }
};

const Reference& reference() {
  static const Reference ref;
  return ref;
}

// A fresh folder with the test inputs.
void write_inputs(const TempDir& dir) { write_crystal_inputs(dir.path(), STEPS, FIRST_ANALYSED); }

// Steps in the energy log of `dir`: one line each.
int steps_logged(const fs::path& dir) {
  std::error_code missing;
  if (!fs::exists(dir / "fort.66", missing)) return 0;
  const std::string log = read_file(dir / "fort.66");
  return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
}

// Waits until the run has logged `steps` steps, then another `extra`
// (inside the step that follows), and kills it. False when it ended first.
bool kill_after_steps(const fs::path& dir, pid_t pid, int steps, std::chrono::microseconds extra) {
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  while (steps_logged(dir) < steps) {
    if (has_ended(pid) || Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  std::this_thread::sleep_for(extra);
  return ::kill(pid, SIGKILL) == 0;
}

// ------------------------------------------------------- killed at random

class KilledRun : public ::testing::TestWithParam<ThreadCounts> {};

// Each part is killed with SIGKILL at a moment drawn from the seed: inside
// a step up to 80 steps on from where it starts, or as it begins to write a
// checkpoint or a snapshot (the kill lands while that file is written, or
// just after); it is resumed until a part completes. With a checkpoint
// every 7 steps the kills fall before and after the thermal restart and
// inside the analysis.
TEST_P(KilledRun, GoesOnFromItsCheckpointsToTheFilesOfARunThatNeverStopped) {
  const ThreadCounts c = GetParam();
  const Reference& ref = reference();
  const unsigned seed = kill_seed();
  RecordProperty("kill_seed", std::to_string(seed));
  std::printf("kill instants from seed %u (FECASCADE_TEST_SEED=%u repeats them)\n", seed, seed);
  std::mt19937 random(seed);
  TempDir dir, streams;
  write_inputs(dir);

  std::map<std::string, int> kinds;
  std::vector<int> killed_at;  // steps logged when each kill landed
  for (int part = 0;; ++part) {
    ASSERT_LT(part, 60) << "the run did not complete after 60 parts";
    const bool resume = fs::exists(dir / "fecascade.chk");
    const Launch launch{resume ? plus({"--resume"}, CONSOLE_FILE) : CONSOLE_FILE,
                        {threads(part == 0 ? c.first : c.later), checkpoint_every(7)},
                        "/dev/null",
                        streams / ("err" + std::to_string(part))};
    const int how = static_cast<int>(random() % 3);
    const int skip = static_cast<int>(random() % 4);
    // a resumed part goes back to its checkpoint, at most 7 steps before
    const int target = std::min(steps_logged(dir.path()) + 1 + static_cast<int>(random() % 80), STEPS - 1);
    const std::chrono::microseconds extra(random() % 3000);
    FolderWatch watch(dir.path());
    const pid_t pid = start_fecascade(dir.path(), launch);
    if (how == 0)
      kill_after_steps(dir.path(), pid, target, extra);
    else
      watch.signal_at_temporary(pid, how == 1 ? "fecascade.chk" : "ST", skip, SIGKILL);
    const int status = wait_for(pid);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) break;  // done before a kill came
    ASSERT_EQ(status_text(status), "killed by signal 9") << read_file(launch.err);
    // Killed after it completed (its checkpoint removed, its lock not yet):
    // done, with the lock any kill leaves.
    if (!fs::exists(dir / "fecascade.chk") && fs::exists(dir / "STRY50.DAT")) {
      fs::remove(dir / "fecascade.lock");
      break;
    }
    killed_at.push_back(steps_logged(dir.path()));
    const std::vector<std::string> left = leftovers(dir.path());
    ++kinds[left.empty() ? "between whole-file writes" : "while writing " + std::string(fe::temporary_target(left[0]))];
  }
  for (const auto& [kind, count] : kinds) std::printf("  %d killed %s\n", count, kind.c_str());
  std::printf("  killed after step counts:");
  for (const int step : killed_at) std::printf(" %d", step);
  std::printf("\n");
  EXPECT_GE(killed_at.size(), 4u) << "too few of the kills landed before the run completed";
  EXPECT_EQ(differences(ref.dir.path(), dir.path()), "");
}

INSTANTIATE_TEST_SUITE_P(Threads, KilledRun,
                         ::testing::Values(ThreadCounts{"OneThread", 1, 1}, ThreadCounts{"TwoThreads", 2, 2},
                                           ThreadCounts{"OneThenTwo", 1, 2}, ThreadCounts{"TwoThenOne", 2, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------- stopped by a signal

// The byte of the first run's console output where a resumed run's goes
// on, as it says on standard error.
std::size_t console_goes_on_at(const std::string& err) {
  const std::string said = "this console output goes on from byte ";
  const std::size_t at = err.find(said);
  if (at == std::string::npos)
    throw std::runtime_error("the resumed run does not say where its console goes on: " + err);
  return std::stoul(err.substr(at + said.size()));
}

// The step at whose end a run says it stopped, or -1.
int stopped_after(const std::string& err) {
  const std::string said = " at the end of step ";
  const std::size_t at = err.find(said);
  return at == std::string::npos ? -1 : std::stoi(err.substr(at + said.size()));
}

// SIGTERM as snapshot 1 is written (step 19), SIGINT as snapshot 16 is
// (step 319, after the thermal restart, inside the analysis), each part
// with its console on standard output: pieced together as the resumed runs
// say, the consoles and every file are those of a run that never stopped.
// On a busy machine a run goes a few steps past the signal before it sees
// it; the stop must still fall in the stretch the part is about.
TEST(StoppedRun, GoesOnAfterSIGTERMAndSIGINTWithTheConsoleOnStandardOutput) {
  const Reference& ref = reference();
  TempDir dir, streams;
  write_inputs(dir);
  struct Part {
    std::vector<std::string> args;
    int threads;
    int stop_at_snapshot;  // 0: runs to its end
    int signal, status;
    const char* said;
    int first, last;  // the steps the stop may come after
  } parts[] = {
      {{}, 2, 1, SIGTERM, 143, "stopped by SIGTERM at the end of step ", 19, 298},
      {{"--resume"}, 1, 16, SIGINT, 130, "stopped by SIGINT at the end of step ", 319, 338},
      {{"--resume"}, 2, 0, 0, 0, nullptr, 0, 0},
  };
  std::string console;
  for (std::size_t k = 0; k < std::size(parts); ++k) {
    const Part& p = parts[k];
    SCOPED_TRACE("part " + std::to_string(k + 1));
    const Launch launch{p.args, {threads(p.threads)}, streams / "out", streams / "err"};
    const pid_t pid = start_fecascade(dir.path(), launch);
    if (p.stop_at_snapshot > 0) signal_at_snapshot(dir.path(), pid, p.stop_at_snapshot, p.signal);
    const int status = wait_for(pid);
    const std::string err = read_file(launch.err);
    ASSERT_EQ(status_text(status), exited_with(p.status)) << err;
    if (p.said != nullptr) {
      EXPECT_PRED2(contains, err, p.said);
      EXPECT_GE(stopped_after(err), p.first) << err;
      EXPECT_LE(stopped_after(err), p.last) << err;
      EXPECT_PRED2(contains, err, "'fecascade --resume' continues it from there");
      EXPECT_TRUE(fs::exists(dir / "fecascade.chk"));
    }
    if (k > 0) console.resize(console_goes_on_at(err));
    console += read_file(launch.out);
  }
  EXPECT_EQ(console, read_file(ref.dir / "console.log"));
  EXPECT_EQ(differences(ref.dir.path(), dir.path(), {"console.log"}), "");
}

// ------------------------------------------------------- what kills leave

// A run stopped by SIGTERM as it writes snapshot 2 (step 39), console in
// console.log; returns the step it stopped after. A busy machine can let it
// go on a few steps before it sees the signal (the 20 steps to the next
// snapshot take a few milliseconds): it is run again, after a pause that
// lets a burst of load pass (a full parallel test run once let it by all
// five tries), until it stops with two snapshots written, before the third
// (step 59).
int stop_after_two_snapshots(const TempDir& dir, const fs::path& streams) {
  std::string err;
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50 * attempt));
    for (const auto& e : fs::directory_iterator(dir.path())) fs::remove_all(e.path());
    write_inputs(dir);
    const Launch launch{CONSOLE_FILE, {threads(1)}, "/dev/null", streams / "stopped.err"};
    const pid_t pid = start_fecascade(dir.path(), launch);
    signal_at_snapshot(dir.path(), pid, 2, SIGTERM);
    const int status = wait_for(pid);
    err = read_file(launch.err);
    const int step = stopped_after(err);
    if (status_text(status) == exited_with(143) && fs::exists(dir / "fecascade.chk") && step >= 39 && step < 59)
      return step;
  }
  throw std::runtime_error("the run was not stopped between snapshots 2 and 3: " + err);
}

void append(const fs::path& file, const std::string& text) { write_file(file, read_file(file) + text); }

// Everything a kill after the checkpoint can leave: logs and console with
// more records and a cut one, a later snapshot, a log the analysis began,
// final files, and the temporaries of whole-file writes cut short. The
// resumed run clears what the checkpoint does not hold and keeps the files
// that are not the run's.
TEST(StoppedRun, GoesOnOverWhateverAKillLeftAfterItsCheckpoint) {
  const Reference& ref = reference();
  TempDir dir, streams;
  const int step = stop_after_two_snapshots(dir, streams.path());
  for (const char* log : {"fort.66", "fort.19", "fort.99", "console.log"}) append(dir / log, "          40  -1.2345");
  write_file(dir / "ST003.DAT", read_file(ref.dir / "ST003.DAT"));
  write_file(dir / "ST004.DAT.part-4242", read_file(ref.dir / "ST004.DAT").substr(0, 1000));
  write_file(dir / "fecascade.chk.part-4242", read_file(dir / "fecascade.chk").substr(0, 5000));
  write_file(dir / "fort.8", "         310  0.1");
  write_file(dir / "fort.53", read_file(ref.dir / "fort.53"));
  write_file(dir / "STRY50.DAT.part-4242-2", "       128");
  const std::map<std::string, std::string> not_the_runs = {{"notes.txt", "mine"}, {"ST004.DAT.part-x", "mine too"}};
  for (const auto& [name, text] : not_the_runs) write_file(dir / name, text);

  const Finished r =
      run_to_end(dir.path(), {plus({"--resume"}, CONSOLE_FILE), {threads(2)}, "/dev/null", streams / "err"});
  ASSERT_EQ(status_text(r.status), exited_with(0)) << r.err;
  EXPECT_PRED2(contains, r.err, "resuming from 'fecascade.chk' after step " + std::to_string(step) +
                                   "; the console file 'console.log' goes on");
  EXPECT_EQ(differences(ref.dir.path(), dir.path(), {"notes.txt", "ST004.DAT.part-x"}), "");
  for (const auto& [name, text] : not_the_runs) EXPECT_EQ(read_file(dir / name), text) << name;
}

// ------------------------------------------------------- refused

struct Refusal {
  const char* what;
  void (*change)(const fs::path& dir);
  std::vector<std::string> args;
  const char* message;  // part of the error
};

// Format 1 becomes 17: a number no fecascade wrote.
void flip_format_bit(const fs::path& file) {
  std::string bytes = read_file(file);
  bytes[16] ^= 0x10;  // after the 16-byte mark, the low byte of the format number
  write_file(file, bytes);
}

void flip_a_byte(const fs::path& file) {
  std::string bytes = read_file(file);
  bytes[bytes.size() / 2] ^= 0x40;
  write_file(file, bytes);
}

// A digit in the middle of the file made another one: the file still reads.
void change_a_digit(const fs::path& file) {
  std::string bytes = read_file(file);
  const std::size_t at = bytes.find_first_of("0123456789", bytes.size() / 2);
  if (at == std::string::npos) throw std::runtime_error("no digit to change in " + file.string());
  bytes[at] = bytes[at] == '9' ? '8' : static_cast<char>(bytes[at] + 1);
  write_file(file, bytes);
}

void cut_to(const fs::path& file, std::uintmax_t size) { fs::resize_file(file, size); }

// The format number follows the file's 16-byte mark.
void set_format(const fs::path& file, std::uint32_t format) {
  std::string bytes = read_file(file);
  std::memcpy(bytes.data() + 16, &format, sizeof format);
  write_file(file, bytes);
}

const std::vector<std::string> RESUME = plus({"--resume"}, CONSOLE_FILE);

// A resume that could not end like a run that never stopped is refused with
// the reason, and so is a fresh start over an unfinished run; neither
// changes anything in the folder.
TEST(StoppedRun, IsRefusedWithTheReasonWhereResumingCouldNotBeSound) {
  const Refusal cases[] = {
      {"no checkpoint", [](const fs::path& d) { fs::remove(d / "fecascade.chk"); }, RESUME,
       "cannot resume: there is no checkpoint 'fecascade.chk' in this folder: the run that wrote the files here "
       "left none"},
      {"a damaged checkpoint", [](const fs::path& d) { flip_a_byte(d / "fecascade.chk"); }, RESUME,
       "cannot resume: the checkpoint 'fecascade.chk' is damaged (its checksum does not match its content)"},
      {"a checkpoint cut short", [](const fs::path& d) { cut_to(d / "fecascade.chk", 10000); }, RESUME,
       "the checkpoint 'fecascade.chk' is damaged (it holds 10000 bytes, not the length its end records"},
      {"something else under its name", [](const fs::path& d) { write_file(d / "fecascade.chk", "hello\n"); }, RESUME,
       "the checkpoint 'fecascade.chk' is damaged (it is not a checkpoint of fecascade)"},
      {"a flipped bit in its format number", [](const fs::path& d) { flip_format_bit(d / "fecascade.chk"); }, RESUME,
       "cannot resume: the checkpoint 'fecascade.chk' is damaged (its format number is 18, which no fecascade up to "
       "this one, of formats 2 and 4, has written), so the run cannot go on from it"},
      {"a link in its place",
       [](const fs::path& d) {
         fs::rename(d / "fecascade.chk", d / "kept.chk");
         fs::create_symlink("kept.chk", d / "fecascade.chk");
       },
       RESUME, "cannot resume: the checkpoint 'fecascade.chk' is a symbolic link, not a regular file; nothing was changed"},
      {"a checkpoint of format 1, of the builds with a fixed capacity of atoms",
       [](const fs::path& d) { set_format(d / "fecascade.chk", 1); }, RESUME,
       "cannot resume: the checkpoint 'fecascade.chk' is of format 1, and this fecascade reads format 2"},
      {"a protocol file added",
       [](const fs::path& d) { write_file(d / fe::PROTOCOL_FILE_NAME, fe::protocol_file_text(fe::Protocol{})); },
       RESUME,
       "cannot resume: the checkpoint 'fecascade.chk' is of a run of the fixed model, and this folder now holds "
       "'PROTOCOL.DAT', which makes a protocol run of it: remove 'PROTOCOL.DAT' to continue that run; nothing was "
       "changed"},
      {"a changed atom", [](const fs::path& d) { change_a_digit(d / "STR.DAT"); }, RESUME,
       "cannot resume: the input file 'STR.DAT' has a different content than when the run began"},
      {"a longer parameter file", [](const fs::path& d) { append(d / "EAMVOK.DAT", "\n"); }, RESUME,
       "the input file 'EAMVOK.DAT' held "},
      {"a log cut short", [](const fs::path& d) { cut_to(d / "fort.66", fs::file_size(d / "fort.66") - 10); }, RESUME,
       "cannot resume: the output file 'fort.66' holds "},
      {"a snapshot gone", [](const fs::path& d) { fs::remove(d / "ST001.DAT"); }, RESUME,
       "cannot resume: the snapshot 'ST001.DAT' is missing"},
      {"a console file cut short", [](const fs::path& d) { cut_to(d / "console.log", 100); }, RESUME,
       "cannot resume: the console file 'console.log' holds 100 bytes, fewer than the "},
      {"the console into a log",
       nullptr,
       {"--resume", "--console", "fort.66"},
       "the console file 'fort.66' is one of the files of this run folder"},
      {"a fresh start", nullptr, CONSOLE_FILE,
       "this folder holds the checkpoint 'fecascade.chk' of an earlier run and files it wrote: 'fort.66', "
       "'fort.19', 'fort.99', 'ST001.DAT', 'ST002.DAT'. Nothing was computed and nothing was changed. Continue that "
       "run with 'fecascade --resume'"},
  };
  TempDir stopped, streams;
  stop_after_two_snapshots(stopped, streams.path());
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::copy(stopped.path(), dir.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    if (c.change) c.change(dir.path());
    const auto before = folder_state(dir.path());
    const Finished r = run_to_end(dir.path(), {c.args, {threads(1)}, "/dev/null", streams / "err"});
    EXPECT_EQ(status_text(r.status), exited_with(1)) << r.err;
    EXPECT_EQ(r.err.rfind("fecascade: error: ", 0), 0u) << r.err;
    EXPECT_PRED2(contains, r.err, c.message);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(folder_state(dir.path()), before);
  }
}

// ------------------------------------------------------- a full disk

// A run that fills its disk stops with the system's reason and keeps its
// last checkpoint (a checkpoint that cannot be written is no loss: the one
// before stays whole); once space is freed it goes on to the files of a run
// that never stopped.
TEST(FullDisk, TheRunGoesOnOnceSpaceIsFreed) {
  const Reference& ref = reference();
  TempDir dir, streams;
  SmallDisk disk(dir.path(), std::size_t{1} << 20);
  if (!disk.mounted()) GTEST_SKIP() << "no small disk to fill here: " << disk.why();
  write_inputs(dir);
  struct statvfs fs_info {};
  ASSERT_EQ(::statvfs(dir.path().c_str(), &fs_info), 0);
  // room for the start and a few snapshots, not for the whole run
  const std::uintmax_t free_bytes = static_cast<std::uintmax_t>(fs_info.f_bavail) * fs_info.f_frsize;
  write_file(dir / "filler", std::string(free_bytes - 120 * 1024, 'x'));

  const std::vector<std::string> args = {"--console", (streams / "console.log").string()};
  const Finished full = run_to_end(dir.path(), {args, {threads(2), checkpoint_every(7)}, "/dev/null", streams / "err"});
  ASSERT_EQ(status_text(full.status), exited_with(1)) << full.err;
  EXPECT_PRED2(contains, full.err, "No space left on device");
  EXPECT_TRUE(fs::exists(dir / "fecascade.chk"));
  EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{}) << "a failed write left its temporary";

  fs::remove(dir / "filler");
  const Finished resumed =
      run_to_end(dir.path(), {plus({"--resume"}, args), {threads(1)}, "/dev/null", streams / "err2"});
  ASSERT_EQ(status_text(resumed.status), exited_with(0)) << resumed.err;
  EXPECT_EQ(differences(ref.dir.path(), dir.path(), {"console.log"}), "");
  EXPECT_EQ(read_file(streams / "console.log"), read_file(ref.dir / "console.log"));
}

// ------------------------------------------------------- settings

// Checkpoints change no output: a run that writes one every third step
// ends with the files of one that writes them only at the start and the
// thermal restart, and removes its checkpoint; a setting not understood is
// named.
TEST(CheckpointSetting, ChangesNoOutputAndIsNamedWhenNotUnderstood) {
  const Reference& ref = reference();
  const struct {
    const char* value;
    const char* warning;  // nullptr: none
  } cases[] = {{"3", nullptr},
               {"often", "fecascade: warning: FECASCADE_CHECKPOINT_STEPS='often' is not understood"},
               {"-5", "fecascade: warning: FECASCADE_CHECKPOINT_STEPS='-5' is not understood"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    TempDir dir, streams;
    write_inputs(dir);
    const Finished r = run_to_end(dir.path(), {CONSOLE_FILE,
                                               {threads(1), std::string("FECASCADE_CHECKPOINT_STEPS=") + c.value},
                                               "/dev/null",
                                               streams / "err"});
    ASSERT_EQ(status_text(r.status), exited_with(0)) << r.err;
    if (c.warning == nullptr) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.err.rfind(c.warning, 0), 0u) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_EQ(differences(ref.dir.path(), dir.path()), "");
  }
}

// The names a resumed run clears as temporaries of killed whole-file
// writes: only those of a snapshot, a final file or the checkpoint.
TEST(LeftoverTemporaries, AreThoseOfTheRunsWholeFileWritesOnly) {
  const struct {
    const char* name;
    bool leftover;
  } cases[] = {{"ST003.DAT.part-4242", true},   {"ST003.DAT.part-4242-2", true}, {"fecascade.chk.part-1", true},
               {"STRY50.DAT.part-77", true},    {"fort.53.part-77", true},       {"ST018.DAT.part-1", false},
               {"fort.66.part-77", false},      {"ST003.DAT.part-", false},      {"ST003.DAT.part-x", false},
               {"ST003.DAT.part-1-2-3", false}, {"notes.part-1", false},         {"ST003.DAT", false},
               {"EAMVOK.DAT.part-12", false}};
  for (const auto& c : cases) EXPECT_EQ(fe::is_leftover_temporary(c.name, STEPS), c.leftover) << c.name;
}

}  // namespace
