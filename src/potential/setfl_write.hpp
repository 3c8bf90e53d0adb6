// The text of a setfl file (the eam/alloy and eam/fs forms of
// potential/setfl.hpp) from its tables: what SetflPotential::read_text and
// LAMMPS's pair styles eam/alloy and eam/fs read back.
//
// Layout written: the three comment lines; "N name_1 ... name_N"; "Nrho drho
// Nr dr cutoff"; per element its line "Z mass lattice-constant lattice",
// then F on the Nrho points and its density tables (alloy: one; fs: one for
// each element it gives density to, in the order of the elements); then
// r phi of every pair a >= b. Each table starts a line of its own and holds
// five numbers a line, as LAMMPS's own files do. Every real is written with
// 17 significant digits ("%.17g"), which reads back as the same double.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "potential/setfl.hpp"

namespace fe {

struct SetflTables {
  SetflForm form = SetflForm::Alloy;
  std::array<std::string, 3> comments;  // one line each, no line break within
  std::vector<SetflElement> elements;
  int nrho = 0;
  double drho = 0.0;
  int nr = 0;
  double dr = 0.0;
  double cutoff = 0.0;
  std::vector<std::vector<double>> embedding;  // F_a on the rho grid, per element
  // alloy: rho_a, per element; fs: rho_{from -> at} at [from * N + at]; on the r grid
  std::vector<std::vector<double>> density;
  std::vector<std::vector<double>> r_phi;      // r phi_ab, at [a (a + 1) / 2 + b] for b <= a
};

// The file's text. Tables of the wrong count or size, a comment holding a
// line break, or an element name with a blank are a std::invalid_argument:
// the tables are the program's own, so that is a fault of the caller.
std::string setfl_text(const SetflTables& tables);

}  // namespace fe
