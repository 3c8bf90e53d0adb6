// A protocol run's potential file (integrate/protocol.hpp's `potential` and
// `elements`), set up once STR.DAT and PROTOCOL.DAT are read: the file read
// from the run folder and mapped onto the structure's species
// (potential/tabulated.hpp), its cut-off every pair's (the neighbour list
// covers largest_cutoff), its masses the dynamics' (integrate/verlet.hpp's
// protocol_mass). With the built-in potential nothing changes.
#pragma once

#include <string>

#include "core/state.hpp"
#include "integrate/protocol.hpp"

namespace fe {

// Loads the protocol's potential file into `s.table` and makes its cut-off
// every pair's. Refused (FatalError): a file that does not read, a name of
// `elements` the file lacks, an atom of STR.DAT whose species the list does
// not name. `protocol_file` is what messages name for the protocol.
void use_protocol_potential(State& s, const Protocol& p, const std::string& protocol_file);

// With a potential file, after the structure is scaled to the protocol's
// lattice constant: a box edge not over twice the file's cut-off is refused
// (the force passes take each partner's nearest periodic image only).
void check_box_fits_potential(const State& s);

// The mass atom 1 is launched with, g: the potential file's for its species,
// else ATOM_MASS (the built-in launch, fixed model and protocol alike).
double launch_mass(const State& s);

}  // namespace fe
