// Defect clusters: defects of one kind grouped by single linkage through
// the nearest periodic image. Two defects belong together when they are
// within the linking distance of each other, and so, transitively, do the
// defects of a chain.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "analyze/sites.hpp"

namespace fea {

// Vacancies link within the second-neighbour distance of the bcc lattice
// (a0), interstitials within the third (a0 sqrt 2): the customary cluster
// criteria for iron, wide enough for a dumbbell pair, narrow enough that
// the next shell (a0 sqrt 2, a0 sqrt 11 / 2) stays apart.
inline double vacancy_link_distance(double a0) { return a0; }
inline double interstitial_link_distance(double a0) { return a0 * std::sqrt(2.0); }

// Defects at lattice sites sit exactly at a shell's distance up to the
// rounding of printed coordinates (a few parts in a million), so a pair on
// the threshold must link however the rounding falls. A pair links when its
// distance is at most the linking distance times (1 + LINK_TOLERANCE):
// far above any rounding, far below the gap to the next shell (17 % or more).
inline constexpr double LINK_TOLERANCE = 1e-3;

struct Cluster {
  std::vector<std::size_t> members;  // indices into the defect list, ascending
  Vec3 centre;                       // mean position, inside the box
};

// Clusters of the given defect positions (Angstrom), largest first, equal
// sizes in the order of their lowest member. Every defect is in exactly one
// cluster; a lone defect is a cluster of one. The centre is the mean of the
// members, each taken by the nearest image of the member it links to,
// starting from the lowest member; it is brought back inside the box.
std::vector<Cluster> find_clusters(const std::vector<Vec3>& defects, const Box& box, double link_distance);

// The numbers a defect table row carries for one kind of defect.
struct ClusterSummary {
  int clusters = 0;                 // a lone defect counts as a cluster of one
  int largest = 0;                  // members of the largest cluster; 0 without defects
  double clustered_fraction = 0.0;  // share of the defects in clusters of two or more; 0 without defects
};

ClusterSummary summarise_clusters(const std::vector<Cluster>& clusters);

}  // namespace fea
