// fecascade-setup: writes the input files of fecascade, EAMVOK.DAT (run
// parameters), STR.DAT (a bcc iron crystal, with helium, immobile layers and
// vacuum as asked) and, when the knock-on atom's launch or the seed is
// given, PKA.DAT. The work is the setup library's (tools/setup); this is its
// command line. Two other modes write no inputs: --write-potential FILE (the
// built-in potential as a setfl file) and --properties [FILE] (what a
// potential predicts for bcc iron at 0 K, driver/crystal_properties.hpp).
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/fileio.hpp"
#include "driver/crystal_properties.hpp"
#include "potential/builtin_setfl.hpp"
#include "potential/tabulated.hpp"
#include "program.hpp"
#include "setup/inputs.hpp"
#include "setup/potential_file.hpp"
#include "setup/text.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* PROGRAM = "fecascade-setup";

struct Options {
  fesetup::Settings settings;
  std::string dir = ".";
  std::vector<int> cells;     // N or NX,NY,NZ; empty: the default cube
  std::vector<double> pka;    // empty: box centre
  std::vector<double> he_near;
  std::string he_site = "tetra";
  std::string pka_dir;        // X,Y,Z or random; empty: none given
  bool force = false;
  // The cascade protocol: --protocol cascade or any of its settings.
  std::string protocol;
  fe::Protocol protocol_values;
  std::string thermostat = "border";
  std::string launch = "yes";
  std::string snapshot_form = "defects";
  std::string quench = "yes";
  std::string electronic_stopping = "off";  // off, lindhard or a table's file
  // The modes that write no inputs.
  std::string write_potential;  // the file to write the built-in potential to
  std::string properties;       // empty: the built-in potential's
  std::string potential = "builtin";        // builtin or a setfl file's path
  std::string elements;                     // the species' names in a potential file; empty: none given
  bool rhob1_given = false;                 // --rhob1 on the command line
};


// Each setting by the option that sets it.
std::string option_name(fesetup::Setting s) {
  static constexpr const char* OPTIONS[] = {
      "--cells",   "--temp",         "--dt",           "--steps",           "--start",    "--rhob1",
      "--rhob2",   "--pka",          "--he",           "--he-site",         "--he-near",  "--fixed-layers",
      "--boundary-layers", "--vacuum", "--pka-energy", "--pka-dir", "--seed"};
  static_assert(std::size(OPTIONS) == fesetup::SETTINGS, "one name for every setting");
  return OPTIONS[static_cast<int>(s)];
}

bool usage_error(const std::string& what) {
  std::fprintf(stderr, "%s: error: %s\n", PROGRAM, what.c_str());
  return false;
}

// The protocol options, each implying --protocol cascade.
constexpr const char* PROTOCOL_OPTIONS[] = {"--a0", "--equilibrate", "--thermostat", "--border", "--damping", "--time",
                                            "--max-move",    "--max-dt",     "--max-energy", "--output", "--snapshot", "--snapshot-form", "--launch",
                                            "--quench",      "--quench-force", "--quench-steps", "--electronic-stopping", "--stopping-cutoff",
                                            "--potential", "--elements"};

// --electronic-stopping: off, lindhard, or a table's file, read here (a
// refusal names its file and line) and copied into the run folder.
bool take_stopping(Options& o, fe::Protocol& p) {
  const std::string& choice = o.electronic_stopping;
  if (choice == "off" || choice == "lindhard") {
    p.electronic_stopping = choice == "off" ? fe::StoppingModel::Off : fe::StoppingModel::Lindhard;
    return true;
  }
  std::ifstream f(choice, std::ios::binary);
  if (!f) return usage_error("--electronic-stopping " + choice + ": cannot read the stopping table");
  std::ostringstream all;
  all << f.rdbuf();
  try {
    (void)fe::read_stopping_table_text(choice, all.str());
  } catch (const fe::FatalError& e) {
    return usage_error(e.what());
  }
  p.electronic_stopping = fe::StoppingModel::Table;
  p.stopping_table = fe::STOPPING_TABLE_FILE;
  o.settings.stopping_table_text = all.str();
  return true;
}

