#include "analyze/clusters.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace fea {
namespace {

// Defects binned into periodic cells at least one linking distance wide, so
// the partners of a defect lie in its own cell or the 26 around it. The
// cells are kept as a sorted list of (cell, defect): a few thousand defects
// in a box of a hundred thousand atoms occupy few of the cells.
class CellGrid {
 public:
  CellGrid(const std::vector<Vec3>& points, const Box& box, double reach) {
    const double half[3] = {box.hx, box.hy, box.hz};
    for (int a = 0; a < 3; ++a) {
      half_[a] = half[a];
      n_[a] = cells_along(2.0 * half[a], reach);
      width_[a] = 2.0 * half[a] / static_cast<double>(n_[a]);
    }
    entries_.reserve(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) entries_.push_back({key(cell_of(points[i])), i});
    std::sort(entries_.begin(), entries_.end());
  }

  // Calls visit(j) for every point in p's cell and the cells around it; a
  // cell reached through two offsets (fewer than three cells on an axis) is
  // visited once.
  template <class Visit>
  void for_each_near(const Vec3& p, Visit visit) const {
    const Cell c = cell_of(p);
    const Around ai = around(c.i[0], n_[0]), aj = around(c.i[1], n_[1]), ak = around(c.i[2], n_[2]);
    for (int u = 0; u < ai.count; ++u)
      for (int v = 0; v < aj.count; ++v)
        for (int w = 0; w < ak.count; ++w) {
          const std::int64_t k = key({{ai.cell[u], aj.cell[v], ak.cell[w]}});
          auto it = std::lower_bound(entries_.begin(), entries_.end(), Entry{k, 0});
          for (; it != entries_.end() && it->first == k; ++it) visit(it->second);
        }
  }

 private:
  using Entry = std::pair<std::int64_t, std::size_t>;
  struct Cell {
    std::int64_t i[3];
  };
  struct Around {
    std::int64_t cell[3];
    int count = 0;
  };
  static constexpr std::int64_t MAX_CELLS = std::int64_t{1} << 20;  // per axis; keeps the key within 64 bits

  static std::int64_t cells_along(double edge, double reach) {
    const double n = reach > 0.0 ? std::floor(edge / reach) : static_cast<double>(MAX_CELLS);
    if (!(n >= 1.0)) return 1;
    return n >= static_cast<double>(MAX_CELLS) ? MAX_CELLS : static_cast<std::int64_t>(n);
  }

  static Around around(std::int64_t c, std::int64_t n) {
    Around a;
    for (std::int64_t d = -1; d <= 1; ++d) {
      const std::int64_t w = ((c + d) % n + n) % n;
      if (std::find(a.cell, a.cell + a.count, w) == a.cell + a.count) a.cell[a.count++] = w;
    }
    return a;
  }

  Cell cell_of(const Vec3& p) const {
    const double coord[3] = {p.x, p.y, p.z};
    Cell c;
    for (int a = 0; a < 3; ++a) {
      const double f = std::floor((Box::nearest_image(coord[a], half_[a]) + half_[a]) / width_[a]);
      // Rounding can put a point on the upper face into cell n; a NaN goes to cell 0.
      c.i[a] = f >= static_cast<double>(n_[a]) ? n_[a] - 1 : f >= 0.0 ? static_cast<std::int64_t>(f) : 0;
    }
    return c;
  }

  std::int64_t key(const Cell& c) const { return (c.i[0] * n_[1] + c.i[1]) * n_[2] + c.i[2]; }

  double half_[3] = {0.0, 0.0, 0.0};
  double width_[3] = {1.0, 1.0, 1.0};
  std::int64_t n_[3] = {1, 1, 1};
  std::vector<Entry> entries_;
};

// Partners of each defect: the defects within reach by the nearest image.
std::vector<std::vector<std::size_t>> partners(const std::vector<Vec3>& defects, const Box& box, double reach) {
  const double reach2 = reach * reach;
  const CellGrid grid(defects, box, reach);
  std::vector<std::vector<std::size_t>> near(defects.size());
  for (std::size_t i = 0; i < defects.size(); ++i)
    grid.for_each_near(defects[i], [&](std::size_t j) {
      if (j != i && box.distance2(defects[i], defects[j]) <= reach2) near[i].push_back(j);
    });
  return near;
}

// The cluster of `seed`, grown through the links. Each member is placed by
// the nearest image of the member it was reached from, so a chain longer
// than half the box stays in one piece; the centre is the mean of these
// positions, taken in member order, wrapped back into the box.
Cluster grow(std::size_t seed, const std::vector<Vec3>& defects, const std::vector<std::vector<std::size_t>>& near,
             const Box& box, std::vector<bool>& taken) {
  std::vector<std::pair<std::size_t, Vec3>> placed{{seed, defects[seed]}};
  taken[seed] = true;
  for (std::size_t q = 0; q < placed.size(); ++q) {
    const auto [from, at] = placed[q];
    for (std::size_t j : near[from]) {
      if (taken[j]) continue;
      taken[j] = true;
      const Vec3 d = box.separation(defects[j], defects[from]);
      placed.push_back({j, {at.x + d.x, at.y + d.y, at.z + d.z}});
    }
  }
  std::sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Cluster c;
  Vec3 sum;
  for (const auto& [member, at] : placed) {
    c.members.push_back(member);
    sum.x += at.x;
    sum.y += at.y;
    sum.z += at.z;
  }
  const double n = static_cast<double>(placed.size());
  c.centre = {Box::nearest_image(sum.x / n, box.hx), Box::nearest_image(sum.y / n, box.hy),
              Box::nearest_image(sum.z / n, box.hz)};
  return c;
}

}  // namespace

std::vector<Cluster> find_clusters(const std::vector<Vec3>& defects, const Box& box, double link_distance) {
  const auto near = partners(defects, box, link_distance * (1.0 + LINK_TOLERANCE));
  // Seeds in index order: the clusters come out ordered by their lowest member.
  std::vector<Cluster> clusters;
  std::vector<bool> taken(defects.size(), false);
  for (std::size_t i = 0; i < defects.size(); ++i)
    if (!taken[i]) clusters.push_back(grow(i, defects, near, box, taken));
  std::stable_sort(clusters.begin(), clusters.end(),
                   [](const Cluster& a, const Cluster& b) { return a.members.size() > b.members.size(); });
  return clusters;
}

ClusterSummary summarise_clusters(const std::vector<Cluster>& clusters) {
  ClusterSummary s;
  std::size_t defects = 0, clustered = 0;
  for (const Cluster& c : clusters) {
    defects += c.members.size();
    if (c.members.size() >= 2) clustered += c.members.size();
    s.largest = std::max(s.largest, static_cast<int>(c.members.size()));
  }
  s.clusters = static_cast<int>(clusters.size());
  if (defects > 0) s.clustered_fraction = static_cast<double>(clustered) / static_cast<double>(defects);
  return s;
}

}  // namespace fea
