#include "campaign/collect.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>

#include "analyze/protocollogs.hpp"
#include "analyze/runanalysis.hpp"
#include "analyze/runfiles.hpp"
#include "campaign/report.hpp"
#include "campaign/textfiles.hpp"
#include "campaign/threshold.hpp"
#include "core/fileio.hpp"
#include "core/runfolder.hpp"
#include "driver/quench.hpp"
#include "driver/signals.hpp"

namespace fecampaign {
namespace {

using fea::CLUSTER_TABLE;
using fea::DEFECT_TABLE;

// Results read straight from the last row of the defect table.
struct LastRowResult {
  const char* result;
  const char* column;
};
constexpr LastRowResult LAST_ROW_RESULTS[] = {
    {"frenkel_pairs_end", "vacancies"},
    {"ndfun_end", "ndfun"},
    {"ndfun2_end", "ndfun2"},
    {"vacancy_clusters", "vacancy_clusters"},
    {"interstitial_clusters", "interstitial_clusters"},
    {"largest_vacancy_cluster", "largest_vacancy_cluster"},
    {"largest_interstitial_cluster", "largest_interstitial_cluster"},
    {"clustered_vacancy_fraction", "clustered_vacancy_fraction"},
    {"clustered_interstitial_fraction", "clustered_interstitial_fraction"},
};

// Where the helium atoms are at the end: columns the defect table has only
// for a run with helium; a run without has none of either kind.
using HeliumResult = LastRowResult;
constexpr HeliumResult HELIUM_RESULTS[] = {
    {"helium_on_sites_end", "helium_on_sites"},
    {"helium_between_sites_end", "helium_between_sites"},
};

std::string in_folder(const std::string& folder, std::string_view name) { return folder + "/" + std::string(name); }

bool modified_since(const std::string& path, const struct stat& than) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return st.st_mtim.tv_sec > than.st_mtim.tv_sec ||
         (st.st_mtim.tv_sec == than.st_mtim.tv_sec && st.st_mtim.tv_nsec >= than.st_mtim.tv_nsec);
}

std::size_t result_index(std::string_view column) {
  const auto& names = result_names();
  for (std::size_t i = 0; i < names.size(); ++i)
    if (column == names[i].column) return i;
  throw std::logic_error("no result " + std::string(column));
}

std::string value_text(double v) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);  // shortest text that reads back exactly
  return std::string(buf, res.ptr);
}

