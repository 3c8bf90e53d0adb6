// Reader for list-directed input files: values separated by blanks, commas or
// line ends; a group of values may spread over several lines and the rest of
// its last line is discarded; r*value repeats, r* empty fields, empty fields
// between commas and a slash that ends the group all leave their values
// unchanged. Every error names the file and the line.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace fe {

// One value a group fills: an integer or a real, described for messages
// ("DT, time step"; with `atom` > 0 " of atom <atom>" is added).
struct Target {
  enum class Kind { Int, Real };
  Kind kind;
  void* ptr;
  const char* what;
  int atom = 0;
  int line = 0;  // out: line the value came from (0 if left unchanged)

  static Target integer(std::int32_t& v, const char* what, int atom = 0) {
    return Target{Kind::Int, &v, what, atom};
  }
  static Target real(double& v, const char* what, int atom = 0) {
    return Target{Kind::Real, &v, what, atom};
  }
};

class ListReader {
 public:
  ListReader(std::string file_name, std::string content);
  // Reads a whole file; a missing or unreadable file is a fatal error.
  static ListReader from_file(const std::string& path);

  // Consumes one line whole, whatever it holds.
  void skip_heading(std::string_view what);
  // Reads one group of values into the targets, in order.
  void read_group(std::span<Target> targets);

  const std::string& file_name() const { return file_; }
  // Line number of the line the next group would start on.
  int next_line_number() const { return next_line_no_; }
  // Lines not yet read that hold more than blanks: how many, and the line
  // number of the first (0 when there is none).
  struct Rest {
    int lines = 0;
    int first_line = 0;
  };
  Rest rest() const;

  // "<file> line <n>: <message>"
  [[noreturn]] void fail(int line, const std::string& message) const;

 private:
  struct Cursor {
    const char* p;
    const char* end;       // end of the line's text (before CR LF)
    std::size_t next;      // offset of the following line
    int line;
  };
  bool load_line(std::size_t offset, int line_no, Cursor& c) const;
  // The file has no line left where `expected` should start or continue.
  [[noreturn]] void fail_end(std::string_view expected) const;
  void store(Target& t, std::string_view token, int line) const;

  std::string file_;
  std::string text_;
  std::size_t next_ = 0;
  int next_line_no_ = 1;
};

// Describes a target for messages: "a real (DT, time step)".
std::string describe(const Target& t);
// A token quoted for a message: non-printing bytes escaped, long ones cut.
std::string quote_token(std::string_view token);

}  // namespace fe
