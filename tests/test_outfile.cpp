// Output that cannot be written stops the run: every failure to create, write
// or close a file, or to write the console, is a fatal error naming it, and
// the program exits non-zero.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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

// A file-size limit (ulimit -f) for the scope: with SIGXFSZ ignored, as the
// program ignores it, a write past the limit fails with "File too large".
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_limit_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &saved_action_);
    struct rlimit limit = saved_limit_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_limit_);
    ::sigaction(SIGXFSZ, &saved_action_, nullptr);
  }

 private:
  struct rlimit saved_limit_ {};
  struct sigaction saved_action_ {};
};

// Names in a folder that look like temporaries of whole files.
std::vector<std::string> temporaries_in(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().find(".part-") != std::string::npos) found.push_back(e.path().filename());
  return found;
}

struct WriteCase {
  const char* what;
  std::function<void(OutFile&)> write;
};

TEST(OutFileWrite, AFileThatCannotGrowFailsNamingTheFile) {
  const WriteCase cases[] = {
      {"a line, then flush", [](OutFile& f) { f.line("x"); f.flush(); }},
      {"a record, then close", [](OutFile& f) { f.record({1, 2.5, "LABEL"}); f.close(); }},
      // No explicit flush: the buffer writes itself out once it is large.
      {"many lines, no flush", [](OutFile& f) { for (int i = 0; i < 100000; ++i) f.line("0123456789"); }},
      {"buffer written directly, then flush", [](OutFile& f) { f.buffer().append("abc\r\n"); f.flush(); }},
      {"pieces written in place, then close",
       [](OutFile& f) {
         f.open();
         f.pieces_written(3, f.write_piece(0, "abc") ? 0 : errno);
         f.close();
       }},
  };
  for (const OutFile::Mode mode : {OutFile::Mode::Log, OutFile::Mode::Whole}) {
    for (const WriteCase& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (mode == OutFile::Mode::Log ? ", log" : ", whole file"));
      TempDir dir;
      const std::string path = (dir / "fort.66").string();
      std::string msg;
      {
        FileSizeLimit none(0);
        OutFile f(path, mode);
        msg = fatal_message([&] { c.write(f); });
      }
      EXPECT_PRED2(contains, msg, "'" + path + "'");
      EXPECT_PRED2(contains, msg, "File too large");
      // A whole file that could not be finished leaves nothing behind.
      if (mode == OutFile::Mode::Whole) {
        EXPECT_FALSE(fs::exists(path));
      }
      EXPECT_EQ(temporaries_in(dir.path()), std::vector<std::string>{});
    }
  }
}

TEST(OutFileWrite, ALogThatFailsHalfWayEndsOnItsLastWholeRecord) {
  TempDir dir;
  const std::string path = (dir / "fort.19").string();
  std::string first, msg;
  {
    FileSizeLimit limit(100);  // one record of 88 bytes fits, the second is cut at 12
    OutFile log(path, OutFile::Mode::Log);
    log.record({1, 2.5, 3.5, 4.5});  // a record of two lines
    log.flush();
    EXPECT_EQ(log.length(), 88u);
    first = read_file(path);
    log.record({2, 2.5, 3.5, 4.5});
    msg = fatal_message([&] { log.flush(); });
    EXPECT_EQ(log.length(), 88u);
    log.record({3, 2.5, 3.5, 4.5});  // nothing more reaches a failed log
    log.flush();
  }
  EXPECT_PRED2(contains, msg, "File too large");
  EXPECT_EQ(first.size(), 88u);
  EXPECT_EQ(read_file(path), first);
}

TEST(OutFileCreate, AFailedFileIsNotReportedAgainOnDestruction) {
  // The destructor runs while a fatal error unwinds; it must not throw again.
  TempDir dir;
  FileSizeLimit none(0);
  EXPECT_THROW(
      {
        OutFile log((dir / "fort.66").string(), OutFile::Mode::Log);
        log.line("x");
        log.flush();
      },
      FatalError);
}

