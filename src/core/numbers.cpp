#include "core/numbers.hpp"

#include <algorithm>

#include <cmath>
#include <cstdlib>
#include <string>

namespace fe {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Index past the digits from `i`.
std::size_t skip_digits(std::string_view s, std::size_t i) {
  while (i < s.size() && is_digit(s[i])) ++i;
  return i;
}

std::size_t skip_sign(std::string_view s, std::size_t i) {
  return i < s.size() && (s[i] == '+' || s[i] == '-') ? i + 1 : i;
}

}  // namespace

bool integer_syntax(std::string_view s) {
  const std::size_t first = skip_sign(s, 0);
  return first < s.size() && skip_digits(s, first) == s.size();
}

bool real_syntax(std::string_view s) {
  std::size_t i = skip_sign(s, 0);
  const std::size_t whole = i;
  i = skip_digits(s, i);
  std::size_t mantissa_digits = i - whole;
  if (i < s.size() && s[i] == '.') {
    const std::size_t fraction = ++i;
    i = skip_digits(s, i);
    mantissa_digits += i - fraction;
  }
  if (mantissa_digits == 0) return false;
  if (i == s.size()) return true;
  if (s[i] != 'e' && s[i] != 'E') return false;
  const std::size_t exponent = skip_sign(s, i + 1);
  return exponent < s.size() && skip_digits(s, exponent) == s.size();
}

NumberRead read_real(std::string_view text, double& value) {
  if (text.empty()) return NumberRead::Empty;
  if (!real_syntax(text)) return NumberRead::Malformed;
  if (text.front() == '+') text.remove_prefix(1);  // from_chars takes no plus sign
  double v = 0.0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
  if (res.ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone: strtod (in the C locale the
    // programs keep) tells overflow from underflow.
    v = std::strtod(std::string(text).c_str(), nullptr);
    if (std::isinf(v)) return NumberRead::OutOfRange;
  } else if (res.ec != std::errc() || res.ptr != text.data() + text.size()) {
    return NumberRead::Malformed;
  }
  value = v;
  const bool underflow = res.ec == std::errc::result_out_of_range;  // read as 0 or a value of few digits
  if (underflow || (v != 0.0 && !std::isnormal(v))) return NumberRead::BelowPrecision;
  return NumberRead::Ok;
}

std::vector<std::string_view> line_words(std::string_view line) {
  std::vector<std::string_view> w;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) w.push_back(line.substr(start, i - start));
  }
  return w;
}

std::vector<WordLine> commented_lines(std::string_view text) {
  std::vector<WordLine> out;
  int number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    std::vector<std::string_view> words = line_words(line);
    if (!words.empty()) out.push_back({number, std::move(words)});
  }
  return out;
}

int line_count(std::string_view text) {
  const auto ends = std::count(text.begin(), text.end(), '\n');
  return static_cast<int>(ends) + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

}  // namespace fe
