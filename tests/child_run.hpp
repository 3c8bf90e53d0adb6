// Runs the real fecascade binary in a scratch directory, with its standard
// output sent where a test chooses, and waits for it with a deadline.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "files.hpp"
#include "run_inputs.hpp"

namespace fe::testing {

namespace fs = std::filesystem;


enum class Stdout {
  File,        // "stdout.txt" in the run directory
  DevFull,     // every write fails: no space left
  ClosedPipe,  // a pipe nobody reads
  Closed,      // no descriptor at all
};

inline const char* to_string(Stdout s) {
  switch (s) {
    case Stdout::File:
      return "File";
    case Stdout::DevFull:
      return "DevFull";
    case Stdout::ClosedPipe:
      return "ClosedPipe";
    case Stdout::Closed:
      return "Closed";
  }
  return "?";
}

// In a forked child: waits for a byte from `gate` (a pipe's read end, or
// -1), sets a file-size limit (0: none), puts `out` and `err` on
// the standard streams (out -1: standard output closed) and becomes
// fecascade in `dir`. Only async-signal-safe calls: the parent may have threads.
[[noreturn]] inline void exec_fecascade(const char* dir, int out, int err, int gate, rlim_t max_file_bytes) {
  if (gate >= 0) {
    char c;
    if (::read(gate, &c, 1) != 1) ::_exit(127);
  }
  if (::chdir(dir) != 0) ::_exit(127);
  if (max_file_bytes > 0) {
    struct rlimit limit {max_file_bytes, max_file_bytes};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
  }
  if (::dup2(err, STDERR_FILENO) < 0) ::_exit(127);
  if (out >= 0 ? ::dup2(out, STDOUT_FILENO) < 0 : ::close(STDOUT_FILENO) != 0) ::_exit(127);
  // The test process may ignore or block signals; the child starts clean.
  ::signal(SIGPIPE, SIG_DFL);
  ::signal(SIGXFSZ, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execl(FECASCADE_BIN, FECASCADE_BIN, static_cast<char*>(nullptr));
  ::_exit(127);
}

inline int open_for_writing(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + file.string());
  return fd;
}

// Starts fecascade in `dir` with its console in `out` and its standard error
// in `err` (files that may lie outside the run folder). With a `gate` (the
// read end of a pipe) it starts only once the parent writes a byte there;
// `max_file_bytes` > 0 is a file-size limit (ulimit -f).
inline pid_t start_fecascade_at(const fs::path& dir, const fs::path& out, const fs::path& err, int gate = -1,
                                rlim_t max_file_bytes = 0) {
  const std::string dir_s = dir.string();
  const int out_fd = open_for_writing(out), err_fd = open_for_writing(err);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) exec_fecascade(dir_s.c_str(), out_fd, err_fd, gate, max_file_bytes);
  ::close(out_fd);
  ::close(err_fd);
  return pid;
}

// Starts fecascade in `dir`; its standard error goes to "stderr.txt" there.
inline pid_t start_fecascade(const fs::path& dir, Stdout out) {
  // Everything the child needs is prepared before fork: a threaded parent's
  // child may only make async-signal-safe calls.
  const std::string dir_s = dir.string();
  const int err = open_for_writing(dir / "stderr.txt");
  int target = -1;
  switch (out) {
    case Stdout::File:
      target = open_for_writing(dir / "stdout.txt");
      break;
    case Stdout::DevFull:
      target = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
      break;
    case Stdout::ClosedPipe: {
      int pipe_fds[2] = {-1, -1};
      if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
      ::close(pipe_fds[0]);  // no reader, ever
      target = pipe_fds[1];
      break;
    }
    case Stdout::Closed:
      break;
  }
  if (target < 0 && out != Stdout::Closed) throw std::runtime_error("cannot open the standard output");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) exec_fecascade(dir_s.c_str(), target, err, -1, 0);
  ::close(err);
  if (target >= 0) ::close(target);
  return pid;
}

// How a test starts fecascade with options and settings of its own.
struct Launch {
  std::vector<std::string> args;  // after the program's name
  std::vector<std::string> env;   // NAME=VALUE, in place of the same names in the environment
  fs::path out = "/dev/null";     // standard output
  fs::path err;                   // standard error (required)
};

// Starts fecascade in `dir` as `launch` says.
inline pid_t start_fecascade(const fs::path& dir, const Launch& launch) {
  // Everything the child needs is made before fork: a threaded parent's
  // child may only make async-signal-safe calls.
  std::vector<std::string> env = launch.env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    const bool replaced = std::any_of(env.begin(), env.begin() + static_cast<long>(launch.env.size()),
                                      [&](const std::string& v) { return v.rfind(name + "=", 0) == 0; });
    if (!replaced) env.push_back(entry);
  }
  std::vector<char*> argv{const_cast<char*>(FECASCADE_BIN)}, envp;
  for (const std::string& a : launch.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string dir_s = dir.string();
  const int out = open_for_writing(launch.out), err = open_for_writing(launch.err);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (::chdir(dir_s.c_str()) != 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0) ::_exit(127);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(FECASCADE_BIN, argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out);
  ::close(err);
  return pid;
}

// Waits for the child and returns its wait status; kills it and throws if it
// has not ended within `limit`.
inline int wait_for(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(120)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) return status;
    if (got < 0) throw std::runtime_error("waitpid failed");
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      throw std::runtime_error("fecascade did not finish in time");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Describes a wait status for failure messages.
inline std::string status_text(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}

inline std::string exited_with(int code) { return "exit status " + std::to_string(code); }

}  // namespace fe::testing