std::string statistic_text(double v) {
  if (!std::isfinite(v)) return "";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

// The pooled fraction, clustered and all defects; empty fields for a result
// that has none (and no fraction of no defects).
std::string pooled_text(const std::optional<Pooled>& p) {
  if (!p) return ",,";
  return (p->defects > 0 ? statistic_text(p->clustered / p->defects) : std::string()) + "," +
         value_text(p->clustered) + "," + value_text(p->defects);
}

bool has_column(const CsvTable& t, std::string_view column) {
  return std::find(t.header.begin(), t.header.end(), column) != t.header.end();
}

// The row of the quenched structure, when the table has one: a protocol
// run's table marks each row hot or quenched, the quenched one last.
std::optional<std::size_t> quenched_row_of(const CsvTable& defects) {
  if (!has_column(defects, "structure") || defects.rows.empty()) return std::nullopt;
  const std::size_t structure = defects.column("structure"), last = defects.rows.size() - 1;
  for (std::size_t row = 0; row < last; ++row)
    if (defects.rows[row][structure] != "hot")
      throw std::runtime_error(defects.name + ":" + std::to_string(defects.lines[row]) +
                               ": a snapshot row is marked '" + defects.rows[row][structure] + "', not hot");
  const std::string& mark = defects.rows[last][structure];
  if (mark != "hot" && mark != "quenched")
    throw std::runtime_error(defects.name + ":" + std::to_string(defects.lines[last]) + ": the structure '" + mark +
                             "' is neither hot nor quenched");
  return mark == "quenched" ? std::optional<std::size_t>(last) : std::nullopt;
}

// Results of the quenched row, read from the columns of the hot ones.
constexpr LastRowResult QUENCHED_RESULTS[] = {
    {"frenkel_pairs_quenched", "vacancies"},
    {"replacements_quenched", "replacements"},
    {"vacancy_clusters_quenched", "vacancy_clusters"},
    {"interstitial_clusters_quenched", "interstitial_clusters"},
    {"largest_vacancy_cluster_quenched", "largest_vacancy_cluster"},
    {"largest_interstitial_cluster_quenched", "largest_interstitial_cluster"},
    {"clustered_vacancy_fraction_quenched", "clustered_vacancy_fraction"},
    {"clustered_interstitial_fraction_quenched", "clustered_interstitial_fraction"},
};

// What the electrons took from a finished protocol run (its energy log's
// last row) and the damage energy, the knock-on energy less that.
void read_damage_energy(const std::string& folder, const fea::RunInput& in, CascadeResults& r) {
  std::vector<std::string> warnings;
  const std::optional<std::vector<fea::EnergyRow>> rows = fea::read_energy_log(folder, in, warnings);
  if (!rows || rows->empty() || !in.protocol->launch) return;
  const double loss = rows->back().electronic_loss;
  r.values[result_index("electronic_loss_ev")] = loss;
  r.values[result_index("damage_energy_ev")] = in.knock_on_energy - loss;
}

// A protocol run's replacements and, when it quenched, the quenched
// structure's counts and the quench log's energy and steps.
void read_protocol_results(const std::string& folder, const CsvTable& defects, std::size_t last_hot,
                           std::optional<std::size_t> quenched, CascadeResults& r) {
  if (!has_column(defects, "replacements")) return;
  r.values[result_index("replacements_end")] = defects.number(last_hot, defects.column("replacements"));
  if (!quenched) return;
  for (const LastRowResult& q : QUENCHED_RESULTS)
    r.values[result_index(q.result)] = defects.number(*quenched, defects.column(q.column));
  const bool helium = has_column(defects, "helium_on_sites");
  r.values[result_index("helium_on_sites_quenched")] =
      helium ? defects.number(*quenched, defects.column("helium_on_sites")) : 0.0;
  r.values[result_index("helium_between_sites_quenched")] =
      helium ? defects.number(*quenched, defects.column("helium_between_sites")) : 0.0;
  std::vector<std::string> warnings;
  fea::RunInput in = fea::read_run_input(folder);
  if (!fea::mark_finished(folder, in, warnings)) return;
  if (const std::optional<fea::QuenchSummary> q = fea::read_quench_log(folder, in, warnings)) {
    r.values[result_index("potential_energy_quenched_ev")] = q->energy_after;
    r.values[result_index("quench_fire_steps")] = static_cast<double>(q->steps);
  }
  read_damage_energy(folder, in, r);
}

}  // namespace

