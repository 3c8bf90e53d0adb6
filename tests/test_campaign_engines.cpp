// A campaign run on this machine through GNU parallel, in a folder whose
// name and cascade folders hold blanks and quotes: every cascade ends as a
// direct run of the program would, a failed one is named with the reason,
// and a task or the whole run stops its cascades cleanly on a signal.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

#include "campaign/process.hpp"
#include "campaign_support.hpp"

namespace {

using namespace campaign_test;
using namespace std::chrono_literals;

// The files a run writes, and its console.
std::map<std::string, std::string> run_files(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    const bool output = name.rfind("fort.", 0) == 0 || (name.rfind("ST", 0) == 0 && name != "STR.DAT");
    if (output || name == "console.log") files[name] = viz_test::read_text(e.path());
  }
  return files;
}

// The same inputs run directly by the program, one thread, console to console.log.
std::map<std::string, std::string> direct_run(const fs::path& cascade, const fs::path& scratch) {
  fs::create_directories(scratch);
  for (const char* input : {"EAMVOK.DAT", "STR.DAT"}) fs::copy_file(cascade / input, scratch / input);
  EXPECT_EQ(viz_test::run_cascade(scratch), 0);
  return run_files(scratch);
}

// Waits until `ready` holds, at most `limit`.
template <class Pred>
bool wait_until(Pred ready, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string last_task_line(const fs::path& cascade) {
  const std::string log = viz_test::read_text(cascade / "task.log");
  const std::size_t end = log.find_last_of('\n', log.size() - 2);
  return end == std::string::npos ? log : log.substr(end + 1);
}

TEST(LocalEngine, RunsEveryCascadeAsADirectRunAndNamesTheFailedOne) {
  viz_test::ScratchDir scratch("campaign-local");
  const fs::path dir = scratch.path() / "my campaign 'q\"";
  const std::vector<Row> rows = {{"T300/c 01", 300, 1, 100},
                                 {"T300/it's \"02\"", 300, 2, 100},
                                 {"T300/$(touch x)", 300, 3, 100},
                                 {"T0/01", 0, 4, 100}};
  make_campaign(dir, rows);

  const Captured run = campaign({"run", dir.string(), "--engine", "local", "--jobs", "2"});
  EXPECT_EQ(run.status, 1) << printed(run);
  EXPECT_TRUE(contains(run.out, "ran 4 cascades in ")) << printed(run);
  EXPECT_TRUE(contains(run.out, ": 3 done, 1 failed")) << printed(run);
  EXPECT_TRUE(contains(run.err, "T0/01: exit status 1: fecascade: error: the run has gone wrong in step 0"))
      << printed(run);

  const auto states = states_of(dir, rows);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(states.at(rows[i].folder), "done") << rows[i].folder;
  EXPECT_TRUE(contains(states.at("T0/01"), "failed   exit status 1: fecascade: error: the run has gone wrong in step 0"))
      << states.at("T0/01");
  const Captured status = campaign({"status", dir.string()});
  EXPECT_TRUE(contains(status.out, "group temp=300: 3 cascades: 3 done\ngroup temp=0: 1 cascade: 1 failed\n"
                                   "campaign: 4 cascades: 3 done, 1 failed\n"))
      << status.out;

  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(rows[i].folder);
    const auto files = run_files(dir / rows[i].folder);
    EXPECT_EQ(files, direct_run(dir / rows[i].folder, scratch.path() / ("direct" + std::to_string(i))));
    EXPECT_GT(files.count("STRY50.DAT"), 0u);
  }
  EXPECT_FALSE(fs::exists(dir / "T300" / "x")) << "a folder name was run as a command";
  const std::string joblog = viz_test::read_text(dir / "parallel.log");
  EXPECT_EQ(std::count(joblog.begin(), joblog.end(), '\n'), 5) << "header and one line per cascade:\n" << joblog;

  // Nothing is pending now: a second run starts no task.
  const std::string log_before = viz_test::read_text(dir / "T300/c 01/task.log");
  const Captured again = campaign({"run", dir.string(), "--engine", "local"});
  EXPECT_EQ(again.status, 0) << printed(again);
  EXPECT_EQ(again.out, "nothing to run: 3 done, 1 failed\n");
  EXPECT_EQ(viz_test::read_text(dir / "T300/c 01/task.log"), log_before);
}

