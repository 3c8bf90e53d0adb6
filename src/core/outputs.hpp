// Every output stream of a run: the console and the log files, each started
// afresh by its first record.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/outfile.hpp"
#include "core/runfolder.hpp"

namespace fe {

struct Outputs {
  Outputs() = default;
  // With the console elsewhere than standard output.
  explicit Outputs(OutFile console_stream) : console(std::move(console_stream)) {}

  OutFile console = OutFile::console();
  OutFile energy_log{std::string(ENERGY_LOG), OutFile::Mode::Log};
  OutFile kinetic_log{std::string(KINETIC_LOG), OutFile::Mode::Log};
  OutFile msd_log{std::string(MSD_LOG), OutFile::Mode::Log};
  OutFile ratio_log{std::string(RATIO_LOG), OutFile::Mode::Log};
  OutFile pair_distribution{std::string(PAIR_DISTRIBUTION_LOG), OutFile::Mode::Log};
  OutFile structure_factor{std::string(STRUCTURE_FACTOR_LOG), OutFile::Mode::Log};
  OutFile snapshot_log{std::string(SNAPSHOT_LOG), OutFile::Mode::Log};
  // Written by a protocol run only; not among logs(), whose list is the
  // fixed model's.
  OutFile protocol_energy_log{std::string(PROTOCOL_ENERGY_LOG), OutFile::Mode::Log};
  OutFile protocol_snapshot_log{std::string(PROTOCOL_SNAPSHOT_LOG), OutFile::Mode::Log};

  // The part of a snapshot each thread formats, kept from one snapshot to
  // the next.
  std::vector<std::string> snapshot_parts;
  // Length of each snapshot written, in bytes: snapshot_bytes[k-1] for
  // snapshot k.
  std::vector<std::uint64_t> snapshot_bytes;

  // The logs, in the order of LOG_FILES.
  std::array<OutFile*, 7> logs() {
    return {&energy_log, &kinetic_log, &msd_log, &ratio_log, &pair_distribution, &structure_factor, &snapshot_log};
  }
  std::array<const OutFile*, 7> logs() const {
    return {&energy_log, &kinetic_log, &msd_log, &ratio_log, &pair_distribution, &structure_factor, &snapshot_log};
  }

  // The protocol's logs, in the order of PROTOCOL_LOG_FILES.
  std::array<OutFile*, 2> protocol_logs() { return {&protocol_energy_log, &protocol_snapshot_log}; }
  std::array<const OutFile*, 2> protocol_logs() const { return {&protocol_energy_log, &protocol_snapshot_log}; }

  // Writes out every buffer, so that each file is complete up to now.
  void flush_all();
  // Closes every file that was opened; failures are fatal.
  void close_all();
  // After a fatal error: writes out what every stream still holds, going on
  // past a stream that fails, so that one broken file costs no others.
  void flush_all_after_error() noexcept;

 private:
  std::array<OutFile*, 10> all() {
    return {&console,           &energy_log,       &kinetic_log,  &msd_log,
            &ratio_log,         &pair_distribution, &structure_factor, &snapshot_log,
            &protocol_energy_log, &protocol_snapshot_log};
  }
};

}  // namespace fe
