// The protocol's step: velocity Verlet with an adaptive step, Langevin on a
// thermostatted set of atoms, and sums in a fixed blocked order. It calls the
// same force passes as the fixed model (forces/force.hpp) and takes every
// acceleration from the one equation of motion (integrate/motion.hpp).
//
// Units: A, s, g; forces F = FX + FX2 in g A/s^2; energies eV.
//
// One step from x, v and the forces F at x:
//   dt     = the longest step, at most max_dt, in which no atom would move
//            more than max_move: for each atom the root of
//            |v| t + |F/m| t^2 / 2 = max_move        (from the step's start;
//            the force term keeps the step short in a close collision, where
//            the atom is slow but strongly pushed), and no longer than
//            max_energy / (|F| |v|) for any atom: the energy criterion keeps
//            the steps of the first hard collisions of a knock-on short, where
//            the error of a step grows fastest (with max_move 0.05 A alone a
//            5 keV knock-on lost 7.5 eV in its first 50 fs; with max_energy 30 eV,
//            0.4 eV, for 1.5 times the steps of those 50 fs)
//   F_L    = -m v / damping + sqrt(2 m k_B T / (damping dt)) R   (thermostatted atoms only;
//            R of mean 0 and variance 1 per axis, uniform, from Philox keyed by seed, atom
//            and step (Duenweg & Paul 1991: the noise needs only those two moments);
//            Schneider & Stoll 1978, the form of LAMMPS fix langevin), held over the step
//   F_e    = -S(E) v / |v|                   (electronic stopping, integrate/stopping.hpp: every
//            atom that moves with kinetic energy E above the cut-off), held over the step
//   v'     = v + (dt / 2) a(F + F_L + F_e)
//   x_new  = x + dt v'                       (wrapped back into the periodic box)
//   F_new  = the force passes at x_new
//   v_new  = v' + (dt / 2) a(F_new + F_L + F_e)
// The energy the thermostat takes out is minus its work, F_L . (x_new - x),
// summed over the step's atoms; the electronic loss likewise minus F_e's.
//
// Held atoms (boundary and fixed classes) keep their place and zero
// velocity, as in the fixed model. (The protocol run makes a structure's
// boundary atoms free for its dynamics: driver/protocol_run.cpp.)
#pragma once

#include <cstdint>
#include <vector>

#include "core/blocked_sum.hpp"
#include "core/outputs.hpp"
#include "core/state.hpp"
#include "integrate/stopping.hpp"
#include "potential/tabulated.hpp"

namespace fe {

// Helium's mass, 4.0026 u, g; iron keeps the program's ATOM_MASS.
inline constexpr double HELIUM_MASS = 4.0026 * 1.66053906660e-24;

// The built-in potential's mass of an atom of the species, g.
inline double builtin_mass(std::int32_t species) { return species == HELIUM ? HELIUM_MASS : ATOM_MASS; }

// The mass of an atom of the species in the protocol's dynamics, g: the
// potential file's for its element when the run has one, else the built-in
// potential's (helium's, and ATOM_MASS for any other species). Every step,
// draw, energy sum, quench and launch of the protocol takes it from here
// (the per-atom loops that choose between the two once, through
// builtin_mass and TabulatedPotential::masses, give the same).
inline double protocol_mass(const State& s, std::int32_t species) {
  return s.table ? s.table->mass(species) : builtin_mass(species);
}

struct LangevinSettings {
  double temperature;  // K
  double damping;      // s
  std::uint32_t seed;
};

// A coordinate that left the box by more than eps, back in from the
// opposite face.
inline void wrap_into_box(double& x, double half, double eps) {
  if (x > half + eps) x -= half + half;
  if (x < -half - eps) x += half + half;
}

// Where a protocol run stands, beside the State.
struct ProtocolState {
  std::vector<std::uint8_t> thermostatted;  // per atom (1-based): feels the Langevin force
  std::vector<double> lx, ly, lz;           // the Langevin force of the step, g A/s^2
  std::vector<double> ex, ey, ez;           // the electronic stopping force of the step, g A/s^2
  std::int64_t step = 0;                    // steps taken, equilibration included: the noise's counter
  double time = 0.0;                        // s since the launch (negative while equilibrating)
  double dt = 0.0;                          // s, the last step's
  double taken_out = 0.0;                   // eV the thermostat took out since the launch
  double electronic_loss = 0.0;             // eV the electronic stopping took out since the launch

  explicit ProtocolState(int atoms);
};

// The energies of a moment of the run.
struct EnergySums {
  double potential;  // eV
  double kinetic;    // eV
  double pressure;   // GPa, from the virial and the kinetic energy
  double fastest;    // eV, the kinetic energy of the fastest atom
  double temperature;  // K, from the kinetic energy of the atoms that move
};

// Thermal velocities at `temperature` for every atom that moves, each axis
// drawn from the Maxwell-Boltzmann distribution (Philox, step 0).
void draw_thermal_velocities(State& s, double temperature, std::uint32_t seed);

// Marks the atoms within `width` of any face of the periodic box as the
// thermostatted border (all of them with a negative width: every atom that
// moves); held atoms are never marked. Returns how many are marked.
int mark_thermostatted(const State& s, ProtocolState& p, double width);

// Marks exactly the listed atoms (1-based indices) as the thermostatted
// border; held atoms among them are not marked. Returns how many are marked.
int mark_listed_thermostatted(const State& s, ProtocolState& p, const std::vector<int>& atoms);

// The forces at the current positions (X), with the potential energy in
// blocked sums (State::energy_order).
void protocol_forces(State& s, Outputs& out);

// What bounds a step: its length, the distance any atom moves in it and the
// kinetic energy any atom gains or loses in it.
struct StepLimits {
  double max_move;    // A
  double max_dt;      // s
  double max_energy;  // eV
};

// The step, s: at most max_dt, no atom moving more than max_move in it (by
// its speed and its acceleration at the step's start), and no atom's kinetic
// energy changing by more than max_energy (|F| |v| dt, the criterion of
// LAMMPS's fix dt/reset emax).
double choose_step(const State& s, const StepLimits& limits);

// A force per atom beside the force passes' (g A/s^2, indexed by atom), such
// as the Langevin or the electronic stopping force of a step; none: zero.
struct ExtraForce {
  const double* x = nullptr;
  const double* y = nullptr;
  const double* z = nullptr;
  double on_x(int i) const { return x ? x[i] : 0.0; }
  double on_y(int i) const { return y ? y[i] : 0.0; }
  double on_z(int i) const { return z ? z[i] : 0.0; }
};

// v += (dt / 2) a for every atom that moves, with up to two extra forces
// added to the force passes' (the thermostat's and the electrons' in a step,
// none in the quench).
void half_kick(State& s, double dt, ExtraForce first = {}, ExtraForce second = {});

// One velocity Verlet step of length dt (see above); forces at X on entry
// and on return. An atom faster than a stopping table reaches is a
// FatalError before the step moves anything.
void verlet_step(State& s, Outputs& out, ProtocolState& p, const LangevinSettings& langevin, double dt,
                 const ElectronicStopping& stopping = ElectronicStopping());

EnergySums energy_sums(const State& s);

}  // namespace fe
