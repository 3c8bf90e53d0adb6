#include "analyze/logread.hpp"

#include <unistd.h>

#include <cerrno>
#include <limits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "analyze/runfiles.hpp"
#include "core/fileio.hpp"
#include "core/runfolder.hpp"

namespace fea {
namespace {

constexpr int INT_WIDTH = 12;
constexpr int REAL_WIDTH = 24;
constexpr int MULTIPLE_EVALUATED_TWICE = fe::RESTART_EVERY;  // a thermal restart evaluates its step twice

std::size_t line_width(const LineFormat& line) {
  std::size_t w = 0;
  for (const Field& f : line) w += static_cast<std::size_t>(f.width);
  return w;
}

// At most `limit` bytes of a regular file.
std::string read_at_most(const std::filesystem::path& file, std::size_t limit) {
  const int fd = fe::open_regular_input(file.string(), "'" + file.filename().string() + "'");
  std::string text;
  const int err = fe::read_all(fd, text, limit);
  ::close(fd);
  if (err != 0) throw AnalyzeError("cannot read " + file.filename().string() + ": " + std::strerror(err));
  return text;
}

std::string_view trimmed(std::string_view s) {
  const auto a = s.find_first_not_of(' ');
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// Whether a token holds only what the program writes in a number of this
// kind: digits, a sign, and for a real a point and an exponent. Words the C
// library would read as numbers (nan, inf, hexadecimal) are not among them.
bool written_as_number(std::string_view token, bool integer) {
  return token.find_first_not_of(integer ? "0123456789+-" : "0123456789+-.Ee") == std::string_view::npos;
}

// The value of an integer field, or why it has none: it must fit an int.
bool parse_integer(const std::string& s, double& value, std::string& why) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (end != s.c_str() + s.size() || end == s.c_str() || !written_as_number(s, true)) {
    why = "'" + s + "' is not an integer";
    return false;
  }
  if (errno == ERANGE || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
    why = "'" + s + "' is out of range for an integer of the run";
    return false;
  }
  value = static_cast<double>(v);
  return true;
}

// The value of a real field, or why it has none: a finite number.
bool parse_real(const std::string& s, double& value, std::string& why) {
  char* end = nullptr;
  value = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || end == s.c_str() || !written_as_number(s, false)) {
    why = "'" + s + "' is not a number";
    return false;
  }
  if (!std::isfinite(value)) {
    why = "'" + s + "' is not a finite number";
    return false;
  }
  return true;
}

// The value of one field, or an explanation of why it has none.
bool parse_field(const Field& f, std::string_view text, double& value, std::string& why) {
  const std::string_view token = trimmed(text);
  if (f.kind == Field::Blank) {
    if (token.empty()) return true;
    why = "'" + std::string(text) + "' where the record has blanks";
    return false;
  }
  if (token.empty() || token.find(' ') != std::string_view::npos) {
    why = "'" + std::string(text) + "' is not a number";
    return false;
  }
  if (f.kind == Field::Step && token.find_first_not_of('*') == std::string_view::npos) {
    value = std::nan("");  // too wide for its field: the program writes asterisks
    return true;
  }
  if (f.kind == Field::RealOrNaN && token == "NaN") {
    value = std::nan("");
    return true;
  }
  std::string s(token);
  if (f.kind == Field::LogReal && s.find_first_of("Ee") == std::string::npos) {
    // an exponent of three digits comes without the letter: 0.1234567890+100
    const auto sign = s.find_last_of("+-");
    if (sign != std::string::npos && sign > 0) s.insert(sign, "E");
  }
  if (f.kind == Field::Int || f.kind == Field::Step) return parse_integer(s, value, why);
  return parse_real(s, value, why);
}

// Checks the order of the steps record by record.
class StepCheck {
 public:
  explicit StepCheck(const LogSpec& spec) : spec_(spec) {}

