#include "core/records.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace fe {
namespace {

// Scientific digits of |v| (v finite, non-zero) with `sig` significant
// digits: fills digits[0..sig) and returns the decimal exponent.
int sci_digits(double v, int sig, char* digits) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v),
                           std::chars_format::scientific, sig - 1);
  const char* p = buf;
  int n = 0;
  for (; p < res.ptr && *p != 'e'; ++p)
    if (*p != '.') digits[n++] = *p;
  int exp = 0;
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), res.ptr, exp);
  return exp;
}

// Writes the `count` low decimal digits of v, two at a time from the right.
void write_digits(std::uint32_t v, int count, char* out) {
  static constexpr char PAIRS[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  int k = count - 2;
  for (; k >= 0; k -= 2) {
    const std::uint32_t pair = v % 100;
    v /= 100;
    out[k] = PAIRS[2 * pair];
    out[k + 1] = PAIRS[2 * pair + 1];
  }
  if (k == -1) out[0] = static_cast<char>('0' + v % 10);
}

// The 15 significant digits of |v| (finite, non-zero) rounded to nearest,
// ties to even, as sci_digits gives them, computed exactly in integers for
// values whose rounded decimal exponent lies in [-1, 14] (the fixed form of
// a real field). Returns false for any other value.
bool fixed_form_digits(double v, char* digits, int& exponent) {
  __extension__ typedef unsigned __int128 u128;
  static constexpr auto POW10 = [] {
    std::array<std::uint64_t, 16> p{1};
    for (std::size_t k = 1; k < p.size(); ++k) p[k] = p[k - 1] * 10;
    return p;
  }();
  const double a = std::fabs(v);
  if (!(a >= 0.0999 && a < 1e15)) return false;
  // a = mantissa / 2^shift exactly (a is a normal number here)
  const auto bits = std::bit_cast<std::uint64_t>(a);
  const int biased_exponent = static_cast<int>(bits >> 52);
  const std::uint64_t mantissa = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  const int shift = 1075 - biased_exponent;
  // log10(a) lies in [(52 - shift) log10(2), (53 - shift) log10(2))
  int e = static_cast<int>(std::floor((52 - shift) * 0.30102999566398120));
  u128 scaled = 0;
  for (int tries = 0;; ++tries) {  // find e with 10^14 <= a * 10^(14 - e) < 10^15
    if (e < -1 || e > 14 || tries > 2) return false;
    scaled = static_cast<u128>(mantissa) * POW10[14 - e];
    const u128 whole = scaled >> shift;
    if (whole >= POW10[15])
      ++e;
    else if (whole < POW10[14])
      --e;
    else
      break;
  }
  std::uint64_t q = static_cast<std::uint64_t>(scaled >> shift);
  const u128 rest = scaled & ((static_cast<u128>(1) << shift) - 1);
  const u128 half = static_cast<u128>(1) << (shift - 1);
  if (rest > half || (rest == half && (q & 1))) ++q;
  if (q == POW10[15]) {  // rounded up to the next power of ten
    q = POW10[14];
    ++e;
    if (e > 14) return false;
  }
  write_digits(static_cast<std::uint32_t>(q / 100000000), 7, digits);
  write_digits(static_cast<std::uint32_t>(q % 100000000), 8, digits + 7);
  exponent = e;
  return true;
}

void pad_right_aligned(std::string& out, std::string_view text, int width) {
  if (static_cast<int>(text.size()) < width) out.append(width - text.size(), ' ');
  out.append(text);
}

std::string_view non_finite_text(double v) {
  if (std::isnan(v)) return "NaN";
  return v > 0 ? "Infinity" : "-Infinity";
}

}  // namespace

