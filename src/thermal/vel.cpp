/*
 * Draws a velocity for each thermostatted atom, shifts each axis by its summed velocity over N,
 * then rescales the axis to the kinetic energy EKTT. Draws run through all atoms for x, then y,
 * then z; another loop order would hand the random numbers to different components.
 */
#include <cmath>

#include "thermal/thermal.hpp"

namespace fe {
namespace {

constexpr double HELD_ATOM_SPEED = 1.0000000031710769e-30;  // 1e-30 in single precision

// One thermal velocity component by the rejection method.
double draw_component(State& s, double mass) {
  double r1, r2;
  for (;;) {
    r1 = RAND(s);
    r2 = RAND(s);
    // Since r2 stays below 1, the logarithm is finite. r1 = r2 = 0.5 gives about 0.25 - 0.94 and
    // is accepted; r2 = 0 gives r1 squared and is redrawn.
    const double test = r1 * r1 + std::log(1.0 - r2) * ((1.0 - r2) * 2.718);
    if (test < 0.0) break;
  }
  const double ee = -(std::log(1.0 - r2) * ((BOLTZMANN * s.par.TEMP) * 0.5));
  const double vsq = ((ee * 2.0) * EUNIT) / mass;
  const double r3 = RAND(s);
  const double r4 = RAND(s);
  return r3 < r4 ? std::sqrt(vsq) : -std::sqrt(vsq);
}

}  // namespace

void VEL(State& s, Outputs& out) {
  const int first = first_thermal_atom(s);
  const int n = s.atoms.N;
  for (int k = 0; k < 3; ++k) {
    for (int i = first; i <= n; ++i) {
      if (!is_thermostatted(s.atoms.IMOB[i])) {
        s.atoms.V[i][k] = HELD_ATOM_SPEED;
        continue;
      }
      s.atoms.V[i][k] = draw_component(s, atom_mass(s, i));
    }
  }
  double sv[3] = {0.0, 0.0, 0.0};
  for (int i = first; i <= n; ++i)
    for (int k = 0; k < 3; ++k) sv[k] += s.atoms.V[i][k];

  double sek[3] = {0.0, 0.0, 0.0};
  double sgmv[3] = {0.0, 0.0, 0.0};
  for (int i = first; i <= n; ++i) {
    if (!is_thermostatted(s.atoms.IMOB[i])) continue;
    const double mass = atom_mass(s, i);
    for (int k = 0; k < 3; ++k) {
      s.atoms.V[i][k] = s.atoms.V[i][k] - sv[k] / n;
      // Summed after the shift, so the rescale below works from the shifted speeds; sgmv is
      // likewise taken before that rescale.
      sek[k] += ((s.atoms.V[i][k] * s.atoms.V[i][k]) * mass) * 0.5;
      sgmv[k] += s.atoms.V[i][k];
    }
  }
  for (int i = first; i <= n; ++i) {
    // The rescale spares fixed atoms alone: a boundary atom's placeholder
    // speed is rescaled with the free atoms' (the run never reads it).
    if (s.atoms.IMOB[i] == FIXED) continue;
    for (int k = 0; k < 3; ++k)
      if (sek[k] != 0.0) s.atoms.V[i][k] = std::sqrt(s.dyn.EKTT / sek[k]) * s.atoms.V[i][k];
  }
  out.console.record({"*****************"});
  out.console.record({"SGMVX1,SGMVY1,SGMVZ1"});
  out.console.record({sgmv[0], sgmv[1], sgmv[2]});
  out.console.record({"*****************"});
}

}  // namespace fe