const std::vector<ResultName>& result_names() {
  static const std::vector<ResultName> names = {
      {"frenkel_pairs_end", "Frenkel pairs (Wigner-Seitz vacancies) at the last snapshot"},
      {"frenkel_pairs_peak", "Frenkel pairs at the peak, the snapshot with the most"},
      {"peak_time_ps", "time of the peak (its first snapshot), ps"},
      {"ndfun_end", "displaced atoms the run logs at the end (NDFUN: 0.3 to 0.7 lattice constants off)"},
      {"ndfun2_end", "the same in the wider band (NDFUN2: 0.25 to 0.75)"},
      {"potential_energy_end_ev", "potential energy at the last step, eV"},
      {"vacancy_clusters", "vacancy clusters at the end (a lone vacancy is a cluster of one)"},
      {"interstitial_clusters", "interstitial clusters at the end"},
      {"largest_vacancy_cluster", "vacancies in the largest vacancy cluster"},
      {"largest_interstitial_cluster", "interstitials in the largest interstitial cluster"},
      {"clustered_vacancy_fraction", "share of the vacancies in clusters of two or more"},
      {"clustered_interstitial_fraction", "share of the interstitials in clusters of two or more"},
      {"helium_on_sites_end", "helium atoms on a lattice site at the last snapshot"},
      {"helium_between_sites_end", "helium atoms between lattice sites at the last snapshot"},
      {"replacements_end", "atoms on a lattice site not their own at the last snapshot", true},
      {"frenkel_pairs_quenched", "Frenkel pairs of the quenched final structure (QUENCHED.DAT)", true},
      {"replacements_quenched", "atoms on a lattice site not their own after the quench", true},
      {"vacancy_clusters_quenched", "vacancy clusters after the quench", true},
      {"interstitial_clusters_quenched", "interstitial clusters after the quench", true},
      {"largest_vacancy_cluster_quenched", "vacancies in the largest vacancy cluster after the quench", true},
      {"largest_interstitial_cluster_quenched", "interstitials in the largest interstitial cluster after the quench",
       true},
      {"clustered_vacancy_fraction_quenched", "share of the vacancies in clusters of two or more after the quench",
       true},
      {"clustered_interstitial_fraction_quenched",
       "share of the interstitials in clusters of two or more after the quench", true},
      {"helium_on_sites_quenched", "helium atoms on a lattice site after the quench", true},
      {"helium_between_sites_quenched", "helium atoms between lattice sites after the quench", true},
      {"potential_energy_quenched_ev", "potential energy of the quenched final structure, eV", true},
      {"quench_fire_steps", "FIRE steps the quench took", true},
      {"electronic_loss_ev", "energy the electronic stopping took out, eV (0 without it)", true},
      {"damage_energy_ev", "damage energy: the knock-on energy less the electronic loss, eV", true},
  };
  return names;
}

bool analysis_is_current(const std::string& folder) {
  struct stat finished {};
  if (::stat(in_folder(folder, fe::FINAL_STRUCTURE).c_str(), &finished) != 0) return false;
  const std::string defects = in_folder(folder, DEFECT_TABLE);
  if (!modified_since(defects, finished) || !modified_since(in_folder(folder, CLUSTER_TABLE), finished)) return false;
  try {
    const CsvTable t = read_csv(defects);
    for (const LastRowResult& r : LAST_ROW_RESULTS) t.column(r.column);
    t.column("time_ps");
    const fea::RunInput in = fea::read_run_input(folder);
    if (fea::has_helium(in))
      for (const HeliumResult& h : HELIUM_RESULTS) t.column(h.column);
    if (in.protocol) {
      t.column("replacements");
      t.column("structure");
    }
    struct stat quenched {};
    if (::stat(in_folder(folder, fe::QUENCHED_STRUCTURE).c_str(), &quenched) == 0 && !modified_since(defects, quenched))
      return false;
  } catch (const std::exception&) {
    return false;  // an older analysis: made again
  }
  return true;
}

