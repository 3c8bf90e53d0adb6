/*
 * Writes numbers and text in the forms the report needs; the functions share no state and return
 * new strings.
 */
#include "analyze/svgtext.hpp"

#include <cmath>
#include <cstdio>

namespace fea {

std::string coord(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  std::string s = buf;
  if (s.find('.') != std::string::npos) {
    s.erase(s.find_last_not_of('0') + 1);
    // "3.00" is trimmed to "3.", so the dot must go too; "12.50" already stops at "12.5".
    if (s.back() == '.') s.pop_back();
  }
  // -0.001 prints as "-0.00" and is trimmed to "-0".
  return s == "-0" ? "0" : s;
}

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", std::fabs(v) < 1e-12 ? 0.0 : v);
  return buf;
}

std::string html_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace fea
