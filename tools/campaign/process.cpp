#include "campaign/process.hpp"

#include "campaign/textfiles.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  void open(int fd, const std::string& path, int flags) {
    if (!path.empty()) posix_spawn_file_actions_addopen(&actions_, fd, path.c_str(), flags, 0644);
  }
  void dup(int from, int to) { posix_spawn_file_actions_adddup2(&actions_, from, to); }
  void chdir(const std::string& path) {
    if (!path.empty()) posix_spawn_file_actions_addchdir_np(&actions_, path.c_str());
  }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

pid_t spawn_with(const std::vector<std::string>& argv, const SpawnOptions& o, int out_fd, int err_fd) {
  if (argv.empty()) throw std::runtime_error("no program to start");
  FileActions files;
  const int write_flags = O_WRONLY | O_CREAT | O_NOCTTY | (o.append ? O_APPEND : O_TRUNC);
  files.open(STDIN_FILENO, o.stdin_file, O_RDONLY | O_NOCTTY);
  if (out_fd >= 0) files.dup(out_fd, STDOUT_FILENO);
  else files.open(STDOUT_FILENO, o.stdout_file, write_flags);
  if (err_fd >= 0) files.dup(err_fd, STDERR_FILENO);
  else files.open(STDERR_FILENO, o.stderr_file, write_flags);
  files.chdir(o.directory);  // after the opens: their names are taken from this folder

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGTERM, SIGUSR1, SIGPIPE, SIGXFSZ}) sigaddset(&defaults, s);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  short flags = POSIX_SPAWN_SETSIGMASK;
  if (o.default_signals) flags |= POSIX_SPAWN_SETSIGDEF;
  if (o.new_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);

  std::vector<std::string> args = argv;
  std::vector<std::string> env = merged_environment(o.environment);
  std::vector<char*> arg_p = pointers(args), env_p = pointers(env);

  pid_t pid = -1;
  const int failed = ::posix_spawnp(&pid, args[0].c_str(), files.get(), &attr, arg_p.data(), env_p.data());
  posix_spawnattr_destroy(&attr);
  if (failed != 0)
    throw std::runtime_error("cannot start " + argv[0] + (o.directory.empty() ? "" : " in " + o.directory) + ": " +
                             std::strerror(failed));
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
