#include "setup/inputs.hpp"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

#include "core/error.hpp"
#include "core/runfolder.hpp"
#include "driver/health.hpp"

namespace fesetup {
namespace {

namespace fs = std::filesystem;

using fe::shortest_text;

std::string short_number(double v, const char* format) {
  char text[64];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

[[noreturn]] void refuse(Setting setting, std::string value, std::string reason) {
  throw SetupError(Finding{setting, std::move(value), std::move(reason), ""});
}

std::string point_text(const Point& p) {
  return shortest_text(p[0]) + "," + shortest_text(p[1]) + "," + shortest_text(p[2]);
}

void check_cells(int cells) {
  if (cells < MIN_CELLS)
    refuse(Setting::Cells, std::to_string(cells),
           "at least " + std::to_string(MIN_CELLS) + " cells are needed, so that the box edge exceeds twice the " +
               short_number(fe::CUTOFF, "%g") + " A cut-off");
  if (cells > MAX_CELLS)
    refuse(Setting::Cells, std::to_string(cells),
           std::to_string(2LL * cells * cells * cells) + " atoms exceed the capacity of " + std::to_string(fe::MAXATOM) +
               " atoms (at most " + std::to_string(MAX_CELLS) + " cells)");
}

void check_density(Setting setting, double rho) {
  if (!(std::isfinite(rho) && rho >= 0.0)) refuse(setting, shortest_text(rho), "the density must be 0 or more");
}

}  // namespace

std::string setting_in_words(Setting s) {
  static constexpr const char* WORDS[] = {"cells per edge", "temperature", "time step", "last step",
                                          "first analysed step", "host density of held atoms of species 1",
                                          "host density of held atoms of species 2", "knock-on point"};
  return WORDS[static_cast<int>(s)];
}

std::string Finding::text(SettingNamer name) const {
  std::string t = name(setting) + " " + value + ": " + reason;
  if (!advised_at_most.empty()) t += "; use " + name(setting) + " " + advised_at_most + " or less";
  return t;
}

SetupError::SetupError(Finding f) : std::runtime_error(f.text(setting_in_words)), finding_(std::move(f)) {}

InputsExist::InputsExist(const std::string& path) : std::runtime_error(path + " already exists") {}

void check(const Settings& s) {
  check_cells(s.cells);
  if (!(std::isfinite(s.temp) && s.temp >= 0.0))
    refuse(Setting::Temperature, shortest_text(s.temp), "the temperature must be 0 K or more");
  if (!(std::isfinite(s.dt) && s.dt > 0.0)) refuse(Setting::TimeStep, shortest_text(s.dt), "the time step must be positive");
  if (s.steps < 1) refuse(Setting::Steps, std::to_string(s.steps), "at least one step is needed");
  // the default first analysed step lies one past the last
  if (s.steps == std::numeric_limits<std::int32_t>::max())
    refuse(Setting::Steps, std::to_string(s.steps), "too many steps");
  if (s.start && *s.start < 0)
    refuse(Setting::FirstAnalysedStep, std::to_string(*s.start), "the first analysed step must be 0 or more");
  check_density(Setting::Rhob1, s.rhob1);
  check_density(Setting::Rhob2, s.rhob2);
  if (s.pka) {
    const double b = s.half_edge();
    for (double c : *s.pka)
      if (!(std::isfinite(c) && std::fabs(c) <= b))
        refuse(Setting::KnockOnPoint, point_text(*s.pka),
               "the point must lie in the box, from " + shortest_text(-b) + " to " + shortest_text(b) +
                   " lattice units on every axis");
  }
}

std::vector<Finding> warnings(const Settings& s) {
  std::vector<Finding> w;
  if (s.temp < fe::COLDEST_SAFE_TEMP)
    w.push_back({Setting::Temperature, shortest_text(s.temp),
                 "below 1 K the thermostat's friction comes from the tiny kinetic energy of the other atoms and drives "
                 "the knock-on atom without bound, so fecascade stops the run once its atoms fly apart; use 1 K or more",
                 ""});
  const double speed = fe::knock_on_launch_speed();
  const double move = speed * s.dt;
  if (move > fe::ADVISED_STEP_MOVE)
    w.push_back({Setting::TimeStep, shortest_text(s.dt),
                 "the knock-on atom, launched at about 1.45 keV, moves " + short_number(move, "%.2g") +
                     " A per step, more than 0.1 A, which integrates its collisions poorly and can make the run fly "
                     "apart",
                 short_number(fe::advised_time_step(speed), "%.2g")});
  return w;
}

fe::ParameterValues parameter_values(const Settings& s) {
  fe::ParameterValues v;
  v.dt = s.dt;
  v.rhob1 = s.rhob1;
  v.rhob2 = s.rhob2;
  v.nstep = s.steps;
  v.nstart = s.first_analysed_step();
  v.temp = s.temp;
  return v;
}

fe::StructureContent crystal_structure(const Settings& s) {
  const std::vector<Point> sites = bcc_sites(s.cells);
  const double b = s.half_edge();
  const std::size_t first = nearest_site(sites, s.pka.value_or(Point{0.0, 0.0, 0.0}), 2.0 * b);
  fe::StructureContent c;
  c.bx = c.by = c.bz = b;
  c.atoms.reserve(sites.size());
  auto add_atom = [&c](const Point& p) { c.atoms.push_back({p[0], p[1], p[2], fe::IRON, fe::FREE}); };
  add_atom(sites[first]);  // the knock-on atom comes first
  for (std::size_t n = 0; n < sites.size(); ++n)
    if (n != first) add_atom(sites[n]);
  return c;
}

void write_inputs(const std::string& dir, const Settings& s, fe::Existing existing) {
  check(s);
  const fs::path folder(dir);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw fe::FatalError("cannot create the directory " + folder.string() + ": " + ec.message());
  const fs::path params = folder / fe::PARAMETER_FILE;
  const fs::path structure = folder / fe::STRUCTURE_FILE;
  if (existing == fe::Existing::Refuse)
    for (const fs::path& p : {params, structure})
      if (fs::symlink_status(p, ec).type() != fs::file_type::not_found) throw InputsExist(p.string());
  fe::WholeFile params_file(params.string(), existing), structure_file(structure.string(), existing);
  params_file.write(fe::parameter_file_text(parameter_values(s)));
  structure_file.write(fe::structure_file_text(crystal_structure(s)));
  params_file.commit();
  structure_file.commit();
}

}  // namespace fesetup
