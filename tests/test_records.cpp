#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <random>
#include <vector>
#include <limits>
#include <string>

#include "core/records.hpp"

using namespace fe;

namespace {
std::string real_field(double v) {
  std::string s;
  append_real_field(s, v);
  return s;
}
std::string rec(std::initializer_list<Item> items) {
  std::string s;
  append_list_record(s, items, "\n");
  return s;
}
}  // namespace

TEST(RealField, TableOfValues) {
  struct Case {
    double v;
    const char* field;
  } cases[] = {
      {1.5, "   1.50000000000000     "},
      {-12.5, "  -12.5000000000000     "},
      {0.5, "  0.500000000000000     "},
      {-0.5, " -0.500000000000000     "},
      {0.1, "  0.100000000000000     "},
      {999999999999999.4, "   999999999999999.     "},
      {0.0, "  0.000000000000000E+000"},
      {-0.0, "  0.000000000000000E+000"},
      {0.01, "  1.000000000000000E-002"},
      {-3.25e-7, " -3.250000000000000E-007"},
      {1.0e15, "  1.000000000000000E+015"},
      {1.0e100, "  1.000000000000000E+100"},
      {0.09999999999999999, "  0.100000000000000     "},  // rounds to 0.1 at 15 digits
      {999999999999999.9, "  9.999999999999999E+014"},   // rounds to 1e15 at 15 digits
      {1.0e-300, "  1.000000000000000E-300"},
      {123456.789, "   123456.789000000     "},
      {std::numeric_limits<double>::quiet_NaN(), "                     NaN"},
      {std::numeric_limits<double>::infinity(), "                Infinity"},
      {-std::numeric_limits<double>::infinity(), "               -Infinity"},
  };
  for (const Case& c : cases) {
    const std::string f = real_field(c.v);
    EXPECT_EQ(f, c.field) << "value " << c.v;
    EXPECT_EQ(f.size(), 24u);
  }
}

// The digits of a real field must be those of the exact value rounded to 15
// significant digits (ties to even), whichever way the field computes them;
// the standard library's correctly rounded conversion is the oracle.
TEST(RealField, DigitsAreTheCorrectlyRoundedValue) {
  auto oracle = [](double v) {
    if (v == 0.0) return std::string();  // zero has a form of its own
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 14);
    std::string text(buf, res.ptr);
    const auto e_at = text.find('e');
    const int e = std::stoi(text.substr(e_at + 1));
    std::string digits;
    for (char c : text.substr(0, e_at))
      if (c >= '0' && c <= '9') digits.push_back(c);
    if (e < -1 || e > 14) return std::string();  // exponential form: not compared here
    std::string field = v < 0 ? "-" : "";
    if (e == -1)
      field += "0." + digits;
    else
      field += digits.substr(0, e + 1) + "." + digits.substr(e + 1);
    return std::string(19 - field.size(), ' ') + field + "     ";
  };
  std::vector<double> values = {
      123456789012345.5,  123456789012344.5, 99999999999999.95, 9.999999999999995, 0.1000000000000005,
      0.999999999999999944, 1.0, 10.0, 0.1, 5e14 + 0.5, 2.8665, -2.8665, 1e14, 99999999999999.99};
  std::mt19937_64 rng(12345);
  std::uniform_real_distribution<double> decade(-2.0, 15.5), unit(0.0, 1.0);
  for (int k = 0; k < 200000; ++k) {
    const double v = std::pow(10.0, decade(rng)) * (unit(rng) < 0.5 ? -1.0 : 1.0);
    values.push_back(v);
    values.push_back(std::nextafter(std::round(v), 0.0));  // just below a whole number
    values.push_back(std::trunc(v * 2.0) / 2.0);             // halves: ties when the 16th digit is the last
  }
  int compared = 0;
  for (double v : values) {
    const std::string want = oracle(v);
    if (want.empty()) continue;
    ++compared;
    ASSERT_EQ(real_field(v), want) << "value " << std::hexfloat << v;
  }
  EXPECT_GT(compared, 400000);
}

TEST(IntField, TableOfValues) {
  struct Case {
    long long v;
    const char* field;
  } cases[] = {
      {0, "           0"},
      {-42, "         -42"},
      {2147483647, "  2147483647"},
      {-2147483647 - 1, " -2147483648"},
      {100000000000LL, " 100000000000"},          // 12 digits: widened by one blank
      {12345678901234LL, " 12345678901234"},
  };
  for (const Case& c : cases) {
    std::string s;
    append_int_field(s, c.v);
    EXPECT_EQ(s, c.field) << c.v;
  }
}

TEST(ListRecord, LineSplitting) {
  const std::string i12 = "           7";
  const std::string r24 = "   1.50000000000000     ";
  EXPECT_EQ(rec({"IST,ENERGY"}), " IST,ENERGY\n");
  EXPECT_EQ(rec({7, 1.5}), i12 + r24 + "\n");
  EXPECT_EQ(rec({7, 7}), i12 + i12 + "\n");
  EXPECT_EQ(rec({1.5, 1.5, 1.5}), r24 + r24 + r24 + "\n");
  EXPECT_EQ(rec({7, 7, 1.5, 1.5}), i12 + i12 + r24 + r24 + "\n");
  EXPECT_EQ(rec({"IST,NDFUN=?", 7, 7, 7}), " IST,NDFUN=?" + i12 + i12 + i12 + "\n");
  EXPECT_EQ(rec({7, 1.5, 1.5, 1.5}), i12 + r24 + r24 + "\n" + r24 + "\n");
  EXPECT_EQ(rec({1.5, 1.5, 1.5, 7, 7}), r24 + r24 + r24 + "\n" + i12 + i12 + "\n");
  EXPECT_EQ(rec({"EKTT=", 1.5}), " EKTT=" + r24 + "\n");
  std::string crlf;
  append_list_record(crlf, {7, 1.5, 1.5, 1.5}, "\r\n");
  EXPECT_EQ(crlf, i12 + r24 + r24 + "\r\n" + r24 + "\r\n");
}

TEST(SummaryRecord, LayoutAndOverflow) {
  std::string s;
  append_summary_record(s, 20, 1.5e14, -2.5, 0.0, 3, 12);
  EXPECT_EQ(s, "     20      0.1500000000E+15     -0.2500000000E+01      0.0000000000E+00       3     12");
  EXPECT_EQ(s.size(), 88u);
  s.clear();
  append_summary_record(s, 1234567, 1.0e-120, -0.0, 9.99999999995e99, -123456, 999999);
  EXPECT_EQ(s, " ******      0.1000000000-119      0.0000000000E+00      0.1000000000+101  ****** 999999");
  EXPECT_EQ(s.size(), 88u);
}
