// The quench that ends a protocol run (setting quench yes): the final
// structure, once the hot final files are written, minimised by FIRE
// (integrate/fire.hpp) so that the defects are counted where the atoms
// settle, not where the heat has them. It writes the minimised structure
// as QUENCHED_STRUCTURE, in the form of STR.DAT (the structure reader reads
// it back), and one row per FIRE step in QUENCH_LOG; its outcome goes to
// standard error. A quench that reaches its step limit above the force
// tolerance is said so, not an error: its structure is written all the same.
#pragma once

#include <string_view>

#include "core/outputs.hpp"
#include "core/state.hpp"
#include "integrate/protocol.hpp"

namespace fe {

// QUENCHED_STRUCTURE and QUENCH_LOG: core/runfolder.hpp.

// Does nothing when the protocol asks for no quench.
void quench_final_structure(State& s, Outputs& out, const Protocol& protocol);

}  // namespace fe
