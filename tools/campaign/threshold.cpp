#include "campaign/threshold.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <set>
#include <stdexcept>

#include "analyze/svgtext.hpp"
#include "campaign/cascadeinputs.hpp"
#include "campaign/plan.hpp"
#include "campaign/textfiles.hpp"
#include "core/numbers.hpp"

namespace fecampaign {
namespace {

using fea::html_escape;

// Most energies one scan may hold.
constexpr std::size_t MOST_ENERGIES = 10000;

std::string fmt(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

std::string shortest(double v) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

// A real of an option, read as every number the tools read.
double option_real(const std::string& option, const std::string& value, std::string_view part) {
  double v = 0.0;
  switch (fe::read_real(part, v)) {
    case fe::NumberRead::Ok:
      return v;
    case fe::NumberRead::OutOfRange:
    case fe::NumberRead::BelowPrecision:
      throw std::invalid_argument(option + " " + value + ": '" + std::string(part) + "' is out of range");
    default:
      throw std::invalid_argument(option + " " + value + ": '" + std::string(part) + "' is not a number");
  }
}

// One value into a column of the settings, the option named in the error.
void set_option(Settings& s, const char* column, const std::string& option, const std::string& value) {
  try {
    set_setting(s, column, value);
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument(option + " " + value + ": " + e.what());
  }
}

double dot(const Triple& a, const Triple& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

Triple cross(const Triple& a, const Triple& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

Triple unit(const Triple& a) {
  const double n = std::sqrt(dot(a, a));
  return {a[0] / n, a[1] / n, a[2] / n};
}

// Uniform on [0, 1), from the top 53 bits of one draw.
double uniform(std::uint64_t& state) { return static_cast<double>(next_random(state) >> 11) * 0x1.0p-53; }

// The main directions, each X,Y,Z and none along another.
std::vector<Triple> main_directions(const std::vector<std::string>& texts) {
  if (texts.empty()) throw std::invalid_argument("--directions: give at least one main direction X,Y,Z");
  std::vector<Triple> mains;
  for (const std::string& t : texts) {
    if (t == "random")
      throw std::invalid_argument("--directions random: a threshold scan needs main directions X,Y,Z");
    Settings s;
    set_option(s, "direction", "--directions", t);
    for (std::size_t i = 0; i < mains.size(); ++i)
      if (angle_deg(mains[i], *s.direction) == 0.0)
        throw std::invalid_argument("--directions " + t + ": the same direction as " + texts[i]);
    mains.push_back(*s.direction);
  }
  return mains;
}

double cone_of(const std::string& text) {
  const double cone = option_real("--cone", text, text);
  if (!(cone >= 0.0 && cone <= 180.0))
    throw std::invalid_argument("--cone " + text + ": must be from 0 to 180 degrees");
  return cone;
}

// The settings all cascades share: the crystal, the temperature and the
// protocol with its quench.
Settings common_settings(const ThresholdAxes& a) {
  Settings base;
  if (a.temp.empty()) throw std::invalid_argument("--temp: give the temperature, K");
  set_option(base, "cells", "--cells", a.cells);
  set_option(base, "temp", "--temp", a.temp);
  base.protocol = true;
  set_setting(base, "time", THRESHOLD_TIME_PS);
  for (const auto& [column, value] : a.protocol) {
    const auto axis = std::find_if(protocol_axes().begin(), protocol_axes().end(),
                                   [&](const ProtocolAxis& x) { return column == x.column; });
    if (axis == protocol_axes().end()) throw std::logic_error("no protocol setting " + column);
    set_option(base, axis->column, axis->option, column == "potential" ? potential_path(value) : value);
  }
  // One snapshot at the run's end unless asked for more: collect reads the
  // last one, and the threshold needs only the quenched structure.
  fe::Protocol& p = base.protocol_settings;
  if (a.protocol.count("snapshot") == 0) p.snapshot = p.time;
  if (p.snapshot > p.time)
    throw std::invalid_argument("--snapshot " + a.protocol.at("snapshot") + ": longer than the run (--time " +
                                format_setting(base, "time") + " ps), which would then write no snapshot to count");
  if (!base.protocol_settings.quench)
    throw std::invalid_argument("--quench " + a.protocol.at("quench") +
                                ": a threshold scan always quenches: its thresholds are read off the quenched structure");
  if (!base.protocol_settings.launch)
    throw std::invalid_argument("--launch " + a.protocol.at("launch") + ": a threshold scan always launches atom 1");
  return base;
}

std::string width_number(int k, int width) {
  std::string digits = std::to_string(k);
  if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
  return digits;
}

// "c10-T0K-d1_1_0-cascade-time3-snapshot1": a plain word in every shell.
std::string main_folder(const Settings& s, const std::string& main_text) {
  std::string cells = format_setting(s, "cells"), main = main_text;
  std::replace(cells.begin(), cells.end(), ',', 'x');
  std::replace(main.begin(), main.end(), ',', '_');
  return "c" + cells + "-T" + format_setting(s, "temp") + "K-d" + main + protocol_folder_part(s);
}

}  // namespace

std::vector<double> energy_scan(const std::string& text) {
  std::vector<std::string_view> parts;
  std::string_view rest = text;
  for (std::size_t p; (p = rest.find(':')) != std::string_view::npos; rest.remove_prefix(p + 1))
    parts.push_back(rest.substr(0, p));
  parts.push_back(rest);
  if (parts.size() != 1 && parts.size() != 3)
    throw std::invalid_argument("--energies " + text + ": not FROM:TO:STEP (eV) or one energy");
  const double from = option_real("--energies", text, parts[0]);
  const double to = parts.size() == 3 ? option_real("--energies", text, parts[1]) : from;
  const double step = parts.size() == 3 ? option_real("--energies", text, parts[2]) : 1.0;
  if (!(from > 0.0)) throw std::invalid_argument("--energies " + text + ": the lowest energy must be above 0");
  if (!(step > 0.0)) throw std::invalid_argument("--energies " + text + ": the step must be above 0");
  if (to < from) throw std::invalid_argument("--energies " + text + ": TO is below FROM");
  const double steps = std::floor((to - from) / step + 1e-6);
  if (steps + 1.0 > static_cast<double>(MOST_ENERGIES))
    throw std::invalid_argument("--energies " + text + ": more than " + std::to_string(MOST_ENERGIES) + " energies");
  std::vector<double> energies;
  for (int i = 0; i <= static_cast<int>(steps); ++i)
    energies.push_back(std::stod(fmt("%.12g", from + i * step)));  // 10.000000000000002 is 10
  return energies;
}

Triple direction_in_cone(const Triple& main, double cone_deg, std::uint64_t& state) {
  const Triple u = unit(main);
  // Two unit vectors across u, from the coordinate axis least along it.
  int least = 0;
  for (int i = 1; i < 3; ++i)
    if (std::fabs(u[i]) < std::fabs(u[least])) least = i;
  Triple axis{};
  axis[least] = 1.0;
  const Triple e1 = unit(cross(u, axis)), e2 = cross(u, e1);
  // cos(angle) uniform between cos(cone) and 1 spreads the directions evenly
  // over the area of the cap.
  const double cos_max = std::cos(cone_deg * std::numbers::pi / 180.0);
  const double c = 1.0 - uniform(state) * (1.0 - cos_max);
  const double s = std::sqrt(std::max(0.0, 1.0 - c * c));
  const double phi = 2.0 * std::numbers::pi * uniform(state);
  Triple d{};
  for (int i = 0; i < 3; ++i) d[i] = c * u[i] + s * (std::cos(phi) * e1[i] + std::sin(phi) * e2[i]);
  return d;
}

double angle_deg(const Triple& a, const Triple& b) {
  // atan2 keeps small angles that acos of a dot product near 1 would lose.
  const Triple c = cross(a, b);
  return std::atan2(std::sqrt(dot(c, c)), dot(a, b)) * 180.0 / std::numbers::pi;
}

Manifest plan_thresholds(const ThresholdAxes& a) {
  if (a.cascades < 1) throw std::invalid_argument("--cascades " + std::to_string(a.cascades) + ": at least 1");
  const std::vector<Triple> mains = main_directions(a.directions);
  const std::vector<double> energies = energy_scan(a.energies);
  const double cone = cone_of(a.cone);
  const Settings base = common_settings(a);
  const std::size_t scans = mains.size() * static_cast<std::size_t>(a.cascades);
  if (scans > static_cast<std::size_t>(MAX_SEED) + 1)
    throw std::invalid_argument(std::to_string(scans) + " knock-on directions: more than there are seeds (" +
                                std::to_string(MAX_SEED + 1) + ")");
  for (const double e : energies) {  // what the crystal and each energy allow, once
    Settings s = base;
    s.energy = e;
    s.direction = mains.front();
    check_cascade(s, Naming::Options);
  }

  const int width = std::max<int>(3, static_cast<int>(std::to_string(a.cascades).size()));
  std::uint64_t state = a.seed;
  std::set<long> used;
  Manifest m;
  for (const Triple& main : mains) {
    Settings s = base;
    s.main_direction = main;
    const std::string folder = main_folder(s, format_setting(s, "main_direction"));
    for (int k = 1; k <= a.cascades; ++k) {
      s.direction = direction_in_cone(main, cone, state);
      s.seed = draw_seed(state, used);
      for (const double e : energies) {
        s.energy = e;
        m.cascades.push_back({folder + "/" + width_number(k, width) + "/E" + format_setting(s, "energy") + "eV", s, 0});
      }
    }
  }
  return m;
}

ScanResult scan_threshold(std::vector<ScanPoint> points) {
  std::stable_sort(points.begin(), points.end(), [](const ScanPoint& a, const ScanPoint& b) { return a.energy < b.energy; });
  ScanResult r;
  if (points.empty()) return r;
  r.top = points.back().energy;
  if (std::any_of(points.begin(), points.end(), [](const ScanPoint& p) { return !p.frenkel_pairs; })) return r;
  bool pair_below = false;
  for (const ScanPoint& p : points) {
    const bool pair = *p.frenkel_pairs >= 1.0;
    if (pair && !pair_below) r.threshold = p.energy;
    r.non_monotone = r.non_monotone || (pair_below && !pair);
    pair_below = pair_below || pair;
  }
  r.outcome = pair_below ? ScanOutcome::Found : ScanOutcome::AboveScan;
  return r;
}

std::vector<ThresholdTable> threshold_tables(const Manifest& manifest, const std::map<const Cascade*, double>& pairs) {
  // A table: the scans near one main direction with every other setting
  // equal; a scan: one knock-on direction and seed at every energy.
  std::vector<std::string> table_columns;
  for (const std::string& c : column_names(manifest))
    if (c != "folder" && c != "energy" && c != "direction" && c != "seed") table_columns.push_back(c);
  const auto table_key = [&](const Settings& s) {
    std::string key;
    for (const std::string& c : table_columns) key += format_setting(s, c) + "\t";
    return key;
  };

  std::vector<ThresholdTable> tables;
  std::vector<const Settings*> table_settings;
  std::map<std::string, std::size_t> table_at, scan_at;
  for (const Cascade& c : manifest.cascades) {
    const Settings& s = c.settings;
    if (!s.main_direction) continue;
    const std::string tkey = table_key(s);
    const auto [t, new_table] = table_at.emplace(tkey, tables.size());
    if (new_table) {
      tables.emplace_back();
      tables.back().main = *s.main_direction;
      table_settings.push_back(&s);
    }
    ThresholdTable& table = tables[t->second];
    const auto [k, new_scan] =
        scan_at.emplace(tkey + format_setting(s, "direction") + "\t" + std::to_string(s.seed), table.scans.size());
    if (new_scan) {
      table.scans.emplace_back();
      table.scans.back().direction = *s.direction;
      table.scans.back().seed = s.seed;
      table.scans.back().angle = angle_deg(*s.direction, *s.main_direction);
    }
    const auto count = pairs.find(&c);
    table.scans[k->second].points.push_back(
        {s.energy, count == pairs.end() ? std::nullopt : std::optional<double>(count->second)});
  }

  for (std::size_t i = 0; i < tables.size(); ++i) {
    ThresholdTable& t = tables[i];
    // The label: the main direction, and any other setting in which the tables differ.
    t.label = format_setting(*table_settings[i], "main_direction");
    for (const std::string& c : table_columns) {
      if (c == "main_direction") continue;
      const bool varies = std::any_of(table_settings.begin(), table_settings.end(), [&](const Settings* o) {
        return format_setting(*o, c) != format_setting(*table_settings[i], c);
      });
      if (varies) t.label += " " + c + "=" + format_setting(*table_settings[i], c);
    }
    std::vector<double> found;
    for (Scan& scan : t.scans) {
      std::stable_sort(scan.points.begin(), scan.points.end(),
                       [](const ScanPoint& a, const ScanPoint& b) { return a.energy < b.energy; });
      scan.result = scan_threshold(scan.points);
      switch (scan.result.outcome) {
        case ScanOutcome::Found:
          found.push_back(scan.result.threshold);
          ++t.found;
          break;
        case ScanOutcome::AboveScan:
          ++t.above;
          break;
        case ScanOutcome::Incomplete:
          ++t.incomplete;
          break;
      }
      if (scan.result.outcome != ScanOutcome::Incomplete && scan.result.non_monotone) ++t.non_monotone;
    }
    if (!found.empty()) t.thresholds = describe(found);
  }
  return tables;
}

namespace {

const char* outcome_name(ScanOutcome o) {
  switch (o) {
    case ScanOutcome::Found:
      return "found";
    case ScanOutcome::AboveScan:
      return "above_scan";
    default:
      return "incomplete";
  }
}

std::string statistic(double v) { return std::isfinite(v) ? fmt("%.10g", v) : std::string(); }

double highest_energy(const ThresholdTable& t) {
  double top = 0.0;
  for (const Scan& s : t.scans) top = std::max(top, s.result.top);
  return top;
}

// The energies of a table's scans, each once, lowest first.
std::vector<double> table_energies(const ThresholdTable& t) {
  std::set<double> e;
  for (const Scan& s : t.scans)
    for (const ScanPoint& p : s.points) e.insert(p.energy);
  return {e.begin(), e.end()};
}

}  // namespace

std::string thresholds_csv(const std::vector<ThresholdTable>& tables) {
  std::string t = "table,main_direction,direction_x,direction_y,direction_z,angle_deg,seed,outcome,threshold_ev,"
                  "top_ev,non_monotone,energies_ev,frenkel_pairs_quenched\n";
  for (const ThresholdTable& table : tables)
    for (const Scan& s : table.scans) {
      std::string energies, counts;
      for (const ScanPoint& p : s.points) {
        energies += (energies.empty() ? "" : " ") + shortest(p.energy);
        counts += (counts.empty() ? "" : " ") + (p.frenkel_pairs ? shortest(*p.frenkel_pairs) : std::string("-"));
      }
      const bool complete = s.result.outcome != ScanOutcome::Incomplete;
      t += csv_field(table.label) + "," + csv_field(shortest(table.main[0]) + "," + shortest(table.main[1]) + "," +
                                                    shortest(table.main[2])) +
           "," + shortest(s.direction[0]) + "," + shortest(s.direction[1]) + "," + shortest(s.direction[2]) + "," +
           fmt("%.6f", s.angle) + "," + std::to_string(s.seed) + "," + outcome_name(s.result.outcome) + "," +
           (s.result.outcome == ScanOutcome::Found ? shortest(s.result.threshold) : std::string()) + "," +
           shortest(s.result.top) + "," + (complete ? (s.result.non_monotone ? "yes" : "no") : "") + "," + energies +
           "," + counts + "\n";
    }
  return t;
}

std::string threshold_statistics_csv(const std::vector<ThresholdTable>& tables) {
  std::string t = "table,main_direction,directions,found,above_scan,incomplete,non_monotone,mean_ev,sd_ev,se_ev,"
                  "min_ev,max_ev,top_ev\n";
  for (const ThresholdTable& table : tables) {
    t += csv_field(table.label) + "," +
         csv_field(shortest(table.main[0]) + "," + shortest(table.main[1]) + "," + shortest(table.main[2])) + "," +
         std::to_string(table.scans.size()) + "," + std::to_string(table.found) + "," + std::to_string(table.above) +
         "," + std::to_string(table.incomplete) + "," + std::to_string(table.non_monotone);
    if (table.thresholds) {
      const Statistics& s = *table.thresholds;
      t += "," + statistic(s.mean) + "," + statistic(s.sd) + "," + statistic(s.se) + "," + statistic(s.min) + "," +
           statistic(s.max);
    } else {
      t += ",,,,,";
    }
    t += "," + shortest(highest_energy(table)) + "\n";
  }
  return t;
}

std::string thresholds_html(const std::vector<ThresholdTable>& tables) {
  std::string h = "<h2>Threshold displacement energies</h2>\n<p>Each knock-on direction was drawn near its main "
                  "direction and run at every energy of its scan, with the same seed (the same thermal start) at each; "
                  "its threshold is the lowest energy whose cascade leaves at least one Frenkel pair in the quenched "
                  "structure (QUENCHED.DAT). A direction with no pair at any energy has its threshold above the "
                  "scan's highest energy: it is counted under <em>above the scan</em> and left out of the mean. "
                  "<em>Non-monotone</em>: a pair at some energy, none at a higher one. Mean &plusmn; standard error "
                  "of the mean; sd: sample standard deviation. The same in thresholds.csv (one row per direction) "
                  "and threshold_statistics.csv.</p>\n";
  h += "<table class=\"summary\" id=\"thresholds\">\n<tr><th>main direction</th><th>directions</th><th>threshold "
       "found</th><th>mean (eV)</th><th>sd (eV)</th><th>min (eV)</th><th>max (eV)</th><th>above the scan</th>"
       "<th>non-monotone</th><th>incomplete</th></tr>\n";
  for (const ThresholdTable& t : tables) {
    h += "<tr><td>" + html_escape(t.label) + "</td><td>" + std::to_string(t.scans.size()) + "</td><td>" +
         std::to_string(t.found) + "</td>";
    if (t.thresholds) {
      const Statistics& s = *t.thresholds;
      h += "<td>" + fmt("%.4g", s.mean) + (std::isfinite(s.se) ? " &plusmn; " + fmt("%.2g", s.se) : "") + "</td><td>" +
           (std::isfinite(s.sd) ? fmt("%.3g", s.sd) : std::string("&ndash;")) + "</td><td>" + fmt("%.6g", s.min) +
           "</td><td>" + fmt("%.6g", s.max) + "</td>";
    } else {
      h += "<td>&ndash;</td><td>&ndash;</td><td>&ndash;</td><td>&ndash;</td>";
    }
    h += "<td>" + std::to_string(t.above) + (t.above > 0 ? " (&gt; " + fmt("%.6g", highest_energy(t)) + " eV)" : "") +
         "</td><td>" + std::to_string(t.non_monotone) + "</td><td>" + std::to_string(t.incomplete) + "</td></tr>\n";
  }
  h += "</table>\n";

  for (std::size_t i = 0; i < tables.size(); ++i) {
    const ThresholdTable& t = tables[i];
    const std::vector<double> energies = table_energies(t);
    h += "<h3>Near " + html_escape(t.label) + "</h3>\n<table class=\"summary\" id=\"thresholds-" + std::to_string(i + 1) +
         "\">\n<tr><th>#</th><th>knock-on direction</th><th>angle (&deg;)</th><th>seed</th><th>threshold (eV)</th>"
         "<th>non-monotone</th>";
    for (const double e : energies) h += "<th>" + fmt("%.6g", e) + " eV</th>";
    h += "</tr>\n";
    for (std::size_t k = 0; k < t.scans.size(); ++k) {
      const Scan& s = t.scans[k];
      std::string threshold = "incomplete";
      if (s.result.outcome == ScanOutcome::Found) threshold = fmt("%.6g", s.result.threshold);
      if (s.result.outcome == ScanOutcome::AboveScan) threshold = "&gt; " + fmt("%.6g", s.result.top);
      h += "<tr><td>" + std::to_string(k + 1) + "</td><td>" + fmt("%.4f", s.direction[0]) + ", " +
           fmt("%.4f", s.direction[1]) + ", " + fmt("%.4f", s.direction[2]) + "</td><td>" + fmt("%.2f", s.angle) +
           "</td><td>" + std::to_string(s.seed) + "</td><td>" + threshold + "</td><td>" +
           (s.result.outcome == ScanOutcome::Incomplete ? "" : s.result.non_monotone ? "yes" : "no") + "</td>";
      for (const double e : energies) {
        const auto p = std::find_if(s.points.begin(), s.points.end(), [e](const ScanPoint& x) { return x.energy == e; });
        h += "<td>" + (p == s.points.end() || !p->frenkel_pairs ? std::string("&ndash;") : fmt("%.0f", *p->frenkel_pairs)) +
             "</td>";
      }
      h += "</tr>\n";
    }
    h += "</table>\n<p>Frenkel pairs after the quench at each energy; &ndash;: no count (not run, not done or "
         "unreadable).</p>\n";
  }
  return h;
}

}  // namespace fecampaign
