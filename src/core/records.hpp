// Text records: the list record, whose layout follows from the types of its
// values (integers in 12 columns, reals in 24, texts after one blank, lines
// cut at 80 columns), and the fixed 88-column snapshot summary record.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace fe {

inline constexpr int RECORD_WIDTH = 80;
inline constexpr int INT_FIELD_WIDTH = 12;
inline constexpr int REAL_FIELD_WIDTH = 24;

// One value of a list record.
struct Item {
  enum class Kind { Int, Real, Text };
  Kind kind;
  std::int64_t i = 0;
  double d = 0.0;
  std::string_view t;

  Item(int v) : kind(Kind::Int), i(v) {}
  Item(long v) : kind(Kind::Int), i(v) {}
  Item(long long v) : kind(Kind::Int), i(v) {}
  Item(double v) : kind(Kind::Real), d(v) {}
  Item(const char* v) : kind(Kind::Text), t(v) {}
  Item(std::string_view v) : kind(Kind::Text), t(v) {}
};

// Appends the 24-character real field of a list record.
void append_real_field(std::string& out, double v);
// Appends the integer field: 12 columns, or the text plus one leading blank
// when the text is longer than 11 characters (only 64-bit counts can be).
void append_int_field(std::string& out, std::int64_t v);

// Appends one list record; every line it produces is ended by `eol`.
void append_list_record(std::string& out, std::initializer_list<Item> items,
                        std::string_view eol);

// Appends an integer right-aligned in w columns, or w asterisks if too wide.
void append_int_w(std::string& out, std::int64_t v, int w);
// Appends a real in the exponential form 0.ddd...E+xx (d digits), right-aligned
// in w columns, or w asterisks if too wide.
void append_exp_w(std::string& out, double v, int w, int d);

// The 88-column snapshot summary record, without line end.
void append_summary_record(std::string& out, int ist, double vx, double vy,
                           double vz, int ndfun, int ndfun2);

}  // namespace fe
