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
#include "campaign/plan.hpp"
#include "campaign/status.hpp"
#include "campaign/task.hpp"
#include "campaign/textfiles.hpp"
#include "campaign/threshold.hpp"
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

struct PlanArgs {
  std::string dir;
  std::string from;
  PlanAxes axes;
  std::vector<CLI::Option*> axis_options;  // those --from goes without
};

int do_plan(const PlanArgs& p) {
  if (!p.from.empty()) {
    const std::string text = read_text_file(p.from);
    plan_campaign(p.dir, parse_manifest(text, p.from), text, p.from);
  } else {
    const Manifest m = plan_for_folder(p.dir, p.axes);
    plan_campaign(p.dir, m, render_manifest(m), "");
  }
  return 0;
}

struct ThresholdArgs {
  std::string dir;
  ThresholdAxes axes;
};

// The option of a protocol column ("max_move" -> "--max-move").
std::string option_of(const std::string& column) {
  for (const ProtocolAxis& axis : protocol_axes())
    if (column == axis.column) return axis.option;
  return column;
}

int do_threshold(const ThresholdArgs& t) {
  const Manifest m = plan_thresholds(t.axes);
  plan_campaign(t.dir, m, render_manifest(m), "");
  return 0;
}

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

CLI::App* add_plan(CLI::App& app, PlanArgs& p) {
  CLI::App* plan = app.add_subcommand("plan", "write the manifest DIR/campaign.tsv and the cascades' folders with their inputs");
  plan->footer("The list options (--cells, --temps, --energies, --directions, --he, and --protocol with the\n"
               "protocol's settings from --a0 to --elements) take one or more values; every combination\n"
               "is a group of --cascades cascades, each with a seed of its own.");
  plan->add_option("DIR", p.dir, "the campaign folder (created; it must be new or empty, or hold this campaign)")
      ->required();
  plan->add_option("--from", p.from,
                   "make the folders of this manifest (written or edited by hand) in place of the options below");
  PlanAxes& a = p.axes;
  p.axis_options = {
      plan->add_option("--cells", a.cells, "crystal sizes, each N or NX,NY,NZ bcc cells")->capture_default_str(),
      plan->add_option("--temps", a.temps, "target temperatures, K")->capture_default_str(),
      plan->add_option("--energies", a.energies, "knock-on energies, eV")->capture_default_str(),
      plan->add_option("--directions", a.directions, "knock-on directions: random (drawn per cascade), or X,Y,Z")
          ->capture_default_str(),
      plan->add_option("--he", a.he, "helium atoms")->capture_default_str(),
      plan->add_option("--cascades", a.cascades, "cascades per combination of the lists (each its own seed)")
          ->transform(fetools::decimal_integer(1)),
      plan->add_option("--steps", a.steps, "last step (this and the options below: one value for all)")
          ->capture_default_str(),
      plan->add_option("--start", a.start, "first step of the displacement and structure analysis (default: none)"),
      plan->add_option("--dt", a.dt, "time step, s")->capture_default_str(),
      plan->add_option("--pka", a.pka, "the knock-on atom is the site nearest X,Y,Z (cells from the centre)")
          ->capture_default_str(),
      plan->add_option("--he-site", a.he_site, "helium sites: subst, tetra or octa")->capture_default_str(),
      plan->add_option("--he-near", a.he_near, "helium on the sites nearest X,Y,Z (default: drawn at random)"),
      plan->add_option("--fixed-layers", a.fixed_layers, "fixed atomic planes at the bottom face")->capture_default_str(),
      plan->add_option("--boundary-layers", a.boundary_layers, "boundary planes above them")->capture_default_str(),
      plan->add_option("--vacuum", a.vacuum, "empty space above the top face, A")->capture_default_str(),
      plan->add_option("--seed", a.seed, "seed of every random draw of the campaign (each cascade's seed)")
          ->transform(fetools::decimal_integer<unsigned long long>())
          ->capture_default_str(),
      plan->add_option("--protocol", a.protocols,
                       "fixed (the fixed model), cascade (the cascade protocol, PROTOCOL.DAT) or both; default: "
                       "cascade when a list of the protocol's settings below is given, else fixed"),
  };
  for (const ProtocolAxis& axis : protocol_axes())
    p.axis_options.push_back(plan->add_option(axis.option, a.*axis.values, std::string("protocol: ") + axis.help));
  return plan;
}

