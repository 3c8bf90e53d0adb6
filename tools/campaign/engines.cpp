/*
 * Starts the cascades that are still to run, either on this machine through GNU parallel or as a
 * Slurm job array. Both ways begin with work_to_do, which picks 1-based manifest rows, and both
 * end in the program's own task command, called once per row. run_local writes the commands to a
 * file, waits for parallel while showing progress and passing on a stop, then reports failures
 * from the folders and the job log. run_slurm writes a batch script that maps array indices to
 * rows, submits it and returns without waiting.
 */
#include "campaign/engines.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "campaign/process.hpp"
#include "campaign/shellquote.hpp"
#include "campaign/task.hpp"
#include "campaign/textfiles.hpp"
#include "core/fileio.hpp"

namespace fecampaign {
namespace {

namespace fs = std::filesystem;

// How long a stopped run may take to reach the end of its step and save
// before GNU parallel kills it.
constexpr int STOP_GRACE_MS = 60000;

// Zero until a signal arrives, then its number, which also gives the exit status. The handler does
// no more than store it; the waiting loop in run_local acts on it.
std::atomic<int> interrupted{0};

extern "C" void on_engine_signal(int signal_number) { interrupted.store(signal_number); }

// exec replaces the shell with the task, so a signal sent to the job's process reaches the task
// itself and the task's exit status is the job's.
std::string task_command(const Campaign& campaign, int row, int threads, const std::string& program) {
  return "exec " + shell_command({program, "task", campaign.dir, std::to_string(row), "--threads",
                                  std::to_string(threads)});
}

// Minutes are not carried over into hours: 3725 seconds give 62:05.
std::string elapsed_text(std::chrono::steady_clock::time_point since) {
  const long s = static_cast<long>(std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count());
  char buf[32];
  std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

// Failed cascades among `rows`, one line each.
std::string failures(const Campaign& campaign, const std::vector<CascadeStatus>& states, const std::vector<int>& rows) {
  std::string text;
  for (int r : rows) {
    // Rows count from 1 and states from 0, so row 1 is states[0].
    const CascadeStatus& s = states[static_cast<std::size_t>(r) - 1];
    if (s.state == State::Failed)
      text += "  " + campaign.manifest.cascades[static_cast<std::size_t>(r) - 1].folder + ": " + s.detail + "\n";
  }
  return text;
}

// The jobs GNU parallel's job log records as failed (a status or a
// signal), each named by its cascade (job k ran the k-th of `rows`), but
// for those whose failure their folder records (`states`).
std::string failed_jobs(const Campaign& campaign, const std::vector<CascadeStatus>& states, const std::vector<int>& rows,
                        const std::string& joblog) {
  std::string text;
  std::string log;
  try {
    // Without a readable log there is nothing to add, and the caller still reports parallel's own
    // status.
    log = read_text_file(joblog);
  } catch (const std::exception&) {
    return "";
  }
  std::size_t from = log.find('\n');  // past the header
  // Ends at a last line without a newline, where end is npos, as well as after a final newline,
  // where no text follows.
  while (from != std::string::npos && from + 1 < log.size()) {
    const std::size_t end = log.find('\n', from + 1);
    const std::string line = log.substr(from + 1, end == std::string::npos ? std::string::npos : end - from - 1);
    from = end;
    // Seq Host Starttime JobRuntime Send Receive Exitval Signal Command, by tabs
    std::vector<std::string> fields;
    for (std::size_t at = 0;;) {
      const std::size_t tab = line.find('\t', at);
      fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    // A line cut short lacks the exit value and signal in fields 6 and 7, and is skipped.
    if (fields.size() < 8) continue;
    const int seq = std::atoi(fields[0].c_str()), exit_value = std::atoi(fields[6].c_str()),
              signal_number = std::atoi(fields[7].c_str());
    // Seq counts from 1 in the order of the command file, which is the order of rows: with rows 2,
    // 5, 8, job 3 ran row 8. Numbers outside that range and jobs that ended well are passed over.
    if (seq < 1 || static_cast<std::size_t>(seq) > rows.size() || (exit_value == 0 && signal_number == 0)) continue;
    const std::size_t row = static_cast<std::size_t>(rows[static_cast<std::size_t>(seq) - 1]) - 1;
    if (states[row].state == State::Failed) continue;
    // A signal is turned into the shell's form of a status, so signal 9 is described as 137.
    text += "  " + campaign.manifest.cascades[row].folder + ": its task: " +
            describe_exit(signal_number != 0 ? 128 + signal_number : exit_value) + "\n";
  }
  return text;
}

// The rows to run; none, saying so, when nothing is left to `verb`.
std::vector<int> work_to_do(const Campaign& campaign, const std::vector<CascadeStatus>& states, bool retry_failed,
                            const char* verb) {
  std::vector<int> rows = rows_to_run(campaign, states, retry_failed);
  if (rows.empty()) std::printf("nothing to %s: %s\n", verb, state_counts(states).c_str());
  return rows;
}

}  // namespace

int run_local(const Campaign& campaign, const LocalOptions& o) {
  const std::vector<CascadeStatus> before = cascade_states(campaign);
  const std::vector<int> rows = work_to_do(campaign, before, o.retry_failed, "run");
  if (rows.empty()) return 0;
  const int threads = std::max(1, o.threads);
  const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
  // Shares the processors out by threads: 16 processors at 4 threads give 4 jobs. The lower limit
  // of 1 covers more threads than processors and a processor count of -1 from a failed sysconf.
  const int jobs = o.jobs > 0 ? o.jobs : static_cast<int>(std::max(1L, processors / threads));

  const std::string program = own_executable();
  std::string commands;
  // One line per row in the order of rows; failed_jobs depends on that order to get from a job
  // number back to its cascade.
  for (int r : rows) commands += task_command(campaign, r, threads, program) + "\n";
  fe::WholeFile list(campaign.file("parallel.jobs"), fe::Existing::Replace);
  list.write(commands);
  list.commit();

  // Set up before parallel is started, so a Ctrl-C during the start is recorded and passed on by
  // the loop instead of ending this program alone.
  catch_signals({SIGINT, SIGTERM}, on_engine_signal);
  SpawnOptions so;
  so.environment = {"PARALLEL_SHELL=/bin/bash"};
  so.stdin_file = "/dev/null";
  so.new_process_group = true;  // a Ctrl-C reaches it once, from here, as TERM
  const std::vector<std::string> argv = {"parallel",  "--will-cite",    "--jobs",
                                         std::to_string(jobs),         "--joblog",
                                         campaign.file("parallel.log"), "--termseq",
                                         "TERM," + std::to_string(STOP_GRACE_MS) + ",KILL,25",
                                         "--arg-file", campaign.file("parallel.jobs")};
  pid_t pid = -1;
  try {
    pid = spawn(argv, so);
  } catch (const std::runtime_error&) {
    // A failed start is explained as a missing parallel only if PATH really has none; otherwise
    // the original error goes on.
    if (find_in_path("parallel").empty())
      throw std::runtime_error("GNU parallel is not installed (on Debian: apt-get install parallel)");
    throw;
  }
  const auto started = std::chrono::steady_clock::now();
  TerminalLine line;
  bool passed_on = false;
  int status = 0;
  for (int tick = 0;; ++tick) {
    if (child_ended(pid, status)) break;
    // The stop is passed on once and the loop then keeps waiting for parallel to end, which leaves
    // the cascades time to save. Further signals only change the recorded number.
    if (interrupted.load() != 0 && !passed_on) {
      ::kill(pid, SIGTERM);
      passed_on = true;
      line.finish();
      std::fprintf(stderr, "fecascade-campaign: stopping the running cascades; each saves its checkpoint\n");
    }
    // Ten ticks of 100 ms: the states are read about once a second, while the end of the child and
    // a signal are noticed within about a tenth.
    if (tick % 10 == 0 && !passed_on)
      line.show("campaign: " + cascades_text(rows.size()) + ": " +
                state_counts(folder_states(campaign), rows) + ", " + elapsed_text(started));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  line.finish();

  const std::vector<CascadeStatus> after = cascade_states(campaign);
  std::printf("ran %s in %s: %s\n", cascades_text(rows.size()).c_str(), elapsed_text(started).c_str(),
              state_counts(after, rows).c_str());
  const std::string failed = failures(campaign, after, rows);
  if (!failed.empty()) std::fprintf(stderr, "fecascade-campaign: failed:\n%s", failed.c_str());
  // Checked before parallel's own status, which after a stop would look like a failure. The result
  // follows the shell's convention, 130 after a Ctrl-C (signal 2).
  if (interrupted.load() != 0) {
    std::fprintf(stderr, "fecascade-campaign: stopped; `fecascade-campaign run` again resumes the cascades\n");
    return 128 + interrupted.load();
  }
  const int code = exit_code(status);
  // Tasks that failed without their folder saying so (a task killed, one
  // that could not start its run) are named from parallel's job log.
  const std::string unexplained = code != 0 ? failed_jobs(campaign, after, rows, campaign.file("parallel.log")) : "";
  // Silent when the folders already explain the failures; parallel's status is reported when no
  // folder does or when the job log names further tasks.
  if (code != 0 && (failed.empty() || !unexplained.empty()))
    std::fprintf(stderr, "fecascade-campaign: GNU parallel ended with %s; its job log: %s\n%s",
                 describe_exit(code).c_str(), campaign.file("parallel.log").c_str(),
                 unexplained.empty() ? "" : ("the tasks of these cascades failed:\n" + unexplained).c_str());
  return code == 0 && failed.empty() ? 0 : 1;
}

std::string batch_script(const Campaign& campaign, const std::vector<int>& rows, int threads,
                         const std::string& program) {
  // The list becomes a bash array, which Slurm's task index selects from: rows 3, 7 and 9 give
  // rows=(3 7 9), and task 1 runs row 7. The array range in sbatch_arguments must therefore start
  // at 0 and match its length.
  std::string list;
  for (int r : rows) list += (list.empty() ? "" : " ") + std::to_string(r);
  std::string s = "#!/bin/bash\n";
  s += "# Cascades of the campaign " + shell_quote(campaign.dir) + ", one per array task.\n";
  s += "# Written by fecascade-campaign run --engine slurm; each task runs the cascade of one\n";
  s += "# manifest row, resuming it from its checkpoint if it has one.\n";
  s += "# Slurm's warning before the time limit (USR1) is ignored until the task takes it over.\n";
  // An ignored signal stays ignored across exec, which covers the time between the script's exec
  // and the task's own handler.
  s += "trap '' USR1\n";
  s += "rows=(" + list + ")\n";
  s += "exec " + shell_command({program, "task", campaign.dir}) + " \"${rows[$SLURM_ARRAY_TASK_ID]}\" --slurm --threads " +
       std::to_string(threads) + "\n";
  return s;
}

std::vector<std::string> sbatch_arguments(const SlurmOptions& o, std::size_t tasks, const std::string& script) {
  // tasks must be at least 1, as 0 would wrap around; run_slurm returns earlier when there are no
  // rows. Three tasks with at most 2 running give --array=0-2%2.
  std::string array = "--array=0-" + std::to_string(tasks - 1);
  if (o.max_running > 0) array += "%" + std::to_string(o.max_running);
  const fs::path folder = fs::path(script).parent_path();
  std::vector<std::string> a = {"--job-name=fecascade",
                                array,
                                "--cpus-per-task=" + std::to_string(std::max(1, o.threads)),
                                "--signal=B:USR1@" + std::to_string(WARNING_SECONDS),
                                "--requeue",
                                "--open-mode=append",
                                "--chdir=" + folder.string(),
                                "--output=%A_%a.out"};
  if (!o.partition.empty()) a.push_back("--partition=" + o.partition);
  if (!o.time.empty()) a.push_back("--time=" + o.time);
  a.insert(a.end(), o.sbatch_args.begin(), o.sbatch_args.end());
  // The script has to come last: sbatch hands whatever follows it to the script as arguments.
  a.push_back(script);
  return a;
}

int run_slurm(const Campaign& campaign, const SlurmOptions& o) {
  const std::vector<CascadeStatus> states = cascade_states(campaign);
  const std::vector<int> rows = work_to_do(campaign, states, o.retry_failed, "submit");
  if (rows.empty()) return 0;
  const std::string script = batch_script(campaign, rows, std::max(1, o.threads), own_executable());
  const std::string slurm_dir = campaign.file("slurm");
  // Comes before the search for sbatch and before any file is written, so it also works on a
  // machine without Slurm. JOBID stands in for the number that only a submission gives.
  if (o.dry_run) {
    std::vector<std::string> command = {"sbatch"};
    for (const std::string& a : sbatch_arguments(o, rows.size(), slurm_dir + "/JOBID.sh")) command.push_back(a);
    std::printf("# %s\n%s", shell_command(command).c_str(), script.c_str());
    return 0;
  }
  if (find_in_path("sbatch").empty())
    throw std::runtime_error("sbatch is not in PATH: run this where Slurm's commands are (a login node)");
  std::error_code ec;
  fs::create_directories(slurm_dir, ec);
  if (ec) throw std::runtime_error("cannot create " + slurm_dir + ": " + ec.message());
  // The job number is not known yet, so the time and the process id keep the name apart from other
  // submissions; Existing::Refuse guards against a clash.
  const std::string unsubmitted = slurm_dir + "/array-" + utc_time("%Y%m%d-%H%M%S") + "-" + std::to_string(::getpid()) + ".sh";
  {
    fe::WholeFile file(unsubmitted, fe::Existing::Refuse);
    file.write(script);
    file.commit();
  }
  std::vector<std::string> command = {"sbatch", "--parsable"};
  for (const std::string& a : sbatch_arguments(o, rows.size(), unsubmitted)) command.push_back(a);
  const Captured c = run_captured(command);
  // With --parsable sbatch prints the job number, followed by a semicolon and the cluster's name
  // where there is one: 4711;north gives 4711. Empty output leaves job empty and is treated as a
  // refusal.
  std::string job = c.out.substr(0, c.out.find_first_of(";\n"));
  if (c.status != 0 || job.empty()) {
    ::unlink(unsubmitted.c_str());
    std::string why = c.err.empty() ? c.out : c.err;
    while (!why.empty() && why.back() == '\n') why.pop_back();
    throw std::runtime_error("sbatch refused the job array (" + describe_exit(c.status) + "): " + why);
  }
  // Named after the job, beside its tasks' output files.
  const std::string kept = slurm_dir + "/" + job + ".sh";
  // Only a warning, because the array is already queued and sbatch took its own copy of the
  // script.
  if (::rename(unsubmitted.c_str(), kept.c_str()) != 0)
    std::fprintf(stderr, "fecascade-campaign: warning: the batch script stays %s: %s\n", unsubmitted.c_str(),
                 std::strerror(errno));
  std::printf("submitted job array %s: %s%s; script %s, output %s/%s_*.out\n", job.c_str(),
              cascades_text(rows.size()).c_str(),
              o.max_running > 0 ? (", at most " + std::to_string(o.max_running) + " at once").c_str() : "",
              kept.c_str(), slurm_dir.c_str(), job.c_str());
  return 0;
}

}  // namespace fecampaign
