#include "setup/crystal.hpp"

#include <cmath>
#include <limits>

namespace fesetup {

Point half_edges(const Cells& cells, double vacuum) {
  return {cells.x / 2.0, cells.y / 2.0, cells.z / 2.0 + vacuum / 2.0};
}

namespace {

// The corner of the first cell: a quarter cell in from the -x, -y and -z
// faces.
Point first_corner(const Cells& cells, double vacuum) {
  const Point b = half_edges(cells, vacuum);
  return {-cells.x / 2.0 + SITE_OFFSET, -cells.y / 2.0 + SITE_OFFSET, -b[2] + SITE_OFFSET};
}

// Calls visit(corner, level of the corner) for every cell, x fastest.
template <class Visit>
void for_each_cell(const Cells& cells, double vacuum, Visit visit) {
  const Point low = first_corner(cells, vacuum);
  for (int k = 0; k < cells.z; ++k)
    for (int j = 0; j < cells.y; ++j)
      for (int i = 0; i < cells.x; ++i) visit(Point{low[0] + i, low[1] + j, low[2] + k}, 4 * k);
}

// An interstitial site by its offset from a cell's corner, in quarters of
// the lattice constant.
struct Offset {
  int x, y, z;
};

// Tetrahedral: one coordinate 0, another 1/2, the third 1/4 or 3/4.
constexpr Offset TETRAHEDRAL[] = {{2, 1, 0}, {2, 3, 0}, {1, 2, 0}, {3, 2, 0},  // in the z = 0 face
                                  {2, 0, 1}, {2, 0, 3}, {1, 0, 2}, {3, 0, 2},  // in the y = 0 face
                                  {0, 2, 1}, {0, 2, 3}, {0, 1, 2}, {0, 3, 2}};  // in the x = 0 face
// Octahedral: the face centres, then the edge midpoints.
constexpr Offset OCTAHEDRAL[] = {{2, 2, 0}, {2, 0, 2}, {0, 2, 2}, {2, 0, 0}, {0, 2, 0}, {0, 0, 2}};

}  // namespace

std::vector<Site> lattice_sites(const Cells& cells, double vacuum) {
  std::vector<Site> sites;
  sites.reserve(static_cast<std::size_t>(cells.sites()));
  for_each_cell(cells, vacuum, [&sites](const Point& c, int level) {
    sites.push_back({c, level});
    sites.push_back({{c[0] + 0.5, c[1] + 0.5, c[2] + 0.5}, level + 2});
  });
  return sites;
}

std::vector<Point> bcc_sites(int cells) {
  std::vector<Point> points;
  for (const Site& s : lattice_sites(Cells(cells), 0.0)) points.push_back(s.p);
  return points;
}

std::vector<Site> interstitial_sites(const Cells& cells, double vacuum, Interstitial kind) {
  const bool tetrahedral = kind == Interstitial::Tetrahedral;
  std::vector<Site> sites;
  for_each_cell(cells, vacuum, [&](const Point& c, int level) {
    auto add = [&](const Offset& o) {
      sites.push_back({{c[0] + o.x * 0.25, c[1] + o.y * 0.25, c[2] + o.z * 0.25}, level + o.z});
    };
    if (tetrahedral)
      for (const Offset& o : TETRAHEDRAL) add(o);
    else
      for (const Offset& o : OCTAHEDRAL) add(o);
  });
  return sites;
}

namespace {

// Separation along one axis to the nearest periodic image.
double nearest_image(double d, double edge) { return d - edge * std::round(d / edge); }

}  // namespace

double periodic_distance2(const Point& a, const Point& b, const Point& edges) {
  const double dx = nearest_image(a[0] - b[0], edges[0]);
  const double dy = nearest_image(a[1] - b[1], edges[1]);
  const double dz = nearest_image(a[2] - b[2], edges[2]);
  return dx * dx + dy * dy + dz * dz;
}

std::size_t nearest_site(const std::vector<Site>& sites, const Point& point, const Point& edges) {
  std::size_t best = 0;
  double best_r2 = std::numeric_limits<double>::infinity();
  for (std::size_t n = 0; n < sites.size(); ++n) {
    const double r2 = periodic_distance2(sites[n].p, point, edges);
    if (r2 < best_r2) {
      best_r2 = r2;
      best = n;
    }
  }
  return best;
}

}  // namespace fesetup
