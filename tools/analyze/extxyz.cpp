#include "analyze/extxyz.hpp"

#include <cmath>
#include <string>

namespace fea {
namespace {

const char* element(int species) { return species == 2 ? "He" : "Fe"; }

}  // namespace

void write_extxyz_frame(std::FILE* out, const Frame& frame, const Box& box, const std::vector<Vec3>& start,
                        const std::vector<int>& species, const std::vector<int>& cls) {
  const std::vector<Vec3>& pos = *frame.positions;
  std::fprintf(out, "%zu\n", pos.size());
  const double lx = 2.0 * box.hx, ly = 2.0 * box.hy, lz = 2.0 * box.hz;
  std::fprintf(out,
               "Lattice=\"%.10g 0 0 0 %.10g 0 0 0 %.10g\" Origin=\"%.10g %.10g %.10g\" pbc=\"T T T\" "
               "Time=%.10g Step=%d Properties=species:S:1:pos:R:3:id:I:1:class:I:1:disp:R:1\n",
               lx, ly, lz, -box.hx, -box.hy, -box.hz, frame.time_ps, frame.step);
  for (std::size_t i = 0; i < pos.size(); ++i) {
    const double disp = std::sqrt(box.distance2(pos[i], start[i]));
    std::fprintf(out, "%s %.8f %.8f %.8f %zu %d %.6f\n", element(species[i]), pos[i].x, pos[i].y, pos[i].z, i + 1,
                 cls[i], disp);
  }
}

}  // namespace fea
