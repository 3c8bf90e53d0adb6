// The one shared simulation state: fixed-capacity arrays and the run's
// scalars. Atom indices run from 1 to N; element 0 of every per-atom array
// is unused so that the code reads like the algorithm.
#pragma once

#include <cstdint>
#include <memory>

#include "core/constants.hpp"

namespace fe {

inline constexpr int NSHELL = 100;       // distance shells of the pair histogram
inline constexpr int NA = MAXATOM + 1;   // per-atom array length (1-based)

// Analysis state carried by the pair pass from the first analysed step on.
struct AnalysisState {
  double SK, SUMS, SUMC, DRX2, DRY2, DRZ2, DR4, DR, VPA, FPDR;
  std::int64_t NGR[NSHELL + 1];
  std::int32_t NHIS[NA][NSHELL];  // NHIS[I][K-1]: shell K of atom I
};

// Neighbour storage of the force passes: a half list of candidate partners
// (higher index, ascending) per atom, built from a cell grid with a skin and
// kept while no two atoms can have closed the skin since; the pairs found
// within the cut-off at the last pair pass; and per-atom scratch. A few fast
// atoms get their lists redone in place of a full rebuild; redone lists go
// after the packed ones. Capacity is fixed; untouched pages cost no memory.
inline constexpr int NB_MAXSLOT = MAXATOM * 100;  // candidate pairs, all atoms
inline constexpr int NB_MAXCELL = 64 * 64 * 64;   // cells of the search grid

// How the atoms of a pass are split among threads: each thread takes a
// contiguous range whose share of the atoms follows how fast that thread
// got through its range last time.
inline constexpr int MAX_SPLIT = 64;  // beyond this many threads, equal shares
struct WorkSplit {
  std::int32_t threads;     // thread count the shares are for (0: none yet)
  double SHARE[MAX_SPLIT];  // fraction of the atoms of each thread
  double BUSY[MAX_SPLIT];   // its working time in the last pass, s
};

struct NeighbourState {
  std::int32_t built;       // 1 while the half list is usable
  std::int32_t n_built;     // atom count the list was built for
  std::int32_t used;        // 1 if the last pair pass used the list
  std::int32_t fallback_logged;
  std::int32_t all_iron;    // 1 if every atom is of species 1 (this evaluation)
  double BXB, BYB, BZB;     // box the list was built for
  std::int64_t builds, relists;  // full builds, and atoms relisted since
  double XB[NA], YB[NA], ZB[NA];  // reduced positions the lists were made for
  std::int32_t START[NA + 1];     // candidates of atom I: SLOT[START[I] ..
  std::int32_t COUNT[NA];         //   START[I] + COUNT[I])
  std::int32_t SLOT_PACKED;       // end of the lists the last build packed
  std::int32_t SLOT_END;          // first unused slot
  std::int32_t SLOT[NB_MAXSLOT];
  std::int32_t NACT[NA];          // interacting partners found by the pair pass:
  double EPAIR_TERM[NB_MAXSLOT];  //   their pair energies, from EPAIR_TERM[START[I]] on
  std::int32_t NEMB[NA];          // those within reach of the density functions,
  std::int32_t ACT[NB_MAXSLOT];   //   stored from ACT[START[I]] on
  double EMB[NA];                 // embedding energy per atom
  // per-atom sums of a force pass (x, y, z and, in the pair pass, the
  // density) side by side, so that a partner's update touches one line
  alignas(64) double SUM4[NA][4];
  // reduced position of each atom and, once the pair pass is done, its
  // embedding derivative (the only copy of it): what a pass reads of a
  // partner, in one line
  alignas(64) double POS4[NA][4];
  WorkSplit pair_split, embed_split;
  // cell grid scratch
  std::int32_t NCX, NCY, NCZ;
  std::int32_t CELL_OF[NA];
  std::int32_t CELL_START[NB_MAXCELL + 1];
  std::int32_t CELL_ATOM[NA];
  double CELL_X[NA], CELL_Y[NA], CELL_Z[NA];  // reduced positions in CELL_ATOM order
};

struct State {
  // positions: current, previous step, next step, start
  double X[NA], Y[NA], Z[NA];
  double XOLD[NA], YOLD[NA], ZOLD[NA];
  double XNEW[NA], YNEW[NA], ZNEW[NA];
  double XREF[NA], YREF[NA], ZREF[NA];
  // velocities: current, and the stored starting velocity V(I,K)
  double VX[NA], VY[NA], VZ[NA];
  double V[NA][3];
  // forces: pair part and embedding part
  double FX[NA], FY[NA], FZ[NA];
  double FX2[NA], FY2[NA], FZ2[NA];
  double RHO[NA];
  // displacement since the last thermal start
  double SDX[NA], SDY[NA], SDZ[NA];
  std::int32_t ITYPE[NA], IMOB[NA];

  std::int32_t N;
  double BX, BY, BZ;
  double A0, DT, DT2H, DTSQ, HDTI;
  double AM1, AM2;
  double RC11, RC22, RC12;
  double RHOB1, RHOB2;
  double TEMP, VDRIFT, EPSB;
  std::int32_t NSTEP, NSTART;
  double EUNIT, BK;
  std::int32_t IST, IYST;
  double EKTT;
  double EPAIR, EEMB, ENERGY;
  double ALFX, ALFY, ALFZ;
  std::int32_t ISEED;
  std::int32_t NDIG1, NDIG2, NDIG3;

  AnalysisState an;
  NeighbourState nb;
};

struct StateDeleter {
  void operator()(State* s) const noexcept;
};
using StatePtr = std::unique_ptr<State, StateDeleter>;

// Allocates a zero-filled state on the heap. Pages that are never written
// (most of the histogram in a run without analysis) stay unmapped.
StatePtr make_state();

}  // namespace fe
