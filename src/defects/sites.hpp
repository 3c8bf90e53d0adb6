// Wigner-Seitz defects against the crystal's lattice sites, for the run's
// defect snapshots and for the analysis tools alike. The nearest lattice
// site of a point in a periodic box comes from a cell list of the sites:
// the search visits shells of cells around the point's cell and stops as
// soon as no unvisited cell can hold a closer site.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace fe::defects {

struct Vec3 {
  double x = 0.0, y = 0.0, z = 0.0;
};

// A box centred on the origin, given by its half edges.
struct Box {
  double hx = 0.0, hy = 0.0, hz = 0.0;

  // Separation a - b by the nearest periodic image.
  Vec3 separation(const Vec3& a, const Vec3& b) const {
    return {nearest_image(a.x - b.x, hx), nearest_image(a.y - b.y, hy), nearest_image(a.z - b.z, hz)};
  }
  double distance2(const Vec3& a, const Vec3& b) const {
    const Vec3 d = separation(a, b);
    return d.x * d.x + d.y * d.y + d.z * d.z;
  }
  static double nearest_image(double d, double half) {
    const double edge = 2.0 * half;
    return d - edge * std::round(d / edge);
  }
};

class SiteGrid {
 public:
  SiteGrid(std::vector<Vec3> sites, const Box& box) : sites_(std::move(sites)), box_(box) {
    // About one site per cell: few candidates per shell, few empty cells.
    const double volume = 8.0 * box.hx * box.hy * box.hz;
    const double spacing = std::cbrt(volume / static_cast<double>(std::max<std::size_t>(sites_.size(), 1)));
    n_[0] = cells_along(2.0 * box.hx, spacing);
    n_[1] = cells_along(2.0 * box.hy, spacing);
    n_[2] = cells_along(2.0 * box.hz, spacing);
    width_[0] = 2.0 * box.hx / n_[0];
    width_[1] = 2.0 * box.hy / n_[1];
    width_[2] = 2.0 * box.hz / n_[2];
    min_width_ = std::min({width_[0], width_[1], width_[2]});
    max_shell_ = std::max({n_[0], n_[1], n_[2]}) / 2 + 1;
    bin_sites();
  }

  std::size_t size() const { return sites_.size(); }
  const Vec3& site(std::size_t i) const { return sites_[i]; }
  const Box& box() const { return box_; }

  // Index of the site nearest to p (by the nearest image); ties go to the
  // lower index. The grid must hold at least one site.
  std::size_t nearest(const Vec3& p) const {
    int c[3];
    cell_of(p, c);
    Best best;
    for (int shell = 0; shell <= max_shell_; ++shell) {
      visit_shell(p, c, shell, best);
      // Every site in a cell of a further shell is at least this far away.
      const double reach = shell * min_width_;
      if (best.index != NONE && best.d2 <= reach * reach) break;
    }
    return best.index;
  }

 private:
  static constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();
  struct Best {
    std::size_t index = NONE;
    double d2 = std::numeric_limits<double>::infinity();
  };

  static int cells_along(double edge, double spacing) {
    const int n = static_cast<int>(edge / spacing);
    return std::clamp(n, 1, 1024);
  }

  static int wrap(int i, int n) { return ((i % n) + n) % n; }

  void cell_of(const Vec3& p, int c[3]) const {
    const double coord[3] = {Box::nearest_image(p.x, box_.hx), Box::nearest_image(p.y, box_.hy),
                             Box::nearest_image(p.z, box_.hz)};
    const double half[3] = {box_.hx, box_.hy, box_.hz};
    for (int a = 0; a < 3; ++a) {
      const int i = static_cast<int>(std::floor((coord[a] + half[a]) / width_[a]));
      c[a] = std::clamp(i, 0, n_[a] - 1);
    }
  }

  int flat(int i, int j, int k) const { return (i * n_[1] + j) * n_[2] + k; }

