// Starting other programs with an argument vector (fork and exec), never
// through a shell, and waiting for them.
#pragma once

#include <sys/types.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace fecampaign {

struct SpawnOptions {
  std::string directory;                 // working directory of the child ("": this one)
  std::vector<std::string> environment;  // NAME=VALUE settings added to (or replacing in) this one's
  std::string stdin_file;                // "": inherited
  std::string stdout_file;               // "": inherited
  std::string stderr_file;               // "": inherited
  bool append = false;                   // stdout and stderr files opened for appending, else truncated
  bool new_process_group = false;        // the child leads a process group of its own
  bool default_signals = true;           // INT, TERM, USR1, PIPE, XFSZ at their default actions in the child;
                                         // else as they are here (an ignored one stays ignored)
  bool die_with_parent = false;          // the child gets TERM when this process ends, however it ends
                                         // (a KILL included), so that it is never left running on its own
};

// Starts argv[0] (looked up in PATH when it has no '/') with no signal
// blocked. The standard stream files are opened before the child enters its
// folder. Throws std::runtime_error naming the program when it cannot be
// started.
pid_t spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Waits for the child; a wait interrupted by a signal goes on. Returns the
// wait status.
int wait_for_child(pid_t pid);

// Whether the child has ended; its wait status then goes to `status`.
bool child_ended(pid_t pid, int& status);

// What a command printed, and how it ended.
struct Captured {
  int status = -1;  // exit status; 128 + signal when killed by one
  std::string out, err;
};

// Runs a command to its end and returns what it printed.
Captured run_captured(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// 0..255 exit status, or 128 + signal number, of a wait status.
int exit_code(int wait_status);

// "exit status 1", "killed by SIGKILL", ...
std::string describe_exit(int code);

// An executable file of that name in the folders of PATH, or "".
std::string find_in_path(const std::string& name);

// Sets the action of each signal: a handler (which then interrupts no
// call: waits and sleeps go on) or SIG_IGN.
void catch_signals(std::initializer_list<int> signals, void (*handler)(int));

// This program's own file (from /proc/self/exe).
std::string own_executable();

}  // namespace fecampaign
