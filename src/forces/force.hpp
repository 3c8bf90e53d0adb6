// The two passes of a force evaluation. FORCE reduces the positions (each
// coordinate divided by the half edge of its axis), computes the pair forces,
// host densities and pair energy, and carries the structure analysis; FORC2
// then adds the embedding forces and energy on the same reduced positions.
// The energies (EPAIR, EEMB) are complete once FORC2 has run. The caller
// multiplies the positions back into Angstrom afterwards.
//
// The energies are sums in a fixed order, long chains of dependent additions
// that one thread works through (2.7 million pair energies at 93312 atoms).
// A caller with better use for them runs embedding_pass in place of FORC2:
// the chains are then left to add_energy_terms, a piece at a time, on a
// thread that would otherwise wait. A state with blocked energy sums
// (State::energy_order) has them complete after FORCE; FORC2 and
// embedding_pass are then the same.
#pragma once

#include <string>

#include "core/outputs.hpp"
#include "core/state.hpp"

namespace fe {

void FORCE(State& s, Outputs& out);
void FORC2(State& s);

// FORC2 with EPAIR and EEMB left unfinished.
void embedding_pass(State& s);
// Adds at most `most` more terms to EPAIR and EEMB, each in its order;
// true once both are complete.
bool add_energy_terms(State& s, int most);
// Adds all the terms left.
void finish_energy_sums(State& s);
bool energy_sums_complete(const State& s);

// Host density atom i is embedded in: its own for a free atom, the fixed
// density of its species for a boundary or fixed atom.
double used_density(const State& s, int i);

// F'(rho) of an atom of the species by the run's potential: the setfl
// table's when the state holds one, else the built-in one.
double embedding_slope(const State& s, std::int32_t species, double rho);

// Multiplies reduced positions back into Angstrom.
void restore_positions(State& s);

// FECASCADE_ALLPAIRS=1 makes every evaluation scan all pairs (a check on
// the neighbour list); unset, empty or 0 leaves the list on. Any other value
// gets a warning, returned here (empty when there is nothing to say).
std::string all_pairs_setting_warning();

}  // namespace fe
