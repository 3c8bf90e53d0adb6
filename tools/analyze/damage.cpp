#include "analyze/damage.hpp"

#include <cmath>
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

FrameDamage damage_of(DefectSites defects, const Box& box, double a0) {
  FrameDamage d;
  d.defects = std::move(defects);
  d.vacancy_clusters = find_clusters(positions_of(d.defects.vacancies), box, vacancy_link_distance(a0));
  d.interstitial_clusters = find_clusters(positions_of(d.defects.interstitials), box, interstitial_link_distance(a0));
  return d;
}

FrameDamage analyse_damage(const SiteGrid& grid, const std::vector<Vec3>& atoms, const std::vector<bool>& helium,
                           const std::vector<std::size_t>& start_sites, double a0) {
  return damage_of(find_defects(grid, atoms, helium, &start_sites), grid.box(), a0);
}

DefectSites defect_sites_of(const fe::defects::DefectSnapshot& snap, const RunInput& in) {
  DefectSites d;
  for (const std::size_t atom : snap.vacancy_atoms) d.vacancies.push_back({atom, in.start[atom]});
  d.interstitials = snap.interstitials;
  d.displaced = snap.displaced;
  d.replacements = snap.displaced.size();
  d.helium_on_sites = snap.helium_on_sites;
  d.helium_between_sites = snap.helium_between_sites;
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
  keep_latest(step, time_ps, analyse(atoms), [&](const std::string& id, const std::string& title, const DefectSites& d) {
    return picture(id, title, atoms, d);
  });
  latest_atoms_ = std::move(atoms);
  latest_from_defects_ = false;
  return *latest_;
}

const FrameDamage& DamageTrack::add_defects(int step, double time_ps, DefectSites defects) {
  keep_latest(step, time_ps, damage_of(std::move(defects), in_.box, in_.a0),
              [this](const std::string& id, const std::string& title, const DefectSites& d) {
                return defect_picture(id, title, d);
              });
  latest_atoms_.clear();
  latest_from_defects_ = true;
  return *latest_;
}

// The peak's picture is drawn when a snapshot becomes the peak, while its
// atoms are at hand; the end's only once the last snapshot is known.
void DamageTrack::keep_latest(int step, double time_ps, FrameDamage damage, const PictureMaker& draw) {
  const Moment now{step, time_ps, damage.defects.vacancies.size()};
  if (!peak_ || now.frenkel_pairs > peak_moment_.frenkel_pairs) {
    peak_ = draw("peak", "At the peak of the Frenkel pairs: " + moment_text(step, time_ps, now.frenkel_pairs),
                 damage.defects);
    peak_moment_ = now;
  }
  latest_ = std::move(damage);
  latest_moment_ = now;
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
  out.push_back(latest_from_defects_ ? defect_picture("end", title, latest_->defects)
                                    : picture("end", title, latest_atoms_, latest_->defects));
  return out;
}

ProjectionFrame DamageTrack::frame_of(const std::string& id, const std::string& title,
                                      const DefectSites& defects) const {
  ProjectionFrame f;
  f.id = id;
  f.title = title;
  f.box = in_.box;
  f.threshold = displacement_threshold(in_.a0);
  f.vacancies = positions_of(defects.vacancies);
  f.interstitials = positions_of(defects.interstitials);
  f.path = path_;
  return f;
}

ProjectionFrame DamageTrack::picture(const std::string& id, const std::string& title, const std::vector<Vec3>& atoms,
                                     const DefectSites& defects) const {
  ProjectionFrame f = frame_of(id, title, defects);
  f.displaced = displaced_atoms(in_.start, atoms, in_.box, f.threshold);
  for (std::size_t i = 0; i < atoms.size() && i < in_.species.size(); ++i)
    if (in_.is_helium(i)) f.helium.push_back(atoms[i]);
  return f;
}

ProjectionFrame DamageTrack::defect_picture(const std::string& id, const std::string& title,
                                            const DefectSites& defects) const {
  ProjectionFrame f = frame_of(id, title, defects);
  for (const auto* listed : {&defects.interstitials, &defects.displaced})
    for (const Defect& d : *listed) {
      f.displaced.push_back({d.position, std::sqrt(in_.box.distance2(d.position, in_.start[d.index]))});
      if (in_.is_helium(d.index)) f.helium.push_back(d.position);
    }
  return f;
}

}  // namespace fea
