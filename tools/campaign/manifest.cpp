#include "campaign/manifest.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <map>
#include <set>

#include "campaign/textfiles.hpp"
#include "core/error.hpp"
#include "core/numbers.hpp"
#include "potential/tabulated.hpp"
#include "setup/text.hpp"

namespace fecampaign {
namespace {

// A value that does not fit its column; the reader adds file, line and column.
struct BadValue {
  std::string why;
};

std::string number(double v) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);  // shortest text that reads back exactly
  return std::string(buf, res.ptr);
}

std::string triple_text(const Triple& t) { return number(t[0]) + "," + number(t[1]) + "," + number(t[2]); }

// Numbers read as on the tools' command lines (core/numbers.hpp).
double parse_real(std::string_view text) {
  double v = 0.0;
  switch (fe::read_real(text, v)) {
    case fe::NumberRead::Ok:
      return v;
    case fe::NumberRead::OutOfRange:
      throw BadValue{std::string("beyond the largest number, ") + fe::LARGEST_REAL_TEXT};
    case fe::NumberRead::BelowPrecision:
      throw BadValue{std::string("too near zero to keep full precision (below ") + fe::SMALLEST_FULL_PRECISION_TEXT +
                     " in size); 0 or a value at least that size"};
    default:
      throw BadValue{"not a number"};
  }
}

long parse_integer(std::string_view text, long low, long high) {
  long v = 0;
  switch (fe::read_integer(text, v, low, high)) {
    case fe::NumberRead::Ok:
      return v;
    case fe::NumberRead::OutOfRange:
      throw BadValue{"out of range: " + std::to_string(low) + " to " + std::to_string(high)};
    default:
      throw BadValue{"not a whole number"};
  }
}

std::vector<std::string_view> split(std::string_view text, char at) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t p = text.find(at);
    parts.push_back(text.substr(0, p));
    if (p == std::string_view::npos) return parts;
    text.remove_prefix(p + 1);
  }
}

Triple parse_triple(std::string_view text) {
  const auto parts = split(text, ',');
  if (parts.size() != 3) throw BadValue{"not three numbers X,Y,Z"};
  return {parse_real(parts[0]), parse_real(parts[1]), parse_real(parts[2])};
}

double parse_at_least(std::string_view text, double low, bool above) {
  const double v = parse_real(text);
  if (above ? !(v > low) : !(v >= low))
    throw BadValue{std::string("must be ") + (above ? "above " : "at least ") + number(low)};
  return v;
}

constexpr int MAX_COUNT = 1 << 30;

struct Column {
  const char* name;
  const char* doc;
  bool required;
  std::function<void(Settings&, std::string_view)> parse;
  std::function<std::string(const Settings&)> format;
  bool protocol = false;  // written only in a manifest with a cascade of the protocol
  bool scan = false;      // written only in a manifest with a threshold scan
};

// A setting of the protocol: "-" in a row of the fixed model (and, in a row
// of the protocol, its default). A row of the fixed model with a value is
// refused when the whole row has been read (check_protocol_values).
Column protocol_column(const char* name, const char* doc, std::function<void(fe::Protocol&, std::string_view)> parse,
                       std::function<std::string(const fe::Protocol&)> format) {
  return {name, doc, false,
          [parse](Settings& s, std::string_view t) {
            if (t != "-") parse(s.protocol_settings, t);
          },
          [format](const Settings& s) { return s.protocol ? format(s.protocol_settings) : std::string("-"); }, true};
}

// A protocol setting that is a length of time or space: above zero, or
// with `zero_allowed` at least zero.
Column protocol_real(const char* name, const char* doc, double fe::Protocol::*member, bool zero_allowed) {
  return protocol_column(
      name, doc, [=](fe::Protocol& p, std::string_view t) { p.*member = parse_at_least(t, 0.0, !zero_allowed); },
      [=](const fe::Protocol& p) { return number(p.*member); });
}