CascadeResults read_cascade_results(const std::string& folder) {
  CascadeResults r;
  r.values.assign(result_names().size(), std::nullopt);
  const CsvTable defects = read_csv(in_folder(folder, DEFECT_TABLE));
  const std::optional<std::size_t> quenched_row = quenched_row_of(defects);
  const std::size_t hot_rows = defects.rows.size() - (quenched_row ? 1 : 0);
  if (hot_rows == 0) throw std::runtime_error(defects.name + ": no snapshot rows");
  const std::size_t time = defects.column("time_ps"), vacancies = defects.column("vacancies");
  std::size_t peak = 0;
  for (std::size_t row = 0; row < hot_rows; ++row) {
    const auto t = defects.number(row, time);
    const auto v = defects.number(row, vacancies);
    if (!t || !v) throw std::runtime_error(defects.name + ":" + std::to_string(defects.lines[row]) + ": no time or vacancies");
    r.times_ps.push_back(*t);
    r.frenkel_pairs.push_back(*v);
    if (*v > r.frenkel_pairs[peak]) peak = row;
  }
  const std::size_t last = hot_rows - 1;
  for (const LastRowResult& lr : LAST_ROW_RESULTS)
    r.values[result_index(lr.result)] = defects.number(last, defects.column(lr.column));
  read_protocol_results(folder, defects, last, quenched_row, r);
  for (const HeliumResult& h : HELIUM_RESULTS) {
    const auto& header = defects.header;
    const bool written = std::find(header.begin(), header.end(), h.column) != header.end();
    r.values[result_index(h.result)] = written ? defects.number(last, defects.column(h.column)) : 0.0;
  }
  r.values[result_index("frenkel_pairs_peak")] = r.frenkel_pairs[peak];
  r.values[result_index("peak_time_ps")] = r.times_ps[peak];
  r.values[result_index("potential_energy_end_ev")] = fea::final_potential_energy(folder);

  // A protocol run's table marks each cluster hot (the last snapshot) or
  // quenched; the fixed model's has only hot ones.
  const CsvTable clusters = read_csv(in_folder(folder, CLUSTER_TABLE));
  const std::size_t kind = clusters.column("kind"), size = clusters.column("size");
  const bool marked = has_column(clusters, "structure");
  const std::size_t structure = marked ? clusters.column("structure") : 0;
  for (std::size_t row = 0; row < clusters.rows.size(); ++row) {
    const auto n = clusters.number(row, size);
    const std::string& k = clusters.rows[row][kind];
    const std::string of = marked ? clusters.rows[row][structure] : "hot";
    if (!n || *n < 1 || *n != std::floor(*n) || (k != "vacancy" && k != "interstitial") ||
        (of != "hot" && of != "quenched"))
      throw std::runtime_error(clusters.name + ":" + std::to_string(clusters.lines[row]) +
                               ": expected a kind (vacancy or interstitial), a size and a structure (hot or quenched)");
    const bool vacancy = k == "vacancy";
    std::vector<int>& sizes = of == "hot" ? (vacancy ? r.vacancy_cluster_sizes : r.interstitial_cluster_sizes)
                                          : (vacancy ? r.quenched_vacancy_cluster_sizes
                                                     : r.quenched_interstitial_cluster_sizes);
    sizes.push_back(static_cast<int>(*n));
  }
  return r;
}

std::optional<Pooled> pooled_fraction(std::size_t result, const std::vector<const CascadeResults*>& results) {
  using Sizes = std::vector<int> CascadeResults::*;
  struct Source {
    const char* result;
    Sizes sizes;
  };
  static const Source sources[] = {
      {"clustered_vacancy_fraction", &CascadeResults::vacancy_cluster_sizes},
      {"clustered_interstitial_fraction", &CascadeResults::interstitial_cluster_sizes},
      {"clustered_vacancy_fraction_quenched", &CascadeResults::quenched_vacancy_cluster_sizes},
      {"clustered_interstitial_fraction_quenched", &CascadeResults::quenched_interstitial_cluster_sizes},
  };
  const auto source = std::find_if(std::begin(sources), std::end(sources),
                                   [result](const Source& s) { return result_index(s.result) == result; });
  if (source == std::end(sources)) return std::nullopt;
  Pooled p;
  bool any = false;
  for (const CascadeResults* r : results) {
    if (!r->values[result]) continue;  // no such structure in this cascade (no quench)
    any = true;
    for (const int n : r->*source->sizes) {
      p.defects += n;
      if (n >= 2) p.clustered += n;
    }
  }
  return any ? std::optional<Pooled>(p) : std::nullopt;
}

std::map<const Cascade*, double> quenched_pairs(const std::vector<Group>& groups) {
  const std::size_t k = result_index("frenkel_pairs_quenched");
  std::map<const Cascade*, double> pairs;
  for (const Group& g : groups)
    for (std::size_t i = 0; i < g.cascades.size(); ++i)
      if (g.results[i]->values[k]) pairs[g.cascades[i]] = *g.results[i]->values[k];
  return pairs;
}

