// The damage in a run's snapshots: the Wigner-Seitz defects of each, their
// clusters, and the pictures of the two snapshots the report shows (the
// peak of the Frenkel pairs and the end), followed through the snapshots
// in time order without holding more than a few frames.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "analyze/clusters.hpp"
#include "analyze/projection.hpp"
#include "analyze/runfiles.hpp"
#include "analyze/sites.hpp"

namespace fea {

// One snapshot's defects and their clusters (largest first). A vacancy
// is at its site, an interstitial at the extra atom's position.
struct FrameDamage {
  DefectSites defects;
  std::vector<Cluster> vacancy_clusters;
  std::vector<Cluster> interstitial_clusters;
};

// Against the lattice sites in `grid`; `helium` marks the helium atoms,
// `start_sites` the site each atom started on (for the replacements).
FrameDamage analyse_damage(const SiteGrid& grid, const std::vector<Vec3>& atoms, const std::vector<bool>& helium,
                           const std::vector<std::size_t>& start_sites, double a0);

// The clusters of a frame's defects.
FrameDamage damage_of(DefectSites defects, const Box& box, double a0);

// The defects a defect snapshot of the run records, as the Wigner-Seitz
// analysis of the full structure gives them: a vacancy at the starting
// site of its atom, the replacements the displaced atoms.
DefectSites defect_sites_of(const fe::defects::DefectSnapshot& snap, const RunInput& in);

// Which atoms of the run are helium.
std::vector<bool> helium_atoms(const RunInput& in);

std::vector<Vec3> positions_of(const std::vector<Defect>& defects);

// Follows the snapshots of one run in time order. Kept between snapshots:
// atom 1's positions, the picture of the peak (the first snapshot with the
// most vacancies; rebuilt whenever a later one has more) and the latest
// snapshot's positions and damage.
class DamageTrack {
 public:
  explicit DamageTrack(const RunInput& in);
  DamageTrack(const DamageTrack&) = delete;
  DamageTrack& operator=(const DamageTrack&) = delete;

  // The next snapshot: analyses it and keeps what the pictures need.
  const FrameDamage& add(int step, double time_ps, std::vector<Vec3> atoms);

  // The next snapshot of a run that wrote only its defects: the same, its
  // pictures showing the atoms the file lists (the interstitials and the
  // displaced atoms) in place of every atom away from its site.
  const FrameDamage& add_defects(int step, double time_ps, DefectSites defects);

  // The latest snapshot's damage; none before the first.
  const std::optional<FrameDamage>& latest() const { return latest_; }

  // The damage of another structure of the run (the quenched one), against
  // the same sites; it joins neither the peak nor the end.
  FrameDamage analyse(const std::vector<Vec3>& atoms) const;

  // The pictures, "peak" then "end"; one, "end", when the peak is the last
  // snapshot, and none without snapshots. Atom 1's path runs from its
  // starting site through the snapshots up to the one drawn.
  std::vector<ProjectionFrame> pictures() const;

 private:
  struct Moment {
    int step = 0;
    double time_ps = 0.0;
    std::size_t frenkel_pairs = 0;
  };
  ProjectionFrame picture(const std::string& id, const std::string& title, const std::vector<Vec3>& atoms,
                          const DefectSites& defects) const;
  ProjectionFrame defect_picture(const std::string& id, const std::string& title, const DefectSites& defects) const;
  // What both pictures share: the box, the vacancies, the interstitials, the path.
  ProjectionFrame frame_of(const std::string& id, const std::string& title, const DefectSites& defects) const;
  using PictureMaker = std::function<ProjectionFrame(const std::string& id, const std::string& title, const DefectSites&)>;
  void keep_latest(int step, double time_ps, FrameDamage damage, const PictureMaker& draw);

  const RunInput& in_;
  std::vector<bool> helium_;
  SiteGrid grid_;  // the crystal's lattice sites
  std::vector<std::size_t> start_sites_;  // of each atom
  std::vector<Vec3> path_;
  std::vector<Vec3> latest_atoms_;  // none after a defect snapshot
  bool latest_from_defects_ = false;
  std::optional<FrameDamage> latest_;
  Moment latest_moment_;
  std::optional<ProjectionFrame> peak_;
  Moment peak_moment_;
};

}  // namespace fea
