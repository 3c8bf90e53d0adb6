// A campaign run on this machine through GNU parallel, in a folder whose
// name and cascade folders hold blanks and quotes: every cascade ends as a
// direct run of the program would, a failed one is named with the reason,
// and a task or the whole run stops its cascades cleanly on a signal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <sstream>
#include <thread>

#include "campaign/process.hpp"
#include "campaign_support.hpp"

namespace {

using namespace campaign_test;
using namespace std::chrono_literals;

// The same inputs run directly by the program, one thread, console to console.log.
std::map<std::string, std::string> direct_run(const fs::path& cascade, const fs::path& scratch) {
  fs::create_directories(scratch);
  for (const char* input : {"EAMVOK.DAT", "STR.DAT", "PKA.DAT"}) fs::copy_file(cascade / input, scratch / input);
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
  const std::string log = fe::testing::read_file(cascade / "task.log");
  const std::size_t end = log.find_last_of('\n', log.size() - 2);
  return end == std::string::npos ? log : log.substr(end + 1);
}

TEST(LocalEngine, RunsEveryCascadeAsADirectRunAndNamesTheFailedOne) {
  fe::testing::TempDir scratch;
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
  const std::string joblog = fe::testing::read_file(dir / "parallel.log");
  EXPECT_EQ(std::count(joblog.begin(), joblog.end(), '\n'), 5) << "header and one line per cascade:\n" << joblog;

  // Nothing is pending now: a second run starts no task.
  const std::string log_before = fe::testing::read_file(dir / "T300/c 01/task.log");
  const Captured again = campaign({"run", dir.string(), "--engine", "local"});
  EXPECT_EQ(again.status, 0) << printed(again);
  EXPECT_EQ(again.out, "nothing to run: 3 done, 1 failed\n");
  EXPECT_EQ(fe::testing::read_file(dir / "T300/c 01/task.log"), log_before);
}

// A task stops its run with one TERM (the run ends at the end of a step and
// records it), whether it is itself asked with TERM or with Slurm's
// warning before the time limit.
TEST(CampaignTask, StopsItsRunOnceAndRecordsIt) {
  for (const int signal : {SIGTERM, SIGUSR1}) {
    SCOPED_TRACE(signal == SIGTERM ? "TERM" : "USR1");
    fe::testing::TempDir scratch;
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

// The processes whose parent is `pid`.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> children;
  std::istringstream list(fe::testing::read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
  for (pid_t child = 0; list >> child;) children.push_back(child);
  return children;
}

// A task killed outright takes its run with it: the run gets TERM and
// saves, and is not left going on unwatched. A run killed from outside
// (here KILL) goes on from its checkpoint like a stopped one. The next
// `run` resumes both, without --retry-failed.
TEST(CampaignTask, KilledTaskOrRunGoesOnFromItsCheckpoint) {
  fe::testing::TempDir scratch;
  const fs::path dir = scratch.path() / "c 'q";
  const std::vector<Row> rows = {{"task killed", 300, 1, 20000}, {"run killed", 300, 2, 20000}};
  make_campaign(dir, rows);
  std::vector<pid_t> tasks;
  for (const char* row : {"1", "2"}) tasks.push_back(fecampaign::spawn({campaign_bin(), "task", dir.string(), row}));
  for (const Row& r : rows)
    ASSERT_TRUE(wait_until([&] { return fs::exists(dir / r.folder / "fort.99"); }, 30s)) << r.folder << " did not start";

  const std::vector<pid_t> runs = children_of(tasks[1]);
  ASSERT_EQ(runs.size(), 1u) << "the task's run";
  ::kill(runs[0], SIGKILL);
  EXPECT_EQ(fecampaign::exit_code(fecampaign::wait_for_child(tasks[1])), 128 + SIGKILL);
  const std::string last = last_task_line(dir / rows[1].folder);
  EXPECT_TRUE(contains(last, "\tend\tstopped\tended by SIGKILL (status 137)")) << last;

  ::kill(tasks[0], SIGKILL);
  EXPECT_EQ(fecampaign::exit_code(fecampaign::wait_for_child(tasks[0])), 128 + SIGKILL);
  const fs::path orphan = dir / rows[0].folder;
  EXPECT_TRUE(wait_until([&] { return !fs::exists(orphan / "fecascade.lock"); }, 30s)) << "its run goes on";
  EXPECT_FALSE(fs::exists(orphan / "STRY50.DAT")) << "its run went on to the end";
  EXPECT_TRUE(contains(fe::testing::read_file(orphan / "stderr.log"), "stopped by SIGTERM at the end of step"))
      << fe::testing::read_file(orphan / "stderr.log");

  const auto states = states_of(dir, rows);
  for (const Row& r : rows)
    EXPECT_TRUE(contains(states.at(r.folder), "pending") && contains(states.at(r.folder), "resumes from its checkpoint"))
        << r.folder << ": " << states.at(r.folder);
  const Captured again = campaign({"run", dir.string(), "--engine", "local", "--jobs", "2"});
  EXPECT_EQ(again.status, 0) << printed(again);
  EXPECT_TRUE(contains(again.out, ": 2 done")) << printed(again);
  for (const Row& r : rows)
    EXPECT_TRUE(contains(fe::testing::read_file(dir / r.folder / "task.log"), "\tstart\tresume\t")) << r.folder;
}

// A task waits while the run of an earlier, killed task still holds the
// folder (saving its checkpoint), then runs the cascade.
TEST(CampaignTask, WaitsForTheRunOfAnEarlierTask) {
  fe::testing::TempDir scratch;
  const fs::path dir = scratch.path() / "c";
  const std::vector<Row> rows = {{"a", 300, 1, 100}};
  make_campaign(dir, rows);
  const int held = ::open((dir / "a" / "fecascade.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const pid_t task = fecampaign::spawn({campaign_bin(), "task", dir.string(), "1"});
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(fs::exists(dir / "a" / "fort.99")) << "a run started beside the earlier one";
  ::unlink((dir / "a" / "fecascade.lock").c_str());
  ::close(held);
  EXPECT_EQ(fecampaign::exit_code(fecampaign::wait_for_child(task)), 0);
  EXPECT_EQ(states_of(dir, rows).at("a"), "done");
}

// A task that fails leaving no record in its folder (here: it cannot open
// its task log) is named from GNU parallel's job log.
TEST(LocalEngine, NamesTheCascadesOfTasksParallelReportsFailed) {
  fe::testing::TempDir scratch;
  const fs::path dir = scratch.path() / "c";
  const std::vector<Row> rows = {{"fine", 300, 1, 100}, {"no log", 300, 2, 100}};
  make_campaign(dir, rows);
  fs::create_directory(dir / "no log" / "task.log");
  const Captured run = campaign({"run", dir.string(), "--engine", "local", "--jobs", "2"});
  EXPECT_EQ(run.status, 1) << printed(run);
  EXPECT_TRUE(contains(run.err, "GNU parallel ended with exit status 1; its job log: " + (dir / "parallel.log").string() +
                                    "\nthe tasks of these cascades failed:\n  no log: its task: exit status 1\n"))
      << printed(run);
  EXPECT_FALSE(contains(run.err, "  fine:")) << printed(run);
}

// Ctrl-C (INT) to `run` stops every running cascade at the end of a step,
// each saving its checkpoint, and ends the run with 130; the next `run`
// resumes them.
TEST(LocalEngine, InterruptStopsEveryRunningCascade) {
  fe::testing::TempDir scratch;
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
  const std::string err = fe::testing::read_file(scratch.path() / "run.err");
  EXPECT_EQ(code, 130) << err;
  EXPECT_TRUE(contains(err, "run` again resumes")) << err;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.folder);
    EXPECT_TRUE(contains(last_task_line(dir / r.folder), "\tend\tstopped\tended by SIGTERM (status 143): fecascade: "
                                                         "stopped by SIGTERM at the end of step"))
        << last_task_line(dir / r.folder);
    EXPECT_FALSE(fs::exists(dir / r.folder / "fecascade.lock")) << "still running";
    EXPECT_FALSE(fs::exists(dir / r.folder / "STRY50.DAT")) << "finished before it was stopped";
    EXPECT_TRUE(fs::exists(dir / r.folder / "fecascade.chk")) << "stopped without a checkpoint";
  }

  // The next run resumes both; each ends as a run never stopped.
  const Captured again = campaign({"run", dir.string(), "--engine", "local", "--jobs", "2"});
  EXPECT_EQ(again.status, 0) << printed(again);
  EXPECT_TRUE(contains(again.out, ": 2 done")) << printed(again);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.folder);
    EXPECT_TRUE(contains(fe::testing::read_file(dir / r.folder / "task.log"), "\tstart\tresume\t"));
  }
  EXPECT_EQ(run_files(dir / "a 1"), direct_run(dir / "a 1", scratch.path() / "direct"));
}

// The last record of the energy log: step and potential energy.
double final_energy(const fs::path& cascade) {
  std::istringstream lines(fe::testing::read_file(cascade / "fort.66"));
  std::string line, last;
  while (std::getline(lines, line))
    if (line.find_first_not_of(" \r") != std::string::npos) last = line;
  std::istringstream record(last);
  double step = 0, energy = 0;
  record >> step >> energy;
  return energy;
}

// collect: the analysis of each finished cascade, one summary row each with
// its own numbers, statistics per group that agree with the rows, and a
// report page that a browser renders with every plot drawn, and no
// trajectory in any folder. A second collect analyses nothing again; one
// with --trajectory writes each folder's trajectory and changes no table.
TEST(Collect, TablesAndReportOfTheFinishedCascades) {
  fe::testing::TempDir scratch;
  const fs::path dir = scratch.path() / "collect 'q\"";
  const std::vector<Row> rows = {{"T300/a,1", 300, 1, 100}, {"T300/b \"2\"", 300, 2, 100}, {"T300/c", 300, 3, 100},
                                 {"T600/a", 600, 4, 100},   {"T600/b", 600, 5, 100},        {"T0/a", 0, 6, 100}};
  make_campaign(dir, rows);
  ASSERT_EQ(campaign({"run", dir.string(), "--engine", "local"}).status, 1) << "the 0 K cascade fails";

  const Captured c = campaign({"collect", dir.string()});
  ASSERT_EQ(c.status, 0) << printed(c);
  EXPECT_TRUE(contains(c.out, "collected 5 cascades in 2 groups: wrote summary.csv, statistics.csv and report.html"))
      << printed(c);
  EXPECT_TRUE(contains(c.err, "left out 1 cascade not done (the campaign: 5 done, 1 failed)")) << printed(c);

  const auto summary = csv_records(dir / "summary.csv");
  ASSERT_EQ(summary.size(), 5u);
  std::map<std::string, std::vector<double>> end_pairs;  // per group
  for (std::size_t i = 0; i < 5; ++i) {
    const auto& r = summary[i];
    const fs::path cascade = dir / rows[i].folder;
    SCOPED_TRACE(rows[i].folder);
    EXPECT_EQ(r.at("folder"), rows[i].folder);
    EXPECT_EQ(r.at("seed"), std::to_string(rows[i].seed));
    EXPECT_FALSE(fs::exists(cascade / "cascade.extxyz")) << "a trajectory without --trajectory";
    const auto defects = viz_test::csv_rows(cascade / "defects.csv");
    ASSERT_FALSE(defects.empty());
    EXPECT_EQ(r.at("frenkel_pairs_end"), defects.back()[2]) << "vacancies of the last snapshot";
    EXPECT_EQ(std::stod(r.at("potential_energy_end_ev")), final_energy(cascade));
    int peak = 0;
    for (const auto& d : defects) peak = std::max(peak, std::stoi(d[2]));
    EXPECT_EQ(std::stoi(r.at("frenkel_pairs_peak")), peak);
    end_pairs[r.at("group")].push_back(std::stod(r.at("frenkel_pairs_end")));
  }
  EXPECT_EQ(summary[0].at("group"), "temp=300");
  EXPECT_EQ(summary[3].at("group"), "temp=600");

  int checked = 0;
  for (const auto& s : csv_records(dir / "statistics.csv")) {
    if (s.at("result") != "frenkel_pairs_end") continue;
    const std::vector<double>& v = end_pairs.at(s.at("group"));
    double mean = 0;
    for (double x : v) mean += x / v.size();
    double var = 0;
    for (double x : v) var += (x - mean) * (x - mean) / (v.size() - 1);
    EXPECT_EQ(std::stoul(s.at("count")), v.size());
    EXPECT_NEAR(std::stod(s.at("mean")), mean, 1e-9);
    EXPECT_NEAR(std::stod(s.at("sd")), std::sqrt(var), 1e-9);
    EXPECT_NEAR(std::stod(s.at("se")), std::sqrt(var / v.size()), 1e-9);
    ++checked;
  }
  EXPECT_EQ(checked, 2) << "one frenkel_pairs_end row per group";

  const std::string dom = rendered_dom(dir / "report.html");
  ASSERT_TRUE(contains(dom, "</html>")) << "the browser produced no page";
  EXPECT_FALSE(contains(dom, "<script"));
  for (const char* outside : {"src=\"http", "href=\"http", "src=\"//", "href=\"//"})
    EXPECT_FALSE(contains(dom, outside)) << "the page loads something from elsewhere";
  EXPECT_TRUE(contains(dom, "<td>1450</td><td>3</td>")) << "the 300 K group at its energy";
  EXPECT_TRUE(contains(dom, "<td>14.5</td><td>6.4</td>")) << "NRT and arc-dpa at 1.45 keV";
  for (const char* id : {"frenkel-time", "frenkel-final", "vacancy-clusters", "interstitial-clusters"}) {
    const std::size_t at = dom.find(std::string("id=\"") + id + "\"");
    ASSERT_NE(at, std::string::npos) << "no plot " << id;
    const std::string svg = dom.substr(at, dom.find("</svg>", at) - at);
    const auto series = viz_test::tags(svg, "polyline");
    ASSERT_EQ(series.size(), 2u) << id << ": one series per group";
    for (const std::string& t : series) EXPECT_GE(std::stoi(viz_test::attr(t, "data-points")), 2) << id;
    if (std::string(id) == "frenkel-time") {
      const auto bands = viz_test::tags(svg, "polygon");
      ASSERT_EQ(bands.size(), 2u) << "a band of one standard error per group";
      EXPECT_EQ(viz_test::attr(bands[0], "data-points"), viz_test::attr(series[0], "data-points"));
    }
  }

  const auto analysed_at = fs::last_write_time(dir / "T300/c" / "defects.csv");
  const std::string before = fe::testing::read_file(dir / "summary.csv");
  ASSERT_EQ(campaign({"collect", dir.string()}).status, 0);
  EXPECT_EQ(fs::last_write_time(dir / "T300/c" / "defects.csv"), analysed_at) << "analysed again";
  EXPECT_EQ(fe::testing::read_file(dir / "summary.csv"), before);

  const std::string defects_before = fe::testing::read_file(dir / "T300/c" / "defects.csv");
  const Captured with = campaign({"collect", "--trajectory", dir.string()});
  ASSERT_EQ(with.status, 0) << printed(with);
  for (std::size_t i = 0; i < 5; ++i) {
    const fs::path xyz = dir / rows[i].folder / "cascade.extxyz";
    ASSERT_TRUE(fs::exists(xyz)) << rows[i].folder;
    const std::string text = fe::testing::read_file(xyz);
    EXPECT_TRUE(contains(text.substr(0, text.find('\n', text.find('\n') + 1)), "Lattice=")) << rows[i].folder;
  }
  EXPECT_EQ(fe::testing::read_file(dir / "T300/c" / "defects.csv"), defects_before);
  EXPECT_EQ(fe::testing::read_file(dir / "summary.csv"), before);
}

}  // namespace
