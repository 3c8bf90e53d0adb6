// Every output stream of a run: the console and the log files, each started
// afresh by its first record.
#pragma once

#include <array>
#include <string>
#include <vector>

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

  // Text buffers of the snapshots, kept from one snapshot to the next: the
  // whole file, and the part each thread formats.
  std::string snapshot_text;
  std::vector<std::string> snapshot_parts;

  // Writes out every buffer, so that each file is complete up to now.
  void flush_all();
  // Closes every file that was opened; failures are fatal.
  void close_all();
  // After a fatal error: writes out what every stream still holds, going on
  // past a stream that fails, so that one broken file costs no others.
  void flush_all_after_error() noexcept;

 private:
  std::array<OutFile*, 8> all() {
    return {&console, &energy_log, &kinetic_log, &msd_log, &ratio_log, &pair_distribution, &structure_factor,
            &snapshot_log};
  }
};

}  // namespace fe
