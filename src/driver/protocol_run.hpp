// The cascade protocol's run (integrate/protocol.hpp): equilibration with
// Langevin on every atom, one launch of atom 1 at time 0, then velocity
// Verlet with the border thermostat for the protocol's time; an energy log
// (PROTOCOL_ENERGY_LOG), snapshots in the fixed model's form with the time
// of each (PROTOCOL_SNAPSHOT_LOG) and the final files. The fixed model's loop (driver/run.hpp) is not involved.
//
// Checkpoints (driver/checkpoint.hpp) are taken between two steps: at the
// start (after the thermal draw and the first forces), at the launch (the
// energy log's header and first row written), whenever the clock passes a
// whole multiple of CHECKPOINT_EVERY_PS, every FECASCADE_CHECKPOINT_STEPS
// steps (counted from the first equilibration step), and when a stop is
// asked for.
#pragma once

#include <cstdint>
#include <vector>

#include "core/outputs.hpp"
#include "core/state.hpp"
#include "integrate/protocol.hpp"
#include "integrate/verlet.hpp"

namespace fe {

// Simulated time between two checkpoints of a protocol run, ps: at least
// 500 steps of the longest step (2 fs), many more while a cascade is fast,
// against a checkpoint of 49 bytes per atom (49 MB for a million atoms).
inline constexpr double CHECKPOINT_EVERY_PS = 1.0;

// Where a protocol run stands between two steps, besides the State: what
// its checkpoint keeps of the run (with the positions, velocities and
// forces of the State).
struct ProtocolProgress {
  explicit ProtocolProgress(int atoms) : motion(atoms) {}

  ProtocolState motion;     // step, time, dt, taken out, the thermostatted atoms
  bool launched = false;    // the equilibration is over and atom 1 launched
  std::int64_t rows = 0;    // the next energy row is due at rows * output (0 before the launch)
  std::int64_t snapshot_intervals = 0;  // whole snapshot intervals passed when the last snapshot was written
};

// Most snapshots a protocol run can write: one per interval of its time,
// and one more for a last step that lands on the end.
int protocol_snapshot_limit(const Protocol& protocol);

class Checkpoints;

// Runs the protocol from its start, or from the checkpoint `checkpoints`
// resumed, to the final files.
void run_protocol(State& s, Outputs& out, const Protocol& protocol, Checkpoints& checkpoints);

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
