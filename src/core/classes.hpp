// What each class of atom does, in one place: every loop that treats the
// classes differently asks these questions, so a new class or a new group
// (a thermostatted border, say) changes this file and the one loop that
// needs it, not every call site.
//
//   class     moves by   thermal     thermostat  embedded in      pairs with
//             the force  velocities  sums        its own density  its class
//   FREE      yes        drawn       yes         yes              yes
//   BOUNDARY  no (held)  none        no          no (fixed rho)   yes
//   FIXED     no (held)  none        no          no (fixed rho)   no
//
// A held atom has zero velocity; a boundary atom drifts along y at the drift
// velocity (zero), a fixed atom stays where it started.
#pragma once

#include <cstdint>

#include "core/constants.hpp"

namespace fe {

// Integrated by the equation of motion (and checked for sound motion).
inline constexpr bool moves_by_force(std::int32_t cls) { return cls == FREE; }
// Held in place with zero velocity: boundary and fixed atoms.
inline constexpr bool is_held(std::int32_t cls) { return cls == BOUNDARY || cls == FIXED; }
// Of the held atoms, the ones that drift along y at the drift velocity.
inline constexpr bool drifts(std::int32_t cls) { return cls == BOUNDARY; }
// Gets thermal velocities and counts in the thermostat's sums.
inline constexpr bool is_thermostatted(std::int32_t cls) { return cls == FREE; }
// Embedded in the fixed host density of its species, not the one its
// neighbours give it.
inline constexpr bool takes_fixed_density(std::int32_t cls) { return cls == BOUNDARY || cls == FIXED; }
// Whether a pair of atoms of these classes is evaluated at all: two fixed
// atoms never interact (their pair would add a constant and no motion).
inline constexpr bool pair_interacts(std::int32_t cls_i, std::int32_t cls_j) {
  return !(cls_i == FIXED && cls_j == FIXED);
}

}  // namespace fe
