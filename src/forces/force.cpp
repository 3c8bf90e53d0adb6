// The two passes of a force evaluation (equations of the potential in
// potential/potential.hpp).
//
// Pair pass (FORCE). For every pair i < j within the cut-off, not both fixed,
// with d = r_j - r_i the separation to the nearest image and r = |d|:
//   F_i   += (phi'(r) EUNIT / r) d,   F_j -= the same      (FX, FY, FZ)
//   rho_i += f_{s_j}(r),              rho_j += f_{s_i}(r)   (RHO)
//   EPAIR += phi(r)
// Embedding pass (FORC2). With ~rho_i the density atom i is embedded in (its
// rho_i if free, RHOB1 or RHOB2 by species if boundary or fixed), for the
// same pairs:
//   F2_i += (F'(~rho_i) f'_{s_j}(r) + F'(~rho_j) f'_{s_i}(r)) (EUNIT / r) d,
//   F2_j -= the same                                         (FX2, FY2, FZ2)
//   EEMB  = sum_i F_{s_i}(~rho_i)   (atom N with its own rho_N, whatever its class)
// With a setfl table in the state (State::table, potential/tabulated.hpp)
// the same passes use its functions by species in place of the built-in
// ones: phi, phi' from table->pair (for ENG); the density atom i receives,
// f_{s_j}(r) above, is rho_{s_j -> s_i}(r) (table->density(s_j, s_i, r);
// in the eam/fs form it differs from rho_{s_i -> s_j}); F, F' from
// table->embedding (for EAM, DEAM); and in the embedding pass
//   F2_i += (F'(~rho_i) rho'_{s_j -> s_i}(r) + F'(~rho_j) rho'_{s_i -> s_j}(r)) (EUNIT / r) d.
// The pairs are those LAMMPS counts, r^2 < cutoff^2 with the table's
// cut-off (TableLaw), for pair, density and embedding alike; the classes'
// rules stay (RHOB1, RHOB2 are then in the table's density unit). The
// table's energies are in eV and its slopes in eV/A, as the built-in ones.
// For free atoms F + F2 = -grad E: forces in eV/A times EUNIT, g A/s^2, so
// that force over mass is an acceleration in A/s^2. The positions are reduced
// (each coordinate divided by the half edge of its axis) from the start of
// FORCE until the caller's restore_positions; separations come back in A.
//
// Determinism. Every result is, to the bit, that of the reference scan of all
// pairs (pair_pass_all_pairs, embedding_pass_all_pairs), for any thread count:
// - Per-atom sums take their terms in the scan's order: atom k first from its
//   lower-index partners i, ascending, then from its higher-index partners j,
//   ascending. Each thread owns a contiguous range of atoms and scans it in
//   that order; before that it applies, in ascending order of the lower atom,
//   the pairs that atoms of lower ranges form with its own (evaluating them
//   again gives the same bits). Where the ranges meet changes nothing.
// - EPAIR adds the pair energies in the scan's order (i ascending, j
//   ascending): the thread holding atom 1 adds its own as it goes, the others
//   store theirs (EPAIR_TERM). EEMB adds the atoms' embedding energies in
//   index order. Each is one chain of dependent additions that no second
//   thread can shorten: add_energy_terms works through what is left of them
//   after the passes, in pieces if the caller likes (see force.hpp).
//   With blocked energy sums (State::energy_order, the protocol's) each atom
//   adds its own pair energies instead, in the same order, and EPAIR and
//   EEMB are blocked sums over the atoms (core/blocked_sum.hpp), which the
//   threads share: the scan forms the same per-atom terms and blocks.
//   Such an evaluation also adds up the virial, sum over pairs of -r dU/dr
//   (pair and embedding parts), per atom as it goes and then in blocks.
// - The neighbour list finds exactly the scan's pairs within the cut-off
//   (forces/neighbours.hpp); the lane kernels (potential/lanes.hpp) make each
//   lane's operations those of the scalar functions, and four sums kept side
//   by side are added lane by lane, which is adding each one.
// - The embedding pass visits only pairs within DEN_REACH: the others add a
//   term of +0.0 or -0.0, which changes no sum. With a table it visits the
//   pairs within the table's density reach (TabulatedPotential::density_reach:
//   the cut-off, unless every density table is zero from a shorter distance on). The table's batches (pair_batch<true>,
//   embedding_batch<true>) keep the same order of sums; which kind of batch
//   a pass runs is chosen once per pass, so the built-in path is unchanged.
// Buffers of the caches (NeighbourState) that one pass leaves for the next:
// - POS4[i]: the reduced position of atom i and, once the pair pass has its
//   densities complete, the embedding derivative F'(~rho_i) in place 3.
// - SUM4[i]: the running sums of atom i, {F, rho} in the pair pass, then
//   {F2, unused} in the embedding pass; each pass clears its own range.
// - ACT from START[i] on, NEMB[i] of them: the partners of atom i within
//   DEN_REACH, found by the pair pass, visited by the embedding pass.
// - EMB[i]: the embedding energy of atom i, from the pair pass's last loop.
// - The half list (SLOT, START, COUNT) stays from evaluation to evaluation
//   while the skin holds.
#include "forces/force.hpp"

#include <omp.h>

#if defined(__AVX512F__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/blocked_sum.hpp"
#include "core/classes.hpp"
#include "core/error.hpp"
#include "forces/analysis.hpp"
#include "forces/distance.hpp"
#include "forces/neighbours.hpp"
#include "forces/split.hpp"
#include "potential/lanes.hpp"
#include "potential/potential.hpp"
#include "potential/tabulated.hpp"