// A protocol setting that is one of two words.
Column protocol_choice(const char* name, const char* doc, bool fe::Protocol::*member, const char* yes, const char* no) {
  return protocol_column(
      name, doc,
      [=](fe::Protocol& p, std::string_view t) {
        if (t != yes && t != no) throw BadValue{std::string("not ") + yes + " or " + no};
        p.*member = t == yes;
      },
      [=](const fe::Protocol& p) { return std::string(p.*member ? yes : no); });
}

const std::vector<Column>& columns() {
  static const std::vector<Column> table = {
      {"cells", "bcc cells along each edge: N, or NX,NY,NZ", true,
       [](Settings& s, std::string_view t) {
         const auto parts = split(t, ',');
         if (parts.size() != 1 && parts.size() != 3) throw BadValue{"not N or NX,NY,NZ"};
         for (int a = 0; a < 3; ++a)
           s.cells[a] = static_cast<int>(parse_integer(parts[parts.size() == 1 ? 0 : a], 1, MAX_COUNT));
       },
       [](const Settings& s) {
         if (s.cells[0] == s.cells[1] && s.cells[1] == s.cells[2]) return std::to_string(s.cells[0]);
         return std::to_string(s.cells[0]) + "," + std::to_string(s.cells[1]) + "," + std::to_string(s.cells[2]);
       }},
      {"temp", "target temperature, K", true,
       [](Settings& s, std::string_view t) { s.temp = parse_at_least(t, 0.0, false); },
       [](const Settings& s) { return number(s.temp); }},
      {"energy", "knock-on energy, eV", true,
       [](Settings& s, std::string_view t) { s.energy = parse_at_least(t, 0.0, true); },
       [](const Settings& s) { return number(s.energy); }},
      {"direction", "knock-on direction X,Y,Z (any length), or random: drawn with the seed, uniform on the sphere",
       true,
       [](Settings& s, std::string_view t) {
         if (t == "random") {
           s.direction.reset();
           return;
         }
         const Triple d = parse_triple(t);
         if (d[0] == 0.0 && d[1] == 0.0 && d[2] == 0.0) throw BadValue{"no direction"};
         s.direction = d;
       },
       [](const Settings& s) { return s.direction ? triple_text(*s.direction) : std::string("random"); }},
      {"seed", "starting state of the random generator, 0 to 1048575: thermal velocities, random direction", true,
       [](Settings& s, std::string_view t) { s.seed = parse_integer(t, 0, MAX_SEED); },
       [](const Settings& s) { return std::to_string(s.seed); }},
      {"steps", "last step", true,
       [](Settings& s, std::string_view t) { s.steps = static_cast<int>(parse_integer(t, 1, 2147483646)); },
       [](const Settings& s) { return std::to_string(s.steps); }},
      {"start", "first step of the displacement and structure analysis; steps + 1: none (the default)", false,
       [](Settings& s, std::string_view t) { s.start = static_cast<int>(parse_integer(t, 0, 2147483647)); },
       [](const Settings& s) { return std::to_string(s.start); }},
      {"dt", "time step, s (default 1e-16)", false,
       [](Settings& s, std::string_view t) { s.dt = parse_at_least(t, 0.0, true); },
       [](const Settings& s) { return number(s.dt); }},
      {"pka", "knock-on atom: the lattice site nearest X,Y,Z, in cells from the box centre (default 0,0,0)", false,
       [](Settings& s, std::string_view t) { s.pka = parse_triple(t); },
       [](const Settings& s) { return triple_text(s.pka); }},
      {"he", "helium atoms (default 0)", false,
       [](Settings& s, std::string_view t) { s.he = static_cast<int>(parse_integer(t, 0, MAX_COUNT)); },
       [](const Settings& s) { return std::to_string(s.he); }},
      {"he_site", "kind of helium site: subst, tetra or octa (default tetra)", false,
       [](Settings& s, std::string_view t) {
         const std::optional<fesetup::HeliumSite> kind = fesetup::helium_site_from_name(t);
         if (!kind) throw BadValue{"not subst, tetra or octa"};
         s.he_site = *kind;
       },
       [](const Settings& s) { return fesetup::helium_site_name(s.he_site); }},
      {"he_near", "helium on the sites nearest X,Y,Z (cells from the box centre), or - for sites drawn with the seed "
                  "(the default)",
       false,
       [](Settings& s, std::string_view t) {
         if (t == "-")
           s.he_near.reset();
         else
           s.he_near = parse_triple(t);
       },
       [](const Settings& s) { return s.he_near ? triple_text(*s.he_near) : std::string("-"); }},
      {"fixed_layers", "fixed atomic planes at the bottom (-z) face (default 0)", false,
       [](Settings& s, std::string_view t) { s.fixed_layers = static_cast<int>(parse_integer(t, 0, MAX_COUNT)); },
       [](const Settings& s) { return std::to_string(s.fixed_layers); }},
      {"boundary_layers", "boundary atomic planes above the fixed ones (default 0)", false,
       [](Settings& s, std::string_view t) { s.boundary_layers = static_cast<int>(parse_integer(t, 0, MAX_COUNT)); },
       [](const Settings& s) { return std::to_string(s.boundary_layers); }},
      {"vacuum", "empty space above the top (+z) face, A (default 0)", false,
       [](Settings& s, std::string_view t) { s.vacuum = parse_at_least(t, 0.0, false); },
       [](const Settings& s) { return number(s.vacuum); }},
      {"protocol", "fixed: the fixed model (the default); cascade: the cascade protocol (PROTOCOL.DAT) with the "
                   "settings of the columns below, each - for its default",
       false,
       [](Settings& s, std::string_view t) {
         if (t != "fixed" && t != "cascade" && !t.empty()) throw BadValue{"not fixed or cascade"};
         s.protocol = t == "cascade";
       },
       [](const Settings& s) { return std::string(s.protocol ? "cascade" : "fixed"); }, true},
      protocol_real("a0", "protocol: lattice constant the structure is scaled to, A (default 2.95432186126709, the "
                          "fixed model's)",
                    &fe::Protocol::a0, false),
      protocol_real("equilibrate", "protocol: Langevin on every atom before the launch, ps (default 2)",
                    &fe::Protocol::equilibrate, true),
      protocol_column(
          "thermostat", "protocol: border (Langevin on the boundary atoms, else on the atoms near the periodic faces) or "
          "none (default border)",
          [](fe::Protocol& p, std::string_view t) {
            if (t != "border" && t != "none") throw BadValue{"not border or none"};
            p.thermostat = t == "border" ? fe::Thermostat::Border : fe::Thermostat::None;
          },
          [](const fe::Protocol& p) { return std::string(p.thermostat == fe::Thermostat::Border ? "border" : "none"); }),
      protocol_real("border", "protocol: width of the thermostatted border, A (default 6)", &fe::Protocol::border, true),
      protocol_real("damping", "protocol: Langevin damping time, ps (default 0.1)", &fe::Protocol::damping, false),
      protocol_real("time", "protocol: length of the run after the launch, ps (default 10; in place of steps)",
                    &fe::Protocol::time, false),
      protocol_real("max_move", "protocol: most an atom may move in one step, A (default 0.05)",
                    &fe::Protocol::max_move, false),
      protocol_real("max_dt", "protocol: longest step, fs (default 2)", &fe::Protocol::max_dt, false),
      protocol_real("max_energy", "protocol: most an atom's kinetic energy may change in one step, eV (default 30)",
                    &fe::Protocol::max_energy, false),
      protocol_real("output", "protocol: time between two rows of the energy log energy.csv, ps (default 0.01)",
                    &fe::Protocol::output, false),
      protocol_real("snapshot", "protocol: time between two snapshots, ps (default 0.1)", &fe::Protocol::snapshot, false),
      protocol_column(
          "snapshot_form", "protocol: full (each snapshot every atom, ST<k>.DAT) or defects (each snapshot that "
          "moment's defects, DEF<k>.xyz) (default defects)",
          [](fe::Protocol& p, std::string_view t) {
            if (t != "full" && t != "defects") throw BadValue{"not full or defects"};
            p.snapshot_form = t == "full" ? fe::SnapshotForm::Full : fe::SnapshotForm::Defects;
          },
          [](const fe::Protocol& p) { return std::string(p.snapshot_form == fe::SnapshotForm::Full ? "full" : "defects"); }),
      protocol_choice("launch", "protocol: yes: atom 1 launched at time 0; no: no knock-on (default yes)",
                      &fe::Protocol::launch, "yes", "no"),
      protocol_choice("quench", "protocol: yes: the final structure minimised (FIRE) into QUENCHED.DAT, on which the "
                      "defects are counted; no: no quench (default yes)",
                      &fe::Protocol::quench, "yes", "no"),
      protocol_real("quench_force", "protocol: the quench stops once no moving atom feels a larger force, eV/A "
                    "(default 0.001)",
                    &fe::Protocol::quench_force, false),
      protocol_column(
          "quench_steps", "protocol: most FIRE steps of the quench (default 5000)",
          [](fe::Protocol& p, std::string_view t) { p.quench_steps = static_cast<std::uint32_t>(parse_integer(t, 1, 4294967295L)); },
          [](const fe::Protocol& p) { return std::to_string(p.quench_steps); }),
      // A stopping table is a file of its own, given per run by fecascade-setup;
      // a campaign column holds values, so it takes the two models without one.
      protocol_column(
          "electronic_stopping", "protocol: off or lindhard (the Lindhard-Scharff friction) (default off)",
          [](fe::Protocol& p, std::string_view t) {
            if (t != "off" && t != "lindhard") throw BadValue{"not off or lindhard"};
            p.electronic_stopping = t == "off" ? fe::StoppingModel::Off : fe::StoppingModel::Lindhard;
          },
          [](const fe::Protocol& p) { return std::string(p.electronic_stopping == fe::StoppingModel::Off ? "off" : "lindhard"); }),
      protocol_real("stopping_cutoff", "protocol: only atoms with more kinetic energy feel the electronic stopping, eV "
                    "(default 10)",
                    &fe::Protocol::stopping_cutoff, true),
      // The potential file's path (absolute, or from the folder the tool is
      // started in); each cascade's folder gets a copy under the file's own
      // name, which its PROTOCOL.DAT names.
      protocol_column(
          "potential", "protocol: builtin, or a setfl file's path (name ending .eam.fs or .eam.alloy), copied into "
          "each cascade's folder (default builtin)",
          [](fe::Protocol& p, std::string_view t) {
            const std::string path(t);
            if (path != "builtin") {
              if (std::any_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
                throw BadValue{"a control character in the path"};
              try {
                (void)fe::setfl_form_of(path);
              } catch (const fe::FatalError&) {
                throw BadValue{"not builtin or a file named .eam.fs or .eam.alloy"};
              }
            }
            p.potential = path;
          },
          [](const fe::Protocol& p) { return p.potential; }),
      protocol_column(
          "elements", "protocol: with a potential file, its element of species 1, 2, ... (Fe,He); none with builtin "
          "(default none)",
          [](fe::Protocol& p, std::string_view t) {
            if (t != "none") {
              try {
                (void)fe::element_names(std::string(t), "elements");
              } catch (const fe::FatalError&) {
                throw BadValue{"not none or a list of element names such as Fe,He"};
              }
            }
            p.elements = std::string(t);
          },
          [](const fe::Protocol& p) { return p.elements; }),
      {"main_direction", "threshold scan: the main direction X,Y,Z the row's knock-on direction was drawn near "
                         "(rows near one main direction at one energy are one group), or - (the default): no scan",
       false,
       [](Settings& s, std::string_view t) {
         if (t == "-") {
           s.main_direction.reset();
           return;
         }
         const Triple d = parse_triple(t);
         if (d[0] == 0.0 && d[1] == 0.0 && d[2] == 0.0) throw BadValue{"no direction"};
         s.main_direction = d;
       },
       [](const Settings& s) { return s.main_direction ? triple_text(*s.main_direction) : std::string("-"); }, false,
       true},
  };
  return table;
}

const Column* find_column(std::string_view name) {
  for (const Column& c : columns())
    if (name == c.name) return &c;
  return nullptr;
}

// Longest name of one folder (one part of a path) that file systems take.
constexpr std::size_t MAX_NAME_BYTES = 255;

// Names a campaign keeps at its top level for itself.
bool reserved_name(std::string_view first_part) {
  static const std::set<std::string_view> names = {"campaign.tsv",  "summary.csv",    "statistics.csv",
                                                    "report.html",   "slurm",          "parallel.log",
                                                    "parallel.jobs", "thresholds.csv", "threshold_statistics.csv"};
  return names.count(first_part) > 0;
}

std::string check_folder(std::string_view folder) {
  if (folder.empty()) return "the folder is empty";
  for (const char c : folder)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return "the folder name holds a control character";
  if (folder.front() == '/') return "the folder '" + std::string(folder) + "' is not relative to the campaign folder";
  const auto parts = split(folder, '/');
  for (const std::string_view part : parts) {
    if (part.empty() || part == "." || part == "..")
      return "the folder '" + std::string(folder) + "' must be a plain path below the campaign folder (no empty, . or .. parts)";
    if (part.size() > MAX_NAME_BYTES)
      return "the folder name part '" + std::string(part.substr(0, 32)) + "...' is " + std::to_string(part.size()) +
             " bytes long; file systems take at most " + std::to_string(MAX_NAME_BYTES);
  }
  if (reserved_name(parts.front()))
    return "the folder '" + std::string(folder) + "' would take the name '" + std::string(parts.front()) +
           "', which the campaign keeps for itself";
  return "";
}

// Every row's folder is its own: no two rows share one, and no folder lies
// inside another's.
void check_folders_apart(const Manifest& m, const std::string& name) {
  std::map<std::string, int> lines;
  for (const Cascade& c : m.cascades) {
    const auto [it, fresh] = lines.emplace(c.folder, c.line);
    if (!fresh)
      throw ManifestError(name + ":" + std::to_string(c.line) + ": the folder '" + c.folder +
                          "' is already the folder of line " + std::to_string(it->second));
  }
  for (const Cascade& c : m.cascades)
    for (std::size_t p = c.folder.find('/'); p != std::string::npos; p = c.folder.find('/', p + 1))
      if (const auto it = lines.find(c.folder.substr(0, p)); it != lines.end())
        throw ManifestError(name + ":" + std::to_string(c.line) + ": the folder '" + c.folder +
                            "' lies inside '" + it->first + "', the folder of line " + std::to_string(it->second));
}

// Every setting and the seed: two rows with the same key run the same cascade.
std::string cascade_key(const Settings& s) {
  std::string key;
  for (const Column& c : columns()) key += c.format(s) + "\t";
  return key;
}

// Two rows with every setting and the seed equal are one cascade run twice:
// the same results, which the statistics would count as two samples.
void check_cascades_apart(const Manifest& m, const std::string& name) {
  std::map<std::string, const Cascade*> first_of;
  for (const Cascade& c : m.cascades) {
    const auto [it, fresh] = first_of.emplace(cascade_key(c.settings), &c);
    if (!fresh)
      throw ManifestError(name + ":" + std::to_string(c.line) + ": the row of '" + c.folder + "' repeats line " +
                          std::to_string(it->second->line) + " ('" + it->second->folder +
                          "'): every setting and the seed are the same, so it would run the same cascade again and "
                          "count it twice; give it another seed");
  }
}

std::string_view strip_line_end(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool is_blank(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t'; });
}

bool uses_protocol(const Manifest& m) {
  return std::any_of(m.cascades.begin(), m.cascades.end(), [](const Cascade& c) { return c.settings.protocol; });
}

// The columns a manifest of these cascades is written with.
std::vector<const Column*> written_columns(const Manifest& m) {
  const bool protocol = uses_protocol(m), scans = has_threshold_scans(m);
  std::vector<const Column*> out;
  for (const Column& c : columns())
    if ((protocol || !c.protocol) && (scans || !c.scan)) out.push_back(&c);
  return out;
}

// A threshold scan counts the Frenkel pairs of the quenched structure,
// which only a run of the protocol with its quench leaves.
std::string check_scan_row(const Settings& s) {
  if (!s.main_direction) return "";
  if (!s.protocol)
    return "column main_direction '" + triple_text(*s.main_direction) +
           "': a threshold scan needs the cascade protocol (it counts the Frenkel pairs of the quenched structure); "
           "write cascade in the row's protocol column, or - in main_direction";
  if (!s.protocol_settings.quench)
    return "column main_direction '" + triple_text(*s.main_direction) +
           "': a threshold scan counts the Frenkel pairs of the quenched structure, but the row's quench is no";
  return "";
}


// A potential file needs its elements, and the built-in potential takes
// none, as in PROTOCOL.DAT.
std::string check_potential_row(const Settings& s) {
  if (!s.protocol) return "";
  const fe::Protocol& p = s.protocol_settings;
  if (p.potential_file() && p.elements == "none")
    return "column potential '" + p.potential + "' needs the file's element of each species in the column elements";
  if (!p.potential_file() && p.elements != "none")
    return "column elements '" + p.elements + "': the potential is builtin; name a file in the column potential, "
           "or write none";
  return "";
}

// A row of the fixed model takes no protocol settings: a value there would
// be silently unused.
std::string check_protocol_values(const Settings& s, const std::vector<const Column*>& order,
                                  const std::vector<std::string_view>& fields) {
  if (s.protocol) return "";
  for (std::size_t f = 0; f < fields.size(); ++f)
    if (order[f] != nullptr && order[f]->protocol && std::string_view(order[f]->name) != "protocol" && fields[f] != "-")
      return "column " + std::string(order[f]->name) + " '" + std::string(fields[f]) +
             "': a setting of the cascade protocol in a row of the fixed model; write - there, or cascade in the "
             "row's protocol column";
  return "";
}

}  // namespace

bool has_threshold_scans(const Manifest& m) {
  return std::any_of(m.cascades.begin(), m.cascades.end(), [](const Cascade& c) { return c.settings.main_direction.has_value(); });
}

bool groups_by(std::string_view column, const Settings& s) {
  return column != "seed" && !(column == "direction" && s.main_direction);
}

bool is_protocol_column(std::string_view column) {
  const Column* c = find_column(column);
  return c != nullptr && c->protocol;
}

std::vector<std::string> column_names(const Manifest& m) {
  std::vector<std::string> n = {"folder"};
  for (const Column* c : written_columns(m)) n.emplace_back(c->name);
  return n;
}

std::vector<std::string> group_columns(const Manifest& m) {
  std::vector<std::string> n;
  for (const Column* c : written_columns(m))
    if (std::string_view(c->name) != "seed") n.emplace_back(c->name);
  return n;
}

const std::vector<std::string>& column_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n = {"folder"};
    for (const Column& c : columns()) n.emplace_back(c.name);
    return n;
  }();
  return names;
}

