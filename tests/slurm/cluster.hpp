// A private single-node Slurm cluster for one test. tests/slurm/cluster.sh
// starts munged, slurmctld and slurmd with a configuration, state, munge key
// and ports of their own in a scratch folder; the client commands run here
// reach it through SLURM_CONF. tests/slurm/README.md tells how it works and
// what was learnt about Slurm with it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../files.hpp"

extern char** environ;

namespace fe::testing::slurm {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Output {
  int status = -1;  // exit status; -1 when ended by a signal
  std::string out, err;
};

// The environment of this process without the settings of a Slurm job or
// client it may itself run under, plus `extra`.
inline std::vector<std::string> clean_environment(const std::vector<std::string>& extra) {
  static const char* const foreign[] = {"SLURM_", "SBATCH_", "SALLOC_", "SRUN_", "SQUEUE_", "SINFO_", "SCANCEL_"};
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool keep = true;
    for (const char* prefix : foreign) keep = keep && entry.rfind(prefix, 0) != 0;
    if (keep) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// Runs argv[0] (searched in PATH) with `env` as its whole environment, its
// output caught in files under `scratch`, with the signal state a fresh
// login would give (the cluster's daemons and jobs inherit it). Kills it and
// throws if it has not ended within `limit`.
inline Output run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  const fs::path& scratch, std::chrono::seconds limit) {
  static int serial = 0;
  const std::string stem = (scratch / ("command-" + std::to_string(++serial))).string();
  const std::string out_path = stem + ".out", err_path = stem + ".err";

  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int failed = ::posix_spawnp(&pid, args[0], &files, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  if (failed != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(failed));

  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      throw std::runtime_error(argv[0] + " " + (argv.size() > 1 ? argv[1] : "") + " did not end within " +
                               std::to_string(limit.count()) + " s; its output:\n" + read_file(err_path));
    }
    std::this_thread::sleep_for(20ms);
  }
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out_path), read_file(err_path)};
}

// States a job or array task ends in (anything else may still change).
inline bool is_final_state(const std::string& state) {
  static const std::set<std::string> final_states = {"BOOT_FAIL", "CANCELLED", "COMPLETED",     "DEADLINE", "FAILED",
                                                     "NODE_FAIL", "PREEMPTED", "OUT_OF_MEMORY", "TIMEOUT"};
  return final_states.count(state) > 0;
}