// --potential: a setfl file, read here as the run will read it (a refusal
// names its file and line), its --elements checked against it, and copied
// into the run folder under its own name (whose ending gives the form).
bool take_potential(Options& o, fe::Protocol& p) {
  if (o.potential == "builtin") {
    if (!o.elements.empty()) return usage_error("--elements " + o.elements + " needs --potential FILE or --properties FILE, a setfl file");
    return true;
  }
  if (o.elements.empty())
    return usage_error("--potential " + o.potential + " needs --elements, the file's element of each species (Fe,He)");
  const std::string name = fs::path(o.potential).filename().string();
  std::ifstream f(o.potential, std::ios::binary);
  if (name.empty() || !f) return usage_error("--potential " + o.potential + ": cannot read the potential file");
  std::ostringstream all;
  all << f.rdbuf();
  p.elements = o.elements;
  try {
    const double host = fesetup::check_potential_file(o.settings, o.potential, all.str(), "--elements");
    if (!o.rhob1_given) o.settings.rhob1 = host;  // the fixed atoms' iron is the file's
  } catch (const fe::FatalError& e) {
    return usage_error(e.what());
  }
  p.potential = name;
  o.settings.potential_text = all.str();
  return true;
}

// The protocol, when --protocol or one of its settings was given; false,
// with the reason on standard error, for a value no run can take.
bool take_protocol(CLI::App& app, Options& o) {
  bool asked = !o.protocol.empty();
  for (const char* name : PROTOCOL_OPTIONS) asked = asked || app.count(name) > 0;
  if (!asked) return true;
  fe::Protocol p = o.protocol_values;
  p.thermostat = o.thermostat == "none" ? fe::Thermostat::None : fe::Thermostat::Border;
  p.launch = o.launch == "yes";
  p.snapshot_form = o.snapshot_form == "full" ? fe::SnapshotForm::Full : fe::SnapshotForm::Defects;
  p.quench = o.quench == "yes";
  p.seed = static_cast<std::uint32_t>(o.settings.seed_value());
  const std::pair<const char*, double> positive[] = {{"--a0", p.a0}, {"--damping", p.damping}, {"--time", p.time},
                                                     {"--max-move", p.max_move}, {"--max-dt", p.max_dt}, {"--max-energy", p.max_energy},
                                                     {"--output", p.output}, {"--snapshot", p.snapshot},
                                                     {"--quench-force", p.quench_force}};
  for (const auto& [name, v] : positive)
    if (!(std::isfinite(v) && v > 0.0)) return usage_error(std::string(name) + " " + fe::shortest_text(v) + ": must be positive");
  for (const auto& [name, v] : {std::pair{"--border", p.border}, std::pair{"--equilibrate", p.equilibrate},
                                std::pair{"--stopping-cutoff", p.stopping_cutoff}})
    if (!(std::isfinite(v) && v >= 0.0)) return usage_error(std::string(name) + " " + fe::shortest_text(v) + ": must be 0 or more");
  if (!take_stopping(o, p)) return false;
  o.settings.protocol = p;
  return take_potential(o, *o.settings.protocol);  // the box it checks is the protocol's
}

// The settings from the options that need more than CLI11 checks; false,
// with the reason on standard error, for one that is not of its form.
bool take_forms(Options& o) {
  fesetup::Settings& s = o.settings;
  if (o.cells.size() == 1)
    s.cells = fesetup::Cells(o.cells[0]);
  else if (o.cells.size() == 3)
    s.cells = fesetup::Cells(o.cells[0], o.cells[1], o.cells[2]);
  else if (!o.cells.empty())
    return usage_error("--cells: expected one count N or three counts NX,NY,NZ");
  for (auto [values, point, name] : {std::tuple{&o.pka, &s.pka, "--pka"}, std::tuple{&o.he_near, &s.he_near, "--he-near"}}) {
    if (values->empty()) continue;
    if (values->size() != 3) return usage_error(std::string(name) + ": expected three coordinates X,Y,Z");
    *point = fesetup::Point{(*values)[0], (*values)[1], (*values)[2]};
  }
  s.he_site = fesetup::helium_site_from_name(o.he_site).value();  // the option takes only these names
  if (o.pka_dir == "random") {
    s.pka_dir_random = true;
  } else if (!o.pka_dir.empty()) {
    s.pka_dir = fesetup::point_from_text(o.pka_dir);
    if (!s.pka_dir) return usage_error("--pka-dir " + o.pka_dir + ": expected three reals X,Y,Z or the word random");
  }
  return true;
}

