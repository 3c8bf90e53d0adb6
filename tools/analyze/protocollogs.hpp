// The logs of a protocol run (a folder with PROTOCOL.DAT): the energy log
// energy.csv and the snapshot times snapshots.csv, both CSV with a header
// line. Their columns are found by name, so a column added later (or put
// in another place) does not break the reading. Read strictly: a field
// that is not a finite number, a row with too few or too many fields, a
// time out of order or beyond the run is an error naming the file and the
// line; only in the last line of a run that is unfinished is it a warning,
// and that line is left out.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "analyze/runfiles.hpp"

namespace fea {

// One row of energy.csv.
struct EnergyRow {
  double time_ps = 0.0;
  double temperature = 0.0;  // K
  double potential = 0.0;    // eV
  double kinetic = 0.0;      // eV
  double total = 0.0;        // eV
  double taken_out = 0.0;    // eV the border thermostat took out since the launch
  double electronic_loss = 0.0;  // eV the electronic stopping took out since the launch
  double fastest = 0.0;      // eV, the kinetic energy of the fastest atom
};

// One row of snapshots.csv: row k is snapshot k.
struct SnapshotTime {
  int step = 0;
  double time_ps = 0.0;
};

// The most snapshots a run of this protocol writes: one at the first step
// at or past each multiple of the snapshot interval, up to the run's end.
int protocol_snapshot_bound(const fe::Protocol& p);

// The run's energy log; no value when the run has not written it (named in
// `warnings` when it should have). A finished run's log starts at time 0
// and reaches the run's end.
std::optional<std::vector<EnergyRow>> read_energy_log(const std::filesystem::path& dir, const RunInput& in,
                                                      std::vector<std::string>& warnings);

// The time of each snapshot, likewise.
std::optional<std::vector<SnapshotTime>> read_snapshot_times(const std::filesystem::path& dir, const RunInput& in,
                                                             std::vector<std::string>& warnings);

// What quench.csv says of the quench that ended the run.
struct QuenchSummary {
  long long steps = 0;          // FIRE steps taken
  double energy_before = 0.0;   // eV, potential energy of the hot final structure
  double energy_after = 0.0;    // eV, of the quenched one
  double largest_force = 0.0;   // eV/A, at the end
  double tolerance = 0.0;       // eV/A, the protocol's quench-force
  bool converged() const { return largest_force < tolerance; }
};

// The quench log of a finished run whose protocol quenches; no value when
// it is not there or not this run's (said in `warnings`). Its steps count
// from 0 by one, at most quench-steps of them.
std::optional<QuenchSummary> read_quench_log(const std::filesystem::path& dir, const RunInput& in,
                                             std::vector<std::string>& warnings);

// The run's health in this mode: total plus taken-out energy plus the
// electronic loss stays at its
// value in the first row, within 0.1 % of the knock-on energy (or, with no
// knock-on, 1e-5 eV per atom).
struct EnergyHealth {
  double largest_drift = 0.0;  // eV, the largest |total + taken out + electronic loss - first total| of any row
  double final_drift = 0.0;    // eV, signed, at the last row
  double limit = 0.0;          // eV
  bool knock_on = false;       // the limit is a share of the knock-on energy (else per atom)
  bool exceeded() const { return largest_drift > limit; }
};
// What the run keeps: total + taken out + electronic loss, eV.
double kept_energy(const EnergyRow& r);
EnergyHealth energy_health(const std::vector<EnergyRow>& rows, const RunInput& in);

// How far the drift is from the limit, in words, for the report and the
// warning: "0.0123 eV, 0.0062 % of the knock-on energy (limit 0.1 %, 0.2 eV)".
std::string drift_text(const EnergyHealth& h, const RunInput& in);

}  // namespace fea