CLI::App* add_threshold(CLI::App& app, ThresholdArgs& t) {
  CLI::App* cmd = app.add_subcommand(
      "threshold", "plan a campaign of threshold displacement energy scans: knock-on directions drawn near main "
                   "directions, each run at every energy of a scan with the cascade protocol and its quench");
  cmd->footer(std::string("Each of the --cascades directions drawn near a main direction is run at every energy of the\n"
                          "scan (one seed for all of them), in folders c10-T0K-d1_0_0-cascade-.../001/E10eV. Run it\n"
                          "with `run`, then `collect` writes thresholds.csv and threshold_statistics.csv beside the usual\n"
                          "tables, and a section on the thresholds in report.html: the threshold of a direction is the\n"
                          "lowest energy of its scan whose quenched structure holds a Frenkel pair. The protocol's\n"
                          "settings are those of plan (one value each) but the run's length (--time, default ") +
              THRESHOLD_TIME_PS + " ps) and the\nsnapshots (--snapshot, default the run's time: one snapshot, at its end); the "
              "knock-on atom is\nalways launched and the run always quenched.");
  ThresholdAxes& a = t.axes;
  cmd->add_option("DIR", t.dir, "the campaign folder (created; it must be new or empty, or hold this campaign)")
      ->required();
  cmd->add_option("--directions", a.directions, "main directions X,Y,Z (any length), e.g. 1,0,0 1,1,0 1,1,1")
      ->required();
  cmd->add_option("--energies", a.energies, "the scan, FROM:TO:STEP in eV (FROM, FROM+STEP, ... up to TO), or one energy")
      ->required();
  cmd->add_option("--cascades", a.cascades, "knock-on directions drawn near each main direction")
      ->required()
      ->transform(fetools::decimal_integer(1));
  cmd->add_option("--temp", a.temp, "target temperature, K")->required();
  cmd->add_option("--cells", a.cells, "bcc cells along each edge: N or NX,NY,NZ")->capture_default_str();
  cmd->add_option("--cone", a.cone,
                  "half-angle of the cone the directions are drawn in, uniformly over its area, degrees (0 to 180)")
      ->capture_default_str();
  cmd->add_option("--seed", a.seed, "seed of the campaign's draws: the directions and each direction's seed")
      ->transform(fetools::decimal_integer<unsigned long long>())
      ->capture_default_str();
  for (const ProtocolAxis& axis : protocol_axes()) {
    const std::string column = axis.column;
    std::string help = std::string("protocol: ") + axis.help;
    if (column == "quench") help = "protocol: yes only: the final structure is always quenched (its Frenkel pairs decide)";
    if (column == "launch") help = "protocol: yes only: atom 1 is always launched";
    if (column == "time") help = std::string("protocol: length of the run after the launch, ps (default ") + THRESHOLD_TIME_PS + ")";
    if (column == "snapshot") help = "protocol: time between two snapshots, ps (default the run's time: one, at its end)";
    cmd->add_option(axis.option, a.protocol[column], help)->expected(1);
  }
  return cmd;
}

CLI::App* add_run(CLI::App& app, RunOptions& o) {
  CLI::App* run = app.add_subcommand("run", "run the pending cascades (resuming stopped ones from their checkpoints)");
  run->add_option("DIR", o.dir, "the campaign folder")->required();
  run->add_option("--engine", o.engine, "local: GNU parallel on this machine; slurm: one Slurm job array")
      ->required()
      ->check(CLI::IsMember({"local", "slurm"}));
  run->add_option("--jobs", o.jobs, "local: cascades at once (default: processors / threads)")
      ->transform(fetools::decimal_integer(1));
  run->add_option("--threads", o.threads, "OpenMP threads of each cascade; slurm: also --cpus-per-task")
      ->transform(fetools::decimal_integer(1))
      ->capture_default_str();
  run->add_option("--partition", o.partition, "slurm: the partition to run in");
  run->add_option("--time", o.time,
                  "slurm: time limit of each task (as sbatch --time, e.g. 02:00:00); warned 120 s before it, a task "
                  "saves and requeues itself");
  run->add_option("--max-running", o.max_running, "slurm: at most K tasks at once (--array=...%K)")
      ->transform(fetools::decimal_integer(1));
  run->add_option("--sbatch", o.sbatch,
                  "slurm: one more argument for sbatch, passed as it is, after the campaign's own; repeat for more "
                  "(--sbatch=--account=proj)")
      ->allow_extra_args(false);
  run->add_flag("--dry-run", o.dry_run, "slurm: print the batch script and the sbatch command; submit nothing");
  run->add_flag("--retry-failed", o.retry_failed, "also run the failed cascades again (resuming from their checkpoints)");
  return run;
}

