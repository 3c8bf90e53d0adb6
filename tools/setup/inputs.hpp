// The inputs of a cascade in a perfect bcc iron crystal: the settings, their
// checks, and the two input files built from them. Used by fecascade-setup
// and by any tool that makes runs; every message names a setting through a
// namer the caller gives (a tool its own option names), or in words.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/constants.hpp"
#include "core/fileio.hpp"
#include "driver/input.hpp"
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
// Two atoms per cell within the program's capacity.
constexpr int largest_cube() {
  int cells = 1;
  while (2LL * (cells + 1) * (cells + 1) * (cells + 1) <= fe::MAXATOM) ++cells;
  return cells;
}
inline constexpr int MIN_CELLS = smallest_cube();  // 4 cells, 11.8 A
inline constexpr int MAX_CELLS = largest_cube();   // 36 cells, 93312 atoms

// What a run is set up with.
struct Settings {
  int cells = 10;                    // bcc cells along each edge of the cubic box
  double temp = 300.0;               // target temperature, K
  double dt = 1.0e-16;               // time step, s
  int steps = 600;                   // last step
  std::optional<int> start;          // first analysed step; none: steps + 1, no analysis
  double rhob1 = fe::BULK_DENSITY;   // host density of boundary and fixed atoms of species 1
  double rhob2 = 0.0;                // the same for species 2
  std::optional<Point> pka;          // the knock-on atom's site is the one nearest this; none: the centre

  double half_edge() const { return cells / 2.0; }  // lattice units
  int first_analysed_step() const { return start ? *start : steps + 1; }
  long long atoms() const { return 2LL * cells * cells * cells; }
};

// (numbered from 0 in this order: callers name them by tables)
enum class Setting { Cells, Temperature, TimeStep, Steps, FirstAnalysedStep, Rhob1, Rhob2, KnockOnPoint };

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

// The two files' contents.
fe::ParameterValues parameter_values(const Settings& s);
// The crystal, the knock-on atom (iron, free) first, on the site nearest
// the chosen point.
fe::StructureContent crystal_structure(const Settings& s);

// Writes EAMVOK.DAT and STR.DAT into `dir` (created if missing). Both files
// are written in full under temporary names before either gets its own: a
// failure leaves the folder as it was. With Existing::Refuse a name that
// exists in any form (even a dangling link) is refused (InputsExist); with
// Existing::Replace the name itself is replaced, never a file a link points
// to. Throws SetupError or FatalError.
void write_inputs(const std::string& dir, const Settings& s, fe::Existing existing);

}  // namespace fesetup
