// The one shared simulation state: fixed-capacity arrays and the run's
// scalars. Atom indices run from 1 to N; element 0 of every per-atom array
// is unused so that the code reads like the algorithm.
#pragma once

#include <cstdint>
#include <memory>

namespace fe {

inline constexpr int MAXATOM = 100000;   // atom capacity
inline constexpr int NSHELL = 100;       // distance shells of the pair histogram
inline constexpr int NA = MAXATOM + 1;   // per-atom array length (1-based)

// Analysis state carried by the pair pass from the first analysed step on.
struct AnalysisState {
  double SK, SUMS, SUMC, DRX2, DRY2, DRZ2, DR4, DR, VPA, FPDR;
  std::int64_t NGR[NSHELL + 1];
  std::int32_t NHIS[NA][NSHELL];  // NHIS[I][K-1]: shell K of atom I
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
};

struct StateDeleter {
  void operator()(State* s) const noexcept;
};
using StatePtr = std::unique_ptr<State, StateDeleter>;

// Allocates a zero-filled state on the heap. Pages that are never written
// (most of the histogram in a run without analysis) stay unmapped.
StatePtr make_state();

}  // namespace fe
