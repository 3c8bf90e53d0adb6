#include "thermal/thermal.hpp"

namespace fe {
namespace {
// Friction that keeps the kinetic energy of one axis constant; an axis
// without kinetic energy has nothing to hold.
double friction(double power, double kinetic) {
  if (kinetic == 0.0) return 0.0;
  return -((power * 0.5) / kinetic);
}
}  // namespace

// Six chains of additions side by side, each in its own register: the
// compiler would otherwise gather them into vectors for the stores at the
// end and put a shuffle into every chain, which made the loop twice as slow.
__attribute__((optimize("no-tree-slp-vectorize"))) ThermostatSums thermostat_sums(const State& s) {
  double px = 0.0, py = 0.0, pz = 0.0;
  double ekx = 0.0, eky = 0.0, ekz = 0.0;
  for (int i = first_thermal_atom(s); i <= s.atoms.N; ++i) {
    if (!is_thermostatted(s.atoms.IMOB[i])) continue;
    px += (s.atoms.FX[i] + s.atoms.FX2[i]) * s.atoms.VX[i];
    py += (s.atoms.FY[i] + s.atoms.FY2[i]) * s.atoms.VY[i];
    pz += (s.atoms.FZ[i] + s.atoms.FZ2[i]) * s.atoms.VZ[i];
    const double half_mass = atom_mass(s, i) * 0.5;
    ekx += half_mass * (s.atoms.VX[i] * s.atoms.VX[i]);
    eky += half_mass * (s.atoms.VY[i] * s.atoms.VY[i]);
    ekz += half_mass * (s.atoms.VZ[i] * s.atoms.VZ[i]);
  }
  return {px, py, pz, ekx, eky, ekz};
}

void apply_thermostat(State& s, Outputs& out, const ThermostatSums& sums) {
  out.console.record({"EKX,EKY,EKZ"});
  out.console.record({sums.ekx, sums.eky, sums.ekz});
  if (s.counters.IYST == 2) out.kinetic_log.record({s.counters.IST, sums.ekx, sums.eky, sums.ekz});
  s.dyn.ALFX = friction(sums.px, sums.ekx);
  s.dyn.ALFY = friction(sums.py, sums.eky);
  s.dyn.ALFZ = friction(sums.pz, sums.ekz);
}

void BATA(State& s, Outputs& out) { apply_thermostat(s, out, thermostat_sums(s)); }

}  // namespace fe
