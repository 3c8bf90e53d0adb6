// The built-in potential (potential/potential.hpp) as a setfl file, for
// LAMMPS or for a run given the potential as a file: elements Fe (species 1,
// iron) and He (species 2, helium), each table the built-in function on the
// grid points.
//
//   F_Fe(rho) = EAM(rho, IRON) = -sqrt(rho), F_He = 0
//   densities: iron gives DEN(r, IRON) (to an iron and to a helium atom
//              alike), helium gives none
//   r phi_ab(r) = r ENG(a, b, r); at r = 0 the limits: iron-iron
//              K_COUL Phi(0) (the screened Coulomb law times r), helium-helium
//              and iron-helium 0 (r phi_HeHe and sqrt(r^2 phi_FeFe phi_HeHe)
//              both vanish there)
//   cut-off:   CUTOFF; masses: iron ATOM_MASS, helium 4.0026 u; Fe's lattice
//              LATTICE_CONSTANT bcc
//
// The grid (BUILTIN_SETFL_GRID) and what it costs in accuracy are in the
// README ("Potential files"): the interpolated tables against the functions.
#pragma once

#include "potential/setfl_write.hpp"

namespace fe {

struct SetflGrid {
  int nrho;
  double drho;
  int nr;
  double dr;
};

// rho: 40001 points 0.025 apart, to 1000 (a perfect crystal is at 22, an atom
// with a neighbour at 0.3 A above 136); r: 10601 points 0.0005 A apart, to
// 5.3 A (the cut-off's last 2e-7 A take the last value). Measured errors of
// the interpolation against the functions: README, "Potential files".
inline constexpr SetflGrid BUILTIN_SETFL_GRID = {40001, 0.025, 10601, 0.0005};

// Helium's mass in the file, g/mol.
inline constexpr double HELIUM_MOLAR_MASS = 4.0026;
// Iron's, g/mol: ATOM_MASS in atomic mass units, the unit the reader takes
// the file's masses in, so that a run with the file has the built-in mass.
double iron_molar_mass();

// The tables of the built-in potential in the given form on the grid.
SetflTables builtin_setfl_tables(SetflForm form, const SetflGrid& grid = BUILTIN_SETFL_GRID);

}  // namespace fe
