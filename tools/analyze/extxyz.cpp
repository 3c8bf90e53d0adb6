#include "analyze/extxyz.hpp"

#include <cmath>
#include <cstdlib>
#include <string>

#include "driver/input.hpp"

namespace fea {
namespace {

// Grams per unified atomic mass unit, the unit extended XYZ readers take
// masses in.
constexpr double GRAMS_PER_U = 1.66053906660e-24;
// The tolerance of ASE's wrap(): it keeps fractional coordinates from
// -1e-7 up to (not including) 1 - 1e-7 where they are.
constexpr double WRAP_TOLERANCE = 1e-7;

const char* element(int species) { return species == 2 ? "He" : "Fe"; }

// A coordinate of the run (box centred on the origin, from -half to +half)
// in the file's cell, which starts at the origin: shifted by the half edge
// and brought into the span that ASE's wrap() leaves alone. A coordinate
// inside the box only gets the shift.
double cell_coordinate(double x, double half) {
  const double edge = 2.0 * half;
  const double u = x + half;
  return u - edge * std::floor(u / edge + WRAP_TOLERANCE);
}

// The text of an edge as the Lattice entry gives it, and its value as a
// reader takes it from there.
double edge_as_written(double edge) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", edge);
  return std::strtod(text, nullptr);
}

// A coordinate of the file's cell as printed, within [0, L) as printed and
// short of ASE's tolerance at the upper face: a value just below the cell's
// start (which would print as "-0.00000001" or "-0.00000000") or so close
// below its end that the printed value or ASE's wrap() would take it to the
// far face is the same point as 0 and is printed so.
std::string printed_coordinate(double x, double half) {
  char text[48];
  std::snprintf(text, sizeof text, "%.8f", cell_coordinate(x, half));
  const double printed = std::strtod(text, nullptr);
  if (text[0] == '-' || printed / edge_as_written(2.0 * half) + WRAP_TOLERANCE >= 1.0) return "0.00000000";
  return text;
}

}  // namespace

void write_extxyz_frame(std::FILE* out, const Frame& frame, const Box& box, const std::vector<Vec3>& start,
                        const std::vector<int>& species, const std::vector<int>& cls) {
  const std::vector<Vec3>& pos = *frame.positions;
  std::fprintf(out, "%zu\n", pos.size());
  const double lx = 2.0 * box.hx, ly = 2.0 * box.hy, lz = 2.0 * box.hz;
  std::fprintf(out,
               "Lattice=\"%.10g 0 0 0 %.10g 0 0 0 %.10g\" pbc=\"T T T\" Time=%.10g Time_unit=ps Step=%d "
               "Properties=species:S:1:pos:R:3:masses:R:1:id:I:1:class:I:1:disp:R:1\n",
               lx, ly, lz, frame.time_ps, frame.step);
  // every species moves with the one mass the program gives all atoms
  const double mass_u = fe::ATOM_MASS / GRAMS_PER_U;
  for (std::size_t i = 0; i < pos.size(); ++i) {
    const double disp = std::sqrt(box.distance2(pos[i], start[i]));
    std::fprintf(out, "%s %s %s %s %.6f %zu %d %.6f\n", element(species[i]), printed_coordinate(pos[i].x, box.hx).c_str(),
                 printed_coordinate(pos[i].y, box.hy).c_str(), printed_coordinate(pos[i].z, box.hz).c_str(), mass_u,
                 i + 1, cls[i], disp);
  }
}

}  // namespace fea
