#include "setup/inputs.hpp"

#include "potential/tabulated.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <limits>
#include <system_error>
#include <utility>

#include "core/error.hpp"
#include "core/runfolder.hpp"
#include "driver/health.hpp"
#include "setup/checks.hpp"
#include "setup/draws.hpp"

namespace fesetup {
namespace {

namespace fs = std::filesystem;

using fe::shortest_text;

std::string short_number(double v, const char* format) {
  char text[64];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

// `v`, which exceeds `limit`, with as few digits as show that it does (two
// at least): 0.1004 beside a limit of 0.1, never 0.1.
std::string text_above(double v, double limit) {
  char text[64];
  for (int digits = 2; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, v);
    if (std::strtod(text, nullptr) > limit) break;
  }
  return text;
}

// A direction uniform on the unit sphere: a point drawn uniformly in the
// cube [-1, 1)^3 until it lies in the unit ball (and not too near its centre
// to be scaled), scaled to length 1. No trigonometry: the same bits on every
// machine.
Point random_direction(std::int32_t seed) {
  Draws draws(seed, DrawStream::KnockOnDirection);
  for (;;) {
    const double x = draws.symmetric(), y = draws.symmetric(), z = draws.symmetric();
    const double r2 = (x * x + y * y) + z * z;
    if (r2 <= 1.0 && r2 >= 1e-6) {
      const double r = std::sqrt(r2);
      return {x / r, y / r, z / r};
    }
  }
}

}  // namespace

std::string setting_in_words(Setting s) {
  static constexpr const char* WORDS[] = {"cells per edge",
                                          "temperature",
                                          "time step",
                                          "last step",
                                          "first analysed step",
                                          "host density of held atoms of species 1",
                                          "host density of held atoms of species 2",
                                          "knock-on point",
                                          "helium atoms",
                                          "kind of helium site",
                                          "helium point",
                                          "fixed layers",
                                          "boundary layers",
                                          "vacuum",
                                          "knock-on energy",
                                          "knock-on direction",
                                          "seed"};
  static_assert(std::size(WORDS) == fesetup::SETTINGS, "one name for every setting");
  return WORDS[static_cast<int>(s)];
}

std::string Finding::text(SettingNamer name) const {
  std::string t = name(setting) + " " + value + ": " + reason;
  if (!advised_at_most.empty()) t += "; use " + name(setting) + " " + advised_at_most + " or less";
  return t;
}

SetupError::SetupError(Finding f) : std::runtime_error(f.text(setting_in_words)), finding_(std::move(f)) {}

InputsExist::InputsExist(const std::string& path) : std::runtime_error(path + " already exists") {}

void check(const Settings& s) { (void)crystal_structure(s); }

std::vector<Finding> warnings(const Settings& s) {
  std::vector<Finding> w;
  // Both concern the fixed model's step and thermostat; the protocol chooses
  // its own step and its Langevin thermostat holds at any temperature.
  if (s.protocol) return w;
  if (s.temp < fe::COLDEST_SAFE_TEMP)
    w.push_back({Setting::Temperature, shortest_text(s.temp),
                 "below 1 K the thermostat's friction comes from the tiny kinetic energy of the other atoms and drives "
                 "the knock-on atom without bound, so fecascade stops the run once its atoms fly apart; use 1 K or more",
                 ""});
  const double speed = s.pka_energy ? fe::knock_on_speed(*s.pka_energy) : fe::knock_on_launch_speed();
  const std::string launch = s.pka_energy ? "with " + shortest_text(*s.pka_energy) + " eV" : "at about 1.45 keV";
  const double move = speed * s.dt;
  if (move > fe::ADVISED_STEP_MOVE)
    w.push_back({Setting::TimeStep, shortest_text(s.dt),
                 "the knock-on atom, launched " + launch + ", moves " + text_above(move, fe::ADVISED_STEP_MOVE) +
                     " A per step, more than " + shortest_text(fe::ADVISED_STEP_MOVE) +
                     " A, which integrates its collisions poorly and can make the run fly apart",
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

fe::KnockOn knock_on(const Settings& s) {
  fe::KnockOn k;
  k.energy = s.pka_energy.value_or(fe::usual_launch_energy());
  if (s.pka_dir)
    k.direction = *s.pka_dir;
  else if (s.pka_dir_random)
    k.direction = random_direction(s.seed_value());
  k.seed = s.seed_value();
  return k;
}

KnockOnFile write_inputs(const std::string& dir, const Settings& s, fe::Existing existing) {
  const fe::StructureContent structure = crystal_structure(s);  // checks every setting
  const fs::path folder(dir);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw fe::FatalError("cannot create the directory " + folder.string() + ": " + ec.message());
  const fs::path params = folder / fe::PARAMETER_FILE;
  const fs::path structure_path = folder / fe::STRUCTURE_FILE;
  const fs::path knock = folder / fe::KNOCK_ON_FILE;
  const fs::path protocol = folder / fe::PROTOCOL_FILE_NAME;
  const fs::path table = folder / fe::STOPPING_TABLE_FILE;
  const bool writes_table = s.protocol && s.protocol->electronic_stopping == fe::StoppingModel::Table;
  const bool writes_potential = s.protocol && s.protocol->potential_file();
  const fs::path potential = folder / (writes_potential ? s.protocol->potential : std::string());
  auto exists = [&ec](const fs::path& p) { return fs::symlink_status(p, ec).type() != fs::file_type::not_found; };
  // Every name is checked before any file gets its own: a name found
  // wrong after EAMVOK.DAT was replaced would leave inputs of two setups.
  for (const fs::path& p : {params, structure_path, knock, protocol, table, potential}) {
    if (p == table && !writes_table) continue;
    if (p == potential && !writes_potential) continue;
    if (existing == fe::Existing::Refuse && exists(p)) throw InputsExist(p.string());
    if (fs::symlink_status(p, ec).type() == fs::file_type::directory)
      throw fe::FatalError(p.string() + " is a directory; only a file (or a link) in its place is replaced");
  }

  fe::WholeFile params_file(params.string(), existing), structure_file(structure_path.string(), existing);
  params_file.write(fe::parameter_file_text(parameter_values(s)));
  structure_file.write(fe::structure_file_text(structure));
  std::optional<fe::WholeFile> knock_file;
  if (s.writes_knock_on_file()) {
    knock_file.emplace(knock.string(), existing);
    knock_file->write(fe::knock_on_file_text(knock_on(s)));
  }
  std::optional<fe::WholeFile> protocol_file;
  if (s.protocol) {
    protocol_file.emplace(protocol.string(), existing);
    protocol_file->write(fe::protocol_file_text(*s.protocol));
  }
  std::optional<fe::WholeFile> table_file;
  if (writes_table) {
    table_file.emplace(table.string(), existing);
    table_file->write(s.stopping_table_text);
  }
  std::optional<fe::WholeFile> potential_file;
  if (writes_potential) {
    potential_file.emplace(potential.string(), existing);
    potential_file->write(s.potential_text);
  }
  // A knock-on or protocol file of earlier inputs would change the run these
  // describe.
  const bool remove_earlier = !knock_file && exists(knock);
  if (remove_earlier && !fs::remove(knock, ec))
    throw fe::FatalError("cannot remove the earlier " + knock.string() + ": " + ec.message());
  if (!protocol_file && exists(protocol) && !fs::remove(protocol, ec))
    throw fe::FatalError("cannot remove the earlier " + protocol.string() + ": " + ec.message());
  params_file.commit();
  structure_file.commit();
  if (knock_file) knock_file->commit();
  if (protocol_file) protocol_file->commit();
  if (table_file) table_file->commit();
  if (potential_file) potential_file->commit();
  return knock_file ? KnockOnFile::Written : remove_earlier ? KnockOnFile::Removed : KnockOnFile::None;
}

namespace {

// rho = sum over the sites j of a perfect bcc lattice within the cut-off of
// the density species 1 gives species 1 at r_j: the cube corners a0 (i,j,k)
// and the centres a0 (i+1/2, j+1/2, k+1/2), site 0 left out.
double bcc_host_density(const fe::TabulatedPotential& t, double a0) {
  const int reach = static_cast<int>(std::ceil(t.cutoff() / a0)) + 1;
  double rho = 0.0;
  for (const double shift : {0.0, 0.5})
    for (int i = -reach; i <= reach; ++i)
      for (int j = -reach; j <= reach; ++j)
        for (int k = -reach; k <= reach; ++k) {
          const double x = (i + shift) * a0, y = (j + shift) * a0, z = (k + shift) * a0;
          const double r = std::sqrt((x * x + y * y) + z * z);
          if (r > 0.0 && r < t.cutoff()) rho += t.density(fe::IRON, fe::IRON, r);
        }
  return rho;
}

}  // namespace

double check_potential_file(const Settings& s, const std::string& path, const std::string& text,
                            const std::string& elements_option) {
  const std::string& elements = s.protocol->elements;
  const fe::TabulatedPotential table =
      fe::TabulatedPotential::map(fe::SetflPotential::read_text(path, text, fe::setfl_form_of(path)), path,
                                  fe::element_names(elements, elements_option));
  if (s.he > 0 && table.species_count() < fe::HELIUM)
    throw fe::FatalError(std::to_string(s.he) + " helium atoms are species 2 of STR.DAT, but " + elements_option +
                         " " + elements + " names no element for species 2");
  const Point half = s.half_edges();
  const double shortest = 2.0 * std::min({half[0], half[1], half[2]}) * s.lattice_constant();
  if (!(shortest > 2.0 * table.cutoff()))
    throw fe::FatalError(path + ": the box edge of " + fe::shortest_text(shortest) +
                         " A is not over twice the file's cut-off of " + fe::shortest_text(table.cutoff()) +
                         " A; give the crystal more cells");
  return bcc_host_density(table, s.lattice_constant());
}

}  // namespace fesetup
