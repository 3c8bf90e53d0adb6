// Neighbour search of the force passes. Candidates are found by the
// periodic (torus) distance, which never exceeds the distance of any other
// image; the passes then evaluate DISTANCE on every candidate exactly as the
// all-pairs scan does. So the pairs found within a cut-off are exactly those
// of the all-pairs scan, whatever the box size and wherever the atoms are.
// Positions are reduced while any of this runs.
#pragma once

#include "core/state.hpp"

namespace fe {

// Extra reach of the half list beyond the largest cut-off, A. The list stays
// valid while the two largest displacements since its build sum to less.
inline constexpr double NEIGHBOUR_SKIN = 1.0;

// Largest pair cut-off in use.
double largest_cutoff(const State& s);

// Makes the half list valid for the current positions, rebuilding it when
// needed. Returns false (list unusable) if it would exceed its capacity.
bool refresh_half_list(State& s);

// Sorts the atoms into a cell grid whose cells are at least `range` wide
// along every axis (fewer cells when the box is small).
void build_cell_grid(State& s, double range);

// Calls visit(first, last) with the atoms (ascending) of every cell next to
// (and including) the cell of atom i, each cell once even when the grid
// wraps onto itself; stops when visit returns false.
template <class Visit>
void for_each_nearby_cell(const State& s, int i, Visit&& visit) {
  const NeighbourState& nb = s.nb;
  const int c = nb.CELL_OF[i];
  const int cz = c % nb.NCZ, cy = (c / nb.NCZ) % nb.NCY, cx = c / (nb.NCZ * nb.NCY);
  int xs[3], ys[3], zs[3];
  auto nearby = [](int c0, int n, int* out) {
    int k = 0;
    for (int d = -1; d <= 1; ++d) {
      const int v = ((c0 + d) % n + n) % n;
      bool seen = false;
      for (int m = 0; m < k; ++m) seen = seen || out[m] == v;
      if (!seen) out[k++] = v;
    }
    return k;
  };
  const int nx = nearby(cx, nb.NCX, xs), ny = nearby(cy, nb.NCY, ys), nz = nearby(cz, nb.NCZ, zs);
  for (int a = 0; a < nx; ++a)
    for (int b = 0; b < ny; ++b)
      for (int d = 0; d < nz; ++d) {
        const int cell = (xs[a] * nb.NCY + ys[b]) * nb.NCZ + zs[d];
        if (!visit(nb.CELL_ATOM + nb.CELL_START[cell], nb.CELL_ATOM + nb.CELL_START[cell + 1])) return;
      }
}

// Calls visit(j) once for every atom j of the cells next to atom i.
template <class Visit>
void for_each_nearby_atom(const State& s, int i, Visit&& visit) {
  for_each_nearby_cell(s, i, [&](const std::int32_t* first, const std::int32_t* last) {
    for (; first < last; ++first) visit(*first);
    return true;
  });
}

}  // namespace fe