void append_real_field(std::string& out, double v) {
  if (!std::isfinite(v)) {
    pad_right_aligned(out, non_finite_text(v), REAL_FIELD_WIDTH);
    return;
  }
  if (v == 0.0) {
    out.append("  0.000000000000000E+000");
    return;
  }
  char text[32];
  int n = 0;
  if (std::signbit(v)) text[n++] = '-';
  char dig[20];
  int e15;
  if (!fixed_form_digits(v, dig, e15)) e15 = sci_digits(v, 15, dig);
  if (e15 >= -1 && e15 <= 14) {
    // fixed form: 15 significant digits, k of them before the point
    if (e15 == -1) {
      text[n++] = '0';
      text[n++] = '.';
      std::memcpy(text + n, dig, 15);
      n += 15;
    } else {
      const int k = e15 + 1;
      std::memcpy(text + n, dig, k);
      n += k;
      text[n++] = '.';
      std::memcpy(text + n, dig + k, 15 - k);
      n += 15 - k;
    }
    pad_right_aligned(out, std::string_view(text, n), REAL_FIELD_WIDTH - 5);
    out.append(5, ' ');
    return;
  }
  // exponential form: 16 significant digits, three-digit exponent
  const int e16 = sci_digits(v, 16, dig);
  text[n++] = dig[0];
  text[n++] = '.';
  std::memcpy(text + n, dig + 1, 15);
  n += 15;
  text[n++] = 'E';
  text[n++] = e16 < 0 ? '-' : '+';
  const int ae = std::abs(e16);
  text[n++] = static_cast<char>('0' + ae / 100);
  text[n++] = static_cast<char>('0' + ae / 10 % 10);
  text[n++] = static_cast<char>('0' + ae % 10);
  pad_right_aligned(out, std::string_view(text, n), REAL_FIELD_WIDTH);
}

void append_int_field(std::string& out, std::int64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  const std::string_view text(buf, res.ptr - buf);
  const int width = text.size() < INT_FIELD_WIDTH ? INT_FIELD_WIDTH : static_cast<int>(text.size()) + 1;
  pad_right_aligned(out, text, width);
}

void append_list_record(std::string& out, std::initializer_list<Item> items,
                        std::string_view eol) {
  std::size_t line_start = out.size();
  bool after_number = false;
  for (const Item& it : items) {
    const int col = static_cast<int>(out.size() - line_start);
    if (it.kind == Item::Kind::Text) {
      if (col == 0 || after_number) out.push_back(' ');
      out.append(it.t);
      after_number = false;
    } else {
      std::size_t mark = out.size();
      if (it.kind == Item::Kind::Int)
        append_int_field(out, it.i);
      else
        append_real_field(out, it.d);
      const int width = static_cast<int>(out.size() - mark);
      if (col > 0 && col + width > RECORD_WIDTH) {
        // does not fit the rest of the line: it starts a new record
        std::string field = out.substr(mark);
        out.resize(mark);
        out.append(eol);
        line_start = out.size();
        out.append(field);
      }
      after_number = true;
    }
  }
  out.append(eol);
}

void append_int_w(std::string& out, std::int64_t v, int w) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  const std::string_view text(buf, res.ptr - buf);
  if (static_cast<int>(text.size()) > w)
    out.append(w, '*');
  else
    pad_right_aligned(out, text, w);
}

void append_exp_w(std::string& out, double v, int w, int d) {
  if (!std::isfinite(v)) {
    const std::string_view text = non_finite_text(v);
    if (static_cast<int>(text.size()) > w)
      out.append(w, '*');
    else
      pad_right_aligned(out, text, w);
    return;
  }
  char text[64];
  int n = 0;
  int p = 0;  // value = 0.ddd x 10^p
  char dig[40];
  if (v == 0.0) {
    std::memset(dig, '0', d);
  } else {
    if (std::signbit(v)) text[n++] = '-';
    p = sci_digits(v, d, dig) + 1;
  }
  text[n++] = '0';
  text[n++] = '.';
  std::memcpy(text + n, dig, d);
  n += d;
  const int ap = std::abs(p);
  if (ap <= 99) {
    text[n++] = 'E';
    text[n++] = p < 0 ? '-' : '+';
  } else {
    text[n++] = p < 0 ? '-' : '+';
    text[n++] = static_cast<char>('0' + ap / 100);
  }
  text[n++] = static_cast<char>('0' + ap / 10 % 10);
  text[n++] = static_cast<char>('0' + ap % 10);
  if (n > w)
    out.append(w, '*');
  else
    pad_right_aligned(out, std::string_view(text, n), w);
}

void append_summary_record(std::string& out, int ist, double vx, double vy,
                           double vz, int ndfun, int ndfun2) {
  out.push_back(' ');
  append_int_w(out, ist, 6);
  out.append(2, ' ');
  append_exp_w(out, vx, 20, 10);
  out.append(2, ' ');
  append_exp_w(out, vy, 20, 10);
  out.append(2, ' ');
  append_exp_w(out, vz, 20, 10);
  out.append(2, ' ');
  append_int_w(out, ndfun, 6);
  out.push_back(' ');
  append_int_w(out, ndfun2, 6);
}

}  // namespace fe
