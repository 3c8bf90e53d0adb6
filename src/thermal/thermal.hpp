// Random numbers, thermal velocities and the thermostat's kinetic sums.
#pragma once

#include "core/outputs.hpp"
#include "core/state.hpp"

namespace fe {

// While the step counter is at most this, atom 1 is the knock-on atom: left
// out of the thermal velocities and the thermostat sums, and advanced by its
// own explicit step.
inline constexpr int KNOCK_ON_LAST_STEP = 2699;

inline int first_thermal_atom(const State& s) { return s.IST > KNOCK_ON_LAST_STEP ? 1 : 2; }
inline double atom_mass(const State& s, int i) { return s.ITYPE[i] == 1 ? s.AM1 : s.AM2; }

// Linear congruential generator with a 20-bit state; returns a multiple of
// 2^-20 in [0, 1).
double RAND(State& s);

// Draws thermal velocities into V for the current step counter and prints
// the velocity sums.
void VEL(State& s, Outputs& out);

// Kinetic energies and powers of the free atoms per axis; prints them, logs
// them at the third corrector pass and sets the friction coefficients.
void BATA(State& s, Outputs& out);

}  // namespace fe
