/*
 * Picks one of three energy ranges and returns both pair counts for it, keeping no state.
 */
#include "analyze/estimates.hpp"

#include <cmath>

namespace fea {

DamageEstimates damage_estimates(double energy_ev) {
  const double ed = DISPLACEMENT_THRESHOLD;
  const double cascade_from = 2.0 * ed / 0.8;  // 100 eV: two displacements' worth
  // The negated test also sends a NaN energy here.
  if (!(energy_ev >= ed)) return {0.0, 0.0};
  if (energy_ev < cascade_from) return {1.0, 1.0};
  const double nrt = 0.8 * energy_ev / (2.0 * ed);
  // At 100 eV the powers cancel, so both estimates continue from 1 without a jump.
  const double xi =
      (1.0 - ARC_DPA_C) / std::pow(cascade_from, ARC_DPA_B) * std::pow(energy_ev, ARC_DPA_B) + ARC_DPA_C;
  return {nrt, nrt * xi};
}

}  // namespace fea
