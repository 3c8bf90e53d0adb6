// A campaign run as one Slurm job array on a private cluster (see
// slurm/cluster.hpp), in a folder whose name holds blanks and quotes.
#include <gtest/gtest.h>

#include <regex>

#include "campaign_support.hpp"
#include "slurm/cluster.hpp"

namespace fe::testing::slurm {
namespace {

using campaign_test::campaign_bin;
using campaign_test::contains;
using campaign_test::Row;

// The job id in "submitted job array 12: ...".
std::string submitted_job(const Output& o) {
  std::smatch m;
  if (!std::regex_search(o.out, m, std::regex("submitted job array ([0-9]+):"))) return "";
  return m[1];
}

std::string shown(const Output& o) { return "status " + std::to_string(o.status) + "\nout:\n" + o.out + "err:\n" + o.err; }

TEST_F(SlurmTest, CampaignRunsAsOneArrayAndNamesTheFailedCascade) {
  const fs::path dir = cluster().dir() / "campaign 'q\"";
  const std::vector<Row> rows = {{"T300/c 01", 300, 1, 100},
                                 {"T300/it's \"02\"", 300, 2, 100},
                                 {"T300/03", 300, 3, 100},
                                 {"T0/01", 0, 4, 100}};
  campaign_test::make_campaign(dir, rows);

  const Output dry = cluster().command({campaign_bin(), "run", dir.string(), "--engine", "slurm", "--dry-run",
                                        "--max-running", "2", "--sbatch=--comment=a b"});
  ASSERT_EQ(dry.status, 0) << shown(dry);
  EXPECT_TRUE(contains(dry.out, "'--array=0-3%2'") || contains(dry.out, "--array=0-3%2")) << dry.out;
  EXPECT_TRUE(contains(dry.out, "'--comment=a b'")) << dry.out;
  EXPECT_TRUE(contains(dry.out, "\nrows=(1 2 3 4)\n")) << dry.out;
  EXPECT_FALSE(fs::exists(dir / "slurm")) << "a dry run wrote something";

  const Output run = cluster().command({campaign_bin(), "run", dir.string(), "--engine", "slurm", "--max-running", "2"});
  ASSERT_EQ(run.status, 0) << shown(run);
  const std::string job = submitted_job(run);
  ASSERT_FALSE(job.empty()) << run.out;
  const auto states = cluster().wait_until_ended(job, 120s);
  EXPECT_EQ(states.at(job + "_0"), "COMPLETED");
  EXPECT_EQ(states.at(job + "_3"), "FAILED");
  EXPECT_TRUE(fs::exists(dir / "slurm" / (job + ".sh")));
  EXPECT_TRUE(contains(read_file(dir / "slurm" / (job + "_3.out")), "fecascade-campaign: T0/01: failed: exit status 1"));

  const auto cascade_states = campaign_test::states_of(dir, rows);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(cascade_states.at(rows[i].folder), "done") << rows[i].folder;
  EXPECT_TRUE(contains(cascade_states.at("T0/01"), "failed   exit status 1: fecascade: error: the run has gone wrong "
                                                   "in step 0"))
      << cascade_states.at("T0/01");

  // The same manifest run on this machine gives the same table.
  const Output collected = cluster().command({campaign_bin(), "collect", dir.string()});
  ASSERT_EQ(collected.status, 0) << shown(collected);
  const fs::path local = cluster().dir() / "local copy";
  campaign_test::make_campaign(local, rows);
  ASSERT_EQ(campaign_test::campaign({"run", local.string(), "--engine", "local"}).status, 1);
  ASSERT_EQ(campaign_test::campaign({"collect", local.string()}).status, 0);
  EXPECT_EQ(read_file(dir / "summary.csv"), read_file(local / "summary.csv"));
}

}  // namespace
}  // namespace fe::testing::slurm
