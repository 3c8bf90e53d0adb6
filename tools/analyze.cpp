// fecascade-analyze: turns a cascade run into a trajectory for viewers
// (cascade.extxyz), a defect table (defects.csv), a table of the defect
// clusters at the end (clusters.csv) and a report page (report.html), all
// written into the run folder. It takes only the files that belong to the
// run the input files describe, and analyses a run that is unfinished
// (still running, or stopped) up to its last complete snapshot.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <string>

#include "analyze/runanalysis.hpp"
#include "driver/signals.hpp"
#include "program.hpp"

namespace {

namespace fs = std::filesystem;
using namespace fea;

constexpr const char* PROGRAM = "fecascade-analyze";

void analyse(const fs::path& dir, const AnalyseOptions& options) {
  const RunData run = analyse_run(dir, options);
  auto warn = [](const std::string& what) { std::fprintf(stderr, "%s: warning: %s\n", PROGRAM, what.c_str()); };
  if (!run.status_notice.empty()) warn(run.status_notice);
  for (const auto& p : run.problems) warn(p);
  for (const auto& w : run.warnings) warn(w);
  const std::string trajectory = options.trajectory ? std::string(TRAJECTORY) + ", " : "";
  std::printf("%zu snapshots; wrote %s%s, %s and %s in %s\n", run.defects.size(), trajectory.c_str(), DEFECT_TABLE,
              CLUSTER_TABLE, REPORT, run.dir.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Analyses a fecascade run: writes cascade.extxyz (trajectory), defects.csv (Wigner-Seitz defects and\n"
               "their clusters per snapshot), clusters.csv (the clusters of the last snapshot) and report.html (plots,\n"
               "pictures of the cascade and a summary) into the run folder. A run that is still going or stopped\n"
               "early is analysed up to its last complete snapshot."};
  std::string dir;
  app.add_option("RUN_DIR", dir, "folder the run was made in (with STR.DAT, EAMVOK.DAT and its output)")
      ->required()
      ->check(CLI::ExistingDirectory);
  AnalyseOptions options;
  bool no_trajectory = false;
  app.add_flag("--no-trajectory", no_trajectory,
               "write no cascade.extxyz (every snapshot in full, large for a large run); an earlier one stays");
  if (const int status = fetools::parse_command_line(app, argc, argv, PROGRAM); status >= 0) return status;
  try {
    fe::install_signal_handlers();
    options.trajectory = !no_trajectory;
    analyse(dir, options);
    return fetools::finish_standard_output(PROGRAM) ? 0 : 1;
  } catch (const fe::StopRequested& e) {
    std::fprintf(stderr, "%s: %s\n", PROGRAM, e.what());
    return e.exit_status();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: error: %s\n", PROGRAM, e.what());
    return 1;
  }
}
