// Textbook estimates of the Frenkel pairs one knock-on atom makes in iron,
// with its kinetic energy E taken as the damage energy and a displacement
// threshold Ed of 40 eV:
//   NRT (Norgett, Robinson and Torrens 1975):
//     0 below Ed, 1 from Ed to 2 Ed/0.8, and 0.8 E / (2 Ed) above;
//   arc-dpa (Nordlund et al. 2018), athermal recombination corrected:
//     NRT times xi(E) = (1 - c) / (2 Ed/0.8)^b * E^b + c above 2 Ed/0.8
//     (where xi is 1), with b = -0.568 and c = 0.286 for iron; NRT below.
// At 1.45 keV: 14.5 and 6.4.
#pragma once

namespace fea {

inline constexpr double DISPLACEMENT_THRESHOLD = 40.0;  // Ed, eV
inline constexpr double ARC_DPA_B = -0.568;
inline constexpr double ARC_DPA_C = 0.286;

struct DamageEstimates {
  double nrt = 0.0;      // Frenkel pairs
  double arc_dpa = 0.0;  // Frenkel pairs
};

DamageEstimates damage_estimates(double energy_ev);

}  // namespace fea