namespace fe {
namespace {

[[noreturn]] void zero_separation(const State& s, int i, int j) {
  throw FatalError("atoms " + std::to_string(file_number_of(s, i)) + " and " + std::to_string(file_number_of(s, j)) +
                   " sit at the same position at step " + std::to_string(s.counters.IST) +
                   "; the pair force is undefined");
}

// The functions of the potential the passes evaluate, with the pair set
// each one counts: the built-in law (pairs with r <= their cut-off by
// species), or the state's setfl table (see TableLaw).
struct BuiltInLaw {
  const State& s;
  bool within(int it, int jt, double r, double, double, double) const { return r <= pair_cutoff(s, it, jt); }
  void pair(int it, int jt, double r, double& e, double& de) const { ENG(it, jt, r, e, de); }
  // density an atom of species `from` gives an atom of species `at`, and its slope
  double density(int from, int, double r) const { return DEN(r, from); }
  double density_slope(int from, int, double r) const { return DDEN(r, from); }
  double embedding(int species, double rho) const { return EAM(rho, species); }
  double embedding_slope(int species, double rho) const { return DEAM(rho, species); }
};

// A setfl table counts, for pair, density and embedding alike, the pairs
// LAMMPS counts: r^2 < cutoff^2, strictly, with r^2 = (dy^2 + dx^2) + dz^2
// formed from the separation as DISTANCE forms r (so r = sqrt(r^2) to the
// bit). The classes' rules stay: a boundary or fixed atom embeds in RHOB1 or
// RHOB2, then in the table's density unit.
struct TableLaw {
  const TabulatedPotential& t;
  double cutoff_squared;
  explicit TableLaw(const State& s) : t(*s.table), cutoff_squared(s.table->cutoff() * s.table->cutoff()) {}
  bool within(int, int, double, double dx, double dy, double dz) const {
    return within_squared((dy * dy + dx * dx) + dz * dz);
  }
  bool within_squared(double r_squared) const { return r_squared < cutoff_squared; }
  void pair(int it, int jt, double r, double& e, double& de) const { t.pair(it, jt, r, e, de); }
  double density(int from, int at, double r) const { return t.density(from, at, r); }
  double density_slope(int from, int at, double r) const { return t.density_slope(from, at, r); }
  double embedding(int species, double rho) const {
    double f, df;
    t.embedding(species, rho, f, df);
    return f;
  }
  double embedding_slope(int species, double rho) const {
    double f, df;
    t.embedding(species, rho, f, df);
    return df;
  }
};

// The virial of an evaluation with blocked sums, from the atoms' terms.
void add_up_virial(State& s) {
  NeighbourState& nb = *s.nb;
  nb.virial = -blocked_sum(s.atoms.N, [&](int i) { return nb.VIR_ATOM[i]; });
  nb.virial_ready = 1;
}

// Reference passes: every pair of atoms, scattered in the scan order.
template <class Law>
void pair_pass_all_pairs(State& s, Outputs& out, const Law& law) {
  const bool analysed = analysis_active(s);
  if (s.counters.IST == 0) s.an.SK = 0.0;
  if (analysed) analysis_prepare(s);
  const int n = s.atoms.N;
  const bool blocked = s.energy_order == EnergyOrder::Blocked;
  double epair = 0.0;
  for (int i = 1; i <= n; ++i) {
    s.atoms.FX[i] = s.atoms.FY[i] = s.atoms.FZ[i] = 0.0;
    s.atoms.RHO[i] = 0.0;
    s.atoms.X[i] = s.atoms.X[i] / s.par.BX;
    s.atoms.Y[i] = s.atoms.Y[i] / s.par.BY;
    s.atoms.Z[i] = s.atoms.Z[i] / s.par.BZ;
  }
  for (int i = 1; i <= n; ++i) {
    const int it = s.atoms.ITYPE[i];
    double atom_epair = 0.0, atom_virial = 0.0;  // for blocked sums
    for (int j = i + 1; j <= n; ++j) {
      if (!pair_interacts(s.atoms.IMOB[i], s.atoms.IMOB[j])) continue;
      const int jt = s.atoms.ITYPE[j];
      double r, dx, dy, dz;
      DISTANCE(s, i, j, r, dx, dy, dz);
      if (law.within(it, jt, r, dx, dy, dz)) {
        if (r == 0.0) zero_separation(s, i, j);
        double e, de;
        law.pair(it, jt, r, e, de);
        const double f = (de * EUNIT) / r;
        s.atoms.FX[i] += f * dx;
        s.atoms.FY[i] += f * dy;
        s.atoms.FZ[i] += f * dz;
        s.atoms.RHO[i] += law.density(jt, it, r);
        s.atoms.FX[j] -= f * dx;
        s.atoms.FY[j] -= f * dy;
        s.atoms.FZ[j] -= f * dz;
        s.atoms.RHO[j] += law.density(it, jt, r);
        epair += e;
        atom_epair += e;
        atom_virial += f * (r * r);
      }
      if (analysed) analysis_pair(s, i, j, r);
    }
    if (blocked) {
      s.nb->EPAIR_ATOM[i] = atom_epair;
      s.nb->VIR_ATOM[i] = atom_virial * (1.0 / EUNIT);
    }
    if (analysed) analysis_atom(s, i);
  }
  s.dyn.EPAIR = blocked ? blocked_sum(n, [&](int i) { return s.nb->EPAIR_ATOM[i]; }) : epair;
  if (analysed) analysis_complete(s, out);
}

template <class Law>
void embedding_pass_all_pairs(State& s, const Law& law) {
  const int n = s.atoms.N;
  const bool blocked = s.energy_order == EnergyOrder::Blocked;
  double eemb = 0.0;
  for (int i = 1; i <= n; ++i) s.atoms.FX2[i] = s.atoms.FY2[i] = s.atoms.FZ2[i] = 0.0;
  for (int i = 1; i <= n; ++i) {
    const int it = s.atoms.ITYPE[i];
    double ri = s.atoms.RHO[i];
    double atom_virial = 0.0;
    if (i != n) {
      ri = used_density(s, i);
      const double dfi = law.embedding_slope(it, ri);
      for (int j = i + 1; j <= n; ++j) {
        if (!pair_interacts(s.atoms.IMOB[i], s.atoms.IMOB[j])) continue;
        const int jt = s.atoms.ITYPE[j];
        double r, dx, dy, dz;
        DISTANCE(s, i, j, r, dx, dy, dz);
        if (law.within(it, jt, r, dx, dy, dz)) {
          if (r == 0.0) zero_separation(s, i, j);
          const double rj = used_density(s, j);
          const double dfj = law.embedding_slope(jt, rj);
          const double drhoj = law.density_slope(jt, it, r);  // of what j gives i
          const double drhoi = law.density_slope(it, jt, r);  // of what i gives j
          const double ux = (dx * EUNIT) / r;
          const double uy = (dy * EUNIT) / r;
          const double uz = (dz * EUNIT) / r;
          const double fp = dfi * drhoj + dfj * drhoi;
          atom_virial += fp * r;
          s.atoms.FX2[i] += fp * ux;
          s.atoms.FY2[i] += fp * uy;
          s.atoms.FZ2[i] += fp * uz;
          s.atoms.FX2[j] -= fp * ux;
          s.atoms.FY2[j] -= fp * uy;
          s.atoms.FZ2[j] -= fp * uz;
        }
      }
    }
    const double embedding = law.embedding(it, ri);
    eemb += embedding;
    if (blocked) {
      s.nb->EMB[i] = embedding;
      s.nb->VIR_ATOM[i] += atom_virial;
    }
  }
  if (blocked) {
    eemb = blocked_sum(n, [&](int i) { return s.nb->EMB[i]; });
    add_up_virial(s);
  }
  s.dyn.EEMB = eemb;
}

void pair_pass_all_pairs(State& s, Outputs& out) {
  if (s.table)
    pair_pass_all_pairs(s, out, TableLaw(s));
  else
    pair_pass_all_pairs(s, out, BuiltInLaw{s});
}

void embedding_pass_all_pairs(State& s) {
  if (s.table)
    embedding_pass_all_pairs(s, TableLaw(s));
  else
    embedding_pass_all_pairs(s, BuiltInLaw{s});
}

// The list passes below: the same sums as the scan above, in its order (see
// the determinism notes at the top).


// The part of a partner list (ascending by index) that lies in [lo, hi].
struct PartnerSpan {
  const std::int32_t *from, *to;
};

PartnerSpan partners_within(const std::int32_t* begin, const std::int32_t* end, int lo, int hi) {
  const std::int32_t* from = end;
  while (from > begin && from[-1] >= lo) --from;  // the span sits near the end
  const std::int32_t* to = from;
  while (to < end && *to <= hi) ++to;
  return {from, to};
}

// First pair (in scan order) found at zero separation, if any.
struct ZeroPair {
  int i = 0, j = 0;
  void note(int a, int b) {
    if (i == 0 || a < i || (a == i && b < j)) {
      i = a;
      j = b;
    }
  }
};

// Candidates of one atom are handled in batches: separations first, then
// the potential of the pairs within the cut-off, lane-wise, then the sums in
// ascending partner order.
constexpr int BATCH = 64;

// The kept pairs are packed by whole vectors, whose last lanes may run a
// vector's width past the last pair.
constexpr int BATCH_ROOM = BATCH + lanes::WIDTH;

struct PairBatch {
  alignas(64) double r[BATCH_ROOM];
  alignas(64) double dx[BATCH_ROOM], dy[BATCH_ROOM], dz[BATCH_ROOM];
  alignas(64) double f[BATCH], e[BATCH], den_i[BATCH], den_j[BATCH];
  // what each pair adds to the sums of atom i, {f dx, f dy, f dz, density},
  // and to those of the partner, {-f dx, -f dy, -f dz, density}
  alignas(64) double own[BATCH][4], other[BATCH][4];
  std::int32_t j[BATCH_ROOM];
  int n;
};

// Four values side by side, as one atom's sums are stored.
typedef double Row __attribute__((vector_size(4 * sizeof(double))));

inline Row load_row(const double* p) {
  Row v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void store_row(double* p, Row v) { std::memcpy(p, &v, sizeof v); }

// sum += term, entry by entry.
inline void add_row(double* sum, const double* term) { store_row(sum, load_row(sum) + load_row(term)); }

// rows[k] = {a[k], b[k], c[k], d[k]} for the WIDTH lanes.
inline void interleave(lanes::Real a, lanes::Real b, lanes::Real c, lanes::Real d, double (*rows)[4]) {
  static_assert(lanes::WIDTH == 8);
  const lanes::Real ab_low = __builtin_shufflevector(a, b, 0, 8, 1, 9, 2, 10, 3, 11);
  const lanes::Real ab_high = __builtin_shufflevector(a, b, 4, 12, 5, 13, 6, 14, 7, 15);
  const lanes::Real cd_low = __builtin_shufflevector(c, d, 0, 8, 1, 9, 2, 10, 3, 11);
  const lanes::Real cd_high = __builtin_shufflevector(c, d, 4, 12, 5, 13, 6, 14, 7, 15);
  lanes::store(rows[0], __builtin_shufflevector(ab_low, cd_low, 0, 1, 8, 9, 2, 3, 10, 11));
  lanes::store(rows[2], __builtin_shufflevector(ab_low, cd_low, 4, 5, 12, 13, 6, 7, 14, 15));
  lanes::store(rows[4], __builtin_shufflevector(ab_high, cd_high, 0, 1, 8, 9, 2, 3, 10, 11));
  lanes::store(rows[6], __builtin_shufflevector(ab_high, cd_high, 4, 5, 12, 13, 6, 7, 14, 15));
}

// The rows WIDTH pairs add to atom i's sums, {f dx, f dy, f dz, own},
// and to their partners', {-f dx, -f dy, -f dz, other}: a partner's terms
// are negated and added, which is subtracting them, bit for bit.
inline void term_rows(lanes::Real f, lanes::Real dx, lanes::Real dy, lanes::Real dz, lanes::Real own,
                      lanes::Real other, double (*own_rows)[4], double (*other_rows)[4]) {
  const lanes::Real fx = f * dx, fy = f * dy, fz = f * dz;
  interleave(fx, fy, fz, own, own_rows);
  interleave(-fx, -fy, -fz, other, other_rows);
}

// The columns of the rows of atoms j[0..8): a[k] = rows[j[k]][0], b[k] = ...
inline void columns8(const double (*rows)[4], const std::int32_t* j, lanes::Real& a, lanes::Real& b,
                     lanes::Real& c, lanes::Real& d) {
  static_assert(lanes::WIDTH == 8);
  auto two = [&](int p, int q) -> lanes::Real {
    return __builtin_shufflevector(load_row(rows[p]), load_row(rows[q]), 0, 1, 2, 3, 4, 5, 6, 7);
  };
  const lanes::Real r01 = two(j[0], j[1]), r23 = two(j[2], j[3]);
  const lanes::Real r45 = two(j[4], j[5]), r67 = two(j[6], j[7]);
  // {a0 a2 c0 c2 a1 a3 c1 c3} and so on
  const lanes::Real ac_low = __builtin_shufflevector(r01, r23, 0, 8, 2, 10, 4, 12, 6, 14);
  const lanes::Real bd_low = __builtin_shufflevector(r01, r23, 1, 9, 3, 11, 5, 13, 7, 15);
  const lanes::Real ac_high = __builtin_shufflevector(r45, r67, 0, 8, 2, 10, 4, 12, 6, 14);
  const lanes::Real bd_high = __builtin_shufflevector(r45, r67, 1, 9, 3, 11, 5, 13, 7, 15);
  a = __builtin_shufflevector(ac_low, ac_high, 0, 4, 1, 5, 8, 12, 9, 13);
  c = __builtin_shufflevector(ac_low, ac_high, 2, 6, 3, 7, 10, 14, 11, 15);
  b = __builtin_shufflevector(bd_low, bd_high, 0, 4, 1, 5, 8, 12, 9, 13);
  d = __builtin_shufflevector(bd_low, bd_high, 2, 6, 3, 7, 10, 14, 11, 15);
}

// Columns of the rows of atoms j[0..m): a[k] = rows[j[k]][0], b[k] = ...;
// the columns have room for m rounded up to whole vectors.
void gather_rows(const double (*rows)[4], const std::int32_t* j, int m, double* a, double* b, double* c,
                 double* d) {
  int k = 0;
  for (; k + lanes::WIDTH <= m; k += lanes::WIDTH) {
    lanes::Real va, vb, vc, vd;
    columns8(rows, j + k, va, vb, vc, vd);
    lanes::store(a + k, va);
    lanes::store(b + k, vb);
    lanes::store(c + k, vc);
    lanes::store(d + k, vd);
  }
  for (; k < m; ++k) {
    a[k] = rows[j[k]][0];
    b[k] = rows[j[k]][1];
    c[k] = rows[j[k]][2];
    d[k] = rows[j[k]][3];
  }
}

// Separations (as DISTANCE gives them) from atom i to the eight atoms
// j[0..8), lane-wise, and the fourth entry of each partner's row.
struct Separations8 {
  lanes::Real dx, dy, dz, r, w;
};

// The helpers of the per-pair loops are inlined into them (ALWAYS_INLINE):
// called once per batch, they handed their vectors over through memory, a
// tenth of a pass's time.
#define ALWAYS_INLINE __attribute__((always_inline)) inline

ALWAYS_INLINE Separations8 separations8(const State& s, int i, const std::int32_t* j) {
  auto component = [](lanes::Real d, double half_edge) {  // as periodic_component
    const lanes::Real n = lanes::trunc(d);
    return ((d - n) - n) * lanes::splat(half_edge);
  };
  lanes::Real x, y, z;
  Separations8 o;
  columns8(s.nb->POS4, j, x, y, z, o.w);
  o.dx = component(x - lanes::splat(s.atoms.X[i]), s.par.BX);
  o.dy = component(y - lanes::splat(s.atoms.Y[i]), s.par.BY);
  o.dz = component(z - lanes::splat(s.atoms.Z[i]), s.par.BZ);
  o.r = lanes::sqrt((o.dy * o.dy + o.dx * o.dx) + o.dz * o.dz);
  return o;
}

// With one cut-off for every pair: the separations of whole vectors of
// candidates and the pairs among them within the cut-off, appended to the
// batch in order. Returns the number of candidates looked at; the tail
// shorter than a vector is left to the caller.
int select_within_one_cutoff(const State& s, int i, const std::int32_t* first, int m, PairBatch& b) {
  int k = 0;
#if defined(__AVX512F__) && defined(__AVX512VL__)
  const __m512d limit = _mm512_set1_pd(s.par.RC11);
  int n = b.n;  // a local count: the stores below could otherwise alias it
  for (; k + 8 <= m; k += 8) {
    const Separations8 sep = separations8(s, i, first + k);
    const __m512d r = sep.r, dx = sep.dx, dy = sep.dy, dz = sep.dz;
    const __mmask8 keep = _mm512_cmp_pd_mask(r, limit, _CMP_LE_OQ);
    _mm512_storeu_pd(b.r + n, _mm512_maskz_compress_pd(keep, r));
    _mm512_storeu_pd(b.dx + n, _mm512_maskz_compress_pd(keep, dx));
    _mm512_storeu_pd(b.dy + n, _mm512_maskz_compress_pd(keep, dy));
    _mm512_storeu_pd(b.dz + n, _mm512_maskz_compress_pd(keep, dz));
    const __m256i jv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + k));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(b.j + n), _mm256_maskz_compress_epi32(keep, jv));
    n += __builtin_popcount(keep);
  }
  b.n = n;
#else
  (void)s, (void)i, (void)first, (void)m, (void)b;
#endif
  return k;
}

