#include "driver/health.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/classes.hpp"
#include "core/constants.hpp"
#include "core/error.hpp"
#include "core/runfolder.hpp"

namespace fe {
namespace {

bool finite3(double a, double b, double c) { return std::isfinite(a) && std::isfinite(b) && std::isfinite(c); }

std::string short_number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3g", v);
  return buf;
}

std::string what_is_wrong(AtomFault fault, int atom, double moved, double speed) {
  const std::string who = "atom " + std::to_string(atom);
  const std::string at_speed = short_number(speed) + " A/s";
  if (fault == AtomFault::PositionNotFinite) return who + " has a non-finite position (speed " + at_speed + ")";
  if (fault == AtomFault::VelocityNotFinite) return who + " has a non-finite velocity";
  const std::string too_fast = "moves at " + at_speed + ", at or above the speed of light";
  if (!(moved > LONGEST_STEP_MOVE)) return who + " " + too_fast;
  const std::string too_far =
      "moved " + short_number(moved) + " A in one step, more than " + short_number(LONGEST_STEP_MOVE) + " A";
  if (fault == AtomFault::LightSpeed) return who + " " + too_far + ", and " + too_fast;
  return who + " " + too_far + " (speed " + at_speed + ")";
}

// The speed atom 1 is launched with: its stored starting velocity's while
// it is the knock-on atom (the knock-on file may have set it), else the
// usual launch speed.
double launch_speed(const State& s) {
  if (s.counters.IST > KNOCK_ON_LAST_STEP) return knock_on_launch_speed();
  const double* v = s.atoms.V[1];
  return std::sqrt((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]);
}

// For a long move, the time step that keeps the atom under the advised
// move at its speed over the step, or at the launch speed where it went
// faster than that (a speed no sane cascade reaches is no guide).
std::string time_step_advice(const State& s, double moved) {
  const double pace = moved / s.par.DT;
  const double launch = launch_speed(s);
  const bool capped = !(pace <= launch);
  const double advised = advised_time_step(capped ? launch : pace);
  const std::string head = "The time step of " + short_number(s.par.DT) + " s is too long: a time step of at most " +
                           short_number(advised) + " s keeps ";
  if (capped)
    return head + "an atom at the knock-on atom's launch speed (" + short_number(launch) + " A/s) under " +
           short_number(ADVISED_STEP_MOVE) + " A per step.";
  return head + "this atom under " + short_number(ADVISED_STEP_MOVE) + " A per step.";
}

// The atom nearest to another, and how far apart the two are.
struct Partner {
  int atom = 0;  // 0: none
  double distance = INFINITY;
};

// Separation along one axis, to the nearest periodic image.
double nearest_image(double d, double half_edge) {
  const double edge = half_edge + half_edge;
  return d - edge * std::nearbyint(d / edge);
}

double periodic_distance(const State& s, double dx, double dy, double dz) {
  dx = nearest_image(dx, s.par.BX);
  dy = nearest_image(dy, s.par.BY);
  dz = nearest_image(dz, s.par.BZ);
  return std::sqrt((dx * dx + dy * dy) + dz * dz);
}

// The nearest atom to `atom` among positions (x, y, z), 1 to N.
Partner nearest_partner(const State& s, const double* x, const double* y, const double* z, int atom) {
  Partner nearest;
  for (int j = 1; j <= s.atoms.N; ++j) {
    if (j == atom) continue;
    const double d = periodic_distance(s, x[j] - x[atom], y[j] - y[atom], z[j] - z[atom]);
    if (d < nearest.distance) nearest = {j, d};
  }
  return nearest;
}

// An atom too close to `atom` (none when there is none).
Partner too_close(const Partner& p) { return p.distance < CLOSE_PAIR_DISTANCE ? p : Partner{}; }

std::string pair_text(int i, int j) {
  return "Atoms " + std::to_string(std::min(i, j)) + " and " + std::to_string(std::max(i, j));
}

// Where the structure file puts two atoms: " (lines 7 and 8)", or "" for
// atoms that were not read from a file.
std::string lines_text(const State& s, int i, int j) {
  const int a = s.atoms.LINE[std::min(i, j)], b = s.atoms.LINE[std::max(i, j)];
  if (a == 0 || b == 0) return "";
  if (a == b) return " (line " + std::to_string(a) + ")";
  return " (lines " + std::to_string(a) + " and " + std::to_string(b) + ")";
}

// The pair started that close: the structure is to blame, not the run.
std::string structure_pair_cause(const State& s, int atom, const Partner& p) {
  return pair_text(atom, p.atom) + " start " + short_number(p.distance) + " A apart in " +
         std::string(STRUCTURE_FILE) + lines_text(s, atom, p.atom) +
         ": no time step integrates atoms on top of each other. Move one of the two or remove it.";
}

// The pair came together in the run.
std::string run_pair_text(const Partner& p, int atom) {
  return pair_text(atom, p.atom) + " were " + short_number(p.distance) + " A apart when the step began. ";
}

// `at_start`: an atom the structure file puts too close to the failed one;
// `in_step`: one too close to it when the step began.
std::string likely_cause(const State& s, double moved, bool thermal_start, int atom, const Partner& at_start,
                         const Partner& in_step) {
  if (at_start.atom != 0) return structure_pair_cause(s, atom, at_start);
  const std::string pair = in_step.atom != 0 ? run_pair_text(in_step, atom) : "";
  if (s.par.TEMP < COLDEST_SAFE_TEMP)
    return pair +
           "At a target temperature below 1 K the thermostat's friction comes from the tiny kinetic energy of the "
           "other free atoms and drives the knock-on atom without bound: use a temperature of 1 K or more.";
  if (thermal_start)
    return "The velocities drawn for the target temperature of " + short_number(s.par.TEMP) +
           " K are beyond what the run can integrate: use a lower temperature.";
  if (moved > LONGEST_STEP_MOVE && std::isfinite(moved)) return pair + time_step_advice(s, moved);
  return pair + "Most likely the time step of " + short_number(s.par.DT) +
         " s is too long for the collisions of the cascade, or atoms of the structure sit too close together.";
}

}  // namespace

