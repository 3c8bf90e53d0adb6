#include "analyze/damage.hpp"

#include <cstdio>
#include <utility>

namespace fea {
namespace {

std::string moment_text(int step, double time_ps, std::size_t frenkel_pairs) {
  char time[32];
  std::snprintf(time, sizeof time, "%.4g", time_ps);
  return "step " + std::to_string(step) + ", " + time + " ps, " + std::to_string(frenkel_pairs) +
         (frenkel_pairs == 1 ? " Frenkel pair" : " Frenkel pairs");
}

}  // namespace

FrameDamage analyse_damage(const SiteGrid& grid, const std::vector<Vec3>& atoms, const std::vector<bool>& helium,
                           const std::vector<std::size_t>& start_sites, double a0) {
  FrameDamage d;
  d.defects = find_defects(grid, atoms, helium, &start_sites);
  d.vacancy_clusters = find_clusters(positions_of(d.defects.vacancies), grid.box(), vacancy_link_distance(a0));
  d.interstitial_clusters =
      find_clusters(positions_of(d.defects.interstitials), grid.box(), interstitial_link_distance(a0));
  return d;
}

std::vector<Vec3> positions_of(const std::vector<Defect>& defects) {
  std::vector<Vec3> out;
  out.reserve(defects.size());
  for (const Defect& d : defects) out.push_back(d.position);
  return out;
}

std::vector<bool> helium_atoms(const RunInput& in) {
  std::vector<bool> helium(in.start.size());
  for (std::size_t a = 0; a < helium.size(); ++a) helium[a] = in.is_helium(a);
  return helium;
}

DamageTrack::DamageTrack(const RunInput& in)
    : in_(in),
      helium_(helium_atoms(in)),
      grid_(lattice_sites(in.start, helium_, in.box, in.a0), in.box),
      start_sites_(starting_sites(grid_, in.start)) {
  if (!in.start.empty()) path_.push_back(in.start.front());
}

const FrameDamage& DamageTrack::add(int step, double time_ps, std::vector<Vec3> atoms) {
  if (!atoms.empty()) path_.push_back(atoms.front());
  FrameDamage damage = analyse(atoms);
  const Moment now{step, time_ps, damage.defects.vacancies.size()};
  if (!peak_ || now.frenkel_pairs > peak_moment_.frenkel_pairs) {
    peak_ = picture("peak", "At the peak of the Frenkel pairs: " + moment_text(step, time_ps, now.frenkel_pairs), atoms,
                    damage.defects);
    peak_moment_ = now;
  }
  latest_atoms_ = std::move(atoms);
  latest_ = std::move(damage);
  latest_moment_ = now;
  return *latest_;
}

FrameDamage DamageTrack::analyse(const std::vector<Vec3>& atoms) const {
  return analyse_damage(grid_, atoms, helium_, start_sites_, in_.a0);
}

std::vector<ProjectionFrame> DamageTrack::pictures() const {
  if (!latest_) return {};
  const Moment& m = latest_moment_;
  const bool peak_is_end = peak_moment_.step == m.step;
  const std::string title =
      (peak_is_end ? "At the peak of the Frenkel pairs and at the end: " : "At the end: ") +
      moment_text(m.step, m.time_ps, m.frenkel_pairs);
  std::vector<ProjectionFrame> out;
  if (!peak_is_end) out.push_back(*peak_);
  out.push_back(picture("end", title, latest_atoms_, latest_->defects));
  return out;
}

ProjectionFrame DamageTrack::picture(const std::string& id, const std::string& title, const std::vector<Vec3>& atoms,
                                     const DefectSites& defects) const {
  ProjectionFrame f;
  f.id = id;
  f.title = title;
  f.box = in_.box;
  f.threshold = displacement_threshold(in_.a0);
  f.displaced = displaced_atoms(in_.start, atoms, in_.box, f.threshold);
  f.vacancies = positions_of(defects.vacancies);
  f.interstitials = positions_of(defects.interstitials);
  for (std::size_t i = 0; i < atoms.size() && i < in_.species.size(); ++i)
    if (in_.is_helium(i)) f.helium.push_back(atoms[i]);
  f.path = path_;
  return f;
}

}  // namespace fea