// Keeps the candidates in [first, last) of atom i that lie within their
// cut-off, in order, with their separations as DISTANCE gives them. With one
// cut-off, whole vectors of candidates go in one pass; the rest (or all of
// them, with cut-offs by species) get their separations first, then the
// pairs within the cut-off are kept without a branch on the data.
ALWAYS_INLINE void select_pairs(const State& s, int i, const std::int32_t* first, const std::int32_t* last,
                                PairBatch& b) {
  const int m = static_cast<int>(last - first);
  const bool one_cutoff = s.par.RC11 == s.par.RC12 && s.par.RC12 == s.par.RC22;
  b.n = 0;
  const int done = one_cutoff ? select_within_one_cutoff(s, i, first, m, b) : 0;
  first += done;
  const int rest = m - done;
  alignas(64) double r[BATCH], dx[BATCH], dy[BATCH], dz[BATCH];
  alignas(64) double xj[BATCH_ROOM], yj[BATCH_ROOM], zj[BATCH_ROOM], unused[BATCH_ROOM];
  gather_rows(s.nb->POS4, first, rest, xj, yj, zj, unused);
  const double xi = s.atoms.X[i], yi = s.atoms.Y[i], zi = s.atoms.Z[i];
  for (int k = 0; k < rest; ++k) {
    dx[k] = periodic_component(xj[k] - xi, s.par.BX);
    dy[k] = periodic_component(yj[k] - yi, s.par.BY);
    dz[k] = periodic_component(zj[k] - zi, s.par.BZ);
    r[k] = std::sqrt((dy[k] * dy[k] + dx[k] * dx[k]) + dz[k] * dz[k]);
  }
  const int it = s.atoms.ITYPE[i];
  int n = b.n;
  for (int k = 0; k < rest; ++k) {
    const int j = first[k];
    b.j[n] = j;
    b.r[n] = r[k];
    b.dx[n] = dx[k];
    b.dy[n] = dy[k];
    b.dz[n] = dz[k];
    n += r[k] <= (one_cutoff ? s.par.RC11 : pair_cutoff(s, it, s.atoms.ITYPE[j]));
  }
  b.n = n;
}

