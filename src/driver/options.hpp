// The command line of fecascade: without options a run starts afresh in
// the working directory and writes its console to standard output.
#pragma once

#include <string>

#include "core/outfile.hpp"

namespace fe {

struct RunOptions {
  std::string console;  // --console FILE: the console goes there ("" : standard output)
  bool resume = false;  // --resume: go on from the checkpoint in the working directory

  // The console stream these options ask for (not opened yet).
  OutFile console_stream() const;
};

// Parses the command line into `options`. Returns -1 to go on, or the
// status to end with: 0 after --help, 1 after a usage error (said on
// standard error as "fecascade: error: ... (see --help)").
int parse_options(int argc, char** argv, RunOptions& options);

}  // namespace fe