std::string cells_summary(const fesetup::Settings& s) {
  const fesetup::Point half = s.half_edges();
  const double a0 = s.lattice_constant();
  char edges[96];
  if (s.cells.cubic() && s.vacuum == 0.0) {
    std::snprintf(edges, sizeof edges, "box edge %.3f A", s.cells.x * a0);
    return std::to_string(s.cells.x) + "^3 bcc cells, " + edges;
  }
  std::snprintf(edges, sizeof edges, "box edges %.3f x %.3f x %.3f A", 2.0 * half[0] * a0, 2.0 * half[1] * a0,
                2.0 * half[2] * a0);
  std::string text = std::to_string(s.cells.x) + "x" + std::to_string(s.cells.y) + "x" + std::to_string(s.cells.z) +
                     " bcc cells, " + edges;
  if (s.vacuum > 0.0) text += " with " + fe::shortest_text(s.vacuum) + " A of vacuum above the crystal";
  return text;
}

// What the tool adds to a perfect crystal, in the order of the options.
std::string additions(const fesetup::Settings& s) {
  std::string text;
  if (s.he > 0) {
    text += ", " + std::to_string(s.he) + " helium on " + fesetup::helium_site_words(s.he_site) + " sites";
    text += s.he_near ? " nearest " + fesetup::point_text(*s.he_near)
                      : " drawn with seed " + std::to_string(s.seed_value());
  }
  if (s.fixed_layers > 0 || s.boundary_layers > 0)
    text += ", " + std::to_string(s.fixed_layers) + " fixed and " + std::to_string(s.boundary_layers) +
            " boundary planes at the bottom";
  return text;
}

// How long the run goes and how: the fixed model's steps, or the protocol's
// times.
std::string run_summary(const fesetup::Settings& s) {
  if (s.protocol) {
    const fe::Protocol& p = *s.protocol;
    const std::string potential = p.potential_file() ? " with the potential " + p.potential + " (" + p.elements + ")"
                                                     : " with the built-in potential";
    std::string text = "the cascade protocol" + potential + " at " + fe::shortest_text(s.temp) + " K: " +
                       fe::shortest_text(p.equilibrate) + " ps of equilibration, then " + fe::shortest_text(p.time) +
                       " ps";
    if (p.thermostat == fe::Thermostat::Border)
      return text + " with a " + fe::shortest_text(p.border) + " A thermostatted border";
    return text + " without a thermostat";
  }
  const int start = s.first_analysed_step();
  std::string text = std::to_string(s.steps) + " steps of " + fe::shortest_text(s.dt) + " s at " +
                     fe::shortest_text(s.temp) + " K, ";
  return text + (start > s.steps ? std::string("no analysis") : "analysis from step " + std::to_string(start));
}

std::string summary(const Options& o, fesetup::KnockOnFile knock_on_file) {
  const fesetup::Settings& s = o.settings;
  std::string text =
      std::to_string(s.atoms()) + " atoms (" + cells_summary(s) + ")" + additions(s) + ", " + run_summary(s);
  if (knock_on_file == fesetup::KnockOnFile::Written) {
    const fe::KnockOn k = fesetup::knock_on(s);
    // a protocol run with `launch no` keeps PKA.DAT for its random start only
    const bool launched = !s.protocol || s.protocol->launch;
    text += (launched ? "; atom 1 launched with " + fe::shortest_text(k.energy) + " eV along (" +
                            fesetup::point_text(k.direction) + "), random start "
                      : std::string("; no knock-on (launch no), random start ")) +
            std::to_string(k.seed) +
            "; wrote EAMVOK.DAT, STR.DAT" + (s.protocol ? ", PKA.DAT and PROTOCOL.DAT" : " and PKA.DAT") + " in " + o.dir;
    return text;
  }
  text += std::string("; wrote EAMVOK.DAT") + (s.protocol ? ", STR.DAT and PROTOCOL.DAT" : " and STR.DAT") + " in " + o.dir;
  if (knock_on_file == fesetup::KnockOnFile::Removed) text += " and removed the earlier PKA.DAT";
  return text;
}

