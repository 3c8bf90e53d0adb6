#include "campaign/plan.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <stdexcept>

#include "campaign/campaignfolder.hpp"
#include "campaign/cascadeinputs.hpp"
#include "campaign/shellquote.hpp"
#include "campaign/textfiles.hpp"
#include "core/fileio.hpp"

namespace fecampaign {
namespace {

namespace fs = std::filesystem;

// One value of an option into a column, the option named in the error.
void set_from_option(Settings& s, const char* column, const std::string& option, const std::string& value) {
  try {
    set_setting(s, column, value);
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument(option + " " + value + ": " + e.what());  // "--temps -3: must be at least 0"
  }
}

// The values of one list, checked and written in the manifest's form; the
// same value twice would make the same folder twice.
std::vector<std::string> list_values(const char* column, const std::string& option,
                                     const std::vector<std::string>& values) {
  if (values.empty()) throw std::invalid_argument(option + ": give at least one value");
  std::vector<std::string> formatted;
  std::set<std::string> seen;
  for (const std::string& v : values) {
    Settings s;
    s.protocol = is_protocol_column(column);  // so that a setting of the protocol is written out
    set_from_option(s, column, option, v);
    const std::string f = format_setting(s, column);
    if (!seen.insert(f).second) throw std::invalid_argument(option + ": " + v + " is given twice");
    formatted.push_back(f);
  }
  return formatted;
}

std::string number_width(int k, int width) {
  std::string digits = std::to_string(k);
  if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
  return digits;
}

// A setting's text with its commas as `separator`: "4,5,6" -> "4x5x6".
std::string without_commas(std::string text, char separator) {
  std::replace(text.begin(), text.end(), ',', separator);
  return text;
}


// Every protocol setup the lists make: the fixed model once, each
// combination of the setting lists for the protocol.
// A potential file in a folder's name: its file name up to the ending
// ("Fe_mm" of /usr/share/lammps/potentials/Fe_mm.eam.fs).
std::string potential_word(const std::string& path) {
  const std::string name = fs::path(path).filename().string();
  return name.substr(0, name.find(".eam."));
}

std::vector<Settings> protocol_variants(const PlanAxes& a) {
  bool settings_given = false;
  for (const ProtocolAxis& axis : protocol_axes()) settings_given = settings_given || !(a.*axis.values).empty();
  const std::vector<std::string> protocols =
      a.protocols.empty() ? std::vector<std::string>{settings_given ? "cascade" : "fixed"} : a.protocols;
  std::vector<Settings> variants;
  for (const std::string& p : list_values("protocol", "--protocol", protocols)) {
    Settings s;
    set_setting(s, "protocol", p);
    if (!s.protocol) {
      variants.push_back(s);
      continue;
    }
    std::vector<Settings> grown = {s};
    for (const ProtocolAxis& axis : protocol_axes()) {
      if ((a.*axis.values).empty()) continue;
      std::vector<Settings> next;
      for (const Settings& g : grown)
        for (const std::string& v : list_values(axis.column, axis.option, a.*axis.values)) {
          Settings x = g;
          set_setting(x, axis.column, std::string_view(axis.column) == "potential" ? potential_path(v) : v);
          next.push_back(x);
        }
      grown = std::move(next);
    }
    // --elements names a file's elements: the built-in potential of a list
    // that mixes it with files takes none, its group once
    for (Settings& g : grown)
      if (!g.protocol_settings.potential_file()) g.protocol_settings.elements = "none";
    for (const Settings& g : grown)
      if (std::none_of(variants.begin(), variants.end(), [&](const Settings& v) { return group_key(v) == group_key(g); }))
        variants.push_back(g);
  }
  const bool any_protocol = std::any_of(variants.begin(), variants.end(), [](const Settings& v) { return v.protocol; });
  if (settings_given && !any_protocol)
    for (const ProtocolAxis& axis : protocol_axes())
      if (!(a.*axis.values).empty())
        throw std::invalid_argument(std::string(axis.option) + ": a setting of the cascade protocol, but --protocol is "
                                    "fixed; add cascade to --protocol");
  return variants;
}

// "c4x5x6-T300K-E1450eV-d1_0_-2-he2": letters, digits and . _ - only, a
// plain word in every shell. Campaigns planned before wrote the cells and
// the direction with commas ("c4,5,6-...-d1,0,-2").
std::string group_folder(const Settings& s, FolderNames names) {
  const bool plain = names == FolderNames::Plain;
  std::string name = "c" + (plain ? without_commas(format_setting(s, "cells"), 'x') : format_setting(s, "cells")) +
                     "-T" + format_setting(s, "temp") + "K-E" + format_setting(s, "energy") + "eV";
  if (s.direction)
    name += "-d" + (plain ? without_commas(format_setting(s, "direction"), '_') : format_setting(s, "direction"));
  if (s.he > 0) name += "-he" + format_setting(s, "he");
  return name + protocol_folder_part(s);
}

// "campaign.tsv:7 (T300/001)" or, for a planned row, its folder.
std::string row_name(const std::string& source, const Cascade& c) {
  constexpr std::size_t MOST = 100;  // of a folder's name in a message
  const std::string folder = c.folder.size() <= MOST ? c.folder : c.folder.substr(0, MOST) + "...";
  if (source.empty() || c.line == 0) return folder;
  return source + ":" + std::to_string(c.line) + " (" + folder + ")";
}

// Longest path the system takes, less room for the names of the run's
// files in the folder.
constexpr std::size_t MAX_FOLDER_PATH = PATH_MAX - 64;

// Why the folder of a row cannot be made below `root` ("": it can): a path
// too long, or a part of it that is there but no folder.
std::string cannot_make(const std::string& root, const std::string& folder) {
  const fs::path path = fs::path(root) / folder;
  if (path.string().size() > MAX_FOLDER_PATH)
    return "the folder's path is " + std::to_string(path.string().size()) + " bytes long; at most " +
           std::to_string(MAX_FOLDER_PATH) + " leave room for the files of its run";
  fs::path part = root;
  for (const fs::path& name : fs::path(folder)) {
    part /= name;
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(part, ec);
    if (fs::exists(st) && !fs::is_directory(fs::status(part, ec)))
      return part.string() + " is not a folder";
  }
  return "";
}

bool is_empty_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_empty(p, ec) && !ec;
}

}  // namespace

