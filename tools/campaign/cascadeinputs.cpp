#include "campaign/cascadeinputs.hpp"

#include <iterator>
#include <stdexcept>

#include "core/runfolder.hpp"
#include "driver/input.hpp"
#include "setup/inputs.hpp"

namespace fecampaign {
namespace {

// Each setting of the setup code by the manifest column that holds it, or
// by the option of plan that sets it (in the order of fesetup::Setting).
constexpr const char* COLUMNS[] = {"cells", "temp",   "dt",           "steps",           "start",  "rhob1",
                                   "rhob2", "pka",    "he",           "he_site",         "he_near", "fixed_layers",
                                   "boundary_layers", "vacuum", "energy", "direction", "seed"};
constexpr const char* OPTIONS[] = {"--cells", "--temps", "--dt", "--steps", "--start", "rhob1",
                                   "rhob2", "--pka", "--he", "--he-site", "--he-near", "--fixed-layers",
                                   "--boundary-layers", "--vacuum", "--energies", "--directions", "seed"};
static_assert(std::size(COLUMNS) == fesetup::SETTINGS);
static_assert(std::size(OPTIONS) == std::size(COLUMNS));

std::string column_name(fesetup::Setting s) { return std::string("column ") + COLUMNS[static_cast<int>(s)]; }
std::string option_name(fesetup::Setting s) { return OPTIONS[static_cast<int>(s)]; }

fesetup::Point point(const Triple& t) { return fesetup::Point{t[0], t[1], t[2]}; }

// The settings of fecascade-setup for a row. Every cascade has its knock-on
// file: its energy, direction and seed are the row's.
fesetup::Settings setup_settings(const Settings& s) {
  fesetup::Settings out;
  out.cells = fesetup::Cells(s.cells[0], s.cells[1], s.cells[2]);
  out.temp = s.temp;
  out.dt = s.dt;
  out.steps = s.steps;
  out.start = s.start;
  out.pka = point(s.pka);
  out.he = s.he;
  out.he_site = s.he_site;
  if (s.he_near) out.he_near = point(*s.he_near);
  out.fixed_layers = s.fixed_layers;
  out.boundary_layers = s.boundary_layers;
  out.vacuum = s.vacuum;
  out.pka_energy = s.energy;
  if (s.direction)
    out.pka_dir = point(*s.direction);
  else
    out.pka_dir_random = true;
  out.seed = static_cast<std::int32_t>(s.seed);
  return out;
}

}  // namespace

void check_cascade(const Settings& s, Naming naming) {
  try {
    fesetup::check(setup_settings(s));
  } catch (const fesetup::SetupError& e) {
    throw std::invalid_argument(e.finding().text(naming == Naming::Columns ? column_name : option_name));
  }
}

std::vector<InputFile> cascade_inputs(const Settings& s) {
  const fesetup::Settings setup = setup_settings(s);
  return {{std::string(fe::PARAMETER_FILE), fe::parameter_file_text(fesetup::parameter_values(setup))},
          {std::string(fe::STRUCTURE_FILE), fe::structure_file_text(fesetup::crystal_structure(setup))},
          {std::string(fe::KNOCK_ON_FILE), fe::knock_on_file_text(fesetup::knock_on(setup))}};
}

}  // namespace fecampaign
