// Start-up: the parameter file and the structure file.
#pragma once

#include <string>

#include "core/state.hpp"

namespace fe {

inline constexpr double FIXED_A0 = 2.95432186126709;      // 2.9543219 in single precision
inline constexpr double FIXED_MASS = 9.288e-23;           // g, every species
inline constexpr double FIXED_CUTOFF = 5.300000190734863;  // 5.3 in single precision
inline constexpr double LAUNCH_SPEED = 499999993495552.0;  // 5e14 in single precision, A/s

class ListReader;

// Reads the parameter file and sets the derived and fixed constants.
void read_parameters(State& s, const std::string& path = "EAMVOK.DAT");
// Reads the structure file: atoms scaled to Angstrom, reference copy, box,
// and the launch velocity of atom 1.
void read_structure(State& s, const std::string& path = "STR.DAT");

// The same from text already in memory; `file_name` is what messages name.
void read_parameters_text(State& s, const std::string& file_name, std::string content);
void read_structure_text(State& s, const std::string& file_name, std::string content);

// The readers behind both forms.
void read_parameters(State& s, ListReader& in);
void read_structure(State& s, ListReader& in);

}  // namespace fe
