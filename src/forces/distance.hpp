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
  dx = periodic_component(s.atoms.X[j] - s.atoms.X[i], s.par.BX);
  dy = periodic_component(s.atoms.Y[j] - s.atoms.Y[i], s.par.BY);
  dz = periodic_component(s.atoms.Z[j] - s.atoms.Z[i], s.par.BZ);
  r = std::sqrt((dy * dy + dx * dx) + dz * dz);
}

// Cut-off of a pair by the species of its first and second atom.
inline double pair_cutoff(const State& s, int it, int jt) {
  if (it == IRON) return jt == IRON ? s.par.RC11 : s.par.RC12;
  if (it == HELIUM) return s.par.RC22;
  return s.par.RC12;
}

}  // namespace fe
