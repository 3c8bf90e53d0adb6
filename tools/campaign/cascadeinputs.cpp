#include "campaign/cascadeinputs.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iterator>
#include <stdexcept>

#include "campaign/textfiles.hpp"
#include "core/error.hpp"
#include "core/runfolder.hpp"
#include "driver/input.hpp"
#include "integrate/protocol.hpp"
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
  if (s.protocol) {
    out.protocol = s.protocol_settings;
    out.protocol->seed = static_cast<std::uint32_t>(s.seed);  // as fecascade-setup keys it
    // the run reads its copy in its own folder
    if (out.protocol->potential_file())
      out.protocol->potential = std::filesystem::path(s.protocol_settings.potential).filename().string();
  }
  return out;
}

bool has_potential_file(const Settings& s) { return s.protocol && s.protocol_settings.potential_file(); }

// The bytes of a row's potential file.
std::string potential_text(const Settings& s) {
  try {
    return read_text_file(s.protocol_settings.potential);
  } catch (const std::exception& e) {
    throw std::invalid_argument("cannot read the potential file " + s.protocol_settings.potential + ": " + e.what());
  }
}

// The copy of the potential file in the cascade's folder, under its own name.
InputFile potential_input(const fesetup::Settings& setup, std::string text) {
  return {setup.protocol->potential, std::move(text), false};
}

// The protocol file of a row: its text, or a file that must be absent.
InputFile protocol_input(const fesetup::Settings& setup) {
  if (!setup.protocol) return {fe::PROTOCOL_FILE_NAME, "", true};
  return {fe::PROTOCOL_FILE_NAME, fe::protocol_file_text(*setup.protocol), false};
}

}  // namespace

void check_cascade(const Settings& s, Naming naming) {
  const fesetup::Settings setup = setup_settings(s);
  try {
    fesetup::check(setup);
  } catch (const fesetup::SetupError& e) {
    throw std::invalid_argument(e.finding().text(naming == Naming::Columns ? column_name : option_name));
  }
  const fe::Protocol& p = s.protocol_settings;
  const std::string elements = naming == Naming::Columns ? "column elements" : "--elements";
  if (s.protocol && !p.potential_file() && p.elements != "none")
    throw std::invalid_argument(elements + " " + p.elements + ": the potential is builtin; name a potential file");
  if (has_potential_file(s) && p.elements == "none")
    throw std::invalid_argument((naming == Naming::Columns ? "column potential " : "--potential ") + p.potential +
                                " needs " + elements + ", the file's element of each species");
  if (!has_potential_file(s)) return;
  // fixed atoms embed in the built-in potential's bulk density, which a file's need not share
  if (s.fixed_layers > 0)
    throw std::invalid_argument((naming == Naming::Columns ? "column fixed_layers " : "--fixed-layers ") +
                                std::to_string(s.fixed_layers) + ": a campaign's fixed atoms take the built-in "
                                "potential's host density; with a potential file set such a run up with "
                                "fecascade-setup, which gives them the file's");
  try {
    (void)fesetup::check_potential_file(setup, p.potential, potential_text(s), elements);
  } catch (const fe::FatalError& e) {
    throw std::invalid_argument(e.what());
  }
}

std::vector<InputFile> cascade_inputs(const Settings& s) {
  const fesetup::Settings setup = setup_settings(s);
  std::vector<InputFile> files = {
      {std::string(fe::PARAMETER_FILE), fe::parameter_file_text(fesetup::parameter_values(setup))},
      {std::string(fe::STRUCTURE_FILE), fe::structure_file_text(fesetup::crystal_structure(setup))},
      {std::string(fe::KNOCK_ON_FILE), fe::knock_on_file_text(fesetup::knock_on(setup))}, protocol_input(setup)};
  if (has_potential_file(s)) files.push_back(potential_input(setup, potential_text(s)));
  return files;
}

