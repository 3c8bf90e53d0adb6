#include "integrate/protocol.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/numbers.hpp"
#include "potential/tabulated.hpp"

namespace fe {
namespace {

// How a setting is written and checked.
struct SettingForm {
  const char* name;
  const char* unit;  // "" for a setting without one
  const char* meaning;
  // Settings that came after the first protocol files: an older file without
  // them still reads (a run folder of then stays resumable and analysable),
  // each taking `absent` when given (what those runs did, where the default
  // of a new file differs), else its default.
  bool added_later = false;
  const char* absent = nullptr;
};

constexpr std::array<SettingForm, 22> FORMS = {{
    {"a0", "A", "lattice constant: the structure's lattice units are scaled to it"},
    {"thermostat", "", "border (Langevin on the border: the boundary atoms, else the atoms near the periodic faces) or none"},
    {"border", "A", "width of the thermostatted border"},
    {"damping", "ps", "Langevin damping time"},
    {"time", "ps", "length of the run after the launch"},
    {"max-move", "A", "most an atom may move in one step"},
    {"max-dt", "fs", "longest step"},
    {"max-energy", "eV", "most an atom's kinetic energy may change in one step"},
    {"equilibrate", "ps", "Langevin on every atom before the launch"},
    {"output", "ps", "time between two rows of the energy log"},
    {"snapshot", "ps", "time between two snapshots"},
    {"launch", "", "yes: atom 1 launched at time 0; no: no knock-on"},
    {"seed", "", "key of the thermal velocities and the Langevin noise, 0 to 4294967295"},
    {"quench", "", "yes: the final structure minimised (FIRE) into QUENCHED.DAT; no: no quench"},
    {"quench-force", "eV/A", "the quench stops once no moving atom feels a larger force"},
    {"quench-steps", "", "most FIRE steps of the quench, 1 to 4294967295"},
    {"electronic-stopping", "", "off, lindhard (S = k sqrt(E)) or table (the stopping-table file)", true},
    {"stopping-cutoff", "eV", "only atoms with more kinetic energy feel the electronic stopping", true},
    {"stopping-table", "", "the stopping table's file in the run folder (with table), none otherwise", true},
    {"snapshot-form", "", "full (ST<k>.DAT, every atom) or defects (DEF<k>.xyz, that moment's defects only)", true,
     "full"},
    {"potential", "", "builtin, or a setfl file in the run folder (name ending .eam.fs or .eam.alloy)", true},
    {"elements", "", "with a potential file, its element of species 1, 2, ... (Fe,He); none with builtin", true},
}};

const char* stopping_model_text(StoppingModel m) {
  return m == StoppingModel::Off ? "off" : m == StoppingModel::Lindhard ? "lindhard" : "table";
}

// The shortest text that reads back as the same double.
std::string real_text(double v) {
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

std::string value_text(const Protocol& p, std::string_view name) {
  if (name == "a0") return real_text(p.a0);
  if (name == "thermostat") return p.thermostat == Thermostat::Border ? "border" : "none";
  if (name == "border") return real_text(p.border);
  if (name == "damping") return real_text(p.damping);
  if (name == "time") return real_text(p.time);
  if (name == "max-move") return real_text(p.max_move);
  if (name == "max-dt") return real_text(p.max_dt);
  if (name == "max-energy") return real_text(p.max_energy);
  if (name == "equilibrate") return real_text(p.equilibrate);
  if (name == "output") return real_text(p.output);
  if (name == "snapshot") return real_text(p.snapshot);
  if (name == "snapshot-form") return p.snapshot_form == SnapshotForm::Full ? "full" : "defects";
  if (name == "launch") return p.launch ? "yes" : "no";
  if (name == "quench") return p.quench ? "yes" : "no";
  if (name == "quench-force") return real_text(p.quench_force);
  if (name == "quench-steps") return std::to_string(p.quench_steps);
  if (name == "electronic-stopping") return stopping_model_text(p.electronic_stopping);
  if (name == "stopping-cutoff") return real_text(p.stopping_cutoff);
  if (name == "stopping-table") return p.stopping_table;
  if (name == "potential") return p.potential;
  if (name == "elements") return p.elements;
  return std::to_string(p.seed);
}

class LineError {
 public:
  LineError(const std::string& file, int line) : where_(file + " line " + std::to_string(line) + ": ") {}
  [[noreturn]] void fail(const std::string& what) const { throw FatalError(where_ + what); }

 private:
  std::string where_;
};

// A real that must be positive (or, with `zero_allowed`, not negative).
double positive_real(const LineError& at, std::string_view name, std::string_view text, bool zero_allowed) {
  double v = 0.0;
  if (read_real(text, v) != NumberRead::Ok || !std::isfinite(v))
    at.fail(std::string(name) + ": '" + std::string(text) + "' is not a number");
  if (v < 0.0 || (v == 0.0 && !zero_allowed))
    at.fail(std::string(name) + " must be " + (zero_allowed ? "0 or more" : "positive") + ", found " +
            std::string(text));
  return v;
}

// A FatalError of `check` as one of this line.
template <class Check>
void rethrow_at(const LineError& at, Check check) {
  try {
    check();
  } catch (const FatalError& e) {
    at.fail(e.what());
  }
}

// The potential file is read from the run folder, so its name names no
// folder; its ending gives its form.
void take_potential(Protocol& p, const LineError& at, std::string_view text) {
  const std::string name(text);
  if (name != "builtin") {
    if (name.find('/') != std::string::npos)
      at.fail("potential '" + name + "' names a folder: give the file's name in the run folder");
    rethrow_at(at, [&] { setfl_form_of(name); });
  }
  p.potential = name;
}

void take_value(Protocol& p, const LineError& at, std::string_view name, std::string_view text) {
  if (name == "thermostat") {
    if (text != "border" && text != "none") at.fail("thermostat must be border or none, found '" + std::string(text) + "'");
    p.thermostat = text == "border" ? Thermostat::Border : Thermostat::None;
  } else if (name == "launch") {
    if (text != "yes" && text != "no") at.fail("launch must be yes or no, found '" + std::string(text) + "'");
    p.launch = text == "yes";
  } else if (name == "quench") {
    if (text != "yes" && text != "no") at.fail("quench must be yes or no, found '" + std::string(text) + "'");
    p.quench = text == "yes";
  } else if (name == "quench-steps") {
    std::uint32_t v = 0;
    if (read_integer(text, v) != NumberRead::Ok || v == 0)
      at.fail("quench-steps must be an integer from 1 to 4294967295, found '" + std::string(text) + "'");
    p.quench_steps = v;
  } else if (name == "seed") {
    std::uint32_t v = 0;
    if (read_integer(text, v) != NumberRead::Ok)
      at.fail("seed must be an integer from 0 to 4294967295, found '" + std::string(text) + "'");
    p.seed = v;
  } else if (name == "electronic-stopping") {
    if (text != "off" && text != "lindhard" && text != "table")
      at.fail("electronic-stopping must be off, lindhard or table, found '" + std::string(text) + "'");
    p.electronic_stopping = text == "off" ? StoppingModel::Off
                            : text == "lindhard" ? StoppingModel::Lindhard
                                                 : StoppingModel::Table;
  } else if (name == "snapshot-form") {
    if (text != "full" && text != "defects")
      at.fail("snapshot-form must be full or defects, found '" + std::string(text) + "'");
    p.snapshot_form = text == "full" ? SnapshotForm::Full : SnapshotForm::Defects;
  } else if (name == "stopping-table") {
    p.stopping_table = std::string(text);
  } else if (name == "potential") {
    take_potential(p, at, text);
  } else if (name == "elements") {
    if (text != "none") rethrow_at(at, [&] { element_names(std::string(text), "elements"); });
    p.elements = std::string(text);
  } else {
    const bool zero_allowed = name == "border" || name == "equilibrate" || name == "stopping-cutoff";
    const double v = positive_real(at, name, text, zero_allowed);
    if (name == "a0") p.a0 = v;
    if (name == "border") p.border = v;
    if (name == "damping") p.damping = v;
    if (name == "time") p.time = v;
    if (name == "max-move") p.max_move = v;
    if (name == "max-dt") p.max_dt = v;
    if (name == "max-energy") p.max_energy = v;
    if (name == "equilibrate") p.equilibrate = v;
    if (name == "output") p.output = v;
    if (name == "snapshot") p.snapshot = v;
    if (name == "quench-force") p.quench_force = v;
    if (name == "stopping-cutoff") p.stopping_cutoff = v;
  }
}

// A table file with `table` and none without: a file named but not used, or
// `table` without one, is a slip worth stopping at.
void check_stopping_table(const Protocol& p, const LineError& at) {
  const bool named = p.stopping_table != "none";
  if (p.electronic_stopping == StoppingModel::Table && !named)
    at.fail("electronic-stopping table needs the table's file as stopping-table, found none");
  if (p.electronic_stopping != StoppingModel::Table && named)
    at.fail("stopping-table names '" + p.stopping_table + "', but electronic-stopping is " +
            stopping_model_text(p.electronic_stopping) + ": write stopping-table none");
}

// A potential file needs the names of the species, and the built-in
// potential takes none: either slip is refused.
void check_potential(const Protocol& p, const LineError& potential_at, const LineError& elements_at) {
  const bool named = p.elements != "none";
  if (p.potential_file() && !named)
    potential_at.fail("potential " + p.potential +
                      " needs elements, the file's element of each species of STR.DAT (such as elements Fe,He)");
  if (!p.potential_file() && named)
    elements_at.fail("elements names " + p.elements + ", but the potential is builtin: name a potential file, "
                     "or write elements none");
}

int form_index(std::string_view name) {
  for (std::size_t k = 0; k < FORMS.size(); ++k)
    if (name == FORMS[k].name) return static_cast<int>(k);
  return -1;
}

std::string all_names() {
  std::string t;
  for (const SettingForm& f : FORMS) t += (t.empty() ? "" : ", ") + std::string(f.name);
  return t;
}

}  // namespace

std::string protocol_file_text(const Protocol& p) {
  std::string t = "# fecascade cascade protocol: one setting per line, name value unit ('#' starts a comment)\n";
  for (const SettingForm& f : FORMS) {
    std::string line = std::string(f.name) + " " + value_text(p, f.name);
    if (*f.unit) line += std::string(" ") + f.unit;
    line.resize(std::max<std::size_t>(line.size() + 1, 28), ' ');
    t += line + "# " + f.meaning + "\n";
  }
  return t;
}

std::vector<ProtocolSettingText> protocol_setting_texts(const Protocol& p) {
  std::vector<ProtocolSettingText> out;
  for (const SettingForm& f : FORMS) out.push_back({f.name, value_text(p, f.name), f.unit, f.meaning});
  return out;
}

Protocol protocol_of_older_files() {
  Protocol p;
  for (const SettingForm& f : FORMS)
    if (f.absent) take_value(p, LineError("", 0), f.name, f.absent);
  return p;
}

Protocol read_protocol_text(const std::string& file_name, const std::string& text) {
  Protocol p;
  std::array<int, FORMS.size()> seen_at{};
  for (const auto& [line_no, w] : commented_lines(text)) {
    const LineError at(file_name, line_no);
    const int k = form_index(w[0]);
    if (k < 0) at.fail("unknown setting '" + std::string(w[0]) + "'; the settings are " + all_names());
    const SettingForm& form = FORMS[k];
    if (seen_at[k] != 0)
      at.fail(std::string(form.name) + " is set a second time (first on line " + std::to_string(seen_at[k]) + ")");
    seen_at[k] = line_no;
    const std::size_t expected = *form.unit ? 3 : 2;
    if (w.size() < 2) at.fail(std::string(form.name) + " has no value");
    if (*form.unit && (w.size() < 3 || w[2] != form.unit))
      at.fail(std::string(form.name) + " must be given in " + form.unit + (w.size() < 3 ? ", written after the value" : ", not " + std::string(w[2])));
    if (w.size() > expected)
      at.fail("unexpected '" + std::string(w[expected]) + "' after " + form.name + "'s value" +
              (*form.unit ? " and unit" : ""));
    take_value(p, at, form.name, w[1]);
  }
  const int line_no = line_count(text);
  for (std::size_t k = 0; k < FORMS.size(); ++k) {
    if (seen_at[k] != 0) continue;
    if (!FORMS[k].added_later)
      throw FatalError(file_name + " line " + std::to_string(line_no) + ": the file ends without the setting " +
                       FORMS[k].name + " (" + FORMS[k].meaning + ")");
    if (FORMS[k].absent) take_value(p, LineError(file_name, line_no), FORMS[k].name, FORMS[k].absent);
  }
  const int table_line = seen_at[static_cast<std::size_t>(form_index("stopping-table"))];
  check_stopping_table(p, LineError(file_name, table_line != 0 ? table_line : line_no));
  const int potential_line = seen_at[static_cast<std::size_t>(form_index("potential"))];
  const int elements_line = seen_at[static_cast<std::size_t>(form_index("elements"))];
  check_potential(p, LineError(file_name, potential_line != 0 ? potential_line : line_no),
                  LineError(file_name, elements_line != 0 ? elements_line : line_no));
  return p;
}

std::vector<std::string> protocol_element_names(const Protocol& p) {
  return element_names(p.elements, "elements");
}

ElectronicStopping protocol_stopping(const Protocol& p) {
  switch (p.electronic_stopping) {
    case StoppingModel::Off: return {};
    case StoppingModel::Lindhard: return ElectronicStopping::lindhard(p.stopping_cutoff, p.a0);
    case StoppingModel::Table: break;
  }
  return ElectronicStopping::from_table(p.stopping_cutoff, read_stopping_table_file(p.stopping_table));
}

Protocol read_protocol_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw FatalError("cannot read " + path);
  std::ostringstream all;
  all << f.rdbuf();
  if (f.bad()) throw FatalError("cannot read " + path);
  return read_protocol_text(path, all.str());
}

}  // namespace fe
