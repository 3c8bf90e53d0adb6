#include "integrate/fire.hpp"

#include <algorithm>
#include <cmath>

#include "core/blocked_sum.hpp"
#include "core/classes.hpp"
#include "integrate/motion.hpp"
#include "integrate/verlet.hpp"

namespace fe {
namespace {

// The sums of a FIRE step over the atoms that move, in g A^2/s^3, A^2/s^2
// and g^2 A^2/s^4.
struct Alignment {
  double power;   // F . v
  double speed2;  // |v|^2
  double force2;  // |F|^2
};

Alignment alignment(const State& s) {
  const Atoms& a = s.atoms;
  auto over_moving = [&a](auto term) {
    return blocked_sum(a.N, [&](int i) { return moves_by_force(a.IMOB[i]) ? term(i) : 0.0; });
  };
  const auto fx = [&a](int i) { return a.FX[i] + a.FX2[i]; };
  const auto fy = [&a](int i) { return a.FY[i] + a.FY2[i]; };
  const auto fz = [&a](int i) { return a.FZ[i] + a.FZ2[i]; };
  Alignment m{};
  m.power = over_moving([&](int i) { return (fx(i) * a.VX[i] + fy(i) * a.VY[i]) + fz(i) * a.VZ[i]; });
  m.speed2 = over_moving([&](int i) { return (a.VX[i] * a.VX[i] + a.VY[i] * a.VY[i]) + a.VZ[i] * a.VZ[i]; });
  m.force2 = over_moving([&](int i) { return (fx(i) * fx(i) + fy(i) * fy(i)) + fz(i) * fz(i); });
  return m;
}

void zero_velocities(State& s) {
  Atoms& a = s.atoms;
#pragma omp parallel for schedule(static)
  for (int i = 1; i <= a.N; ++i) a.VX[i] = a.VY[i] = a.VZ[i] = 0.0;
}

// v = (1 - alpha) v + along F: turns the motion toward the force.
void steer(State& s, double alpha, double along) {
  Atoms& a = s.atoms;
  const double keep = 1.0 - alpha;
#pragma omp parallel for schedule(static)
  for (int i = 1; i <= a.N; ++i) {
    if (!moves_by_force(a.IMOB[i])) continue;
    a.VX[i] = keep * a.VX[i] + along * (a.FX[i] + a.FX2[i]);
    a.VY[i] = keep * a.VY[i] + along * (a.FY[i] + a.FY2[i]);
    a.VZ[i] = keep * a.VZ[i] + along * (a.FZ[i] + a.FZ2[i]);
  }
}

// x += dt v, each atom's move cut to max_move: far from the minimum a
// strongly pushed atom would otherwise jump past it, or onto a neighbour.
void move(State& s, double dt, double max_move) {
  Atoms& a = s.atoms;
  const Parameters& par = s.par;
#pragma omp parallel for schedule(static)
  for (int i = 1; i <= a.N; ++i) {
    if (!moves_by_force(a.IMOB[i])) continue;
    double dx = dt * a.VX[i], dy = dt * a.VY[i], dz = dt * a.VZ[i];
    const double length = std::sqrt((dx * dx + dy * dy) + dz * dz);
    if (length > max_move) {
      const double cut = max_move / length;
      dx *= cut;
      dy *= cut;
      dz *= cut;
    }
    a.X[i] += dx;
    a.Y[i] += dy;
    a.Z[i] += dz;
    wrap_into_box(a.X[i], par.BX, par.EPSB);
    wrap_into_box(a.Y[i], par.BY, par.EPSB);
    wrap_into_box(a.Z[i], par.BZ, par.EPSB);
  }
}

}  // namespace

double largest_force(const State& s) {
  const Atoms& a = s.atoms;
  double largest2 = 0.0;
#pragma omp parallel for schedule(static) reduction(max : largest2)
  for (int i = 1; i <= a.N; ++i) {
    if (!moves_by_force(a.IMOB[i])) continue;
    const double fx = a.FX[i] + a.FX2[i], fy = a.FY[i] + a.FY2[i], fz = a.FZ[i] + a.FZ2[i];
    largest2 = std::max(largest2, (fx * fx + fy * fy) + fz * fz);
  }
  return std::sqrt(largest2) / EUNIT;
}

FireResult minimise_fire(State& s, Outputs& out, const FireSettings& f,
                         const std::function<void(const FireRow&)>& log) {
  zero_velocities(s);
  protocol_forces(s, out);
  FireResult r;
  r.energy_before = s.dyn.ENERGY;
  double dt = f.dt_start, alpha = f.alpha_start;
  int downhill = 0;  // FIRE steps in a row with P > 0
  for (;;) {
    r.largest_force = largest_force(s);
    log({r.steps, s.dyn.ENERGY, r.largest_force, dt});
    r.converged = r.largest_force < f.force_tolerance;
    if (r.converged || r.steps >= f.max_steps) break;
    const Alignment m = alignment(s);
    if (m.power > 0.0) {
      steer(s, alpha, m.force2 > 0.0 ? alpha * std::sqrt(m.speed2) / std::sqrt(m.force2) : 0.0);
      if (++downhill > f.n_min) {
        dt = std::min(dt * f.f_inc, f.dt_max);
        alpha *= f.f_alpha;
      }
    } else if (m.power < 0.0) {
      // Uphill: stop dead and start again carefully. (At rest, P = 0, as
      // at the start and after a stop, nothing changes.)
      zero_velocities(s);
      dt *= f.f_dec;
      alpha = f.alpha_start;
      downhill = 0;
    }
    half_kick(s, dt);
    move(s, dt, f.max_move);
    protocol_forces(s, out);
    half_kick(s, dt);
    ++r.steps;
  }
  zero_velocities(s);
  r.energy_after = s.dyn.ENERGY;
  return r;
}

}  // namespace fe