class Cluster {
 public:
  // Starts a cluster in a fresh folder under the temporary directory and
  // returns once its node is idle. Returns nothing, with the reason in
  // `why`, where this machine cannot run one (not root, Slurm or munge not
  // installed); throws, with the daemons' logs, if it should but did not.
  static std::unique_ptr<Cluster> start(std::string& why) {
    std::string pattern = (fs::temp_directory_path() / "fecascade-slurm-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // Jobs of users other than root must reach the munge socket inside.
    ::chmod(pattern.c_str(), 0755);
    std::unique_ptr<Cluster> cluster(new Cluster(pattern));
    const Output started = cluster->script("start", 300s);
    if (started.status == 0) return cluster;
    cluster->started_ = false;  // the script has stopped what it started
    if (started.status == 77) {
      why = started.err;
      while (!why.empty() && why.back() == '\n') why.pop_back();
      return nullptr;
    }
    throw std::runtime_error("the test cluster did not start:\n" + started.err);
  }

  ~Cluster() {
    if (started_) stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  Cluster(const Cluster&) = delete;
  Cluster& operator=(const Cluster&) = delete;

  // The cluster's folder; tests may keep their job folders in it.
  const fs::path& dir() const { return dir_; }

  // Runs a client command (sbatch, squeue, scancel, scontrol, sinfo ...)
  // against this cluster.
  Output command(const std::vector<std::string>& argv, std::chrono::seconds limit = 60s) const {
    return run(argv, client_env_, dir_ / "commands", limit);
  }

  // Submits with `sbatch --parsable ARGS...` and returns the job id.
  std::string submit(std::vector<std::string> args) const {
    args.insert(args.begin(), {"sbatch", "--parsable"});
    const Output o = command(args);
    if (o.status != 0 || o.out.empty()) throw std::runtime_error("sbatch failed: " + o.err);
    return o.out.substr(0, o.out.find_first_of(";\n"));
  }

  // State of each task of the job ("7_0" -> "RUNNING"), or of the job
  // itself, including ended ones the controller still remembers.
  std::map<std::string, std::string> states(const std::string& job) const {
    const Output o = command({"squeue", "--noheader", "--states=all", "--jobs=" + job, "--format=%i %T"});
    if (o.status != 0) throw std::runtime_error("squeue failed: " + o.err);
    std::map<std::string, std::string> result;
    std::istringstream lines(o.out);
    std::string id, state;
    while (lines >> id >> state) result[id] = state;
    return result;
  }

  // Waits until `done` holds for the job's states; throws with the states
  // last seen after `limit`.
  template <class Pred>
  std::map<std::string, std::string> wait_for(const std::string& job, Pred done, std::chrono::seconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto now_states = states(job);
      if (done(now_states)) return now_states;
      if (std::chrono::steady_clock::now() > deadline) {
        std::string seen;
        for (const auto& [id, state] : now_states) seen += " " + id + "=" + state;
        throw std::runtime_error("job " + job + " not there after " + std::to_string(limit.count()) +
                                 " s; states:" + seen);
      }
      std::this_thread::sleep_for(250ms);
    }
  }

  // Waits until every task of the job has ended (no part still pending).
  std::map<std::string, std::string> wait_until_ended(const std::string& job, std::chrono::seconds limit) const {
    return wait_for(
        job,
        [](const std::map<std::string, std::string>& s) {
          if (s.empty()) return false;
          for (const auto& [id, state] : s)
            if (id.find('[') != std::string::npos || !is_final_state(state)) return false;
          return true;
        },
        limit);
  }

 private:
  explicit Cluster(fs::path dir)
      : dir_(std::move(dir)),
        script_(fs::path(FECASCADE_TEST_DIR) / "slurm" / "cluster.sh"),
        client_env_(clean_environment({"SLURM_CONF=" + (dir_ / "slurm.conf").string()})) {
    fs::create_directory(dir_ / "commands");
  }

  // cluster.sh start|stop; start also hands over this process's id, so
  // that the cluster is stopped even if this process dies first.
  Output script(const std::string& action, std::chrono::seconds limit) const {
    std::vector<std::string> argv = {"bash", script_.string(), action, dir_.string()};
    if (action == "start") argv.push_back(std::to_string(::getpid()));
    return run(argv, clean_environment({}), dir_ / "commands", limit);
  }

  // Stops the cluster; if the script fails, kills what it recorded having
  // started, by process id, when the process is still the one started for
  // this folder.
  void stop() noexcept {
    try {
      const Output o = script("stop", 120s);
      if (o.status == 0) return;
      ADD_FAILURE() << "stopping the test cluster failed:\n" << o.err;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "stopping the test cluster failed: " << e.what();
    }
    std::istringstream pids(read_file(dir_ / "run" / "pids"));
    std::string name;
    pid_t pid = 0;
    while (pids >> name >> pid) {
      const std::string cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline");
      if (cmdline.find(dir_.string()) != std::string::npos) ::kill(pid, SIGKILL);
    }
  }

  fs::path dir_;
  fs::path script_;
  std::vector<std::string> client_env_;
  bool started_ = true;
};

// A test with a cluster of its own; skipped, saying why, where none can run.
class SlurmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    cluster_ = Cluster::start(why);
    if (!cluster_) GTEST_SKIP() << "no test cluster here: " << why;
  }
  void TearDown() override { cluster_.reset(); }

  const Cluster& cluster() const { return *cluster_; }

 private:
  std::unique_ptr<Cluster> cluster_;
};

}  // namespace fe::testing::slurm
