#include "campaign/task.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "campaign/cascadefolder.hpp"
#include "campaign/cascadeinputs.hpp"
#include "campaign/manifest.hpp"
#include "campaign/process.hpp"
#include "core/runfolder.hpp"

namespace fecampaign {
namespace {

std::atomic<int> stop_requested{0};  // INT or TERM
std::atomic<bool> warned{false};     // USR1: Slurm's warning before the time limit

extern "C" void on_task_signal(int signal_number) {
  if (signal_number == SIGUSR1)
    warned.store(true);
  else
    stop_requested.store(signal_number);
}


bool is_executable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

std::string host_name() {
  char host[256] = "?";
  if (::gethostname(host, sizeof host - 1) != 0) std::strcpy(host, "?");
  host[sizeof host - 1] = '\0';
  return host;
}

// The Slurm id of this array task ("12_3"), or of the job outside an array.
std::string slurm_task_id() {
  const std::string array = env("SLURM_ARRAY_JOB_ID"), task = env("SLURM_ARRAY_TASK_ID");
  if (!array.empty() && !task.empty()) return array + "_" + task;
  return env("SLURM_JOB_ID");
}

std::string where(const TaskOptions& o) {
  std::string w = "host " + host_name();
  if (o.slurm && !slurm_task_id().empty()) return w + ", Slurm job " + slurm_task_id();
  return w + ", process " + std::to_string(::getpid());
}

// Runs the program until it ends; stops it with one TERM when asked to.
int run_program(const std::vector<std::string>& argv, const SpawnOptions& spawn_options, const TaskOptions& o) {
  const pid_t pid = spawn(argv, spawn_options);
  bool stop_sent = false;
  for (;;) {
    int status = 0;
    if (child_ended(pid, status)) return exit_code(status);
    const bool pass_on = warned.load() || (!o.slurm && stop_requested.load() != 0);
    if (pass_on && !stop_sent) {
      ::kill(pid, SIGTERM);
      stop_sent = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Asks Slurm to run this array task again. scontrol's status does not tell
// (a job that may not be requeued gets a message and status 0), so any
// message is a refusal. The requeue signals every process of the task,
// scontrol too: TERM is ignored from here on.
std::string requeue_self() {
  catch_signals({SIGINT, SIGTERM}, SIG_IGN);
  SpawnOptions o;
  o.default_signals = false;
  const Captured c = run_captured({"scontrol", "requeue", slurm_task_id()}, o);
  std::string said = c.out + c.err;
  while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
  if (c.status == 0 && said.empty()) return "";
  return said.empty() ? describe_exit(c.status) : said;
}

// A signal that ended the program from outside (a kill, a hang-up, a time
// limit), not one of its own faults (SEGV, ABRT, ...) or a file grown past
// its limit (XFSZ), which would only come again.
bool ended_from_outside(int code) {
  if (code <= 128 || code >= 128 + NSIG) return false;
  for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP, SIGXFSZ})
    if (code == 128 + fault) return false;
  return true;
}

// `checkpoint`: the folder holds one. fecascade writes a checkpoint aside
// and renames it into place, so one under the name is whole; a resumed run
// checks its sum.
std::string outcome_of(int code, bool checkpoint) {
  if (code == 0) return "done";
  if (code == 128 + SIGTERM || code == 128 + SIGINT) return "stopped";
  // Killed from outside: it goes on from its checkpoint, as a stopped run.
  if (checkpoint && ended_from_outside(code)) return "stopped";
  return "failed";
}

// Whether a run holds the folder's lock. Only while this task holds the
// task log: no other task then starts a run here, whose taking of the lock
// the probe could upset.
bool run_lock_held(const std::string& folder) {
  const std::string path = folder + "/" + std::string(fe::LOCK_FILE);
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

// The run of an earlier task that was killed gets TERM as its task ends,
// and ends at the end of its step, saving its checkpoint: waits for that
// (while not asked to stop). Returns whether the folder is free.
bool wait_for_earlier_run(const std::string& folder) {
  constexpr auto LIMIT = std::chrono::seconds(120);
  const auto deadline = std::chrono::steady_clock::now() + LIMIT;
  while (run_lock_held(folder)) {
    if (std::chrono::steady_clock::now() > deadline || warned.load() || stop_requested.load() != 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return true;
}

}  // namespace

std::string fecascade_program() {
  const std::string self = own_executable();
  const std::string here = self.substr(0, self.find_last_of('/'));
  for (const std::string& candidate : {here + "/fecascade", here + "/../fecascade"})
    if (is_executable(candidate)) return candidate;
  if (std::string found = find_in_path("fecascade"); !found.empty()) return found;
  throw std::runtime_error("cannot find the program fecascade beside " + self + " or in PATH");
}

int run_task(const std::string& dir, int row, const TaskOptions& o) {
  catch_signals({SIGINT, SIGTERM, SIGUSR1}, on_task_signal);
  const std::string manifest = dir + "/" + std::string(MANIFEST_FILE);
  const Manifest m = read_manifest(manifest);
  if (row < 1 || static_cast<std::size_t>(row) > m.cascades.size())
    throw std::runtime_error("row " + std::to_string(row) + ": the manifest has " + std::to_string(m.cascades.size()) +
                             " cascades");
  const Cascade& c = m.cascades[static_cast<std::size_t>(row) - 1];
  const std::string folder = dir + "/" + c.folder;
  auto say = [&](const std::string& what) {
    if (o.slurm) std::printf("fecascade-campaign: %s: %s\n", c.folder.c_str(), what.c_str());
  };
  if (!folder_has(folder, fe::PARAMETER_FILE) || !folder_has(folder, fe::STRUCTURE_FILE))
    throw std::runtime_error("the folder " + c.folder + " has no input files yet: make it with fecascade-campaign plan");
  if (const std::string difference = inputs_difference(folder, cascade_inputs(c.settings)); !difference.empty())
    throw std::runtime_error(manifest + ":" + std::to_string(c.line) + ": the folder '" + c.folder +
                             "' was made from other settings than its row: " + difference + ". Nothing was run");
  std::optional<TaskLog> log = TaskLog::take(folder);
  if (!log) {
    say("another task runs this cascade; nothing to do");
    return 0;
  }
  if (folder_has(folder, fe::FINAL_STRUCTURE)) {
    say("done already");
    return 0;
  }
  if (!wait_for_earlier_run(folder)) {
    const std::string holder = "the run of an earlier task still holds the folder";
    log->append("start", "waiting", where(o));
    log->append("end", "stopped", holder);
    say(holder);
    std::fprintf(stderr, "fecascade-campaign: %s: %s; run again once it has ended\n", c.folder.c_str(), holder.c_str());
    return 1;
  }
  const bool resume = folder_has(folder, fe::CHECKPOINT_FILE);
  if (warned.load() || stop_requested.load() != 0) {
    // Stopped before the run began: nothing to save.
    log->append("start", resume ? "resume" : "fresh", where(o));
    log->append("end", "stopped", "stopped before the run began");
    if (warned.load() && o.slurm) {
      const std::string refused = requeue_self();
      if (refused.empty()) return 0;
      log->append("end", "stopped", "requeue refused: " + refused);
    }
    return 128 + SIGTERM;
  }

  const std::string errors = folder + "/" + std::string(ERROR_FILE);
  const long long errors_before = file_size(errors);
  SpawnOptions run;
  run.directory = folder;
  run.stdout_file = "/dev/null";
  run.stderr_file = errors;
  run.append = true;
  run.new_process_group = !o.slurm;
  run.die_with_parent = true;  // a task killed outright stops its run too; no run goes on unwatched
  if (o.threads > 0) run.environment.push_back("OMP_NUM_THREADS=" + std::to_string(o.threads));
  // The console goes to a file the program itself cuts back to the
  // checkpoint when it resumes: it ends as that of a run never stopped.
  std::vector<std::string> argv = {fecascade_program(), "--console", std::string(CONSOLE_FILE)};
  if (resume) argv.push_back("--resume");

  log->append("start", resume ? "resume" : "fresh", where(o));
  int code = 0;
  try {
    code = run_program(argv, run, o);
  } catch (const std::exception& e) {
    log->append("end", "failed", e.what());
    throw;
  }
  const std::string last_error = last_line_from(errors, errors_before);
  std::string outcome = outcome_of(code, folder_has(folder, fe::CHECKPOINT_FILE));
  std::string detail = describe_exit(code) + (last_error.empty() ? "" : ": " + last_error);
  if (outcome == "stopped" && warned.load()) detail = "warned before the time limit; " + detail;
  if (outcome == "stopped" && warned.load() && o.slurm) {
    log->append("end", "requeued", detail);
    const std::string refused = requeue_self();
    if (refused.empty()) {
      say("stopped before the time limit and requeued");
      return 0;
    }
    detail += "; requeue refused: " + refused;
  }
  log->append("end", outcome, detail);
  say(outcome + (code == 0 ? "" : ": " + detail));
  return code;
}

}  // namespace fecampaign