  void bin_sites() {
    const int cells = n_[0] * n_[1] * n_[2];
    start_.assign(static_cast<std::size_t>(cells) + 1, 0);
    std::vector<int> cell(sites_.size());
    for (std::size_t s = 0; s < sites_.size(); ++s) {
      int c[3];
      cell_of(sites_[s], c);
      cell[s] = flat(c[0], c[1], c[2]);
      ++start_[static_cast<std::size_t>(cell[s]) + 1];
    }
    for (int i = 0; i < cells; ++i) start_[i + 1] += start_[i];
    members_.resize(sites_.size());
    std::vector<std::size_t> fill(start_.begin(), start_.end() - 1);
    for (std::size_t s = 0; s < sites_.size(); ++s) members_[fill[cell[s]]++] = s;
  }

  void visit_cell(const Vec3& p, int i, int j, int k, Best& best) const {
    const int f = flat(wrap(i, n_[0]), wrap(j, n_[1]), wrap(k, n_[2]));
    for (std::size_t m = start_[f]; m < start_[f + 1]; ++m) {
      const std::size_t s = members_[m];
      const double d2 = box_.distance2(p, sites_[s]);
      if (d2 < best.d2 || (d2 == best.d2 && s < best.index)) best = {s, d2};
    }
  }

  // The cells whose largest index offset from c is exactly `shell`. Offsets
  // that wrap onto cells already seen are visited again, which is harmless.
  void visit_shell(const Vec3& p, const int c[3], int shell, Best& best) const {
    for (int di = -shell; di <= shell; ++di)
      for (int dj = -shell; dj <= shell; ++dj)
        for (int dk = -shell; dk <= shell; ++dk) {
          if (std::max({std::abs(di), std::abs(dj), std::abs(dk)}) != shell) continue;
          visit_cell(p, c[0] + di, c[1] + dj, c[2] + dk, best);
        }
  }

  std::vector<Vec3> sites_;
  Box box_;
  int n_[3] = {1, 1, 1};
  double width_[3] = {1.0, 1.0, 1.0};
  double min_width_ = 1.0;
  int max_shell_ = 1;
  std::vector<std::size_t> start_;
  std::vector<std::size_t> members_;
};

// Whether a separation (Angstrom) is a vector of the bcc lattice of cubic
// cells of edge a0 along the axes: all its components whole multiples of
// a0, or all half-odd multiples, within a quarter of a0 (a lattice site's
// nearest interstitial sites, octahedral and tetrahedral, lie a0/2 and
// more away).
inline bool is_bcc_lattice_vector(const Vec3& d, double a0) {
  const double u[3] = {d.x / a0, d.y / a0, d.z / a0};
  double corner = 0.0, centre = 0.0;  // squared distances to the nearest of each kind, in a0^2
  for (double c : u) {
    corner += (c - std::round(c)) * (c - std::round(c));
    const double half_odd = std::round(c - 0.5) + 0.5;
    centre += (c - half_odd) * (c - half_odd);
  }
  return std::min(corner, centre) < 0.25 * 0.25;
}

// The crystal's lattice sites among the starting positions, in atom order:
// those of the atoms that are not helium, and a helium atom's when it sits
// on a site of the crystal (substitutional) rather than between sites. The
// crystal is read from the geometry: a helium position is a lattice site
// when its separation from the nearest starting position of an atom that
// is not helium is a lattice vector. Without any atom but helium, every
// position is a site.
inline std::vector<Vec3> lattice_sites(const std::vector<Vec3>& start, const std::vector<bool>& helium, const Box& box,
                                       double a0) {
  std::vector<Vec3> host;
  for (std::size_t a = 0; a < start.size(); ++a)
    if (!helium[a]) host.push_back(start[a]);
  if (host.empty()) return start;
  const SiteGrid grid(host, box);
  std::vector<Vec3> sites;
  for (std::size_t a = 0; a < start.size(); ++a)
    if (!helium[a] || is_bcc_lattice_vector(box.separation(start[a], host[grid.nearest(start[a])]), a0))
      sites.push_back(start[a]);
  return sites;
}

inline constexpr std::size_t NO_SITE = std::numeric_limits<std::size_t>::max();

