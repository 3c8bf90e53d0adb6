// The whole analysis of one run folder, as a library function: what
// fecascade-analyze does, and what the campaign tool runs for each finished
// cascade.
#pragma once

#include <filesystem>

#include "analyze/report.hpp"

namespace fea {

// What the analysis writes into the run folder.
inline constexpr const char* TRAJECTORY = "cascade.extxyz";
inline constexpr const char* DEFECT_TABLE = "defects.csv";
inline constexpr const char* CLUSTER_TABLE = "clusters.csv";
inline constexpr const char* REPORT = "report.html";

// What an analysis writes besides its tables and report.
struct AnalyseOptions {
  // cascade.extxyz, every snapshot in full: large for a large run, so the
  // campaign's collect writes it only when asked.
  bool trajectory = true;
};

// Analyses the run in `dir` and writes the four files there (three without
// the trajectory), each whole, replacing those of an earlier analysis only
// once every one is complete.
// Returns the run's data, with its notice (an unfinished run), problems
// and warnings for the caller to show. Throws on input it cannot read or
// files it cannot write; a stop asked for by a signal ends it between
// snapshots (fe::StopRequested).
RunData analyse_run(const std::filesystem::path& dir, const AnalyseOptions& options = {});

}  // namespace fea
