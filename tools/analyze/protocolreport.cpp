#include "analyze/protocolreport.hpp"

#include <cmath>
#include <cstdio>
#include <optional>

#include "analyze/estimates.hpp"
#include "driver/input.hpp"
#include "driver/protocol_run.hpp"

namespace fea {
namespace {

std::string fmt(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

std::string settings_table(const fe::Protocol& p) {
  std::string t = "<table class=\"summary\" id=\"protocol-settings\">\n<tr><th>setting</th><th>value</th><th>meaning</th></tr>\n";
  for (const fe::ProtocolSettingText& s : fe::protocol_setting_texts(p))
    t += "<tr><th>" + html_escape(s.name) + "</th><td>" + html_escape(s.value + (s.unit.empty() ? "" : " " + s.unit)) +
         "</td><td>" + html_escape(s.meaning) + "</td></tr>\n";
  return t + "</table>\n";
}

Plot time_plot(const char* id, const char* title, const char* y_label, bool y_from_zero) {
  Plot p;
  p.id = id;
  p.title = title;
  p.x_label = "time (ps)";
  p.y_label = y_label;
  p.y_from_zero = y_from_zero;
  return p;
}

Plot energy_plot(const std::vector<EnergyRow>& rows) {
  Plot p = time_plot("protocol-energy", "Total energy", "energy (eV)", false);
  p.series.push_back(series_of("total", rows, &EnergyRow::time_ps, &EnergyRow::total));
  p.series.push_back(series_of("total + taken out + electronic loss", rows, &EnergyRow::time_ps,
                               [](const EnergyRow& r) { return kept_energy(r); }, Stroke::Dashed));
  return p;
}

Plot temperature_plot(const std::vector<EnergyRow>& rows, double target) {
  Plot p = time_plot("protocol-temperature", "Temperature", "temperature (K)", true);
  p.series.push_back(series_of("T", rows, &EnergyRow::time_ps, &EnergyRow::temperature));
  if (!rows.empty())
    p.series.push_back({"target", {rows.front().time_ps, rows.back().time_ps}, {target, target}, Stroke::Dashed, {}, {}});
  return p;
}

// Over a cascade the fastest atom slows from the knock-on energy to thermal
// energies, orders of magnitude: drawn as its logarithm.
Plot fastest_plot(const std::vector<EnergyRow>& rows) {
  Plot p = time_plot("fastest", "Kinetic energy of the fastest atom", "log\xE2\x82\x81\xE2\x82\x80 of the energy in eV", false);
  p.series.push_back(series_of("fastest atom", rows, &EnergyRow::time_ps, [](const EnergyRow& r) {
    return r.fastest > 0.0 ? std::optional(std::log10(r.fastest)) : std::nullopt;
  }));
  return p;
}

std::string health_section(const RunData& run) {
  const std::vector<EnergyRow>& rows = *run.protocol_energy;
  std::string h = "<h2>Energy check</h2>\n";
  if (rows.empty()) return h + "<p class=\"note\">The energy log has no rows yet.</p>\n";
  const EnergyHealth health = energy_health(rows, run.input);
  h += "<table class=\"summary\" id=\"energy-check\">\n";
  h += table_row("Total energy at the launch (first row)", fmt("%.10g", rows.front().total) + " eV");
  h += table_row("Largest drift of total + taken out + electronic loss from it", drift_text(health, run.input));
  h += table_row("Drift at the last row (" + fmt("%.4g", rows.back().time_ps) + " ps)", fmt("%+.4g", health.final_drift) + " eV");
  h += table_row("Taken out by the border thermostat", fmt("%.6g", rows.back().taken_out) + " eV");
  h += "</table>\n";
  if (health.exceeded())
    h += "<p class=\"error\" id=\"energy-flag\">Energy check failed: " + html_escape(energy_drift_warning(run)) + "</p>\n";
  else
    h += "<p class=\"note\" id=\"energy-flag\">Energy check passed: the drift stays within its limit.</p>\n";
  return h + "<p class=\"rule\">Velocity Verlet keeps the total energy, and the border thermostat logs what it takes "
             "out or puts in (taken_out_eV), and the electronic stopping what it takes out (electronic_loss_eV), so total + "
             "taken out + electronic loss stays at its value at the launch. Its drift measures "
             "the integration error; the limit is 0.1 % of the knock-on energy, or 1e-5 eV per atom without a "
             "knock-on.</p>\n";
}

std::string quench_section(const RunData& run) {
  if (!run.quench) return "";
  const QuenchSummary& q = *run.quench;
  std::string h = "<h2>Quench</h2>\n<table class=\"summary\" id=\"quench\">\n";
  h += table_row("Outcome", q.converged() ? "converged: the largest force fell below " + fe::shortest_text(q.tolerance) + " eV/\xC3\x85"
                                          : "stopped at the step limit above the force tolerance of " +
                                                fe::shortest_text(q.tolerance) + " eV/\xC3\x85");
  h += table_row("FIRE steps", std::to_string(q.steps));
  h += table_row("Largest force at the end", fmt("%.4g", q.largest_force) + " eV/\xC3\x85");
  h += table_row("Potential energy before (hot final structure)", fmt("%.10g", q.energy_before) + " eV");
  h += table_row("Potential energy after (QUENCHED.DAT)", fmt("%.10g", q.energy_after) + " eV");
  h += table_row("Change", fmt("%+.6g", q.energy_after - q.energy_before) + " eV");
  h += "</table>\n";
  return h + "<p class=\"rule\">At the end of the run its final structure was minimised by FIRE (damped dynamics "
             "toward the nearest minimum of the potential energy; quench.csv logs each step) until no moving atom "
             "felt a force above the tolerance. The counts after the quench are those of the structure the atoms "
             "settle into; the counts at the end are those of the hot last snapshot.</p>\n";
}

}  // namespace

std::string protocol_summary_rows(const RunData& run) {
  const fe::Protocol& p = *run.input.protocol;
  return table_row("Run time", fe::shortest_text(p.time) + " ps after the launch, after " +
                                   fe::shortest_text(p.equilibrate) + " ps of equilibration") +
         table_row("Time step", "adaptive: no atom moves more than " + fe::shortest_text(p.max_move) +
                                    " \xC3\x85 and no atom's kinetic energy changes by more than " +
                                    fe::shortest_text(p.max_energy) + " eV in a step, at most " +
                                    fe::shortest_text(p.max_dt) + " fs");
}

std::string protocol_conditions(const RunData& run, const std::string& launch) {
  const RunInput& in = run.input;
  const fe::Protocol& p = *in.protocol;
  std::string h = "<p class=\"conditions\"><b>Conditions of this run.</b> It follows the cascade protocol "
                  "(PROTOCOL.DAT), not the fixed model: " + fe::shortest_text(p.equilibrate) +
                  " ps of Langevin dynamics on every atom at " + fmt("%.6g", in.temp) + " K, then ";
  if (!p.launch)
    h += "no knock-on atom (launch no): a thermal crystal. ";
  else if (in.cls.empty() || in.cls[0] != 1)
    h += "no knock-on atom moved: atom 1 is not a free atom. ";
  else
    h += "atom 1, the knock-on atom, launched " + launch + " at time 0, once. ";
  if (p.thermostat == fe::Thermostat::Border)
    h += "Langevin dynamics toward " + fmt("%.6g", in.temp) + " K with a damping time of " +
         fe::shortest_text(p.damping) + " ps acts on the atoms within " + fe::shortest_text(p.border) +
         " \xC3\x85 of the periodic faces; the interior keeps its energy, so the cascade's heat leaves only through "
         "the border. ";
  else
    h += "No thermostat acts after the launch: the crystal keeps its energy and heats up. ";
  h += "The NRT and arc-dpa figures are textbook estimates for a single knock-on in a crystal free to heat up, not "
       "results of this run.</p>\n";
  return h;
}

// With electronic stopping, the knock-on's energy that goes into the atoms'
// motion, the damage energy, is the knock-on energy less what the electrons
// took: the estimates are given at both.
std::string damage_energy_section(const RunData& run) {
  const RunInput& in = run.input;
  if (in.protocol->electronic_stopping == fe::StoppingModel::Off || !in.protocol->launch || !run.protocol_energy ||
      run.protocol_energy->empty())
    return "";
  const double loss = run.protocol_energy->back().electronic_loss;
  const double damage = in.knock_on_energy - loss;
  const DamageEstimates at_knock_on = damage_estimates(in.knock_on_energy);
  const DamageEstimates at_damage = damage_estimates(damage);
  std::string h = "<h2>Damage energy</h2>\n<table class=\"summary\" id=\"damage-energy\">\n";
  h += table_row("Knock-on energy", fmt("%.10g", in.knock_on_energy) + " eV");
  h += table_row("Lost to electronic stopping (last row)", fmt("%.6g", loss) + " eV");
  h += table_row("Damage energy (knock-on energy minus electronic loss)", fmt("%.10g", damage) + " eV");
  h += table_row("NRT estimate at the knock-on energy", fmt("%.1f", at_knock_on.nrt));
  h += table_row("NRT estimate at the damage energy", fmt("%.1f", at_damage.nrt));
  h += table_row("arc-dpa estimate at the knock-on energy", fmt("%.1f", at_knock_on.arc_dpa));
  h += table_row("arc-dpa estimate at the damage energy", fmt("%.1f", at_damage.arc_dpa));
  return h + "</table>\n";
}

std::string protocol_sections(const RunData& run) {
  const RunInput& in = run.input;
  std::string h = "<h2>Protocol settings</h2>\n" + settings_table(*in.protocol) + quench_section(run);
  if (!run.protocol_energy) {
    const std::string log(fe::PROTOCOL_ENERGY_LOG);
    return h + "<h2>Energy</h2>\n<p class=\"note\">The run wrote no energy log (" + log +
           "), so there is nothing to plot here.</p>\n";
  }
  const std::vector<EnergyRow>& rows = *run.protocol_energy;
  h += health_section(run);
  h += damage_energy_section(run);
  h += "<h2>Energy</h2>\n";
  h += plot_figure(energy_plot(rows), "Total energy (potential + kinetic) of all atoms, and total + the energy the "
                                      "border thermostat and the electronic stopping took out since the launch (dashed; flat when the run keeps "
                                      "its energy), from energy.csv.");
  h += "<h2>Temperature</h2>\n";
  h += plot_figure(temperature_plot(rows, in.temp),
                   "Temperature of all atoms from their kinetic energy (energy.csv). Dashed: target temperature.");
  h += "<h2>Fastest atom</h2>\n";
  h += plot_figure(fastest_plot(rows), "Kinetic energy of the fastest atom at each row of energy.csv, on a "
                                       "logarithmic scale: the knock-on energy at the launch, thermal energies once "
                                       "the cascade has cooled.");
  return h;
}

std::string energy_drift_warning(const RunData& run) {
  if (!run.input.protocol || !run.protocol_energy) return "";
  const EnergyHealth health = energy_health(*run.protocol_energy, run.input);
  if (!health.exceeded()) return "";
  return std::string(fe::PROTOCOL_ENERGY_LOG) + ": total plus taken-out energy plus electronic loss drifts from its first row by " +
         drift_text(health, run.input) + ", past its limit: the steps are too long for this cascade; a smaller "
         "max-move or max-dt keeps the energy";
}

}  // namespace fea