double knock_on_launch_speed() { return std::sqrt(LAUNCH_SPEED * LAUNCH_SPEED + LAUNCH_SPEED * LAUNCH_SPEED); }

double advised_time_step(double speed) {
  const double longest = ADVISED_STEP_MOVE / speed;
  const double unit = std::pow(10.0, std::floor(std::log10(longest)) - 1.0);  // of the second digit
  return std::floor(longest / unit) * unit;
}

AtomFault atom_fault(const AtomMotion& m) {
  if (!finite3(m.x, m.y, m.z)) return AtomFault::PositionNotFinite;
  if (!finite3(m.vx, m.vy, m.vz)) return AtomFault::VelocityNotFinite;
  const double speed2 = (m.vx * m.vx + m.vy * m.vy) + m.vz * m.vz;
  if (!(speed2 < SPEED_OF_LIGHT * SPEED_OF_LIGHT)) return AtomFault::LightSpeed;
  const double moved2 = (m.dx * m.dx + m.dy * m.dy) + m.dz * m.dz;
  if (!(moved2 <= LONGEST_STEP_MOVE * LONGEST_STEP_MOVE)) return AtomFault::LongMove;
  return AtomFault::None;
}

void stop_for_atom(const State& s, int step, int atom, const AtomMotion& m, bool thermal_start,
                   const StepStart* start) {
  const AtomFault fault = atom_fault(m);
  const double moved = std::sqrt((m.dx * m.dx + m.dy * m.dy) + m.dz * m.dz);
  const double speed = std::sqrt((m.vx * m.vx + m.vy * m.vy) + m.vz * m.vz);
  const std::string when = (thermal_start ? "at the thermal start of step " : "in step ") + std::to_string(step);
  const Atoms& a = s.atoms;
  Partner at_start;  // an atom not read from a structure file has no start to blame
  if (a.LINE[atom] != 0) at_start = too_close(nearest_partner(s, a.XREF, a.YREF, a.ZREF, atom));
  Partner in_step;
  if (start != nullptr) in_step = too_close(nearest_partner(s, start->x.data(), start->y.data(), start->z.data(), atom));
  throw FatalError("the run has gone wrong " + when + ": " + what_is_wrong(fault, atom, moved, speed) + ". " +
                   likely_cause(s, moved, thermal_start, atom, at_start, in_step));
}

void check_start_motion(const State& s) {
  for (int i = 1; i <= s.atoms.N; ++i) {
    if (!moves_by_force(s.atoms.IMOB[i])) continue;
    const AtomMotion m{s.atoms.X[i], s.atoms.Y[i], s.atoms.Z[i], 0.0, 0.0, 0.0, s.atoms.VX[i], s.atoms.VY[i], s.atoms.VZ[i]};
    if (atom_fault(m) != AtomFault::None) stop_for_atom(s, s.counters.IST, i, m, true);
  }
}

}  // namespace fe
