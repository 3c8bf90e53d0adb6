// Reading a run folder: the input files, and of the logs and snapshots there
// only those that belong to the run the inputs describe.
#pragma once

#include <array>
#include <ctime>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "analyze/sites.hpp"
#include "defects/defectfile.hpp"
#include "integrate/protocol.hpp"

namespace fea {

struct AnalyzeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What the run was given.
struct RunInput {
  Box box;                     // half edges, Angstrom
  double a0 = 0.0;             // lattice constant, Angstrom
  double dt = 0.0;             // s
  int nstep = 0;               // last step
  int nstart = 0;              // first analysed step
  double temp = 0.0;           // K
  std::vector<Vec3> start;     // starting sites, Angstrom
  std::vector<int> species;    // 1 iron, 2 helium
  std::vector<int> cls;        // 1 free, 2 boundary, 3 fixed
  // Atom 1's launch and the random start: from PKA.DAT when the run has
  // one, else the usual launch along (0, 1, 1) from state 0.
  bool knock_on_file = false;
  double knock_on_energy = 0.0;  // eV
  std::array<double, 3> knock_on_direction = {0.0, 1.0, 1.0};
  int random_start = 0;
  // The cascade protocol, when the folder holds PROTOCOL.DAT: the run then
  // followed it in place of the fixed model, and times are in ps, not steps.
  std::optional<fe::Protocol> protocol;
  bool is_helium(std::size_t atom) const { return species[atom] == 2; }
  // When the newest of the input files was last written: no file of this
  // run is older.
  timespec inputs_written{};
  // When the final structure was written, once the run is known to have
  // finished (mark_finished): the run writes it last, so no file of this
  // run is newer.
  std::optional<timespec> finished_written;
  bool finished() const { return finished_written.has_value(); }
};

RunInput read_run_input(const std::filesystem::path& dir);

// Whether the file `name` in the run folder is this run's. Not there: false.
// There but not this run's (older than the inputs, newer than the final
// structure of a finished run, one the run's settings do not write, not a
// regular file): false, and `warnings` gets why it is left out.
bool belongs_to_run(const std::filesystem::path& dir, std::string_view name, const RunInput& in,
                    std::vector<std::string>& warnings);

// Whether `name` is one of the files of the quench that ends a protocol
// run: written after the final structure, not before it as the others.
bool is_quench_output(std::string_view name);

// Whether the run has finished: its final structure (STRY50.DAT) is there
// and is this run's. If so, `in` records when it was written.
bool mark_finished(const std::filesystem::path& dir, RunInput& in, std::vector<std::string>& warnings);

using Records = std::vector<std::vector<double>>;

// A log of this run (fort.66, fort.19, fort.8, fort.11, fort.33, fort.34,
// fort.99), read strictly; no value when the run has not written it. Of a
// finished run (mark_finished) every log must hold every record up to the
// last step; of an unfinished one, a cut last record is left out with a
// warning.
std::optional<Records> read_run_log(const std::filesystem::path& dir, std::string_view name, const RunInput& in,
                                    std::vector<std::string>& warnings);

// The potential energy at the last step of the finished run in `dir`, from
// its energy log (fort.66, or energy.csv of a protocol run) read as above. Throws naming the file and line,
// or saying why the run or its log is not taken.
double final_potential_energy(const std::filesystem::path& dir);

// One line of the snapshot log.
struct SnapshotSummary {
  int step = 0;
  Vec3 pka_velocity;  // Angstrom/s
  int ndfun = 0;
  int ndfun2 = 0;
};

std::vector<SnapshotSummary> snapshot_summaries(const Records& log);

// Numbers of this run's snapshots in the folder, 1, 2, ... up to the first
// one missing; the others there are named in `warnings`. A fixed-model run
// writes one every 20 steps, a protocol run one every snapshot interval.
int snapshots_written(const RunInput& in);
// Whether the run's snapshots are defect snapshots (DEF<k>.xyz: a protocol
// run with snapshot-form defects) rather than full structures (ST<k>.DAT).
bool defect_snapshots(const RunInput& in);
// The name of the run's snapshot k in the form it writes.
std::string run_snapshot_name(const RunInput& in, int k);

// Numbers of this run's snapshots in the folder, 1, 2, ... up to the first
// one missing; the others there are named in `warnings`.
std::vector<int> run_snapshots(const std::filesystem::path& dir, const RunInput& in,
                               std::vector<std::string>& warnings);

// Positions of a snapshot: exactly one line of three reals per atom of the
// run, each finite and within one box edge of the box.
std::vector<Vec3> read_snapshot(const std::filesystem::path& file, const RunInput& in);

// A defect snapshot of the run, read strictly (defects/defectfile.hpp),
// its positions within one box edge of the box; throws AnalyzeError naming
// the file and line.
fe::defects::DefectSnapshot read_defect_snapshot_file(const std::filesystem::path& file, const RunInput& in);

}  // namespace fea
