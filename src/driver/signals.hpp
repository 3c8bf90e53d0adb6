// Stopping a run from outside. SIGINT and SIGTERM do not kill the program at
// once: they ask it to stop at the end of the current step, once every file
// holds that step completely, or at once while it is still reading its
// input. A second such signal kills it outright.
#pragma once

#include <stdexcept>
#include <string>

namespace fe {

// Thrown by the time loop when a stop was asked for; not a FatalError, so
// nothing that handles those can swallow it.
struct StopRequested : std::runtime_error {
  StopRequested(int signal_number, int last_step);
  StopRequested(int signal_number, const std::string& while_doing);
  int signal_number;
  int last_step;  // the last step whose results are in the files (-1: none)
  int exit_status() const { return 128 + signal_number; }
};

// Installs the stop handlers, and makes a write to a closed pipe or past a
// file-size limit fail with an error (so that the run reports it) instead of
// killing the program.
void install_signal_handlers();

// The signal that asked the run to stop, or 0.
int stop_signal();

// Throws StopRequested if a stop was asked for before any step, e.g.
// while_doing = "reading STR.DAT". (The time loop stops at the end of a
// step, after its checkpoint.)
void stop_if_requested_while(const std::string& while_doing);

}  // namespace fe