std::vector<std::string> group_columns() {
  std::vector<std::string> n;
  for (const Column& c : columns())
    if (std::string_view(c.name) != "seed") n.emplace_back(c.name);
  return n;
}

void set_setting(Settings& s, std::string_view column, std::string_view text) {
  const Column* c = find_column(column);
  if (c == nullptr) throw std::logic_error("no column " + std::string(column));
  try {
    c->parse(s, text);
  } catch (const BadValue& e) {
    throw std::invalid_argument(e.why);
  }
}

std::string format_setting(const Settings& s, std::string_view column) {
  const Column* c = find_column(column);
  if (c == nullptr) throw std::logic_error("no column " + std::string(column));
  return c->format(s);
}

// A manifest written before some of the protocol's settings existed lacks
// their columns, and its folders' PROTOCOL.DAT their lines: its rows of the
// protocol take each such setting as those runs had it, which for a setting
// whose default has since changed is not the default.
std::vector<std::pair<const Column*, std::string>> settings_of_older_manifests(
    const std::set<std::string_view>& header) {
  Settings older;
  older.protocol = true;
  older.protocol_settings = fe::protocol_of_older_files();
  const Settings now = [] {
    Settings s;
    s.protocol = true;
    return s;
  }();
  std::vector<std::pair<const Column*, std::string>> out;
  for (const Column& c : columns())
    if (c.protocol && header.count(c.name) == 0 && c.format(older) != c.format(now)) out.push_back({&c, c.format(older)});
  return out;
}

