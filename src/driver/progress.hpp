// A one-line progress display on standard error, for runs started from a
// terminal: the step reached, the speed and the time still to go. It never
// touches standard output or any file, so the results do not depend on it.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

namespace fe {

class ProgressLine {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Shows progress on standard error only when it is a terminal.
  explicit ProgressLine(int last_step);
  // Explicit sink and clock; a null sink disables the display.
  ProgressLine(int last_step, std::FILE* sink, Clock clock);
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  // Ends the line (with a newline) if it was ever drawn and not finished.
  ~ProgressLine();

  // Called once per step with the step counter; redraws the line at most a
  // few times per second.
  void update(int step);
  // Draws the final state and ends the line with a newline.
  void finish();

  // Text of the line for a step, given the seconds since the first update.
  static std::string format(int step, int last_step, int steps_done, double seconds);

 private:
  void draw(int step, std::chrono::steady_clock::time_point now);

  static constexpr std::chrono::milliseconds REDRAW_EVERY{250};
  int last_step_;
  std::FILE* sink_;
  Clock clock_;
  bool started_ = false;
  bool drawn_ = false;
  bool finished_ = false;
  int first_step_ = 0;
  int step_ = 0;
  std::size_t drawn_width_ = 0;
  std::chrono::steady_clock::time_point start_{};
  std::chrono::steady_clock::time_point last_draw_{};
};

}  // namespace fe
