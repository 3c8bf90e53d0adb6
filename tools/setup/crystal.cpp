#include "setup/crystal.hpp"

#include <cmath>
#include <limits>

namespace fesetup {

std::vector<Point> bcc_sites(int cells) {
  const double low = -cells / 2.0 + SITE_OFFSET;
  std::vector<Point> sites;
  sites.reserve(2 * static_cast<std::size_t>(cells) * cells * cells);
  for (int k = 0; k < cells; ++k)
    for (int j = 0; j < cells; ++j)
      for (int i = 0; i < cells; ++i) {
        sites.push_back({low + i, low + j, low + k});
        sites.push_back({low + i + 0.5, low + j + 0.5, low + k + 0.5});
      }
  return sites;
}

namespace {

// Separation along one axis to the nearest periodic image.
double nearest_image(double d, double edge) { return d - edge * std::round(d / edge); }

}  // namespace

std::size_t nearest_site(const std::vector<Point>& sites, const Point& point, double edge) {
  std::size_t best = 0;
  double best_r2 = std::numeric_limits<double>::infinity();
  for (std::size_t n = 0; n < sites.size(); ++n) {
    const double dx = nearest_image(sites[n][0] - point[0], edge);
    const double dy = nearest_image(sites[n][1] - point[1], edge);
    const double dz = nearest_image(sites[n][2] - point[2], edge);
    const double r2 = dx * dx + dy * dy + dz * dz;
    if (r2 < best_r2) {
      best_r2 = r2;
      best = n;
    }
  }
  return best;
}

}  // namespace fesetup
