// A campaign run as one Slurm job array on a private cluster (see
// slurm/cluster.hpp), in a folder whose name holds blanks and quotes: every
// cascade runs, one cancelled in the middle goes on from its checkpoint at
// the next `run`, and the results are those of the same manifest run with
// GNU parallel.
#include <gtest/gtest.h>


#include "campaign_support.hpp"
#include "slurm/cluster.hpp"

namespace fe::testing::slurm {
namespace {

using campaign_test::campaign_bin;
using campaign_test::contains;
using campaign_test::Row;

// The job id in "submitted job array 12: ...".
std::string submitted_job(const Output& o) {
  const std::string lead = "submitted job array ";
  const std::size_t at = o.out.find(lead);
  if (at == std::string::npos) return "";
  const std::size_t first = at + lead.size();
  const std::size_t end = o.out.find_first_not_of("0123456789", first);
  if (end == first || end == std::string::npos || o.out[end] != ':') return "";
  return o.out.substr(first, end - first);
}

std::string shown(const Output& o) { return "status " + std::to_string(o.status) + "\nout:\n" + o.out + "err:\n" + o.err; }

// The task log of every cascade.
std::map<std::string, std::string> task_logs(const fs::path& dir, const std::vector<Row>& rows) {
  std::map<std::string, std::string> logs;
  for (const Row& r : rows) logs[r.folder] = read_file(dir / r.folder / "task.log");
  return logs;
}

TEST_F(SlurmTest, CampaignRunsAsOneArrayAndGoesOnFromACancelledTasksCheckpoint) {
  const fs::path dir = cluster().dir() / "campaign 'q\"";
  // Row 3 runs long enough (a few seconds) to be cancelled in the middle.
  const std::vector<Row> rows = {{"T300/c 01", 300, 1, 100},
                                 {"T300/it's \"02\"", 300, 2, 100},
                                 {"T300/$(touch x) 03", 300, 3, 20000},
                                 {"T0/01", 0, 4, 100}};
  const Row& long_row = rows[2];
  campaign_test::make_campaign(dir, rows);

  const Output dry = cluster().command({campaign_bin(), "run", dir.string(), "--engine", "slurm", "--dry-run",
                                        "--max-running", "2", "--sbatch=--comment=a b"});
  ASSERT_EQ(dry.status, 0) << shown(dry);
  EXPECT_TRUE(contains(dry.out, "'--array=0-3%2'") || contains(dry.out, "--array=0-3%2")) << dry.out;
  EXPECT_TRUE(contains(dry.out, "'--comment=a b'")) << dry.out;
  EXPECT_TRUE(contains(dry.out, "\nrows=(1 2 3 4)\n")) << dry.out;
  EXPECT_FALSE(fs::exists(dir / "slurm")) << "a dry run wrote something";

  const Output run = cluster().command({campaign_bin(), "run", dir.string(), "--engine", "slurm", "--max-running", "2",
                                        "--sbatch=--comment=a b"});
  ASSERT_EQ(run.status, 0) << shown(run);
  const std::string job = submitted_job(run);
  ASSERT_FALSE(job.empty()) << run.out;

  // Cancel the long cascade's task once it is well under way.
  const fs::path long_cascade = dir / long_row.folder;
  cluster().wait_for(job, [&](const auto&) { return fs::exists(long_cascade / "ST010.DAT"); }, 120s);
  ASSERT_TRUE(fs::exists(long_cascade / "ST010.DAT")) << "the long cascade did not get under way";
  ASSERT_EQ(cluster().command({"scancel", job + "_2"}).status, 0);
  auto states = cluster().wait_until_ended(job, 120s);
  EXPECT_EQ(states.at(job + "_0"), "COMPLETED");
  EXPECT_EQ(states.at(job + "_1"), "COMPLETED");
  EXPECT_EQ(states.at(job + "_2"), "CANCELLED");
  EXPECT_EQ(states.at(job + "_3"), "FAILED");
  EXPECT_TRUE(fs::exists(dir / "slurm" / (job + ".sh")));
  EXPECT_TRUE(contains(read_file(dir / "slurm" / (job + "_3.out")), "fecascade-campaign: T0/01: failed: exit status 1"));
  EXPECT_FALSE(fs::exists(dir / "T300" / "x")) << "a folder name was run as a command";
  ASSERT_TRUE(fs::exists(long_cascade / "fecascade.chk")) << "the cancelled run left no checkpoint";
  EXPECT_FALSE(fs::exists(long_cascade / "STRY50.DAT"));

  auto cascade_states = campaign_test::states_of(dir, rows);
  EXPECT_EQ(cascade_states.at(rows[0].folder), "done");
  EXPECT_EQ(cascade_states.at(rows[1].folder), "done");
  EXPECT_TRUE(contains(cascade_states.at(long_row.folder), "pending  stopped (ended by SIGTERM"))
      << cascade_states.at(long_row.folder);
  EXPECT_TRUE(contains(cascade_states.at(long_row.folder), "resumes from its checkpoint"))
      << cascade_states.at(long_row.folder);
  EXPECT_TRUE(contains(cascade_states.at("T0/01"), "failed   exit status 1: fecascade: error: the run has gone wrong "
                                                   "in step 0"))
      << cascade_states.at("T0/01");

  // Run again: one task, the cancelled cascade, resumed; the others untouched.
  const auto logs_before = task_logs(dir, rows);
  const Output again = cluster().command({campaign_bin(), "run", dir.string(), "--engine", "slurm"});
  ASSERT_EQ(again.status, 0) << shown(again);
  EXPECT_TRUE(contains(again.out, ": 1 cascade;")) << again.out;
  const std::string second = submitted_job(again);
  ASSERT_FALSE(second.empty()) << again.out;
  states = cluster().wait_until_ended(second, 120s);
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states.begin()->second, "COMPLETED");
  const auto logs_after = task_logs(dir, rows);
  for (const Row& r : rows) {
    if (&r != &long_row) {
      EXPECT_EQ(logs_after.at(r.folder), logs_before.at(r.folder)) << r.folder << " ran again";
    }
  }
  const std::string added = logs_after.at(long_row.folder).substr(logs_before.at(long_row.folder).size());
  EXPECT_TRUE(contains(added, "\tstart\tresume\t")) << added;
  EXPECT_TRUE(contains(added, "\tend\tdone\t")) << added;
  EXPECT_FALSE(fs::exists(long_cascade / "fecascade.chk")) << "a completed run keeps no checkpoint";
  EXPECT_EQ(campaign_test::states_of(dir, rows).at(long_row.folder), "done");

  // The same manifest run on this machine without a stop: the same files and
  // console for the resumed cascade, and the same table.
  const Output collected = cluster().command({campaign_bin(), "collect", dir.string()});
  ASSERT_EQ(collected.status, 0) << shown(collected);
  const fs::path local = cluster().dir() / "local copy";
  campaign_test::make_campaign(local, rows);
  ASSERT_EQ(campaign_test::campaign({"run", local.string(), "--engine", "local"}).status, 1);
  ASSERT_EQ(campaign_test::campaign({"collect", local.string()}).status, 0);
  EXPECT_TRUE(campaign_test::run_files(long_cascade) == campaign_test::run_files(local / long_row.folder))
      << "the resumed cascade differs from one never stopped";
  EXPECT_EQ(read_file(dir / "summary.csv"), read_file(local / "summary.csv"));
}

}  // namespace
}  // namespace fe::testing::slurm
