// Every output stream of a run: the console and the log files, each started
// afresh by its first record.
#pragma once

#include "core/outfile.hpp"

namespace fe {

struct Outputs {
  OutFile console = OutFile::console();
  OutFile energy_log{"fort.66", OutFile::Mode::Log};
  OutFile kinetic_log{"fort.19", OutFile::Mode::Log};
  OutFile msd_log{"fort.8", OutFile::Mode::Log};
  OutFile ratio_log{"fort.11", OutFile::Mode::Log};
  OutFile pair_distribution{"fort.33", OutFile::Mode::Log};
  OutFile structure_factor{"fort.34", OutFile::Mode::Log};
  OutFile snapshot_log{"fort.99", OutFile::Mode::Log};

  // Writes out every buffer, so that each file is complete up to now.
  void flush_all();
  // Closes every file that was opened; failures are fatal.
  void close_all();
};

}  // namespace fe
