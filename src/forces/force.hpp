// The two passes of a force evaluation. FORCE reduces the positions (each
// coordinate divided by the half edge of its axis), computes the pair forces,
// host densities and pair energy, and carries the structure analysis; FORC2
// then adds the embedding forces and energy on the same reduced positions.
// The caller multiplies the positions back into Angstrom afterwards.
#pragma once

#include "core/outputs.hpp"
#include "core/state.hpp"

namespace fe {

void FORCE(State& s, Outputs& out);
void FORC2(State& s);

// Multiplies reduced positions back into Angstrom.
void restore_positions(State& s);

}  // namespace fe
