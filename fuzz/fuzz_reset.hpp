// One state for the whole fuzzing run. Everything a reader may have written
// is cleared after each input so that every input starts from zero: the
// structure reader sizes the atoms' arrays afresh for each file.
#pragma once

#include "core/state.hpp"

inline fe::State& fuzz_state() {
  static fe::StatePtr state = fe::make_state();
  return *state;
}

inline void reset_after_input(fe::State& s) {
  s.atoms = fe::Atoms();
  // the scalar parts, which the readers set
  s.par = {};
  s.counters = {};
  s.dyn = {};
}