// --write-potential and --properties each stand alone: the options of the
// run inputs mean nothing to them. Each option given must be one of `allowed`.
bool only_options(const CLI::App& app, const char* mode, std::initializer_list<const char*> allowed) {
  std::vector<const CLI::App*> parts = {&app};
  for (const CLI::App* group : app.get_subcommands([](const CLI::App*) { return true; })) parts.push_back(group);
  for (const CLI::App* part : parts)
    for (const CLI::Option* option : part->get_options()) {
      if (option->count() == 0) continue;
      bool fits = false;
      for (const char* name : allowed) fits = fits || option->check_name(name);
      if (!fits)
        return usage_error(option->get_name() + " does not go with " + mode + ", which writes no run inputs");
    }
  return true;
}

// Runs `body` (which returns the tool's status), saying a failure on
// standard error with status 1: each mode of the tool reports alike.
template <class Body>
int reporting_failures(Body&& body) {
  try {
    return body();
  } catch (const fesetup::SetupError& e) {
    std::fprintf(stderr, "%s: error: %s\n", PROGRAM, e.finding().text(option_name).c_str());
  } catch (const fesetup::InputsExist& e) {
    std::fprintf(stderr, "%s: error: %s; use --force to replace it\n", PROGRAM, e.what());
  } catch (const std::runtime_error& e) {  // FatalError and file system errors
    std::fprintf(stderr, "%s: error: %s\n", PROGRAM, e.what());
  }
  return 1;
}

int write_potential(const Options& o) {
  return reporting_failures([&] {
    const fe::SetflForm form = fesetup::write_potential_file(o.write_potential, o.force ? fe::Existing::Replace
                                                                                       : fe::Existing::Refuse);
    const fe::SetflGrid& g = fe::BUILTIN_SETFL_GRID;
    std::printf("wrote %s: the built-in potential in the %s form, elements Fe He, %d densities %s apart, %d "
                "distances %s A apart, cut-off %s A\n",
                o.write_potential.c_str(), form == fe::SetflForm::Fs ? "eam/fs" : "eam/alloy", g.nrho,
                fe::shortest_text(g.drho).c_str(), g.nr, fe::shortest_text(g.dr).c_str(),
                fe::shortest_text(fe::CUTOFF).c_str());
    return fetools::finish_standard_output(PROGRAM) ? 0 : 1;
  });
}

std::string properties_text(const fe::CrystalProperties& c, const fe::PropertySettings& p, const std::string& what) {
  char text[1400];
  std::snprintf(
      text, sizeof text,
      "%s: bcc crystal of species 1 at 0 K, with the run's force passes\n"
      "lattice constant at zero pressure: %.8f A (the virial's pressure bisected to %.0e A)\n"
      "cohesive energy: %.6f eV/atom (at that lattice constant)\n"
      "vacancy formation energy: %.4f eV (relaxed at constant volume: %dx%dx%d cells, %d atoms, FIRE %s "
      "%.0e eV/A in %lld steps, largest force %.2g eV/A; unrelaxed %.4f eV)\n"
      "pressure at the fixed lattice constant %s A: %.4f GPa\n",
      what.c_str(), c.lattice_constant, p.lattice_tolerance, c.cohesive_energy, c.vacancy_formation,
      p.vacancy_cells, p.vacancy_cells, p.vacancy_cells, c.vacancy_atoms, c.relaxed ? "to" : "stopped above",
      p.force_tolerance, static_cast<long long>(c.relaxation_steps), c.largest_force, c.vacancy_unrelaxed,
      fe::shortest_text(fe::LATTICE_CONSTANT).c_str(), c.pressure_at_fixed);
  return text;
}

int print_properties(const Options& o) {
  return reporting_failures([&] {
    std::shared_ptr<const fe::TabulatedPotential> table;
    std::string what = "the built-in potential";
    if (!o.properties.empty()) {
      const std::vector<std::string> names = fe::element_names(o.elements, "--elements");
      table = std::make_shared<const fe::TabulatedPotential>(fe::TabulatedPotential::load(o.properties, names));
      what = o.properties + ", element " + names[0];
    }
    const fe::PropertySettings settings;
    std::printf("%s", properties_text(fe::crystal_properties(table, settings), settings, what).c_str());
    return fetools::finish_standard_output(PROGRAM) ? 0 : 1;
  });
}

