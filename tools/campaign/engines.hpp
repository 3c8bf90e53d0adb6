// The two engines that run a campaign's pending cascades: GNU parallel on
// one machine, and a Slurm job array on a cluster. Each job of either runs
// `fecascade-campaign task DIR ROW`; they see only the campaign folder
// (quoted once, by shell_quote) and row numbers.
#pragma once

#include <string>
#include <vector>

#include "campaign/campaignfolder.hpp"

namespace fecampaign {

struct LocalOptions {
  int jobs = 0;     // cascades at once; 0: one per processor for the threads asked
  int threads = 1;  // OpenMP threads of each run
  bool retry_failed = false;
};

// Runs the pending cascades through GNU parallel, with its job log in
// DIR/parallel.log, and waits for them. INT or TERM stops them all (each
// run saves its checkpoint); the next run resumes them. Returns the status
// to exit with.
int run_local(const Campaign& campaign, const LocalOptions& options);

struct SlurmOptions {
  std::string partition;
  std::string time;  // --time of each task
  int threads = 1;   // --cpus-per-task, and OpenMP threads of each run
  int max_running = 0;  // --array=...%K; 0: no limit
  std::vector<std::string> sbatch_args;  // given to sbatch after the campaign's own
  bool dry_run = false;
  bool retry_failed = false;
};

// Seconds before its time limit a task is warned (USR1) to stop and save;
// Slurm looks every 30 s, so the warning comes up to 30 s earlier.
inline constexpr int WARNING_SECONDS = 120;

// The batch script of one job array over `rows`.
std::string batch_script(const Campaign& campaign, const std::vector<int>& rows, int threads,
                         const std::string& program);

// sbatch's arguments for that script (the script's path last).
std::vector<std::string> sbatch_arguments(const SlurmOptions& options, std::size_t tasks, const std::string& script);

// Submits one job array over the pending cascades (or, with dry_run,
// prints its batch script). The script is kept in DIR/slurm/, named after
// the job, with each task's output beside it.
int run_slurm(const Campaign& campaign, const SlurmOptions& options);

}  // namespace fecampaign
