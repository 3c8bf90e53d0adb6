// Energy minimisation by FIRE, the fast inertial relaxation engine (Bitzek,
// Koskinen, Gaehler, Moseler and Gumbsch, PRL 97, 170201 (2006)): damped
// molecular dynamics that steers the velocities toward the force, speeds up
// while the motion goes downhill and stops dead when it goes uphill.
//
// Each FIRE step, from x, v and the forces F at x:
//   P = F . v                                  (over every atom that moves)
//   P > 0:  v = (1 - alpha) v + alpha |v| F / |F|;
//           after more than N_min such steps in a row dt = min(f_inc dt, dt_max)
//           and alpha = f_alpha alpha
//   P <= 0: v = 0, dt = f_dec dt, alpha = alpha_start
//   then one velocity Verlet step of length dt with the same force passes
//   and the same equation of motion as the run (integrate/motion.hpp), each
//   atom's move cut to at most max_move and wrapped back into the box.
// The norms are those of the whole 3N vectors. The minimisation ends once
// the largest force norm |F_i| on any atom that moves is below the
// tolerance, or after the step limit.
//
// Every sum over atoms is taken in the fixed blocked order and every
// maximum is exact, so the bits do not depend on the thread count.
#pragma once

#include <cstdint>
#include <functional>

#include "core/outputs.hpp"
#include "core/state.hpp"

namespace fe {

struct FireSettings {
  double force_tolerance = 1e-3;  // eV/A, on the largest force norm of a moving atom
  std::int64_t max_steps = 5000;
  double dt_start = 1.0e-15;       // s: a usual MD step of iron near equilibrium
  double dt_max = 10.0e-15;        // s: ten times the start step, as published
  double max_move = 0.1;           // A: most any atom moves in one step
  int n_min = 5;                   // downhill steps before dt may grow
  double f_inc = 1.1;
  double f_dec = 0.5;
  double alpha_start = 0.1;
  double f_alpha = 0.99;
};

// One row of the minimisation's log: after `step` FIRE steps (0: the start).
struct FireRow {
  std::int64_t step;
  double potential;      // eV
  double largest_force;  // eV/A
  double dt;             // s, the step the next FIRE step takes
};

struct FireResult {
  double energy_before = 0.0;  // eV, potential energy at the start
  double energy_after = 0.0;   // eV
  double largest_force = 0.0;  // eV/A, at the end
  std::int64_t steps = 0;
  bool converged = false;
};

// The largest force norm on any atom that moves, eV/A, from FX + FX2.
double largest_force(const State& s);

// Minimises the potential energy from the current positions (X, Y, Z),
// which it moves; velocities are zero on return, forces and energies those
// of the final positions. `log` gets the start and every step's row.
FireResult minimise_fire(State& s, Outputs& out, const FireSettings& settings,
                         const std::function<void(const FireRow&)>& log);

}  // namespace fe
