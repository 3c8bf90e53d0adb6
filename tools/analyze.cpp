// fecascade-analyze: turns a finished cascade run into a trajectory for
// viewers (cascade.extxyz), a defect table (defects.csv) and a report page
// (report.html), all written into the run folder.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "analyze/extxyz.hpp"
#include "analyze/report.hpp"
#include "analyze/runfiles.hpp"
#include "analyze/sites.hpp"

namespace {

namespace fs = std::filesystem;
using namespace fea;

constexpr int SNAPSHOT_EVERY = 20;  // steps between two snapshot files

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File create(const fs::path& path) {
  File f(std::fopen(path.c_str(), "w"));
  if (!f) throw AnalyzeError("cannot create " + path.string());
  return f;
}

void close_checked(File& f, const fs::path& path) {
  const bool failed = std::ferror(f.get()) != 0;
  if (std::fclose(f.release()) != 0 || failed) throw AnalyzeError("cannot write " + path.string());
}

void read_logs(const fs::path& dir, RunData& run) {
  run.energy = read_records(dir / "fort.66", 2);
  run.kinetic = read_records(dir / "fort.19", 4);
  run.msd = read_records(dir / "fort.8", 4);
  run.pairs = read_records(dir / "fort.33", 2);
  run.structure = read_records(dir / "fort.34", 2);
}

// Goes through the snapshots in order: one trajectory frame and one
// Wigner-Seitz count each.
void analyse_snapshots(const fs::path& dir, RunData& run, std::FILE* xyz) {
  const RunInput& in = run.input;
  const auto log = read_snapshot_log(dir / "fort.99");
  const SiteGrid grid(in.start, in.box);
  write_extxyz_frame(xyz, {0, 0.0, &in.start}, in.box, in.start, in.species, in.cls);
  for (int k = 1;; ++k) {
    const fs::path file = dir / snapshot_file_name(k);
    if (!fs::exists(file)) break;
    const std::vector<Vec3> pos = read_snapshot(file, in.start.size());
    DefectRow row;
    row.step = SNAPSHOT_EVERY * k;
    row.time_ps = row.step * in.dt * 1e12;
    const DefectCount d = count_defects(grid, pos);
    row.vacancies = d.vacancies;
    row.interstitials = d.interstitials;
    if (log && static_cast<std::size_t>(k) <= log->size()) {
      row.logged = (*log)[k - 1];
      if (row.logged->step != row.step)
        run.problems.push_back("fort.99 line " + std::to_string(k) + " is for step " + std::to_string(row.logged->step) +
                               ", but snapshot " + file.filename().string() + " is step " + std::to_string(row.step));
    }
    write_extxyz_frame(xyz, {row.step, row.time_ps, &pos}, in.box, in.start, in.species, in.cls);
    run.defects.push_back(row);
  }
  const std::size_t expected = in.nstep >= SNAPSHOT_EVERY ? in.nstep / SNAPSHOT_EVERY : 0;
  if (run.defects.size() < expected)
    run.warnings.push_back("The run looks unfinished: " + std::to_string(run.defects.size()) + " of " +
                           std::to_string(expected) + " snapshots found.");
  if (log && log->size() != run.defects.size())
    run.problems.push_back("fort.99 has " + std::to_string(log->size()) + " lines for " +
                           std::to_string(run.defects.size()) + " snapshot files.");
}

void write_defects_csv(const fs::path& path, const RunData& run) {
  File f = create(path);
  std::fprintf(f.get(), "time_ps,step,vacancies,interstitials,ndfun,ndfun2,pka_kinetic_ev\n");
  for (const DefectRow& r : run.defects) {
    std::fprintf(f.get(), "%.10g,%d,%d,%d", r.time_ps, r.step, r.vacancies, r.interstitials);
    if (r.logged)
      std::fprintf(f.get(), ",%d,%d,%.10g\n", r.logged->ndfun, r.logged->ndfun2, kinetic_energy_ev(r.logged->pka_velocity));
    else
      std::fprintf(f.get(), ",,,\n");
  }
  close_checked(f, path);
}

void write_text(const fs::path& path, const std::string& text) {
  File f = create(path);
  std::fwrite(text.data(), 1, text.size(), f.get());
  close_checked(f, path);
}

void analyse(const fs::path& dir) {
  RunData run;
  fs::path shown = fs::absolute(dir).lexically_normal();
  if (shown.filename().empty()) shown = shown.parent_path();  // no trailing separator
  run.dir = shown.string();
  run.input = read_run_input(dir);
  read_logs(dir, run);

  const fs::path xyz_path = dir / "cascade.extxyz";
  File xyz = create(xyz_path);
  analyse_snapshots(dir, run, xyz.get());
  close_checked(xyz, xyz_path);

  write_defects_csv(dir / "defects.csv", run);
  write_text(dir / "report.html", render_report(run));
  for (const auto& p : run.problems) std::fprintf(stderr, "fecascade-analyze: warning: %s\n", p.c_str());
  for (const auto& w : run.warnings) std::fprintf(stderr, "fecascade-analyze: warning: %s\n", w.c_str());
  std::printf("%zu snapshots; wrote cascade.extxyz, defects.csv and report.html in %s\n", run.defects.size(),
              run.dir.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Analyses a finished fecascade run: writes cascade.extxyz (trajectory), defects.csv (Wigner-Seitz\n"
               "defects per snapshot) and report.html (plots and summary) into the run folder."};
  std::string dir;
  app.add_option("RUN_DIR", dir, "folder the run was made in (with STR.DAT, EAMVOK.DAT and its output)")
      ->required()
      ->check(CLI::ExistingDirectory);
  CLI11_PARSE(app, argc, argv);
  try {
    analyse(dir);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fecascade-analyze: error: %s\n", e.what());
    return 1;
  }
}
