// The sites of a perfect bcc crystal in a periodic box centred on the
// origin, and the site nearest a point: what the inputs of a cascade are
// built from. Coordinates are in lattice units.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace fesetup {

using Point = std::array<double, 3>;  // x, y, z, lattice units

// Lattice sites sit a quarter cell inside the box faces, so that no atom is
// ever exactly on a face and the crystal is symmetric about the origin.
inline constexpr double SITE_OFFSET = 0.25;

// All 2 cells^3 sites of a cube of cells^3 cubic cells (box from -cells/2 to
// +cells/2 on every axis), cell by cell with x varying fastest and z slowest;
// in each cell the corner site before the body-centre site.
std::vector<Point> bcc_sites(int cells);

// Index of the site nearest the point in a periodic cube of the given edge,
// counting periodic images; of equally near sites the first in order wins.
std::size_t nearest_site(const std::vector<Point>& sites, const Point& point, double edge);

}  // namespace fesetup
