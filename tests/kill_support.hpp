// Stopping and killing the real program at chosen moments, and comparing
// the folders it leaves: shared by the checkpoint tests of both kinds of
// run. Header-only.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "child_run.hpp"
#include "core/fileio.hpp"
#include "core/runfolder.hpp"
#include "files.hpp"

namespace fe::testing {

inline std::string threads(int n) { return "OMP_NUM_THREADS=" + std::to_string(n); }
inline std::string checkpoint_every(int k) { return "FECASCADE_CHECKPOINT_STEPS=" + std::to_string(k); }

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

inline std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Finished {
  int status;
  std::string err;
};

inline Finished run_to_end(const fs::path& dir, const Launch& launch) {
  const int status = wait_for(start_fecascade(dir, launch));
  return {status, read_file(launch.err)};
}

// How a folder differs from the expected one: names missing or extra, and
// files whose bytes differ, with the first byte that does.
inline std::string differences(const fs::path& expected, const fs::path& got,
                               const std::vector<std::string>& skip = {}) {
  auto files = [&skip](const fs::path& dir) {
    std::map<std::string, std::string> m;
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (std::find(skip.begin(), skip.end(), name) == skip.end()) m[name] = read_file(e.path());
    }
    return m;
  };
  const auto want = files(expected), have = files(got);
  std::string text;
  for (const auto& [name, bytes] : want) {
    const auto it = have.find(name);
    if (it == have.end()) {
      text += name + " missing; ";
    } else if (it->second != bytes) {
      std::size_t at = 0;
      while (at < bytes.size() && at < it->second.size() && bytes[at] == it->second[at]) ++at;
      text += name + " differs from byte " + std::to_string(at) + " (" + std::to_string(it->second.size()) +
              " bytes, expected " + std::to_string(bytes.size()) + "); ";
    }
  }
  for (const auto& [name, bytes] : have)
    if (!want.count(name)) text += name + " extra; ";
  return text;
}

// Whether the child has ended (it stays to be waited for).
inline bool has_ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Watches a folder for new names, to act on a run at the moment it creates
// a file.
class FolderWatch {
 public:
  explicit FolderWatch(const fs::path& dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0 || ::inotify_add_watch(fd_, dir.c_str(), IN_CREATE) < 0)
      throw std::runtime_error("cannot watch " + dir.string());
  }
  ~FolderWatch() { ::close(fd_); }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

 private:
  // Sends `pid` `signal` at the first new name `match` takes; false when the
  // process ended first (or two minutes passed).
  template <class Match>
  bool signal_at(pid_t pid, int signal, Match match) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    alignas(inotify_event) char buf[4096];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, 2);
      for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) {
        for (char* at = buf; at < buf + n;) {
          const auto* e = reinterpret_cast<const inotify_event*>(at);
          at += sizeof(inotify_event) + e->len;
          if (match(std::string(e->len > 0 ? e->name : ""))) {
            ::kill(pid, signal);
            return true;
          }
        }
      }
      if (has_ended(pid)) return false;
    }
    return false;
  }

 public:
  // Waits for the `skip`+1-th new name that starts with `prefix` and holds
  // ".part-" (a whole-file write under way), then sends `pid` `signal` at
  // once. False when the process ended first.
  bool signal_at_temporary(pid_t pid, const std::string& prefix, int skip, int signal) {
    return signal_at(pid, signal, [&](const std::string& name) {
      return name.rfind(prefix, 0) == 0 && contains(name, ".part-") && skip-- == 0;
    });
  }

  // Waits for a new file named `name` (a log begun, say), then sends `pid`
  // `signal` at once. False when the process ended first.
  bool signal_at_name(pid_t pid, const std::string& name, int signal) {
    return signal_at(pid, signal, [&](const std::string& created) { return created == name; });
  }

  // Counts the new names that start with `prefix` and hold ".part-" until
  // the process `pid` has ended (it stays to be waited for).
  int temporaries_until_end(pid_t pid, const std::string& prefix) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int count = 0;
    for (bool ended = false; !ended && std::chrono::steady_clock::now() < deadline;) {
      ended = has_ended(pid);  // before the last read: nothing it created is missed
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, 2);
      alignas(inotify_event) char buf[4096];
      for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;)
        for (char* at = buf; at < buf + n;) {
          const auto* e = reinterpret_cast<const inotify_event*>(at);
          at += sizeof(inotify_event) + e->len;
          const std::string name = e->len > 0 ? e->name : "";
          if (name.rfind(prefix, 0) == 0 && contains(name, ".part-")) ++count;
        }
    }
    return count;
  }

 private:
  int fd_;
};

// Sends `signal` to a run at the moment it begins to write snapshot k: it
// stops there (SIGSTOP) and gets the signal before it goes on.
inline void signal_at_snapshot(const fs::path& dir, pid_t pid, int k, int signal) {
  FolderWatch watch(dir);
  if (watch.signal_at_temporary(pid, fe::snapshot_name(k), 0, SIGSTOP)) {
    ::kill(pid, signal);
    ::kill(pid, SIGCONT);
  }
}

inline std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    if (!fe::temporary_target(e.path().filename().string()).empty()) names.push_back(e.path().filename().string());
  return names;
}

inline unsigned kill_seed() {
  const char* v = std::getenv("FECASCADE_TEST_SEED");
  return v != nullptr ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : 17u;
}

struct ThreadCounts {
  const char* name;
  int first, later;  // of the first part and of every resumed part
};

inline void PrintTo(const ThreadCounts& c, std::ostream* os) { *os << c.name; }

}  // namespace fe::testing