// The pair law and density of a vector of pairs, the sums started past the
// knots that no lane reaches (each would add -0.0 on every lane). In a
// crystal no pair is as close as the third knot (2.4 A, also the first
// density knot), and the partners come in index order, which groups them:
// half the vectors hold no pair of the first shell (none within 2.8 A) and a
// third none of the first two (none within 3.7 A), needing 6 and 3 of the 13
// knots.
inline void pair_law_from_shortest(lanes::Real r, lanes::Real& e, lanes::Real& de, lanes::Real& den) {
  static_assert(pot::KNOT_R[2] == pot::DEN_R[0] && pot::DEN_R[1] < pot::KNOT_R[9]);
  const double shortest = lanes::smallest(r);
  if (shortest > pot::KNOT_R[9]) {  // 3.7 A
    lanes::iron_pair_knots<10>(r, e, de);
    den = lanes::iron_density<2>(r);
  } else if (shortest > pot::KNOT_R[6]) {  // 2.8 A
    lanes::iron_pair_knots<7>(r, e, de);
    den = lanes::iron_density<1>(r);
  } else if (shortest > pot::KNOT_R[2]) {  // 2.4 A
    lanes::iron_pair_knots<3>(r, e, de);
    den = lanes::iron_density<1>(r);
  } else {
    lanes::iron_pair_knots(r, e, de);
    den = lanes::iron_density(r);
  }
}

// Pair energy, force factor and densities of every pair in the batch.
ALWAYS_INLINE void pair_potential(const State& s, int i, PairBatch& b) {
  const int it = s.atoms.ITYPE[i];
  for (int k = b.n; k % lanes::WIDTH != 0; ++k) b.r[k] = CUTOFF;  // idle lanes
  const lanes::Real eu = lanes::splat(EUNIT), join = lanes::splat(pot::R_JOIN);
  lanes::Mask joined = {};  // lanes at or inside the joining radius
  for (int k = 0; k < b.n; k += lanes::WIDTH) {
    const lanes::Real r = lanes::load(b.r + k);
    lanes::Real e, de, den;
    pair_law_from_shortest(r, e, de, den);
    lanes::store(b.e + k, e);
    lanes::store(b.f + k, (de * eu) / r);
    lanes::store(b.den_i + k, den);
    lanes::store(b.den_j + k, den);
    joined |= r <= join;
  }
  bool all_beyond_join = true;
  for (int k = 0; k < lanes::WIDTH; ++k) all_beyond_join = all_beyond_join && joined[k] == 0;
  const bool all_iron = s.nb->all_iron;
  const bool lanes_cover_all = all_iron && it == IRON && all_beyond_join;
  // pairs the lanes do not cover: short range, or not two iron atoms
  for (int k = 0; k < b.n && !lanes_cover_all; ++k) {
    const int jt = all_iron ? 1 : s.atoms.ITYPE[b.j[k]];
    if (it == IRON && jt == IRON && b.r[k] > pot::R_JOIN) continue;
    double de;
    ENG(it, jt, b.r[k], b.e[k], de);
    b.f[k] = (de * EUNIT) / b.r[k];
    b.den_i[k] = DEN(b.r[k], jt);
    b.den_j[k] = DEN(b.r[k], it);
  }
  for (int k = 0; k < b.n; k += lanes::WIDTH)
    term_rows(lanes::load(b.f + k), lanes::load(b.dx + k), lanes::load(b.dy + k), lanes::load(b.dz + k),
              lanes::load(b.den_i + k), lanes::load(b.den_j + k), b.own + k, b.other + k);
}

// With a setfl table: the candidates within its cut-off (as TableLaw
// counts them), with their separations as DISTANCE gives them.
// Whole vectors of candidates go in one pass (as select_within_one_cutoff),
// the rest one by one.
ALWAYS_INLINE void select_pairs_table(const State& s, const TableLaw& law, int i, const std::int32_t* first,
                                      const std::int32_t* last, PairBatch& b) {
  int m = static_cast<int>(last - first);
  int n = 0;
#if defined(__AVX512F__) && defined(__AVX512VL__)
  const __m512d limit = _mm512_set1_pd(law.cutoff_squared);
  for (; m >= 8; m -= 8, first += 8) {
    const Separations8 sep = separations8(s, i, first);
    const __m512d r = sep.r, dx = sep.dx, dy = sep.dy, dz = sep.dz;
    const __m512d rsq = lanes::Real((sep.dy * sep.dy + sep.dx * sep.dx) + sep.dz * sep.dz);
    const __mmask8 keep = _mm512_cmp_pd_mask(rsq, limit, _CMP_LT_OQ);  // law.within_squared, lane-wise
    _mm512_storeu_pd(b.r + n, _mm512_maskz_compress_pd(keep, r));
    _mm512_storeu_pd(b.dx + n, _mm512_maskz_compress_pd(keep, dx));
    _mm512_storeu_pd(b.dy + n, _mm512_maskz_compress_pd(keep, dy));
    _mm512_storeu_pd(b.dz + n, _mm512_maskz_compress_pd(keep, dz));
    const __m256i jv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(b.j + n), _mm256_maskz_compress_epi32(keep, jv));
    n += __builtin_popcount(keep);
  }
