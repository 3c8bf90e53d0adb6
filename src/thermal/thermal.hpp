// Random numbers, thermal velocities and the thermostat's kinetic sums.
#pragma once

#include "core/classes.hpp"
#include "core/constants.hpp"
#include "core/outputs.hpp"
#include "core/state.hpp"

namespace fe {

inline int first_thermal_atom(const State& s) { return s.counters.IST > KNOCK_ON_LAST_STEP ? 1 : 2; }
inline double atom_mass(const State& s, int i) { return s.par.mass(s.atoms.ITYPE[i]); }

// Linear congruential generator with a 20-bit state; returns a multiple of
// 2^-20 in [0, 1).
double RAND(State& s);

// Draws thermal velocities into V for the current step counter and prints
// the velocity sums.
void VEL(State& s, Outputs& out);

// Kinetic energies and powers of the free atoms per axis; prints them, logs
// them at the third corrector pass and sets the friction coefficients.
void BATA(State& s, Outputs& out);

// BATA in two parts: the sums, which print nothing and so may run beside
// other work, then the rest.
struct ThermostatSums {
  double px, py, pz;     // power, sum F v
  double ekx, eky, ekz;  // kinetic energy, sum m v^2 / 2
};
ThermostatSums thermostat_sums(const State& s);
void apply_thermostat(State& s, Outputs& out, const ThermostatSums& sums);

}  // namespace fe