Manifest parse_manifest(std::string_view text, const std::string& name) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a byte-order mark some editors write
  Manifest m;
  std::vector<const Column*> order;  // per field; null for the folder
  std::size_t folder_field = 0;
  bool have_header = false;
  std::vector<std::pair<const Column*, std::string>> older_settings;
  const auto lines = split(text, '\n');
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const int number = static_cast<int>(i + 1);
    const std::string where = name + ":" + std::to_string(number) + ": ";
    const std::string_view line = strip_line_end(lines[i]);
    if (line.empty() || line.front() == '#' || is_blank(line)) continue;
    const auto fields = split(line, '\t');
    if (!have_header) {
      std::set<std::string_view> seen;
      bool have_folder = false;
      for (std::size_t f = 0; f < fields.size(); ++f) {
        if (!seen.insert(fields[f]).second)
          throw ManifestError(where + "the column '" + std::string(fields[f]) + "' is named twice");
        if (fields[f] == "folder") {
          have_folder = true;
          folder_field = f;
          order.push_back(nullptr);
          continue;
        }
        const Column* c = find_column(fields[f]);
        if (c == nullptr) {
          std::string known;
          for (const std::string& n : column_names()) known += (known.empty() ? "" : ", ") + n;
          throw ManifestError(where + "unknown column '" + std::string(fields[f]) + "' (the columns are " + known + ")");
        }
        order.push_back(c);
      }
      std::string missing = have_folder ? "" : "folder";
      for (const Column& c : columns())
        if (c.required && seen.count(c.name) == 0) missing += (missing.empty() ? "" : ", ") + std::string(c.name);
      if (!missing.empty()) throw ManifestError(where + "the header lacks the column(s) " + missing);
      older_settings = settings_of_older_manifests(seen);
      have_header = true;
      continue;
    }
    if (fields.size() != order.size())
      throw ManifestError(where + std::to_string(fields.size()) + " fields separated by tabs, but the header names " +
                          std::to_string(order.size()) + " columns");
    Cascade c;
    c.line = number;
    c.folder = std::string(fields[folder_field]);
    if (const std::string why = check_folder(c.folder); !why.empty()) throw ManifestError(where + why);
    bool start_given = false;
    for (std::size_t f = 0; f < fields.size(); ++f) {
      if (order[f] == nullptr) continue;
      try {
        order[f]->parse(c.settings, fields[f]);
      } catch (const BadValue& e) {
        throw ManifestError(where + "column " + order[f]->name + " '" + std::string(fields[f]) + "': " + e.why);
      }
      start_given = start_given || std::string_view(order[f]->name) == "start";
    }
    if (!start_given) c.settings.start = c.settings.steps + 1;
    if (c.settings.protocol)
      for (const auto& [column, value] : older_settings) column->parse(c.settings, value);
    if (const std::string why = check_protocol_values(c.settings, order, fields); !why.empty())
      throw ManifestError(where + why);
    if (const std::string why = check_scan_row(c.settings); !why.empty()) throw ManifestError(where + why);
    if (const std::string why = check_potential_row(c.settings); !why.empty()) throw ManifestError(where + why);
    m.cascades.push_back(std::move(c));
  }
  if (!have_header) throw ManifestError(name + ": no header line with the column names (folder, cells, ...)");
  if (m.cascades.empty()) throw ManifestError(name + ": no cascades: the manifest has no rows below its header");
  check_folders_apart(m, name);
  check_cascades_apart(m, name);
  return m;
}