  // Empty, or what is wrong with a record for `step`. A step too wide for
  // its field (asterisks, read as NaN) is taken to be the one due.
  std::string next(double& step_value) {
    if (spec_.order == StepOrder::Increasing) return next_increasing(step_value);
    const int due = due_step();
    if (std::isnan(step_value)) step_value = due;
    const int step = static_cast<int>(step_value);
    const bool repeat = spec_.order == StepOrder::AnalysedSteps && count_ > 0 && step == last_ &&
                        last_ % MULTIPLE_EVALUATED_TWICE == 0 && !repeated_;
    if (step != due && !repeat)
      return "a record for step " + std::to_string(step) + " where step " + std::to_string(due) +
             " was due: the records are out of step order";
    if (step > spec_.last_step)
      return "a record for step " + std::to_string(step) + ", beyond the run's last step " +
             std::to_string(spec_.last_step);
    repeated_ = repeat;
    last_ = step;
    ++count_;
    return "";
  }

 private:
  std::string next_increasing(double step_value) {
    if (std::isnan(step_value)) return "a step too wide for its field";
    const int step = static_cast<int>(step_value);
    if (count_ > 0 && step <= last_)
      return "a record for step " + std::to_string(step) + " after one for step " + std::to_string(last_) +
             ": the records are out of step order";
    last_ = step;
    ++count_;
    return "";
  }

  int due_step() const {
    switch (spec_.order) {
      case StepOrder::EveryStep:
        return static_cast<int>(count_);
      case StepOrder::Snapshots:
        return fe::SNAPSHOT_EVERY * static_cast<int>(count_ + 1);
      case StepOrder::AnalysedSteps:
        return count_ == 0 ? spec_.first_step : last_ + 1;
      case StepOrder::None:
      case StepOrder::Increasing:
        break;
    }
    return 0;
  }

  const LogSpec& spec_;
  std::size_t count_ = 0;
  int last_ = 0;
  bool repeated_ = false;
};

// Goes through the lines of a file; every fault it finds ends the reading.
class LogParser {
 public:
  LogParser(std::string name, const std::string& text, const LogSpec& spec, bool truncated)
      : name_(std::move(name)), text_(text), spec_(spec), steps_(spec) {
    for (char c : text) total_lines_ += c == '\n';
    if (!text.empty() && text.back() != '\n') ++total_lines_;
    // A file cut off by the reading limit has more lines than it shows.
    if (truncated) total_lines_ = SIZE_MAX;
  }

  // The records, or the first fault: `fault_line` gives its line (0: none).
  std::vector<std::vector<double>> records;
  std::string fault;
  std::size_t fault_line = 0;
  bool fault_in_last_record = false;

  void run() {
    std::size_t pos = 0;
    std::vector<double> values;
    for (std::size_t line_no = 1; pos < text_.size(); ++line_no) {
      const std::size_t in_record = (line_no - 1) % spec_.record.size();
      const std::size_t nl = text_.find('\n', pos);
      const std::string_view line(text_.data() + pos, (nl == std::string::npos ? text_.size() : nl) - pos);
      pos = nl == std::string::npos ? text_.size() : nl + 1;
      last_line_ = line_no;
      if (!check_line(line, line_no, in_record, nl != std::string::npos, values)) return;
      if (in_record + 1 < spec_.record.size()) continue;
      if (spec_.order != StepOrder::None) {
        const std::string wrong = steps_.next(values[0]);
        if (!wrong.empty()) {
          set_fault(line_no - in_record, wrong);
          return;
        }
      }
      if (spec_.check) {
        const std::string wrong = spec_.check(values);
        if (!wrong.empty()) {
          set_fault(line_no - in_record, wrong);
          return;
        }
      }
      if (records.size() >= spec_.records) {
        set_fault(line_no - in_record,
                  "more " + std::string(spec_.noun) + " than the " + std::to_string(spec_.records) + " this run writes");
        return;
      }
      records.push_back(std::move(values));
      values.clear();
    }
    if (!values.empty()) set_fault(last_line_, "the file ends inside a record");
  }

