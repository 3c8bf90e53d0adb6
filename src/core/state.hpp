// The run state, in parts: the parameters (read-only once the inputs are
// read), the atoms, the counters, the run's scalar dynamics and the
// accumulators of the analysis. Everything a run needs to go on from a step
// lies in these; the per-atom arrays are sized for the N atoms of the
// structure file when it is read. What the force passes keep from one
// evaluation to the next (neighbour lists, cell grid, thread split) and the
// pair histogram of the analysis belong to the modules that use them
// (forces/neighbours.hpp, forces/split.hpp, forces/analysis.hpp), which size
// them as the run needs; the state only holds them for those modules. Atom
// indices run from 1 to N; element 0 of every per-atom array is unused so
// that the code reads like the algorithm.
//
// Units: lengths A, times s, masses g, energies eV (kinetic energies and
// forces in g A^2/s^2 and g A/s^2, eV times EUNIT), temperatures K.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/constants.hpp"
#include "core/pages.hpp"

namespace fe {

inline constexpr int NSHELL = 100;  // distance shells of the pair histogram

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

// The atoms: N of them, in arrays of N + 1 elements (element 0 unused).
struct Atoms {
  // positions, A: current (X), one step back (XOLD), the next step's (XNEW),
  // and where the run began (XREF)
  double *X = nullptr, *Y = nullptr, *Z = nullptr;
  double *XOLD = nullptr, *YOLD = nullptr, *ZOLD = nullptr;
  double *XNEW = nullptr, *YNEW = nullptr, *ZNEW = nullptr;
  double *XREF = nullptr, *YREF = nullptr, *ZREF = nullptr;
  // velocities, A/s: current, and the starting velocity of each thermal
  // start, V[I][K] for axis K (atom 1's is the launch velocity)
  double *VX = nullptr, *VY = nullptr, *VZ = nullptr;
  double (*V)[3] = nullptr;
  // forces, g A/s^2, of the last evaluation: pair part and embedding part;
  // host density of each atom (recomputed at the head of every step)
  double *FX = nullptr, *FY = nullptr, *FZ = nullptr;
  double *FX2 = nullptr, *FY2 = nullptr, *FZ2 = nullptr;
  double* RHO = nullptr;
  // displacement of each free atom since the last thermal start, summed
  // over the analysed steps, A
  double *SDX = nullptr, *SDY = nullptr, *SDZ = nullptr;
  std::int32_t* ITYPE = nullptr;  // species (Species: IRON, HELIUM)
  std::int32_t* IMOB = nullptr;   // class (AtomClass: FREE, BOUNDARY, FIXED)
  std::int32_t* LINE = nullptr;   // line of the structure file the atom's values begin on, for messages
  std::int32_t N = 0;             // number of atoms

  // Sets N and gives every array room for atoms 1 to n, all zero (any
  // earlier content goes). Throws std::bad_alloc when the memory is not
  // there; the arrays are then empty and N is 0.
  void allocate(std::int32_t n);
  // Bytes the arrays take per atom.
  static std::size_t bytes_per_atom();

 private:
  PageBlock storage_;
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
// step on. SK, the pair histogram (forces/analysis.hpp) and (at the last
// step) NGR accumulate over the analysed steps; the other sums are made
// afresh at each analysed evaluation.
struct AnalysisState {
  double SK;                  // sum over analysed steps of |S(k)|^2 along z
  double SUMS, SUMC;          // sums of sin and cos of k z over the atoms, k = 4 pi / A0
  double DRX2, DRY2, DRZ2;    // sums (then means) of squared displacements per axis, A^2
  double DR4;                 // sum of (squared displacement)^2, A^4, then the moment ratio
  double DR;                  // width of a histogram shell, A
  double VPA;                 // product of the half edges per atom, A^3
  double FPDR;                // 4 pi DR, A
  std::int64_t NGR[NSHELL + 1];  // pairs in shell K over all atoms and analysed steps
};

struct NeighbourState;  // forces/neighbours.hpp
class TabulatedPotential;  // potential/tabulated.hpp
struct PairHistogram;   // forces/analysis.hpp

// How a force evaluation adds the energies up. Chain: the pair energies in
// the order of a scan over all pairs and the embedding energies in index
// order, each one chain of additions (the fixed model's sums). Blocked: each
// atom's pair energies with its higher partners in ascending order, then the
// atoms' terms in the fixed blocks of core/blocked_sum.hpp; the threads
// share the work, and the bits are the same at any thread count.
enum class EnergyOrder { Chain, Blocked };

struct State {
  Atoms atoms;
  Parameters par{};
  Counters counters{};
  Dynamics dyn{};
  AnalysisState an{};
  // held for the modules that own them: the caches of the force passes,
  // which change no result, and the pair histogram (nullptr until the
  // analysis begins)
  std::unique_ptr<NeighbourState> nb;
  std::unique_ptr<PairHistogram> histogram;
  // the potential of a run that reads one from a setfl file (a protocol run
  // with a potential file); nullptr: the built-in potential. With a table
  // every force pass uses its functions and its cut-off for every pair
  // (forces/force.cpp); RC11, RC12 and RC22 are then not read by the passes,
  // and the neighbour list and the box checks take the table's cut-off
  // (largest_cutoff).
  std::shared_ptr<const TabulatedPotential> table;
  EnergyOrder energy_order = EnergyOrder::Chain;  // the protocol's evaluations: Blocked
  // Each atom's number in the structure file, by its place in the arrays
  // (element 0 unused), while a run keeps the atoms in another order than
  // the file's (driver/atom_order.hpp); empty: the file's order.
  std::vector<std::int32_t> file_number;

  State();
  ~State();
  State(const State&) = delete;
  State& operator=(const State&) = delete;
};

using StatePtr = std::unique_ptr<State>;

// Atom i's number in the structure file: what messages name, and the key
// of every draw of the atom's own.
inline std::int32_t file_number_of(const State& s, std::int32_t i) {
  return s.file_number.empty() ? i : s.file_number[static_cast<std::size_t>(i)];
}

// A state with no atoms yet: reading the structure file sizes it.
StatePtr make_state();
// A state with arrays for n atoms, all zero, and N = n.
StatePtr make_state(std::int32_t n);

}  // namespace fe
