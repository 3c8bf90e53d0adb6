// The run state, in parts: the parameters (read-only once the inputs are
// read), the atoms, the counters, the run's scalar dynamics, the accumulators
// of the analysis and the caches of the force passes. Everything a run needs
// to go on from a step lies in the first five; the caches only save work and
// change no result. Atom indices run from 1 to N; element 0 of every per-atom
// array is unused so that the code reads like the algorithm.
//
// Units: lengths A, times s, masses g, energies eV (kinetic energies and
// forces in g A^2/s^2 and g A/s^2, eV times EUNIT), temperatures K.
#pragma once

#include <cstdint>
#include <memory>

#include "core/constants.hpp"

namespace fe {

inline constexpr int NSHELL = 100;       // distance shells of the pair histogram
inline constexpr int NA = MAXATOM + 1;   // per-atom array length (1-based)

// The mass of an atom of the species, g: iron's or the other species'.
inline double species_mass(std::int32_t species, double iron_mass, double other_mass) {
  return species == IRON ? iron_mass : other_mass;
}

// The parameters of the run: what the two input files set and the program
// fixes. Written only while the inputs are read; read-only after that.
struct Parameters {
  double A0;                // lattice constant, A (LATTICE_CONSTANT)
  double DT;                // time step, s
  double AM1, AM2;          // masses of species 1 and 2, g (ATOM_MASS)
  double RC11, RC22, RC12;  // pair cut-offs iron-iron, helium-any, iron-helium, A (CUTOFF)
  double RHOB1, RHOB2;      // host density a boundary or fixed atom of species 1, 2 embeds in
  double TEMP;              // target temperature, K
  double VDRIFT;            // drift velocity of boundary atoms along y, A/s (zero)
  double EPSB;              // how far beyond a box face an atom may lie before it is wrapped, A
  double BX, BY, BZ;        // half box edges, A; the box spans -BX..BX and so on
  std::int32_t NSTEP;       // last step
  std::int32_t NSTART;      // first analysed step

  double mass(std::int32_t species) const { return species_mass(species, AM1, AM2); }

  // Derived from the time step, each in this one place.
  double half_dt_squared() const { return (DT * 0.5) * DT; }  // DT^2/2, s^2
  double dt_squared() const { return DT * DT; }                // DT^2, s^2
  double inverse_two_dt() const { return 0.5 / DT; }           // 1/(2 DT), 1/s
};

// The atoms: N of them, in fixed-capacity arrays.
struct Atoms {
  // positions, A: current (X), one step back (XOLD), the next step's (XNEW),
  // and where the run began (XREF)
  double X[NA], Y[NA], Z[NA];
  double XOLD[NA], YOLD[NA], ZOLD[NA];
  double XNEW[NA], YNEW[NA], ZNEW[NA];
  double XREF[NA], YREF[NA], ZREF[NA];
  // velocities, A/s: current, and the starting velocity of each thermal
  // start, V[I][K] for axis K (atom 1's is the launch velocity)
  double VX[NA], VY[NA], VZ[NA];
  double V[NA][3];
  // forces, g A/s^2, of the last evaluation: pair part and embedding part;
  // host density of each atom (recomputed at the head of every step)
  double FX[NA], FY[NA], FZ[NA];
  double FX2[NA], FY2[NA], FZ2[NA];
  double RHO[NA];
  // displacement of each free atom since the last thermal start, summed
  // over the analysed steps, A
  double SDX[NA], SDY[NA], SDZ[NA];
  std::int32_t ITYPE[NA];  // species (Species: IRON, HELIUM)
  std::int32_t IMOB[NA];   // class (AtomClass: FREE, BOUNDARY, FIXED)
  std::int32_t LINE[NA];   // line of the structure file the atom's values begin on, for messages
  std::int32_t N;          // number of atoms
};

// Where the run stands.
struct Counters {
  std::int32_t IST;        // step
  std::int32_t IYST;       // corrector passes done in the step, 0 to 4
  std::int32_t ISEED;      // state of the random generator, 0 to 2^20 - 1
  std::int32_t snapshots;  // snapshots written so far
};

// The run's scalar dynamics.
struct Dynamics {
  double EKTT;              // target kinetic energy per axis of the thermostat, g A^2/s^2
  double EPAIR, EEMB;       // pair and embedding energy of the last evaluation, eV
  double ENERGY;            // potential energy EPAIR + EEMB, eV
  double ALFX, ALFY, ALFZ;  // friction coefficients of the thermostat per axis, 1/s
};

// The structure analysis, carried by the pair pass from the first analysed
// step on. SK, NHIS and (at the last step) NGR accumulate over the analysed
// steps; the other sums are made afresh at each analysed evaluation.
struct AnalysisState {
  double SK;                  // sum over analysed steps of |S(k)|^2 along z
  double SUMS, SUMC;          // sums of sin and cos of k z over the atoms, k = 4 pi / A0
  double DRX2, DRY2, DRZ2;    // sums (then means) of squared displacements per axis, A^2
  double DR4;                 // sum of (squared displacement)^2, A^4, then the moment ratio
  double DR;                  // width of a histogram shell, A
  double VPA;                 // product of the half edges per atom, A^3
  double FPDR;                // 4 pi DR, A
  std::int64_t NGR[NSHELL + 1];   // pairs in shell K over all atoms and analysed steps
  std::int32_t NHIS[NA][NSHELL];  // NHIS[I][K-1]: partners of atom I in shell K
};

// The caches of the force passes, which change no result: a run going on
// without them builds them afresh. Neighbour storage: a half list of candidate partners
// (higher index, ascending) per atom, built from a cell grid with a skin and
// kept while no two atoms can have closed the skin since; the pairs found
// within the cut-off at the last pair pass; and per-atom scratch. A few fast
// atoms get their lists redone in place of a full rebuild; redone lists go
// after the packed ones. Capacity is fixed; untouched pages cost no memory.
inline constexpr int NB_MAXSLOT = MAXATOM * 100;  // candidate pairs, all atoms
inline constexpr int NB_MAX_CELLS_PER_AXIS = 64;  // cells of the search grid along an axis
inline constexpr int NB_MAXCELL = NB_MAX_CELLS_PER_AXIS * NB_MAX_CELLS_PER_AXIS * NB_MAX_CELLS_PER_AXIS;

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
  std::int32_t LAST[NA];          // highest candidate of atom I (0: none), so that a
                                  //   thread finds the lower atoms reaching its range
                                  //   without reading every list
  std::int32_t SLOT_PACKED;       // end of the lists the last build packed
  std::int32_t SLOT_END;          // first unused slot
  std::int32_t SLOT[NB_MAXSLOT];
  std::int32_t NACT[NA];          // interacting partners found by the pair pass:
  double EPAIR_TERM[NB_MAXSLOT];  //   their pair energies, from EPAIR_TERM[START[I]] on
  // Where the ordered energy sums of the last evaluation have got to (EPAIR
  // and EEMB hold them so far): the next atom whose stored pair energies are
  // to be added, the next of its terms, and the next atom's embedding
  // energy; each past atom N once its sum is complete.
  std::int32_t epair_next_atom, epair_next_term, eemb_next_atom;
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
  Atoms atoms;
  Parameters par;
  Counters counters;
  Dynamics dyn;
  AnalysisState an;
  NeighbourState nb;  // the caches of the force passes
};

struct StateDeleter {
  void operator()(State* s) const noexcept;
};
using StatePtr = std::unique_ptr<State, StateDeleter>;

// Allocates a zero-filled state on the heap. Pages that are never written
// (most of the histogram in a run without analysis) stay unmapped.
StatePtr make_state();

}  // namespace fe