#endif
  alignas(64) double xj[BATCH_ROOM], yj[BATCH_ROOM], zj[BATCH_ROOM], unused[BATCH_ROOM];
  gather_rows(s.nb->POS4, first, m, xj, yj, zj, unused);
  const double xi = s.atoms.X[i], yi = s.atoms.Y[i], zi = s.atoms.Z[i];
  for (int k = 0; k < m; ++k) {
    const double dx = periodic_component(xj[k] - xi, s.par.BX);
    const double dy = periodic_component(yj[k] - yi, s.par.BY);
    const double dz = periodic_component(zj[k] - zi, s.par.BZ);
    b.j[n] = first[k];
    b.r[n] = std::sqrt((dy * dy + dx * dx) + dz * dz);
    b.dx[n] = dx;
    b.dy[n] = dy;
    b.dz[n] = dz;
    n += law.within_squared((dy * dy + dx * dx) + dz * dz);
  }
  b.n = n;
}

// Where eight distances fall on the grid that every table in r shares: the
// piece of each lane (0-based: its interval's number, 1-based, is floor(p)
// held within [1, last], as SetflSpline::place finds it) and the fraction
// of it.
struct GridPlaces {
  lanes::Real fraction;
#if defined(__AVX512F__)
  __m512i offset;  // bytes from a table's first piece to the lane's
  // the lanes whose pieces are read; the others are known to be zero
  // pieces (beyond a density's reach) and give +0.0 without a read
  __mmask8 read = 0xff;
#else
  std::int32_t interval[lanes::WIDTH];
#endif
};

ALWAYS_INLINE GridPlaces grid_places(const SetflSpline& grid, lanes::Real r) {
  const lanes::Real one = lanes::splat(1.0), last = lanes::splat(grid.points() - 1);
  const lanes::Real p = r * lanes::splat(grid.inverse_spacing()) + one;
  lanes::Real m = p < last ? lanes::trunc(p) : last;
  m = p >= one ? m : one;
  const lanes::Real fraction = p - m;
  GridPlaces at;
  at.fraction = one < fraction ? one : fraction;  // std::min(fraction, 1.0)
#if defined(__AVX512F__)
  const __m512i piece = _mm512_sub_epi64(_mm512_cvttpd_epi64(m), _mm512_set1_epi64(1));  // m is a whole number
  at.offset = _mm512_mullo_epi64(piece, _mm512_set1_epi64(sizeof(SetflSpline::Piece)));
#else
  for (int l = 0; l < lanes::WIDTH; ++l) at.interval[l] = static_cast<std::int32_t>(m[l]) - 1;
#endif
  return at;
}

// The tables of the eight lanes: one for all (a pair of elements in every
// lane, as in a crystal of one element), or each lane its own.
struct LaneTables {
  const SetflSpline::Piece* table[lanes::WIDTH];
  bool same;
};

// Whether two lanes' tables are one table in every lane (the density each
// of two atoms of one element gives the other): one look-up serves both.
ALWAYS_INLINE bool one_table(const LaneTables& a, const LaneTables& b) {
  return a.same && b.same && a.table[0] == b.table[0];
}

// Each lane's coefficients of its piece: coefficient `Field` (the member's
// place in the piece) of every lane, gathered in one instruction with
// AVX-512 (scalar loads stored side by side and read back as a vector would
// stall on the way from the stores to the load).
template <int Field>
ALWAYS_INLINE lanes::Real coefficient(const LaneTables& tables, const GridPlaces& at) {
  static_assert(Field >= 0 && Field < 7);
#if defined(__AVX512F__)
  // (the masked form, every lane set, keeps GCC 12 from warning about the
  // plain one's undefined source)
  const __m512d none = _mm512_setzero_pd();
  if (tables.same)
    return _mm512_mask_i64gather_pd(none, at.read, at.offset,
                                    reinterpret_cast<const double*>(tables.table[0]) + Field, 1);
  const __m512i bases = _mm512_loadu_si512(static_cast<const void*>(tables.table));
  const __m512i addresses = _mm512_add_epi64(_mm512_add_epi64(bases, at.offset), _mm512_set1_epi64(8 * Field));
  return _mm512_mask_i64gather_pd(none, at.read, addresses, nullptr, 1);
#else
  alignas(64) double c[lanes::WIDTH];
  for (int l = 0; l < lanes::WIDTH; ++l)
    c[l] = reinterpret_cast<const double*>(tables.table[l] + at.interval[l])[Field];
  return lanes::load(c);
#endif
}

// Value and slope of each lane's own table at its place, with the
// operations of SetflSpline::value and slope.
ALWAYS_INLINE lanes::Real spline_values(const LaneTables& tables, const GridPlaces& at) {
  static_assert(offsetof(SetflSpline::Piece, c3) == 3 * sizeof(double) && sizeof(SetflSpline::Piece) == 7 * sizeof(double));
  const lanes::Real p = at.fraction;
  return ((coefficient<3>(tables, at) * p + coefficient<4>(tables, at)) * p + coefficient<5>(tables, at)) * p +
         coefficient<6>(tables, at);
}

ALWAYS_INLINE lanes::Real spline_slopes(const LaneTables& tables, const GridPlaces& at) {
  const lanes::Real p = at.fraction;
  return (coefficient<0>(tables, at) * p + coefficient<1>(tables, at)) * p + coefficient<2>(tables, at);
}

// Pair energy, force factor and densities of every pair in the batch, from
// the table, lane-wise with the operations of SetflPotential::pair and
// density (one place on the grid serves all three tables); the idle lanes
// of the last vector add nothing.
ALWAYS_INLINE void pair_potential_table(const State& s, int i, PairBatch& b) {
  const TabulatedPotential& t = *s.table;
  const SetflPotential& file = t.file();
  const int own = t.element(s.atoms.ITYPE[i]);
  const SetflSpline& grid = file.pair_table(own, own);
  for (int k = b.n; k % lanes::WIDTH != 0; ++k) b.r[k] = 1.0;  // idle lanes: any distance
  const lanes::Real eu = lanes::splat(EUNIT), one = lanes::splat(1.0);
  [[maybe_unused]] const lanes::Real reach = lanes::splat(t.density_reach());
  for (int k = 0; k < b.n; k += lanes::WIDTH) {
    LaneTables r_phi, to_i, to_j;
    r_phi.same = to_i.same = to_j.same = true;
    for (int l = 0; l < lanes::WIDTH; ++l) {
      const int other = k + l < b.n ? t.element(s.atoms.ITYPE[b.j[k + l]]) : own;
      r_phi.table[l] = file.pair_table(own, other).pieces();
      to_i.table[l] = file.density_table(other, own).pieces();
      to_j.table[l] = file.density_table(own, other).pieces();
      r_phi.same = to_i.same = to_j.same = r_phi.same && other == own;
    }
    const lanes::Real r = lanes::load(b.r + k);
    const GridPlaces at = grid_places(grid, r);
    // phi = z / r, phi' = (z' - phi) / r as SetflPotential::pair_from_r_phi
    const lanes::Real recip = one / r;
    const lanes::Real phi = spline_values(r_phi, at) * recip;
    const lanes::Real dphi = spline_slopes(r_phi, at) * recip - phi * recip;
    lanes::store(b.e + k, phi);
    lanes::store(b.f + k, (dphi * eu) / r);
#if defined(__AVX512F__)
    // a zero piece gives +0.0 or -0.0, either of which leaves a density
    // sum (from +0.0) as it is: the pieces beyond the reach are not read
    GridPlaces near = at;
    near.read = _mm512_cmp_pd_mask(r, reach, _CMP_LT_OQ);
#else
    const GridPlaces& near = at;
#endif
    const lanes::Real den_i = spline_values(to_i, near);
    lanes::store(b.den_i + k, den_i);
    lanes::store(b.den_j + k, one_table(to_i, to_j) ? den_i : spline_values(to_j, near));
  }
  for (int k = b.n; k % lanes::WIDTH != 0; ++k) b.f[k] = b.den_i[k] = b.den_j[k] = b.dx[k] = b.dy[k] = b.dz[k] = 0.0;
  for (int k = 0; k < b.n; k += lanes::WIDTH)
    term_rows(lanes::load(b.f + k), lanes::load(b.dx + k), lanes::load(b.dy + k), lanes::load(b.dz + k),
              lanes::load(b.den_i + k), lanes::load(b.den_j + k), b.own + k, b.other + k);
}

