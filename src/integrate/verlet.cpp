#include "integrate/verlet.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/classes.hpp"
#include "core/error.hpp"
#include "forces/force.hpp"
#include "forces/virial.hpp"
#include "integrate/draws.hpp"
#include "integrate/motion.hpp"
#include "potential/potential.hpp"

namespace fe {

ProtocolState::ProtocolState(int atoms)
    : thermostatted(static_cast<std::size_t>(atoms) + 1, 0),
      lx(static_cast<std::size_t>(atoms) + 1, 0.0),
      ly(static_cast<std::size_t>(atoms) + 1, 0.0),
      lz(static_cast<std::size_t>(atoms) + 1, 0.0),
      ex(static_cast<std::size_t>(atoms) + 1, 0.0),
      ey(static_cast<std::size_t>(atoms) + 1, 0.0),
      ez(static_cast<std::size_t>(atoms) + 1, 0.0) {}

namespace {

// k_B T in g A^2/s^2.
double thermal_energy(double temperature) { return (BOLTZMANN * temperature) * EUNIT; }

double kinetic_energy_of(const State& s, int i) {
  const Atoms& a = s.atoms;
  const double v2 = (a.VX[i] * a.VX[i] + a.VY[i] * a.VY[i]) + a.VZ[i] * a.VZ[i];
  return ((0.5 * protocol_mass(s, a.ITYPE[i])) * v2) / EUNIT;
}

// Calls body(mass_of), mass_of(species) giving the protocol mass of a
// species (protocol_mass), with the choice between the potential file's
// masses and the built-in ones made once, outside the per-atom loops, so
// that they vectorise.
template <class Body>
auto with_masses(const State& s, Body body) {
  if (s.table) {
    const double* masses = s.table->masses();
    return body([masses](std::int32_t species) { return masses[species]; });
  }
  return body([](std::int32_t species) { return builtin_mass(species); });
}

// Nearest distance from a coordinate to a face of its axis, A.
double to_face(double x, double half) { return half - std::fabs(x); }

// The time in which an atom with this speed and acceleration moves
// `distance`: the root of speed t + accel t^2 / 2 = distance, written so
// that it stays exact for a vanishing acceleration (distance / speed) and
// finite for an atom at rest; infinite for an atom at rest with no force.
double step_to_move(double distance, double speed, double accel) {
  const double denominator = speed + std::sqrt(speed * speed + (2.0 * accel) * distance);
  return denominator > 0.0 ? (2.0 * distance) / denominator : std::numeric_limits<double>::infinity();
}

void langevin_forces(const State& s, ProtocolState& p, const LangevinSettings& l, double dt) {
  const Atoms& a = s.atoms;
  const double kt = thermal_energy(l.temperature);
#pragma omp parallel for schedule(static)
  for (int i = 1; i <= a.N; ++i) {
    if (!p.thermostatted[i]) {
      p.lx[i] = p.ly[i] = p.lz[i] = 0.0;
      continue;
    }
    const double m = protocol_mass(s, a.ITYPE[i]);
    const double noise = std::sqrt(((2.0 * m) * kt) / (l.damping * dt));
    const std::array<double, 3> r = uniform_triple(l.seed, DrawPurpose::LangevinNoise, file_number_of(s, i), p.step);
    p.lx[i] = -(m * a.VX[i]) / l.damping + noise * r[0];
    p.ly[i] = -(m * a.VY[i]) / l.damping + noise * r[1];
    p.lz[i] = -(m * a.VZ[i]) / l.damping + noise * r[2];
  }
}

// An atom too fast for the stopping table: the run cannot say what the
// electrons do to it. The first such atom by index, for the same message at
// any thread count.
void refuse_beyond_table(const State& s, const ElectronicStopping& stopping) {
  const Atoms& a = s.atoms;
  for (int i = 1; i <= a.N; ++i) {
    if (!moves_by_force(a.IMOB[i])) continue;
    const double e = kinetic_energy_of(s, i);
    if (const double last = stopping.beyond_table(e); last > 0.0)
      throw FatalError("atom " + std::to_string(file_number_of(s, i)) + " has a kinetic energy of " + std::to_string(e) +
                       " eV, above the stopping table's last energy, " + std::to_string(last) +
                       " eV: extend the table to the knock-on energy");
  }
}

// F_e = -S(E) v / |v| from the velocities at the step's start.
void stopping_forces(const State& s, ProtocolState& p, const ElectronicStopping& stopping) {
  const Atoms& a = s.atoms;
  double fastest = 0.0;
#pragma omp parallel for schedule(static) reduction(max : fastest)
  for (int i = 1; i <= a.N; ++i) {
    p.ex[i] = p.ey[i] = p.ez[i] = 0.0;
    if (!moves_by_force(a.IMOB[i])) continue;
    const double e = kinetic_energy_of(s, i);
    fastest = std::max(fastest, e);
    const double power = stopping.power(a.ITYPE[i], e) * EUNIT;  // eV/A to g A/s^2
    if (power == 0.0) continue;
    const double speed = std::sqrt((a.VX[i] * a.VX[i] + a.VY[i] * a.VY[i]) + a.VZ[i] * a.VZ[i]);
    const double along = power / speed;
    p.ex[i] = -along * a.VX[i];
    p.ey[i] = -along * a.VY[i];
    p.ez[i] = -along * a.VZ[i];
  }
  if (stopping.beyond_table(fastest) > 0.0) refuse_beyond_table(s, stopping);
}

// The stopping force's work over the coming move x += dt v, eV.
double stopping_work(const State& s, const ProtocolState& p, double dt) {
  const Atoms& a = s.atoms;
  return blocked_sum(a.N, [&](int i) {
    if (!moves_by_force(a.IMOB[i])) return 0.0;
    const double dx = dt * a.VX[i], dy = dt * a.VY[i], dz = dt * a.VZ[i];
    return ((p.ex[i] * dx + p.ey[i] * dy) + p.ez[i] * dz) / EUNIT;
  });
}

// x += dt v, wrapped; returns the Langevin force's work over the move, eV.
double drift(State& s, const ProtocolState& p, double dt) {
  Atoms& a = s.atoms;
  const Parameters& par = s.par;
  const double work = blocked_sum(a.N, [&](int i) {
    if (!moves_by_force(a.IMOB[i])) return 0.0;
    const double dx = dt * a.VX[i], dy = dt * a.VY[i], dz = dt * a.VZ[i];
    a.X[i] += dx;
    a.Y[i] += dy;
    a.Z[i] += dz;
    wrap_into_box(a.X[i], par.BX, par.EPSB);
    wrap_into_box(a.Y[i], par.BY, par.EPSB);
    wrap_into_box(a.Z[i], par.BZ, par.EPSB);
    return ((p.lx[i] * dx + p.ly[i] * dy) + p.lz[i] * dz) / EUNIT;
  });
  return work;
}

// A fixed atom is embedded in the host density of its species, and the
// force passes give it and its neighbours the force of F'(host) times the
// density its moving neighbours bring it (fixed pairs add none): the
// gradient of F'(host) rho_j. That term belongs to the potential energy the
// forces come from; without it total plus taken out drifts whenever an atom
// moves near a fixed one. Atom N is left out: its embedding energy already
// takes its own density. F' is the potential file's with one.
double fixed_embedding_energy(const State& s) {
  const Atoms& a = s.atoms;
  return blocked_sum(a.N, [&](int i) {
    if (a.IMOB[i] != FIXED || i == a.N) return 0.0;
    return embedding_slope(s, a.ITYPE[i], used_density(s, i)) * a.RHO[i];
  });
}

}  // namespace

void draw_thermal_velocities(State& s, double temperature, std::uint32_t seed) {
  Atoms& a = s.atoms;
  const double kt = thermal_energy(temperature);
#pragma omp parallel for schedule(static)
  for (int i = 1; i <= a.N; ++i) {
    if (!moves_by_force(a.IMOB[i])) {
      a.VX[i] = a.VY[i] = a.VZ[i] = 0.0;
      continue;
    }
    const double sigma = std::sqrt(kt / protocol_mass(s, a.ITYPE[i]));
    const std::array<double, 3> r = gaussian_triple(seed, DrawPurpose::ThermalVelocity, file_number_of(s, i), 0);
    a.VX[i] = sigma * r[0];
    a.VY[i] = sigma * r[1];
    a.VZ[i] = sigma * r[2];
  }
}

int mark_thermostatted(const State& s, ProtocolState& p, double width) {
  const Atoms& a = s.atoms;
  int marked = 0;
  for (int i = 1; i <= a.N; ++i) {
    const double nearest = std::min({to_face(a.X[i], s.par.BX), to_face(a.Y[i], s.par.BY), to_face(a.Z[i], s.par.BZ)});
    const bool border = width < 0.0 || nearest < width;
    p.thermostatted[i] = moves_by_force(a.IMOB[i]) && border ? 1 : 0;
    marked += p.thermostatted[i];
  }
  return marked;
}

int mark_listed_thermostatted(const State& s, ProtocolState& p, const std::vector<int>& atoms) {
  std::fill(p.thermostatted.begin(), p.thermostatted.end(), std::uint8_t{0});
  int marked = 0;
  for (const int i : atoms) {
    p.thermostatted[i] = moves_by_force(s.atoms.IMOB[i]) ? 1 : 0;
    marked += p.thermostatted[i];
  }
  return marked;
}

void protocol_forces(State& s, Outputs& out) {
  s.energy_order = EnergyOrder::Blocked;  // no serial chain in a protocol step
  FORCE(s, out);
  FORC2(s);
  restore_positions(s);
  s.dyn.ENERGY = s.dyn.EPAIR + s.dyn.EEMB;
}

double choose_step(const State& s, const StepLimits& limits) {
  return with_masses(s, [&](auto mass_of) {
    const Atoms& a = s.atoms;
    const double max_move = limits.max_move, max_energy = limits.max_energy;
    double shortest = limits.max_dt;
#pragma omp parallel for simd schedule(static) reduction(min : shortest)
    for (int i = 1; i <= a.N; ++i) {
      const double m = mass_of(a.ITYPE[i]);
      const double ax = acceleration(a.FX[i], a.FX2[i], m, 0.0, 0.0);
      const double ay = acceleration(a.FY[i], a.FY2[i], m, 0.0, 0.0);
      const double az = acceleration(a.FZ[i], a.FZ2[i], m, 0.0, 0.0);
      const double speed = std::sqrt((a.VX[i] * a.VX[i] + a.VY[i] * a.VY[i]) + a.VZ[i] * a.VZ[i]);
      const double accel = std::sqrt((ax * ax + ay * ay) + az * az);
      const double power = (m * accel) * speed / EUNIT;  // eV/s, the force's most work per time
      const double by_energy = power > 0.0 ? max_energy / power : std::numeric_limits<double>::infinity();
      const double atom_step = std::min(step_to_move(max_move, speed, accel), by_energy);
      // held atoms do not move, whatever their forces
      shortest = moves_by_force(a.IMOB[i]) ? std::min(shortest, atom_step) : shortest;
    }
    return shortest;
  });
}

void half_kick(State& s, double dt, ExtraForce first, ExtraForce second) {
  Atoms& a = s.atoms;
  const double h = 0.5 * dt;
#pragma omp parallel for schedule(static)
  for (int i = 1; i <= a.N; ++i) {
    if (!moves_by_force(a.IMOB[i])) continue;
    const double m = protocol_mass(s, a.ITYPE[i]);
    const double fx = (a.FX2[i] + first.on_x(i)) + second.on_x(i);
    const double fy = (a.FY2[i] + first.on_y(i)) + second.on_y(i);
    const double fz = (a.FZ2[i] + first.on_z(i)) + second.on_z(i);
    a.VX[i] += h * acceleration(a.FX[i], fx, m, 0.0, a.VX[i]);
    a.VY[i] += h * acceleration(a.FY[i], fy, m, 0.0, a.VY[i]);
    a.VZ[i] += h * acceleration(a.FZ[i], fz, m, 0.0, a.VZ[i]);
  }
}

void verlet_step(State& s, Outputs& out, ProtocolState& p, const LangevinSettings& langevin, double dt,
                 const ElectronicStopping& stopping) {
  langevin_forces(s, p, langevin, dt);
  const ExtraForce thermostat{p.lx.data(), p.ly.data(), p.lz.data()};
  ExtraForce electrons{};
  if (stopping.active()) {
    stopping_forces(s, p, stopping);
    electrons = {p.ex.data(), p.ey.data(), p.ez.data()};
  }
  half_kick(s, dt, thermostat, electrons);
  if (stopping.active()) p.electronic_loss -= stopping_work(s, p, dt);
  p.taken_out -= drift(s, p, dt);
  protocol_forces(s, out);
  half_kick(s, dt, thermostat, electrons);
  p.step += 1;
  p.time += dt;
  p.dt = dt;
}

EnergySums energy_sums(const State& s) {
  const Atoms& a = s.atoms;
  EnergySums e{};
  e.potential = (s.dyn.EPAIR + s.dyn.EEMB) + fixed_embedding_energy(s);
  e.kinetic = blocked_sum(a.N, [&](int i) { return kinetic_energy_of(s, i); });
  double fastest = 0.0;
#pragma omp parallel for schedule(static) reduction(max : fastest)
  for (int i = 1; i <= a.N; ++i) fastest = std::max(fastest, kinetic_energy_of(s, i));
  e.fastest = fastest;
  e.pressure = pressure_gpa(evaluation_virial(s), e.kinetic, box_volume(s));
  int moving = 0;
#pragma omp parallel for schedule(static) reduction(+ : moving)
  for (int i = 1; i <= a.N; ++i) moving += moves_by_force(a.IMOB[i]) ? 1 : 0;
  e.temperature = moving > 0 ? (2.0 * e.kinetic) / ((3.0 * moving) * BOLTZMANN) : 0.0;
  return e;
}

}  // namespace fe
