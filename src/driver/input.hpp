// The two input files, the parameter file EAMVOK.DAT and the structure file
// STR.DAT: the readers the program starts with, and the writers that make
// them from typed values (for fecascade-setup, the tools and the tests).
// What a writer writes, the reader reads back as the same values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/constants.hpp"
#include "core/state.hpp"

namespace fe {

class ListReader;

// Reads the parameter file and sets the derived and fixed constants.
void read_parameters(State& s, const std::string& path = "EAMVOK.DAT");

// Lines after the last atom of a structure file that hold something: the
// run reads no further than atom N.
struct IgnoredLines {
  int count = 0;
  int first_line = 0;  // 0 when there is none
};

// Reads the structure file: atoms scaled to Angstrom, reference copy, box,
// and the launch velocity of atom 1. An atom outside the box by more than
// the wrap tolerance EPSB (set by the parameter file) is refused.
IgnoredLines read_structure(State& s, const std::string& path = "STR.DAT");

// The same from text already in memory; `file_name` is what messages name.
void read_parameters_text(State& s, const std::string& file_name, std::string content);
IgnoredLines read_structure_text(State& s, const std::string& file_name, std::string content);

// The readers behind both forms.
void read_parameters(State& s, ListReader& in);
IgnoredLines read_structure(State& s, ListReader& in);

// One line for standard error about ignored lines ("" when there are none).
std::string ignored_lines_note(const std::string& file_name, int atoms, const IgnoredLines& ignored);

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

// A real in the shortest text that reads back as the same double.
std::string shortest_text(double v);

}  // namespace fe
