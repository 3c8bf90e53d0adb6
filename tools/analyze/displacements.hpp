// Textbook estimates of the Frenkel pairs a knock-on atom of damage energy
// E leaves in iron, to set beside simulated counts.
//
// NRT (Norgett, Robinson and Torrens 1975), with threshold energy Ed:
//   N = 0 below Ed;  1 from Ed to 2 Ed / 0.8;  0.8 E / (2 Ed) above.
// arc-dpa (athermal recombination corrected, Nordlund et al. 2018): above
// 2 Ed / 0.8 the NRT count times the surviving fraction
//   xi(E) = (1 - c) / (2 Ed / 0.8)^b * E^b + c,
// with b = -0.568 and c = 0.286 for iron; the same as NRT below.
// At 1.45 keV these give 14.5 and 6.4.
#pragma once

#include <cmath>

namespace fea {

inline constexpr double IRON_THRESHOLD_EV = 40.0;
inline constexpr double ARC_DPA_B = -0.568;
inline constexpr double ARC_DPA_C = 0.286;

inline double nrt_displacements(double energy_ev, double threshold_ev = IRON_THRESHOLD_EV) {
  if (energy_ev < threshold_ev) return 0.0;
  const double cascade_threshold = 2.0 * threshold_ev / 0.8;
  if (energy_ev < cascade_threshold) return 1.0;
  return 0.8 * energy_ev / (2.0 * threshold_ev);
}

inline double arc_dpa_displacements(double energy_ev, double threshold_ev = IRON_THRESHOLD_EV, double b = ARC_DPA_B,
                                    double c = ARC_DPA_C) {
  const double cascade_threshold = 2.0 * threshold_ev / 0.8;
  if (energy_ev < cascade_threshold) return nrt_displacements(energy_ev, threshold_ev);
  const double surviving = (1.0 - c) / std::pow(cascade_threshold, b) * std::pow(energy_ev, b) + c;
  return nrt_displacements(energy_ev, threshold_ev) * surviving;
}

}  // namespace fea
