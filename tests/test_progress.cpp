// The progress line: drawn on a terminal only, a few times per second at
// most, and finished with a newline; the run's output does not change.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "analyze_support.hpp"
#include "driver/progress.hpp"

using namespace viz_test;
using namespace std::chrono_literals;

namespace {

// A clock the test moves by hand.
struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  fe::ProgressLine::Clock fn() {
    return [this] { return now; };
  }
};

std::string contents(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string text;
  int c;
  while ((c = std::fgetc(f)) != EOF) text += static_cast<char>(c);
  return text;
}

int count(const std::string& text, char c) { return static_cast<int>(std::count(text.begin(), text.end(), c)); }

}  // namespace

TEST(ProgressLine, RedrawsAtMostFourTimesASecondAndEndsWithANewline) {
  std::FILE* sink = std::tmpfile();
  ASSERT_NE(sink, nullptr);
  FakeClock clock;
  {
    fe::ProgressLine line(1000, sink, clock.fn());
    for (int step = 0; step <= 1000; ++step) {
      line.update(step);
      clock.now += 1ms;  // 1000 steps per second
    }
    const std::string drawn = contents(sink);
    EXPECT_EQ(count(drawn, '\r'), 5) << drawn;  // at 0, 250, 500, 750 and 1000 ms
    EXPECT_EQ(count(drawn, '\n'), 0);
    line.finish();
  }
  const std::string text = contents(sink);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(count(text, '\n'), 1) << "finish and the destructor must not both end the line";
  const std::string last = text.substr(text.rfind('\r') + 1);
  EXPECT_EQ(last.rfind("step 1000 of 1000, 999.0 steps/s, 0:00 left", 0), 0u) << last;
  std::fclose(sink);
}

TEST(ProgressLine, TextGivesStepSpeedAndTimeLeft) {
  struct Case {
    int step, last, done;
    double seconds;
    const char* text;
  } cases[] = {
      {0, 650, 0, 0.0, "step 0 of 650"},  // no speed yet
      {100, 650, 100, 2.0, "step 100 of 650, 50.0 steps/s, 0:11 left"},
      {10, 100000, 10, 4.0, "step 10 of 100000, 2.5 steps/s, 11:06:36 left"},
      {700, 650, 700, 1.0, "step 700 of 650, 700.0 steps/s, 0:00 left"},  // never a negative time
  };
  for (const Case& c : cases) EXPECT_EQ(fe::ProgressLine::format(c.step, c.last, c.done, c.seconds), c.text);
}

TEST(ProgressLine, ALineLeftOpenByAnErrorIsEndedAndAShorterLineBlanksTheRest) {
  std::FILE* sink = std::tmpfile();
  ASSERT_NE(sink, nullptr);
  FakeClock clock;
  {
    fe::ProgressLine line(100, sink, clock.fn());
    line.update(0);
    clock.now += 1s;
    line.update(99);  // longer text: with speed and time left
    clock.now += 1s;
    line.update(100);
  }  // left without finish(), as when the run stops with an error
  const std::string text = contents(sink);
  EXPECT_EQ(text.back(), '\n');
  const std::string second = text.substr(text.find('\r', 1) + 1, text.rfind('\r') - text.find('\r', 1) - 1);
  const std::string third = text.substr(text.rfind('\r') + 1);
  EXPECT_GE(third.size(), second.size()) << "the end of the longer line would stay on screen";
  std::fclose(sink);
}

// The real program on a pseudo-terminal shows the line on standard error;
// its console output and files are the same as without a terminal.
TEST(ProgressLine, ShownOnATerminalWithoutChangingTheRun) {
  TempDir plain, tty;
  for (const TempDir* d : {&plain, &tty}) fe::testing::write_crystal_inputs(d->path(), 120, 100);
  ASSERT_EQ(run_cascade(plain.path()), 0);

  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string terminal = ptsname(master);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setsid();
    const int slave = open(terminal.c_str(), O_RDWR);
    if (slave < 0 || chdir(tty.path().c_str()) != 0) _exit(126);
    const int console = open("console.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (console < 0) _exit(126);
    dup2(console, STDOUT_FILENO);
    dup2(slave, STDERR_FILENO);
    close(master);
    setenv("OMP_NUM_THREADS", "1", 1);  // as in run_cascade
    execl(FECASCADE_BIN, FECASCADE_BIN, static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string shown;
  char buf[4096];
  for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) shown.append(buf, static_cast<std::size_t>(n));
  close(master);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << shown;

  EXPECT_NE(shown.find("step 0 of 120"), std::string::npos) << shown;
  EXPECT_NE(shown.find("step 120 of 120"), std::string::npos) << shown;
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), '\n');
  for (const char* file : {"console.log", "fort.66", "fort.19", "fort.8", "fort.99", "ST006.DAT", "STRY50.DAT"})
    EXPECT_EQ(read_text(tty.path() / file), read_text(plain.path() / file)) << file;
}
