// One cascade of a campaign, run by one job of an engine (a GNU parallel job
// or a Slurm array task): `fecascade-campaign task DIR ROW`. The engines
// hand it only the campaign folder and a row number; it takes the rest from
// the manifest, so no folder name ever passes through a shell.
#pragma once

#include <string>

namespace fecampaign {

struct TaskOptions {
  int threads = 0;     // OpenMP threads of the run; 0: the program's own choice
  bool slurm = false;  // a Slurm array task: see run_task
};

// Runs the cascade of row `row` (1-based, in manifest order) of the campaign
// in `dir`: starts fecascade in its folder (resuming from its checkpoint if
// there is one), console to console.log, standard error appended to
// stderr.log, and records the start and the outcome in task.log. Does
// nothing when the cascade is done or another task runs it.
//
// Stopping: on its own (GNU parallel) the run is in a process group of its
// own and gets one TERM when the task gets INT or TERM. Under Slurm every
// process of the task is signalled by Slurm itself (scancel, time limit),
// so the task passes nothing on; USR1, Slurm's warning before the time
// limit, stops the run with TERM, and once it has saved, the task requeues
// itself (array job and task id) to continue from the checkpoint.
//
// Returns the status to exit with: 0 when the cascade is done (or was, or
// is run elsewhere, or was requeued), the program's status when it failed
// or was stopped.
int run_task(const std::string& dir, int row, const TaskOptions& options);

// The fecascade program this tool runs: beside this program, one folder up
// (the build tree), or in PATH. Throws when there is none.
std::string fecascade_program();

}  // namespace fecampaign
