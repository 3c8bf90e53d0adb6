// The input files, the parameter file EAMVOK.DAT, the structure file STR.DAT
// and, when there is one, the knock-on file PKA.DAT: the readers the program
// starts with, and the writers that make them from typed values (for
// fecascade-setup, the tools and the tests). What a writer writes, the
// reader reads back as the same values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/constants.hpp"
#include "core/state.hpp"

namespace fe {

class ListReader;

// Reads the parameter file and sets the derived and fixed constants.
// Returns a warning for standard error for each value the program fixes
// (lattice constant, masses, cut-offs, drift velocity) that the file gives
// otherwise, naming the line and the value the run uses; a value written
// with fewer digits, such as 5.3 for the cut-off, is no other value.
std::vector<std::string> read_parameters(State& s, const std::string& path = "EAMVOK.DAT");

// Lines after the last atom of a structure file that hold something: the
// run reads no further than atom N.
struct IgnoredLines {
  int count = 0;
  int first_line = 0;  // 0 when there is none
};

// Reads the structure file: atoms scaled to Angstrom, reference copy, box,
// the line each atom starts on, and the launch velocity of atom 1. An atom
// outside the box by more than the wrap tolerance EPSB (set by the
// parameter file) is refused, and so is a box edge not over twice the
// largest cut-off the parameter file left in `s` (none before it is read).
IgnoredLines read_structure(State& s, const std::string& path = "STR.DAT");

// The same from text already in memory; `file_name` is what messages name.
std::vector<std::string> read_parameters_text(State& s, const std::string& file_name, std::string content);
IgnoredLines read_structure_text(State& s, const std::string& file_name, std::string content);

// The readers behind both forms.
std::vector<std::string> read_parameters(State& s, ListReader& in);
IgnoredLines read_structure(State& s, ListReader& in);

// One line for standard error about ignored lines ("" when there are none).
std::string ignored_lines_note(const std::string& file_name, int atoms, const IgnoredLines& ignored);

// What the knock-on file sets: atom 1's launch and the random generator's
// starting state. Without the file atom 1 is launched at (0, 1, 1) times
// LAUNCH_SPEED (about 1.45 keV) and the generator starts from state 0.
struct KnockOn {
  double energy = 0.0;                             // kinetic energy at launch, eV
  std::array<double, 3> direction = {0.0, 1.0, 1.0};  // launch direction, any length, not zero
  std::int32_t seed = 0;                           // starting state, 0 to RANDOM_STATES - 1
};

// Reads the knock-on file; none when no file of that name is there. A name
// that is there but is no regular file is refused like any input. Values
// the run cannot use are refused with the file and line: an energy that is
// not a positive number or gives a speed at or above the speed of light, a
// zero direction, a state out of range.
std::optional<KnockOn> read_knock_on(const std::string& path = "PKA.DAT");
KnockOn read_knock_on_text(const std::string& file_name, std::string content);
KnockOn read_knock_on(ListReader& in);

// Kinetic energy of the usual launch, (0, 1, 1) times LAUNCH_SPEED at the
// iron mass, eV (about 1449.3):
//   E = ((ATOM_MASS (LAUNCH_SPEED^2 + LAUNCH_SPEED^2)) 0.5) / EUNIT
double usual_launch_energy();

// Speed of an atom of the iron mass (or `mass`, g) with this kinetic energy, A/s:
//   speed = sqrt(((2 E) EUNIT) / ATOM_MASS)
// in that order of operations (E in eV, EUNIT in g A^2/s^2 per eV).
double knock_on_speed(double energy_ev, double mass = ATOM_MASS);

// Atom 1's stored starting velocity becomes knock_on_speed(energy) along the
// unit direction, component k:
//   v_k = speed * (d_k / |d|),   |d| = sqrt((d_x d_x + d_y d_y) + d_z d_z),
// and the random generator starts from the file's state. Every thermal start
// up to KNOCK_ON_LAST_STEP launches atom 1 again with this velocity.
// A `mass` other than ATOM_MASS (a protocol run's potential file) gives the
// speed of the energy at that mass.
void launch_knock_on(State& s, const KnockOn& k, double mass = ATOM_MASS);

// One line for standard error: what was taken from the file.
std::string knock_on_note(const std::string& file_name, const KnockOn& k, double mass = ATOM_MASS);

// At start-up: reads the knock-on file when there is one and launches atom 1
// from it, at `mass`. Returns the line for standard error, or "" without the
// file. Without it, a `mass` other than ATOM_MASS keeps the usual launch's
// energy: its speed scaled by sqrt(ATOM_MASS / mass).
std::string apply_knock_on_file(State& s, const std::string& path = "PKA.DAT", double mass = ATOM_MASS);

// ---------------------------------------------------------------- writers

// The values of a parameter file that the program uses. The masses and
// cut-offs it fixes itself; the file states them for the reader's eye.
struct ParameterValues {
  double a0 = LATTICE_CONSTANT;  // lattice constant as written, A: only the wrap tolerance takes it
  double dt = 1.0e-16;           // time step, s
  double rhob1 = BULK_DENSITY;   // host density of boundary and fixed atoms of species 1
  double rhob2 = 0.0;            // the same for species 2
  std::int32_t nstep = 600;      // last step
  std::int32_t nstart = 601;     // first analysed step (past the last: no analysis)
  double temp = 300.0;           // target temperature, K
};

// One atom of a structure file, in lattice units.
struct StructureAtom {
  double x, y, z;
  std::int32_t species = IRON;  // a Species code
  std::int32_t cls = FREE;      // an AtomClass code
};

// What a structure file holds: the half edges of the box, in lattice units,
// and the atoms in order (atom 1, the knock-on atom, first).
struct StructureContent {
  double bx = 0.0, by = 0.0, bz = 0.0;
  std::vector<StructureAtom> atoms;
};

// The text of each file: one group per line under a heading line that says
// what it holds, every real in its shortest exact form.
std::string parameter_file_text(const ParameterValues& v);
std::string structure_file_text(const StructureContent& c);
std::string knock_on_file_text(const KnockOn& k);

// A real in the shortest text that reads back as the same double.
std::string shortest_text(double v);

}  // namespace fe
