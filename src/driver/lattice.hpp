// The lattice constant of a protocol run. The structure file holds positions
// and box half edges in lattice units; the reader scales them by the fixed
// LATTICE_CONSTANT, and a protocol with another a0 scales the structure once
// more, right after it is read, by a0 / LATTICE_CONSTANT. The run and the
// analysis both call this, so that the analysis' lattice sites, cells, box
// and distances are the run's.
#pragma once

#include <string>

#include "core/state.hpp"
#include "integrate/protocol.hpp"

namespace fe {

// Scales everything the structure reader sized by the lattice constant (the
// starting and reference positions, the box half edges, the wrap tolerance)
// by a0 / LATTICE_CONSTANT and makes a0 the run's lattice constant, so that
// files written in lattice units (positions / A0) read back to the same
// positions. With a0 equal to LATTICE_CONSTANT nothing changes at all.
// Throws FatalError, naming `protocol_file`, when the scaled box edge is no
// longer over twice the cut-off.
void scale_to_lattice_constant(State& s, double a0, const std::string& protocol_file);

// The same for a protocol run: the protocol's a0.
inline void apply_protocol_lattice(State& s, const Protocol& p, const std::string& protocol_file) {
  scale_to_lattice_constant(s, p.a0, protocol_file);
}

}  // namespace fe
