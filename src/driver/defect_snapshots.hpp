// The defect snapshots of a protocol run with `snapshot-form defects`: at
// each snapshot, in place of the whole structure, that moment's Wigner-Seitz
// defects (defects/defectfile.hpp) against the lattice sites of the
// starting structure, by the rules the analysis tools use
// (defects/sites.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/outputs.hpp"
#include "core/state.hpp"
#include "defects/sites.hpp"

namespace fe {

class DefectSnapshots {
 public:
  // The lattice sites from the run's starting positions (XREF), which a
  // resumed run reads again from its inputs: the same sites.
  explicit DefectSnapshots(const State& s);

  // Writes the next snapshot (DEF<k>.xyz, counted like a full one) and its
  // summary line in fort.99, at the run's step `step` and time `time_ps`.
  void write(State& s, Outputs& out, std::int64_t step, double time_ps) const;

 private:
  defects::Box box_;
  std::vector<bool> helium_;
  std::vector<defects::Vec3> sites_;
  defects::SiteGrid grid_;
  std::vector<std::size_t> start_sites_;  // of each atom
  std::vector<std::size_t> site_atom_;    // the atom that started on each site
};

}  // namespace fe
