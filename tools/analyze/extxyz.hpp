// The trajectory as extended XYZ: one frame per snapshot, readable by common
// viewers and by ASE.
#pragma once

#include <cstdio>
#include <vector>

#include "analyze/sites.hpp"

namespace fea {

struct Frame {
  int step = 0;
  double time_ps = 0.0;
  const std::vector<Vec3>* positions = nullptr;
};

// Appends one frame. The cell starts at the origin: a position is the run's
// own (box centred on the origin) plus the half edge, brought into the cell
// so that ASE's wrap() leaves it where it is. Each atom carries its species,
// position, mass as simulated (in u; helium moves with iron's mass), index
// (from 1), class and its distance from its own starting site by the
// nearest image.
void write_extxyz_frame(std::FILE* out, const Frame& frame, const Box& box, const std::vector<Vec3>& start,
                        const std::vector<int>& species, const std::vector<int>& cls);

}  // namespace fea
