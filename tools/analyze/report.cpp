/*
 * Turns the analysed data of one run into a single HTML page, returned as a string. render_report
 * fixes the order of the sections, and the helpers return HTML pieces that it joins: tables,
 * figures drawn from a Plot, and notes for logs that are absent. The logs in RunData are optional,
 * and the plot builders dereference them untested, so the caller has to test first. Runs with a
 * protocol branch off early and share only the summary, the counting rule and the damage sections
 * with the fixed model. Table cells are escaped on the way in, while figure captions are taken as
 * finished HTML.
 */
#include "analyze/report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <span>
#include <utility>

#include "analyze/estimates.hpp"
#include "analyze/protocolreport.hpp"
#include "analyze/svgplot.hpp"

namespace fea {
namespace {

using Records = std::vector<std::vector<double>>;

double time_ps(const RunInput& in, double step) { return step * in.dt * 1e12; }

// The format must take exactly one double. Text beyond 63 characters is cut off by snprintf, not
// written past the buffer.
std::string fmt(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// "1.45 keV", "500 eV": an energy to `digits` significant digits, and the
// energy as shown.
std::pair<std::string, double> energy_text(double ev, int digits) {
  const bool kev = ev >= 1000.0;
  char number[64];
  // The number is read back from its own text, so the second value is the energy a reader sees,
  // not the one passed in: 1447 eV at three digits gives "1.45 keV" and 1450.
  std::snprintf(number, sizeof number, "%.*g", digits, kev ? ev / 1000.0 : ev);
  return {std::string(number) + (kev ? " keV" : " eV"), std::strtod(number, nullptr) * (kev ? 1000.0 : 1.0)};
}

// The estimates as the summary prints them.
std::string estimates_text(double ev) {
  const DamageEstimates e = damage_estimates(ev);
  return fmt("%.1f", e.nrt) + " " + fmt("%.1f", e.arc_dpa);
}

// The knock-on energy to three digits, or to as many more as it takes for
// the estimates at the energy shown to be those printed beside it: 39.99 eV
// is not "40 eV", which would call for one Frenkel pair where there is none.
std::string energy_text(double ev) {
  const std::string estimates = estimates_text(ev);
  // Compares the estimates as printed, not as numbers, so differences below the last printed
  // decimal do not add digits. For 39.99 eV three digits show 40, whose estimates differ; four
  // digits show 39.99, and the loop stops there.
  for (int digits = 3; digits < 17; ++digits) {
    const auto [text, shown] = energy_text(ev, digits);
    if (estimates_text(shown) == estimates) return text;
  }
  // Reached only when no shorter text gave the same estimates; 17 significant digits tell any two
  // doubles apart.
  return energy_text(ev, 17).first;
}

// How atom 1 was launched: "with about 1.45 keV", or what PKA.DAT set.
std::string launch_text(const RunInput& in) {
  if (!in.knock_on_file) return "with about " + energy_text(in.knock_on_energy);
  const auto& d = in.knock_on_direction;
  return "with " + energy_text(in.knock_on_energy) + " along (" + fmt("%.4g", d[0]) + ", " + fmt("%.4g", d[1]) +
         ", " + fmt("%.4g", d[2]) + ") (from PKA.DAT)";
}

// The name is escaped here, so it must be plain text and not HTML.
std::string missing(const std::string& what) {
  return "<p class=\"note\">The run wrote no " + html_escape(what) + ", so there is nothing to plot here.</p>\n";
}

// A drawing with its caption.
std::string figure(const std::string& drawing, const std::string& caption) {
  // Drawing and caption go in unescaped. Captions can therefore use entities and sub tags, but any
  // run data put into one must be escaped by the caller.
  return "<figure>\n" + drawing + "<figcaption>" + caption + "</figcaption>\n</figure>\n";
}

// Goes through plot_figure so that a plot with too few points becomes a note instead of a drawing.
std::string figure(const Plot& plot, const std::string& caption) { return plot_figure(plot, caption); }

// Records dropped when the same step was logged twice (a thermal restart
// evaluates its step twice): the later record is the one the run went on with.
Records last_per_step(const Records& rows) {
  // Each record is compared only with the last one kept, so repeats must be adjacent, as they are
  // in a log written in step order. Steps 299, 300, 300 become 299 and the second 300. Every
  // record needs at least its step in column 0.
  Records out;
  for (const auto& r : rows) {
    if (!out.empty() && out.back()[0] == r[0])
      out.back() = r;
    else
      out.push_back(r);
  }
  return out;
}

// The run's last step was analysed twice (it ends on a multiple of 300, where
// the thermal restart evaluates the step again): the logs of the final
// analysis hold a second record, written on top of the finished sums.
bool final_analysis_repeated(const RunData& run) {
  // Either log is enough to tell: one analysis leaves a single structure record and at most
  // PAIR_SHELLS pair records, so anything beyond that is a second block.
  return (run.structure && run.structure->size() > 1) || (run.pairs && run.pairs->size() > PAIR_SHELLS);
}

// Accessors of a log record, for series_of: the time of its step, a column.
auto step_time(const RunInput& in) {
  // Holds a reference to the input, so the accessor must not outlive the RunInput it was made
  // from.
  return [&in](const std::vector<double>& r) { return time_ps(in, r[0]); };
}
// Keeps its own copy of k, but does not check it: each record must have more than k columns.
auto column(std::size_t k) {
  return [k](const std::vector<double>& r) { return r[k]; };
}

// Marks the thermal restarts at which atom 1 was launched again.
void mark_relaunches(const RunInput& in, Plot& p) {
  // relaunch_steps gives an empty list for a protocol run or when atom 1 is not free, so those
  // plots get no marks. The times go through time_ps like the data, which keeps marks and curves
  // on the same axis.
  for (int step : relaunch_steps(in)) p.marks.push_back(time_ps(in, step));
  p.marks_name = "atom 1 launched again";
}

Plot plot(const char* id, const char* title, const char* x_label, const char* y_label, bool y_from_zero) {
  Plot p;
  p.id = id;
  p.title = title;
  p.x_label = x_label;
  p.y_label = y_label;
  p.y_from_zero = y_from_zero;
  return p;
}

// A plot over time with the relaunches of atom 1 marked.
Plot time_plot(const RunData& run, const char* id, const char* title, const char* y_label, bool y_from_zero) {
  Plot p = plot(id, title, "time (ps)", y_label, y_from_zero);
  mark_relaunches(run.input, p);
  return p;
}

Plot energy_plot(const RunData& run) {
  // The axis is not forced to start at zero, which would flatten small changes in a large total.
  // The caller must have checked that the energy log is there.
  Plot p = time_plot(run, "energy", "Potential energy", "energy (eV)", false);
  p.series.push_back(series_of("EPAIR + EEMB", *run.energy, step_time(run.input), column(1)));
  return p;
}

Plot temperature_plot(const RunData& run) {
  Plot p = time_plot(run, "temperature", "Temperature per axis", "temperature (K)", true);
  const char* names[3] = {"T x", "T y", "T z"};
  for (int a = 0; a < 3; ++a)
    p.series.push_back(series_of(names[a], *run.kinetic, step_time(run.input), [&](const std::vector<double>& r) {
      // The divisor is looked up for each record because it changes during the run: with 1001 free
      // atoms including atom 1, it is 1000 up to PKA_LAST_LAUNCH_STEP and 1001 after it. Column 0
      // is the step and columns 1 to 3 the kinetic energy per axis; dividing by EUNIT turns that
      // energy into eV. With no atom to count there is no value, which avoids a division by zero.
      const int free_atoms = thermostat_atoms(run.input, static_cast<int>(r[0]));
      return free_atoms > 0 ? std::optional(2.0 * r[1 + a] / (free_atoms * BOLTZMANN * EUNIT)) : std::nullopt;
    }));
  // front() and back() need at least one record. The target is constant, so two points, at the
  // first and last logged times, draw the whole line.
  if (!run.kinetic->empty()) {
    const double first = time_ps(run.input, run.kinetic->front()[0]), last = time_ps(run.input, run.kinetic->back()[0]);
    p.series.push_back({"target", {first, last}, {run.input.temp, run.input.temp}, Stroke::Dashed, {}, {}});
  }
  return p;
}

// What the snapshot log says of a snapshot, for series_of: no value when
// the run's log has no line for it.
template <class Value>
auto logged(Value value) {
  return [value](const DefectRow& d) { return d.logged ? std::optional<double>(value(*d.logged)) : std::nullopt; };
}

Plot pka_plot(const RunData& run) {
  // The log gives the velocity of atom 1, not its energy, so each point is converted by
  // kinetic_energy_ev. Snapshots without a log line give no point.
  Plot p = time_plot(run, "pka", "Kinetic energy of atom 1", "energy (eV)", true);
  p.series.push_back(series_of("atom 1", run.defects, &DefectRow::time_ps,
                               logged([](const SnapshotSummary& s) { return kinetic_energy_ev(s.pka_velocity); })));
  return p;
}

Plot defect_plot(const RunData& run) {
  Plot p = time_plot(run, "defects", "Frenkel pairs and displaced atoms", "count", true);
  p.series.push_back(series_of("Frenkel pairs (WS)", run.defects, &DefectRow::time_ps, &DefectRow::vacancies));
  Series d1 = series_of("NDFUN", run.defects, &DefectRow::time_ps, logged([](const SnapshotSummary& s) { return s.ndfun; }));
  // An empty series must not be added: plot_figure refuses a plot when any of its series has fewer
  // than two points, so the Frenkel pair curve would vanish along with it. NDFUN2 comes from the
  // same log lines as NDFUN, so one test covers both.
  if (!d1.x.empty()) {
    p.series.push_back(std::move(d1));
    p.series.push_back(series_of("NDFUN2", run.defects, &DefectRow::time_ps,
                                 logged([](const SnapshotSummary& s) { return s.ndfun2; }), Stroke::Dashed));
  }
  return p;
}

Plot cluster_plot(const RunData& run) {
  Plot p = time_plot(run, "clusters", "Defect clusters", "count", true);
  // Counts and sizes share one axis, so the line style has to tell them apart: solid for the
  // number of clusters, dashed for the size of the largest. The caption in damage_section relies
  // on this.
  const auto t = &DefectRow::time_ps;
  p.series.push_back(series_of("vacancy clusters", run.defects, t, [](const DefectRow& d) { return d.vacancy_clusters.clusters; }));
  p.series.push_back(series_of("interstitial clusters", run.defects, t,
                               [](const DefectRow& d) { return d.interstitial_clusters.clusters; }));
  p.series.push_back(series_of("largest (vacancies)", run.defects, t,
                               [](const DefectRow& d) { return d.vacancy_clusters.largest; }, Stroke::Dashed));
  p.series.push_back(series_of("largest (interstitials)", run.defects, t,
                               [](const DefectRow& d) { return d.interstitial_clusters.largest; }, Stroke::Dashed));
  return p;
}

Plot pair_plot(const RunData& run) {
  Plot p = plot("pairs", "Pair distribution", "r (\xC3\x85)", "g(r)", true);
  // The first block of shells is the average over the analysed steps (a
  // repeated last step writes a second one); the run counts pairs only up
  // to 8 A, so the shells beyond hold no data, just zeros.
  const Records& rows = *run.pairs;
  // Stops at the end of the log, of the first block or of the counted range, whichever comes
  // first. The middle of a shell is tested, not its edge, so rounding cannot decide the shell that
  // starts at the limit: with 0.1 A shells and a range of 8 A, the one from 7.9 (middle 7.95) is
  // in and the one from 8.0 (middle 8.05) is out.
  std::size_t shells = 0;
  while (shells < rows.size() && shells < PAIR_SHELLS && rows[shells][0] + 0.5 * SHELL_WIDTH < PAIR_RANGE) ++shells;
  // The span views the leading rows without copying them. The scale undoes the run's normalisation
  // by an eighth of the volume, so a logged 0.125 is drawn as 1.
  p.series.push_back(series_of("g(r)", std::span(rows.data(), shells), column(0),
                               [](const std::vector<double>& r) { return PAIR_LOG_SCALE * r[1]; }));
  return p;
}

// The run ends on a thermal restart: at its last step the displacements
// were set to zero, and the records there begin a stretch the run never
// went on with.
bool ends_on_restart(const RunInput& in) { return in.nstep > 0 && in.nstep % RESTART_EVERY == 0; }

Plot msd_plot(const RunData& run) {
  Plot p = time_plot(run, "msd", "Mean squared displacement", "MSD (\xC3\x85\xC2\xB2)", true);
  const char* names[3] = {"x", "y", "z"};
  // Repeats have to be merged before the last record is dropped. In a run of 600 steps, the two
  // records of step 600 first become one, the zero written after the restart, and a single
  // pop_back then ends the curve at step 599. In the other order one record of step 600 would
  // stay. Working on a copy leaves the log in RunData as it was.
  Records rows = last_per_step(*run.msd);
  if (ends_on_restart(run.input) && !rows.empty() && rows.back()[0] == run.input.nstep) rows.pop_back();
  for (std::size_t a = 0; a < 3; ++a) p.series.push_back(series_of(names[a], rows, step_time(run.input), column(1 + a)));
  return p;
}

std::string msd_caption(const RunData& run) {
  std::string caption = "Mean squared displacement per axis since the last thermal start (fort.8); each thermal "
                        "start sets the displacements to zero.";
  // Uses the same test as msd_plot, so the caption speaks of records left out only where the plot
  // drops them.
  if (ends_on_restart(run.input))
    caption += " The run ends on a thermal start, at step " + std::to_string(run.input.nstep) +
               ", whose records (zero) are left out: they begin no further step.";
  return caption;
}

std::string row(const std::string& name, const std::string& value) { return table_row(name, value); }

// "3 (the largest of 2; 40 % in clusters of two or more)", or "none".
std::string cluster_text(const ClusterSummary& c) {
  // The fraction is a share from 0 to 1 and is shown in percent. Clusters of 2, 1 and 1 hold four
  // defects, two of them clustered, and read "3 (the largest of 2; 50 % in clusters of two or
  // more)".
  if (c.clusters == 0) return "none";
  return std::to_string(c.clusters) + " (the largest of " + std::to_string(c.largest) + "; " +
         fmt("%.3g", 100.0 * c.clustered_fraction) + " % in clusters of two or more)";
}

std::string cluster_rows(const std::string& when, const DefectRow& d) {
  return row("Vacancy clusters " + when, cluster_text(d.vacancy_clusters)) +
         row("Interstitial clusters " + when, cluster_text(d.interstitial_clusters));
}

// "5 single, 1 of 2, 1 of 3", smallest first, or "none".
std::string cluster_sizes(const std::vector<Cluster>& clusters) {
  // The map keeps its keys in order, which is what puts the smallest size first. Sizes 1, 3, 1, 2
  // become "2 single, 1 of 2, 1 of 3".
  std::map<std::size_t, int> count;
  for (const Cluster& c : clusters) ++count[c.members.size()];
  std::string text;
  for (const auto& [size, n] : count)
    text += (text.empty() ? "" : ", ") + std::to_string(n) + (size == 1 ? " single" : " of " + std::to_string(size));
  return text.empty() ? "none" : text;
}

// "1 on a lattice site, 5 between sites".
std::string helium_text(const DefectRow& d) {
  return std::to_string(d.helium_on_sites) + (d.helium_on_sites == 1 ? " on a lattice site, " : " on lattice sites, ") +
         std::to_string(d.helium_between_sites) + " between sites";
}

// The counts of the quenched structure (QUENCHED.DAT), beside the hot ones
// of the last snapshot above them.
std::string quenched_rows(const RunData& run) {
  // Dereferences both run.quenched and run.quenched_damage, while summary_table tests only the
  // first, so the two must be set together.
  const DefectRow& q = *run.quenched;
  std::string t = row("Frenkel pairs after the quench", std::to_string(q.vacancies) + " (QUENCHED.DAT)");
  t += row("Replacements after the quench", std::to_string(q.replacements) + " atoms on a lattice site not their own");
  t += cluster_rows("after the quench", q);
  t += row("Cluster sizes after the quench", "vacancies: " + cluster_sizes(run.quenched_damage->vacancy_clusters) +
                                                 "; interstitials: " +
                                                 cluster_sizes(run.quenched_damage->interstitial_clusters));
  if (has_helium(run.input)) t += row("Helium after the quench", helium_text(q));
  return t;
}

std::string summary_table(const RunData& run) {
  const RunInput& in = run.input;
  const int n = static_cast<int>(in.start.size());
  int free_atoms = 0, helium = 0;
  for (int i = 0; i < n; ++i) {
    // Each comparison adds 0 or 1. The loop runs over the starting positions, so cls needs an
    // entry for every one of them.
    free_atoms += in.cls[i] == 1;
    helium += in.is_helium(i);
  }
  std::string t = "<table class=\"summary\">\n";
  t += row("Atoms", std::to_string(n) + " (" + std::to_string(free_atoms) + " free, " + std::to_string(helium) + " helium)");
  // The box is stored as half edges, hence the factor 2.
  t += row("Box edges", fmt("%.4f", 2 * in.box.hx) + " \xC3\x97 " + fmt("%.4f", 2 * in.box.hy) + " \xC3\x97 " +
                            fmt("%.4f", 2 * in.box.hz) + " \xC3\x85");
  if (in.protocol) {
    t += protocol_summary_rows(run);
  } else {
    t += row("Steps", std::to_string(in.nstep) + " (" + fmt("%.4g", time_ps(in, in.nstep)) + " ps)");
    t += row("Time step", fmt("%.4g", in.dt * 1e15) + " fs");
  }
  t += row("Target temperature", fmt("%.6g", in.temp) + " K");
  t += row("Snapshots analysed", std::to_string(run.defects.size()));
  if (!run.defects.empty()) {
    // Of equal maxima max_element gives the first, so the peak is dated to the earliest snapshot
    // that reached it: counts of 5, 9, 9 give the second snapshot. The surrounding test for an
    // empty list is needed, as there would be no element to dereference.
    const auto peak = std::max_element(run.defects.begin(), run.defects.end(),
                                       [](const DefectRow& a, const DefectRow& b) { return a.vacancies < b.vacancies; });
    t += row("Frenkel pairs at the end", std::to_string(run.defects.back().vacancies) + " (at " +
                                             fmt("%.4g", run.defects.back().time_ps) + " ps)");
    t += row("Frenkel pairs at the peak", std::to_string(peak->vacancies) + " (at " + fmt("%.4g", peak->time_ps) + " ps)");
    t += cluster_rows("at the end", run.defects.back());
    t += cluster_rows("at the peak", *peak);
    if (run.end_damage)
      t += row("Cluster sizes at the end", "vacancies: " + cluster_sizes(run.end_damage->vacancy_clusters) +
                                               "; interstitials: " + cluster_sizes(run.end_damage->interstitial_clusters));
  }
  if (has_helium(in) && !run.defects.empty())
    t += row("Helium at the end", helium_text(run.defects.back()));
  if (in.protocol && !run.defects.empty())
    t += row("Replacements at the end", std::to_string(run.defects.back().replacements) +
                                            " atoms on a lattice site not their own");
  if (run.quenched) t += quenched_rows(run);
  const DamageEstimates estimates = damage_estimates(in.knock_on_energy);
  // Ten digits are shown here, against the few of energy_text, so that the table records the
  // launch settings closely enough to compare them with PKA.DAT.
  if (in.knock_on_file)
    t += row("Knock-on atom (PKA.DAT)", fmt("%.10g", in.knock_on_energy) + " eV along (" +
                                            fmt("%.10g", in.knock_on_direction[0]) + ", " +
                                            fmt("%.10g", in.knock_on_direction[1]) + ", " +
                                            fmt("%.10g", in.knock_on_direction[2]) + "), random start state " +
                                            std::to_string(in.random_start));
  t += row("NRT estimate (one " + energy_text(in.knock_on_energy) + " knock-on, " +
               fmt("%.0f", DISPLACEMENT_THRESHOLD) + " eV threshold)",
           fmt("%.1f", estimates.nrt));
  t += row("arc-dpa estimate (athermal recombination corrected)", fmt("%.1f", estimates.arc_dpa));
  if (run.structure && !run.structure->empty()) {
    // The first record is the finished average; a later one comes from the repeated final
    // analysis. The value says so when there is more than one, for example "(the first of 2
    // records)".
    std::string value = fmt("%.6g", run.structure->front()[1]);
    if (run.structure->size() > 1) value += " (the first of " + std::to_string(run.structure->size()) + " records)";
    t += row("Structure factor S(4\xCF\x80/a\xE2\x82\x80) along z", value);
  }
  t += "</table>\n";
  return t;
}

std::string step_list(const std::vector<int>& steps) {
  std::string text;
  // The first entry is tested before the last, so a lone step gets no "and": 300 stays "300", two
  // steps read "300 and 600", three "300, 600 and 900".
  for (std::size_t i = 0; i < steps.size(); ++i)
    text += (i == 0 ? "" : i + 1 == steps.size() ? " and " : ", ") + std::to_string(steps[i]);
  return text;
}

// What a reader must know before setting the counts beside the estimates.
std::string run_conditions(const RunData& run) {
  const RunInput& in = run.input;
  if (in.protocol) return protocol_conditions(run, launch_text(in));
  std::string h = "<p class=\"conditions\"><b>Conditions of this run.</b> ";
  const std::vector<int> again = relaunch_steps(in);
  // This test has to come before the one for an empty list: relaunch_steps also returns nothing
  // when atom 1 is not free, and the text would then claim a single launch that never took place.
  if (in.cls.empty() || in.cls[0] != 1)
    h += "Atom 1 is not a free atom, so no knock-on atom moved. ";
  else if (again.empty())
    h += "Atom 1, the knock-on atom, was launched " + launch_text(in) + " at step 0, once. ";
  else {
    h += "Atom 1, the knock-on atom, was launched " + launch_text(in) + " at step 0 and again at the thermal restart" +
         std::string(again.size() > 1 ? "s of steps " : " of step ") + step_list(again) +
         " (dotted lines on the plots over time). ";
    // a relaunch shows from the first snapshot after its step on
    if (!run.defects.empty()) {
      const int last = run.defects.back().step;
      // The comparison is strict because a launch at the snapshot's own step has not yet had any
      // effect on it. With relaunches at 300 and 600 and the last snapshot at 600, one counts, and
      // with the launch at step 0 the text says 2.
      const auto before = std::count_if(again.begin(), again.end(), [last](int step) { return step < last; });
      if (before > 0)
        h += "The Frenkel pairs at the last snapshot (step " + std::to_string(last) + ") follow " +
             std::to_string(before + 1) + " launches, not one. ";
    }
  }
  h += "The thermostat holds the kinetic energy of the free atoms along each axis at the target of " +
       fmt("%.6g", in.temp) +
       " K at every step, so the heat of the cascade is taken out as it spreads. The NRT and arc-dpa figures are "
       "textbook estimates for a single " + energy_text(in.knock_on_energy) +
       " knock-on in a crystal free to heat up, not results of this run.</p>\n";
  // Needs both logs only if they exist; the note explains why pair_plot and the summary table use
  // the first block and the first record.
  if (final_analysis_repeated(run))
    h += "<p class=\"note\">The run ends on a multiple of 300 steps, so its last step was analysed twice and the pair "
         "distribution (fort.33) and the structure factor (fort.34) were written twice. The first record is the "
         "average over the analysed steps and is the one shown here; the second is the repeat, formed on top of the "
         "finished sums, and is not a result.</p>\n";
  return h;
}

// The clusters over time and the pictures of the peak and the end.
std::string damage_section(const RunData& run) {
  // Without snapshots there is nothing to describe, and the heading is left out too. The note on
  // absent snapshot files comes from knock_on_and_damage.
  if (run.defects.empty()) return "";
  const double a0 = run.input.a0;
  std::string h = "<h2>Where the damage is</h2>\n";
  h += "<p class=\"rule\">Defect clusters: two vacancies belong to one cluster when their sites are within the "
       "second-neighbour distance of the lattice, a<sub>0</sub> = " + fmt("%.4f", vacancy_link_distance(a0)) +
       " &Aring;, of each other; two interstitials when the extra atoms are within the third-neighbour distance, "
       "a<sub>0</sub>&radic;2 = " + fmt("%.4f", interstitial_link_distance(a0)) +
       " &Aring;. Distances are taken to the nearest periodic image, a chain of such neighbours is one cluster and a "
       "lone defect is a cluster of one. The clustered fraction is the share of the defects in clusters of two or "
       "more. clusters.csv lists the clusters of the last snapshot.</p>\n";
  h += figure(cluster_plot(run), "Clusters per snapshot (solid) and the size of the largest (dashed), by kind.");
  // Built once and shared by every picture, so it may say only what holds for each of them. The
  // threshold and the drawing limit are inserted from their definitions, so the text follows when
  // they change.
  const std::string caption =
      "The whole box seen along z (x-y plane), along x (y-z) and along y (x-z), each panel the full box edge by "
      "edge. Drawn: the atoms displaced from their starting sites by more than a third of the lattice constant (" +
      fmt("%.3f", displacement_threshold(a0)) + " &Aring;), coloured by the displacement (at most the " +
      std::to_string(MAX_DRAWN_DISPLACED) + " most displaced); vacancies (open squares) at their sites; "
      "interstitials (red triangles) at the extra atoms; helium atoms (cyan diamonds); and the path of atom 1, "
      "the knock-on atom, through the snapshots, from its starting site (circle) to where it is in this "
      "snapshot (cross). When the damage fills only a small part of the box, a second row shows the region that holds "
      "it (dashed outline above) enlarged, every point at its periodic image nearest the region's centre.";
  for (const ProjectionFrame& f : run.pictures) h += figure(render_projections(f), caption);
  return h;
}

// The knock-on atom's energy at each snapshot, the defects and where the
// damage is: the same in either mode.
std::string knock_on_and_damage(const RunData& run) {
  std::string h = "<h2>Knock-on atom</h2>\n";
  bool logged = false;
  // One snapshot with a log line is enough to try the plot; if fewer than two points come out,
  // plot_figure still puts a note in its place.
  for (const auto& d : run.defects) logged = logged || d.logged.has_value();
  // A protocol run launches atom 1 once, so the sentence on restarts would be wrong there. "Before
  // step" the limit plus one means that a restart at the limit itself still launches.
  const std::string relaunches = run.input.protocol ? std::string(".")
                                                    : ". Thermal restarts before step " +
                                                          std::to_string(fe::KNOCK_ON_LAST_STEP + 1) + " launch it again.";
  h += logged ? figure(pka_plot(run), "Kinetic energy of atom 1, &frac12;&middot;m&middot;v&sup2; with m = " +
                                          fmt("%.10g", fe::ATOM_MASS) +
                                          " g, from its velocity in the snapshot log (fort.99)" + relaunches)
              : missing("snapshot log (fort.99)");

  h += "<h2>Defects</h2>\n";
  h += !run.defects.empty()
           ? figure(defect_plot(run), "Wigner-Seitz Frenkel pairs per snapshot, and the displaced-atom counts the run "
                                      "logs (NDFUN: away from the own site by 0.3 to 0.7 lattice constants along an "
                                      "axis; NDFUN2: 0.25 to 0.75).")
           : missing("snapshot files (ST001.DAT ...)");

  h += damage_section(run);
  return h;
}

// How the Frenkel pairs are counted; with helium, also where helium is.
std::string wigner_seitz_rule(const RunInput& in) {
  // The texts differ because the reference sites do: without helium every starting position is a
  // site, with helium only those on the lattice are. A change to how defects are counted has to be
  // carried into both.
  if (!has_helium(in))
    return "<p>Frenkel pairs come from a Wigner-Seitz analysis of each snapshot against the starting sites: every atom "
           "belongs to its nearest starting site (nearest periodic image); an empty site is a vacancy, and of the atoms "
           "on one site the one nearest to it holds it while every other is an interstitial.</p>\n";
  return "<p>Frenkel pairs come from a Wigner-Seitz analysis of each snapshot against the lattice sites of the crystal: "
         "the starting sites of the iron atoms and of the helium atoms that start on a lattice site (substitutional); "
         "the starting positions of helium between sites are none. Every atom belongs to its nearest lattice site "
         "(nearest periodic image). Of the iron atoms on one site the one nearest to it holds it, and every other is a "
         "self-interstitial; a site no iron atom holds is held by the nearest helium atom on it, if any (helium on a "
         "lattice site), and every other helium atom is between sites; a site held by no atom is a vacancy. The "
         "helium columns of defects.csv give both counts per snapshot.</p>\n";
}

const char* const STYLE = R"(<style>
body { font-family: sans-serif; margin: 24px; max-width: 1040px; color: #222; }
h1 { font-size: 24px; } h2 { font-size: 18px; margin-top: 28px; }
table.summary { border-collapse: collapse; }
table.summary th, table.summary td { border: 1px solid #bbb; padding: 4px 10px; text-align: left; }
table.summary th { background: #f0f0f0; font-weight: normal; }
figure { margin: 12px 0; } figcaption { font-size: 13px; color: #555; max-width: 980px; }
p.note { color: #555; font-style: italic; } p.error { color: #b00; font-weight: bold; }
p.warning { color: #a60; } p.rule { max-width: 980px; }
p.conditions { background: #f6f6f0; border-left: 4px solid #bb9; padding: 6px 10px; max-width: 980px; }
</style>
)";

}  // namespace

// Points to a constant that lives as long as the program; the caller must not free it.
const char* report_style() { return STYLE; }

bool has_helium(const RunInput& in) {
  // Stops at the first helium atom. The answer decides the helium rows of the summary and which
  // counting rule is printed.
  for (std::size_t a = 0; a < in.species.size(); ++a)
    if (in.is_helium(a)) return true;
  return false;
}

double kinetic_energy_ev(const Vec3& v) {
  // With the mass in grams and EUNIT in g A^2/s^2 per eV, the velocity must be in Angstrom per
  // second. ATOM_MASS is used whatever the species, so the result holds only for an atom of that
  // mass.
  const double v2 = v.x * v.x + v.y * v.y + v.z * v.z;
  return 0.5 * ATOM_MASS * v2 / EUNIT;
}

std::vector<int> relaunch_steps(const RunInput& in) {
  std::vector<int> steps;
  if (in.cls.empty() || in.cls[0] != 1 || in.protocol) return steps;  // a protocol run launches atom 1 once
  // Starts at the first restart, since the launch at step 0 is not a repeat. Both limits are
  // inclusive: with restarts every 300 steps and a launch limit beyond the end, a run of 900 steps
  // gives 300, 600 and 900, the last even though no step follows it.
  for (int step = RESTART_EVERY; step <= in.nstep && step <= PKA_LAST_LAUNCH_STEP; step += RESTART_EVERY)
    steps.push_back(step);
  return steps;
}

int thermostat_atoms(const RunInput& in, int step) {
  // Atom 1 has index 0 and is skipped up to and including the last launch step. For classes 1, 1,
  // 2, 1 the count is 2 until then and 3 afterwards; if atom 1 is not free, the skip changes
  // nothing.
  const std::size_t first = step > PKA_LAST_LAUNCH_STEP ? 0 : 1;
  int count = 0;
  for (std::size_t i = first; i < in.cls.size(); ++i) count += in.cls[i] == 1;
  return count;
}

std::string plot_figure(const Plot& plot, const std::string& caption) {
  bool drawable = !plot.series.empty();
  // One short series is enough to replace the whole plot by the note, so builders should add an
  // optional series only when it has data. The caption is kept in either case.
  for (const Series& s : plot.series)
    if (s.x.size() < 2) drawable = false;
  if (drawable) return figure(render_svg(plot), caption);
  return figure("<p class=\"note\">" + html_escape(plot.title) + ": fewer than two data points, nothing to draw.</p>\n",
                caption);
}

std::string table_row(const std::string& name, const std::string& value) {
  // Both texts are escaped, so callers pass plain UTF-8, such as the bytes of the Angstrom sign;
  // an entity would show up literally.
  return "<tr><th>" + html_escape(name) + "</th><td>" + html_escape(value) + "</td></tr>\n";
}

std::string render_report(const RunData& run) {
  std::string h = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Cascade report: " +
                  html_escape(run.dir) + "</title>\n" + STYLE + "</head>\n<body>\n";
  h += "<h1>Displacement cascade in bcc iron</h1>\n<p>Run folder: <code>" + html_escape(run.dir) + "</code></p>\n";
  if (!run.status_notice.empty()) h += "<p class=\"warning\">" + html_escape(run.status_notice) + "</p>\n";
  // Problems and warnings can quote file names and file contents, so they are escaped like the
  // folder name.
  for (const std::string& problem : run.problems) h += "<p class=\"error\">" + html_escape(problem) + "</p>\n";
  for (const std::string& warning : run.warnings) h += "<p class=\"warning\">" + html_escape(warning) + "</p>\n";
  h += "<h2>Summary</h2>\n" + summary_table(run) + run_conditions(run);
  h += wigner_seitz_rule(run.input);
  // Leaves before the fixed model's log sections, so this line has to close the page itself. Pair
  // distribution and mean squared displacement further down are not reached on this path.
  if (run.input.protocol) return h + protocol_sections(run) + knock_on_and_damage(run) + "</body>\n</html>\n";

  h += "<h2>Potential energy</h2>\n";
  // The test guards the dereference in energy_plot. A log that is there but too short passes it
  // and gets its note from plot_figure.
  h += run.energy ? figure(energy_plot(run), "Total potential energy at each step (fort.66).") : missing("energy log (fort.66)");

  h += "<h2>Temperature</h2>\n";
  h += run.kinetic ? figure(temperature_plot(run),
                            "Temperature per axis from the kinetic log (fort.19): T<sub>axis</sub> = "
                            "2&middot;EK<sub>axis</sub> / (N<sub>free</sub>&middot;k<sub>B</sub>&middot;EUNIT), with "
                            "k<sub>B</sub> = " + fmt("%.10g", fe::BOLTZMANN) + " eV/K, EUNIT = " +
                                fmt("%.10g", fe::EUNIT) +
                                " g&middot;&Aring;&sup2;/s&sup2; per eV and "
                                "N<sub>free</sub> the number of free (class 1) atoms the thermostat counts; atom 1, "
                                "the knock-on atom, is left out up to step " +
                                std::to_string(fe::KNOCK_ON_LAST_STEP) + ". Dashed: target temperature.")
                   : missing("kinetic log (fort.19)");

  h += knock_on_and_damage(run);

  // An absent or empty log drops the whole section, heading included, where the energy and
  // temperature sections keep theirs and print a note.
  if (run.pairs && !run.pairs->empty()) {
    h += "<h2>Pair distribution</h2>\n";
    h += figure(pair_plot(run), "Pair distribution averaged over the analysed steps (fort.33), at the lower edge of "
                                "each 0.1 &Aring; shell, up to 8 &Aring;, the range over which the run counts pairs. "
                                "The run normalises by one eighth of the box volume, so its log levels off near 1/8; "
                                "drawn here are its values times 8, which level off near 1 as usual.");
  }
  if (run.msd && !run.msd->empty()) {
    h += "<h2>Mean squared displacement</h2>\n";
    h += figure(msd_plot(run), msd_caption(run));
  }
  h += "</body>\n</html>\n";
  return h;
}

}  // namespace fea
