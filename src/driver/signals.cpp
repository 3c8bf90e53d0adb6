#include "driver/signals.hpp"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "core/error.hpp"
#include "core/fileio.hpp"

namespace fe {
namespace {

// Set from a signal handler, possibly on a worker thread: a lock-free atomic
// is both async-signal-safe and free of data races.
std::atomic<int> requested_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_stop_signal(int signal_number) { requested_signal.store(signal_number, std::memory_order_relaxed); }

std::string signal_name(int signal_number) {
  switch (signal_number) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "signal " + std::to_string(signal_number);
  }
}

void set_action(int signal_number, const struct sigaction& action, struct sigaction* previous = nullptr) {
  if (::sigaction(signal_number, &action, previous) != 0)
    throw FatalError("cannot install the handler for " + signal_name(signal_number) + ": " + std::strerror(errno));
}

// A signal the parent chose to ignore (a background job, nohup) stays
// ignored, as it would for any other program.
void catch_unless_ignored(int signal_number, const struct sigaction& action) {
  struct sigaction previous {};
  set_action(signal_number, action, &previous);
  if (previous.sa_handler == SIG_IGN) set_action(signal_number, previous);
}

}  // namespace

StopRequested::StopRequested(int signal, int step)
    : std::runtime_error("stopped by " + signal_name(signal) + " at the end of step " + std::to_string(step) +
                         "; every file written so far is complete up to that step"),
      signal_number(signal),
      last_step(step) {}

StopRequested::StopRequested(int signal, const std::string& while_doing)
    : std::runtime_error("stopped by " + signal_name(signal) + " while " + while_doing + "; nothing was written"),
      signal_number(signal),
      last_step(-1) {}

void install_signal_handlers() {
  struct sigaction stop {};
  stop.sa_handler = on_stop_signal;
  sigemptyset(&stop.sa_mask);
  // Restart interrupted writes; the handler resets itself so that a second
  // signal ends a run that is stuck or too slow to reach the end of its step.
  stop.sa_flags = SA_RESTART | SA_RESETHAND;
  catch_unless_ignored(SIGINT, stop);
  catch_unless_ignored(SIGTERM, stop);

  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  set_action(SIGPIPE, ignore);
  report_size_limit_as_error();
}

int stop_signal() { return requested_signal.load(std::memory_order_relaxed); }

void stop_if_requested_while(const std::string& while_doing) {
  if (const int signal_number = stop_signal(); signal_number != 0) throw StopRequested(signal_number, while_doing);
}

}  // namespace fe
