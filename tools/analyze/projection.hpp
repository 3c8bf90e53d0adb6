// Pictures of one frame of a cascade as inline SVG: the box seen along z, x
// and y side by side (planes x-y, y-z, x-z), showing only what matters:
// displaced atoms coloured by their displacement, vacancies (open squares),
// interstitials (filled triangles), helium atoms (filled diamonds) and the
// knock-on atom's path (a line from an open circle to a cross).
//
// Each plane is a nested <svg class="panel" data-plane="x-y"> (or "y-z",
// "x-z") whose viewBox is the box in Angstrom: in the panel of plane u-v a
// point is drawn at (u, -v), with u and v brought into -h..h of their axis,
// so v grows upwards on the page. The markers of each kind sit in a group
// (<g class="vacancies">, "interstitials", "helium") as <use x=".." y="..">,
// the displaced atoms as <circle cx cy> in one <g class="displaced"> per
// colour step, the path as polylines in <g class="knock-on-path"> with
// <use class="path-start"> and <use class="path-end"> at its ends.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "analyze/sites.hpp"

namespace fea {

// Atoms count as displaced beyond a third of the lattice constant: well
// past thermal vibration, well short of the first-neighbour distance.
inline double displacement_threshold(double a0) { return a0 / 3.0; }

// Displaced atoms drawn at most: about 130 bytes each across the three
// planes, so a picture stays well under a megabyte.
inline constexpr std::size_t MAX_DRAWN_DISPLACED = 4000;

struct DisplacedAtom {
  Vec3 position;        // Angstrom
  double displacement;  // from its starting site, Angstrom
};

// What one picture shows; the caller decides what goes in.
struct ProjectionFrame {
  std::string id;     // unique on the page, a plain token: prefixes the ids inside the picture
  std::string title;  // e.g. "At the end, 2.0 ps"
  Box box;
  std::vector<DisplacedAtom> displaced;
  double threshold = 0.0;  // displacement the atoms were selected by: the low end of the colour scale
  std::vector<Vec3> vacancies;
  std::vector<Vec3> interstitials;
  std::vector<Vec3> helium;
  std::vector<Vec3> path;  // the knock-on atom's positions in time order, wrapped or not
  std::size_t max_displaced = MAX_DRAWN_DISPLACED;  // beyond it the most displaced are drawn, and the picture says so
};

// The atoms farther than `threshold` (by the nearest image) from their
// starting sites, in atom order.
std::vector<DisplacedAtom> displaced_atoms(const std::vector<Vec3>& start, const std::vector<Vec3>& now, const Box& box,
                                           double threshold);

std::string render_projections(const ProjectionFrame& frame);

}  // namespace fea
