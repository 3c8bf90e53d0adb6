// Test helper: console capture, reading records, and running the real
// program (with the scratch folders of files.hpp and the inputs of
// run_inputs.hpp). Header-only; shared by the driver, analysis, thermostat
// and end-to-end tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/constants.hpp"
#include "files.hpp"
#include "run_inputs.hpp"

namespace fe::testing {

namespace fs = std::filesystem;


// Redirects standard output (the program's console) into a file for the
// scope. Declare it before the Outputs whose console it should catch, so the
// Outputs flush into it when they go. If the test failed meanwhile, the
// captured text (gtest's failure messages included) is echoed on release.
class ConsoleCapture {
 public:
  ConsoleCapture() : file_(std::tmpfile()) {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(::fileno(file_), STDOUT_FILENO);
  }
  ~ConsoleCapture() {
    const std::string captured = text();
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    std::fclose(file_);
    if (::testing::Test::HasFailure()) std::fwrite(captured.data(), 1, captured.size(), stdout);
  }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  // Everything written so far (flush the program's console first).
  std::string text() const {
    std::fflush(stdout);
    std::string s;
    std::rewind(file_);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) s.append(buf, n);
    std::fseek(file_, 0, SEEK_END);
    return s;
  }

 private:
  std::FILE* file_;
  int saved_ = -1;
};

// Splits text into lines ended by `eol`; a trailing piece without its line
// end is returned as a last line too, so callers can see it.
inline std::vector<std::string> lines_of(const std::string& text, const std::string& eol = "\r\n") {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find(eol, pos);
    if (end == std::string::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    lines.push_back(text.substr(pos, end - pos));
    pos = end + eol.size();
  }
  return lines;
}

// The numbers of a record line (blank separated).
inline std::vector<double> numbers_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<double> v;
  std::string word;
  while (in >> word) v.push_back(std::strtod(word.c_str(), nullptr));
  return v;
}

struct ProgramResult {
  int status = -1;
  std::string out, err;
};

// Runs the program in `dir` with `args` (none by default); its console and
// error streams are caught in files outside that directory. One thread by
// default: the results do not depend on the thread count, and on a busy
// machine threads waiting for each other make small runs many times slower.
inline ProgramResult run_program(const fs::path& dir, int threads = 1, const std::string& args = "") {
  TempDir streams(false);
  const fs::path out = streams / "stdout", err = streams / "stderr";
  const std::string cmd = "cd '" + dir.string() + "' && OMP_NUM_THREADS=" + std::to_string(threads) + " '" FECASCADE_BIN
                          "' " + args + " >'" + out.string() + "' 2>'" + err.string() + "'";
  std::fflush(stdout);
  const int raw = std::system(cmd.c_str());
  ProgramResult r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = read_file(out);
  r.err = read_file(err);
  return r;
}

}  // namespace fe::testing