std::string potential_path(const std::string& given) {
  if (given == "builtin" || given == "-") return given;
  std::error_code ec;
  const fs::path absolute = fs::absolute(given, ec);
  return ec ? given : absolute.lexically_normal().string();
}

std::uint64_t next_random(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

long draw_seed(std::uint64_t& state, std::set<long>& used) {
  long seed = 0;
  do seed = static_cast<long>(next_random(state) >> 44);  // 20 bits: 0 to 1048575
  while (!used.insert(seed).second);
  return seed;
}

std::string protocol_folder_part(const Settings& s) {
  if (!s.protocol) return "";
  Settings defaults;
  defaults.protocol = true;
  std::string part = "-cascade";
  for (const ProtocolAxis& axis : protocol_axes()) {
    std::string value = format_setting(s, axis.column);
    if (value == format_setting(defaults, axis.column)) continue;
    // a file by its name up to the ending, a list without its commas: plain words
    if (std::string_view(axis.column) == "potential") value = potential_word(value);
    if (std::string_view(axis.column) == "elements") value = without_commas(value, '_');
    part += "-" + std::string(axis.column) + value;
  }
  return part;
}

const std::vector<ProtocolAxis>& protocol_axes() {
  static const std::vector<ProtocolAxis> axes = {
      {"a0", "--a0", &PlanAxes::a0, "lattice constant the structure is scaled to, A (default the fixed model's, "
                                    "2.95432186126709)"},
      {"equilibrate", "--equilibrate", &PlanAxes::equilibrate, "ps of Langevin on every atom before the launch (default 2)"},
      {"thermostat", "--thermostat", &PlanAxes::thermostat, "border or none (default border)"},
      {"border", "--border", &PlanAxes::border, "width of the thermostatted border, A (default 6)"},
      {"damping", "--damping", &PlanAxes::damping, "Langevin damping time, ps (default 0.1)"},
      {"time", "--time", &PlanAxes::time, "length of the run after the launch, ps (default 10; in place of --steps)"},
      {"max_move", "--max-move", &PlanAxes::max_move, "most an atom may move in one step, A (default 0.05)"},
      {"max_dt", "--max-dt", &PlanAxes::max_dt, "longest step, fs (default 2)"},
      {"max_energy", "--max-energy", &PlanAxes::max_energy,
       "most an atom's kinetic energy may change in one step, eV (default 30)"},
      {"output", "--output", &PlanAxes::output, "time between two rows of energy.csv, ps (default 0.01)"},
      {"snapshot", "--snapshot", &PlanAxes::snapshot, "time between two snapshots, ps (default 0.1)"},
      {"snapshot_form", "--snapshot-form", &PlanAxes::snapshot_form,
       "full (each snapshot every atom) or defects (each snapshot that moment's defects) (default defects)"},
      {"launch", "--launch", &PlanAxes::launch, "yes: atom 1 launched at time 0; no: no knock-on (default yes)"},
      {"quench", "--quench", &PlanAxes::quench,
       "yes: the final structure minimised (FIRE) into QUENCHED.DAT; no: no quench (default yes)"},
      {"quench_force", "--quench-force", &PlanAxes::quench_force,
       "the quench stops once no moving atom feels a larger force, eV/A (default 0.001)"},
      {"quench_steps", "--quench-steps", &PlanAxes::quench_steps, "most FIRE steps of the quench (default 5000)"},
      {"electronic_stopping", "--electronic-stopping", &PlanAxes::electronic_stopping,
       "off or lindhard: the Lindhard-Scharff friction on atoms above the cut-off (default off)"},
      {"stopping_cutoff", "--stopping-cutoff", &PlanAxes::stopping_cutoff,
       "only atoms with more kinetic energy feel the electronic stopping, eV (default 10)"},
      {"potential", "--potential", &PlanAxes::potential,
       "builtin, or a setfl file (name ending .eam.fs or .eam.alloy), copied into each cascade's folder; the "
       "manifest holds its absolute path (default builtin)"},
      {"elements", "--elements", &PlanAxes::elements,
       "with --potential: the file's element of each species, Fe or Fe,He (default none)"},
  };
  return axes;
}

Manifest plan_manifest(const PlanAxes& a, FolderNames names) {
  if (a.cascades < 1) throw std::invalid_argument("--cascades " + std::to_string(a.cascades) + ": at least 1");
  Settings base;
  set_from_option(base, "steps", "--steps", a.steps);
  base.start = base.steps + 1;
  if (a.start) set_from_option(base, "start", "--start", *a.start);
  set_from_option(base, "dt", "--dt", a.dt);
  set_from_option(base, "pka", "--pka", a.pka);
  set_from_option(base, "he_site", "--he-site", a.he_site);
  set_from_option(base, "he_near", "--he-near", a.he_near);
  set_from_option(base, "fixed_layers", "--fixed-layers", a.fixed_layers);
  set_from_option(base, "boundary_layers", "--boundary-layers", a.boundary_layers);
  set_from_option(base, "vacuum", "--vacuum", a.vacuum);

  const auto cells = list_values("cells", "--cells", a.cells);
  const auto temps = list_values("temp", "--temps", a.temps);
  const auto energies = list_values("energy", "--energies", a.energies);
  const auto directions = list_values("direction", "--directions", a.directions);
  const auto helium = list_values("he", "--he", a.he);
  const std::vector<Settings> protocols = protocol_variants(a);
  const std::size_t total = cells.size() * temps.size() * energies.size() * directions.size() * helium.size() *
                            protocols.size() * static_cast<std::size_t>(a.cascades);
  if (total > static_cast<std::size_t>(MAX_SEED) + 1)
    throw std::invalid_argument(std::to_string(total) + " cascades: more than there are seeds (" +
                                std::to_string(MAX_SEED + 1) + ")");
  const int width = std::max<int>(3, static_cast<int>(std::to_string(a.cascades).size()));

  std::uint64_t state = a.seed;
  std::set<long> used;
  Manifest m;
  for (const auto& c : cells)
    for (const auto& t : temps)
      for (const auto& e : energies)
        for (const auto& d : directions)
          for (const auto& h : helium)
            for (const Settings& p : protocols) {
              Settings s = base;
              set_setting(s, "cells", c);
              set_setting(s, "temp", t);
              set_setting(s, "energy", e);
              set_setting(s, "direction", d);
              set_setting(s, "he", h);
              s.protocol = p.protocol;
              s.protocol_settings = p.protocol_settings;
              check_cascade(s, Naming::Options);
              const std::string group = group_folder(s, names);
              for (int k = 1; k <= a.cascades; ++k) {
                s.seed = draw_seed(state, used);
                m.cascades.push_back({group + "/" + number_width(k, width), s, 0});
              }
            }
  return m;
}

Manifest plan_for_folder(const std::string& dir, const PlanAxes& axes) {
  Manifest plain = plan_manifest(axes);
  const std::string manifest_path = absolute_folder(dir) + "/" + std::string(MANIFEST_FILE);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(manifest_path, ec))) return plain;
  const Manifest existing = read_manifest(manifest_path);
  if (first_difference(plain, existing, "", "").empty()) return plain;
  Manifest with_commas = plan_manifest(axes, FolderNames::WithCommas);
  if (first_difference(with_commas, existing, "", "").empty()) return with_commas;
  return plain;  // another campaign: plan_campaign says how it differs
}