// The batch of candidates [first, last) of atom i within the cut-off, with
// its pair terms: by the built-in law, or (TABLE) by the state's table.
template <bool TABLE>
ALWAYS_INLINE void pair_batch(const State& s, int i, const std::int32_t* first, const std::int32_t* last,
                              PairBatch& b) {
  if constexpr (TABLE) {
    select_pairs_table(s, TableLaw(s), i, first, last, b);
    pair_potential_table(s, i, b);
  } else {
    select_pairs(s, i, first, last, b);
    pair_potential(s, i, b);
  }
}

// Pair pass over the atoms [lo, hi]; returns the sum of the pair energies
// of its pairs when the range starts at atom 1 (the head of the global
// sum), else stores them for the serial sum.
template <bool TABLE>
double pair_pass_range(State& s, AtomRange range, ZeroPair& zero) {
  NeighbourState& nb = *s.nb;
  const auto [lo, hi] = range;
  double(*sums)[4] = nb.SUM4;
  for (int i = lo; i <= hi; ++i) store_row(sums[i], Row{});
  PairBatch b;
  for (int i = 1; i < lo; ++i) {
    if (nb.LAST[i] < lo) continue;  // its list ends below this range
    auto [from, to] = partners_within(nb.SLOT + nb.START[i], nb.SLOT + nb.START[i] + nb.COUNT[i], lo, hi);
    for (; from < to; from += BATCH) {
      pair_batch<TABLE>(s, i, from, std::min(from + BATCH, to), b);
      for (int k = 0; k < b.n; ++k) {
        add_row(sums[b.j[k]], b.other[k]);
      }
    }
  }
  const bool blocked = s.energy_order == EnergyOrder::Blocked;
  const bool head = lo == 1 && !blocked;
  const double density_reach = TABLE ? s.table->density_reach() : pot::DEN_REACH;
  double epair = 0.0;
  for (int i = lo; i <= hi; ++i) {
    const std::int64_t first = nb.START[i], last = first + nb.COUNT[i];
    Row own = load_row(sums[i]);
    int active = 0, embedding = 0;
    double atom_epair = 0.0, atom_virial = 0.0;
    for (std::int64_t c = first; c < last; c += BATCH) {
      pair_batch<TABLE>(s, i, nb.SLOT + c, nb.SLOT + std::min(c + BATCH, last), b);
      for (int k = 0; k < b.n; ++k) {
        const int j = b.j[k];
        if (b.r[k] == 0.0) zero.note(i, j);
        own += load_row(b.own[k]);
        if (j <= hi) add_row(sums[j], b.other[k]);
        nb.ACT[first + embedding] = j;
        embedding += TABLE ? b.r[k] < density_reach : b.r[k] <= density_reach;
        if (blocked) {
          atom_epair += b.e[k];
          atom_virial += b.f[k] * (b.r[k] * b.r[k]);
        } else if (head)
          epair += b.e[k];
        else
          nb.EPAIR_TERM[first + active] = b.e[k];
        ++active;
      }
    }
    if (blocked) {
      nb.EPAIR_ATOM[i] = atom_epair;
      nb.VIR_ATOM[i] = atom_virial * (1.0 / EUNIT);
    }
    store_row(sums[i], own);
    nb.NACT[i] = active;
    nb.NEMB[i] = embedding;
  }
  for (int i = lo; i <= hi; ++i) {
    s.atoms.FX[i] = sums[i][0];
    s.atoms.FY[i] = sums[i][1];
    s.atoms.FZ[i] = sums[i][2];
    s.atoms.RHO[i] = sums[i][3];
  }
  return epair;
}

// Embedding derivative and energy of atom i from its final density.
void embedding_values(State& s, int i) {
  // atom n, which has no higher partner, keeps its own density for its
  // embedding energy whatever its class
  const double used = used_density(s, i);
  s.nb->POS4[i][3] = DEAM(used, s.atoms.ITYPE[i]);
  s.nb->EMB[i] = EAM(i == s.atoms.N ? s.atoms.RHO[i] : used, s.atoms.ITYPE[i]);
}

void embedding_values_table(State& s, int i) {
  const TabulatedPotential& t = *s.table;
  const int it = s.atoms.ITYPE[i];
  const double used = used_density(s, i);
  double f, df;
  t.embedding(it, used, f, df);
  s.nb->POS4[i][3] = df;
  if (i == s.atoms.N) t.embedding(it, s.atoms.RHO[i], f, df);
  s.nb->EMB[i] = f;
}

// Nothing left to add: the all-pairs passes and the blocked
// sums add the energies up within the evaluation.
void mark_energy_sums_complete(State& s) {
  s.nb->epair_next_atom = s.nb->eemb_next_atom = s.atoms.N + 1;
}

// The pair pass; once every density is complete, the threads work out the
// embedding values. The pair energies that the ranges after the first
// stored are added up during the embedding pass.
void pair_pass_list(State& s) {
  NeighbourState& nb = *s.nb;
  const int n = s.atoms.N;
  double epair = 0.0;
  int head_end = n;
  ZeroPair zero;
  int threads = 1;
#pragma omp parallel
  {
    const double started = omp_get_wtime();
    const AtomRange range = split_range(nb.pair_split, n);
    ZeroPair mine;
    const double sum = s.table ? pair_pass_range<true>(s, range, mine) : pair_pass_range<false>(s, range, mine);
    split_note_busy(nb.pair_split, omp_get_wtime() - started);
#pragma omp critical(fe_pair_pass)
    {
      threads = omp_get_num_threads();
      if (range.lo == 1 && range.hi >= 1) {  // the range holding atom 1 (others may be empty)
        epair = sum;
        head_end = range.hi;
      }
      if (mine.i != 0) zero.note(mine.i, mine.j);
    }
#pragma omp barrier
    if (s.table)
      for (int i = range.lo; i <= range.hi; ++i) embedding_values_table(s, i);
    else
      for (int i = range.lo; i <= range.hi; ++i) embedding_values(s, i);
  }
  split_adapt(nb.pair_split, threads);
  if (zero.i != 0) zero_separation(s, zero.i, zero.j);
  if (s.energy_order == EnergyOrder::Blocked) {
    s.dyn.EPAIR = blocked_sum(n, [&](int i) { return nb.EPAIR_ATOM[i]; });
    s.dyn.EEMB = blocked_sum(n, [&](int i) { return nb.EMB[i]; });
    mark_energy_sums_complete(s);
    return;
  }
  // the head of the pair-energy sum; add_energy_terms adds the rest
  s.dyn.EPAIR = epair;
  s.dyn.EEMB = 0.0;
  nb.epair_next_atom = head_end + 1;
  nb.epair_next_term = head_end < n ? nb.START[head_end + 1] : 0;
  nb.eemb_next_atom = 1;
}

