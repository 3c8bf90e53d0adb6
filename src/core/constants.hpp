// The program's constants: the material, the units, the size and the
// schedule of a run. Every part of the program, the tools, the benchmark and
// the tests take them from here. Values written with many digits are
// single-precision numbers widened to double; they are the values the run
// uses, to the last bit.
#pragma once

#include <cstdint>

namespace fe {

// ---------------------------------------------------------------- material
// Lattice constant of bcc iron, A (2.9543219 in single precision). The run
// uses it whatever the parameter file says; the structure file gives
// positions in units of it.
inline constexpr double LATTICE_CONSTANT = 2.95432186126709;
// Mass every species is simulated with (iron's, helium too), g.
inline constexpr double ATOM_MASS = 9.288e-23;
// Cut-off of every pair law, A (5.3 in single precision): the last knot of
// the iron pair law, beyond which no pair interacts.
inline constexpr double CUTOFF = 5.300000190734863;
// Host density of a perfect bcc iron crystal at the lattice constant: what a
// boundary or fixed iron atom would see if the crystal went on.
inline constexpr double BULK_DENSITY = 22.139636982671;

// ---------------------------------------------------------------- units
// Energies are in eV, lengths in A, times in s, masses in g: one eV is this
// many g A^2/s^2.
inline constexpr double EUNIT = 16021.92;
// Boltzmann's constant, eV/K.
inline constexpr double BOLTZMANN = 8.617e-5;

// ---------------------------------------------------------------- size
// Atoms a structure may hold: as many as memory allows (the README gives the
// bytes per atom), up to what a 32-bit atom index numbers with room for the
// one-past-the-end index of the arrays.
inline constexpr std::int32_t MOST_ATOMS = 2147483646;

// ---------------------------------------------------------------- schedule
// Steps from one snapshot to the next.
inline constexpr int SNAPSHOT_EVERY = 20;
// Steps from one thermal start (fresh velocities, displacements from zero)
// to the next.
inline constexpr int RESTART_EVERY = 300;
// While the step counter is at most this, atom 1 is the knock-on atom: left
// out of the thermal velocities and the thermostat sums, advanced by its own
// explicit step, and launched again at every thermal start.
inline constexpr int KNOCK_ON_LAST_STEP = 2699;
// Launch velocity of the knock-on atom: (0, v, v) with this v, A/s (5e14 in
// single precision; about 1.45 keV at the atom mass), unless the knock-on
// file PKA.DAT sets another.
inline constexpr double LAUNCH_SPEED = 499999993495552.0;
// States of the random generator, 0 to RANDOM_STATES - 1; a run starts from
// state 0 unless the knock-on file sets another.
inline constexpr std::int32_t RANDOM_STATES = 1048576;

// ---------------------------------------------------------------- atom kinds
// The codes of the structure file's species and class columns. The per-atom
// arrays keep the 32-bit codes; compare them with these values.
enum Species : std::int32_t { IRON = 1, HELIUM = 2 };
enum AtomClass : std::int32_t {
  FREE = 1,      // moves by the forces
  BOUNDARY = 2,  // drifts along y at the drift velocity (zero), takes no force
  FIXED = 3,     // stays where it started; two fixed atoms never interact
};

}  // namespace fe