void plan_campaign(const std::string& dir, const Manifest& manifest, const std::string& manifest_text,
                   const std::string& source) {
  const std::string root = absolute_folder(dir);
  const std::string manifest_path = root + "/" + std::string(MANIFEST_FILE);
  std::error_code ec;
  const fs::file_status st = fs::status(root, ec);
  if (fs::exists(st) && !fs::is_directory(st)) throw std::runtime_error(dir + " exists and is not a folder");
  const bool have_manifest = fs::exists(fs::symlink_status(manifest_path, ec));
  if (have_manifest) {
    const Manifest existing = read_manifest(manifest_path);
    const std::string diff = first_difference(manifest, existing, source.empty() ? "the plan" : source, manifest_path);
    if (!diff.empty())
      throw std::runtime_error(dir + " already holds another campaign (" + diff +
                               "). Nothing was changed. Plan into a new folder, or edit its manifest and run " +
                               shell_command({"fecascade-campaign", "plan", root, "--from", manifest_path}));
  } else if (fs::exists(st) && !is_empty_folder(root)) {
    throw std::runtime_error(dir + " is not empty and holds no " + std::string(MANIFEST_FILE) +
                             "; plan a campaign into a new or empty folder. Nothing was changed");
  }

  // Everything is checked before anything is written.
  for (const Cascade& c : manifest.cascades) {
    try {
      check_cascade(c.settings);
    } catch (const std::invalid_argument& e) {
      throw std::runtime_error(row_name(source, c) + ": " + e.what() + ". Nothing was changed");
    }
  }
  std::vector<bool> made(manifest.cascades.size(), false);
  InputMaker maker;
  for (std::size_t i = 0; i < manifest.cascades.size(); ++i) {
    const Cascade& c = manifest.cascades[i];
    if (const std::string why = cannot_make(root, c.folder); !why.empty())
      throw std::runtime_error(row_name(source, c) + ": " + why + ". Nothing was changed");
    const fs::path folder = fs::path(root) / c.folder;
    if (!fs::exists(fs::symlink_status(folder, ec))) continue;
    const std::vector<InputFile> inputs = maker.inputs(c.settings);
    if (const std::string difference = inputs_difference(folder.string(), inputs); !difference.empty())
      throw std::runtime_error(row_name(source, c) + ": " + folder.string() +
                               " holds another cascade than this row makes: " + difference + ". Nothing was changed");
    made[i] = std::all_of(inputs.begin(), inputs.end(), [&](const InputFile& f) {
      return f.absent || fs::exists(fs::symlink_status(folder / f.name, ec));
    });
  }

  if (!have_manifest) {
    fs::create_directories(root, ec);
    if (ec) throw std::runtime_error("cannot create " + root + ": " + ec.message());
    fe::WholeFile file(manifest_path, fe::Existing::Refuse);
    file.write(manifest_text);
    file.commit();
  }
  std::size_t count = 0;
  for (std::size_t i = 0; i < manifest.cascades.size(); ++i) {
    if (made[i]) continue;
    const Cascade& c = manifest.cascades[i];
    const fs::path folder = fs::path(root) / c.folder;
    fs::create_directories(folder, ec);
    if (ec) throw std::runtime_error("cannot create " + folder.string() + ": " + ec.message());
    for (const InputFile& f : cascade_inputs(c.settings)) {
      const fs::path file = folder / f.name;
      if (f.absent || fs::exists(fs::symlink_status(file, ec))) continue;
      fe::WholeFile out(file.string(), fe::Existing::Refuse);
      out.write(f.text);
      out.commit();
    }
    ++count;
  }
  std::set<std::string> groups;
  for (const Cascade& c : manifest.cascades) groups.insert(group_key(c.settings));
  std::printf("planned %s in %zu %s in %s: %zu %s made%s\n", cascades_text(manifest.cascades.size()).c_str(),
              groups.size(), groups.size() == 1 ? "group" : "groups", root.c_str(), count,
              count == 1 ? "folder" : "folders",
              count < manifest.cascades.size() ? (", " + std::to_string(manifest.cascades.size() - count) + " there already").c_str() : "");
}

}  // namespace fecampaign
