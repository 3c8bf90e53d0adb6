// Neighbour search of the force passes. Candidates are found by the
// periodic (torus) distance, which never exceeds the distance of any other
// image; the passes then evaluate DISTANCE on every candidate exactly as the
// all-pairs scan does. So the pairs found within a cut-off are exactly those
// of the all-pairs scan, whatever the box size and wherever the atoms are.
// Positions are reduced while any of this runs.
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/pages.hpp"
#include "core/state.hpp"
#include "forces/split.hpp"
#include "potential/tabulated.hpp"

namespace fe {

// The caches of the force passes, which change no result: a run going on
// without them builds them afresh. They are made at the first evaluation of
// a run (neighbour_state) and sized for its atoms.
//
// Neighbour storage: a half list of candidate partners (higher index,
// ascending) per atom, built from a cell grid with a skin and kept while no
// two atoms can have closed the skin since; the pairs found within the
// cut-off at the last pair pass; and per-atom scratch. A few fast atoms get
// their lists redone in place of a full rebuild; redone lists go after the
// built ones. The slots grow when the lists need more (the build is then
// done again in the larger room); slots never written cost no memory.
struct NeighbourState {
  bool all_pairs = false;  // FECASCADE_ALLPAIRS=1 when the caches were made: scan all pairs
  std::int32_t built = 0;  // 1 while the half list is usable
  std::int32_t n_built = 0;  // atom count the list was built for
  std::int32_t used = 0;     // 1 if the last pair pass used the list
  std::int32_t all_iron = 0;  // 1 if every atom is of species 1 (this evaluation)
  double BXB = 0.0, BYB = 0.0, BZB = 0.0;  // box the list was built for
  std::int64_t builds = 0, relists = 0;    // full builds, and atoms relisted since
  std::int64_t grown = 0;                  // times the slots grew

  // per-atom arrays, element I for atom I (1 to atoms), all in one block
  std::int32_t atoms = 0;                    // atoms they have room for
  double *XB = nullptr, *YB = nullptr, *ZB = nullptr;  // reduced positions the lists were made for
  std::int64_t* START = nullptr;  // candidates of atom I: SLOT[START[I] ..  (atoms + 2 elements)
  std::int32_t* COUNT = nullptr;  //   START[I] + COUNT[I])
  std::int32_t* LAST = nullptr;   // highest candidate of atom I (0: none), so that a
                                  //   thread finds the lower atoms reaching its range
                                  //   without reading every list
  std::int32_t* NACT = nullptr;   // interacting partners found by the pair pass:
                                  //   their pair energies, from EPAIR_TERM[START[I]] on
  std::int32_t* NEMB = nullptr;   // those within reach of the density functions,
                                  //   stored from ACT[START[I]] on
  double* EMB = nullptr;          // embedding energy per atom
  double* EPAIR_ATOM = nullptr;   // with blocked energy sums: atom I's pair energies
                                  //   with its higher partners, added in list order,
  double* VIR_ATOM = nullptr;     //   and the sum of r dU/dr over those pairs, eV
  // with blocked energy sums: the virial of the last evaluation, sum over
  // the pairs of -r dU/dr in eV, and whether that evaluation has added it up
  double virial = 0.0;
  std::int32_t virial_ready = 0;
  // per-atom sums of a force pass (x, y, z and, in the pair pass, the
  // density) side by side, so that a partner's update touches one line
  double (*SUM4)[4] = nullptr;  // 64-byte aligned, as is every array of the block
  // reduced position of each atom and, once the pair pass is done, its
  // embedding derivative (the only copy of it): what a pass reads of a
  // partner, in one line
  double (*POS4)[4] = nullptr;
  // cell grid scratch
  std::int32_t* CELL_OF = nullptr;
  std::int32_t* CELL_ATOM = nullptr;
  double *CELL_X = nullptr, *CELL_Y = nullptr, *CELL_Z = nullptr;  // reduced positions in CELL_ATOM order

  // the slots: SLOT, ACT and EPAIR_TERM have `slots` elements each
  std::int64_t slots = 0;
  std::int32_t* SLOT = nullptr;
  std::int32_t* ACT = nullptr;
  double* EPAIR_TERM = nullptr;
  std::int64_t SLOT_PACKED = 0;  // candidates the last build stored
  std::int64_t SLOT_END = 0;     // first unused slot
  std::int64_t RELIST_END = 0;   // redone lists stop here: past it a full build is cheaper
  // Where the ordered energy sums of the last evaluation have got to (EPAIR
  // and EEMB hold them so far): the next atom whose stored pair energies are
  // to be added, the next of its terms, and the next atom's embedding
  // energy; each past atom N once its sum is complete.
  std::int32_t epair_next_atom = 0, eemb_next_atom = 0;
  std::int64_t epair_next_term = 0;

  WorkSplit pair_split, embed_split;

  // cell grid: NCX x NCY x NCZ cells, the atoms of cell C in
  // CELL_ATOM[CELL_START[C] .. CELL_START[C + 1])
  std::int32_t NCX = 0, NCY = 0, NCZ = 0;
  std::int32_t* CELL_START = nullptr;

  PageBlock per_atom_block;
  PageArray<std::int32_t> slot_store, act_store, cell_start_store;
  PageArray<double> epair_term_store;
};

// The caches of the state, made (and sized for its atoms) on first use or
// when the atom count changed.
NeighbourState& neighbour_state(State& s);

// Makes room for at least `count` slots in SLOT, ACT and EPAIR_TERM,
// keeping what they hold.
void reserve_slots_for(NeighbourState& nb, std::int64_t count);

// Extra reach of the half list beyond the largest cut-off, A. The list stays
// valid while the two largest displacements since its build sum to less.
inline constexpr double NEIGHBOUR_SKIN = 1.0;

// Largest pair cut-off in use: with a setfl table (State::table) every pair
// takes the table's cut-off, whatever RC11, RC12 and RC22 say.
inline double largest_cutoff(const State& s) {
  return s.table ? s.table->cutoff() : std::max({s.par.RC11, s.par.RC22, s.par.RC12});
}

// Makes the half list valid for the current positions, rebuilding it when
// needed; the slots grow when the lists need more room.
void refresh_half_list(State& s);

// Sorts the atoms into a cell grid whose cells are at least `range` wide
// along every axis: as many cells as fit, so that a cell holds a few atoms
// at any box size, but no more cells than a few per atom (a sparse box
// gets wider cells).
void build_cell_grid(State& s, double range);

// Calls visit(first, last) with the atoms (ascending) of every cell next to
// (and including) the cell of atom i, each cell once even when the grid
// wraps onto itself; stops when visit returns false.
template <class Visit>
void for_each_nearby_cell(const State& s, int i, Visit&& visit) {
  const NeighbourState& nb = *s.nb;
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
