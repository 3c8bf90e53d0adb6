#include "campaign/cascadeinputs.hpp"

#include <stdexcept>

#include "core/runfolder.hpp"
#include "driver/input.hpp"
#include "setup/inputs.hpp"

namespace fecampaign {
namespace {

// Each setting of the setup code by the manifest column that holds it, or
// by the option of plan that sets it.
std::string column_name(fesetup::Setting s) {
  static constexpr const char* COLUMNS[] = {"cells", "temp", "dt", "steps", "start", "rhob1", "rhob2", "pka"};
  return std::string("column ") + COLUMNS[static_cast<int>(s)];
}
std::string option_name(fesetup::Setting s) {
  static constexpr const char* OPTIONS[] = {"--cells", "--temps", "--dt", "--steps", "--start", "rhob1", "rhob2", "--pka"};
  return OPTIONS[static_cast<int>(s)];
}

fesetup::Settings setup_settings(const Settings& s) {
  if (s.cells[0] != s.cells[1] || s.cells[1] != s.cells[2])
    throw std::invalid_argument("column cells: the crystal must be a cube here");
  fesetup::Settings out;
  out.cells = s.cells[0];
  out.temp = s.temp;
  out.dt = s.dt;
  out.steps = s.steps;
  out.start = s.start;
  out.pka = fesetup::Point{s.pka[0], s.pka[1], s.pka[2]};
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
          {std::string(fe::STRUCTURE_FILE), fe::structure_file_text(fesetup::crystal_structure(setup))}};
}

}  // namespace fecampaign
