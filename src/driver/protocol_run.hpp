// The cascade protocol's run (integrate/protocol.hpp): equilibration with
// Langevin on every atom, one launch of atom 1 at time 0, then velocity
// Verlet with the border thermostat for the protocol's time; an energy log
// (PROTOCOL_ENERGY_LOG), snapshots in the fixed model's form with the time
// of each (PROTOCOL_SNAPSHOT_LOG) and the final files. The fixed model's loop (driver/run.hpp) is not involved.
#pragma once

#include <string_view>
#include <vector>

#include "core/outputs.hpp"
#include "core/state.hpp"
#include "integrate/protocol.hpp"
#include "integrate/verlet.hpp"

namespace fe {

// The energy log of a protocol run, CSV with a header line.
inline constexpr std::string_view PROTOCOL_ENERGY_LOG = "energy.csv";
// The step and time of each snapshot, CSV with a header line: row k is
// snapshot k (ST00k.DAT). The step alone does not give the time, which
// advances by an adaptive step.
inline constexpr std::string_view PROTOCOL_SNAPSHOT_LOG = "snapshots.csv";

void run_protocol(State& s, Outputs& out, const Protocol& protocol);

// The structure's boundary-class atoms become free atoms for the protocol's
// dynamics: they move by the force, feel the Langevin force as the border
// and are embedded in their own density like any free atom, so that their
// forces are the gradient of the energy the log sums (held, in a fixed host
// density, they would make total plus taken-out drift). Returns them in
// index order: the border, and the atoms whose class the files that record
// it (STRY50.DAT) get back. Fixed atoms stay held.
std::vector<int> free_boundary_atoms(State& s);
void restore_boundary_class(State& s, const std::vector<int>& boundary);

// The thermostatted atoms after the launch: none without the thermostat;
// with it the `boundary` atoms when there are any (a surface cascade's
// thermostatted layer above its fixed bottom), else the atoms within the
// protocol's border width of a periodic face.
void mark_border(const State& s, ProtocolState& p, const Protocol& protocol, const std::vector<int>& boundary);

}  // namespace fe
