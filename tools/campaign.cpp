// fecascade-campaign: many cascades, planned in one manifest (campaign.tsv),
// run through GNU parallel on a workstation or as a Slurm job array on a
// cluster, followed from their folders, and collected into the tables and
// the report people publish.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "campaign/campaignfolder.hpp"
#include "campaign/collect.hpp"
#include "campaign/engines.hpp"
#include "campaign/status.hpp"
#include "campaign/task.hpp"
#include "core/fileio.hpp"
#include "driver/signals.hpp"
#include "program.hpp"

namespace {

using namespace fecampaign;

constexpr const char* PROGRAM = "fecascade-campaign";

struct RunOptions {
  std::string dir;
  std::string engine;
  int jobs = 0;
  int threads = 1;
  std::string partition, time;
  int max_running = 0;
  std::vector<std::string> sbatch;
  bool dry_run = false;
  bool retry_failed = false;
};

struct TaskArgs {
  std::string dir;
  int row = 0;
  TaskOptions options;
};

// Options that belong to the other engine are refused, not ignored.
void check_engine_options(const CLI::App& run, const RunOptions& o) {
  const char* local_only[] = {"--jobs"};
  const char* slurm_only[] = {"--partition", "--time", "--max-running", "--sbatch", "--dry-run"};
  if (o.engine == "slurm") {
    for (const char* name : local_only)
      if (run.count(name) > 0) throw CLI::ValidationError(std::string(name) + " goes with --engine local");
  } else {
    for (const char* name : slurm_only)
      if (run.count(name) > 0) throw CLI::ValidationError(std::string(name) + " goes with --engine slurm");
  }
}

int do_run(const RunOptions& o) {
  const Campaign campaign = open_campaign(o.dir);
  if (o.engine == "local") return run_local(campaign, {o.jobs, o.threads, o.retry_failed});
  SlurmOptions s;
  s.partition = o.partition;
  s.time = o.time;
  s.threads = o.threads;
  s.max_running = o.max_running;
  s.sbatch_args = o.sbatch;
  s.dry_run = o.dry_run;
  s.retry_failed = o.retry_failed;
  return run_slurm(campaign, s);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Runs many fecascade cascades: plans them in one manifest (DIR/campaign.tsv), runs them through\n"
               "GNU parallel or as a Slurm job array, shows their state and collects their results."};
  app.require_subcommand(1);

  RunOptions run_o;
  CLI::App* run = app.add_subcommand("run", "run the pending cascades (resuming stopped ones from their checkpoints)");
  run->add_option("DIR", run_o.dir, "the campaign folder")->required();
  run->add_option("--engine", run_o.engine, "local: GNU parallel on this machine; slurm: one Slurm job array")
      ->required()
      ->check(CLI::IsMember({"local", "slurm"}));
  run->add_option("--jobs", run_o.jobs, "local: cascades at once (default: processors / threads)")
      ->check(CLI::PositiveNumber);
  run->add_option("--threads", run_o.threads, "OpenMP threads of each cascade; slurm: also --cpus-per-task")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  run->add_option("--partition", run_o.partition, "slurm: the partition to run in");
  run->add_option("--time", run_o.time,
                  "slurm: time limit of each task (as sbatch --time, e.g. 02:00:00); warned 120 s before it, a task "
                  "saves and requeues itself");
  run->add_option("--max-running", run_o.max_running, "slurm: at most K tasks at once (--array=...%K)")
      ->check(CLI::PositiveNumber);
  run->add_option("--sbatch", run_o.sbatch,
                  "slurm: one more argument for sbatch, passed as it is, after the campaign's own; repeat for more "
                  "(--sbatch=--account=proj)")
      ->allow_extra_args(false);
  run->add_flag("--dry-run", run_o.dry_run, "slurm: print the batch script and the sbatch command; submit nothing");
  run->add_flag("--retry-failed", run_o.retry_failed,
                "also run the failed cascades again (resuming from their checkpoints)");

  std::string status_dir;
  CLI::App* status = app.add_subcommand("status", "each cascade's state: done, running, pending or failed (and why)");
  status->add_option("DIR", status_dir, "the campaign folder")->required();

  std::string collect_dir;
  CLI::App* collect_cmd = app.add_subcommand(
      "collect", "analyse the finished cascades that lack it, then write summary.csv, statistics.csv and report.html");
  collect_cmd->add_option("DIR", collect_dir, "the campaign folder")->required();

  TaskArgs task_o;
  CLI::App* task = app.add_subcommand("task", "run one cascade (what each engine job runs)");
  task->group("");  // internal: not listed in --help
  task->add_option("DIR", task_o.dir)->required();
  task->add_option("ROW", task_o.row)->required()->check(CLI::PositiveNumber);
  task->add_option("--threads", task_o.options.threads)->check(CLI::PositiveNumber);
  task->add_flag("--slurm", task_o.options.slurm);

  if (const int code = fetools::parse_command_line(app, argc, argv, PROGRAM); code >= 0) return code;
  try {
    fe::report_size_limit_as_error();
    int code = 0;
    if (*run) {
      check_engine_options(*run, run_o);
      code = do_run(run_o);
    } else if (*status) {
      std::fputs(status_report(open_campaign(status_dir)).c_str(), stdout);
    } else if (*collect_cmd) {
      code = collect(open_campaign(collect_dir));
    } else if (*task) {
      code = run_task(absolute_folder(task_o.dir), task_o.row, task_o.options);
    }
    return fetools::finish_standard_output(PROGRAM) ? code : 1;
  } catch (const fe::StopRequested& e) {
    std::fprintf(stderr, "%s: %s\n", PROGRAM, e.what());
    return e.exit_status();
  } catch (const CLI::ValidationError& e) {
    std::fprintf(stderr, "%s: error: %s (see --help)\n", PROGRAM, e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: error: %s\n", PROGRAM, e.what());
    return 1;
  }
}