// The two modes without run inputs; -1 when neither was asked for.
int potential_mode(const CLI::App& app, const Options& o) {
  const bool writes = app.count("--write-potential") > 0, prints = app.count("--properties") > 0;
  if (writes && prints) return usage_error("--write-potential and --properties are two runs of the tool; give one"), 1;
  if (writes) return only_options(app, "--write-potential", {"--write-potential", "--force"}) ? write_potential(o) : 1;
  if (prints) {
    if (!only_options(app, "--properties", {"--properties", "--elements"})) return 1;
    if (o.properties.empty() != o.elements.empty())
      return usage_error(o.properties.empty() ? "--elements names the species of a potential file, --properties FILE"
                                              : "--properties " + o.properties +
                                                    " needs --elements: the file's element of species 1 first"),
             1;
    return print_properties(o);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  fesetup::Settings& s = o.settings;
  CLI::App app{"Writes the input files of fecascade: EAMVOK.DAT (run parameters), STR.DAT (a box of bcc iron, with\n"
               "helium, immobile layers and vacuum if asked; atom 1, the knock-on atom, on the lattice site nearest a\n"
               "chosen point) and, when --pka-energy, --pka-dir or --seed is given, PKA.DAT (the knock-on atom's\n"
               "launch and the run's random start)."};
  app.add_option("--cells", o.cells,
                 "bcc cells along each edge of a cubic box (2*N^3 atoms), or NX,NY,NZ along x, y and z; at least " +
                     std::to_string(fesetup::MIN_CELLS) + " along each; memory limits the size (README: bytes "
                     "per atom)")
      ->expected(1, 3)
      ->delimiter(',')
      ->transform(fetools::decimal_integer<int>())
      ->default_str("10");
  app.add_option("--dir", o.dir, "directory to write into, created if missing")->capture_default_str();
  app.add_option("--temp", s.temp, "target temperature (K); below 1 K the run flies apart (a warning)")
      ->transform(fetools::decimal_real())
      ->capture_default_str();
  app.add_option("--dt", s.dt,
                 "time step (s); above about 1.4e-16 the knock-on atom moves more than 0.1 A per step (a warning)")
      ->transform(fetools::decimal_real())
      ->capture_default_str();
  app.add_option("--steps", s.steps, "last step of the run")
      ->transform(fetools::decimal_integer<int>())
      ->capture_default_str();
  app.add_option("--start", s.start,
                 "first step of the displacement and structure analysis (default: steps + 1, no analysis)")
      ->transform(fetools::decimal_integer<int>());
  app.add_option("--rhob1", s.rhob1, "host density given to boundary and fixed atoms of species 1 (with --potential: "
                                     "by default the file's, in a perfect crystal at --a0)")
      ->transform(fetools::decimal_real())
      ->default_str(fe::shortest_text(s.rhob1));
  app.add_option("--rhob2", s.rhob2, "host density given to boundary and fixed atoms of species 2")
      ->transform(fetools::decimal_real())
      ->default_str(fe::shortest_text(s.rhob2));
  app.add_option("--pka", o.pka,
                 "point X,Y,Z in lattice units (the box spans -NX/2 to +NX/2 along x, likewise y and z, z widened by "
                 "half the vacuum each way); atom 1 is "
                 "the site nearest to it (default: the box centre); it must be a free atom")
      ->expected(3)
      ->delimiter(',')
      ->transform(fetools::decimal_real());
  app.add_option("--he", s.he, "helium atoms to place, after the iron atoms in STR.DAT")
      ->transform(fetools::decimal_integer<int>())
      ->capture_default_str();
  app.add_option("--he-site", o.he_site,
                 "helium sites: subst (lattice sites, in place of iron), tetra or octa (interstitial)")
      ->check(CLI::IsMember(std::vector<std::string>(std::begin(fesetup::HELIUM_SITE_NAMES),
                                                     std::end(fesetup::HELIUM_SITE_NAMES))))
      ->capture_default_str();
  app.add_option("--he-near", o.he_near,
                 "point X,Y,Z in lattice units: the --he sites nearest it (a cluster); default: drawn at random with "
                 "--seed")
      ->expected(3)
      ->delimiter(',')
      ->transform(fetools::decimal_real());
  app.add_option("--fixed-layers", s.fixed_layers, "atomic planes (a0/2 apart) of fixed atoms at the bottom (-z) face")
      ->transform(fetools::decimal_integer<int>())
      ->capture_default_str();
  app.add_option("--boundary-layers", s.boundary_layers, "atomic planes of boundary atoms above the fixed ones")
      ->transform(fetools::decimal_integer<int>())
      ->capture_default_str();
  app.add_option("--vacuum", s.vacuum, "empty space above the top (+z) face of the crystal (A): a free surface")
      ->transform(fetools::decimal_real())
      ->capture_default_str();
  app.add_option("--pka-energy", s.pka_energy, "kinetic energy of the knock-on atom (eV; default: about 1449.3, "
                                               "the launch of a run without PKA.DAT)")
      ->transform(fetools::decimal_real());
  app.add_option("--pka-dir", o.pka_dir,
                 "direction X,Y,Z of the knock-on atom (any length), or random (uniform on the sphere, drawn with "
                 "--seed); default: 0,1,1");
  app.add_option("--seed", s.seed,
                 "0 to 1048575: the run's starting random state (its thermal velocities) and the draws of the helium "
                 "sites and a random direction (default: 0)")
      ->transform(fetools::decimal_integer<std::int32_t>());
  auto* protocol = app.add_option_group("Cascade protocol", "Write PROTOCOL.DAT: the run then follows the cascade "
                                        "protocol (velocity Verlet, adaptive step, Langevin border) in place of the "
                                        "fixed model; any of these options implies --protocol cascade");
  protocol->add_option("--protocol", o.protocol, "cascade: write PROTOCOL.DAT with the defaults of the options below")
      ->check(CLI::IsMember({"cascade"}));
  protocol->add_option("--a0", o.protocol_values.a0,
                       "lattice constant (A): the run scales STR.DAT's lattice units to it (the box, the sites, the "
                       "vacuum's width in lattice units); the default is the fixed model's")
      ->transform(fetools::decimal_real())
      ->default_str(fe::shortest_text(fe::LATTICE_CONSTANT));
  protocol->add_option("--equilibrate", o.protocol_values.equilibrate,
                       "ps of Langevin on every atom at --temp before atom 1 is launched at time 0")
      ->transform(fetools::decimal_real())
      ->capture_default_str();
  protocol->add_option("--thermostat", o.thermostat,
                       "border: Langevin toward --temp on the border, the interior at constant energy: the "
                       "boundary-class atoms (--boundary-layers) when there are any, else the atoms within --border "
                       "of the periodic faces; none: constant energy everywhere")
      ->check(CLI::IsMember({"border", "none"}))
      ->capture_default_str();
  protocol->add_option("--border", o.protocol_values.border, "width of the thermostatted border (A)")
      ->transform(fetools::decimal_real())
      ->capture_default_str();
  protocol->add_option("--damping", o.protocol_values.damping, "Langevin damping time (ps)")
      ->transform(fetools::decimal_real())
      ->capture_default_str();
  protocol->add_option("--time", o.protocol_values.time, "length of the run after the launch (ps; in place of --steps)")
      ->transform(fetools::decimal_real())
      ->capture_default_str();
  protocol->add_option("--max-move", o.protocol_values.max_move,
                       "the step is chosen so that no atom moves more than this (A)")
      ->transform(fetools::decimal_real())
      ->capture_default_str();
  protocol->add_option("--max-dt", o.protocol_values.max_dt, "the longest step (fs)")
      ->transform(fetools::decimal_real())
      ->capture_default_str();
  protocol->add_option("--max-energy", o.protocol_values.max_energy,
                       "the step is chosen so that no atom's kinetic energy changes by more than this (eV)")
      ->transform(fetools::decimal_real())
      ->capture_default_str();
  protocol->add_option("--output", o.protocol_values.output, "time between two rows of the energy log energy.csv (ps)")
      ->transform(fetools::decimal_real())
      ->capture_default_str();
  protocol->add_option("--snapshot", o.protocol_values.snapshot, "time between two snapshots (ps)")
      ->transform(fetools::decimal_real())
      ->capture_default_str();
  protocol->add_option("--snapshot-form", o.snapshot_form,
                       "full: each snapshot writes every atom (ST<k>.DAT); defects: only that moment's vacancies, "
                       "interstitials and displaced atoms (DEF<k>.xyz, extended XYZ)")
      ->check(CLI::IsMember({"full", "defects"}))
      ->capture_default_str();
  protocol->add_option("--launch", o.launch, "yes: atom 1 launched at time 0 with PKA.DAT's energy and direction; "
                                             "no: no knock-on (a thermal crystal)")
      ->check(CLI::IsMember({"yes", "no"}))
      ->capture_default_str();
  protocol->add_option("--quench", o.quench, "yes: at the end of the run the final structure is minimised (FIRE) "
                                             "into QUENCHED.DAT, on which fecascade-analyze counts the defects; no: "
                                             "no quench")
      ->check(CLI::IsMember({"yes", "no"}))
      ->capture_default_str();
  protocol->add_option("--quench-force", o.protocol_values.quench_force,
                       "the quench stops once no moving atom feels a larger force (eV/A)")
      ->transform(fetools::decimal_real())
      ->capture_default_str();
  protocol->add_option("--quench-steps", o.protocol_values.quench_steps, "most FIRE steps of the quench")
      ->transform(fetools::decimal_integer<std::uint32_t>())
      ->check(CLI::Range(1u, 4294967295u))
      ->capture_default_str();
  protocol->add_option("--electronic-stopping", o.electronic_stopping,
                       "off; lindhard: the Lindhard-Scharff friction S = k sqrt(E); or a stopping table's file "
                       "(eV and eV/A per line, LAMMPS's fix electron/stopping form), copied into the run folder as "
                       "STOPPING.DAT")
      ->capture_default_str();
  protocol->add_option("--stopping-cutoff", o.protocol_values.stopping_cutoff,
                       "only atoms with more kinetic energy than this feel the electronic stopping (eV)")
      ->transform(fetools::decimal_real())
      ->capture_default_str();
  protocol->add_option("--potential", o.potential,
                       "builtin: the program's iron-helium potential; or a setfl file (LAMMPS's eam/fs or eam/alloy "
                       "form, its name ending .eam.fs or .eam.alloy), read and checked here and copied into the run "
                       "folder under its own name; its forces and masses are the run's")
      ->capture_default_str();
  protocol->add_option("--elements", o.elements,
                       "with --potential or --properties FILE: the file's element of each species of STR.DAT, in "
                       "order (Fe: iron only; Fe,He: species 1 Fe, species 2 He); with --properties the crystal is "
                       "species 1's");
  app.add_flag("--force", o.force,
               "replace existing input files (and remove a PKA.DAT the options do not write), or the file of "
               "--write-potential");
  auto* potential = app.add_option_group("Potential", "Modes that write no run inputs; each takes none of the options "
                                         "above (but --force with --write-potential, --elements with --properties FILE)");
  potential->add_option("--write-potential", o.write_potential,
                        "write the built-in potential as a setfl file: FILE.eam.alloy (eam/alloy) or FILE.eam.fs "
                        "(eam/fs), elements Fe and He, for LAMMPS or a run (README: Potential files, its grid and "
                        "error); an existing FILE only with --force");
  potential->add_option("--properties", o.properties,
                        "print what a potential predicts for bcc iron at 0 K: the zero-pressure lattice constant, "
                        "cohesive energy, relaxed vacancy formation energy and the pressure at the fixed lattice "
                        "constant; without FILE the built-in potential, with FILE a setfl file (.eam.alloy or "
                        ".eam.fs) and --elements")
      ->expected(0, 1);

  if (const int status = fetools::parse_command_line(app, argc, argv, PROGRAM); status >= 0) return status;
  o.rhob1_given = app.count("--rhob1") > 0;
  if (const int status = potential_mode(app, o); status >= 0) return status;
  if (!take_forms(o) || !take_protocol(app, o)) return 1;
  return reporting_failures([&] {
    fe::report_size_limit_as_error();
    const fesetup::KnockOnFile knock_on_file =
        fesetup::write_inputs(o.dir, s, o.force ? fe::Existing::Replace : fe::Existing::Refuse);
    for (const fesetup::Finding& w : fesetup::warnings(s))
      std::fprintf(stderr, "%s: warning: %s.\n", PROGRAM, w.text(option_name).c_str());
    std::printf("%s\n", summary(o, knock_on_file).c_str());
    return fetools::finish_standard_output(PROGRAM) ? 0 : 1;
  });
}
