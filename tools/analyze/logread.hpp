// Strict reading of the files a run writes record by record (its logs and
// its snapshots): every line must have exactly the layout the program
// writes, fixed-width fields and a CR LF line end, and the steps must follow
// in the order the run logs them. A NUL byte, a cut record, a field that is
// not a number, a number that is not finite or out of range, or a step out
// of order is an error naming the file and the line; only in the last
// record of a run that is unfinished (still running, or stopped) is it a
// warning, and that record is left out.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fea {

// One field of a record line.
struct Field {
  enum Kind {
    Blank,
    Int,
    Step,     // an integer that may be too wide for its field (asterisks)
    Real,
    RealOrNaN,  // a real, or NaN where the run's quotient is 0/0
    LogReal,    // 0.dddE+dd, the E left out before 3 exponent digits
  } kind;
  int width;
};
using LineFormat = std::vector<Field>;

// A line of a list record, from its value types: "IRR" is an integer (12
// columns) and two reals (24 columns each); "N" is a real that may be NaN.
LineFormat list_line(const std::string& types);

enum class StepOrder {
  None,           // no step field
  EveryStep,      // 0, 1, 2, ... one record per step
  AnalysedSteps,  // from the first analysed step on, a step that is a multiple of 300 twice
  Snapshots,      // 20, 40, 60, ...
  Increasing,     // each step after the one before (a protocol run's snapshots: its step is adaptive)
};

struct LogSpec {
  std::vector<LineFormat> record;  // the lines of one record
  StepOrder order = StepOrder::None;
  int first_step = 0;              // AnalysedSteps: the first analysed step
  int last_step = 0;               // no record is for a later step
  std::size_t records = 0;         // a run of these settings writes at most this many
  bool exact = false;              // a complete file holds exactly `records`
  const char* noun = "records";    // what a record is, for messages ("atoms")
  // What is wrong with the values of one record (their range), or "".
  std::function<std::string(const std::vector<double>&)> check;
};

struct LogContents {
  std::vector<std::vector<double>> records;  // the values of every field but blanks
  std::string warning;  // non-empty: the last record was cut and left out
};

// Reads `file` by `spec`. With `unfinished`, a fault in the last record is a
// warning and the file may hold fewer than spec.records even when exact;
// without it, an exact file that ends early is an error naming the line
// where the next record was due.
LogContents read_log(const std::filesystem::path& file, const LogSpec& spec, bool unfinished);

}  // namespace fea
