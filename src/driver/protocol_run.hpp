// The cascade protocol's run (integrate/protocol.hpp): equilibration with
// Langevin on every atom, one launch of atom 1 at time 0, then velocity
// Verlet with the border thermostat for the protocol's time; an energy log
// (PROTOCOL_ENERGY_LOG), snapshots in the fixed model's form with the time
// of each (PROTOCOL_SNAPSHOT_LOG) and the final files. The fixed model's loop (driver/run.hpp) is not involved.
#pragma once

#include <string_view>

#include "core/outputs.hpp"
#include "core/state.hpp"
#include "integrate/protocol.hpp"

namespace fe {

// The energy log of a protocol run, CSV with a header line.
inline constexpr std::string_view PROTOCOL_ENERGY_LOG = "energy.csv";
// The step and time of each snapshot, CSV with a header line: row k is
// snapshot k (ST00k.DAT). The step alone does not give the time, which
// advances by an adaptive step.
inline constexpr std::string_view PROTOCOL_SNAPSHOT_LOG = "snapshots.csv";

void run_protocol(State& s, Outputs& out, const Protocol& protocol);

}  // namespace fe