 private:
  bool check_line(std::string_view line, std::size_t line_no, std::size_t in_record, bool ended,
                  std::vector<double>& values) {
    for (std::size_t i = 0; i < line.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(line[i]);
      if (c == '\r' && i + 1 == line.size() && ended) break;
      if (c == 0) return set_fault(line_no, "a NUL byte in column " + std::to_string(i + 1));
      if (c < 0x20 || c >= 0x7f) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", c);
        return set_fault(line_no, std::string("a byte ") + hex + " in column " + std::to_string(i + 1) +
                                      ", which no record holds");
      }
    }
    if (!ended) return set_fault(line_no, "the line is cut short (it has no line end)");
    if (line.empty() || line.back() != '\r') return set_fault(line_no, "the line does not end in CR LF");
    line.remove_suffix(1);
    const LineFormat& format = spec_.record[in_record];
    if (line.size() != line_width(format))
      return set_fault(line_no, "the line has " + std::to_string(line.size()) + " characters where a record line of " +
                                    name_ + " has " + std::to_string(line_width(format)));
    std::size_t col = 0;
    for (const Field& f : format) {
      double v = 0.0;
      std::string why;
      if (!parse_field(f, line.substr(col, static_cast<std::size_t>(f.width)), v, why))
        return set_fault(line_no, "column " + std::to_string(col + 1) + ": " + why);
      if (f.kind != Field::Blank) values.push_back(v);
      col += static_cast<std::size_t>(f.width);
    }
    return true;
  }

  bool set_fault(std::size_t line_no, std::string what) {
    fault_line = line_no;
    fault = std::move(what);
    // The fault lies in the last record when no line of a later record follows.
    const std::size_t record_start = line_no - (line_no - 1) % spec_.record.size();
    fault_in_last_record = total_lines_ != SIZE_MAX && total_lines_ - record_start < spec_.record.size();
    return false;
  }

  std::string name_;
  const std::string& text_;
  const LogSpec& spec_;
  StepCheck steps_;
  std::size_t total_lines_ = 0;
  std::size_t last_line_ = 0;
};

// An exact file of a complete run that ends before its last record: named
// with the line where the next record was due and, in a log by steps, the
// last step it holds.
std::string ends_early(const std::string& name, const LogSpec& spec, const std::vector<std::vector<double>>& records) {
  const std::size_t next_line = records.size() * spec.record.size() + 1;
  std::string what = name + " line " + std::to_string(next_line) + ": the file ends after " +
                     std::to_string(records.size()) + " of " + std::to_string(spec.records) + " " + spec.noun;
  if (spec.order != StepOrder::None && !records.empty())
    what += ", at step " + std::to_string(static_cast<long long>(records.back()[0])) + ", short of the run's last step " +
            std::to_string(spec.last_step);
  return what;
}

}  // namespace

LineFormat list_line(const std::string& types) {
  LineFormat line;
  for (char t : types)
    line.push_back(t == 'I'   ? Field{Field::Int, INT_WIDTH}
                   : t == 'N' ? Field{Field::RealOrNaN, REAL_WIDTH}
                              : Field{Field::Real, REAL_WIDTH});
  return line;
}

LogContents read_log(const std::filesystem::path& file, const LogSpec& spec, bool unfinished) {
  std::size_t record_bytes = 0;
  for (const LineFormat& line : spec.record) record_bytes += line_width(line) + 2;
  // One record more than the run writes shows that there is too much.
  const std::size_t limit = (spec.records + 1) * record_bytes;
  const std::string text = read_at_most(file, limit);
  const std::string name = file.filename().string();
  LogParser parser(name, text, spec, text.size() >= limit);
  parser.run();

  LogContents out;
  out.records = std::move(parser.records);
  if (!parser.fault.empty()) {
    const std::string where = name + " line " + std::to_string(parser.fault_line) + ": " + parser.fault;
    if (!(unfinished && parser.fault_in_last_record)) throw AnalyzeError(where);
    out.warning = where + "; the run is unfinished, so this last record is left out";
  } else if (spec.exact && !unfinished && out.records.size() < spec.records) {
    throw AnalyzeError(ends_early(name, spec, out.records));
  }
  return out;
}

}  // namespace fea