// A task stops its run with one TERM (the run ends at the end of a step and
// records it), whether it is itself asked with TERM or with Slurm's
// warning before the time limit.
TEST(CampaignTask, StopsItsRunOnceAndRecordsIt) {
  for (const int signal : {SIGTERM, SIGUSR1}) {
    SCOPED_TRACE(signal == SIGTERM ? "TERM" : "USR1");
    viz_test::ScratchDir scratch("campaign-task");
    const fs::path dir = scratch.path() / "c 'q";
    const std::vector<Row> rows = {{"long run", 300, 1, 20000}};
    make_campaign(dir, rows);
    const fs::path cascade = dir / "long run";
    const pid_t task = fecampaign::spawn({campaign_bin(), "task", dir.string(), "1"});
    ASSERT_TRUE(wait_until([&] { return fs::exists(cascade / "fort.99"); }, 30s)) << "the run did not start";
    ::kill(task, signal);
    const int code = fecampaign::exit_code(fecampaign::wait_for_child(task));
    EXPECT_EQ(code, 128 + SIGTERM);
    const std::string last = last_task_line(cascade);
    EXPECT_TRUE(contains(last, "\tend\tstopped\t")) << last;
    EXPECT_TRUE(contains(last, "ended by SIGTERM (status 143): fecascade: stopped by SIGTERM at the end of step"))
        << last;
    if (signal == SIGUSR1) {
      EXPECT_TRUE(contains(last, "warned before the time limit")) << last;
    }
    EXPECT_FALSE(fs::exists(cascade / "fecascade.lock")) << "the run is still going";
    EXPECT_FALSE(fs::exists(cascade / "STRY50.DAT"));
    const std::string state = states_of(dir, rows).at("long run");
    EXPECT_TRUE(contains(state, "pending  stopped (") && contains(state, "ended by SIGTERM")) << state;
  }
}

// Ctrl-C (INT) to `run` stops every running cascade at the end of a step
// and ends the run with 130.
TEST(LocalEngine, InterruptStopsEveryRunningCascade) {
  viz_test::ScratchDir scratch("campaign-interrupt");
  const fs::path dir = scratch.path() / "c 'q";
  const std::vector<Row> rows = {{"a 1", 300, 1, 20000}, {"b 2", 300, 2, 20000}};
  make_campaign(dir, rows);
  fecampaign::SpawnOptions o;
  o.stdout_file = (scratch.path() / "run.out").string();
  o.stderr_file = (scratch.path() / "run.err").string();
  const pid_t run = fecampaign::spawn({campaign_bin(), "run", dir.string(), "--engine", "local", "--jobs", "2"}, o);
  ASSERT_TRUE(wait_until([&] { return fs::exists(dir / "a 1" / "fort.99") && fs::exists(dir / "b 2" / "fort.99"); }, 60s))
      << "the runs did not start";
  ::kill(run, SIGINT);
  const int code = fecampaign::exit_code(fecampaign::wait_for_child(run));
  const std::string err = viz_test::read_text(scratch.path() / "run.err");
  EXPECT_EQ(code, 130) << err;
  EXPECT_TRUE(contains(err, "run` again resumes")) << err;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.folder);
    EXPECT_TRUE(contains(last_task_line(dir / r.folder), "\tend\tstopped\tended by SIGTERM (status 143): fecascade: "
                                                         "stopped by SIGTERM at the end of step"))
        << last_task_line(dir / r.folder);
    EXPECT_FALSE(fs::exists(dir / r.folder / "fecascade.lock")) << "still running";
    EXPECT_FALSE(fs::exists(dir / r.folder / "STRY50.DAT")) << "finished before it was stopped";
  }
}

}  // namespace
