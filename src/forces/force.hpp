// The two passes of a force evaluation. FORCE reduces the positions (each
// coordinate divided by the half edge of its axis), computes the pair forces,
// host densities and pair energy, and carries the structure analysis; FORC2
// then adds the embedding forces and energy on the same reduced positions.
// The energies (EPAIR, EEMB) are complete once FORC2 has run: the long
// ordered sum of the pair energies ends during its pass. The caller
// multiplies the positions back into Angstrom afterwards.
#pragma once

#include <string>

#include "core/outputs.hpp"
#include "core/state.hpp"

namespace fe {

void FORCE(State& s, Outputs& out);
void FORC2(State& s);

// Multiplies reduced positions back into Angstrom.
void restore_positions(State& s);

// FECASCADE_ALLPAIRS=1 makes every evaluation scan all pairs (a check on
// the neighbour list); unset, empty or 0 leaves the list on. Any other value
// gets a warning, returned here (empty when there is nothing to say).
std::string all_pairs_setting_warning();

}  // namespace fe