// A log is only ever a regular file, never written through a link nor
// waited on as a FIFO; a whole file never takes a name that exists in any
// form. Nothing there changes.
TEST(OutFileCreate, FailuresNameTheFile) {
  TempDir dir;
  TempDir elsewhere;
  const fs::path target = elsewhere / "target";
  fs::create_directory(dir / "fort.66");
  fs::create_symlink(target, dir / "fort.19");
  ASSERT_EQ(::mkfifo((dir / "fort.99").c_str(), 0644), 0);
  fs::create_directory(dir / "ST001.DAT");
  write_file(dir / "STRY50.DAT", "leftover\r\n");
  fs::create_symlink(target, dir / "fort.53");
  struct Case {
    std::string path;
    OutFile::Mode mode;
    const char* expected;
  };
  const Case cases[] = {
      {(dir / "fort.66").string(), OutFile::Mode::Log, "is a directory"},
      {(dir / "fort.19").string(), OutFile::Mode::Log, "is a symbolic link"},
      {(dir / "fort.99").string(), OutFile::Mode::Log, "is a FIFO"},
      {(dir / "ST001.DAT").string(), OutFile::Mode::Whole, "already exists"},
      {(dir / "STRY50.DAT").string(), OutFile::Mode::Whole, "already exists"},
      {(dir / "fort.53").string(), OutFile::Mode::Whole, "already exists"},
      {(dir / "missing" / "fort.8").string(), OutFile::Mode::Log, "No such file or directory"},
      {(dir / "missing" / "fort.56").string(), OutFile::Mode::Whole, "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    OutFile f(c.path, c.mode);
    const std::string msg = fatal_message([&] {
      f.record({1});
      f.close();
    });
    EXPECT_PRED2(contains, msg, "'" + c.path + "'");
    EXPECT_PRED2(contains, msg, c.expected);
    EXPECT_FALSE(f.opened());
  }
  EXPECT_EQ(read_file(dir / "STRY50.DAT"), "leftover\r\n") << "a file that must be new was touched";
  EXPECT_FALSE(fs::exists(target)) << "written through a link";
  EXPECT_TRUE(fs::is_directory(dir / "ST001.DAT"));
  EXPECT_EQ(temporaries_in(dir.path()), std::vector<std::string>{});
}

TEST(OutFileCreate, AReadOnlyDirectoryFailsNamingTheFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores permission bits; a directory in the file's place is covered above";
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
  const std::string path = (dir / "fort.66").string();
  OutFile f(path, OutFile::Mode::Log);
  const std::string msg = fatal_message([&] { f.open(); });
  EXPECT_PRED2(contains, msg, "'" + path + "'");
  EXPECT_PRED2(contains, msg, "Permission denied");
}

// A file written in pieces by several threads at once holds each at its
// place, whatever order they land in.
TEST(OutFileWrite, PiecesLandAtTheirPlaces) {
  TempDir dir;
  const std::string path = (dir / "ST001.DAT").string();
  const std::vector<std::string> pieces = {"first line\r\n", "", "second\r\n", std::string(100000, 'x') + "\r\n"};
  std::vector<std::uint64_t> offsets = {0};
  for (const std::string& p : pieces) offsets.push_back(offsets.back() + p.size());
  {
    OutFile f(path, OutFile::Mode::Whole);
    f.open();
    for (int k = static_cast<int>(pieces.size()) - 1; k >= 0; --k) ASSERT_TRUE(f.write_piece(offsets[k], pieces[k]));
    f.pieces_written(offsets.back(), 0);
    f.close();
    EXPECT_EQ(f.length(), offsets.back());
  }
  EXPECT_EQ(read_file(path), pieces[0] + pieces[1] + pieces[2] + pieces[3]);
}

// Records held back are not written, however many, until released; records
// put ahead of them go first, and dropped ones never appear.
TEST(OutFileHold, RecordsPutAheadGoFirstAndHeldOnesWaitForTheRelease) {
  TempDir dir;
  const std::string path = (dir / "fort.66").string();
  OutFile log(path, OutFile::Mode::Log);
  log.record({1});
  log.flush();
  const std::string before = read_file(path);
  log.hold();
  for (int i = 0; i < 20000; ++i) log.line("held");  // far past the size at which the buffer writes itself out
  EXPECT_EQ(read_file(path), before);
  log.record_ahead({"AHEAD", 2});
  log.release();
  log.flush();
  const std::string text = read_file(path);
  const std::string ahead = text.substr(before.size(), text.find("held") - before.size());
  EXPECT_PRED2(contains, ahead, "AHEAD");
  EXPECT_EQ(text.size(), before.size() + ahead.size() + 20000 * std::string("held\r\n").size());

  log.hold();
  log.line("dropped");
  log.drop_held();
  log.record({3});
  log.close();
  EXPECT_PRED2(lacks, read_file(path), "dropped");
  EXPECT_EQ(read_file(path).substr(0, text.size()), text);
}

// The real program, on inputs that are fine, with an output that is not.

class ProgramOutput : public ::testing::Test {
 protected:
  void SetUp() override { write_crystal_inputs(dir.path(), 5); }
  int run(Stdout out) { return wait_for(start_fecascade(dir.path(), out)); }
  std::string error_text() const { return read_file(dir / "stderr.txt"); }
  TempDir dir;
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
    for (const char* name : {"fort.66", "fort.19", "fort.99", "fecascade.chk", "stderr.txt"}) fs::remove(dir / name);
    const int status = run(out);
    // A closed pipe must be reported as an error, not end the run quietly.
    EXPECT_EQ(status_text(status), exited_with(1));
    EXPECT_PRED2(contains, error_text(), "standard output");
    // A closed standard output must not lend its descriptor to a log file.
    EXPECT_PRED2(lacks, read_file(dir / "fort.66"), "IST,ENERGY");
  }
}

}  // namespace
