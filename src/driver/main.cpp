// fecascade: a displacement cascade in bcc iron. Reads EAMVOK.DAT, STR.DAT
// and, when there is one, PKA.DAT from the working directory and writes its
// logs, snapshots and final structure there; with --resume it goes on from
// the checkpoint a stopped or killed run left there.
#include <fcntl.h>
#include <sys/stat.h>
#include <omp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string_view>
#include <string>

#include "core/environment.hpp"
#include "core/error.hpp"
#include "core/outputs.hpp"
#include "core/runfolder.hpp"
#include "driver/checkpoint.hpp"
#include "driver/input.hpp"
#include "driver/lattice.hpp"
#include "driver/options.hpp"
#include "driver/protocol_potential.hpp"
#include "driver/protocol_run.hpp"
#include "driver/quench.hpp"
#include "driver/run.hpp"
#include "driver/signals.hpp"
#include "forces/force.hpp"

namespace {

constexpr int EXIT_FATAL = 1;

// Started with a standard stream closed, the first file opened would get its
// descriptor and console text would land in it. Park /dev/null there
// instead; a closed standard output gets it read-only, so that the console's
// first write still fails and the run stops instead of losing its output.
void occupy_closed_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int got = ::open("/dev/null", fd == STDOUT_FILENO ? O_RDONLY : O_RDWR);
    if (got != fd) {
      if (got >= 0) ::close(got);
      std::_Exit(EXIT_FATAL);  // nowhere to report it
    }
  }
}

void say(const char* kind, const std::string& what) {
  if (!what.empty()) std::fprintf(stderr, "fecascade: %s%s\n", kind, what.c_str());
}
void warn(const std::string& what) { say("warning: ", what); }

// The working directory becomes this run's alone: its lock is taken before
// anything there is looked at, and the console must go elsewhere.
fe::RunLock hold_run_folder(const fe::RunOptions& options) {
  fe::RunLock lock = fe::RunLock::take(".");
  warn(lock.warning());
  fe::refuse_console_on_run_files(".");
  if (!options.console.empty()) fe::refuse_console_file_on_run_files(".", options.console);
  return lock;
}

bool exists(std::string_view name) {
  struct stat st {};
  return ::lstat(std::string(name).c_str(), &st) == 0 || errno != ENOENT;
}

// The cascade protocol, when the folder holds its file. A protocol run keeps
// checkpoints of its own kind, and resumes from nothing else: the
// checkpoints refuse a protocol run's without the file, or a fixed-model
// run's with it.
std::optional<fe::Protocol> protocol_of_folder() {
  if (!exists(fe::PROTOCOL_FILE_NAME)) return std::nullopt;
  return fe::read_protocol_file(fe::PROTOCOL_FILE_NAME);
}

// Ends a run that cannot go on: what the streams still hold is written out
// first, so that every file is complete up to the point of failure.
int stop_run(fe::Outputs& out, int status, const char* kind, const std::string& what) {
  out.flush_all_after_error();
  say(kind, what);
  return status;
}


}  // namespace

// A small structure gains nothing from a second thread, only the cost of
// keeping the two in step; the results are the same for any thread count.
// An explicit OMP_NUM_THREADS is always obeyed.
static void choose_threads(int atoms) {
  constexpr int FEWEST_FOR_THREADS = 4000;
  if (atoms < FEWEST_FOR_THREADS && std::getenv("OMP_NUM_THREADS") == nullptr) omp_set_num_threads(1);
}

int main(int argc, char** argv) {
  occupy_closed_standard_streams();
  fe::RunOptions options;
  if (const int status = fe::parse_options(argc, argv, options); status >= 0) return status;
  std::optional<fe::RunLock> lock;  // given up only after the streams are written out
  fe::Outputs out(options.console_stream());
  fe::Checkpoints checkpoints;
  try {
    fe::install_signal_handlers();
    lock.emplace(hold_run_folder(options));
    fe::StatePtr state = fe::make_state();
    for (const std::string& w : fe::read_parameters(*state)) warn(w);
    warn(fe::ignored_lines_note("STR.DAT", state->atoms.N, fe::read_structure(*state)));
    const std::optional<fe::Protocol> protocol = protocol_of_folder();
    if (protocol) {
      // the potential's cut-off first: the box checks take it
      fe::use_protocol_potential(*state, *protocol, fe::PROTOCOL_FILE_NAME);
      fe::apply_protocol_lattice(*state, *protocol, fe::PROTOCOL_FILE_NAME);
      fe::check_box_fits_potential(*state);
    }
    say("note: ", fe::apply_knock_on_file(*state, std::string(fe::KNOCK_ON_FILE), fe::launch_mass(*state)));
    if (options.resume)
      say("", checkpoints.resume(*state, out, protocol));
    else
      checkpoints.start(*state, out, protocol);
    warn(fe::all_pairs_setting_warning());
    warn(fe::checkpoint_setting_warning(protocol.has_value()));
    for (const std::string& w : fe::unknown_setting_warnings()) warn(w);
    choose_threads(state->atoms.N);
    if (protocol)
      fe::run_protocol(*state, out, *protocol, checkpoints);
    else
      fe::run(*state, out, checkpoints);
    out.close_all();
    checkpoints.finish();
    return 0;
  } catch (const fe::StopRequested& e) {
    const std::string then = checkpoints.how_to_continue();
    return stop_run(out, e.exit_status(), "", e.what() + (then.empty() ? "" : "; " + then));
  } catch (const fe::FatalError& e) {
    return stop_run(out, EXIT_FATAL, "error: ", e.what());
  } catch (const std::bad_alloc&) {
    return stop_run(out, EXIT_FATAL, "error: ", "out of memory");
  } catch (const std::exception& e) {
    return stop_run(out, EXIT_FATAL, "internal error: ", e.what());
  }
}
