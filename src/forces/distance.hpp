// Separation of two atoms in reduced coordinates: each axis is brought to
// the nearest image by truncation (not rounding), so a reduced separation of
// exactly +1 becomes -1 and -1 becomes +1.
#pragma once

#include <cmath>

#include "core/state.hpp"

namespace fe {

inline double periodic_component(double d, double half_edge) {
  const double n = std::trunc(d);
  return ((d - n) - n) * half_edge;
}

// Separation vector from atom i to atom j (A) and its length; positions are
// reduced.
inline void DISTANCE(const State& s, int i, int j, double& r, double& dx, double& dy, double& dz) {
  dx = periodic_component(s.X[j] - s.X[i], s.BX);
  dy = periodic_component(s.Y[j] - s.Y[i], s.BY);
  dz = periodic_component(s.Z[j] - s.Z[i], s.BZ);
  r = std::sqrt((dy * dy + dx * dx) + dz * dz);
}

// Cut-off of a pair by the species of its first and second atom.
inline double pair_cutoff(const State& s, int it, int jt) {
  if (it == IRON) return jt == IRON ? s.RC11 : s.RC12;
  if (it == HELIUM) return s.RC22;
  return s.RC12;
}

}  // namespace fe
