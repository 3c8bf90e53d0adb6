// One state for the whole fuzzing run: allocating a fresh 60 MB state per
// input would dominate the run. Everything a reader may have written is
// cleared after each input so that every input starts from zero.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "core/state.hpp"

inline fe::State& fuzz_state() {
  static fe::StatePtr state = fe::make_state();
  return *state;
}

inline void reset_after_input(fe::State& s) {
  fe::Atoms& a = s.atoms;
  const int touched = std::clamp(a.N, 0, fe::MAXATOM);
  const std::size_t bytes = sizeof(double) * static_cast<std::size_t>(touched + 1);
  for (double* v : {a.XOLD, a.YOLD, a.ZOLD, a.XREF, a.YREF, a.ZREF}) std::memset(v, 0, bytes);
  std::memset(a.ITYPE, 0, sizeof(std::int32_t) * static_cast<std::size_t>(touched + 1));
  std::memset(a.IMOB, 0, sizeof(std::int32_t) * static_cast<std::size_t>(touched + 1));
  std::memset(a.V[1], 0, sizeof a.V[1]);
  a.N = 0;
  // the scalar parts, which the readers set
  s.par = {};
  s.counters = {};
  s.dyn = {};
}
