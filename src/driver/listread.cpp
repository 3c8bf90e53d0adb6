/*
 * Parses list-directed text, held whole in memory or read from a descriptor in chunks, and writes
 * the values through the pointers the caller's targets hold. Both sources share one buffer, text_,
 * with next_ marking the first unconsumed byte and next_line_no_ its line number; the two advance
 * together. load_line finds the next line, calling read_more while its end is not yet buffered,
 * and read_group cuts that line into tokens for store to convert. Calls consume the file strictly
 * forwards, so headings and groups must be requested in file order, with rest last. Failures leave
 * as FatalError.
 */
#include "driver/listread.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/error.hpp"
#include "core/fileio.hpp"
#include "core/numbers.hpp"
#include "driver/signals.hpp"

namespace fe {
namespace {

constexpr const char* BOM = "\xEF\xBB\xBF";  // UTF-8 byte-order mark

// Carriage return counts as a blank, so lines ending in CR LF need no treatment of their own.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
// A slash ends a token even without a blank before it: 1.5/ gives the value 1.5 and then ends the
// group.
bool ends_token(char c) { return is_blank(c) || c == ',' || c == '/'; }

}  // namespace

// The limit counts input bytes, not output characters; an escaped byte such as \x09 takes four
// characters.
std::string quote_token(std::string_view token) {
  constexpr std::size_t MAX_SHOWN = 40;
  std::string out = "'";
  for (std::size_t i = 0; i < token.size() && i < MAX_SHOWN; ++i) {
    const unsigned char c = static_cast<unsigned char>(token[i]);
    if (c >= 0x20 && c < 0x7f) {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  if (token.size() > MAX_SHOWN) out += "...";
  out += "'";
  return out;
}

std::string describe(const Target& t) {
  std::string s = t.kind == Target::Kind::Int ? "an integer (" : "a real (";
  s += t.what;
  if (t.atom > 0) s += " of atom " + std::to_string(t.atom);
  s += ")";
  return s;
}

ListReader::ListReader(std::string file_name, std::string content)
    : file_(std::move(file_name)), text_(std::move(content)) {
  // A UTF-8 byte-order mark left by an editor is not part of the data.
  bom_at_start_ = text_.compare(0, 3, BOM) == 0;
  if (bom_at_start_) next_ = 3;
}

// The destructor does not run when a constructor throws, so the descriptor is closed here. After a
// failed read, read_more has already closed it and set fd_ to -1, which prevents a second close.
ListReader::ListReader(std::string file_name, int fd) : file_(std::move(file_name)), fd_(fd) {
  try {
    read_more();
  } catch (...) {
    if (fd_ >= 0) ::close(fd_);
    throw;
  }
  bom_at_start_ = text_.compare(0, 3, BOM) == 0;
  if (bom_at_start_) next_ = 3;
}

// The source gives up its descriptor, so just one of the two objects closes it.
ListReader::ListReader(ListReader&& o) noexcept
    : file_(std::move(o.file_)), text_(std::move(o.text_)), next_(o.next_), next_line_no_(o.next_line_no_),
      fd_(std::exchange(o.fd_, -1)), bom_at_start_(o.bom_at_start_), dropped_values_(o.dropped_values_) {}

ListReader::~ListReader() {
  if (fd_ >= 0) ::close(fd_);
}

ListReader ListReader::from_file(const std::string& path) {
  return ListReader(path, open_regular_input(path, "input file '" + path + "'"));
}

// May move or reallocate text_, so a Cursor filled earlier is invalid afterwards. Offsets counted
// from next_ stay valid, because erasing the consumed front resets next_ to 0.
bool ListReader::read_more() {
  if (fd_ < 0) return false;
  stop_if_requested_while("reading " + file_);
  constexpr std::size_t CHUNK = std::size_t{1} << 16;
  // Waiting until a whole chunk is consumed avoids shifting the buffer for a few short lines.
  if (next_ >= CHUNK) {
    std::string_view gone(text_.data(), next_);
    if (bom_at_start_) gone.remove_prefix(3);
    // Remembered because nothing_but_blanks can no longer see these bytes once they are erased.
    dropped_values_ = dropped_values_ || gone.find_first_not_of(" \t\r\n") != std::string_view::npos;
    bom_at_start_ = false;
    text_.erase(0, next_);
    next_ = 0;
  }
  const std::size_t had = text_.size();
  text_.resize(had + CHUNK);
  ssize_t n;
  do n = ::read(fd_, text_.data() + had, CHUNK);
  while (n < 0 && errno == EINTR);
  // Saved at once, since later calls such as close may change errno.
  const int err = errno;
  // Cuts the buffer back to the bytes received; at the end of the file or on an error it returns
  // to its former size.
  text_.resize(had + static_cast<std::size_t>(n > 0 ? n : 0));
  if (n > 0) return true;
  ::close(std::exchange(fd_, -1));
  if (n < 0) throw FatalError("cannot read input file '" + file_ + "': " + std::strerror(err));
  return false;
}

void ListReader::fail(int line, const std::string& message) const {
  throw FatalError(file_ + " line " + std::to_string(line) + ": " + message);
}

bool ListReader::nothing_but_blanks() const {
  const std::string_view data = std::string_view(text_).substr(bom_at_start_ ? 3 : 0);
  return !dropped_values_ && data.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

void ListReader::fail_end(std::string_view expected) const {
  if (nothing_but_blanks()) throw FatalError(file_ + ": the file is empty; expected " + std::string(expected));
  throw FatalError(file_ + ": the file ends after line " + std::to_string(next_line_no_ - 1) + "; expected " +
                   std::string(expected));
}

bool ListReader::load_line(int line_no, Cursor& c) {
  // Spares a long line from being searched from its start again after each chunk.
  std::size_t searched = 0;  // bytes after next_ known to hold no line end
  const void* nl = nullptr;
  for (;;) {
    nl = std::memchr(text_.data() + next_ + searched, '\n', text_.size() - next_ - searched);
    const std::size_t length = nl ? static_cast<const char*>(nl) - (text_.data() + next_) : text_.size() - next_;
    // Checked before more is read, so an endless line stops growing the buffer soon after
    // MAX_LINE; a line of exactly MAX_LINE bytes passes.
    if (length > MAX_LINE)
      fail(line_no, "the line is longer than " + std::to_string(MAX_LINE) +
                        " bytes, far longer than any line of this file needs; is it the right file?");
    if (nl) break;
    searched = length;
    if (!read_more()) break;
  }
  // A newline at the very end starts no further line, while a last line without a newline still
  // counts.
  if (next_ >= text_.size()) return false;
  const char* base = text_.data();
  const std::size_t end = nl ? static_cast<const char*>(nl) - base : text_.size();
  c.p = base + next_;
  c.end = base + end;
  c.next = nl ? end + 1 : text_.size();
  c.line = line_no;
  return true;
}

ListReader::Rest ListReader::rest() {
  Rest r;
  Cursor c;
  for (int line = next_line_no_; load_line(line, c); ++line) {
    // Marking the line consumed now lets the next read_more drop it; c.p stays usable because
    // text_ changes only in the next load_line.
    next_ = c.next;
    next_line_no_ = line + 1;
    const char* p = c.p;
    while (p < c.end && is_blank(*p)) ++p;
    if (p == c.end) continue;
    if (r.lines++ == 0) r.first_line = line;
  }
  return r;
}

void ListReader::skip_heading(std::string_view what) {
  Cursor c;
  if (!load_line(next_line_no_, c)) fail_end(what);
  next_ = c.next;
  ++next_line_no_;
}

void ListReader::store(Target& t, std::string_view token, int line) const {
  // Set before conversion, so a nonzero line shows that a token reached this target.
  t.line = line;
  if (t.kind == Target::Kind::Int) {
    std::int32_t v = 0;
    switch (read_integer(token, v)) {
      case NumberRead::Ok:
        break;
      case NumberRead::OutOfRange:
        fail(line, describe(t) + " is out of the 32-bit range: " + quote_token(token));
      default:
        fail(line, "expected " + describe(t) + ", found " + quote_token(token));
    }
    *static_cast<std::int32_t*>(t.ptr) = v;
    return;
  }
  // A D exponent (1.0D-15) is an E exponent.
  std::string text(token);
  // Works on a copy, so error messages quote the token as the file has it.
  for (char& ch : text)
    if (ch == 'd' || ch == 'D') ch = 'e';
  double v = 0.0;
  switch (read_real(text, v)) {
    case NumberRead::Ok:
    case NumberRead::BelowPrecision:  // an underflow reads as the nearest tiny value or zero
      break;
    case NumberRead::OutOfRange:
      fail(line, describe(t) + " overflows: " + quote_token(token));
    default:
      fail(line, "expected " + describe(t) + ", found " + quote_token(token));
  }
  *static_cast<double*>(t.ptr) = v;
}

// Walks the line with k as the index of the next target to fill. Values stored before a later
// token fails stay stored.
void ListReader::read_group(std::span<Target> targets) {
  if (targets.empty()) return;
  Cursor c;
  if (!load_line(next_line_no_, c)) fail_end(describe(targets[0]));
  std::size_t k = 0;
  bool comma_separates = false;  // a value was just read: a comma is its separator
  while (k < targets.size()) {
    while (c.p < c.end && is_blank(*c.p)) ++c.p;
    // The position is saved before loading, for fail_end's line number. comma_separates survives
    // the line change, so a comma opening the next line still belongs to the value before it.
    if (c.p == c.end) {
      next_ = c.next;
      next_line_no_ = c.line + 1;
      if (!load_line(next_line_no_, c)) fail_end(describe(targets[k]));
      continue;
    }
    const char ch = *c.p;
    if (ch == ',') {
      ++c.p;
      // In 1,,2 the first comma closes the 1, the second skips the second target, and 2 goes to
      // the third.
      if (comma_separates)
        comma_separates = false;
      else
        ++k;  // empty field: value unchanged
      continue;
    }
    // Targets from k on keep their values and their line.
    if (ch == '/') break;
    const char* start = c.p;
    while (c.p < c.end && !ends_token(*c.p)) ++c.p;
    const std::string_view token(start, c.p - start);
    const std::size_t star = token.find('*');
    if (star == std::string_view::npos) {
      store(targets[k++], token, c.line);
    } else {
      const std::string_view count = token.substr(0, star);
      const std::string_view value = token.substr(star + 1);
      std::int32_t r = 0;
      if (read_integer(count, r, 1) != NumberRead::Ok)
        fail(c.line, "invalid repeat count in " + quote_token(token) + " (expected r*value with r >= 1)");
      // Repeats beyond the end of the group are further values on the
      // group's last line, and those are discarded.
      const std::size_t used = std::min(static_cast<std::size_t>(r), targets.size() - k);
      // k advances even when the value is empty, so 2* passes over two targets unchanged.
      for (std::size_t i = 0; i < used; ++i, ++k)
        if (!value.empty()) store(targets[k], value, c.line);
    }
    comma_separates = true;
  }
  // the rest of the group's last line is discarded
  next_ = c.next;
  next_line_no_ = c.line + 1;
}

}  // namespace fe
