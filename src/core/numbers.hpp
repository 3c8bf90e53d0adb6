// Numbers as people write them, read the same way everywhere: on every
// tool's command line, in the campaign manifest and in the input files.
// Integers are decimal only (a leading zero is just a zero: "010" is ten,
// never octal eight); reals are decimal with an optional exponent, read to
// the nearest double. No blanks, no base prefixes, no inf or nan.
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

namespace fe {

// What reading a number's text found.
enum class NumberRead {
  Ok,
  Empty,           // no text at all
  Malformed,       // not a number of the kind asked for
  OutOfRange,      // an integer outside the range asked for; a real beyond the largest double
  BelowPrecision,  // a real not zero, but nearer zero than the smallest full-precision double
};

// [sign] digits
bool integer_syntax(std::string_view text);
// [sign] (digits [. [digits]] | . digits) [(e|E) [sign] digits]
bool real_syntax(std::string_view text);

// Reads a decimal integer of type T within [low, high] into `value`; leaves
// `value` as it was unless the result is Ok.
template <std::integral T>
NumberRead read_integer(std::string_view text, T& value, T low = std::numeric_limits<T>::min(),
                        T high = std::numeric_limits<T>::max()) {
  if (text.empty()) return NumberRead::Empty;
  if (!integer_syntax(text)) return NumberRead::Malformed;
  const bool negative = text.front() == '-';
  if (text.front() == '+' || (negative && std::unsigned_integral<T>)) text.remove_prefix(1);
  T v{};
  const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
  if (res.ec == std::errc::result_out_of_range) return NumberRead::OutOfRange;
  if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return NumberRead::Malformed;
  if (negative && std::unsigned_integral<T> && v != 0) return NumberRead::OutOfRange;  // "-0" is zero
  if (v < low || v > high) return NumberRead::OutOfRange;
  value = v;
  return NumberRead::Ok;
}

// Reads a decimal real into `value`. On BelowPrecision `value` is still set,
// to the nearest double (0 or one of reduced precision): a reader that
// takes such values may use it.
NumberRead read_real(std::string_view text, double& value);

// The words of one line of an input file: runs of characters other than
// spaces and tabs, in order.
std::vector<std::string_view> line_words(std::string_view line);

// The lines of an input file that say something: each with its number
// (from 1) and its words, after a CR before the line end and a '#' comment
// are cut off; blank lines are left out. The words view `text`.
struct WordLine {
  int number = 0;
  std::vector<std::string_view> words;
};
std::vector<WordLine> commented_lines(std::string_view text);
// The lines of `text` (a last line without its line end counts).
int line_count(std::string_view text);

// The largest finite double and the smallest one of full precision, in
// their shortest text, for messages.
inline constexpr const char* LARGEST_REAL_TEXT = "1.7976931348623157e+308";
inline constexpr const char* SMALLEST_FULL_PRECISION_TEXT = "2.2250738585072014e-308";

}  // namespace fe
