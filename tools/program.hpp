// What the tools around fecascade share at their entry and exit: usage
// errors end a tool with status 1 and a message that starts with its name,
// and a standard output that cannot be written is a failure, not a silence.
#pragma once

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/environment.hpp"

namespace fetools {

// Parses the command line. Returns -1 to go on, or the status to end with:
// 0 after --help, 1 after a usage error ("<program>: error: ... (see --help)").
// Going on, it first warns of FECASCADE_ settings no program reads.
inline int parse_command_line(CLI::App& app, int argc, char** argv, const char* program) {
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