// A subcommand that takes only the campaign folder.
CLI::App* add_folder_command(CLI::App& app, const char* name, const char* what, std::string& dir) {
  CLI::App* command = app.add_subcommand(name, what);
  command->add_option("DIR", dir, "the campaign folder")->required();
  return command;
}

// What each engine job runs; not listed in --help.
CLI::App* add_task(CLI::App& app, TaskArgs& t) {
  CLI::App* task = app.add_subcommand("task", "run one cascade (what each engine job runs)");
  task->group("");
  task->add_option("DIR", t.dir)->required();
  task->add_option("ROW", t.row)->required()->transform(fetools::decimal_integer(1));
  task->add_option("--threads", t.options.threads)->transform(fetools::decimal_integer(1));
  task->add_flag("--slurm", t.options.slurm);
  return task;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Runs many fecascade cascades: plans them in one manifest (DIR/campaign.tsv), runs them through\n"
               "GNU parallel or as a Slurm job array, shows their state and collects their results."};
  app.require_subcommand(1);
  PlanArgs plan_o;
  RunOptions run_o;
  std::string status_dir, collect_dir;
  TaskArgs task_o;
  CLI::App* plan = add_plan(app, plan_o);
  ThresholdArgs threshold_o;
  CLI::App* threshold = add_threshold(app, threshold_o);
  CLI::App* run = add_run(app, run_o);
  CLI::App* status = add_folder_command(app, "status", "each cascade's state: done, running, pending or failed (and why)",
                                        status_dir);
  CLI::App* collect_cmd = add_folder_command(
      app, "collect", "analyse the finished cascades that lack it, then write summary.csv, statistics.csv and report.html",
      collect_dir);
  bool collect_trajectory = false;
  collect_cmd->add_flag("--trajectory", collect_trajectory,
                        "also write each cascade's cascade.extxyz (every snapshot in full; large), as fecascade-analyze "
                        "does");
  CLI::App* task = add_task(app, task_o);

  if (const int code = fetools::parse_command_line(app, argc, argv, PROGRAM); code >= 0) return code;
  try {
    fe::report_size_limit_as_error();
    int code = 0;
    if (*plan) {
      for (const CLI::Option* o : plan_o.axis_options)
        if (!plan_o.from.empty() && o->count() > 0)
          throw CLI::ValidationError("--from FILE plans what the file holds: " + o->get_name() + " goes without it");
      if (plan_o.from.empty() && plan->count("--cascades") == 0)
        throw CLI::ValidationError("--cascades: how many cascades per combination? (or --from FILE)");
      code = do_plan(plan_o);
    } else if (*threshold) {
      for (auto it = threshold_o.axes.protocol.begin(); it != threshold_o.axes.protocol.end();)  // those not given
        it = threshold->count(option_of(it->first)) == 0 ? threshold_o.axes.protocol.erase(it) : std::next(it);
      code = do_threshold(threshold_o);
    } else if (*run) {
      check_engine_options(*run, run_o);
      code = do_run(run_o);
    } else if (*status) {
      std::fputs(status_report(open_campaign(status_dir)).c_str(), stdout);
    } else if (*collect_cmd) {
      code = collect(open_campaign(collect_dir), collect_trajectory);
    } else if (*task) {
      code = run_task(absolute_folder(task_o.dir), task_o.row, task_o.options);
    }
    return fetools::finish_standard_output(PROGRAM) ? code : 1;
  } catch (const fe::StopRequested& e) {
    std::fprintf(stderr, "%s: %s\n", PROGRAM, e.what());
    return e.exit_status();
  } catch (const std::invalid_argument& e) {  // an option's value
    std::fprintf(stderr, "%s: error: %s (see --help)\n", PROGRAM, e.what());
    return 1;
  } catch (const CLI::ValidationError& e) {
    std::fprintf(stderr, "%s: error: %s (see --help)\n", PROGRAM, e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: error: %s\n", PROGRAM, e.what());
    return 1;
  }
}
