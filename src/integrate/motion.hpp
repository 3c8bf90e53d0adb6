// The equation of motion of an atom that moves by the force, written once:
// every integrator step (the first step of a thermal start, the corrector
// passes, the knock-on atom's explicit step) takes its acceleration from
// here, so a new force term or a new friction is added in this one place.
//
// Along one axis, with F = F_pair + F_embedding in g A/s^2, m in g, the
// thermostat's friction coefficient alpha of the axis in 1/s and v in A/s:
//   a = F / m + alpha v        (A/s^2)
#pragma once

namespace fe {

inline double acceleration(double force_pair, double force_embedding, double mass, double friction,
                           double velocity) {
  return (force_pair + force_embedding) / mass + friction * velocity;
}

}  // namespace fe
