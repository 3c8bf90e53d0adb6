#include "campaign/report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "analyze/displacements.hpp"
#include "analyze/report.hpp"
#include "analyze/svgplot.hpp"

namespace fecampaign {
namespace {

using fea::html_escape;

std::string fmt(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// "12.3 ± 1.4" (mean and standard error); just the mean from one cascade.
std::string mean_text(const Statistics& s) {
  if (!std::isfinite(s.se)) return fmt("%.3g", s.mean);
  return fmt("%.3g", s.mean) + " \xC2\xB1 " + fmt("%.2g", s.se);
}

std::size_t result(const char* column) {
  for (std::size_t k = 0; k < result_names().size(); ++k)
    if (std::string(result_names()[k].column) == column) return k;
  return 0;
}

// Mean Frenkel pairs of the group at each snapshot, with the band of one
// standard error, at the mean time of the snapshot: the same in every
// cascade of the fixed model, within a step of each other with the
// protocol's adaptive step.
fea::Series mean_over_time(const Group& g) {
  fea::Series s{g.label, {}, {}, fea::Stroke::Solid, {}, {}};
  std::size_t snapshots = g.results.front()->times_ps.size();
  for (const CascadeResults* r : g.results) snapshots = std::min(snapshots, r->times_ps.size());
  for (std::size_t i = 0; i < snapshots; ++i) {
    std::vector<double> at, times;
    for (const CascadeResults* r : g.results) {
      at.push_back(r->frenkel_pairs[i]);
      times.push_back(r->times_ps[i]);
    }
    const Statistics st = describe(at);
    s.x.push_back(describe(times).mean);
    s.y.push_back(st.mean);
    const double se = std::isfinite(st.se) ? st.se : 0.0;
    s.band_low.push_back(st.mean - se);
    s.band_high.push_back(st.mean + se);
  }
  return s;
}

// A histogram drawn as its outline: each whole value v holds its count
// from v - 0.5 to v + 0.5, and the outline starts and ends on zero.
fea::Series staircase(const std::string& name, const std::map<int, double>& counts, int lo, int hi) {
  fea::Series s{name, {lo - 0.5}, {0.0}, fea::Stroke::Solid, {}, {}};
  for (int v = lo; v <= hi; ++v) {
    const auto it = counts.find(v);
    const double c = it == counts.end() ? 0.0 : it->second;
    s.x.push_back(v - 0.5);
    s.y.push_back(c);
    s.x.push_back(v + 0.5);
    s.y.push_back(c);
  }
  s.x.push_back(hi + 0.5);
  s.y.push_back(0.0);
  return s;
}

std::string figure(const std::string& svg, const std::string& caption) {
  return "<figure>\n" + svg + "<figcaption>" + caption + "</figcaption>\n</figure>\n";
}

std::string time_plot(const std::vector<Group>& groups) {
  fea::Plot p{"frenkel-time", "Mean Frenkel pairs against time", "time (ps)", "Frenkel pairs", {}, true, false, {}, {}};
  for (const Group& g : groups) p.series.push_back(mean_over_time(g));
  return figure(fea::render_svg(p),
                "Mean of the Wigner-Seitz Frenkel pairs over the cascades of each group at each snapshot; the shaded "
                "band spans one standard error of the mean below and above it.");
}

std::string final_distribution(const std::vector<Group>& groups) {
  fea::Plot p{"frenkel-final", "Frenkel pairs at the end", "Frenkel pairs", "cascades", {}, true, true, {}, {}};
  p.y_whole = true;  // counts of cascades
  int lo = 0, hi = 0;
  bool first = true;
  for (const Group& g : groups)
    for (const CascadeResults* r : g.results) {
      const int v = static_cast<int>(r->frenkel_pairs.back());
      lo = first ? v : std::min(lo, v);
      hi = first ? v : std::max(hi, v);
      first = false;
    }
  for (const Group& g : groups) {
    std::map<int, double> counts;
    for (const CascadeResults* r : g.results) counts[static_cast<int>(r->frenkel_pairs.back())] += 1.0;
    p.series.push_back(staircase(g.label, counts, lo, hi));
  }
  return figure(fea::render_svg(p), "How many cascades of each group end with each number of Frenkel pairs.");
}

std::string cluster_distribution(const std::vector<Group>& groups, bool vacancies) {
  const char* kind = vacancies ? "vacancy" : "interstitial";
  fea::Plot p{std::string(kind) + "-clusters", std::string(vacancies ? "Vacancy" : "Interstitial") + " clusters at the end",
              "cluster size", "clusters per cascade", {}, true, true, {}, {}};
  int hi = 1;
  for (const Group& g : groups)
    for (const CascadeResults* r : g.results)
      for (int size : vacancies ? r->vacancy_cluster_sizes : r->interstitial_cluster_sizes) hi = std::max(hi, size);
  for (const Group& g : groups) {
    std::map<int, double> counts;
    for (const CascadeResults* r : g.results)
      for (int size : vacancies ? r->vacancy_cluster_sizes : r->interstitial_cluster_sizes)
        counts[size] += 1.0 / static_cast<double>(g.results.size());
    p.series.push_back(staircase(g.label, counts, 1, hi));
  }
  return figure(fea::render_svg(p), std::string("Mean number of ") + kind +
                                        " clusters of each size per cascade at the last snapshot (a lone defect is a "
                                        "cluster of one; " +
                                        (vacancies ? "vacancies link within the second-neighbour distance, a0" :
                                                     "interstitials link within the third-neighbour distance, a0\xE2\x88\x9A" "2") +
                                        ").");
}

std::string estimates_table(const std::vector<Group>& groups) {
  std::vector<const Group*> order;
  for (const Group& g : groups) order.push_back(&g);
  std::stable_sort(order.begin(), order.end(),
                   [](const Group* a, const Group* b) { return a->first->settings.energy < b->first->settings.energy; });
  std::string t = "<table class=\"summary\" id=\"estimates\">\n<tr><th>group</th><th>energy (eV)</th><th>cascades</th>"
                  "<th>Frenkel pairs at the end</th><th>at the peak</th><th>NRT</th><th>arc-dpa</th></tr>\n";
  for (const Group* g : order) {
    const double e = g->first->settings.energy;
    t += "<tr><td>" + html_escape(g->label) + "</td><td>" + fmt("%.6g", e) + "</td><td>" +
         std::to_string(g->cascades.size()) + "</td><td>" + mean_text(g->statistics[result("frenkel_pairs_end")]) +
         "</td><td>" + mean_text(g->statistics[result("frenkel_pairs_peak")]) + "</td><td>" +
         fmt("%.1f", fea::nrt_displacements(e)) + "</td><td>" + fmt("%.1f", fea::arc_dpa_displacements(e)) +
         "</td></tr>\n";
  }
  return t + "</table>\n";
}

// "0.42 (21 of 50)", or "&ndash; (no defects)".
std::string pooled_value(const Pooled& p) {
  const std::string counts = fmt("%.0f", p.clustered) + " of " + fmt("%.0f", p.defects);
  return p.defects > 0 ? fmt("%.3g", p.clustered / p.defects) + " (" + counts + ")" : std::string("&ndash; (no defects)");
}

// "; pooled 0.42 (21 of 50)" beside a clustered fraction's mean.
std::string pooled_note(const std::optional<Pooled>& p) {
  if (!p) return "";
  return "; pooled " + pooled_value(*p);
}

// The clustered fractions per group: the mean of the cascades' fractions
// beside the fraction pooled over every defect of the group.
std::string clustered_fractions_table(const std::vector<Group>& groups) {
  static const char* const fractions[] = {"clustered_vacancy_fraction", "clustered_interstitial_fraction",
                                          "clustered_vacancy_fraction_quenched",
                                          "clustered_interstitial_fraction_quenched"};
  std::vector<const char*> shown;
  for (const char* f : fractions)
    if (std::any_of(groups.begin(), groups.end(), [f](const Group& g) { return g.pooled[result(f)].has_value(); }))
      shown.push_back(f);
  std::string t = "<table class=\"summary\" id=\"clustered-fractions\">\n<tr><th>group</th>";
  for (const char* f : shown) t += "<th>" + std::string(f) + ": mean per cascade</th><th>pooled</th>";
  t += "</tr>\n";
  for (const Group& g : groups) {
    t += "<tr><td>" + html_escape(g.label) + "</td>";
    for (const char* f : shown) {
      const std::size_t k = result(f);
      t += "<td>" + (g.has_statistics[k] ? mean_text(g.statistics[k]) : std::string("&ndash;")) + "</td><td>" +
           (g.pooled[k] ? pooled_value(*g.pooled[k]) : std::string("&ndash;")) + "</td>";
    }
    t += "</tr>\n";
  }
  return t + "</table>\n";
}

std::string results_table(const std::vector<Group>& groups) {
  std::string t = "<table class=\"summary\" id=\"results\">\n<tr><th>result</th>";
  for (const Group& g : groups) t += "<th>" + html_escape(g.label) + "</th>";
  t += "</tr>\n";
  for (std::size_t k = 0; k < result_names().size(); ++k) {
    const bool any = std::any_of(groups.begin(), groups.end(), [k](const Group& g) { return g.has_statistics[k]; });
    if (result_names()[k].protocol_only && !any) continue;  // as in summary.csv
    t += "<tr><th title=\"" + html_escape(result_names()[k].meaning) + "\">" + result_names()[k].column + "</th>";
    for (const Group& g : groups) {
      const Statistics& s = g.statistics[k];
      t += "<td>" + (g.has_statistics[k] ? mean_text(s) + " (" + fmt("%.4g", s.min) + " to " + fmt("%.4g", s.max) + ")" +
                                             pooled_note(g.pooled[k])
                                         : std::string("&ndash;")) +
           "</td>";
    }
    t += "</tr>\n";
  }
  return t + "</table>\n";
}

// How the runs differ from a single knock-on in a crystal free to heat up.
std::string how_cascades_run(const std::vector<Group>& groups) {
  const std::string fixed = "the program launches atom 1 again at the thermal restarts before step " +
                            std::to_string(fe::KNOCK_ON_LAST_STEP + 1) + " and holds the temperature with a thermostat.";
  const bool protocol =
      std::any_of(groups.begin(), groups.end(), [](const Group& g) { return g.first->settings.protocol; });
  if (!protocol) return fixed;
  const bool any_fixed =
      std::any_of(groups.begin(), groups.end(), [](const Group& g) { return !g.first->settings.protocol; });
  const std::string cascade = "the cascade protocol (protocol cascade) launches atom 1 once, at time 0, and takes heat "
                              "out only through a thermostatted border (or not at all); its times are in ps from the "
                              "launch.";
  return any_fixed ? "in the groups of the fixed model (protocol fixed) " + fixed + " In the others " + cascade : cascade;
}

}  // namespace

std::string campaign_report(const Campaign& campaign, const std::vector<Group>& groups, const CollectNotes& notes) {
  std::size_t collected = 0;
  for (const Group& g : groups) collected += g.cascades.size();
  std::string h = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Campaign report: " +
                  html_escape(campaign.dir) + "</title>\n" + fea::report_style() + "</head>\n<body>\n";
  h += "<h1>Cascade campaign in bcc iron</h1>\n<p>Campaign folder: <code>" + html_escape(campaign.dir) + "</code>. " +
       cascades_text(collected) + " collected in " + std::to_string(groups.size()) +
       (groups.size() == 1 ? " group" : " groups") + " of equal settings (all but the seed).</p>\n";
  if (notes.not_done > 0)
    h += "<p class=\"warning\">Not shown: " + cascades_text(notes.not_done) + " not done (the campaign: " +
         html_escape(notes.state_counts) + ").</p>\n";
  for (const std::string& l : notes.left_out)
    h += "<p class=\"warning\">Left out, unreadable: " + html_escape(l) + "</p>\n";

  h += notes.thresholds_html;
  h += "<h2>Frenkel pairs and the estimates</h2>\n" + estimates_table(groups);
  h += "<p>Means over the cascades of each group with one standard error. NRT: 0.8&nbsp;E&nbsp;/&nbsp;(2&nbsp;E<sub>d"
       "</sub>) with the threshold E<sub>d</sub> = 40 eV; arc-dpa: NRT times (1&nbsp;&minus;&nbsp;c)&nbsp;/&nbsp;(2&nbsp;"
       "E<sub>d</sub>/0.8)<sup>b</sup>&nbsp;E<sup>b</sup>&nbsp;+&nbsp;c with b = &minus;0.568, c = 0.286; the knock-on "
       "energy E is taken as the damage energy. Both are textbook estimates for a single knock-on in a crystal free to "
       "heat up; " + how_cascades_run(groups) + "</p>\n";
  h += "<h2>Frenkel pairs over time</h2>\n" + time_plot(groups);
  h += "<h2>Distribution at the end</h2>\n" + final_distribution(groups);
  h += "<h2>Defect clusters</h2>\n" + cluster_distribution(groups, true) + cluster_distribution(groups, false);
  h += "<p>The share of the defects in clusters of two or more, two ways: the mean over the cascades of each "
       "cascade's share (each cascade weighs alike; a cascade without defects counts as 0), and pooled over the "
       "group (the defects in clusters of all its cascades over all their defects: each defect weighs alike). In "
       "statistics.csv: pooled_fraction, pooled_clustered and pooled_defects.</p>\n" +
       clustered_fractions_table(groups);
  h += "<h2>All results</h2>\n<p>Mean &plusmn; standard error (minimum to maximum) per group; the same as "
       "statistics.csv, one row per cascade in summary.csv.</p>\n" +
       results_table(groups);
  h += "</body>\n</html>\n";
  return h;
}

}  // namespace fecampaign
