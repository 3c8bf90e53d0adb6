#include "driver/progress.hpp"

#include <unistd.h>

#include <cmath>

namespace fe {
namespace {

std::FILE* terminal_stderr() { return isatty(STDERR_FILENO) ? stderr : nullptr; }

std::chrono::steady_clock::time_point steady_now() { return std::chrono::steady_clock::now(); }

std::string duration_text(double seconds) {
  const long s = std::lround(seconds);
  char buf[32];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

}  // namespace

ProgressLine::ProgressLine(int last_step) : ProgressLine(last_step, terminal_stderr(), steady_now) {}

ProgressLine::ProgressLine(int last_step, std::FILE* sink, Clock clock)
    : last_step_(last_step), sink_(sink), clock_(std::move(clock)) {}

ProgressLine::~ProgressLine() {
  if (drawn_ && !finished_) {
    std::fputc('\n', sink_);
    std::fflush(sink_);
  }
}

std::string ProgressLine::format(int step, int last_step, int steps_done, double seconds) {
  std::string text = "step " + std::to_string(step) + " of " + std::to_string(last_step);
  if (steps_done <= 0 || !(seconds > 0.0)) return text;
  const double rate = steps_done / seconds;
  char buf[48];
  std::snprintf(buf, sizeof buf, ", %.1f steps/s", rate);
  text += buf;
  // The loop runs up to and including the last step.
  const int remaining = last_step >= step ? last_step - step : 0;
  text += ", " + duration_text(remaining / rate) + " left";
  return text;
}

void ProgressLine::update(int step) {
  if (sink_ == nullptr || finished_) return;
  const auto now = clock_();
  step_ = step;
  if (!started_) {
    started_ = true;
    first_step_ = step;
    start_ = now;
    draw(step, now);
    return;
  }
  if (now - last_draw_ >= REDRAW_EVERY) draw(step, now);
}

void ProgressLine::finish() {
  if (sink_ == nullptr || finished_) return;
  if (started_) {
    draw(step_, clock_());
    std::fputc('\n', sink_);
    std::fflush(sink_);
  }
  finished_ = true;
}

void ProgressLine::draw(int step, std::chrono::steady_clock::time_point now) {
  const double seconds = std::chrono::duration<double>(now - start_).count();
  std::string text = format(step, last_step_, step - first_step_, seconds);
  // Blank out what is left of a longer earlier line.
  const std::size_t width = text.size();
  if (width < drawn_width_) text.append(drawn_width_ - width, ' ');
  drawn_width_ = width;
  std::fputc('\r', sink_);
  std::fputs(text.c_str(), sink_);
  std::fflush(sink_);
  drawn_ = true;
  last_draw_ = now;
}

}  // namespace fe
