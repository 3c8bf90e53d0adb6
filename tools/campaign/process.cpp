#include "campaign/process.hpp"

#include "campaign/textfiles.hpp"

#include <fcntl.h>
#include <signal.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace fecampaign {
namespace {

// This process's environment with the given settings added or replacing
// those of the same name.
std::vector<std::string> merged_environment(const std::vector<std::string>& settings) {
  std::vector<std::string> env;
  auto name_of = [](std::string_view s) { return s.substr(0, s.find('=')); };
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    bool replaced = false;
    for (const std::string& s : settings) replaced = replaced || name_of(s) == name_of(entry);
    if (!replaced) env.emplace_back(entry);
  }
  env.insert(env.end(), settings.begin(), settings.end());
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// A file of the temporary folder, already unlinked, for captured output.
int anonymous_file() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/fecascade-campaign-XXXXXX";
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot create a temporary file: " + std::string(std::strerror(errno)));
  ::unlink(pattern.c_str());
  return fd;
}

// Everything the child needs between fork and exec, made beforehand: the
// child of a process with threads may only make calls that are safe in a
// signal handler.
struct ChildPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  const SpawnOptions* options;
  int out_fd, err_fd;  // descriptors for stdout and stderr, or -1
  int report_fd;       // the child writes errno here when it cannot start the program
  pid_t parent;
};

[[noreturn]] void fail_in_child(const ChildPlan& p, int err) {
  (void)!::write(p.report_fd, &err, sizeof err);
  ::_exit(127);
}

// Opens `path` as descriptor `target` of the child.
void open_as(const ChildPlan& p, int target, const std::string& path, int flags) {
  if (path.empty()) return;
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) fail_in_child(p, errno);
  if (fd == target) return;
  if (::dup2(fd, target) < 0) fail_in_child(p, errno);
  ::close(fd);
}

[[noreturn]] void start_in_child(const ChildPlan& p) {
  const SpawnOptions& o = *p.options;
  if (o.die_with_parent) {
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) fail_in_child(p, errno);
    // The parent may have ended before the call took effect: then nobody
    // sends the signal, and the child ends as it would have.
    if (::getppid() != p.parent) ::_exit(128 + SIGTERM);
  }
  if (o.new_process_group && ::setpgid(0, 0) != 0) fail_in_child(p, errno);
  const int write_flags = O_WRONLY | O_CREAT | O_NOCTTY | (o.append ? O_APPEND : O_TRUNC);
  open_as(p, STDIN_FILENO, o.stdin_file, O_RDONLY | O_NOCTTY);
  if (p.out_fd >= 0) {
    if (::dup2(p.out_fd, STDOUT_FILENO) < 0) fail_in_child(p, errno);
  } else {
    open_as(p, STDOUT_FILENO, o.stdout_file, write_flags);
  }
  if (p.err_fd >= 0) {
    if (::dup2(p.err_fd, STDERR_FILENO) < 0) fail_in_child(p, errno);
  } else {
    open_as(p, STDERR_FILENO, o.stderr_file, write_flags);
  }
  // After the opens: their names are taken from this process's folder.
  if (!o.directory.empty() && ::chdir(o.directory.c_str()) != 0) fail_in_child(p, errno);
  if (o.default_signals) {
    struct sigaction a {};
    a.sa_handler = SIG_DFL;
    sigemptyset(&a.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGUSR1, SIGPIPE, SIGXFSZ}) ::sigaction(s, &a, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(p.program, p.argv, p.envp);
  fail_in_child(p, errno);
}

pid_t spawn_with(const std::vector<std::string>& argv, const SpawnOptions& o, int out_fd, int err_fd) {
  if (argv.empty()) throw std::runtime_error("no program to start");
  auto cannot_start = [&](int err) {
    return std::runtime_error("cannot start " + argv[0] + (o.directory.empty() ? "" : " in " + o.directory) + ": " +
                              std::strerror(err));
  };
  const std::string program = argv[0].find('/') == std::string::npos ? find_in_path(argv[0]) : argv[0];
  if (program.empty()) throw cannot_start(ENOENT);
  std::vector<std::string> args = argv;
  std::vector<std::string> env = merged_environment(o.environment);
  std::vector<char*> arg_p = pointers(args), env_p = pointers(env);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) throw cannot_start(errno);
  // No handler of this process may run in the child: every signal is
  // blocked across the fork, and the child unblocks them after setting
  // their actions.
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const ChildPlan plan{program.c_str(), arg_p.data(), env_p.data(), &o, out_fd, err_fd, report[1], ::getpid()};
  const pid_t pid = ::fork();
  if (pid == 0) start_in_child(plan);
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    throw cannot_start(fork_error);
  }
  // The report pipe closes at the exec; an errno on it is a child that
  // could not start the program.
  int child_error = 0;
  ssize_t n = 0;
  while ((n = ::read(report[0], &child_error, sizeof child_error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof child_error)) {
    wait_for_child(pid);
    throw cannot_start(child_error);
  }
  return pid;
}

}  // namespace

pid_t spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
  return spawn_with(argv, options, -1, -1);
}

int wait_for_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) throw std::runtime_error("waitpid failed: " + std::string(std::strerror(errno)));
  return status;
}

bool child_ended(pid_t pid, int& status) {
  const pid_t got = ::waitpid(pid, &status, WNOHANG);
  if (got < 0 && errno != EINTR) throw std::runtime_error("waitpid failed: " + std::string(std::strerror(errno)));
  return got == pid;
}

Captured run_captured(const std::vector<std::string>& argv, const SpawnOptions& options) {
  const int out = anonymous_file(), err = anonymous_file();
  Captured c;
  try {
    c.status = exit_code(wait_for_child(spawn_with(argv, options, out, err)));
  } catch (...) {
    ::close(out);
    ::close(err);
    throw;
  }
  ::lseek(out, 0, SEEK_SET);
  ::lseek(err, 0, SEEK_SET);
  c.out = read_descriptor(out);
  c.err = read_descriptor(err);
  ::close(out);
  ::close(err);
  return c;
}

int exit_code(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

std::string describe_exit(int code) {
  if (code > 128 && code < 128 + NSIG) {
    const char* name = sigabbrev_np(code - 128);
    return "ended by SIG" + std::string(name != nullptr ? name : "?") + " (status " + std::to_string(code) + ")";
  }
  return "exit status " + std::to_string(code);
}

std::string find_in_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  for (;;) {
    const std::size_t colon = rest.find(':');
    std::string folder(rest.substr(0, colon));
    if (folder.empty()) folder = ".";
    const std::string candidate = folder + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string_view::npos) return "";
    rest.remove_prefix(colon + 1);
  }
}

void catch_signals(std::initializer_list<int> signals, void (*handler)(int)) {
  struct sigaction a {};
  a.sa_handler = handler;
  sigemptyset(&a.sa_mask);
  a.sa_flags = SA_RESTART;
  for (const int s : signals)
    if (::sigaction(s, &a, nullptr) != 0)
      throw std::runtime_error("cannot set the action of signal " + std::to_string(s) + ": " + std::strerror(errno));
}

std::string own_executable() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) throw std::runtime_error("cannot find this program's own file: " + std::string(std::strerror(errno)));
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace fecampaign