// The lattice site each atom starts on: the site at its starting position
// (the sites are starting positions), or NO_SITE for an atom that starts
// between sites (interstitial helium).
inline std::vector<std::size_t> starting_sites(const SiteGrid& grid, const std::vector<Vec3>& start) {
  std::vector<std::size_t> sites(start.size(), NO_SITE);
  if (grid.size() == 0) return sites;
  for (std::size_t a = 0; a < start.size(); ++a) {
    const std::size_t s = grid.nearest(start[a]);
    if (grid.box().distance2(start[a], grid.site(s)) == 0.0) sites[a] = s;
  }
  return sites;
}

// One Wigner-Seitz defect: which site or atom it is, and where.
struct Defect {
  std::size_t index = 0;  // the empty site (a vacancy) or the extra atom (an interstitial), from 0
  Vec3 position;          // the site's, or the atom's in the frame, Angstrom
};

// Wigner-Seitz analysis of one frame against the lattice sites: every atom
// belongs to its nearest site. Of the iron atoms (every atom not marked
// helium) on one site the one nearest to it holds it (on a tie the lower
// index) and every other is a self-interstitial. A site no iron atom holds
// is held by the nearest of the helium atoms on it, if any: helium on a
// lattice site; every other helium atom is between sites. A site held by
// no atom is a vacancy. Without helium: vacancies and interstitials of the
// atoms against the sites.
//
// Given the site each atom started on (starting_sites), it also finds the
// replacements: atoms that hold a site (iron holding it, or helium on it)
// other than the one they started on (the displaced atoms). An atom swapped onto its neighbour's
// site is a replacement and no defect; an interstitial is no replacement,
// nor is an atom that started between sites.
struct DefectSites {
  std::vector<Defect> vacancies;      // in site order
  std::vector<Defect> interstitials;  // self-interstitials, in atom order
  std::size_t helium_on_sites = 0;
  std::size_t helium_between_sites = 0;
  std::size_t replacements = 0;       // 0 without the starting sites
  std::vector<Defect> displaced;      // the replacements' atoms, in atom order
};

inline DefectSites find_defects(const SiteGrid& grid, const std::vector<Vec3>& atoms,
                                const std::vector<bool>& helium = {},
                                const std::vector<std::size_t>* start_sites = nullptr) {
  constexpr std::size_t NO_ATOM = std::numeric_limits<std::size_t>::max();
  auto is_helium = [&helium](std::size_t a) { return a < helium.size() && helium[a]; };
  struct Holders {
    std::vector<std::size_t> atom;
    std::vector<double> d2;
  };
  Holders iron{std::vector<std::size_t>(grid.size(), NO_ATOM),
               std::vector<double>(grid.size(), std::numeric_limits<double>::infinity())};
  Holders he = iron;
  std::vector<std::size_t> site_of(atoms.size());
  for (std::size_t a = 0; a < atoms.size(); ++a) {
    const std::size_t s = grid.nearest(atoms[a]);
    site_of[a] = s;
    // Atoms come in index order, so a tie keeps the lower index.
    const double d2 = grid.box().distance2(atoms[a], grid.site(s));
    Holders& h = is_helium(a) ? he : iron;
    if (h.atom[s] == NO_ATOM || d2 < h.d2[s]) h.atom[s] = a, h.d2[s] = d2;
  }
  DefectSites d;
  for (std::size_t s = 0; s < grid.size(); ++s)
    if (iron.atom[s] == NO_ATOM && he.atom[s] == NO_ATOM) d.vacancies.push_back({s, grid.site(s)});
  auto replaced = [&](std::size_t a, std::size_t s) {
    const std::size_t own = start_sites && a < start_sites->size() ? (*start_sites)[a] : NO_SITE;
    if (own == NO_SITE || own == s) return;
    ++d.replacements;
    d.displaced.push_back({a, atoms[a]});
  };
  for (std::size_t a = 0; a < atoms.size(); ++a) {
    const std::size_t s = site_of[a];
    if (!is_helium(a)) {
      if (iron.atom[s] != a)
        d.interstitials.push_back({a, atoms[a]});
      else
        replaced(a, s);
    } else if (iron.atom[s] == NO_ATOM && he.atom[s] == a) {
      ++d.helium_on_sites;
      replaced(a, s);
    } else {
      ++d.helium_between_sites;
    }
  }
  return d;
}

}  // namespace fe::defects