Manifest read_manifest(const std::string& path) {
  std::string text;
  try {
    text = read_text_file(path);
  } catch (const std::exception& e) {
    throw ManifestError(e.what());
  }
  return parse_manifest(text, path);
}

std::string render_manifest(const Manifest& m) {
  std::string t =
      "# fecascade campaign manifest: one row per cascade, fields separated by one tab.\n"
      "# Written by fecascade-campaign plan; it may be edited, or written with any tool, and\n"
      "# `fecascade-campaign plan DIR --from FILE` makes the folders it names. Lines starting\n"
      "# with # and blank lines are ignored; columns may come in any order, and those marked\n"
      "# (default ...) may be left out.\n"
      "#   folder: the cascade's folder, relative to the campaign folder\n";
  const std::vector<const Column*> written = written_columns(m);
  for (const Column* c : written) t += "#   " + std::string(c->name) + ": " + c->doc + "\n";
  t += "folder";
  for (const Column* c : written) t += "\t" + std::string(c->name);
  t += "\n";
  for (const Cascade& c : m.cascades) {
    t += c.folder;
    for (const Column* col : written) t += "\t" + col->format(c.settings);
    t += "\n";
  }
  return t;
}

std::string first_difference(const Manifest& a, const Manifest& b, const std::string& a_name,
                             const std::string& b_name) {
  const std::string in_a = " in " + a_name + ", ", in_b = " in " + b_name;
  const std::size_t n = std::min(a.cascades.size(), b.cascades.size());
  for (std::size_t i = 0; i < n; ++i) {
    const Cascade& x = a.cascades[i];
    const Cascade& y = b.cascades[i];
    const std::string row = "row " + std::to_string(i + 1);
    if (x.folder != y.folder) return row + ": folder '" + x.folder + "'" + in_a + "'" + y.folder + "'" + in_b;
    for (const Column& c : columns())
      if (c.format(x.settings) != c.format(y.settings))
        return row + " (" + x.folder + "): " + c.name + " " + c.format(x.settings) + in_a + c.format(y.settings) + in_b;
  }
  if (a.cascades.size() != b.cascades.size())
    return std::to_string(a.cascades.size()) + " cascades" + in_a + std::to_string(b.cascades.size()) + in_b;
  return "";
}

std::string group_key(const Settings& s) {
  std::string key;
  for (const Column& c : columns())
    if (groups_by(c.name, s)) key += c.format(s) + "\t";
  return key;
}

std::vector<std::string> group_labels(const Manifest& m) {
  // A column's part of a row's group: empty where it is not one.
  const auto grouped = [](const Column& c, const Settings& s) { return groups_by(c.name, s) ? c.format(s) : std::string(); };
  std::vector<const Column*> varying;
  for (const Column& c : columns()) {
    if (std::string_view(c.name) == "seed") continue;
    for (const Cascade& x : m.cascades)
      if (grouped(c, x.settings) != grouped(c, m.cascades.front().settings)) {
        varying.push_back(&c);
        break;
      }
  }
  std::vector<std::string> labels;
  for (const Cascade& x : m.cascades) {
    std::string label;
    for (const Column* c : varying)
      if (groups_by(c->name, x.settings))
        label += (label.empty() ? "" : " ") + std::string(c->name) + "=" + c->format(x.settings);
    labels.push_back(label.empty() ? "all" : label);
  }
  return labels;
}

}  // namespace fecampaign
