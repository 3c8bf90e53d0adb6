#include "forces/virial.hpp"

#include <algorithm>
#include <vector>

#include "core/blocked_sum.hpp"
#include "core/classes.hpp"
#include "forces/distance.hpp"
#include "forces/force.hpp"
#include "forces/neighbours.hpp"
#include "potential/potential.hpp"
#include "potential/tabulated.hpp"

namespace fe {
namespace {

// Separation from atom i to atom j at the nearest image, A (positions in A).
void separation(const State& s, int i, int j, double& r, double& dx, double& dy, double& dz) {
  const Atoms& a = s.atoms;
  dx = periodic_component((a.X[j] - a.X[i]) / s.par.BX, s.par.BX);
  dy = periodic_component((a.Y[j] - a.Y[i]) / s.par.BY, s.par.BY);
  dz = periodic_component((a.Z[j] - a.Z[i]) / s.par.BZ, s.par.BZ);
  r = std::sqrt((dx * dx + dy * dy) + dz * dz);
}

// -r U'(r) of the pair i, j (zero beyond its cut-off), eV.
double pair_term(const State& s, const std::vector<double>& embedding_slope, int i, int j) {
  const Atoms& a = s.atoms;
  if (!pair_interacts(a.IMOB[i], a.IMOB[j])) return 0.0;
  const int it = a.ITYPE[i], jt = a.ITYPE[j];
  double r, dx, dy, dz;
  separation(s, i, j, r, dx, dy, dz);
  const double dfi = embedding_slope[static_cast<std::size_t>(i)], dfj = embedding_slope[static_cast<std::size_t>(j)];
  double e, de;
  if (s.table) {
    // the pairs the force passes count with a table (forces/force.cpp)
    const double cut = s.table->cutoff();
    if (!((dx * dx + dy * dy) + dz * dz < cut * cut) || r == 0.0) return 0.0;
    s.table->pair(it, jt, r, e, de);
    return -r * (de + dfi * s.table->density_slope(jt, it, r) + dfj * s.table->density_slope(it, jt, r));
  }
  if (r > pair_cutoff(s, it, jt) || r == 0.0) return 0.0;
  ENG(it, jt, r, e, de);
  const double slope = de + dfi * DDEN(r, jt) + dfj * DDEN(r, it);
  return -r * slope;
}

// The pair terms of atom i with its higher-index partners, in ascending
// order: the half list's candidates when the last evaluation used it, else
// every higher atom.
double atom_terms(const State& s, const std::vector<double>& embedding_slope, int i) {
  double sum = 0.0;
  const NeighbourState* nb = s.nb.get();
  if (nb != nullptr && nb->used != 0) {
    const std::int64_t first = nb->START[i];
    for (std::int64_t k = first; k < first + nb->COUNT[i]; ++k) sum += pair_term(s, embedding_slope, i, nb->SLOT[k]);
  } else {
    for (int j = i + 1; j <= s.atoms.N; ++j) sum += pair_term(s, embedding_slope, i, j);
  }
  return sum;
}

}  // namespace

double pair_virial(const State& s) {
  const int n = s.atoms.N;
  std::vector<double> embedding_slope(static_cast<std::size_t>(n) + 1, 0.0);
#pragma omp parallel for schedule(static)
  for (int i = 1; i <= n; ++i)
    embedding_slope[static_cast<std::size_t>(i)] = fe::embedding_slope(s, s.atoms.ITYPE[i], used_density(s, i));
  return blocked_sum(n, [&](int i) { return atom_terms(s, embedding_slope, i); });
}

double evaluation_virial(const State& s) {
  if (s.nb && s.nb->virial_ready) return s.nb->virial;
  return pair_virial(s);
}

double box_volume(const State& s) { return ((8.0 * s.par.BX) * s.par.BY) * s.par.BZ; }

}  // namespace fe
