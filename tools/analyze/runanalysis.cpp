#include "analyze/runanalysis.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "analyze/damage.hpp"
#include "analyze/extxyz.hpp"
#include "analyze/protocolreport.hpp"
#include "analyze/quenched.hpp"
#include "analyze/runfiles.hpp"
#include "core/fileio.hpp"
#include "core/runfolder.hpp"
#include "driver/input.hpp"
#include "driver/protocol_run.hpp"
#include "driver/quench.hpp"
#include "driver/signals.hpp"

namespace fea {
namespace {

namespace fs = std::filesystem;

// The run's logs; a cut last record of an unfinished run is left out.
std::vector<SnapshotSummary> read_logs(const fs::path& dir, RunData& run) {
  auto log = [&](std::string_view name) { return read_run_log(dir, name, run.input, run.warnings); };
  if (run.input.protocol) {
    run.protocol_energy = read_energy_log(dir, run.input, run.warnings);
    run.snapshot_times = read_snapshot_times(dir, run.input, run.warnings);
    const auto summaries = log(fe::SNAPSHOT_LOG);
    return summaries ? snapshot_summaries(*summaries) : std::vector<SnapshotSummary>{};
  }
  run.energy = log(fe::ENERGY_LOG);
  run.kinetic = log(fe::KINETIC_LOG);
  run.msd = log(fe::MSD_LOG);
  run.pairs = log(fe::PAIR_DISTRIBUTION_LOG);
  run.structure = log(fe::STRUCTURE_FACTOR_LOG);
  const auto summaries = log(fe::SNAPSHOT_LOG);
  return summaries ? snapshot_summaries(*summaries) : std::vector<SnapshotSummary>{};
}

// The step and time of snapshot k: every 20 steps in the fixed model; as
// snapshots.csv logs them in a protocol run, whose step is adaptive (none
// when it has no row for the snapshot).
std::optional<std::pair<int, double>> snapshot_clock(const RunData& run, int k) {
  const RunInput& in = run.input;
  if (!in.protocol) {
    const int step = fe::SNAPSHOT_EVERY * k;
    return std::pair{step, step * in.dt * 1e12};
  }
  if (!run.snapshot_times || static_cast<std::size_t>(k) > run.snapshot_times->size()) return std::nullopt;
  const SnapshotTime& t = (*run.snapshot_times)[static_cast<std::size_t>(k) - 1];
  return std::pair{t.step, t.time_ps};
}

void fill_counts(DefectRow& row, const FrameDamage& d) {
  row.vacancies = static_cast<int>(d.defects.vacancies.size());
  row.interstitials = static_cast<int>(d.defects.interstitials.size());
  row.helium_on_sites = static_cast<int>(d.defects.helium_on_sites);
  row.helium_between_sites = static_cast<int>(d.defects.helium_between_sites);
  row.replacements = static_cast<int>(d.defects.replacements);
  row.vacancy_clusters = summarise_clusters(d.vacancy_clusters);
  row.interstitial_clusters = summarise_clusters(d.interstitial_clusters);
}

// The quenched structure of a finished protocol run, against the same
// sites as the snapshots, and its quench log.
void analyse_quenched(const fs::path& dir, RunData& run, const DamageTrack& track, std::FILE* xyz) {
  const std::optional<std::vector<Vec3>> pos = read_quenched_structure(dir, run.input, run.warnings);
  if (!pos) return;
  const RunInput& in = run.input;
  // A run of defect snapshots has no full frame but the start and this one.
  if (xyz && defect_snapshots(in))
    write_extxyz_frame(xyz, {run.defects.empty() ? 0 : run.defects.back().step, in.protocol->time, &*pos}, in.box,
                       in.start, in.species, in.cls);
  fe::stop_if_requested_while("analysing " + std::string(fe::QUENCHED_STRUCTURE));
  run.quench = read_quench_log(dir, run.input, run.warnings);
  run.quenched_damage = track.analyse(*pos);
  DefectRow row;
  row.time_ps = run.input.protocol->time;
  fill_counts(row, *run.quenched_damage);
  run.quenched = row;
}

// Goes through the snapshots in order: one trajectory frame, one
// Wigner-Seitz analysis with its clusters and one table row each; the
// damage track keeps what the pictures need. The last snapshot of an
// unfinished run may be cut short (written by a run that stopped); it is
// then left out. Without `xyz`, no trajectory.
void analyse_snapshots(const fs::path& dir, RunData& run, const std::vector<int>& snapshots,
                       const std::vector<SnapshotSummary>& log, bool unfinished, std::FILE* xyz) {
  const RunInput& in = run.input;
  DamageTrack track(in);
  if (xyz) write_extxyz_frame(xyz, {0, 0.0, &in.start}, in.box, in.start, in.species, in.cls);
  for (const int k : snapshots) {
    const std::string name = run_snapshot_name(in, k);
    fe::stop_if_requested_while("analysing " + name);
    std::vector<Vec3> pos;
    std::optional<DefectSites> defects;
    try {
      if (defect_snapshots(in))
        defects = defect_sites_of(read_defect_snapshot_file(dir / name, in), in);
      else
        pos = read_snapshot(dir / name, in);
    } catch (const std::runtime_error& e) {
      if (!unfinished || k != snapshots.back()) throw;
      run.warnings.push_back(std::string(e.what()) + "; the run is unfinished, so this last snapshot is left out");
      break;
    }
    const auto clock = snapshot_clock(run, k);
    if (!clock) {
      const std::string why = name + " has no row in " + std::string(fe::PROTOCOL_SNAPSHOT_LOG) + ", so its time is unknown";
      if (unfinished)
        run.warnings.push_back(why + "; the run is unfinished, so it and the snapshots after it are left out");
      else
        run.problems.push_back(why + "; it and the snapshots after it are left out.");
      break;
    }
    DefectRow row;
    row.step = clock->first;
    row.time_ps = clock->second;
    if (static_cast<std::size_t>(k) <= log.size()) row.logged = log[k - 1];
    if (row.logged && row.logged->step != row.step && in.protocol)
      run.problems.push_back(std::string(fe::SNAPSHOT_LOG) + " gives step " + std::to_string(row.logged->step) +
                             " for " + name + ", " + std::string(fe::PROTOCOL_SNAPSHOT_LOG) + " step " +
                             std::to_string(row.step) + ".");
    if (defects) {
      fill_counts(row, track.add_defects(row.step, row.time_ps, std::move(*defects)));
    } else {
      if (xyz) write_extxyz_frame(xyz, {row.step, row.time_ps, &pos}, in.box, in.start, in.species, in.cls);
      fill_counts(row, track.add(row.step, row.time_ps, std::move(pos)));
    }
    run.defects.push_back(row);
  }
  run.end_damage = track.latest();
  run.pictures = track.pictures();
  if (unfinished) return;
  analyse_quenched(dir, run, track, xyz);
  const std::size_t expected = in.protocol ? (run.snapshot_times ? run.snapshot_times->size() : 0)
                                           : static_cast<std::size_t>(fe::snapshot_count(in.nstep));
  if (run.defects.size() < expected)
    run.problems.push_back("The run finished, but only " + std::to_string(run.defects.size()) + " of its " +
                           std::to_string(expected) + " snapshots are here.");
  if (log.size() != run.defects.size())
    run.problems.push_back("fort.99 has " + std::to_string(log.size()) + " lines for " +
                           std::to_string(run.defects.size()) + " snapshot files.");
}

std::string unfinished_notice(const RunData& run) {
  if (run.input.protocol) {
    std::string notice = "This run is unfinished: there is no STRY50.DAT of it, so it is still running or it stopped "
                         "before its end at " + fe::shortest_text(run.input.protocol->time) + " ps. ";
    if (run.defects.empty()) return notice + "It has no complete snapshot yet; only its logs are shown.";
    char at[32];
    std::snprintf(at, sizeof at, "%.4g", run.defects.back().time_ps);
    return notice + "Analysed up to " + at + " ps, its last complete snapshot (" +
           run_snapshot_name(run.input, static_cast<int>(run.defects.size())) + ").";
  }
  std::string notice = "This run is unfinished: there is no STRY50.DAT of it, so it is still running or it stopped "
                       "before its last step, " + std::to_string(run.input.nstep) + ". ";
  if (run.defects.empty()) return notice + "It has no complete snapshot yet; only its logs are shown.";
  return notice + "Analysed up to step " + std::to_string(run.defects.back().step) + ", its last complete snapshot (" +
         fe::snapshot_name(static_cast<int>(run.defects.size())) + ").";
}

// The helium columns come next, and only in the table of a run with
// helium; a protocol run's table ends with the replacements and which
// structure the row counts: "hot" for a snapshot, "quenched" for the one
// more row of QUENCHED.DAT (at the run's end, with no step and no logged
// counts).
void write_defects_csv(std::FILE* f, const RunData& run) {
  const bool helium = has_helium(run.input), protocol = run.input.protocol.has_value();
  std::fprintf(f, "time_ps,step,vacancies,interstitials,ndfun,ndfun2,pka_kinetic_ev,vacancy_clusters,"
                  "interstitial_clusters,largest_vacancy_cluster,largest_interstitial_cluster,"
                  "clustered_vacancy_fraction,clustered_interstitial_fraction%s%s\n",
               helium ? ",helium_on_sites,helium_between_sites" : "", protocol ? ",replacements,structure" : "");
  std::vector<const DefectRow*> rows;
  for (const DefectRow& r : run.defects) rows.push_back(&r);
  if (run.quenched) rows.push_back(&*run.quenched);
  for (const DefectRow* row : rows) {
    const DefectRow& r = *row;
    const bool quenched = row == (run.quenched ? &*run.quenched : nullptr);
    std::fprintf(f, "%.10g,", r.time_ps);
    if (!quenched) std::fprintf(f, "%d", r.step);
    std::fprintf(f, ",%d,%d", r.vacancies, r.interstitials);
    if (r.logged)
      std::fprintf(f, ",%d,%d,%.10g", r.logged->ndfun, r.logged->ndfun2, kinetic_energy_ev(r.logged->pka_velocity));
    else
      std::fprintf(f, ",,,");
    const ClusterSummary &v = r.vacancy_clusters, &i = r.interstitial_clusters;
    std::fprintf(f, ",%d,%d,%d,%d,%.10g,%.10g", v.clusters, i.clusters, v.largest, i.largest, v.clustered_fraction,
                 i.clustered_fraction);
    if (helium) std::fprintf(f, ",%d,%d", r.helium_on_sites, r.helium_between_sites);
    if (protocol) std::fprintf(f, ",%d,%s", r.replacements, quenched ? "quenched" : "hot");
    std::fprintf(f, "\n");
  }
}

// The clusters of the last snapshot, vacancies first, each kind largest
// first; the centre in the run's coordinates (the box centred on the origin).
// A protocol run's table says of each cluster which structure it is of:
// "hot" (the last snapshot) or "quenched" (QUENCHED.DAT, after those).
void write_clusters_csv(std::FILE* f, const RunData& run) {
  const bool protocol = run.input.protocol.has_value();
  std::fprintf(f, "kind,size,x,y,z%s\n", protocol ? ",structure" : "");
  auto rows = [f, protocol](const char* kind, const std::vector<Cluster>& clusters, const char* structure) {
    for (const Cluster& c : clusters) {
      std::fprintf(f, "%s,%zu,%.10g,%.10g,%.10g", kind, c.members.size(), c.centre.x, c.centre.y, c.centre.z);
      if (protocol) std::fprintf(f, ",%s", structure);
      std::fprintf(f, "\n");
    }
  };
  for (const auto& [damage, structure] : {std::pair{&run.end_damage, "hot"}, std::pair{&run.quenched_damage, "quenched"}}) {
    if (!*damage) continue;
    rows("vacancy", (*damage)->vacancy_clusters, structure);
    rows("interstitial", (*damage)->interstitial_clusters, structure);
  }
}

}  // namespace

RunData analyse_run(const std::filesystem::path& dir, const AnalyseOptions& options) {
  RunData run;
  fs::path shown = fs::absolute(dir).lexically_normal();
  if (shown.filename().empty()) shown = shown.parent_path();  // no trailing separator
  run.dir = shown.string();
  run.input = read_run_input(dir);
  const bool finished = mark_finished(dir, run.input, run.warnings);
  const std::vector<int> snapshots = run_snapshots(dir, run.input, run.warnings);
  const std::vector<SnapshotSummary> log = read_logs(dir, run);

  // The outputs are written in full before any replaces the one of an
  // earlier analysis: a failure leaves the earlier set as it was.
  std::optional<fe::WholeFile> xyz;
  if (options.trajectory) xyz.emplace((dir / TRAJECTORY).string(), fe::Existing::Replace);
  analyse_snapshots(dir, run, snapshots, log, !finished, xyz ? xyz->stream() : nullptr);
  fe::WholeFile defects((dir / DEFECT_TABLE).string(), fe::Existing::Replace);
  write_defects_csv(defects.stream(), run);
  fe::WholeFile clusters((dir / CLUSTER_TABLE).string(), fe::Existing::Replace);
  write_clusters_csv(clusters.stream(), run);
  if (!finished) run.status_notice = unfinished_notice(run);
  if (const std::string drift = energy_drift_warning(run); !drift.empty()) run.warnings.push_back(drift);
  fe::WholeFile report((dir / REPORT).string(), fe::Existing::Replace);
  report.write(render_report(run));
  if (xyz) xyz->commit();
  for (fe::WholeFile* out : {&defects, &clusters, &report}) out->commit();

  return run;
}

}  // namespace fea
