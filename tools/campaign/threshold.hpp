// Threshold displacement energy scans: the knock-on directions drawn near a
// few main directions, each run at every energy of a scan with the cascade
// protocol and its quench; the threshold of a direction is the lowest energy
// of its scan that leaves a stable Frenkel pair (counted on the quenched
// structure).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "campaign/manifest.hpp"
#include "campaign/statistics.hpp"

namespace fecampaign {

// The tables collect writes for a campaign of threshold scans.
inline constexpr const char* THRESHOLD_TABLE = "thresholds.csv";
inline constexpr const char* THRESHOLD_STATISTICS = "threshold_statistics.csv";

// Defaults of `threshold DIR` where they differ from plan's.
inline constexpr const char* THRESHOLD_CONE_DEG = "5";      // half-angle of the cone of drawn directions
inline constexpr const char* THRESHOLD_CELLS = "10";        // 2000 atoms
inline constexpr const char* THRESHOLD_TIME_PS = "3";       // run after the launch

// What `threshold DIR` is given, values in the manifest's text form.
struct ThresholdAxes {
  std::vector<std::string> directions;  // main directions, X,Y,Z
  std::string energies;                 // FROM:TO:STEP in eV (or one energy)
  int cascades = 0;                     // knock-on directions drawn near each main direction
  std::string temp;                     // K
  std::string cells = THRESHOLD_CELLS;
  std::string cone = THRESHOLD_CONE_DEG;  // degrees
  unsigned long long seed = 1;
  // The protocol's settings by column ("time" -> "2"); those not given take
  // the protocol's defaults, but for time (above) and snapshot (the run's
  // time: one snapshot, at the end). Quench and launch must be yes.
  std::map<std::string, std::string> protocol;
};

// The energies FROM, FROM + STEP, ... up to TO (within a millionth of a
// step), each written to 12 significant digits; "E" alone is one energy.
// Throws std::invalid_argument naming --energies and the value.
std::vector<double> energy_scan(const std::string& text);

// A unit direction drawn uniformly on the cap of the unit sphere within
// `cone_deg` degrees of `main`, from the generator state.
Triple direction_in_cone(const Triple& main, double cone_deg, std::uint64_t& state);

// The angle between two directions (any lengths), degrees.
double angle_deg(const Triple& a, const Triple& b);

// The campaign's cascades: for each main direction, `cascades` directions
// drawn in the cone (in the order given, one after the other), each with a
// seed of its own that every energy of its scan shares (the same thermal
// start at every energy), in folders MAIN/NNN/E<energy>eV. Throws
// std::invalid_argument naming the option and value that is wrong.
Manifest plan_thresholds(const ThresholdAxes& axes);

// One energy of a scan: the Frenkel pairs of its quenched structure, none
// when the cascade is not collected (not done, unreadable, not quenched).
struct ScanPoint {
  double energy = 0.0;
  std::optional<double> frenkel_pairs;
};

enum class ScanOutcome {
  Found,      // some energy leaves a Frenkel pair
  AboveScan,  // none does: the threshold is above the highest energy
  Incomplete  // some energy has no count yet
};

struct ScanResult {
  ScanOutcome outcome = ScanOutcome::Incomplete;
  double threshold = 0.0;     // with Found: the lowest energy leaving a pair, eV
  bool non_monotone = false;  // a pair at some energy, none at a higher one
  double top = 0.0;           // the highest energy of the scan, eV
};

// The threshold of one scan (the points in any order).
ScanResult scan_threshold(std::vector<ScanPoint> points);

// One knock-on direction's scan, as collected.
struct Scan {
  Triple direction{};
  long seed = 0;
  double angle = 0.0;  // from the main direction, degrees
  std::vector<ScanPoint> points;  // by energy
  ScanResult result;
};

// The scans near one main direction (with every other setting equal).
struct ThresholdTable {
  std::string label;  // the main direction, and the settings that set its table apart
  Triple main{};
  std::vector<Scan> scans;  // in manifest order
  std::size_t found = 0, above = 0, incomplete = 0, non_monotone = 0;
  std::optional<Statistics> thresholds;  // of the found thresholds
};

// The tables of a manifest's threshold scans; `pairs` gives the quenched
// Frenkel pairs of each collected cascade.
std::vector<ThresholdTable> threshold_tables(const Manifest& manifest,
                                             const std::map<const Cascade*, double>& pairs);

// thresholds.csv: one row per knock-on direction; threshold_statistics.csv:
// one row per main direction.
std::string thresholds_csv(const std::vector<ThresholdTable>& tables);
std::string threshold_statistics_csv(const std::vector<ThresholdTable>& tables);

// The report's section on the thresholds: a summary table and one table of
// the directions per main direction.
std::string thresholds_html(const std::vector<ThresholdTable>& tables);

}  // namespace fecampaign
