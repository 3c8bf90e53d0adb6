// `collect DIR`: the analysis of every finished cascade that lacks it (run
// in this process, through the analysis library), then the campaign's
// tables and report in DIR: summary.csv (one row per finished cascade),
// statistics.csv (per group of equal settings) and report.html.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "campaign/campaignfolder.hpp"
#include "campaign/statistics.hpp"

namespace fecampaign {

struct ResultName {
  const char* column;  // in summary.csv and statistics.csv
  const char* meaning;
  // Only a protocol run has it (the quench, the replacements): its column
  // is in summary.csv only when some cascade has a value, so the tables of
  // a campaign of the fixed model keep their columns.
  bool protocol_only = false;
};

// The results of a cascade, in the order of the tables' columns.
const std::vector<ResultName>& result_names();

struct CascadeResults {
  std::vector<std::optional<double>> values;  // one per result name; none where the run logged nothing
  std::vector<double> times_ps;               // of the snapshots
  std::vector<double> frenkel_pairs;          // at each snapshot
  std::vector<int> vacancy_cluster_sizes;     // the clusters of the last snapshot (hot)
  std::vector<int> interstitial_cluster_sizes;
  std::vector<int> quenched_vacancy_cluster_sizes;  // those of the quenched structure (a protocol run's quench)
  std::vector<int> quenched_interstitial_cluster_sizes;
};

// A clustered fraction pooled over a group: the defects in clusters of two
// or more over all the defects of the group's cascades, which weighs each
// defect alike (the per-cascade mean weighs each cascade alike).
struct Pooled {
  double clustered = 0.0;
  double defects = 0.0;
};

// The pooled fraction of each clustered-fraction result, for the cascades
// that have its value; none for the other results.
std::optional<Pooled> pooled_fraction(std::size_t result, const std::vector<const CascadeResults*>& results);

// Whether the folder holds an analysis of its finished run (defects.csv
// and clusters.csv written after the run's final structure, with every
// column collect reads).
bool analysis_is_current(const std::string& folder);

// The results of a finished, analysed cascade, from defects.csv,
// clusters.csv and the energy log. Throws naming the file and line.
CascadeResults read_cascade_results(const std::string& folder);

// One group of equal settings, its cascades in manifest order.
struct Group {
  std::string label;
  const Cascade* first = nullptr;  // whose settings (but the seed) all share
  std::vector<const Cascade*> cascades;
  std::vector<const CascadeResults*> results;
  std::vector<Statistics> statistics;  // per result name with a value in some cascade
  std::vector<bool> has_statistics;
  std::vector<std::optional<Pooled>> pooled;  // per result name: of the clustered fractions
};

// The groups of the collected cascades, in order of first appearance.
std::vector<Group> group_results(const Campaign& campaign, const std::vector<const Cascade*>& cascades,
                                 const std::vector<CascadeResults>& results);

// The quenched Frenkel pairs of each collected cascade that has them.
std::map<const Cascade*, double> quenched_pairs(const std::vector<Group>& groups);

// The tables, with the columns of settings the manifest is written with.
std::string summary_csv(const Manifest& manifest, const std::vector<Group>& groups);
std::string statistics_csv(const Manifest& manifest, const std::vector<Group>& groups);

// Collects the campaign; returns the status to exit with. With
// `trajectory`, every collected cascade's folder gets its cascade.extxyz
// too (analysed again where it lacks one); without, none is written.
int collect(const Campaign& campaign, bool trajectory = false);

}  // namespace fecampaign
