// Checkpoint and resume of protocol runs: killed at any instant (in the
// equilibration too) or stopped by a signal, a protocol run goes on with
// --resume to the bytes of a run that never stopped, whatever the thread
// count of each part; its checkpoints come when the run's schedule says;
// a resume across a changed or missing protocol file is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child_run.hpp"
#include "driver/input.hpp"
#include "integrate/protocol.hpp"
#include "kill_support.hpp"
#include "potential_files.hpp"

namespace {

using namespace fe::testing;

const std::vector<std::string> CONSOLE_FILE = {"--console", "console.log"};

// 128 atoms: 0.1 ps of equilibration (50 steps of 2 fs), a 300 eV launch
// and 0.06 ps after it (about 230 steps), an energy row every 0.002 ps and
// a snapshot every 0.01 ps (full, unless asked for the defects form), with
// Lindhard electronic stopping. The whole run takes a fraction of a second.
fe::Protocol small_protocol(fe::SnapshotForm form = fe::SnapshotForm::Full) {
  fe::Protocol p;
  p.snapshot_form = form;
  p.border = 3.0;
  p.equilibrate = 0.1;
  p.time = 0.06;
  p.output = 0.002;
  p.snapshot = 0.01;
  p.seed = 7;
  p.electronic_stopping = fe::StoppingModel::Lindhard;  // its loss is part of the checkpoint
  return p;
}

// With `shuffled`, a crystal of 6^3 cells (432 atoms) with its atoms in
// no spatial order, which the run keeps in another order than the file's.
void write_protocol_inputs(const fs::path& dir, const fe::Protocol& p = small_protocol(), bool shuffled = false) {
  if (shuffled)
    write_inputs(dir, run_parameters(10), fe::testing::shuffled(bcc_crystal(6), 5).content);
  else
    write_crystal_inputs(dir, 10);
  write_file(dir / fe::PROTOCOL_FILE_NAME, fe::protocol_file_text(p));
  fe::KnockOn k;
  k.energy = 300.0;
  k.direction = {1.0, 2.0, 3.0};
  write_file(dir / "PKA.DAT", fe::knock_on_file_text(k));
}

// A protocol run that never stopped, console in console.log, and how long
// it took.
struct ProtocolReference {
  TempDir dir, streams;
  std::chrono::microseconds took{};
  ProtocolReference(fe::SnapshotForm form, bool shuffled) {
    write_protocol_inputs(dir.path(), small_protocol(form), shuffled);
    const auto start = std::chrono::steady_clock::now();
    const Finished r = run_to_end(dir.path(), {CONSOLE_FILE, {threads(1)}, "/dev/null", streams / "err"});
    took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    if (r.status != 0) throw std::runtime_error("the reference protocol run failed: " + r.err);
  }
};

const ProtocolReference& protocol_reference(fe::SnapshotForm form = fe::SnapshotForm::Full, bool shuffled = false) {
  if (shuffled) {
    static const ProtocolReference shuffled_full(fe::SnapshotForm::Full, true);
    if (form == fe::SnapshotForm::Full) return shuffled_full;
    static const ProtocolReference shuffled_defects(fe::SnapshotForm::Defects, true);
    return shuffled_defects;
  }
  static const ProtocolReference full(fe::SnapshotForm::Full, false);
  if (form == fe::SnapshotForm::Full) return full;
  static const ProtocolReference defects(fe::SnapshotForm::Defects, false);
  return defects;
}

bool launched(const fs::path& dir) { return fs::exists(dir / "energy.csv"); }

// ------------------------------------------------------- killed at random

// Thread counts, the snapshots' form (full, ST<k>.DAT, or defects,
// DEF<k>.xyz) and whether the structure file is shuffled.
struct KillCase {
  const char* name;
  int first, later;
  fe::SnapshotForm form;
  bool shuffled = false;
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class KilledProtocolRun : public ::testing::TestWithParam<KillCase> {};

// Each part is killed with SIGKILL at a moment drawn from the seed: after
// a random time up to half the uninterrupted run's, or as it begins to write a
// checkpoint or a snapshot; it is resumed until a part completes. The first
// four parts are killed as they write one of their first checkpoints, the
// first part's all in the equilibration. With a checkpoint every 7 steps, the kills fall in the
// equilibration, at the launch and after it.
TEST_P(KilledProtocolRun, GoesOnFromItsCheckpointsToTheFilesOfARunThatNeverStopped) {
  const KillCase c = GetParam();
  const ProtocolReference& ref = protocol_reference(c.form, c.shuffled);
  if (c.shuffled) {  // the run keeps the atoms in its own order, the files in the file's
    ASSERT_TRUE(contains(read_file(ref.streams / "err"), "in no spatial order")) << read_file(ref.streams / "err");
  }
  const unsigned seed = kill_seed();
  RecordProperty("kill_seed", std::to_string(seed));
  std::printf("kill instants from seed %u (FECASCADE_TEST_SEED=%u repeats them)\n", seed, seed);
  std::mt19937 random(seed);
  TempDir dir, streams;
  write_protocol_inputs(dir.path(), small_protocol(c.form), c.shuffled);
  const char* snapshot_prefix = c.form == fe::SnapshotForm::Full ? "ST" : "DEF";

  std::map<std::string, int> kinds;
  for (int part = 0;; ++part) {
    ASSERT_LT(part, 80) << "the run did not complete after 80 parts";
    const bool resume = fs::exists(dir / "fecascade.chk");
    const Launch launch{resume ? plus({"--resume"}, CONSOLE_FILE) : CONSOLE_FILE,
                        {threads(part == 0 ? c.first : c.later), checkpoint_every(7)},
                        "/dev/null",
                        streams / ("err" + std::to_string(part))};
    // the first parts are killed at a checkpoint's write, which comes every
    // 7 steps, so that enough kills land however loaded the machine is
    const bool early = part < 4;
    const int how = early ? 1 : static_cast<int>(random() % 3);
    const int skip = static_cast<int>(random() % (early ? 2 : 4));
    const std::chrono::microseconds after(random() % (ref.took.count() / 2 + 1));
    FolderWatch watch(dir.path());
    const pid_t pid = start_fecascade(dir.path(), launch);
    if (how == 0) {
      std::this_thread::sleep_for(after);
      ::kill(pid, SIGKILL);
    } else {
      watch.signal_at_temporary(pid, how == 1 ? "fecascade.chk" : snapshot_prefix, skip, SIGKILL);
    }
    const int status = wait_for(pid);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) break;  // done before a kill came
    ASSERT_EQ(status_text(status), "killed by signal 9") << read_file(launch.err);
    if (!fs::exists(dir / "fecascade.chk") && fs::exists(dir / "STRY50.DAT")) {
      fs::remove(dir / "fecascade.lock");  // killed after it completed
      break;
    }
    const std::vector<std::string> left = leftovers(dir.path());
    const std::string where = launched(dir.path()) ? "after the launch" : "in the equilibration";
    ++kinds[where + (left.empty() ? "" : ", writing " + std::string(fe::temporary_target(left[0])))];
  }
  int kills = 0;
  for (const auto& [kind, count] : kinds) {
    std::printf("  %d killed %s\n", count, kind.c_str());
    kills += count;
  }
  EXPECT_GE(kills, 4) << "too few of the kills landed before the run completed";
  EXPECT_TRUE(std::any_of(kinds.begin(), kinds.end(), [](const auto& k) { return contains(k.first, "equilibration"); }))
      << "no kill landed in the equilibration";
  EXPECT_EQ(differences(ref.dir.path(), dir.path()), "");
}

INSTANTIATE_TEST_SUITE_P(Threads, KilledProtocolRun,
                         ::testing::Values(KillCase{"OneThread", 1, 1, fe::SnapshotForm::Full},
                                           KillCase{"TwoThreads", 2, 2, fe::SnapshotForm::Full},
                                           KillCase{"OneThenTwo", 1, 2, fe::SnapshotForm::Full},
                                           KillCase{"TwoThenOne", 2, 1, fe::SnapshotForm::Full},
                                           KillCase{"DefectsOneThenTwo", 1, 2, fe::SnapshotForm::Defects},
                                           KillCase{"DefectsTwoThenOne", 2, 1, fe::SnapshotForm::Defects},
                                           KillCase{"ShuffledOneThenTwo", 1, 2, fe::SnapshotForm::Full, true},
                                           KillCase{"ShuffledDefectsTwoThenOne", 2, 1, fe::SnapshotForm::Defects, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------- stopped by a signal

void append(const fs::path& file, const std::string& text) { write_file(file, read_file(file) + text); }

// SIGINT as the second checkpoint is written (step 7, in the
// equilibration), SIGTERM as snapshot 2 is (after the launch): each part
// says where it stopped and how to go on, and the resumed parts end with
// the files of a run that never stopped. Before the first resume, files as
// a kill after that checkpoint could leave them are put in the folder (an
// energy log begun, a snapshot, final files, temporaries): the resumed run
// clears them.
TEST(StoppedProtocolRun, GoesOnAfterSIGINTInTheEquilibrationAndSIGTERMAfterTheLaunch) {
  const ProtocolReference& ref = protocol_reference();
  TempDir dir, streams;
  write_protocol_inputs(dir.path());
  const fs::path err = streams / "err";
  {
    FolderWatch watch(dir.path());
    const pid_t pid = start_fecascade(dir.path(), {CONSOLE_FILE, {threads(2), checkpoint_every(7)}, "/dev/null", err});
    if (watch.signal_at_temporary(pid, "fecascade.chk", 1, SIGSTOP)) {
      ::kill(pid, SIGINT);
      ::kill(pid, SIGCONT);
    }
    ASSERT_EQ(status_text(wait_for(pid)), exited_with(130)) << read_file(err);
  }
  std::string said = read_file(err);
  EXPECT_PRED2(contains, said, "fecascade: stopped by SIGINT at the end of step ") << said;
  EXPECT_PRED2(contains, said, "; the checkpoint 'fecascade.chk' holds the run after step ") << said;
  EXPECT_PRED2(contains, said, "(equilibrating, t = -0.0") << said;
  EXPECT_PRED2(contains, said, "ps): 'fecascade --resume --console console.log' continues it from there") << said;
  ASSERT_FALSE(launched(dir.path())) << said;

  write_file(dir / "energy.csv", read_file(ref.dir / "energy.csv").substr(0, 300));
  write_file(dir / "ST001.DAT", read_file(ref.dir / "ST001.DAT"));
  write_file(dir / "fort.53", read_file(ref.dir / "fort.53"));
  write_file(dir / "ST002.DAT.part-4242", "   1.0");
  write_file(dir / "fecascade.chk.part-4242", read_file(dir / "fecascade.chk").substr(0, 500));
  append(dir / "console.log", "  IST,NDFUN=?\n");
  write_file(dir / "notes.txt", "mine");
  {
    const pid_t pid = start_fecascade(dir.path(), {plus({"--resume"}, CONSOLE_FILE), {threads(1)}, "/dev/null", err});
    signal_at_snapshot(dir.path(), pid, 2, SIGTERM);
    ASSERT_EQ(status_text(wait_for(pid)), exited_with(143)) << read_file(err);
  }
  said = read_file(err);
  EXPECT_PRED2(contains, said, "fecascade: resuming from 'fecascade.chk' after step ") << said;
  EXPECT_PRED2(contains, said, "fecascade: stopped by SIGTERM at the end of step ") << said;
  ASSERT_TRUE(launched(dir.path())) << said;
  EXPECT_TRUE(fs::exists(dir / "ST002.DAT"));

  const Finished r = run_to_end(dir.path(), {plus({"--resume"}, CONSOLE_FILE), {threads(2)}, "/dev/null", err});
  ASSERT_EQ(status_text(r.status), exited_with(0)) << r.err;
  EXPECT_EQ(differences(ref.dir.path(), dir.path(), {"notes.txt"}), "");
  EXPECT_EQ(read_file(dir / "notes.txt"), "mine");
}

// Killed in the quench (stopped as it begins its log, quench.csv, and
// killed while it still holds its checkpoint), a run resumes from its last
// checkpoint, quenches again and ends with the files of a run that never
// stopped; a temporary of QUENCHED.DAT a kill left is cleared. At one
// thread and at two, resumed at the other count.
TEST(KilledProtocolRun, InTheQuenchQuenchesAgainToTheSameFiles) {
  const ProtocolReference& ref = protocol_reference();
  for (const int t : {1, 2}) {
    SCOPED_TRACE(std::to_string(t) + " threads");
    TempDir dir, streams;
    const fs::path err = streams / "err";
    bool killed_in_quench = false;
    // a loaded machine may let the run go past its quench before it stops:
    // then it is run again
    for (int attempt = 0; attempt < 5 && !killed_in_quench; ++attempt) {
      fs::remove_all(dir.path());
      fs::create_directories(dir.path());
      write_protocol_inputs(dir.path());
      FolderWatch watch(dir.path());
      const pid_t pid = start_fecascade(dir.path(), {CONSOLE_FILE, {threads(t), checkpoint_every(7)}, "/dev/null", err});
      ASSERT_TRUE(watch.signal_at_name(pid, "quench.csv", SIGSTOP)) << read_file(err);
      killed_in_quench = fs::exists(dir / "fecascade.chk") && !fs::exists(dir / "QUENCHED.DAT");
      ::kill(pid, killed_in_quench ? SIGKILL : SIGCONT);
      ::kill(pid, SIGCONT);
      const int status = wait_for(pid);
      if (killed_in_quench) {
        ASSERT_EQ(status_text(status), "killed by signal 9") << read_file(err);
      }
    }
    ASSERT_TRUE(killed_in_quench) << "the run was never stopped inside its quench";
    write_file(dir / "QUENCHED.DAT.part-4242", "   1.0");
    const Finished r = run_to_end(dir.path(), {plus({"--resume"}, CONSOLE_FILE), {threads(3 - t)}, "/dev/null", err});
    ASSERT_EQ(status_text(r.status), exited_with(0)) << r.err;
    EXPECT_EQ(differences(ref.dir.path(), dir.path()), "");
  }
}

// ------------------------------------------------------- when

// Without FECASCADE_CHECKPOINT_STEPS a protocol run writes a checkpoint at
// its start, when the clock passes each whole picosecond (here -1 ps, in an
// equilibration of 1.2 ps) and at the launch: three in all (time 0 and the
// end take none of the clock's).
TEST(ProtocolCheckpoints, AtTheStartEveryPicosecondAndAtTheLaunch) {
  TempDir dir, streams;
  fe::Protocol p = small_protocol();
  p.equilibrate = 1.2;
  p.time = 0.005;
  write_protocol_inputs(dir.path(), p);
  FolderWatch watch(dir.path());
  const pid_t pid = start_fecascade(dir.path(), {CONSOLE_FILE, {threads(1)}, "/dev/null", streams / "err"});
  EXPECT_EQ(watch.temporaries_until_end(pid, "fecascade.chk"), 3);
  EXPECT_EQ(status_text(wait_for(pid)), exited_with(0)) << read_file(streams / "err");
  EXPECT_FALSE(fs::exists(dir / "fecascade.chk"));
}

// ------------------------------------------------------- refused

void set_seed(const fs::path& dir, std::uint32_t seed) {
  fe::Protocol p = small_protocol();
  p.seed = seed;
  write_file(dir / fe::PROTOCOL_FILE_NAME, fe::protocol_file_text(p));
}

const std::vector<std::string> RESUME = plus({"--resume"}, CONSOLE_FILE);

// A protocol run stopped after its launch resumes only with the protocol
// file and outputs it left, and a fresh start over it is refused; each
// refusal names the reason on one line and changes nothing. (A run of the
// fixed model resumed in a folder that now holds a protocol file is refused
// in test_checkpoint.cpp.)
TEST(StoppedProtocolRun, IsRefusedWhereItsProtocolFileOrOutputsChanged) {
  const struct {
    const char* what;
    void (*change)(const fs::path& dir);
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"another seed", [](const fs::path& d) { set_seed(d, 8); }, RESUME,
       "cannot resume: the input file 'PROTOCOL.DAT' has a different content than when the run began; a run goes on "
       "only with the inputs it started from; nothing was changed"},
      {"a longer protocol file", [](const fs::path& d) { append(d / fe::PROTOCOL_FILE_NAME, "# more\n"); }, RESUME,
       "cannot resume: the input file 'PROTOCOL.DAT' held "},
      {"no protocol file", [](const fs::path& d) { fs::remove(d / fe::PROTOCOL_FILE_NAME); }, RESUME,
       "cannot resume: the checkpoint 'fecascade.chk' is of a protocol run, and this folder has no 'PROTOCOL.DAT': "
       "put back the 'PROTOCOL.DAT' the run started from; nothing was changed"},
      {"an energy log cut short",
       [](const fs::path& d) { fs::resize_file(d / "energy.csv", fs::file_size(d / "energy.csv") - 5); }, RESUME,
       "cannot resume: the output file 'energy.csv' holds "},
      {"a fresh start", [](const fs::path&) {}, CONSOLE_FILE,
       "this folder holds the checkpoint 'fecascade.chk' of an earlier run and files it wrote: 'fort.99', "
       "'ST001.DAT'. Nothing was computed and nothing was changed. Continue that run with 'fecascade --resume'"},
      {"a fresh start over an energy log",
       [](const fs::path& d) {
         for (const char* name : {"fecascade.chk", "fort.99", "ST001.DAT"}) fs::remove(d / name);
       },
       CONSOLE_FILE,
       "'energy.csv' of an earlier protocol run is here; remove it (and the run's other outputs) or run in another "
       "folder"},
  };
  TempDir stopped, streams;
  write_protocol_inputs(stopped.path());
  const pid_t pid = start_fecascade(stopped.path(), {CONSOLE_FILE, {threads(1)}, "/dev/null", streams / "err"});
  signal_at_snapshot(stopped.path(), pid, 1, SIGTERM);
  ASSERT_EQ(status_text(wait_for(pid)), exited_with(143)) << read_file(streams / "err");
  ASSERT_TRUE(launched(stopped.path()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::copy(stopped.path(), dir.path(), fs::copy_options::recursive);
    c.change(dir.path());
    const auto before = folder_state(dir.path());
    const Finished r = run_to_end(dir.path(), {c.args, {threads(1)}, "/dev/null", streams / "err"});
    EXPECT_EQ(status_text(r.status), exited_with(1)) << r.err;
    // the knock-on file's note, then the error alone
    const std::size_t error = r.err.find("fecascade: error: ");
    EXPECT_EQ(error, r.err.find('\n') + 1) << r.err;
    EXPECT_EQ(r.err.find('\n', error), r.err.size() - 1) << r.err;
    EXPECT_PRED2(contains, r.err, c.message);
    EXPECT_EQ(folder_state(dir.path()), before);
  }
}

// A run with a potential file records it like its other inputs: a resume
// with a changed file (a comment line the reader skips, the same size) or
// none is refused by the file's name, as is a console sent onto it, and the
// folder is left as it was.
TEST(StoppedProtocolRun, IsRefusedWhereItsPotentialFileChanged) {
  if (!fs::exists(MENDELEV_IRON)) GTEST_SKIP() << MENDELEV_IRON << " is missing (Debian's lammps-data)";
  fe::Protocol p = small_protocol();
  p.potential = "Fe_mm.eam.fs";
  p.elements = "Fe";
  TempDir stopped, streams;
  write_protocol_inputs(stopped.path(), p);
  fs::copy_file(MENDELEV_IRON, stopped / "Fe_mm.eam.fs");
  const pid_t pid = start_fecascade(stopped.path(), {CONSOLE_FILE, {threads(1)}, "/dev/null", streams / "err"});
  signal_at_snapshot(stopped.path(), pid, 1, SIGTERM);
  ASSERT_EQ(status_text(wait_for(pid)), exited_with(143)) << read_file(streams / "err");
  const struct {
    const char* what;
    void (*change)(const fs::path& dir);
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"a comment changed",
       [](const fs::path& d) {
         std::string t = read_file(d / "Fe_mm.eam.fs");
         t[0] = t[0] == 'X' ? 'Y' : 'X';
         write_file(d / "Fe_mm.eam.fs", t);
       },
       RESUME, "cannot resume: the input file 'Fe_mm.eam.fs' has a different content than when the run began"},
      {"no file", [](const fs::path& d) { fs::remove(d / "Fe_mm.eam.fs"); }, RESUME, "cannot read the potential file Fe_mm.eam.fs"},
      {"the console onto it", [](const fs::path&) {}, {"--resume", "--console", "Fe_mm.eam.fs"},
       "the console file 'Fe_mm.eam.fs' is one of the files of this run folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::copy(stopped.path(), dir.path(), fs::copy_options::recursive);
    c.change(dir.path());
    const auto before = folder_state(dir.path());
    const Finished r = run_to_end(dir.path(), {c.args, {threads(1)}, "/dev/null", streams / "err"});
    EXPECT_EQ(status_text(r.status), exited_with(1)) << r.err;
    EXPECT_PRED2(contains, r.err, c.message);
    EXPECT_EQ(folder_state(dir.path()), before);
  }
  // unchanged, the same folder goes on to the end
  const Finished r = run_to_end(stopped.path(), {RESUME, {threads(1)}, "/dev/null", streams / "err"});
  EXPECT_EQ(status_text(r.status), exited_with(0)) << r.err;
}

}  // namespace

namespace {

// ------------------------------------------------------- with a potential file

// 250 atoms of iron under Mendelev's potential (Fe_mm.eam.fs, forces and
// masses from the file): 0.02 ps of equilibration, a 100 eV knock-on and
// 0.05 ps after it, a full snapshot every 0.01 ps.
void write_potential_file_run(const fs::path& dir) {
  fe::Protocol p = small_protocol();
  p.equilibrate = 0.02;
  p.time = 0.05;
  p.potential = "Fe_mm.eam.fs";
  p.elements = "Fe";
  write_inputs(dir, run_parameters(10), bcc_crystal(5));
  write_file(dir / fe::PROTOCOL_FILE_NAME, fe::protocol_file_text(p));
  fe::KnockOn k;
  k.energy = 100.0;
  k.direction = {1.0, 2.0, 3.0};
  write_file(dir / "PKA.DAT", fe::knock_on_file_text(k));
  fs::copy_file(MENDELEV_IRON, dir / "Fe_mm.eam.fs");
}

// Stops the run as it begins to write the `skip`+1-th file whose name starts
// with `prefix`, then kills it there; false when it ended first.
bool kill_as_it_writes(const fs::path& dir, pid_t pid, const std::string& prefix, int skip) {
  FolderWatch watch(dir);
  if (!watch.signal_at_temporary(pid, prefix, skip, SIGSTOP)) return false;
  ::kill(pid, SIGKILL);
  return true;
}

// The run with a potential file writes the same bytes at one and two
// threads, and killed in the equilibration (at 2 threads) and after the
// launch (at 1), resumed at the other count, the bytes of a run that never
// stopped.
TEST(PotentialFileRun, SameBytesAtOneAndTwoThreadsAndAfterKillsAndResumes) {
  if (!fs::exists(MENDELEV_IRON)) GTEST_SKIP() << MENDELEV_IRON << " is missing (Debian's lammps-data)";
  TempDir one, two, killed, streams;
  for (const TempDir* d : {&one, &two, &killed}) write_potential_file_run(d->path());
  const Finished r1 = run_to_end(one.path(), {CONSOLE_FILE, {threads(1)}, "/dev/null", streams / "err1"});
  ASSERT_EQ(r1.status, 0) << r1.err;
  ASSERT_TRUE(fs::exists(one / "ST005.DAT"));
  const Finished r2 = run_to_end(two.path(), {CONSOLE_FILE, {threads(2)}, "/dev/null", streams / "err2"});
  ASSERT_EQ(r2.status, 0) << r2.err;
  EXPECT_EQ(differences(one.path(), two.path()), "");

  const struct {
    int threads;
    const char* prefix;
    int skip;
  } kills[] = {{2, "fecascade.chk", 1}, {1, "ST002", 0}};
  for (const auto& k : kills) {
    const bool resume = fs::exists(killed / "fecascade.chk");
    const pid_t pid = start_fecascade(killed.path(), {resume ? RESUME : CONSOLE_FILE,
                                                      {threads(k.threads), checkpoint_every(7)},
                                                      "/dev/null",
                                                      streams / "errk"});
    ASSERT_TRUE(kill_as_it_writes(killed.path(), pid, k.prefix, k.skip)) << read_file(streams / "errk");
    ASSERT_EQ(status_text(wait_for(pid)), "killed by signal 9");
  }
  EXPECT_TRUE(launched(killed.path()));
  const Finished last = run_to_end(killed.path(), {RESUME, {threads(2)}, "/dev/null", streams / "errl"});
  ASSERT_EQ(last.status, 0) << last.err;
  EXPECT_EQ(differences(one.path(), killed.path()), "");
}

}  // namespace
