// Structure and displacement analysis carried by the pair pass from the
// first analysed step on: pair-distance histogram, structure factor along z,
// mean squared displacements and their moment ratio.
#pragma once

#include <cstdint>

#include "core/outputs.hpp"
#include "core/state.hpp"

namespace fe {

inline constexpr double HIST_RANGE = 8.0;  // A, pairs counted in the histogram

inline bool analysis_active(const State& s) { return s.counters.IST >= s.par.NSTART; }

void analysis_prepare(State& s);

// Counts a pair at distance r (positions reduced) in its shell.
inline void analysis_pair(State& s, int i, int j, double r) {
  if (r <= HIST_RANGE) {
    const int k = static_cast<int>(r / s.an.DR);
    if (k >= 1) {  // a pair closer than the first shell has no shell
      ++s.an.NHIS[i][k - 1];
      ++s.an.NHIS[j][k - 1];
    }
  }
}

// Counts, for atom a only, a partner at distance r in its shell.
inline void analysis_count(State& s, int a, double r) {
  if (r <= HIST_RANGE) {
    const int k = static_cast<int>(r / s.an.DR);
    if (k >= 1) ++s.an.NHIS[a][k - 1];
  }
}

void analysis_atom(State& s, int i);
void analysis_complete(State& s, Outputs& out);

}  // namespace fe
