// Reader for list-directed input files: values separated by blanks, commas or
// line ends; a group of values may spread over several lines and the rest of
// its last line is discarded; r*value repeats, r* empty fields, empty fields
// between commas and a slash that ends the group all leave their values
// unchanged. Every error names the file and the line.
//
// A file is read as far as the groups need it, a chunk at a time, keeping
// only the lines not yet consumed: a line far longer than any input needs
// (MAX_LINE) is refused before it can cost memory, and a stop signal (Ctrl-C)
// ends the reading between two chunks.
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
  static constexpr std::size_t MAX_LINE = std::size_t{4} << 20;  // bytes

  ListReader(std::string file_name, std::string content);
  // Reads a file; a missing or unreadable file, or one that is not a regular
  // file (a FIFO, a device, a directory), is a fatal error.
  static ListReader from_file(const std::string& path);
  ~ListReader();
  ListReader(ListReader&& other) noexcept;
  ListReader(const ListReader&) = delete;
  ListReader& operator=(const ListReader&) = delete;
  ListReader& operator=(ListReader&&) = delete;

  // Consumes one line whole, whatever it holds.
  void skip_heading(std::string_view what);
  // Reads one group of values into the targets, in order.
  void read_group(std::span<Target> targets);

  const std::string& file_name() const { return file_; }
  // Line number of the line the next group would start on.
  int next_line_number() const { return next_line_no_; }
  // Reads the lines not yet read to the end of the file; those that hold
  // more than blanks: how many, and the line number of the first (0 when
  // there is none).
  struct Rest {
    int lines = 0;
    int first_line = 0;
  };
  Rest rest();

  // "<file> line <n>: <message>"
  [[noreturn]] void fail(int line, const std::string& message) const;

 private:
  struct Cursor {
    const char* p;
    const char* end;       // end of the line's text (before CR LF)
    std::size_t next;      // offset of the following line
    int line;
  };
  ListReader(std::string file_name, int fd);
  // Makes the line that starts at next_ the cursor's line; false at the end.
  bool load_line(int line_no, Cursor& c);
  // Reads the next chunk of the file, first dropping the lines consumed;
  // false at the end of the file.
  bool read_more();
  bool nothing_but_blanks() const;
  // The file has no line left where `expected` should start or continue.
  [[noreturn]] void fail_end(std::string_view expected) const;
  void store(Target& t, std::string_view token, int line) const;

  std::string file_;
  std::string text_;
  std::size_t next_ = 0;
  int next_line_no_ = 1;
  int fd_ = -1;                 // the file, while some of it is still unread
  bool bom_at_start_ = false;   // text_ starts with a byte-order mark
  bool dropped_values_ = false;  // lines dropped from text_ held more than blanks
};

// Describes a target for messages: "a real (DT, time step)".
std::string describe(const Target& t);
// A token quoted for a message: non-printing bytes escaped, long ones cut.
std::string quote_token(std::string_view token);

}  // namespace fe
