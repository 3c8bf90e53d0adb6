// The time loop of a cascade run, from the thermal start to the final files.
//
// Units: A, s, g; forces F = FX + FX2 in g A/s^2 (forces/force.cpp). Shown
// for x; y and z alike, each axis with its own friction coefficient.
//
// Acceleration of a free atom of mass m (AM1 or AM2 by species):
//   a = F / m + alpha v
// Friction thermostat (thermal/bata.cpp): over the free atoms, atom 1 left
// out while it is the knock-on atom, P = sum F v and K = sum m v^2 / 2, and
//   alpha = -P / (2 K)   (0 where K = 0),
// so that dK/dt = P + 2 alpha K = 0: each axis keeps the kinetic energy the
// thermal start gave it, EKTT = N k_B T / 2 (thermal/vel.cpp scales the drawn
// velocities to it).
//
// Thermal start, at step 0 and after every RESTART_EVERY steps: fresh
// starting velocities v0 (atom 1 keeps its launch velocity up to step
// KNOCK_ON_LAST_STEP), every atom back at its previous position x_old,
// forces and alpha there, then a first step:
//   x = x_old + DT v0 + a DT^2 / 2,   v = v0 + DT a
// A regular step, from x (now) and x_old (one step back):
//   head: forces at x;
//   four corrector passes with the forces of the head, alpha measured afresh
//   from the velocities at the start of each:
//     x_new = (2 x - x_old) + a DT^2           (position Verlet)
//     v     = (x_new - x_old) / (2 DT)         (the velocity at x)
//   the knock-on atom (atom 1, if free, up to step KNOCK_ON_LAST_STEP) takes
//   instead an explicit step from the velocity v_s it had when the step began:
//     x_new = x + DT v_s + a DT^2 / 2,   v = v_s + DT a
//   end: the step counted; displacements summed from the first analysed step
//   on; a snapshot every SNAPSHOT_EVERY steps;
//   close: the velocity at x_new, three-point backward difference (the
//   knock-on atom keeps its own)
//     v = (3 x_new - 4 x + x_old) / (2 DT),
//   x_new wrapped into the box once it lies beyond a face by more than EPSB
//   (x moved along when it is then more than half an edge away), and
//   x_old <- x <- x_new.
// Classes: a free atom moves as above. A boundary atom keeps its x and z and
// drifts along y at VDRIFT (zero); a fixed atom stays at its previous
// position. Both have zero velocity, count in no thermostat sum and are
// embedded in a fixed density.
#pragma once

#include <string>
#include <utility>

#include "core/outputs.hpp"
#include "core/runfolder.hpp"
#include "core/state.hpp"

namespace fe {

// Stages of the run, in the order a step takes them.
void thermal_start(State& s, Outputs& out);
void step_head(State& s, Outputs& out);
// The step head in two parts, between which the console is held back: the
// forces, with the energy sums left unfinished, and then the energy, whose
// records go ahead of those held back. The run puts the corrector passes
// between them, which finish the sums on a thread that would otherwise wait.
void step_forces(State& s, Outputs& out);
void report_energy(State& s, Outputs& out);
void corrector_passes(State& s, Outputs& out);
// Counts the step and writes the snapshot; returns true when the run is over.
bool step_end(State& s, Outputs& out);
// Velocity estimate, health check, periodic wrap and shift. A free atom
// that fails the check (see driver/health.hpp) stops the run with a
// FatalError naming the lowest such atom, whatever the thread count.
void close_step(State& s);
void write_final_files(const State& s);
// Writes the next snapshot (ST<k>.DAT) and its summary line in fort.99.
void write_snapshot(State& s, Outputs& out);
// The summary line of the snapshot just written (fort.99, and the console),
// with its counts of atoms away from their starting sites.
void log_snapshot_summary(const State& s, Outputs& out, int ndfun, int ndfun2);
// Those counts, as write_snapshot makes them, for a snapshot that is not
// the full structure (an integer sum: the same at any thread count).
std::pair<int, int> count_site_deviations(const State& s);

class Checkpoints;

// Runs the cascade on a loaded state, from step 0 or from the step boundary
// a checkpoint was loaded at, to the final files; checkpoints are written
// at step boundaries.
void run(State& s, Outputs& out, Checkpoints& checkpoints);

}  // namespace fe
