// The inputs of a cascade in bcc iron: the settings, their checks, and the
// input files built from them (EAMVOK.DAT, STR.DAT and, when the knock-on
// atom's launch or the seed is set, PKA.DAT). Used by fecascade-setup and by
// any tool that makes runs; every message names a setting through a namer
// the caller gives (a tool its own option names), or in words. The random
// draws (helium sites, a random direction) are a pure function of the seed:
// the same settings give the same files, byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/constants.hpp"
#include "core/fileio.hpp"
#include "driver/input.hpp"
#include "integrate/protocol.hpp"
#include "setup/crystal.hpp"

namespace fesetup {

// The force passes take the nearest periodic image of each atom, which only
// sees every partner inside the cut-off when the box edge is over twice the
// cut-off.
constexpr int smallest_cube() {
  int cells = 1;
  while (!(cells * fe::LATTICE_CONSTANT > 2.0 * fe::CUTOFF)) ++cells;
  return cells;
}
// Two atoms per cell, as many as the program's 32-bit atom index numbers
// (memory runs out long before).
constexpr int largest_cube() {
  int cells = 1;
  while (2LL * (cells + 1) * (cells + 1) * (cells + 1) <= fe::MOST_ATOMS) ++cells;
  return cells;
}
inline constexpr int MIN_CELLS = smallest_cube();  // 4 cells, 11.8 A: along every axis
inline constexpr int MAX_CELLS = largest_cube();   // 1023 cells, 2141198334 atoms: of a cube

// Where helium atoms go: on lattice sites in place of iron, or on
// interstitial sites between them.
enum class HeliumSite { Substitutional, Tetrahedral, Octahedral };

// What a run is set up with. Lengths in lattice units unless said.
struct Settings {
  Cells cells;                       // bcc cells along x, y, z (Cells(n): a cube of n); 2 x y z lattice sites
  double temp = 300.0;               // target temperature, K
  double dt = 1.0e-16;               // time step, s
  int steps = 600;                   // last step
  std::optional<int> start;          // first analysed step; none: steps + 1, no analysis
  double rhob1 = fe::BULK_DENSITY;   // host density of boundary and fixed atoms of species 1
  double rhob2 = 0.0;                // the same for species 2
  std::optional<Point> pka;          // the knock-on atom's site is the one nearest this; none: the box centre

  // Helium: `he` atoms on sites of kind `he_site`, drawn at random with the
  // seed or, with `he_near`, the `he` sites of that kind nearest that point.
  // Only where every atomic plane within a0/2 along z is a free plane of the
  // crystal (never in or beside an immobile layer, never at a surface), never
  // on the knock-on atom's site, never two on one site; they follow the iron
  // atoms in STR.DAT. A substitutional helium atom takes the place of the
  // iron atom of its site.
  int he = 0;
  HeliumSite he_site = HeliumSite::Tetrahedral;
  std::optional<Point> he_near;

  // Immobile layers and a surface: the bottom `fixed_layers` atomic planes
  // (a0/2 apart along z) are of class fixed, the next `boundary_layers` of
  // class boundary; `vacuum` angstrom of empty space lie above the top (+z)
  // face, the box growing by that much along z.
  int fixed_layers = 0;
  int boundary_layers = 0;
  double vacuum = 0.0;  // A

  // The knock-on atom's launch and the run's random start (PKA.DAT, written
  // when any of these is given): the kinetic energy in eV (none: the usual
  // launch, about 1.45 keV), the direction (any length, not zero; none:
  // (0, 1, 1), or with pka_dir_random a direction uniform on the sphere drawn
  // with the seed), and the seed, 0 to 1048575: the run's starting random
  // state and the setup's draws (none: 0, the run's usual start).
  std::optional<double> pka_energy;
  std::optional<Point> pka_dir;
  bool pka_dir_random = false;
  std::optional<std::int32_t> seed;

  // The cascade protocol (PROTOCOL.DAT, written when set): the run then
  // follows it in place of the fixed model.
  std::optional<fe::Protocol> protocol;
  // The stopping table's bytes, copied as STOPPING_TABLE_FILE when the
  // protocol's electronic stopping is a table.
  std::string stopping_table_text;
  // The potential file's bytes, copied under the protocol's potential name
  // when the protocol has a potential file.
  std::string potential_text;

