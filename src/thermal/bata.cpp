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

void BATA(State& s, Outputs& out) {
  double px = 0.0, py = 0.0, pz = 0.0;
  double ekx = 0.0, eky = 0.0, ekz = 0.0;
  for (int i = first_thermal_atom(s); i <= s.N; ++i) {
    if (s.IMOB[i] != FREE) continue;
    px += (s.FX[i] + s.FX2[i]) * s.VX[i];
    py += (s.FY[i] + s.FY2[i]) * s.VY[i];
    pz += (s.FZ[i] + s.FZ2[i]) * s.VZ[i];
    const double half_mass = atom_mass(s, i) * 0.5;
    ekx += half_mass * (s.VX[i] * s.VX[i]);
    eky += half_mass * (s.VY[i] * s.VY[i]);
    ekz += half_mass * (s.VZ[i] * s.VZ[i]);
  }
  out.console.record({"EKX,EKY,EKZ"});
  out.console.record({ekx, eky, ekz});
  if (s.IYST == 2) out.kinetic_log.record({s.IST, ekx, eky, ekz});
  s.ALFX = friction(px, ekx);
  s.ALFY = friction(py, eky);
  s.ALFZ = friction(pz, ekz);
}

}  // namespace fe
