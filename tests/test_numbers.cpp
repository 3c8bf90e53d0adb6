// Numbers read alike everywhere: the shared reader itself, and every tool's
// command line, the campaign manifest and the knock-on file giving the same
// value for the same text ("010" is ten, never octal eight). Values no file
// can carry at full precision, and empty values, are refused naming the
// option.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "campaign/manifest.hpp"
#include "campaign/process.hpp"
#include "core/numbers.hpp"
#include "driver/input.hpp"
#include "files.hpp"
#include "program.hpp"

namespace {

namespace fs = std::filesystem;
using fe::NumberRead;

// Builds the path of a sibling tool from the main program's path: the folder holding
// FECASCADE_BIN, then tools/name. Existence is not checked here, so a caller tests the path with
// fs::exists and skips when the tool is absent.
fs::path tool(const char* name) { return fs::path(FECASCADE_BIN).parent_path() / "tools" / name; }

// Takes the arguments by value because the program's own path is inserted at the front, as a child
// process expects its first argument to be. Callers pass only what follows the program name.
fecampaign::Captured run(const fs::path& program, std::vector<std::string> args) {
  args.insert(args.begin(), program.string());
  fecampaign::SpawnOptions o;
  // An empty standard input means a tool that tries to read it gets end of file at once instead of
  // waiting on the terminal of whoever runs the tests.
  o.stdin_file = "/dev/null";
  return fecampaign::run_captured(args, o);
}

// The table sits on the edges of the 32-bit range: -2147483648 is the smallest value and is read,
// while 2147483648 is one past the largest and is refused as out of range, not as malformed.
TEST(NumberText, IntegersAreDecimalDigitsWithAnOptionalSign) {
  const struct {
    const char* text;
    NumberRead read;
    // Rows with any other outcome carry 0 here as filler, and the loop below ignores it.
    std::int32_t value;  // when read
  } cases[] = {
      {"010", NumberRead::Ok, 10},          {"0600", NumberRead::Ok, 600},
      {"+7", NumberRead::Ok, 7},            {"-0", NumberRead::Ok, 0},
      {"-2147483648", NumberRead::Ok, std::numeric_limits<std::int32_t>::min()},
      {"2147483648", NumberRead::OutOfRange, 0},
      {"", NumberRead::Empty, 0},           {"0x10", NumberRead::Malformed, 0},
      {" 5", NumberRead::Malformed, 0},     {"5 ", NumberRead::Malformed, 0},
      {"1e3", NumberRead::Malformed, 0},    {"1.0", NumberRead::Malformed, 0},
      {"+", NumberRead::Malformed, 0},      {"--1", NumberRead::Malformed, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // No row has -99 as its value, so a reader that wrote to its output while refusing the text
    // would be noticed.
    std::int32_t v = -99;
    EXPECT_EQ(fe::read_integer(c.text, v), c.read);
    EXPECT_EQ(v, c.read == NumberRead::Ok ? c.value : -99) << "left alone unless read";
  }
  // a range of the caller's, and unsigned types, where "-0" is still zero
  int n = 0;
  // Well-formed text can still be refused by the bounds: "0" is a valid int but lies below 1,
  // whereas "05" on the next line is 5, the inclusive upper bound.
  EXPECT_EQ(fe::read_integer("0", n, 1, 5), NumberRead::OutOfRange);
  EXPECT_EQ(fe::read_integer("05", n, 1, 5), NumberRead::Ok);
  EXPECT_EQ(n, 5);
  unsigned long long u = 1;
  // u starts at 1, so finding zero afterwards proves that "-0" was stored and not merely accepted.
  EXPECT_EQ(fe::read_integer("-0", u), NumberRead::Ok);
  EXPECT_EQ(u, 0u);
  // A negative value must be refused, not wrapped round to the largest unsigned value as a plain
  // conversion would do.
  EXPECT_EQ(fe::read_integer("-1", u), NumberRead::OutOfRange);
  EXPECT_EQ(fe::read_integer("18446744073709551615", u), NumberRead::Ok);
  EXPECT_EQ(u, std::numeric_limits<unsigned long long>::max());
}

// The two rows around 1.797693134862315e308 straddle the overflow point: the one ending in 7 is
// the largest double, while the one ending in 9 would round to infinity and is out of range.
TEST(NumberText, RealsAreDecimalReadToTheNearestDouble) {
  const struct {
    const char* text;
    NumberRead read;
    double value;  // when read, or set below precision
  } cases[] = {
      {"1e-16", NumberRead::Ok, 1e-16},
      {"0.1", NumberRead::Ok, 0.1},
      {"+2.5E+3", NumberRead::Ok, 2500.0},
      {"5.", NumberRead::Ok, 5.0},
      {".5", NumberRead::Ok, 0.5},
      {"010", NumberRead::Ok, 10.0},
      {"12.345678901234567", NumberRead::Ok, 12.345678901234567},
      {"1.7976931348623157e308", NumberRead::Ok, std::numeric_limits<double>::max()},
      {"1.7976931348623159e308", NumberRead::OutOfRange, 0.0},
      {"1e400", NumberRead::OutOfRange, 0.0},
      {"1e-320", NumberRead::BelowPrecision, 1e-320},  // a subnormal: fewer digits than it was given
      {"-1e-400", NumberRead::BelowPrecision, -0.0},
      {"", NumberRead::Empty, 0.0},
      {"inf", NumberRead::Malformed, 0.0},
      {"nan", NumberRead::Malformed, 0.0},
      {"0x1p3", NumberRead::Malformed, 0.0},
      {"1d5", NumberRead::Malformed, 0.0},
      {"1e", NumberRead::Malformed, 0.0},
      {".", NumberRead::Malformed, 0.0},
      {" 1", NumberRead::Malformed, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    double v = -99.0;
    EXPECT_EQ(fe::read_real(c.text, v), c.read);
    // Unlike a refusal, BelowPrecision still stores the nearest double, so the caller can decide
    // whether the lost digits matter. "1e-320" therefore leaves 1e-320 in v, and "1e400" leaves
    // -99.
    const bool set = c.read == NumberRead::Ok || c.read == NumberRead::BelowPrecision;
    // Exact equality is intended, since the reader must give the nearest double. Negative zero
    // equals zero under this comparison, so the "-1e-400" row does not check the sign.
    EXPECT_EQ(v, set ? c.value : -99.0);
  }
}

// The command-line form: CLI11 is handed text it reads back as exactly the
// value read here, and the refusals say why.
TEST(NumberText, CommandLineValidatorsHandCli11WhatItCannotMisread) {
  std::string text = "010";
  // A validator returns an empty string to accept and a message to refuse. It also rewrites its
  // argument in place, which is why text has become "10" on the next line.
  EXPECT_EQ(fetools::decimal_integer<int>()(text), "");
  EXPECT_EQ(text, "10");
  text = "0x10";
  EXPECT_EQ(fetools::decimal_integer<int>()(text), "'0x10' is not a decimal integer");
  text = "0";
  // A single argument sets the lower bound only; the upper one stays at the largest int, as the
  // message shows.
  EXPECT_EQ(fetools::decimal_integer(1)(text), "'0' is out of range: 1 to 2147483647");
  text = "";
  EXPECT_EQ(fetools::decimal_real()(text), "the value is empty");
  // a decimal long double rounds differently in rare cases: the hex form is exact
  for (const char* given : {"0.1", "1e-16", "2.9543218612670902e-05", "9007199254740993", "1.0000000000000002"}) {
    SCOPED_TRACE(given);
    // The validator overwrites text, so each round starts again from the given spelling. Among
    // them, 9007199254740993 is 2^53 + 1, exactly halfway between two doubles, where rounding is
    // most easily got wrong.
    text = given;
    ASSERT_EQ(fetools::decimal_real()(text), "");
    double handed = 0.0, expected = 0.0;
    // This is CLI11's own conversion, applied to the rewritten text, so the comparison below
    // covers the whole path an option's value takes.
    ASSERT_TRUE(CLI::detail::lexical_cast(text, handed)) << text;
    ASSERT_EQ(fe::read_real(given, expected), NumberRead::Ok);
    EXPECT_EQ(handed, expected);
  }
}

// The same text is the same number to the setup tool, to plan, to the
// manifest and to the knock-on file.
TEST(NumberText, EveryToolReadsALeadingZeroAsDecimal) {
  fe::testing::TempDir scratch;
  const fs::path setup = tool("fecascade-setup"), campaign = tool("fecascade-campaign");
  if (!fs::exists(setup) || !fs::exists(campaign)) GTEST_SKIP() << "tools not built";

  // Taken as octal, 010 would be 8, 0100 would be 64 and 0600 would be 384, so the files would
  // differ from the plain run's. 04 and 07 are the same number in either base.
  const auto zeros = run(setup, {"--dir", (scratch.path() / "zeros").string(), "--cells", "4,04,010", "--steps",
                                 "0600", "--start", "0100", "--seed", "010", "--he", "010", "--fixed-layers", "07"});
  const auto plain = run(setup, {"--dir", (scratch.path() / "plain").string(), "--cells", "4,4,10", "--steps", "600",
                                 "--start", "100", "--seed", "10", "--he", "10", "--fixed-layers", "7"});
  ASSERT_EQ(zeros.status, 0) << zeros.err;
  ASSERT_EQ(plain.status, 0) << plain.err;
  for (const char* file : {"EAMVOK.DAT", "STR.DAT", "PKA.DAT"})
    EXPECT_EQ(fe::testing::read_file(scratch.path() / "zeros" / file),
              fe::testing::read_file(scratch.path() / "plain" / file))
        << file;

  // plan's campaign seed and counts
  const auto planned = [&](const char* dir, const char* seed, const char* cascades) {
    // Each call plans into its own folder, so the comparison also relies on campaign.tsv not
    // depending on that folder's name.
    const auto r = run(campaign, {"plan", (scratch.path() / dir).string(), "--cells", "4", "--cascades", cascades,
                                  "--seed", seed});
    // EXPECT is needed here because the fatal ASSERT macros cannot be used in a function that
    // returns a value.
    EXPECT_EQ(r.status, 0) << r.err;
    return fe::testing::read_file(scratch.path() / dir / "campaign.tsv");
  };
  EXPECT_EQ(planned("c-zeros", "010", "02"), planned("c-plain", "10", "2"));

  // the manifest and PKA.DAT read the same text as ten too
  fecampaign::Manifest m = fecampaign::parse_manifest(
      "folder\tcells\ttemp\tenergy\tdirection\tseed\tsteps\na\t010\t300\t1450\trandom\t010\t0600\n", "m.tsv");
  EXPECT_EQ(m.cascades.at(0).settings.cells[0], 10);
  EXPECT_EQ(m.cascades.at(0).settings.seed, 10);
  EXPECT_EQ(m.cascades.at(0).settings.steps, 600);
  EXPECT_EQ(fe::read_knock_on_text("PKA.DAT", "e\n1450\nd\n0 1 1\ns\n010\n").seed, 10);
}

// Every tool refuses, naming the option and writing nothing, a value that
// is empty, not a decimal number, or one its files cannot carry.
TEST(NumberText, ToolsRefuseWhatTheyCannotReadNamingTheOption) {
  fe::testing::TempDir scratch;
  // The test never creates this folder, so if it exists after a run, the tool made it.
  const fs::path out = scratch.path() / "out";
  const std::string dir = out.string();
  const struct {
    const char* program;
    std::vector<std::string> args;
    // Matched as a prefix, so a row may stop before the end of the real message, such as at "is
    // out of range".
    std::string message;  // after "<program>: error: "
  } cases[] = {
      {"fecascade-setup", {"--dir", dir, "--pka-dir", ""}, "--pka-dir: the value is empty"},
      {"fecascade-setup", {"--dir", ""}, "--dir: the value is empty"},
      {"fecascade-setup", {"--dir", dir, "--cells", ""}, "--cells: the value is empty"},
      {"fecascade-setup", {"--dir", dir, "--he-site", ""}, "--he-site: the value is empty"},
      {"fecascade-setup", {"--dir", dir, "--cells", "0x10"}, "--cells: '0x10' is not a decimal integer"},
      {"fecascade-setup", {"--dir", dir, "--steps", " 600"}, "--steps: ' 600' is not a decimal integer"},
      {"fecascade-setup", {"--dir", dir, "--seed", "4294967296"}, "--seed: '4294967296' is out of range"},
      {"fecascade-setup", {"--dir", dir, "--temp", "inf"}, "--temp: 'inf' is not a decimal number"},
      {"fecascade-setup", {"--dir", dir, "--dt", "0x1p-53"}, "--dt: '0x1p-53' is not a decimal number"},
      {"fecascade-setup", {"--dir", dir, "--rhob1", "1e400"}, "--rhob1: '1e400' is beyond the largest real"},
      {"fecascade-setup", {"--dir", dir, "--dt", "1e-320"}, "--dt: '1e-320' is too near zero to keep full precision"},
      {"fecascade-setup", {"--dir", dir, "--pka", "0,0,1e-400"}, "--pka: '1e-400' is too near zero"},
      {"fecascade-setup", {"--dir", dir, "--pka-dir", "1,0,inf"}, "--pka-dir 1,0,inf: expected three reals"},
      {"fecascade-campaign", {"plan", dir, "--cascades", "0x2"}, "--cascades: '0x2' is not a decimal integer"},
      {"fecascade-campaign", {"plan", dir, "--cascades", "0"}, "--cascades: '0' is out of range: 1 to"},
      {"fecascade-campaign", {"plan", dir, "--cascades", "1", "--seed", "-1"}, "--seed: '-1' is out of range"},
      {"fecascade-campaign", {"plan", dir, "--from", ""}, "--from: the value is empty"},
      {"fecascade-campaign", {"plan", "", "--cascades", "1"}, "DIR: the value is empty"},
      {"fecascade-campaign", {"plan", dir, "--cascades", "1", "--temps", "300", ""}, "--temps: the value is empty"},
      {"fecascade-campaign", {"plan", dir, "--cascades", "1", "--temps", "1e-320"},
       "--temps 1e-320: too near zero to keep full precision"},
      {"fecascade-campaign", {"run", dir, "--engine", ""}, "--engine: the value is empty"},
      {"fecascade-campaign", {"run", dir, "--engine", "local", "--jobs", "0x2"}, "--jobs: '0x2' is not a decimal"},
      {"fecascade-campaign", {"run", dir, "--engine", "slurm", "--partition", ""}, "--partition: the value is empty"},
      {"fecascade-campaign", {"task", dir, "1", "--threads", "010x"}, "--threads: '010x' is not a decimal integer"},
      {"fecascade-analyze", {""}, "RUN_DIR: the value is empty"},
  };
  for (const auto& c : cases) {
    std::string shown = c.program;
    // Quotes make an empty argument or a leading space, as in ' 600', visible in a failure trace.
    for (const std::string& a : c.args) shown += " '" + a + "'";
    SCOPED_TRACE(shown);
    // Skipping leaves the whole test, so the rows after the first missing tool are not run either.
    if (!fs::exists(tool(c.program))) GTEST_SKIP() << c.program << " not built";
    // Clears whatever an earlier row may have written, so that one wrong write is not blamed on
    // the rows after it.
    fs::remove_all(out);
    const auto r = run(tool(c.program), c.args);
    EXPECT_EQ(r.status, 1);
    // Searching backwards from position 0 can match only at the very start, so this requires the
    // error to be the first thing on standard error.
    EXPECT_EQ(r.err.rfind(std::string(c.program) + ": error: " + c.message, 0), 0u) << r.err;
    EXPECT_FALSE(fs::exists(out)) << "written on a refusal";
  }
}

}  // namespace
