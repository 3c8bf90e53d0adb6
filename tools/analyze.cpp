// fecascade-analyze: turns a cascade run into a trajectory for viewers
// (cascade.extxyz), a defect table (defects.csv) and a report page
// (report.html), all written into the run folder. It takes only the files
// that belong to the run the input files describe, and analyses a run that
// is unfinished (still running, or stopped) up to its last complete snapshot.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <string>

#include "analyze/extxyz.hpp"
#include "analyze/report.hpp"
#include "analyze/runfiles.hpp"
#include "analyze/sites.hpp"
#include "core/fileio.hpp"
#include "core/runfolder.hpp"
#include "driver/signals.hpp"
#include "program.hpp"

namespace {

namespace fs = std::filesystem;
using namespace fea;

constexpr const char* PROGRAM = "fecascade-analyze";

// The run's logs; a cut last record of an unfinished run is left out.
std::vector<SnapshotSummary> read_logs(const fs::path& dir, RunData& run, bool unfinished) {
  auto log = [&](std::string_view name) { return read_run_log(dir, name, run.input, unfinished, run.warnings); };
  run.energy = log(fe::ENERGY_LOG);
  run.kinetic = log(fe::KINETIC_LOG);
  run.msd = log(fe::MSD_LOG);
  run.pairs = log(fe::PAIR_DISTRIBUTION_LOG);
  run.structure = log(fe::STRUCTURE_FACTOR_LOG);
  const auto summaries = log(fe::SNAPSHOT_LOG);
  return summaries ? snapshot_summaries(*summaries) : std::vector<SnapshotSummary>{};
}

// Goes through the snapshots in order: one trajectory frame and one
// Wigner-Seitz count each. The last snapshot of an unfinished run may be
// cut short (written by a run that stopped); it is then left out.
void analyse_snapshots(const fs::path& dir, RunData& run, const std::vector<int>& snapshots,
                       const std::vector<SnapshotSummary>& log, bool unfinished, std::FILE* xyz) {
  const RunInput& in = run.input;
  const SiteGrid grid(in.start, in.box);
  write_extxyz_frame(xyz, {0, 0.0, &in.start}, in.box, in.start, in.species, in.cls);
  for (const int k : snapshots) {
    const std::string name = fe::snapshot_name(k);
    fe::stop_if_requested_while("analysing " + name);
    std::vector<Vec3> pos;
    try {
      pos = read_snapshot(dir / name, in.start.size());
    } catch (const std::runtime_error& e) {
      if (!unfinished || k != snapshots.back()) throw;
      run.warnings.push_back(std::string(e.what()) + "; the run is unfinished, so this last snapshot is left out");
      break;
    }
    DefectRow row;
    row.step = fe::SNAPSHOT_EVERY * k;
    row.time_ps = row.step * in.dt * 1e12;
    const DefectSites d = find_defects(grid, pos);
    row.vacancies = static_cast<int>(d.vacancies.size());
    row.interstitials = static_cast<int>(d.interstitials.size());
    if (static_cast<std::size_t>(k) <= log.size()) row.logged = log[k - 1];
    write_extxyz_frame(xyz, {row.step, row.time_ps, &pos}, in.box, in.start, in.species, in.cls);
    run.defects.push_back(row);
  }
  if (unfinished) return;
  const std::size_t expected = static_cast<std::size_t>(fe::snapshot_count(in.nstep));
  if (run.defects.size() < expected)
    run.problems.push_back("The run finished, but only " + std::to_string(run.defects.size()) + " of its " +
                           std::to_string(expected) + " snapshots are here.");
  if (log.size() != run.defects.size())
    run.problems.push_back("fort.99 has " + std::to_string(log.size()) + " lines for " +
                           std::to_string(run.defects.size()) + " snapshot files.");
}

std::string unfinished_notice(const RunData& run) {
  std::string notice = "This run is unfinished: there is no STRY50.DAT of it, so it is still running or it stopped "
                       "before its last step, " + std::to_string(run.input.nstep) + ". ";
  if (run.defects.empty()) return notice + "It has no complete snapshot yet; only its logs are shown.";
  return notice + "Analysed up to step " + std::to_string(run.defects.back().step) + ", its last complete snapshot (" +
         fe::snapshot_name(static_cast<int>(run.defects.size())) + ").";
}

void write_defects_csv(std::FILE* f, const RunData& run) {
  std::fprintf(f, "time_ps,step,vacancies,interstitials,ndfun,ndfun2,pka_kinetic_ev\n");
  for (const DefectRow& r : run.defects) {
    std::fprintf(f, "%.10g,%d,%d,%d", r.time_ps, r.step, r.vacancies, r.interstitials);
    if (r.logged)
      std::fprintf(f, ",%d,%d,%.10g\n", r.logged->ndfun, r.logged->ndfun2, kinetic_energy_ev(r.logged->pka_velocity));
    else
      std::fprintf(f, ",,,\n");
  }
}

void analyse(const fs::path& dir) {
  RunData run;
  fs::path shown = fs::absolute(dir).lexically_normal();
  if (shown.filename().empty()) shown = shown.parent_path();  // no trailing separator
  run.dir = shown.string();
  run.input = read_run_input(dir);
  const bool finished = belongs_to_run(dir, fe::FINAL_STRUCTURE, run.input, run.warnings);
  const std::vector<int> snapshots = run_snapshots(dir, run.input, run.warnings);
  const std::vector<SnapshotSummary> log = read_logs(dir, run, !finished);

  // The three outputs are written in full before any replaces the one of
  // an earlier analysis: a failure leaves the earlier set as it was.
  fe::WholeFile xyz((dir / "cascade.extxyz").string(), fe::Existing::Replace);
  analyse_snapshots(dir, run, snapshots, log, !finished, xyz.stream());
  fe::WholeFile csv((dir / "defects.csv").string(), fe::Existing::Replace);
  write_defects_csv(csv.stream(), run);
  if (!finished) run.status_notice = unfinished_notice(run);
  fe::WholeFile report((dir / "report.html").string(), fe::Existing::Replace);
  report.write(render_report(run));
  xyz.commit();
  csv.commit();
  report.commit();

  auto warn = [](const std::string& what) { std::fprintf(stderr, "%s: warning: %s\n", PROGRAM, what.c_str()); };
  if (!run.status_notice.empty()) warn(run.status_notice);
  for (const auto& p : run.problems) warn(p);
  for (const auto& w : run.warnings) warn(w);
  std::printf("%zu snapshots; wrote cascade.extxyz, defects.csv and report.html in %s\n", run.defects.size(),
              run.dir.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Analyses a fecascade run: writes cascade.extxyz (trajectory), defects.csv (Wigner-Seitz defects per\n"
               "snapshot) and report.html (plots and summary) into the run folder. A run that is still going or\n"
               "stopped early is analysed up to its last complete snapshot."};
  std::string dir;
  app.add_option("RUN_DIR", dir, "folder the run was made in (with STR.DAT, EAMVOK.DAT and its output)")
      ->required()
      ->check(CLI::ExistingDirectory);
  if (const int status = fetools::parse_command_line(app, argc, argv, PROGRAM); status >= 0) return status;
  try {
    fe::install_signal_handlers();
    analyse(dir);
    return fetools::finish_standard_output(PROGRAM) ? 0 : 1;
  } catch (const fe::StopRequested& e) {
    std::fprintf(stderr, "%s: %s\n", PROGRAM, e.what());
    return e.exit_status();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: error: %s\n", PROGRAM, e.what());
    return 1;
  }
}
