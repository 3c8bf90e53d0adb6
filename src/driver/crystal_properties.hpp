// What a potential predicts for a perfect bcc crystal of species 1 at 0 K,
// computed with the run's own force passes (forces/force.hpp), virial
// (forces/virial.hpp) and FIRE quench (integrate/fire.hpp) on a periodic
// state, so that the numbers are those a run with that potential works with.
//
//   lattice constant a0: where the static pressure P = W / (3 V) of the
//     perfect crystal is zero, found by bisection on P(a) to lattice_tolerance
//     (P falls as the crystal is stretched)
//   cohesive energy: -E(N) / N of the perfect crystal at a0
//   vacancy formation energy: E_v = E(N - 1) - (N - 1) / N E(N), in a cubic
//     box of vacancy_cells^3 cells at a0, one atom taken out and the rest
//     relaxed by FIRE at constant volume until no atom feels more than
//     force_tolerance (the usual definition at fixed volume; the unrelaxed
//     value is given beside it)
//   pressure at the fixed lattice constant LATTICE_CONSTANT: P of the
//     perfect crystal there
//
// The built-in potential when `table` is null; otherwise the table's species
// 1 (the first name the user gave).
#pragma once

#include <cstdint>
#include <memory>

#include "potential/tabulated.hpp"

namespace fe {

struct PropertySettings {
  double lattice_tolerance = 1e-10;  // A: the bracket of a0 at its end
  int vacancy_cells = 6;             // 432 sites, 431 atoms
  double force_tolerance = 1e-6;     // eV/A, on the relaxed vacancy's largest force
  std::int64_t max_steps = 200000;   // FIRE steps at most
};

struct CrystalProperties {
  double lattice_constant = 0.0;    // A
  double cohesive_energy = 0.0;     // eV per atom
  double vacancy_formation = 0.0;   // eV, relaxed
  double vacancy_unrelaxed = 0.0;   // eV
  double pressure_at_fixed = 0.0;   // GPa, at LATTICE_CONSTANT
  int vacancy_atoms = 0;            // N - 1
  std::int64_t relaxation_steps = 0;
  double largest_force = 0.0;       // eV/A, after the relaxation
  bool relaxed = false;             // the relaxation reached force_tolerance
};

// A bcc crystal with no zero-pressure lattice constant within a factor of
// 0.5 to 1.5 of the first guess, or a potential whose energy is not finite,
// is a FatalError.
CrystalProperties crystal_properties(const std::shared_ptr<const TabulatedPotential>& table,
                                     const PropertySettings& settings = {});

}  // namespace fe
