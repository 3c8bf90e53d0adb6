// What a campaign relies on from a real Slurm: job arrays with a limit on
// running tasks, cancelling one task, and a task that is warned before its
// time limit, saves its state and requeues itself. Each test has a private
// cluster of its own (slurm/cluster.hpp) and skips where none can run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "files.hpp"
#include "slurm/cluster.hpp"

namespace fe::testing::slurm {
namespace {

// A folder whose name a shell would split or end a string at.
fs::path awkward_folder(const Cluster& cluster) {
  const fs::path folder = cluster.dir() / "jobs dir 'q\"";
  fs::create_directory(folder);
  return folder;
}

fs::path write_script(const fs::path& folder, const std::string& text) {
  const fs::path script = folder / "task.sh";
  write_file(script, text);
  fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  return script;
}

std::vector<std::string> words_of(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

TEST_F(SlurmTest, ArrayRunsEachTaskOnceAndNoMoreAtOnceThanItsLimit) {
  const fs::path folder = awkward_folder(cluster());
  const fs::path script = write_script(folder, R"sh(#!/bin/bash
begin=$(date +%s.%N)
sleep 1
echo "$SLURM_ARRAY_TASK_ID $begin $(date +%s.%N)" >"task-$SLURM_ARRAY_TASK_ID.txt"
)sh");
  // One at a time: the node has room for two (at least on this machine).
  const std::string job = cluster().submit(
      {"--array=0-3%1", "--chdir=" + folder.string(), "--output=slurm-%A_%a.out", script.string()});
  const auto states = cluster().wait_until_ended(job, 120s);

  ASSERT_EQ(states.size(), 4u);
  std::vector<std::pair<double, double>> spans;
  for (int task = 0; task < 4; ++task) {
    const std::string id = std::to_string(task);
    EXPECT_EQ(states.at(job + "_" + id), "COMPLETED") << "task " << id;
    const auto words = words_of(read_file(folder / ("task-" + id + ".txt")));
    ASSERT_EQ(words.size(), 3u) << "task " << id << " left no record";
    EXPECT_EQ(words[0], id);
    spans.emplace_back(std::strtod(words[1].c_str(), nullptr), std::strtod(words[2].c_str(), nullptr));
  }
  for (const auto& [begin, end] : spans) {
    const auto running = std::count_if(spans.begin(), spans.end(),
                                       [b = begin](const auto& s) { return s.first <= b && b < s.second; });
    EXPECT_EQ(running, 1) << "more tasks at once than --array=...%1 allows";
  }
}

TEST_F(SlurmTest, CancelledTaskGetsTermAndTimeToSaveWhileItsSiblingRuns) {
  const fs::path folder = awkward_folder(cluster());
  // The worker stands in for the program: on TERM it takes a second to
  // save. The batch shell waits for it, so that the task ends only once the
  // worker has saved (a shell that simply dies ends the job while the worker
  // still writes). A task ends normally, without TERM, once "release" exists.
  const fs::path script = write_script(folder, R"sh(#!/bin/bash
task=$SLURM_ARRAY_TASK_ID
bash -c 'trap "echo term >worker-$0.txt; sleep 1; echo saved >>worker-$0.txt; exit 0" TERM
         while :; do sleep 0.1; done' "$task" &
worker=$!
trap 'wait $worker; exit 0' TERM
touch "running-$task"
until [ -e release ]; do sleep 0.1; done
kill -KILL $worker
)sh");
  const std::string job = cluster().submit({"--array=0-1", "--chdir=" + folder.string(), script.string()});
  const std::string kept = job + "_0", cancelled = job + "_1";
  cluster().wait_for(
      job, [&](const auto&) { return fs::exists(folder / "running-0") && fs::exists(folder / "running-1"); }, 60s);

  const Output o = cluster().command({"scancel", cancelled});
  ASSERT_EQ(o.status, 0) << o.err;
  auto states = cluster().wait_for(
      job, [&](const auto& s) { return s.count(cancelled) && is_final_state(s.at(cancelled)); }, 60s);
  EXPECT_EQ(states.at(cancelled), "CANCELLED");
  EXPECT_EQ(states.at(kept), "RUNNING");
  EXPECT_EQ(read_file(folder / "worker-1.txt"), "term\nsaved\n") << "the task ended before its worker had saved";

  write_file(folder / "release", "");
  states = cluster().wait_until_ended(job, 60s);
  EXPECT_EQ(states.at(kept), "COMPLETED");
  EXPECT_FALSE(fs::exists(folder / "worker-0.txt")) << "the task left running was signalled too";
}

// Task 0 ends at once. Task 1 works until the warning signal, which its
// batch shell turns into TERM for the worker; once the worker has saved a
// checkpoint the task requeues itself (by array and task id: its own job id
// may be the array's, which would requeue every task) and, started again,
// finds the checkpoint. slurmctld looks at time limits every 30 s from its
// start, and a one-minute task with a 60-s warning is warned at the first
// look: about 30 s after this fresh cluster started, long after the task
// set its trap.
TEST_F(SlurmTest, WarnedTaskSavesAndRequeuesOnlyItself) {
  const fs::path folder = awkward_folder(cluster());
  const fs::path script = write_script(folder, R"sh(#!/bin/bash
warned=
trap 'warned=1' USR1
task=$SLURM_ARRAY_TASK_ID
log=task-$task.log
echo "start ${SLURM_RESTART_COUNT-unset} $(date +%s.%N)" >>"$log"
echo "run ${SLURM_RESTART_COUNT-unset}"
if [ "$task" = 0 ] || [ -e "checkpoint-$task" ]; then echo done >>"$log"; exit 0; fi
bash -c 'trap "echo saved >checkpoint-$0; exit 0" TERM; while :; do sleep 0.1; done' "$task" &
worker=$!
trap 'warned=1; kill -TERM $worker' USR1
[ -z "$warned" ] || kill -TERM $worker
while kill -0 $worker 2>/dev/null; do wait $worker; done
[ -n "$warned" ] || { echo "worker ended unwarned" >>"$log"; exit 1; }
echo "warned $(date +%s.%N)" >>"$log"
trap '' TERM
scontrol requeue "${SLURM_ARRAY_JOB_ID}_${SLURM_ARRAY_TASK_ID}" >>"$log" 2>&1
)sh");
  const int limit_s = 60;
  const std::string job = cluster().submit({"--array=0-1", "--time=" + std::to_string(limit_s / 60),
                                            "--signal=B:USR1@60", "--requeue", "--open-mode=append",
                                            "--chdir=" + folder.string(), "--output=out-%a.txt", script.string()});
  const auto states = cluster().wait_until_ended(job, 240s);
  EXPECT_EQ(states.at(job + "_0"), "COMPLETED");
  EXPECT_EQ(states.at(job + "_1"), "COMPLETED");

  const auto first = words_of(read_file(folder / "task-0.log"));
  ASSERT_EQ(first.size(), 4u) << read_file(folder / "task-0.log");
  EXPECT_EQ(first[1], "unset");
  EXPECT_EQ(first[3], "done") << "task 0 ran again";

  const std::string log = read_file(folder / "task-1.log");
  const auto second = words_of(log);
  ASSERT_EQ(second.size(), 9u) << log;
  EXPECT_EQ(second[0], "start") << log;
  EXPECT_EQ(second[1], "unset") << "SLURM_RESTART_COUNT of the first run";
  EXPECT_EQ(second[3], "warned") << log;
  const double warned_after = std::strtod(second[4].c_str(), nullptr) - std::strtod(second[2].c_str(), nullptr);
  EXPECT_LT(warned_after, limit_s) << "warned only after the time limit";
  EXPECT_EQ(second[5], "start") << log;
  EXPECT_EQ(second[6], "1") << "SLURM_RESTART_COUNT of the requeued run";
  EXPECT_EQ(second[8], "done") << log;
  EXPECT_EQ(read_file(folder / "checkpoint-1"), "saved\n");
  const std::string out = read_file(folder / "out-1.txt");
  EXPECT_NE(out.find("run unset\n"), std::string::npos) << "--open-mode=append keeps the first run's output:\n" << out;
  EXPECT_NE(out.find("run 1\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace fe::testing::slurm
