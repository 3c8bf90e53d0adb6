// The list reader: every accepted form of a value group, and the errors with
// the file name and line number their messages must carry.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "driver/listread.hpp"

namespace {

// A case whose text held 99.5 or 99 could not tell an untouched target from one that was read, so
// new cases should avoid both numbers.
constexpr double REAL_UNSET = 99.5;     // what an unchanged real keeps
constexpr std::int32_t INT_UNSET = 99;  // what an unchanged integer keeps

// Runs a script over `text`: 'H' consumes a heading line, a run of 'R'/'I'
// is one group of reals/integers, '|' ends a group so that the next run is
// a group of its own. Returns the values of all groups in order.
std::vector<double> run_script(const std::string& text, const std::string& script) {
  // Every message in the error table begins with this name, so changing it here breaks all of
  // those expectations.
  fe::ListReader in("in.dat", text);
  // Targets keep pointers to these elements while later ones are appended. A deque leaves existing
  // elements in place when it grows at the end; a vector could move them and leave the pointers
  // dangling.
  std::deque<double> reals;
  std::deque<std::int32_t> ints;
  std::vector<fe::Target> group;
  std::vector<double> values;
  // Reads the pending run as one group and appends its values, integers widened to double, which
  // holds every 32-bit integer exactly. With nothing pending it does nothing, so a script may open
  // with 'H' or put '|' beside it without asking the reader for an empty group.
  auto flush = [&] {
    if (group.empty()) return;
    in.read_group(group);
    for (const fe::Target& t : group)
      values.push_back(t.kind == fe::Target::Kind::Real ? *static_cast<double*>(t.ptr)
                                                        : *static_cast<std::int32_t*>(t.ptr));
    group.clear();
  };
  for (char op : script) {
    if (op == 'R') {
      // The label "v" shows up in messages as "a real (v)", and "n" below as "an integer (n)".
      group.push_back(fe::Target::real(reals.emplace_back(REAL_UNSET), "v"));
    } else if (op == 'I') {
      group.push_back(fe::Target::integer(ints.emplace_back(INT_UNSET), "n"));
    } else {
      // Any other character ends the run. The pending group must be read before the heading is
      // skipped, or the heading would be taken from the lines that belong to the group.
      flush();
      if (op == 'H') in.skip_heading("a heading");
    }
  }
  // The last run has no character after it to end it.
  flush();
  // The line number goes last, so a result always has one element more than the script has 'R' and
  // 'I' characters. It shows how many lines were consumed, even for a group that ended early.
  values.push_back(in.next_line_number());
  return values;
}

struct ReadCase {
  const char* name;
  std::string text;
  const char* script;
  std::vector<double> values;  // values of the groups, then the next group's line
};

constexpr double U = REAL_UNSET;
constexpr double IU = INT_UNSET;

TEST(ListReader, ReadsEveryAcceptedForm) {
  const ReadCase cases[] = {
      {"blanks", "1.5  2.5   3\nX\n", "RRR", {1.5, 2.5, 3, 2}},
      {"commas without blanks", "1,2,3\n", "RRR", {1, 2, 3, 2}},
      {"commas with blanks", "1 , 2 ,3\n", "RRR", {1, 2, 3, 2}},
      {"group over several lines, blank line inside", "1\n2\n\n3 4\n5\n", "RRR|R", {1, 2, 3, 5, 6}},
      {"rest of last line discarded, words included", "1 2 junk 7*x /\n5\n", "RR|R", {1, 2, 5, 3}},
      {"E and D exponents in either case", "1.0D-15 1.0d-15 1.0E-15 1.0e-15 2D3 .5e+1 5. -3d0\n",
       "RRRRRRRR", {1e-15, 1e-15, 1e-15, 1e-15, 2000, 5, 5, -3, 2}},
      {"reals written as integers, signs", "+7 -0 -0.0 0\n", "RRRR", {7, -0.0, -0.0, 0.0, 2}},
      {"integers at the 32-bit limits", "-2147483648 +2147483647 -0 007\n", "IIII",
       {-2147483648.0, 2147483647, 0, 7, 2}},
      {"repeat counts", "3*0.25 2*7\n", "RRRII", {0.25, 0.25, 0.25, 7, 7, 2}},
      {"r* leaves r values unchanged", "2* 4\n", "RRR", {U, U, 4, 2}},
      {"r* followed by a comma", "2*,4 5\n", "RRR", {U, U, 4, 2}},
      {"repeat beyond the group: the surplus is discarded", "5*1.5 9\n7\n", "RR|R", {1.5, 1.5, 7, 3}},
      {"empty field between commas", "1,,3\n", "RRR", {1, U, 3, 2}},
      {"empty field between commas with blanks", "1 , , 3\n", "IIR", {1, IU, 3, 2}},
      {"comma before the first value", ",2,3\n", "RRR", {U, 2, 3, 2}},
      {"comma at end of line, value on the next", "1,\n2\n", "RR", {1, 2, 3}},
      {"comma at end of line, comma opening the next", "1,\n,3\n", "RRR", {1, U, 3, 3}},
      {"slash ends the group", "1 / 3\n4\n", "RRR|R", {1, U, U, 4, 3}},
      {"slash right after a value", "1/3\n", "RR", {1, U, 2}},
      {"slash at the start of a group", "/\n8\n", "II|I", {IU, IU, 8, 3}},
      {"slash on a continuation line", "1\n/\n5\n", "RRR|R", {1, U, U, 5, 4}},
      {"tabs count as blanks", "1\t2\t\t3\t\n", "RRR", {1, 2, 3, 2}},
      {"CR LF line ends", "head\r\n1\r\n2\r\nhead\r\n3\r\n", "HRRHR", {1, 2, 3, 6}},
      {"headings consumed whole, empty and numeric ones", "\n1 2\n3 4 5\n6\n", "HRRHR", {1, 2, 6, 5}},
      {"no newline at the end of the file", "1 2", "RR", {1, 2, 2}},
      {"byte-order mark before the first line", "\xEF\xBB\xBF" "4\n", "I", {4, 2}},
      {"byte-order mark before a heading", "\xEF\xBB\xBF" "title 1 2\n4\n", "HI", {4, 3}},
      {"underflow reads as the nearest double", "4.9406564584124654e-324 1e-400\n", "RR",
       {4.9406564584124654e-324, 0.0, 2}},
      {"long mantissa rounds correctly", "2.95432186126709000000000000000001\n", "R", {2.95432186126709, 2}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> got = run_script(c.text, c.script);
    // Fatal on purpose: the loop below indexes both vectors by the same counter.
    ASSERT_EQ(got.size(), c.values.size());
    // Bit patterns are compared because == takes -0.0 and 0.0 as equal, and the signed-zero case
    // must tell them apart. An integer "-0" is expected as plain 0, since the integer type has no
    // negative zero.
    for (std::size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(std::bit_cast<std::uint64_t>(got[i]), std::bit_cast<std::uint64_t>(c.values[i]))
          << "value " << i << ": got " << got[i] << ", expected " << c.values[i];
  }
}

TEST(ListReader, RecordsTheLineEachValueCameFrom) {
  fe::ListReader in("in.dat", "1,\n\n2 /\n");
  double a = 0, b = 0, c = 0;
  fe::Target g[] = {fe::Target::real(a, "a"), fe::Target::real(b, "b"), fe::Target::real(c, "c")};
  in.read_group(g);
  EXPECT_EQ(g[0].line, 1);
  EXPECT_EQ(g[1].line, 3);
  EXPECT_EQ(g[2].line, 0);  // left unchanged by the slash
  EXPECT_EQ(in.next_line_number(), 4);
}

struct ErrorCase {
  const char* name;
  std::string text;
  const char* script;
  const char* message;  // the whole message, file name and line included
};

TEST(ListReader, RejectsMalformedInputNamingFileAndLine) {
  // The script must ask for the faulty token: "1 Infinity" needs "RR", because after a single 'R'
  // the rest of the line would be discarded unread. When the input runs out, the message names the
  // last line present, or calls the file empty if it held only blanks.
  const ErrorCase cases[] = {
      {"repeat count 0", "0*5\n", "R", "in.dat line 1: invalid repeat count in '0*5' (expected r*value with r >= 1)"},
      {"negative repeat count", "1\n-2*5\n", "RRR", "in.dat line 2: invalid repeat count in '-2*5' (expected r*value with r >= 1)"},
      {"repeat count without digits", "*5\n", "R", "in.dat line 1: invalid repeat count in '*5' (expected r*value with r >= 1)"},
      {"repeat count beyond 32 bits", "4294967297*1\n", "R",
       "in.dat line 1: invalid repeat count in '4294967297*1' (expected r*value with r >= 1)"},
      {"bad value after a repeat count", "2*x\n", "RR", "in.dat line 1: expected a real (v), found 'x'"},
      {"integer above 32 bits", "2147483648\n", "I", "in.dat line 1: an integer (n) is out of the 32-bit range: '2147483648'"},
      {"integer below 32 bits", "h\n-2147483649\n", "HI",
       "in.dat line 2: an integer (n) is out of the 32-bit range: '-2147483649'"},
      {"real that overflows", "1e400\n", "R", "in.dat line 1: a real (v) overflows: '1e400'"},
      {"negative real that overflows, D exponent", "-1.8D308\n", "R", "in.dat line 1: a real (v) overflows: '-1.8D308'"},
      {"NaN", "NaN\n", "R", "in.dat line 1: expected a real (v), found 'NaN'"},
      {"Infinity", "1 Infinity\n", "RR", "in.dat line 1: expected a real (v), found 'Infinity'"},
      {"-inf", "-inf\n", "R", "in.dat line 1: expected a real (v), found '-inf'"},
      {"hexadecimal real", "0x1p3\n", "R", "in.dat line 1: expected a real (v), found '0x1p3'"},
      {"exponent without digits", "1.0e\n", "R", "in.dat line 1: expected a real (v), found '1.0e'"},
      {"decimal point alone", ".\n", "R", "in.dat line 1: expected a real (v), found '.'"},
      {"decimal number for an integer", "1.5\n", "I", "in.dat line 1: expected an integer (n), found '1.5'"},
      {"exponent for an integer", "1e3\n", "I", "in.dat line 1: expected an integer (n), found '1e3'"},
      {"word on a continuation line", "1\n\n x\n", "RR", "in.dat line 3: expected a real (v), found 'x'"},
      {"file ends inside a group", "1\n2\n", "RRR", "in.dat: the file ends after line 2; expected a real (v)"},
      {"file ends before a group", "h\n", "HI", "in.dat: the file ends after line 1; expected an integer (n)"},
      {"file ends before a heading", "1\n", "RH", "in.dat: the file ends after line 1; expected a heading"},
      {"empty file", "", "R", "in.dat: the file is empty; expected a real (v)"},
      {"file of blanks only", " \n\t\r\n", "R", "in.dat: the file is empty; expected a real (v)"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      run_script(c.text, c.script);
      // Reached only when nothing was thrown. The failure is not fatal, so the remaining cases
      // still run.
      ADD_FAILURE() << "accepted";
    } catch (const fe::FatalError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// Unprintable bytes become \x and two upper-case hex digits. Of the 100 sevens the first 40 are
// kept, and the dots marking the cut stand inside the closing quote.
TEST(ListReader, QuotesHostileTokensShortAndPrintable) {
  EXPECT_EQ(fe::quote_token("a\x01\xff"), "'a\\x01\\xFF'");
  EXPECT_EQ(fe::quote_token(std::string(100, '7')), "'" + std::string(40, '7') + "...'");
}

}  // namespace
