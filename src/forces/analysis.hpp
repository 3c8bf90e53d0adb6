// Structure and displacement analysis carried by the pair pass from the
// first analysed step on: pair-distance histogram, structure factor along z,
// mean squared displacements and their moment ratio.
#pragma once

#include <cstdint>

#include "core/outputs.hpp"
#include "core/pages.hpp"
#include "core/state.hpp"

namespace fe {

inline constexpr double HIST_RANGE = 8.0;  // A, pairs counted in the histogram

// The pair histogram: the partners of each atom in each distance shell,
// summed over the analysed steps. It takes NSHELL counters per atom (400
// bytes), so it is made only when the analysis begins (a run whose analysis
// starts after its last step never has one), and its rows cost memory only
// once counted in.
struct PairHistogram {
  std::int32_t (*NHIS)[NSHELL] = nullptr;  // NHIS[I][K-1]: partners of atom I in shell K
  std::int32_t atoms = 0;                  // rows 1 to atoms
  PageBlock block;
};

// The histogram of the state, all zero when made: made on first use, and
// made afresh when the atom count changed.
PairHistogram& pair_histogram(State& s);

inline bool analysis_active(const State& s) { return s.counters.IST >= s.par.NSTART; }

// Before an analysed evaluation: clears the sums of one evaluation, and at
// the first analysed step the accumulators; makes the histogram.
void analysis_prepare(State& s);

// Counts a pair at distance r (positions reduced) in its shell.
inline void analysis_pair(State& s, int i, int j, double r) {
  if (r <= HIST_RANGE) {
    const int k = static_cast<int>(r / s.an.DR);
    if (k >= 1) {  // a pair closer than the first shell has no shell
      ++s.histogram->NHIS[i][k - 1];
      ++s.histogram->NHIS[j][k - 1];
    }
  }
}

// Counts, for atom a only, a partner at distance r in its shell.
inline void analysis_count(State& s, int a, double r) {
  if (r <= HIST_RANGE) {
    const int k = static_cast<int>(r / s.an.DR);
    if (k >= 1) ++s.histogram->NHIS[a][k - 1];
  }
}

void analysis_atom(State& s, int i);
void analysis_complete(State& s, Outputs& out);

}  // namespace fe