std::vector<Group> group_results(const Campaign& campaign, const std::vector<const Cascade*>& cascades,
                                 const std::vector<CascadeResults>& results) {
  const std::vector<std::string> labels = group_labels(campaign.manifest);
  std::map<const Cascade*, std::string> label_of;
  for (std::size_t i = 0; i < campaign.manifest.cascades.size(); ++i)
    label_of[&campaign.manifest.cascades[i]] = labels[i];
  std::vector<Group> groups;
  std::map<std::string, std::size_t> index;  // group key -> position
  for (std::size_t i = 0; i < cascades.size(); ++i) {
    const std::string key = group_key(cascades[i]->settings);
    auto [it, fresh] = index.emplace(key, groups.size());
    if (fresh) {
      groups.emplace_back();
      groups.back().label = label_of.at(cascades[i]);
      groups.back().first = cascades[i];
    }
    groups[it->second].cascades.push_back(cascades[i]);
    groups[it->second].results.push_back(&results[i]);
  }
  for (Group& g : groups) {
    for (std::size_t k = 0; k < result_names().size(); ++k) {
      std::vector<double> values;
      for (const CascadeResults* r : g.results)
        if (r->values[k]) values.push_back(*r->values[k]);
      g.has_statistics.push_back(!values.empty());
      g.statistics.push_back(values.empty() ? Statistics{} : describe(values));
      g.pooled.push_back(pooled_fraction(k, g.results));
    }
  }
  return groups;
}

// Which results summary.csv has columns for: all but those only a
// protocol run has, which are there when some cascade has a value.
std::vector<bool> shown_results(const std::vector<Group>& groups) {
  std::vector<bool> shown;
  for (std::size_t k = 0; k < result_names().size(); ++k) {
    bool any = !result_names()[k].protocol_only;
    for (const Group& g : groups) any = any || g.has_statistics[k];
    shown.push_back(any);
  }
  return shown;
}

std::string summary_csv(const Manifest& manifest, const std::vector<Group>& groups) {
  const std::vector<std::string> columns = column_names(manifest);
  std::string t = "folder,group";
  for (const std::string& c : columns)
    if (c != "folder") t += "," + c;
  const std::vector<bool> shown = shown_results(groups);
  for (std::size_t k = 0; k < result_names().size(); ++k)
    if (shown[k]) t += "," + std::string(result_names()[k].column);
  t += "\n";
  // Rows in manifest order, whatever the groups.
  std::vector<std::pair<const Cascade*, std::pair<const Group*, const CascadeResults*>>> rows;
  for (const Group& g : groups)
    for (std::size_t i = 0; i < g.cascades.size(); ++i) rows.push_back({g.cascades[i], {&g, g.results[i]}});
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [cascade, where] : rows) {
    t += csv_field(cascade->folder) + "," + csv_field(where.first->label);
    for (const std::string& c : columns)
      if (c != "folder") t += "," + csv_field(format_setting(cascade->settings, c));
    for (std::size_t k = 0; k < where.second->values.size(); ++k) {
      const auto& v = where.second->values[k];
      if (shown[k]) t += "," + (v ? value_text(*v) : std::string());
    }
    t += "\n";
  }
  return t;
}

std::string statistics_csv(const Manifest& manifest, const std::vector<Group>& groups) {
  const std::vector<std::string> columns = group_columns(manifest);
  std::string t = "group";
  for (const std::string& c : columns) t += "," + c;
  t += ",result,count,mean,sd,se,min,max,pooled_fraction,pooled_clustered,pooled_defects\n";
  for (const Group& g : groups) {
    std::string settings = csv_field(g.label);
    for (const std::string& c : columns)  // a column the group does not share (a drawn direction) is left empty
      settings += "," + (groups_by(c, g.first->settings) ? csv_field(format_setting(g.first->settings, c)) : std::string());
    for (std::size_t k = 0; k < result_names().size(); ++k) {
      if (!g.has_statistics[k]) continue;
      const Statistics& s = g.statistics[k];
      t += settings + "," + result_names()[k].column + "," + std::to_string(s.count) + "," + statistic_text(s.mean) +
           "," + statistic_text(s.sd) + "," + statistic_text(s.se) + "," + statistic_text(s.min) + "," +
           statistic_text(s.max) + "," + pooled_text(g.pooled[k]) + "\n";
    }
  }
  return t;
}