// Histogram of the analysis: each atom counts its own partners within the
// histogram range, so no two threads touch the same counters; the counts
// are those of the scan, where each pair counts once at each of its atoms.
void histogram_list(State& s) {
  build_cell_grid(s, HIST_RANGE * (1.0 + 1e-9) + 1e-9);
  const double bound = (HIST_RANGE * HIST_RANGE) * (1.0 + 1e-12);
#pragma omp parallel for schedule(dynamic, 64)
  for (int a = 1; a <= s.atoms.N; ++a) {
    for_each_nearby_atom(s, a, [&](int b) {
      if (b == a || !pair_interacts(s.atoms.IMOB[a], s.atoms.IMOB[b])) return;
      const int i = std::min(a, b), j = std::max(a, b);
      const double dx = periodic_component(s.atoms.X[j] - s.atoms.X[i], s.par.BX);
      const double dy = periodic_component(s.atoms.Y[j] - s.atoms.Y[i], s.par.BY);
      const double dz = periodic_component(s.atoms.Z[j] - s.atoms.Z[i], s.par.BZ);
      const double rsq = (dy * dy + dx * dx) + dz * dz;
      if (rsq > bound) return;
      analysis_count(s, a, std::sqrt(rsq));
    });
  }
}

// Embedding force terms of a batch of interacting partners of atom i.
struct EmbedBatch {
  alignas(64) double r[BATCH], ux[BATCH], uy[BATCH], uz[BATCH], fp[BATCH];
  // {fp ux, fp uy, fp uz, 0} for atom i, the negated forces for the partner
  alignas(64) double own[BATCH][4], other[BATCH][4];
  std::int32_t j[BATCH];
  int n;
};

void embed_rows(EmbedBatch& b) {
  const lanes::Real zero = lanes::splat(0.0);
  for (int k = 0; k < b.n; k += lanes::WIDTH)
    term_rows(lanes::load(b.fp + k), lanes::load(b.ux + k), lanes::load(b.uy + k), lanes::load(b.uz + k), zero,
              zero, b.own + k, b.other + k);
}

// The embedding terms of the partners [first, last) of atom i, eight at a
// time (a short last vector is filled up with a real partner and ignored).
ALWAYS_INLINE void embed_batch(const State& s, int i, const std::int32_t* first, const std::int32_t* last,
                               EmbedBatch& b) {
  const int it = s.atoms.ITYPE[i];
  const double dfi = s.nb->POS4[i][3];
  b.n = static_cast<int>(last - first);
  // whole vectors by fixed-size copies (a copy of any length would be a call
  // to memmove for each batch), then the last one with its idle lanes
  int whole = 0;
  for (; whole + lanes::WIDTH <= b.n; whole += lanes::WIDTH)
    std::memcpy(b.j + whole, first + whole, lanes::WIDTH * sizeof *first);
  for (int k = whole; k < b.n || k % lanes::WIDTH != 0; ++k)
    b.j[k] = k < b.n ? first[k] : first[0];  // idle lanes: any real partner
  double* const r = b.r;
  const lanes::Real eu = lanes::splat(EUNIT), dfi_lanes = lanes::splat(dfi);
  for (int k = 0; k < b.n; k += lanes::WIDTH) {
    const Separations8 sep = separations8(s, i, b.j + k);
    const lanes::Real dx = sep.dx, dy = sep.dy, dz = sep.dz, rv = sep.r, dfj = sep.w;
    const lanes::Real drho =
        lanes::smallest(rv) > pot::DEN_R[0] ? lanes::iron_density_slope<1>(rv) : lanes::iron_density_slope(rv);
    lanes::store(r + k, rv);
    lanes::store(b.ux + k, (dx * eu) / rv);
    lanes::store(b.uy + k, (dy * eu) / rv);
    lanes::store(b.uz + k, (dz * eu) / rv);
    lanes::store(b.fp + k, dfi_lanes * drho + dfj * drho);
  }
  // pairs with an atom that is not iron
  if (!s.nb->all_iron) {
    for (int k = 0; k < b.n; ++k) {
      const int jt = s.atoms.ITYPE[b.j[k]];
      if (it == IRON && jt == IRON) continue;
      b.fp[k] = dfi * DDEN(r[k], jt) + s.nb->POS4[b.j[k]][3] * DDEN(r[k], it);
    }
  }
  embed_rows(b);
}

// The same with the state's table (the partners the pair pass found within
// its density reach), lane-wise with the operations of
// SetflPotential::density_slope.
ALWAYS_INLINE void embed_batch_table(const State& s, int i, const std::int32_t* first, const std::int32_t* last,
                                     EmbedBatch& b) {
  const TabulatedPotential& t = *s.table;
  const SetflPotential& file = t.file();
  const int own = t.element(s.atoms.ITYPE[i]);
  const SetflSpline& grid = file.pair_table(own, own);  // every table in r has its grid
  b.n = static_cast<int>(last - first);
  for (int k = 0; k < b.n || k % lanes::WIDTH != 0; ++k)
    b.j[k] = k < b.n ? first[k] : first[0];  // idle lanes: any real partner, with no force
  const lanes::Real eu = lanes::splat(EUNIT), dfi = lanes::splat(s.nb->POS4[i][3]);
  for (int k = 0; k < b.n; k += lanes::WIDTH) {
    const Separations8 sep = separations8(s, i, b.j + k);
    LaneTables to_i, to_j;
    to_i.same = to_j.same = true;
    for (int l = 0; l < lanes::WIDTH; ++l) {
      const int other = t.element(s.atoms.ITYPE[b.j[k + l]]);
      to_i.table[l] = file.density_table(other, own).pieces();
      to_j.table[l] = file.density_table(own, other).pieces();
      to_i.same = to_j.same = to_i.same && other == own;
    }
    const GridPlaces at = grid_places(grid, sep.r);
    lanes::store(b.r + k, sep.r);
    lanes::store(b.ux + k, (sep.dx * eu) / sep.r);
    lanes::store(b.uy + k, (sep.dy * eu) / sep.r);
    lanes::store(b.uz + k, (sep.dz * eu) / sep.r);
    const lanes::Real slope_i = spline_slopes(to_i, at);
    const lanes::Real slope_j = one_table(to_i, to_j) ? slope_i : spline_slopes(to_j, at);
    lanes::store(b.fp + k, dfi * slope_i + sep.w * slope_j);
  }
  for (int k = b.n; k % lanes::WIDTH != 0; ++k) b.fp[k] = 0.0;
  embed_rows(b);
}

template <bool TABLE>
ALWAYS_INLINE void embedding_batch(const State& s, int i, const std::int32_t* first, const std::int32_t* last,
                                   EmbedBatch& b) {
  if constexpr (TABLE)
    embed_batch_table(s, i, first, last, b);
  else
    embed_batch(s, i, first, last, b);
}

