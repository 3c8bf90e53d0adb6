// Checkpoints: the run state at a step boundary, kept in the file
// fecascade.chk of the run folder, from which a run that was stopped or
// killed goes on (fecascade --resume) and ends with exactly the bytes of a
// run that never stopped.
//
// A checkpoint holds what the rest of the run reads and the inputs do not
// give: every generation of positions (now, one step back, the next step's),
// the velocities (atom 1's is the velocity its next step starts from), the
// starting velocities V, the displacement sums, the counters (step,
// corrector passes, random state, snapshots), the scalar dynamics and the
// analysis accumulators (the histogram only once the analysis has begun,
// and only the rows of the atoms present and the shells that hold counts).
// Not in it: what the inputs give (parameters, species, classes, starting
// positions and their lines in the structure file, which a resumed run
// reads again and which must not have changed), the forces and densities (every step computes them before it
// reads them), and the caches of the force passes and the thread split,
// which change no result. Besides the state it holds the size and CRC-32 of
// every input file and the length of the console and of every output file
// at that step.
//
// A protocol run (driver/protocol_run.hpp) keeps checkpoints of its own
// format. They hold the same inputs (and PROTOCOL.DAT and any stopping table), output lengths (and
// the energy log's), counters and scalars, and then, in place of the fixed
// model's atoms and analysis, the protocol's state: the positions, the
// velocities, the thermostatted atoms (marked by where they stood at the
// launch) and the progress (step, clock, last step's length, energy taken
// out by the thermostat and by the electronic stopping, launched or not, the
// energy row and snapshot interval due next).
// Not in it: what the fixed model's loop alone uses (earlier and next
// positions, starting velocities, displacement sums, the analysis), the
// Langevin forces (drawn afresh by every step from the seed, the atom and
// the step), the caches, and the forces and energies, which the resumed
// run computes again at the saved positions to the same bits. The force
// passes took them from r = fl(x / b), the position x reduced by the half
// edge b, and the saved position is fl(r b), multiplied back; dividing it
// by b gives r again: fl(r b) is the double nearest r b, so at least as
// near as x, and |x - r b| <= b ulp(r) / 2 puts its quotient within half
// a unit of r (at an exact tie, r is the even one; a power-of-two r makes
// r b exact).
//
// Format (native byte order, checked on reading): a 16-byte mark, the
// format version and a byte-order word; the inputs, the output lengths, the
// state; at the end the length of all before it and its CRC-32.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/outputs.hpp"
#include "core/state.hpp"
#include "driver/protocol_run.hpp"
#include "integrate/protocol.hpp"

namespace fe {

// Format 2: the atom count is a 64-bit number (format 1, of the builds with a
// fixed capacity of atoms, wrote 32 bits).
inline constexpr std::uint32_t CHECKPOINT_FORMAT = 2;
// Format 3: a protocol run's checkpoint; runs of the fixed model go on
// writing format 2. Format 4: a protocol run's, with the energy the
// electronic stopping took out.
inline constexpr std::uint32_t PROTOCOL_CHECKPOINT_FORMAT = 4;

// What an input file held: its size and the CRC-32 of its bytes.
struct InputPrint {
  std::string name;
  bool present = false;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  bool operator==(const InputPrint&) const = default;
};

// Every file of INPUT_FILES in the working directory, absent ones included,
// and the protocol file after them for a protocol run, then the stopping
// table and the potential file the protocol names.
std::vector<InputPrint> print_inputs(const std::optional<Protocol>& protocol = std::nullopt);

// FECASCADE_CHECKPOINT_STEPS=K: a checkpoint every K steps besides the one
// at every thermal restart; 0 when unset or not understood.
int checkpoint_interval();
// A warning naming a FECASCADE_CHECKPOINT_STEPS that is not understood ("":
// nothing to say), with the checkpoints a run of the fixed model or of the
// protocol takes without it.
std::string checkpoint_setting_warning(bool protocol = false);

class Checkpoints {
 public:
  // A fresh run: refuses a folder that holds outputs or a checkpoint of an
  // earlier run, notes what the inputs hold and opens the console. With
  // `protocol`, the run is a protocol run of it.
  void start(const State& s, Outputs& out, const std::optional<Protocol>& protocol = std::nullopt);
  // --resume: loads the checkpoint of the working directory into `s` (read
  // from the inputs before), checks the inputs and outputs against it, cuts
  // every output file and a console file back to its length at the
  // checkpoint, removes what was written after it (snapshots, final files,
  // temporaries of killed writes) and sets `out` to go on. Refuses, changing
  // nothing, when there is no checkpoint, when it is damaged, when an input
  // changed or an output is shorter than recorded, and when the checkpoint
  // is of a protocol run and the folder has no `protocol` or the other way
  // round. Returns a line for standard error saying where the run and its
  // console go on. A protocol run's progress is kept for
  // take_resumed_protocol.
  std::string resume(State& s, Outputs& out, const std::optional<Protocol>& protocol = std::nullopt);
  // At the boundary before a step (see run()): writes a checkpoint before
  // every thermal start (the first one included, so that a run killed at
  // any time can go on), every FECASCADE_CHECKPOINT_STEPS steps, and when
  // the run is `stopping`.
  void at_step_boundary(const State& s, const Outputs& out, bool stopping);
  // Between two steps of a protocol run, every file flushed: writes a
  // checkpoint when it is `due` (the run says when) and every
  // FECASCADE_CHECKPOINT_STEPS steps.
  void at_protocol_boundary(const State& s, const Outputs& out, const ProtocolProgress& p, bool due);
  // The progress of the protocol run resume() loaded, once; nullopt for a
  // fresh run.
  std::optional<ProtocolProgress> take_resumed_protocol();
  // The run completed: its checkpoint goes.
  void finish();

  // "" before any checkpoint, else a sentence saying how the run continues
  // from the one in the folder ("the checkpoint ... holds the run after
  // step 299: 'fecascade --resume' continues it from there").
  std::string how_to_continue() const;

 private:
  void prepare(const State& s, const Outputs& out, const std::optional<Protocol>& protocol);
  void write(const State& s, const Outputs& out, const ProtocolProgress* protocol);

  std::vector<InputPrint> inputs_;
  int every_ = 0;               // FECASCADE_CHECKPOINT_STEPS, 0: none
  bool protocol_ = false;       // a protocol run's checkpoints
  int outputs_nstep_ = 0;       // the step count whose snapshots cover the run's (see runfolder.hpp)
  std::string saved_where_;     // where the run stands in the checkpoint file ("after step 12"); "": none
  std::string resume_command_;  // how to continue, console option included
  std::optional<ProtocolProgress> resumed_;
};

}  // namespace fe