int collect(const Campaign& campaign, bool trajectory) {
  fe::install_signal_handlers();  // a stop asked for ends an analysis between snapshots
  const std::vector<CascadeStatus> states = cascade_states(campaign);
  refuse_differing_folders(campaign, states, "Nothing was collected");
  const auto& all = campaign.manifest.cascades;
  std::vector<const Cascade*> done;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (states[i].state == State::Done) done.push_back(&all[i]);
  if (done.empty())
    throw std::runtime_error("no cascade of " + campaign.dir + " is done yet (" + state_counts(states) +
                             "); nothing was collected");

  TerminalLine line;
  std::vector<const Cascade*> collected;
  std::vector<CascadeResults> results;
  std::vector<std::string> left_out;
  results.reserve(done.size());
  for (std::size_t i = 0; i < done.size(); ++i) {
    const std::string folder = campaign.folder_of(*done[i]);
    line.show("collect: cascade " + std::to_string(i + 1) + " of " + std::to_string(done.size()) + ": " + done[i]->folder);
    try {
      const bool lacks_trajectory = trajectory && !std::filesystem::exists(std::filesystem::path(folder) / fea::TRAJECTORY);
      if (!analysis_is_current(folder) || lacks_trajectory) {
        const fea::RunData run = fea::analyse_run(folder, {.trajectory = trajectory});
        if (!run.problems.empty()) throw std::runtime_error(run.problems.front());
      }
      results.push_back(read_cascade_results(folder));
      collected.push_back(done[i]);
    } catch (const fe::StopRequested&) {
      throw;
    } catch (const std::exception& e) {
      left_out.push_back(done[i]->folder + ": " + e.what());
    }
  }
  line.finish();
  if (collected.empty())
    throw std::runtime_error("no finished cascade could be read:\n  " + left_out.front());

  const std::vector<Group> groups = group_results(campaign, collected, results);
  CollectNotes notes;
  notes.not_done = all.size() - done.size();
  notes.state_counts = state_counts(states);
  notes.left_out = left_out;
  fe::WholeFile summary(campaign.file("summary.csv"), fe::Existing::Replace);
  summary.write(summary_csv(campaign.manifest, groups));
  fe::WholeFile statistics(campaign.file("statistics.csv"), fe::Existing::Replace);
  statistics.write(statistics_csv(campaign.manifest, groups));
  // A campaign of threshold scans adds their tables (and a section of the report).
  std::vector<std::unique_ptr<fe::WholeFile>> scan_files;
  if (has_threshold_scans(campaign.manifest)) {
    const std::vector<ThresholdTable> tables = threshold_tables(campaign.manifest, quenched_pairs(groups));
    notes.thresholds_html = thresholds_html(tables);
    for (const auto& [name, text] : {std::pair{THRESHOLD_TABLE, thresholds_csv(tables)},
                                     std::pair{THRESHOLD_STATISTICS, threshold_statistics_csv(tables)}}) {
      scan_files.push_back(std::make_unique<fe::WholeFile>(campaign.file(name), fe::Existing::Replace));
      scan_files.back()->write(text);
    }
  }
  fe::WholeFile report(campaign.file("report.html"), fe::Existing::Replace);
  report.write(campaign_report(campaign, groups, notes));
  for (fe::WholeFile* f : {&summary, &statistics, &report}) f->commit();
  for (const auto& f : scan_files) f->commit();

  for (const std::string& l : left_out) std::fprintf(stderr, "fecascade-campaign: warning: left out %s\n", l.c_str());
  if (notes.not_done > 0)
    std::fprintf(stderr, "fecascade-campaign: warning: left out %s not done (the campaign: %s)\n",
                 cascades_text(notes.not_done).c_str(), notes.state_counts.c_str());
  const std::string scans = scan_files.empty() ? "" : ", " + std::string(THRESHOLD_TABLE) + ", " + THRESHOLD_STATISTICS;
  std::printf("collected %s in %zu %s: wrote summary.csv, statistics.csv%s and report.html in %s\n",
              cascades_text(collected.size()).c_str(), groups.size(), groups.size() == 1 ? "group" : "groups",
              scans.c_str(), campaign.dir.c_str());
  return 0;
}

}  // namespace fecampaign
