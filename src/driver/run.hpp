// The time loop of a cascade run, from the thermal start to the final files.
#pragma once

#include <string>

#include "core/outputs.hpp"
#include "core/runfolder.hpp"
#include "core/state.hpp"

namespace fe {

// Stages of the run, in the order a step takes them.
void thermal_start(State& s, Outputs& out);
void step_head(State& s, Outputs& out);
void corrector_passes(State& s, Outputs& out);
// Counts the step and writes the snapshot; returns true when the run is over.
bool step_end(State& s, Outputs& out);
// Velocity estimate, health check, periodic wrap and shift. A free atom
// that fails the check (see driver/health.hpp) stops the run with a
// FatalError naming the lowest such atom, whatever the thread count.
void close_step(State& s);
void write_final_files(const State& s);

// Runs the whole cascade on a loaded state.
void run(State& s, Outputs& out);

}  // namespace fe
