// Output that cannot be written stops the run: every failure to create, write
// or close a file, or to write the console, is a fatal error naming it, and
// the program exits non-zero.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "child_run.hpp"
#include "core/error.hpp"
#include "core/outfile.hpp"

namespace {

using fe::FatalError;
using fe::OutFile;
using namespace fe::testing;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
bool lacks(const std::string& text, const std::string& part) { return !contains(text, part); }

// Runs `action` and returns the message of the FatalError it must throw.
std::string fatal_message(const std::function<void()>& action) {
  try {
    action();
  } catch (const FatalError& e) {
    return e.what();
  }
  ADD_FAILURE() << "no FatalError was thrown";
  return "";
}

struct WriteCase {
  const char* what;
  std::function<void(OutFile&)> write;
};

TEST(OutFileWrite, AFullDeviceFailsNamingTheFile) {
  const WriteCase cases[] = {
      {"a line, then flush", [](OutFile& f) { f.line("x"); f.flush(); }},
      {"a record, then close", [](OutFile& f) { f.record({1, 2.5, "LABEL"}); f.close(); }},
      // No explicit flush: the buffer writes itself out once it is large.
      {"many lines, no flush", [](OutFile& f) { for (int i = 0; i < 100000; ++i) f.line("0123456789"); }},
      {"buffer written directly, then flush", [](OutFile& f) { f.buffer().append("abc\r\n"); f.flush(); }},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.what);
    OutFile full("/dev/full", OutFile::Mode::Log);
    const std::string msg = fatal_message([&] { c.write(full); });
    EXPECT_PRED2(contains, msg, "'/dev/full'");
    EXPECT_PRED2(contains, msg, "No space left");
  }
}

TEST(OutFileWrite, AFailedFileIsNotReportedAgainOnDestruction) {
  // The destructor runs while a fatal error unwinds; it must not throw again.
  EXPECT_THROW(
      {
        OutFile full("/dev/full", OutFile::Mode::Log);
        full.line("x");
        full.flush();
      },
      FatalError);
}

TEST(OutFileCreate, FailuresNameTheFile) {
  ScratchDir dir;
  fs::create_directory(dir / "fort.66");
  fs::create_directory(dir / "ST001.DAT");
  write_file(dir / "STRY50.DAT", "leftover\r\n");
  struct Case {
    std::string path;
    OutFile::Mode mode;
    const char* expected;
  };
  const Case cases[] = {
      {(dir / "fort.66").string(), OutFile::Mode::Log, "Is a directory"},
      {(dir / "ST001.DAT").string(), OutFile::Mode::CreateNew, "already exists"},
      {(dir / "STRY50.DAT").string(), OutFile::Mode::CreateNew, "already exists"},
      {(dir / "missing" / "fort.19").string(), OutFile::Mode::Log, "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    OutFile f(c.path, c.mode);
    const std::string msg = fatal_message([&] { f.record({1}); });
    EXPECT_PRED2(contains, msg, "'" + c.path + "'");
    EXPECT_PRED2(contains, msg, c.expected);
    EXPECT_FALSE(f.opened());
  }
  EXPECT_EQ(read_file(dir / "STRY50.DAT"), "leftover\r\n") << "a file that must be new was touched";
}

TEST(OutFileCreate, AReadOnlyDirectoryFailsNamingTheFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores permission bits; a directory in the file's place is covered above";
  ScratchDir dir;
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
  const std::string path = (dir / "fort.66").string();
  OutFile f(path, OutFile::Mode::Log);
  const std::string msg = fatal_message([&] { f.open(); });
  EXPECT_PRED2(contains, msg, "'" + path + "'");
  EXPECT_PRED2(contains, msg, "Permission denied");
}

// The real program, on inputs that are fine, with an output that is not.

class ProgramOutput : public ::testing::Test {
 protected:
  void SetUp() override { write_crystal_inputs(dir.path(), 5); }
  int run(Stdout out) { return wait_for(start_fecascade(dir.path(), out)); }
  std::string error_text() const { return read_file(dir / "stderr.txt"); }
  ScratchDir dir;
};

TEST_F(ProgramOutput, ARunThatCanWriteSucceeds) {
  // The baseline the failures below differ from in one point only.
  const int status = run(Stdout::File);
  EXPECT_EQ(status_text(status), exited_with(0)) << error_text();
  EXPECT_PRED2(contains, read_file(dir / "fort.66"), "\r\n");
  EXPECT_PRED2(contains, read_file(dir / "stdout.txt"), "IST,ENERGY");
}

TEST_F(ProgramOutput, ADirectoryInPlaceOfALogStopsTheRun) {
  fs::create_directory(dir / "fort.66");
  const int status = run(Stdout::File);
  EXPECT_EQ(status_text(status), exited_with(1));
  EXPECT_PRED2(contains, error_text(), "'fort.66'");
}

TEST_F(ProgramOutput, AConsoleThatCannotBeWrittenStopsTheRun) {
  for (const Stdout out : {Stdout::DevFull, Stdout::ClosedPipe, Stdout::Closed}) {
    SCOPED_TRACE(to_string(out));
    for (const char* name : {"fort.66", "fort.19", "fort.99", "stderr.txt"}) fs::remove(dir / name);
    const int status = run(out);
    // A closed pipe must be reported as an error, not end the run quietly.
    EXPECT_EQ(status_text(status), exited_with(1));
    EXPECT_PRED2(contains, error_text(), "standard output");
    // A closed standard output must not lend its descriptor to a log file.
    EXPECT_PRED2(lacks, read_file(dir / "fort.66"), "IST,ENERGY");
  }
}

}  // namespace
