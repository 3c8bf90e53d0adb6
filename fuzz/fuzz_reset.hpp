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
  const int touched = std::clamp(s.N, 0, fe::MAXATOM);
  const std::size_t bytes = sizeof(double) * static_cast<std::size_t>(touched + 1);
  for (double* a : {s.XOLD, s.YOLD, s.ZOLD, s.XREF, s.YREF, s.ZREF}) std::memset(a, 0, bytes);
  std::memset(s.ITYPE, 0, sizeof(std::int32_t) * static_cast<std::size_t>(touched + 1));
  std::memset(s.IMOB, 0, sizeof(std::int32_t) * static_cast<std::size_t>(touched + 1));
  std::memset(s.V[1], 0, sizeof s.V[1]);
  // the scalars: everything from N up to the analysis state
  char* first = reinterpret_cast<char*>(&s.N);
  char* last = reinterpret_cast<char*>(&s.an);
  std::memset(first, 0, static_cast<std::size_t>(last - first));
}
