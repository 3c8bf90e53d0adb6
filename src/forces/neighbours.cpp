#include "forces/neighbours.hpp"

#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/classes.hpp"

namespace fe {
namespace {

// Relative and absolute slack that keeps rounding in the reduced
// coordinates (about 1e-16 of the box) from ever deciding a pair.
constexpr double REL_MARGIN = 1e-9;
constexpr double ABS_MARGIN = 1e-9;  // A

// As many cells as fit along an axis, each at least `range` wide.
int cells_along(double half_edge, double range) {
  const double cells = std::floor((half_edge + half_edge) / (range * (1.0 + REL_MARGIN) + ABS_MARGIN));
  if (!(cells >= 1.0)) return 1;
  return cells > 1e9 ? 1000000000 : static_cast<int>(cells);
}

// A box far larger than its atoms need (a few atoms in a wide box) would
// get a grid of mostly empty cells; past a few cells per atom the widest
// axis gets half as many, wider cells, until the grid is small enough (and
// its cells are numbered by an int).
void limit_cells(int& ncx, int& ncy, int& ncz, int atoms) {
  const long long most = std::min(4LL * atoms + 4096, 1LL << 30);
  while (static_cast<long long>(ncx) * ncy * ncz > most) {
    int& widest = ncx >= ncy && ncx >= ncz ? ncx : (ncy >= ncz ? ncy : ncz);
    widest = std::max(1, widest / 2);
  }
}

int cell_index(double reduced, int cells) {
  double u = (reduced + 1.0) * 0.5;  // box spans [0, 1)
  u -= std::floor(u);
  const int c = static_cast<int>(u * cells);
  return c < 0 ? 0 : (c >= cells ? cells - 1 : c);
}

// Nearest-image component of a reduced separation, in A.
double torus_component(double d, double half_edge) {
  return (d - 2.0 * std::floor(d * 0.5 + 0.5)) * half_edge;
}

double list_range(const State& s) { return largest_cutoff(s) + NEIGHBOUR_SKIN; }

// Sorts n distinct indices ascending. A short list goes by rank (each
// index lands at the count of smaller ones): no branch depends on the data,
// which beats a comparison sort at the few dozen candidates of an atom.
void sort_distinct(std::int32_t* v, int n) {
  constexpr int RANK_SORT_MAX = 128;
  if (n > RANK_SORT_MAX) {
    std::sort(v, v + n);
    return;
  }
  std::int32_t copy[RANK_SORT_MAX];
  std::copy(v, v + n, copy);
  for (int a = 0; a < n; ++a) {
    int rank = 0;
    for (int b = 0; b < n; ++b) rank += copy[b] < copy[a];
    v[rank] = copy[a];
  }
}

// Candidates of atom i: higher-index atoms within the list range, two fixed
// atoms excepted (they never interact). Writes them ascending into `out`
// (room for `room`) and returns their number, or -1 if they do not fit.
// Each cell's atoms above i are screened in chunks: the squared distances
// first, over the cell-ordered copies of the positions (a loop the compiler
// turns into vector code), then the selection.
int collect_candidates(const State& s, int i, double range_sq, std::int32_t* out, long long room) {
  constexpr int CHUNK = 64;
  const NeighbourState& nb = *s.nb;
  const std::int32_t cls_i = s.atoms.IMOB[i];
  const double x = s.atoms.X[i], y = s.atoms.Y[i], z = s.atoms.Z[i];
  const double bx = s.par.BX, by = s.par.BY, bz = s.par.BZ;
  int count = 0;
  for_each_nearby_cell(s, i, [&](const std::int32_t* first, const std::int32_t* last) {
    // a cell lists its atoms ascending: only its tail lies above i
    const std::int32_t* tail = std::upper_bound(first, last, i);
    const long long base = tail - nb.CELL_ATOM;
    const int len = static_cast<int>(last - tail);
    for (int c = 0; c < len; c += CHUNK) {
      const int m = std::min(CHUNK, len - c);
      const double* cx = nb.CELL_X + base + c;
      const double* cy = nb.CELL_Y + base + c;
      const double* cz = nb.CELL_Z + base + c;
      alignas(64) double d2[CHUNK];
      for (int k = 0; k < m; ++k) {
        const double dx = torus_component(cx[k] - x, bx);
        const double dy = torus_component(cy[k] - y, by);
        const double dz = torus_component(cz[k] - z, bz);
        d2[k] = dx * dx + dy * dy + dz * dz;
      }
      if (room - count < m) {  // too little room left for the chunk
        count = -1;
        return false;
      }
      // every candidate is written; only the kept ones advance the count
      for (int k = 0; k < m; ++k) {
        const int j = tail[c + k];
        out[count] = j;
        count += (d2[k] <= range_sq) & pair_interacts(cls_i, s.atoms.IMOB[j]);
      }
    }
    return true;
  });
  if (count > 0) sort_distinct(out, count);
  return count;
}

// Distance of atom i from the position its lists were made for, in A.
double displacement(const State& s, int i) {
  const NeighbourState& nb = *s.nb;
  const double dx = torus_component(s.atoms.X[i] - nb.XB[i], s.par.BX);
  const double dy = torus_component(s.atoms.Y[i] - nb.YB[i], s.par.BY);
  const double dz = torus_component(s.atoms.Z[i] - nb.ZB[i], s.par.BZ);
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Largest and second largest displacement, in A.
void two_largest_displacements(const State& s, double& first, double& second) {
  first = second = 0.0;
#pragma omp parallel
  {
    double f = 0.0, g = 0.0;
#pragma omp for schedule(static) nowait
    for (int i = 1; i <= s.atoms.N; ++i) {
      const double d = displacement(s, i);
      if (d > f) {
        g = f;
        f = d;
      } else if (d > g) {
        g = d;
      }
    }
#pragma omp critical(fe_displacements)
    {
      // maxima do not depend on the order in which threads arrive
      const double lo = std::min(f, first), hi = std::max(f, first);
      first = hi;
      second = std::max({second, g, lo});
    }
  }
}

// Two atoms whose displacements add up to less than this cannot have closed
// the skin between them.
double skin_bound() { return NEIGHBOUR_SKIN * (1.0 - REL_MARGIN) - ABS_MARGIN; }

bool lists_fit_box(const State& s) {
  const NeighbourState& nb = *s.nb;
  return nb.built && nb.n_built == s.atoms.N && nb.BXB == s.par.BX && nb.BYB == s.par.BY && nb.BZB == s.par.BZ;
}

// Reserves `count` slots after the lists in use; nullptr past RELIST_END.
std::int32_t* reserve_slots(NeighbourState& nb, long long count) {
  if (count > nb.RELIST_END - nb.SLOT_END) return nullptr;
  std::int32_t* at = nb.SLOT + nb.SLOT_END;
  nb.SLOT_END += count;
  return at;
}

// Puts m into the list of the lower atom j, in order, unless it is there:
// the list moves to the free slots with m inserted.
bool add_to_lower_list(NeighbourState& nb, int j, int m) {
  const std::int32_t* first = nb.SLOT + nb.START[j];
  const std::int32_t* last = first + nb.COUNT[j];
  const std::int32_t* at = std::lower_bound(first, last, m);
  if (at != last && *at == m) return true;
  std::int32_t* moved = reserve_slots(nb, nb.COUNT[j] + 1LL);
  if (moved == nullptr) return false;
  std::int32_t* out = std::copy(first, at, moved);
  *out++ = m;
  std::copy(at, last, out);
  nb.START[j] = moved - nb.SLOT;
  ++nb.COUNT[j];
  nb.LAST[j] = std::max(nb.LAST[j], m);
  return true;
}

// Makes the lists right for atom m at its present position, as if they had
// been built now, with a reach widened by half the skin: every other atom
// may have moved up to half the skin since its lists were made, so its
// present position is that far from the one the skin test measures from.
bool relist_atom(State& s, int m) {
  NeighbourState& nb = *s.nb;
  const double reach = (list_range(s) + 0.5 * NEIGHBOUR_SKIN) * (1.0 + REL_MARGIN) + ABS_MARGIN;
  const double reach_sq = reach * reach;
  const std::int32_t cls_m = s.atoms.IMOB[m];
  const double x = s.atoms.X[m], y = s.atoms.Y[m], z = s.atoms.Z[m];
  auto near = [&](int j) {
    if (!pair_interacts(cls_m, s.atoms.IMOB[j])) return false;
    const double dx = torus_component(s.atoms.X[j] - x, s.par.BX);
    const double dy = torus_component(s.atoms.Y[j] - y, s.par.BY);
    const double dz = torus_component(s.atoms.Z[j] - z, s.par.BZ);
    return dx * dx + dy * dy + dz * dz <= reach_sq;
  };
  for (int j = 1; j < m; ++j)
    if (near(j) && !add_to_lower_list(nb, j, m)) return false;
  // its own list: the higher atoms within reach, found in ascending order
  int count = 0;
  for (int j = m + 1; j <= s.atoms.N; ++j) count += near(j);
  std::int32_t* own = reserve_slots(nb, count);
  if (own == nullptr) return false;
  nb.START[m] = own - nb.SLOT;
  nb.COUNT[m] = count;
  nb.LAST[m] = 0;
  for (int j = m + 1; j <= s.atoms.N; ++j)
    if (near(j)) *own++ = nb.LAST[m] = j;
  nb.XB[m] = x;
  nb.YB[m] = y;
  nb.ZB[m] = z;
  ++nb.relists;
  return true;
}

// When the skin test fails because of a few fast atoms, relists just those:
// all others have moved less than half the skin, so no two of them can have
// closed it. False if there are too many or the slots run out.
bool relist_fast_atoms(State& s) {
  constexpr int MAX_FAST = 8;
  const double half = 0.5 * skin_bound();
  // each thread finds those of its share, the shares in thread order (a
  // static schedule), so that the fast atoms come in index order
  const int most_threads = omp_get_max_threads();
  std::vector<std::array<int, MAX_FAST>> found(static_cast<std::size_t>(most_threads));
  std::vector<int> counts(static_cast<std::size_t>(most_threads), 0);
#pragma omp parallel
  {
    const auto t = static_cast<std::size_t>(omp_get_thread_num());
#pragma omp for schedule(static)
    for (int i = 1; i <= s.atoms.N; ++i) {
      if (displacement(s, i) < half) continue;
      if (counts[t] < MAX_FAST) found[t][static_cast<std::size_t>(counts[t])] = i;
      ++counts[t];
    }
  }
  int nfast = 0;
  for (const int c : counts) nfast += c;
  if (nfast > MAX_FAST) return false;
  for (std::size_t t = 0; t < counts.size(); ++t)
    for (int k = 0; k < counts[t]; ++k)
      if (!relist_atom(s, found[t][static_cast<std::size_t>(k)])) return false;
  return true;
}

// Every pair within the cut-off now was within cut-off + skin when the
// lists were made.
bool skin_still_holds(const State& s) {
  double first, second;
  two_largest_displacements(s, first, second);
  return first + second < skin_bound();
}

// Candidates per atom the lists are first given room for: the atoms of half
// the list range's sphere at the structure's mean density, a quarter more
// for denser spots, and a few besides. Too few only costs a second build.
std::int64_t first_slot_estimate(const State& s, double range) {
  const double volume = 8.0 * s.par.BX * s.par.BY * s.par.BZ;
  const double n = s.atoms.N;
  const double sphere = 4.0 / 3.0 * 3.141592653589793 * range * range * range;
  const double half_sphere_atoms = std::min(0.5 * sphere * n / volume, 0.5 * n);
  return static_cast<std::int64_t>(n * (1.25 * half_sphere_atoms + 8.0)) + 4096;
}

// Each thread collects the lists of its range of atoms straight into its
// own share of the slots, from the share's start on. The shares leave gaps,
// which no pass reads and which, never written, cost no memory. False if a
// share had too little room.
bool collect_lists(State& s, double range_sq) {
  NeighbourState& nb = *s.nb;
  const int n = s.atoms.N;
  int overflow = 0;
  std::int64_t end = 0, packed = 0;
#pragma omp parallel reduction(max : end) reduction(+ : packed)
  {
    const long long t = omp_get_thread_num(), threads = omp_get_num_threads();
    const int lo = static_cast<int>(1 + n * t / threads), hi = static_cast<int>(n * (t + 1) / threads);
    const std::int64_t share_begin = nb.slots * t / threads, share_end = nb.slots * (t + 1) / threads;
    std::int64_t used = share_begin;
    for (int i = lo; i <= hi; ++i) {
      const int count = collect_candidates(s, i, range_sq, nb.SLOT + used, share_end - used);
      if (count < 0) {
#pragma omp atomic write
        overflow = 1;
        break;
      }
      nb.START[i] = used;
      nb.COUNT[i] = count;
      nb.LAST[i] = count > 0 ? nb.SLOT[used + count - 1] : 0;
      used += count;
    }
    end = used;
    packed = used - share_begin;
  }
  if (overflow) return false;
  nb.SLOT_END = end;
  nb.SLOT_PACKED = packed;
  return true;
}

// Builds the half list, in more room when it does not fit. Redone lists
// may then take a quarter more room than the build stored: past that a
// full build is cheaper than the memory, which would otherwise grow all run.
void build_half_list(State& s) {
  NeighbourState& nb = *s.nb;
  const int n = s.atoms.N;
  const double range = list_range(s) * (1.0 + REL_MARGIN) + ABS_MARGIN;
  const double range_sq = range * range;
  build_cell_grid(s, range);
  if (nb.slots == 0) reserve_slots_for(nb, first_slot_estimate(s, range));
  while (!collect_lists(s, range_sq)) {
    reserve_slots_for(nb, 2 * nb.slots);
    ++nb.grown;
  }
  nb.RELIST_END = nb.SLOT_END + nb.SLOT_PACKED / 4 + (1 << 18);
  reserve_slots_for(nb, nb.RELIST_END);
#pragma omp parallel for schedule(static)
  for (int i = 1; i <= n; ++i) {
    nb.XB[i] = s.atoms.X[i];
    nb.YB[i] = s.atoms.Y[i];
    nb.ZB[i] = s.atoms.Z[i];
  }
  nb.n_built = n;
  nb.BXB = s.par.BX;
  nb.BYB = s.par.BY;
  nb.BZB = s.par.BZ;
  nb.built = 1;
  ++nb.builds;
}

// Every per-atom array of the caches, laid out in `layout` for atoms 0 to n.
void lay_out(NeighbourState& nb, ArrayLayout& layout, std::size_t n) {
  const std::size_t len = n + 1;
  for (double** column : {&nb.XB, &nb.YB, &nb.ZB, &nb.EMB, &nb.EPAIR_ATOM, &nb.VIR_ATOM, &nb.CELL_X, &nb.CELL_Y, &nb.CELL_Z})
    layout.place(*column, len);
  layout.place(nb.START, len + 1);
  for (std::int32_t** column : {&nb.COUNT, &nb.LAST, &nb.NACT, &nb.NEMB, &nb.CELL_OF, &nb.CELL_ATOM})
    layout.place(*column, len);
  layout.place(nb.SUM4, len);
  layout.place(nb.POS4, len);
}

bool all_pairs_requested() {
  const char* v = std::getenv("FECASCADE_ALLPAIRS");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

std::unique_ptr<NeighbourState> make_neighbour_state(int n) {
  auto nb = std::make_unique<NeighbourState>();
  nb->all_pairs = all_pairs_requested();
  ArrayLayout sizes;
  lay_out(*nb, sizes, static_cast<std::size_t>(n));
  nb->per_atom_block = PageBlock(sizes.bytes());
  ArrayLayout places(nb->per_atom_block.data());
  lay_out(*nb, places, static_cast<std::size_t>(n));
  nb->atoms = n;
  return nb;
}

}  // namespace


NeighbourState& neighbour_state(State& s) {
  if (!s.nb || s.nb->atoms != s.atoms.N) s.nb = make_neighbour_state(s.atoms.N);
  return *s.nb;
}

void reserve_slots_for(NeighbourState& nb, std::int64_t count) {
  if (count <= nb.slots) return;
  nb.slot_store.reserve(static_cast<std::size_t>(count));
  nb.act_store.reserve(static_cast<std::size_t>(count));
  nb.epair_term_store.reserve(static_cast<std::size_t>(count));
  nb.SLOT = nb.slot_store.data();
  nb.ACT = nb.act_store.data();
  nb.EPAIR_TERM = nb.epair_term_store.data();
  nb.slots = count;
}

void refresh_half_list(State& s) {
  if (lists_fit_box(s) && (skin_still_holds(s) || relist_fast_atoms(s))) return;
  s.nb->built = 0;
  build_half_list(s);
}

void build_cell_grid(State& s, double range) {
  NeighbourState& nb = neighbour_state(s);
  nb.NCX = cells_along(s.par.BX, range);
  nb.NCY = cells_along(s.par.BY, range);
  nb.NCZ = cells_along(s.par.BZ, range);
  limit_cells(nb.NCX, nb.NCY, nb.NCZ, s.atoms.N);
  const int ncell = nb.NCX * nb.NCY * nb.NCZ;
  nb.cell_start_store.reserve(static_cast<std::size_t>(ncell) + 1);
  nb.CELL_START = nb.cell_start_store.data();
  std::fill(nb.CELL_START, nb.CELL_START + ncell + 1, 0);
  for (int i = 1; i <= s.atoms.N; ++i) {
    const int c = (cell_index(s.atoms.X[i], nb.NCX) * nb.NCY + cell_index(s.atoms.Y[i], nb.NCY)) * nb.NCZ +
                  cell_index(s.atoms.Z[i], nb.NCZ);
    nb.CELL_OF[i] = c;
    ++nb.CELL_START[c + 1];
  }
  for (int c = 0; c < ncell; ++c) nb.CELL_START[c + 1] += nb.CELL_START[c];
  // counting sort in index order: every cell lists its atoms ascending
  for (int i = 1; i <= s.atoms.N; ++i) {
    const int at = nb.CELL_START[nb.CELL_OF[i]]++;
    nb.CELL_ATOM[at] = i;
    nb.CELL_X[at] = s.atoms.X[i];
    nb.CELL_Y[at] = s.atoms.Y[i];
    nb.CELL_Z[at] = s.atoms.Z[i];
  }
  for (int c = ncell; c > 0; --c) nb.CELL_START[c] = nb.CELL_START[c - 1];
  nb.CELL_START[0] = 0;
}

}  // namespace fe