  Point half_edges() const { return fesetup::half_edges(cells, vacuum_cells()); }
  // The run's lattice constant, A: the protocol's, else the fixed one. The
  // run scales STR.DAT's lattice units to it.
  double lattice_constant() const { return protocol ? protocol->a0 : fe::LATTICE_CONSTANT; }
  double vacuum_cells() const { return vacuum / lattice_constant(); }  // lattice units
  int first_analysed_step() const { return start ? *start : steps + 1; }
  int immobile_planes() const { return fixed_layers + boundary_layers; }
  bool writes_knock_on_file() const { return pka_energy || pka_dir || pka_dir_random || seed; }
  std::int32_t seed_value() const { return seed.value_or(0); }
  // Atoms of STR.DAT: the lattice sites and the interstitial helium atoms.
  long long atoms() const { return cells.sites() + (he_site == HeliumSite::Substitutional ? 0 : he); }
};

// (numbered from 0 in this order: callers name them by tables)
enum class Setting {
  Cells, Temperature, TimeStep, Steps, FirstAnalysedStep, Rhob1, Rhob2, KnockOnPoint,
  Helium, HeliumSiteKind, HeliumNear, FixedLayers, BoundaryLayers, Vacuum, KnockOnEnergy, KnockOnDirection, Seed
};
inline constexpr std::size_t SETTINGS = static_cast<std::size_t>(Setting::Seed) + 1;  // a namer's table length

// A setting's name in words ("time step"), for callers without names of
// their own.
std::string setting_in_words(Setting s);
using SettingNamer = std::string (*)(Setting);

// What a check found wrong or risky in one setting.
struct Finding {
  Setting setting;
  std::string value;            // the value as a user would write it
  std::string reason;           // why it is refused, or what it risks
  std::string advised_at_most;  // the largest advised value, or ""
  // "<name> <value>: <reason>[; use <name> <advised> or less]"
  std::string text(SettingNamer name) const;
};

// A setting that cannot make a run; what() names it in words.
class SetupError : public std::runtime_error {
 public:
  explicit SetupError(Finding f);
  const Finding& finding() const { return finding_; }

 private:
  Finding finding_;
};

// An input file that exists where inputs were to be written without
// replacing anything; what() is "<path> already exists".
class InputsExist : public std::runtime_error {
 public:
  explicit InputsExist(const std::string& path);
};

// Throws a SetupError for the first setting no run can be made with.
void check(const Settings& s);

// Settings a run cannot survive or integrate faithfully (the files can be
// written all the same: one may want to watch such a run stop).
std::vector<Finding> warnings(const Settings& s);

// The files' contents.
fe::ParameterValues parameter_values(const Settings& s);
// The crystal, the knock-on atom (iron, free) first, on the site nearest
// the chosen point; then the other iron atoms in the crystal's order, each
// of the class of its plane; then the helium atoms (free). Throws a
// SetupError when the knock-on atom's site lies in an immobile layer or
// there are fewer sites for helium than asked for.
fe::StructureContent crystal_structure(const Settings& s);
// The knock-on file's values (whether or not the settings write the file).
fe::KnockOn knock_on(const Settings& s);

// What write_inputs did with PKA.DAT.
enum class KnockOnFile { None, Written, Removed };

// Writes EAMVOK.DAT, STR.DAT and, when the settings ask for them, PKA.DAT and
// PROTOCOL.DAT into
// `dir` (created if missing). The files are written in full under temporary
// names before any gets its own: a failure leaves the folder as it was.
// With Existing::Refuse a name that exists in any form (even a dangling
// link) is refused (InputsExist), PKA.DAT even when none is to be written
// (the run would read it); with Existing::Replace the name itself is
// replaced, never a file a link points to, and a PKA.DAT or PROTOCOL.DAT the
// settings do not ask for is removed. A directory under any of the three names is refused
// (FatalError) in either case, before anything is written or removed.
// Throws SetupError or FatalError.
KnockOnFile write_inputs(const std::string& dir, const Settings& s, fe::Existing existing);

// A setfl potential file for these settings (their protocol's elements),
// its bytes `text` read from `path`: read as the run reads it, its names
// found in it, a name for helium's species when there is helium, and every
// box edge over twice its cut-off. Throws FatalError naming `path` (and its
// line), or the option (`elements_option`) or setting at fault. Returns the
// host density of species 1 in the file's unit in a perfect bcc crystal of
// it at the settings' lattice constant: what a fixed atom of species 1
// embeds in (the built-in BULK_DENSITY is the built-in potential's).
double check_potential_file(const Settings& s, const std::string& path, const std::string& text,
                            const std::string& elements_option);

}  // namespace fesetup
