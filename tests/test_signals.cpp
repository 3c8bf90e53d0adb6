// SIGINT and SIGTERM stop a run at the end of a step: the program exits with
// 128 + the signal number, says on standard error after which step it
// stopped, and every file it wrote holds whole records up to that step.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_run.hpp"
#include "core/state.hpp"
#include "driver/signals.hpp"

namespace {

using namespace fe::testing;

// Lines of a file written with CR LF line ends; the text after the last
// line end, if any, is returned as a final (incomplete) element.
std::vector<std::string> crlf_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::size_t line_count(const fs::path& p) {
  std::error_code ec;
  if (fs::file_size(p, ec) == 0 || ec) return 0;
  return crlf_lines(read_file(p)).size();
}

// Waits until the run has logged a few steps, so that the signal arrives in
// the middle of the time loop.
void wait_for_steps(const fs::path& energy_log, pid_t pid, std::size_t steps) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (line_count(energy_log) < steps) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "fecascade ended early: " << status_text(status);
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "fecascade wrote no energy log";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

struct SignalCase {
  int signal_number;
  const char* name;
  int exit_status;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class StopSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(StopSignal, EndsTheRunAtAStepBoundaryWithCompleteFiles) {
  const SignalCase c = GetParam();
  TempDir dir;
  write_crystal_inputs(dir.path(), 1000000);  // far longer than the test waits
  const pid_t pid = start_fecascade(dir.path(), Stdout::File);
  wait_for_steps(dir / "fort.66", pid, 3);
  if (HasFatalFailure()) {
    ::kill(pid, SIGKILL);
    wait_for(pid);
    return;
  }
  ASSERT_EQ(::kill(pid, c.signal_number), 0);
  const int status = wait_for(pid, std::chrono::seconds(60));
  const std::string errors = read_file(dir / "stderr.txt");
  ASSERT_EQ(status_text(status), exited_with(c.exit_status)) << errors;

  const std::string said = std::string("stopped by ") + c.name + " at the end of step ";
  const std::size_t at = errors.find(said);
  ASSERT_NE(at, std::string::npos) << errors;
  const int last_step = std::stoi(errors.substr(at + said.size()));

  // The energy log has one whole record per step, 0 to the step named.
  const std::string energy = read_file(dir / "fort.66");
  ASSERT_GE(energy.size(), 2u);
  EXPECT_EQ(energy.substr(energy.size() - 2), "\r\n");
  const std::vector<std::string> lines = crlf_lines(energy);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(last_step) + 1);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::istringstream record(lines[i]);
    long long ist = -1;
    record >> ist;
    ASSERT_EQ(ist, static_cast<long long>(i)) << "line " << i + 1 << ": '" << lines[i] << "'";
  }

  // Every other file ends with a whole line too, the console included.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name == "stderr.txt" || name == "EAMVOK.DAT" || name == "STR.DAT" || name == "fecascade.chk") continue;
    SCOPED_TRACE(name);
    const std::string text = read_file(entry.path());
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
  }
  const std::string console = read_file(dir / "stdout.txt");
  EXPECT_NE(console.find("IST,IYST\n" + std::string(12 - std::to_string(last_step).size(), ' ') +
                         std::to_string(last_step) + "           4\n"),
            std::string::npos)
      << "the console does not show the last pass of step " << last_step;
  EXPECT_FALSE(fs::exists(dir / "STRY50.DAT")) << "a stopped run must not write the final structure";
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal,
                         ::testing::Values(SignalCase{SIGINT, "SIGINT", 130}, SignalCase{SIGTERM, "SIGTERM", 143}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A stop asked for while the input is still being read (a huge file, a slow
// disk) ends the reading at once, before the next chunk.
TEST(StopWhileReading, EndsTheReadingAtOnce) {
  TempDir dir;
  write_crystal_inputs(dir.path(), 5);
  const std::string path = (dir / "STR.DAT").string();
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    fe::install_signal_handlers();
    ::raise(SIGINT);  // as a Ctrl-C would while the file is read
    fe::StatePtr s = fe::make_state();
    try {
      fe::read_structure(*s, path);
    } catch (const fe::StopRequested& e) {
      const bool said = std::string(e.what()) == "stopped by SIGINT while reading " + path + "; nothing was written";
      ::_exit(said && e.exit_status() == 130 ? 0 : 2);
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(4);  // read to the end
  }
  EXPECT_EQ(status_text(wait_for(pid)), exited_with(0));
}

}  // namespace
