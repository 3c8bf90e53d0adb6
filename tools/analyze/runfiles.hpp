// Reading a finished run: its input files, its logs and its snapshots.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "analyze/sites.hpp"

namespace fea {

struct AnalyzeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What the run was given.
struct RunInput {
  Box box;                     // half edges, Angstrom
  double dt = 0.0;             // s
  int nstep = 0;               // last step
  int nstart = 0;              // first analysed step
  double temp = 0.0;           // K
  std::vector<Vec3> start;     // starting sites, Angstrom
  std::vector<int> species;    // 1 iron, 2 helium
  std::vector<int> cls;        // 1 free, 2 boundary, 3 fixed
};

RunInput read_run_input(const std::filesystem::path& dir);

// One line of the snapshot log.
struct SnapshotSummary {
  int step = 0;
  Vec3 pka_velocity;  // Angstrom/s
  int ndfun = 0;
  int ndfun2 = 0;
};

// A log of list records, each of `width` values; a record may span lines.
// Returns no value when the run did not write the file.
std::optional<std::vector<std::vector<double>>> read_records(const std::filesystem::path& file, int width);

std::optional<std::vector<SnapshotSummary>> read_snapshot_log(const std::filesystem::path& file);

// Positions of snapshot k (1-based): one line of three reals per atom.
std::vector<Vec3> read_snapshot(const std::filesystem::path& file, std::size_t atoms);

// File name of snapshot k: ST001.DAT ... ST999.DAT, ST1000.DAT ...
std::string snapshot_file_name(int k);

}  // namespace fea
