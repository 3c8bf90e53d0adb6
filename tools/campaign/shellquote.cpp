#include "campaign/shellquote.hpp"

#include <cstdio>

namespace fecampaign {
namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Bytes bash reads as themselves outside any quotes.
bool is_plain(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
         c == '_' || c == '-' || c == '+' || c == ',' || c == ':' || c == '@' || c == '%';
}

}  // namespace

std::string shell_quote(std::string_view text) {
  // A word that starts with '-' cannot be read as an assignment, so an '='
  // in it is plain too (--chdir=/x).
  const bool option = !text.empty() && text.front() == '-';
  bool plain = !text.empty(), control = false;
  for (const char c : text) {
    plain = plain && (is_plain(static_cast<unsigned char>(c)) || (option && c == '='));
    control = control || is_control(static_cast<unsigned char>(c));
  }
  if (plain) return std::string(text);
  std::string word;
  if (!control) {
    word = "'";
    for (const char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
  }
  word = "$'";
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (is_control(b)) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", b);
      word += hex;
    } else if (c == '\'' || c == '\\') {
      word += '\\';
      word += c;
    } else {
      word += c;
    }
  }
  return word + "'";
}

std::string shell_command(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& w : words) line += (line.empty() ? "" : " ") + shell_quote(w);
  return line;
}

}  // namespace fecampaign
