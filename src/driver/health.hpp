// Run health: a free atom whose motion the integration can no longer stand
// for stops the run with a message that says what went wrong and what to
// change. A sane run never comes near the limits: the knock-on atom at
// 1.45 keV moves 0.07 A per step of 1e-16 s.
#pragma once

#include <string>
#include <vector>

#include "core/state.hpp"

namespace fe {

inline constexpr double SPEED_OF_LIGHT = 2.99792458e18;  // A/s
// About 40 % of the nearest-neighbour distance: past it the collisions of
// the atom are no longer integrated.
inline constexpr double LONGEST_STEP_MOVE = 1.0;  // A
// What a time step should keep the fastest atom to.
inline constexpr double ADVISED_STEP_MOVE = 0.1;  // A
// Below it the thermostat's friction comes from almost no kinetic energy.
inline constexpr double COLDEST_SAFE_TEMP = 1.0;  // K
// Two atoms closer than this when a step that went wrong began are named as
// its cause: a cascade brings two iron atoms this close only in a head-on
// collision of some 90 keV (their pair energy here is 43 keV), and no time
// step integrates the force of atoms on top of each other.
inline constexpr double CLOSE_PAIR_DISTANCE = 0.1;  // A

// Speed of the knock-on atom at launch, A/s: the fastest a sane cascade goes.
double knock_on_launch_speed();

// The longest time step, rounded down to two digits, that keeps an atom at
// `speed` under ADVISED_STEP_MOVE per step.
double advised_time_step(double speed);

// True while a free atom moved by (dx, dy, dz) in one step, no further than
// LONGEST_STEP_MOVE, and its velocity is below the speed of light; false for
// anything not finite. The cheap test of every step.
inline bool step_sound(double dx, double dy, double dz, double vx, double vy, double vz) {
  const double moved2 = (dx * dx + dy * dy) + dz * dz;
  const double speed2 = (vx * vx + vy * vy) + vz * vz;
  return moved2 <= LONGEST_STEP_MOVE * LONGEST_STEP_MOVE && speed2 < SPEED_OF_LIGHT * SPEED_OF_LIGHT;
}

// A free atom as the check sees it: its new position, its move in the step
// (zero at a thermal start) and its velocity.
struct AtomMotion {
  double x, y, z;
  double dx, dy, dz;
  double vx, vy, vz;
};

enum class AtomFault { None, PositionNotFinite, VelocityNotFinite, LightSpeed, LongMove };

// The first thing wrong with the atom, in the order listed.
AtomFault atom_fault(const AtomMotion& m);

// Where every atom stood when a step began, atoms 1 to N (element 0 unused).
struct StepStart {
  std::vector<double> x, y, z;
};

// The fatal error for atom `atom` in step `step`: the atom, its speed, what
// is wrong and what most likely caused it. Given where the atoms stood when
// the step began, an atom closer to it than CLOSE_PAIR_DISTANCE is named as
// the cause, with the structure file's lines of the two when they started
// that close.
[[noreturn]] void stop_for_atom(const State& s, int step, int atom, const AtomMotion& m, bool thermal_start,
                                const StepStart* start = nullptr);

// At a thermal start, once the velocities are set: stops the run at the
// first free atom with a non-finite position or velocity or a speed at or
// above the speed of light.
void check_start_motion(const State& s);

}  // namespace fe
