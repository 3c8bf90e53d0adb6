// The pressure of the box, from the virial of the forces: what a protocol
// run logs and what the lattice constant at zero pressure is measured with.
//
// For a pair at separation r with pair energy phi and the embedding terms
// of both atoms, the energy's derivative along the pair is
//   U'(r) = phi'(r) + F'(~rho_i) f'_{s_j}(r) + F'(~rho_j) f'_{s_i}(r)
// (the same terms as the force passes), and the virial of the box is
//   W = - sum over pairs of r U'(r)                          (eV)
// The pressure follows as P = (2 K + W) / (3 V), with K the kinetic energy
// and V the box volume (Allen and Tildesley, Computer Simulation of Liquids,
// section 2.4). With a vacuum in the box V is still the box's, so P is
// then a mean over crystal and vacuum.
#pragma once

#include "core/state.hpp"

namespace fe {

// 1 eV/A^3 in GPa.
inline constexpr double EV_PER_CUBIC_A_IN_GPA = 160.21766208;

// W of the current positions (A), eV. The densities RHO must be those of
// the last force evaluation at these positions, whose neighbour list it
// reuses; the sum runs over atoms in blocks of a fixed order, the same bits
// at any thread count.
double pair_virial(const State& s);

// W of the last force evaluation: the one its passes added up as they went
// when it had blocked energy sums (State::energy_order, the protocol's), at
// no extra pass; else pair_virial. The positions must be those of that
// evaluation.
double evaluation_virial(const State& s);

// The box volume, A^3.
double box_volume(const State& s);

// P in GPa from the virial (eV) and the kinetic energy (eV).
inline double pressure_gpa(double virial, double kinetic, double volume) {
  return ((2.0 * kinetic + virial) / (3.0 * volume)) * EV_PER_CUBIC_A_IN_GPA;
}

}  // namespace fe