std::vector<InputFile> InputMaker::inputs(const Settings& s) {
  const fesetup::Settings setup = setup_settings(s);
  // The seed reaches the crystal only through helium sites drawn with it.
  const bool drawn_helium = s.he > 0 && !s.he_near;
  const std::string key = group_key(s) + (drawn_helium ? std::to_string(s.seed) : "");
  auto it = structures_.find(key);
  if (it == structures_.end())
    it = structures_.emplace(key, fe::structure_file_text(fesetup::crystal_structure(setup))).first;
  std::vector<InputFile> files = {
      {std::string(fe::PARAMETER_FILE), fe::parameter_file_text(fesetup::parameter_values(setup))},
      {std::string(fe::STRUCTURE_FILE), it->second},
      {std::string(fe::KNOCK_ON_FILE), fe::knock_on_file_text(fesetup::knock_on(setup))}, protocol_input(setup)};
  if (has_potential_file(s)) {
    auto held = potentials_.find(s.protocol_settings.potential);
    if (held == potentials_.end()) held = potentials_.emplace(s.protocol_settings.potential, potential_text(s)).first;
    files.push_back(potential_input(setup, held->second));
  }
  return files;
}

namespace {

// Line `n` (0-based) of a text, without its line end.
std::string_view line_of(std::string_view text, std::size_t n) {
  for (; n > 0; --n) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return {};
    text.remove_prefix(end + 1);
  }
  text = text.substr(0, text.find('\n'));
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return text;
}

// A line of words and not of numbers: the label the input files put above
// the values it names.
bool is_label(std::string_view line) {
  return std::any_of(line.begin(), line.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)) && c != 'e' && c != 'E'; });
}

std::string shortened(std::string_view text) {
  constexpr std::size_t MOST = 80;
  return text.size() <= MOST ? std::string(text) : std::string(text.substr(0, MOST)) + "...";
}

// Where two texts first differ: "line 18 (LABEL): 'X' in the folder, 'Y' from the row".
std::string first_line_difference(const std::string& held, const std::string& made) {
  const std::size_t at = std::mismatch(held.begin(), held.end(), made.begin(), made.end()).first - held.begin();
  const std::size_t line = static_cast<std::size_t>(std::count(held.begin(), held.begin() + static_cast<long>(at), '\n'));
  std::string where = "line " + std::to_string(line + 1);
  if (line > 0 && is_label(line_of(made, line - 1))) where += " (" + shortened(line_of(made, line - 1)) + ")";
  const auto quoted = [](std::string_view l) { return "'" + shortened(l) + "'"; };
  const std::string_view h = line_of(held, line), m = line_of(made, line);
  return where + ": " + (at >= held.size() ? "the folder's file ends" : quoted(h) + " in the folder") + ", " +
         (at >= made.size() ? "the row's ends" : quoted(m) + " from the row");
}

// A PROTOCOL.DAT written before some settings existed lacks their lines
// (its run reads them as it had them): it holds the row's protocol when it
// reads as the same settings.
bool same_protocol_file(const std::string& name, const std::string& held, const std::string& made) {
  if (name != fe::PROTOCOL_FILE_NAME) return false;
  try {
    return fe::protocol_file_text(fe::read_protocol_text(name, held)) == made;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

std::string inputs_difference(const std::string& folder, const std::vector<InputFile>& inputs) {
  for (const InputFile& f : inputs) {
    const std::string path = folder + "/" + f.name;
    std::error_code ec;
    const bool there = std::filesystem::exists(std::filesystem::symlink_status(path, ec));
    if (f.absent && there) return f.name + " is there, but the row is a cascade of the fixed model";
    if (!there || f.absent) continue;
    std::string held;
    try {
      held = read_text_file(path);
    } catch (const std::exception& e) {
      return e.what();
    }
    if (held != f.text && !same_protocol_file(f.name, held, f.text))
      return f.name + " " + first_line_difference(held, f.text);
  }
  return "";
}

}  // namespace fecampaign
