// Start-up: the parameter file and the structure file.
#pragma once

#include <string>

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

}  // namespace fe
