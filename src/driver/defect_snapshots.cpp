#include "driver/defect_snapshots.hpp"

#include <string>
#include <utility>

#include "core/classes.hpp"
#include "defects/defectfile.hpp"
#include "driver/run.hpp"

namespace fe {
namespace {

std::vector<defects::Vec3> starting_positions(const State& s) {
  const Atoms& a = s.atoms;
  std::vector<defects::Vec3> start(static_cast<std::size_t>(a.N));
  for (int i = 1; i <= a.N; ++i) start[static_cast<std::size_t>(i - 1)] = {a.XREF[i], a.YREF[i], a.ZREF[i]};
  return start;
}

std::vector<bool> helium_atoms(const State& s) {
  const Atoms& a = s.atoms;
  std::vector<bool> helium(static_cast<std::size_t>(a.N));
  for (int i = 1; i <= a.N; ++i) helium[static_cast<std::size_t>(i - 1)] = a.ITYPE[i] == HELIUM;
  return helium;
}

// Each atom's position as the full snapshot would print it and an analysis
// of that snapshot read it back: the defects are those of the full form.
// Per atom, so the same at any thread count.
std::vector<defects::Vec3> printed_positions(const State& s) {
  const Atoms& a = s.atoms;
  std::vector<defects::Vec3> pos(static_cast<std::size_t>(a.N));
#pragma omp parallel for schedule(static)
  for (int i = 1; i <= a.N; ++i)
    pos[static_cast<std::size_t>(i - 1)] = {defects::printed_value(a.X[i]), defects::printed_value(a.Y[i]),
                                            defects::printed_value(a.Z[i])};
  return pos;
}

}  // namespace

DefectSnapshots::DefectSnapshots(const State& s)
    : box_{s.par.BX, s.par.BY, s.par.BZ},
      helium_(helium_atoms(s)),
      sites_(defects::lattice_sites(starting_positions(s), helium_, box_, s.par.A0)),
      grid_(sites_, box_),
      start_sites_(defects::starting_sites(grid_, starting_positions(s))),
      site_atom_(sites_.size(), 0) {
  for (std::size_t a = 0; a < start_sites_.size(); ++a)
    if (start_sites_[a] != defects::NO_SITE) site_atom_[start_sites_[a]] = a;
}

void DefectSnapshots::write(State& s, Outputs& out, std::int64_t step, double time_ps) const {
  const defects::DefectSites d = defects::find_defects(grid_, printed_positions(s), helium_, &start_sites_);
  s.counters.snapshots = s.counters.snapshots + 1;
  OutFile file(defects::defect_snapshot_name(s.counters.snapshots), OutFile::Mode::Whole);
  file.buffer() += defects::defect_snapshot_text(d, sites_, site_atom_, helium_, box_, step, time_ps,
                                                 static_cast<std::size_t>(s.atoms.N), file.eol());
  file.close();  // in place before its summary line is logged
  out.snapshot_bytes.push_back(file.length());
  const auto [ndfun, ndfun2] = count_site_deviations(s);
  log_snapshot_summary(s, out, ndfun, ndfun2);
}

}  // namespace fe
