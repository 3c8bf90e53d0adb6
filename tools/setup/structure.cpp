// The starting structure: the crystal with its immobile layers and vacuum,
// the knock-on atom, and the helium atoms.
#include <algorithm>
#include <cstdlib>
#include <utility>

#include "setup/checks.hpp"
#include "setup/draws.hpp"
#include "setup/inputs.hpp"
#include "setup/text.hpp"

namespace fesetup {
namespace {

using fe::shortest_text;

// The class of the atoms of atomic plane m (0 at the bottom).
std::int32_t plane_class(const Settings& s, int m) {
  if (m < s.fixed_layers) return fe::FIXED;
  if (m < s.immobile_planes()) return fe::BOUNDARY;
  return fe::FREE;
}

// Whether every atomic plane within a0/2 along z of a site at this level is
// a free plane of the crystal. Without vacuum the crystal goes on across the
// periodic z faces; with it, the planes beyond the crystal's faces are
// missing, and a site there is at a surface.
bool among_free_planes(const Settings& s, int level) {
  const int planes = s.cells.planes();
  const bool periodic = s.vacuum == 0.0;
  for (int m = level / 2 - 1; m <= level / 2 + 1; ++m) {
    if (std::abs(2 * m - level) > 2) continue;
    int plane = m;
    if (plane < 0 || plane >= planes) {
      if (!periodic) return false;
      plane = (plane + planes) % planes;
    }
    if (plane_class(s, plane) != fe::FREE) return false;
  }
  return true;
}

// The site of atom 1, which must be free.
std::size_t knock_on_site(const Settings& s, const std::vector<Site>& sites, const Point& edges) {
  const Point point = s.pka.value_or(Point{0.0, 0.0, 0.0});
  const std::size_t first = nearest_site(sites, point, edges);
  const int plane = sites[first].level / 2;
  if (plane_class(s, plane) == fe::FREE) return first;
  const double free_from = -s.half_edges()[2] + SITE_OFFSET + 0.5 * s.immobile_planes();
  refuse(Setting::KnockOnPoint, point_text(point) + (s.pka ? "" : " (the box centre)"),
         "the site nearest it, " + point_text(sites[first].p) + ", lies in atomic plane " + std::to_string(plane + 1) +
             " from the bottom, a " + (plane_class(s, plane) == fe::FIXED ? "fixed" : "boundary") +
             " layer; the knock-on atom must be free, and the free planes start at z = " + shortest_text(free_from));
}

// Of the candidate sites, the `he` nearest the chosen point (of equally near
// ones the first in order), or `he` drawn at random with the seed: a
// partial Fisher-Yates shuffle of the candidates.
std::vector<std::size_t> pick(const Settings& s, const std::vector<Site>& sites, std::vector<std::size_t> candidates,
                              const Point& edges) {
  const std::size_t n = static_cast<std::size_t>(s.he);
  if (s.he_near) {
    std::vector<std::pair<double, std::size_t>> by_distance;
    by_distance.reserve(candidates.size());
    for (std::size_t c : candidates) by_distance.emplace_back(periodic_distance2(sites[c].p, *s.he_near, edges), c);
    std::partial_sort(by_distance.begin(), by_distance.begin() + static_cast<std::ptrdiff_t>(n), by_distance.end());
    std::vector<std::size_t> chosen;
    for (std::size_t k = 0; k < n; ++k) chosen.push_back(by_distance[k].second);
    return chosen;
  }
  Draws draws(s.seed_value(), DrawStream::HeliumSites);
  for (std::size_t k = 0; k < n; ++k) std::swap(candidates[k], candidates[k + draws.below(candidates.size() - k)]);
  candidates.resize(n);
  return candidates;
}

// The helium sites, as indices into `sites`: never the knock-on atom's,
// never two on one site, only among free planes.
std::vector<std::size_t> helium_sites(const Settings& s, const std::vector<Site>& sites, std::size_t knock_on,
                                      const Point& edges) {
  if (s.he == 0) return {};
  std::vector<std::size_t> candidates;
  for (std::size_t n = 0; n < sites.size(); ++n)
    if (n != knock_on && among_free_planes(s, sites[n].level)) candidates.push_back(n);
  if (candidates.size() < static_cast<std::size_t>(s.he))
    refuse(Setting::Helium, std::to_string(s.he),
           "this crystal has only " + std::to_string(candidates.size()) + " " + helium_site_words(s.he_site) +
               " sites among free atoms (away from immobile layers and surfaces" +
               (s.he_site == HeliumSite::Substitutional ? ", the knock-on atom's excepted)" : ")"));
  return pick(s, sites, std::move(candidates), edges);
}

}  // namespace

fe::StructureContent crystal_structure(const Settings& s) {
  check_values(s);
  const std::vector<Site> sites = lattice_sites(s.cells, s.vacuum_cells());
  const Point half = s.half_edges();
  const Point edges{2.0 * half[0], 2.0 * half[1], 2.0 * half[2]};
  const std::size_t first = knock_on_site(s, sites, edges);

  const bool substitutional = s.he_site == HeliumSite::Substitutional;
  const std::vector<Site> interstitials =
      s.he == 0 || substitutional
          ? std::vector<Site>{}
          : interstitial_sites(s.cells, s.vacuum_cells(),
                               s.he_site == HeliumSite::Tetrahedral ? Interstitial::Tetrahedral : Interstitial::Octahedral);
  const std::vector<Site>& he_sites = substitutional ? sites : interstitials;
  const std::vector<std::size_t> helium = helium_sites(s, he_sites, substitutional ? first : he_sites.size(), edges);
  std::vector<bool> iron(sites.size(), true);
  if (substitutional)
    for (std::size_t n : helium) iron[n] = false;  // helium takes the iron atom's place

  fe::StructureContent c;
  c.bx = half[0];
  c.by = half[1];
  c.bz = half[2];
  c.atoms.reserve(sites.size() + helium.size());
  auto add_atom = [&c](const Point& p, std::int32_t species, std::int32_t cls) {
    c.atoms.push_back({p[0], p[1], p[2], species, cls});
  };
  add_atom(sites[first].p, fe::IRON, fe::FREE);  // the knock-on atom comes first
  for (std::size_t n = 0; n < sites.size(); ++n)
    if (n != first && iron[n]) add_atom(sites[n].p, fe::IRON, plane_class(s, sites[n].level / 2));
  for (std::size_t n : helium) add_atom(he_sites[n].p, fe::HELIUM, fe::FREE);
  return c;
}

}  // namespace fesetup
