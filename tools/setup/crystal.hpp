// The sites of a perfect bcc crystal in a periodic box centred on the
// origin, its interstitial sites, and the sites nearest a point: what the
// inputs of a cascade are built from. Coordinates are in lattice units.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace fesetup {

using Point = std::array<double, 3>;  // x, y, z, lattice units

// Cubic cells of the crystal along x, y and z; one number makes a cube.
struct Cells {
  int x = 10, y = 10, z = 10;
  Cells() = default;
  Cells(int n) : x(n), y(n), z(n) {}  // NOLINT(google-explicit-constructor): a cube is one number
  Cells(int nx, int ny, int nz) : x(nx), y(ny), z(nz) {}
  bool cubic() const { return x == y && y == z; }
  long long sites() const { return 2LL * x * y * z; }
  // The bcc atomic planes along z, a0/2 apart.
  int planes() const { return 2 * z; }
};

// Lattice sites sit a quarter cell inside the box faces, so that no atom is
// ever exactly on a face and the crystal is symmetric about the origin.
inline constexpr double SITE_OFFSET = 0.25;

// Half edges of the box of a crystal with `vacuum` lattice constants of
// empty space above its top (+z) face.
Point half_edges(const Cells& cells, double vacuum);

// A site and its height above the crystal's bottom atomic plane, in quarters
// of the lattice constant: the atomic planes are at the even levels (plane m
// at level 2m), tetrahedral sites between two planes at the odd ones.
struct Site {
  Point p;
  int level;
};

// All 2 x y z lattice sites, cell by cell with x varying fastest and z
// slowest; in each cell the corner site before the body-centre site. The
// box spans -x/2 to +x/2 along x (likewise y), and along z the crystal
// fills the box from the bottom face, leaving the vacuum above it.
std::vector<Site> lattice_sites(const Cells& cells, double vacuum);

// The lattice sites of a cube of cells^3 cells and no vacuum.
std::vector<Point> bcc_sites(int cells);

// The interstitial sites of the bcc lattice, each once, cell by cell in the
// order of the lattice sites. Tetrahedral: 12 per cell, at (1/2, 1/4, 0) from
// a corner and its like, a0 sqrt(5)/4 from their four nearest lattice sites.
// Octahedral: 6 per cell, at the face centres and the edge midpoints,
// a0/2 from their two nearest. A site on the +x, +y or +z face of the
// crystal is the periodic image of one on the opposite face and is kept.
enum class Interstitial { Tetrahedral, Octahedral };
std::vector<Site> interstitial_sites(const Cells& cells, double vacuum, Interstitial kind);

// Index of the site nearest the point in a periodic box of the given
// edges, counting periodic images; of equally near sites the first in
// order wins.
std::size_t nearest_site(const std::vector<Site>& sites, const Point& point, const Point& edges);

// Squared distance to the nearest periodic image.
double periodic_distance2(const Point& a, const Point& b, const Point& edges);

}  // namespace fesetup
