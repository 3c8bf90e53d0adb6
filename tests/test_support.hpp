// Test helper: fresh working directories, small input files, console capture
// and running the real program. Header-only; shared by the driver, analysis,
// thermostat and end-to-end tests.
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

namespace fe::testing {

namespace fs = std::filesystem;


// A fresh empty directory under the system temp directory, removed with all
// its content at the end of the scope. With `enter`, it is also the working
// directory for the scope (the program and its log files work there).
class TempDir {
 public:
  explicit TempDir(bool enter = true) {
    std::string pattern = (fs::temp_directory_path() / "fecascade-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    if (enter) {
      previous_ = fs::current_path();
      fs::current_path(path_);
    }
  }
  ~TempDir() {
    std::error_code ec;
    if (!previous_.empty()) fs::current_path(previous_, ec);
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }
  // File names in the directory, sorted.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  fs::path path_;
  fs::path previous_;
};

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

// Parameter file in the layout the program reads, one group per line.
struct Parameters {
  double a0 = 2.8665;  // lattice constant as written; only the wrap tolerance uses it
  double dt = 1.0e-16;
  int nstep = 10;
  int nstart = 5;
  double temp = 300.0;
  double rhob1 = 22.139636982671;
  double rhob2 = 0.0;
};

inline std::string parameter_text(const Parameters& p) {
  std::ostringstream f;
  f.precision(17);
  f << "lattice constant, time step\n" << p.a0 << " " << p.dt << "\n"
    << "masses\n9.288e-23 9.288e-23\n"
    << "unused\n0 0 0 0 0 0\n"
    << "unused\n0 0 0 0 0\n"
    << "unused\n0 0 0 0 0 0\n"
    << "cut-offs, fixed densities\n5.3 5.3 5.3 " << p.rhob1 << " " << p.rhob2 << "\n"
    << "last step, first analysed step\n" << p.nstep << " " << p.nstart << " 0 0\n"
    << "unused\n0\n"
    << "temperature\n" << p.temp << " 0\n"
    << "0.0\n";
  return f.str();
}

// A perfect bcc crystal of cells^3 cubic cells of free iron atoms, in lattice
// units, sites a quarter cell in from the faces of the box.
inline std::string bcc_structure_text(int cells) {
  std::ostringstream f;
  f.precision(17);
  const double half = 0.5 * cells;
  f << 2 * cells * cells * cells << "\n" << half << " " << half << " " << half << "\n";
  for (int ix = 0; ix < cells; ++ix)
    for (int iy = 0; iy < cells; ++iy)
      for (int iz = 0; iz < cells; ++iz)
        for (int b = 0; b < 2; ++b) {
          const double shift = 0.5 * b + 0.25 - half;
          f << ix + shift << " " << iy + shift << " " << iz + shift << " 1 1\n";
        }
  return f.str();
}

struct ProgramResult {
  int status = -1;
  std::string out, err;
};

// Runs the program in `dir` with no arguments; its console and error
// streams are caught in files outside that directory. One thread: the
// results do not depend on the thread count, and on a busy machine threads
// waiting for each other make small runs many times slower.
inline ProgramResult run_program(const fs::path& dir) {
  TempDir streams(false);
  const fs::path out = streams / "stdout", err = streams / "stderr";
  const std::string cmd = "cd '" + dir.string() + "' && OMP_NUM_THREADS=1 '" FECASCADE_BIN "' >'" + out.string() +
                          "' 2>'" + err.string() + "'";
  std::fflush(stdout);
  const int raw = std::system(cmd.c_str());
  ProgramResult r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = read_file(out);
  r.err = read_file(err);
  return r;
}

}  // namespace fe::testing
