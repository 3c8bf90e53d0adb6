// Splitting the atoms of a force pass among threads. No result depends on
// where the splits lie: each thread applies itself the pairs that lower
// ranges form with its atoms. So the splits may follow the measured speed
// of the threads, and on a machine whose cores do not run equally fast no
// thread waits long for another.
#pragma once

#include <cstdint>
#include <vector>

#include "core/state.hpp"

namespace fe {

// How the atoms of a pass are split among threads: each thread takes a
// contiguous range whose share of the atoms follows how fast that thread
// got through its range last time. Until a pass has run on the present
// thread count the shares are equal.
struct WorkSplit {
  std::int32_t threads = 0;   // thread count the shares are for (0: none yet)
  std::vector<double> SHARE;  // fraction of the atoms of each thread
  std::vector<double> BUSY;   // its working time in the last pass, s
};

struct AtomRange {
  int lo, hi;
};

// Atoms of the calling thread (inside a parallel region) out of 1..n.
AtomRange split_range(const WorkSplit& w, int n);

// Inside the region: notes how long the calling thread worked on its range.
void split_note_busy(WorkSplit& w, double seconds);

// After the region, which ran on `threads` threads: moves the shares
// towards the speeds seen.
void split_adapt(WorkSplit& w, int threads);

// Inside a parallel region: the calling thread's atoms for a per-atom loop
// of a step, its range of the pair pass. Every such loop takes the same
// share, so a thread works on the atoms whose data its own core wrote last
// (with chunks handed out, the closing pass of a step ran three times
// slower on two threads), and the shares follow the threads' speeds.
AtomRange step_share(const State& s);

}  // namespace fe
