// What the tools around fecascade share at their entry and exit: usage
// errors end a tool with status 1 and a message that starts with its name,
// and a standard output that cannot be written is a failure, not a silence.
// Numbers on their command lines read as everywhere else (core/numbers.hpp):
// CLI11 on its own would take "010" for octal 8, "0x10" for 16, " 5" for 5,
// and reals through long double (rounded twice), hex, inf and nan.
#pragma once

#include <CLI/CLI.hpp>

#include <cerrno>
#include <concepts>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "core/environment.hpp"
#include "core/numbers.hpp"

namespace fetools {

// For an integer option: its value in decimal, from `low` to `high`. CLI11
// is then handed the plain digits, which it cannot misread.
template <std::integral T>
CLI::Validator decimal_integer(T low = std::numeric_limits<T>::min(), T high = std::numeric_limits<T>::max()) {
  return CLI::Validator(
      [low, high](std::string& text) -> std::string {
        T value{};
        switch (fe::read_integer(text, value, low, high)) {
          case fe::NumberRead::Ok:
            text = std::to_string(value);
            return "";
          case fe::NumberRead::Empty:
            return "the value is empty";
          case fe::NumberRead::OutOfRange:
            return "'" + text + "' is out of range: " + std::to_string(low) + " to " + std::to_string(high);
          default:
            return "'" + text + "' is not a decimal integer";
        }
      },
      low == 1 && high == std::numeric_limits<T>::max() ? "POSITIVE" : "");  // as --help shows CLI11's own
}

// For a real option: its value in decimal, read to the nearest double. CLI11
// is then handed that double in hexadecimal, which it reads back exactly.
inline CLI::Validator decimal_real() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        double value = 0.0;
        switch (fe::read_real(text, value)) {
          case fe::NumberRead::Ok: {
            char exact[40];
            std::snprintf(exact, sizeof exact, "%a", value);
            text = exact;
            return "";
          }
          case fe::NumberRead::Empty:
            return "the value is empty";
          case fe::NumberRead::OutOfRange:
            return "'" + text + "' is beyond the largest real, " + fe::LARGEST_REAL_TEXT;
          case fe::NumberRead::BelowPrecision:
            return "'" + text + "' is too near zero to keep full precision (below " +
                   fe::SMALLEST_FULL_PRECISION_TEXT + " in size); give 0 or a value at least that size";
          default:
            return "'" + text + "' is not a decimal number";
        }
      },
      "");
}

// Every option of the tool and its subcommands that takes a value refuses
// an empty one ("--dir ''"), before any other check of it: an empty value
// would otherwise read as the option not given, or as a name no file has.
inline void refuse_empty_values(CLI::App& app) {
  const CLI::Validator not_empty(
      [](std::string& text) { return text.empty() ? std::string("the value is empty") : std::string(); }, "");
  for (CLI::Option* option : app.get_options())
    if (option->get_type_size_max() > 0) option->transform(not_empty);  // a transform runs before the checks
  for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) refuse_empty_values(*sub);
}

// Parses the command line. Returns -1 to go on, or the status to end with:
// 0 after --help, 1 after a usage error ("<program>: error: ... (see --help)").
// Every option that takes a value refuses an empty one. Going on, it first
// warns of FECASCADE_ settings no program reads.
inline int parse_command_line(CLI::App& app, int argc, char** argv, const char* program) {
  refuse_empty_values(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "%s: error: %s (see --help)\n", program, e.what());
    return 1;
  }
  for (const std::string& w : fe::unknown_setting_warnings())
    std::fprintf(stderr, "%s: warning: %s\n", program, w.c_str());
  return -1;
}

// Writes out what standard output holds; false, with the reason on standard
// error, when it cannot.
inline bool finish_standard_output(const char* program) {
  if (std::fflush(stdout) == 0) return true;
  std::fprintf(stderr, "%s: error: cannot write standard output: %s\n", program, std::strerror(errno));
  return false;
}

}  // namespace fetools