// Only the partners within reach of the density functions are visited: the
// others give a force term of exactly +0.0 or -0.0 (a finite embedding
// derivative times +0.0), and adding a zero to a sum that started at +0.0
// never changes it (such a sum is +0.0 or non-zero, never -0.0).
template <bool TABLE>
void embedding_pass_range(State& s, AtomRange range) {
  NeighbourState& nb = *s.nb;
  const auto [lo, hi] = range;
  double(*sums)[4] = nb.SUM4;
  for (int i = lo; i <= hi; ++i) store_row(sums[i], Row{});
  EmbedBatch b;
  for (int i = 1; i < lo; ++i) {
    if (nb.LAST[i] < lo) continue;  // no candidate, so no partner, in this range
    auto [from, to] = partners_within(nb.ACT + nb.START[i], nb.ACT + nb.START[i] + nb.NEMB[i], lo, hi);
    for (; from < to; from += BATCH) {
      embedding_batch<TABLE>(s, i, from, std::min(from + BATCH, to), b);
      for (int k = 0; k < b.n; ++k) {
        add_row(sums[b.j[k]], b.other[k]);
      }
    }
  }
  const bool blocked = s.energy_order == EnergyOrder::Blocked;
  for (int i = lo; i <= hi; ++i) {
    Row own = load_row(sums[i]);
    double atom_virial = 0.0;
    const std::int64_t first = nb.START[i], last = first + nb.NEMB[i];
    for (std::int64_t c = first; c < last; c += BATCH) {
      embedding_batch<TABLE>(s, i, nb.ACT + c, nb.ACT + std::min(c + BATCH, last), b);
      for (int k = 0; k < b.n; ++k) {
        own += load_row(b.own[k]);
        const int j = b.j[k];
        if (j <= hi) add_row(sums[j], b.other[k]);
        if (blocked) atom_virial += b.fp[k] * b.r[k];
      }
    }
    store_row(sums[i], own);
    if (blocked) nb.VIR_ATOM[i] += atom_virial;
  }
  for (int i = lo; i <= hi; ++i) {
    s.atoms.FX2[i] = sums[i][0];
    s.atoms.FY2[i] = sums[i][1];
    s.atoms.FZ2[i] = sums[i][2];
  }
}

void embedding_pass_list(State& s) {
  NeighbourState& nb = *s.nb;
  const int n = s.atoms.N;
  int threads = 1;
#pragma omp parallel
  {
#pragma omp single nowait
    threads = omp_get_num_threads();
    const double started = omp_get_wtime();
    const AtomRange range = split_range(nb.embed_split, n);
    if (s.table)
      embedding_pass_range<true>(s, range);
    else
      embedding_pass_range<false>(s, range);
    split_note_busy(nb.embed_split, omp_get_wtime() - started);
  }
  split_adapt(nb.embed_split, threads);
  if (s.energy_order == EnergyOrder::Blocked) add_up_virial(s);
}

const char* all_pairs_setting() { return std::getenv("FECASCADE_ALLPAIRS"); }

bool only_iron(const State& s) {
  bool iron = true;
#pragma omp parallel for schedule(static) reduction(&& : iron)
  for (int i = 1; i <= s.atoms.N; ++i) iron = iron && s.atoms.ITYPE[i] == IRON;
  return iron;
}

void reduce_positions(State& s) {
#pragma omp parallel
  {
    const auto [lo, hi] = step_share(s);
    for (int i = lo; i <= hi; ++i) {
      s.atoms.X[i] = s.atoms.X[i] / s.par.BX;
      s.atoms.Y[i] = s.atoms.Y[i] / s.par.BY;
      s.atoms.Z[i] = s.atoms.Z[i] / s.par.BZ;
      s.nb->POS4[i][0] = s.atoms.X[i];
      s.nb->POS4[i][1] = s.atoms.Y[i];
      s.nb->POS4[i][2] = s.atoms.Z[i];
    }
  }
}

}  // namespace

// Host density an atom uses in the embedding pass: its own for a free atom,
// the fixed density of its species for a boundary or fixed atom (which the
// structure reader allows only for iron and helium).
double used_density(const State& s, int i) {
  if (takes_fixed_density(s.atoms.IMOB[i])) {
    if (s.atoms.ITYPE[i] == IRON) return s.par.RHOB1;
    if (s.atoms.ITYPE[i] == HELIUM) return s.par.RHOB2;
    return 0.0;
  }
  return s.atoms.RHO[i];
}

double embedding_slope(const State& s, std::int32_t species, double rho) {
  return s.table ? TableLaw(s).embedding_slope(species, rho) : DEAM(rho, species);
}

void FORCE(State& s, Outputs& out) {
  NeighbourState& nb = neighbour_state(s);
  nb.used = 0;
  nb.virial_ready = 0;
  mark_energy_sums_complete(s);
  if (nb.all_pairs) {
    pair_pass_all_pairs(s, out);
    return;
  }
  reduce_positions(s);
  refresh_half_list(s);
  s.nb->used = 1;
  s.nb->all_iron = only_iron(s);
  const bool analysed = analysis_active(s);
  if (s.counters.IST == 0) s.an.SK = 0.0;
  if (analysed) analysis_prepare(s);
  pair_pass_list(s);
  if (analysed) {
    histogram_list(s);
    for (int i = 1; i <= s.atoms.N; ++i) analysis_atom(s, i);
    analysis_complete(s, out);
  }
}

void embedding_pass(State& s) {
  if (s.nb && s.nb->used)
    embedding_pass_list(s);
  else
    embedding_pass_all_pairs(s);
}

void FORC2(State& s) {
  embedding_pass(s);
  finish_energy_sums(s);
}

void finish_energy_sums(State& s) {
  while (!add_energy_terms(s, std::numeric_limits<int>::max())) {
  }
}

bool energy_sums_complete(const State& s) {
  if (!s.nb) return true;  // no evaluation yet
  return s.nb->epair_next_atom > s.atoms.N && s.nb->eemb_next_atom > s.atoms.N;
}

// Two chains of dependent additions, whatever the thread count: the pair
// energies in the scan's order (the first range's were added during the
// pair pass, the others' stored), and the embedding energies in index order.
bool add_energy_terms(State& s, int most) {
  if (!s.nb) return true;  // no list evaluation: the scan's sums are complete
  NeighbourState& nb = *s.nb;
  const int n = s.atoms.N;
  double epair = s.dyn.EPAIR;
  while (most > 0 && nb.epair_next_atom <= n) {
    const int i = nb.epair_next_atom;
    const std::int64_t end = nb.START[i] + nb.NACT[i];
    const std::int64_t stop = end - nb.epair_next_term <= most ? end : nb.epair_next_term + most;
    for (std::int64_t k = nb.epair_next_term; k < stop; ++k) epair += nb.EPAIR_TERM[k];
    most -= static_cast<int>(stop - nb.epair_next_term);
    nb.epair_next_term = stop;
    if (stop == end) {
      nb.epair_next_atom = i + 1;
      if (i < n) nb.epair_next_term = nb.START[i + 1];
    }
  }
  s.dyn.EPAIR = epair;
  double eemb = s.dyn.EEMB;
  const int last = nb.eemb_next_atom + std::min(most, n + 1 - nb.eemb_next_atom);
  for (int i = nb.eemb_next_atom; i < last; ++i) eemb += nb.EMB[i];
  nb.eemb_next_atom = last;
  s.dyn.EEMB = eemb;
  return energy_sums_complete(s);
}

void restore_positions(State& s) {
#pragma omp parallel
  {
    const auto [lo, hi] = step_share(s);
    for (int i = lo; i <= hi; ++i) {
      s.atoms.X[i] = s.par.BX * s.atoms.X[i];
      s.atoms.Y[i] = s.par.BY * s.atoms.Y[i];
      s.atoms.Z[i] = s.par.BZ * s.atoms.Z[i];
    }
  }
}

std::string all_pairs_setting_warning() {
  const char* v = all_pairs_setting();
  if (v == nullptr || std::strcmp(v, "1") == 0 || std::strcmp(v, "0") == 0 || v[0] == '\0') return "";
  return "FECASCADE_ALLPAIRS='" + std::string(v) +
         "' is not understood: 1 makes every force evaluation scan all pairs, 0 or unset uses the neighbour "
         "list; going on with the neighbour list";
}

}  // namespace fe
