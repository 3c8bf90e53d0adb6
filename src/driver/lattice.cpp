#include "driver/lattice.hpp"

#include <cstdio>

#include "core/error.hpp"
#include "driver/input.hpp"
#include "forces/neighbours.hpp"

namespace fe {
namespace {

// The force passes take the nearest periodic image of each partner, which
// needs every box edge over twice the cut-off; a smaller lattice constant
// can shrink a box the reader accepted below that.
void check_scaled_box(const State& s, double a0, const std::string& protocol_file) {
  const double cutoff = largest_cutoff(s);
  const double half[3] = {s.par.BX, s.par.BY, s.par.BZ};
  const char* axis = "xyz";
  for (int k = 0; k < 3; ++k) {
    const double edge = 2.0 * half[k];
    if (edge > 2.0 * cutoff) continue;
    char text[200];
    std::snprintf(text, sizeof text, "with a0 %s A the box edge along %c is %.4g A, not over twice the %.4g A cut-off; "
                  "give the structure more cells or a larger a0", shortest_text(a0).c_str(), axis[k], edge, cutoff);
    throw FatalError(protocol_file + ": " + text);
  }
}

}  // namespace

void scale_to_lattice_constant(State& s, double a0, const std::string& protocol_file) {
  if (a0 == LATTICE_CONSTANT) return;
  const double f = a0 / LATTICE_CONSTANT;
  Atoms& a = s.atoms;
  for (int i = 1; i <= a.N; ++i) {
    a.XOLD[i] = a.XOLD[i] * f;
    a.YOLD[i] = a.YOLD[i] * f;
    a.ZOLD[i] = a.ZOLD[i] * f;
    a.XREF[i] = a.XOLD[i];
    a.YREF[i] = a.YOLD[i];
    a.ZREF[i] = a.ZOLD[i];
  }
  s.par.BX = s.par.BX * f;
  s.par.BY = s.par.BY * f;
  s.par.BZ = s.par.BZ * f;
  s.par.EPSB = s.par.EPSB * f;
  s.par.A0 = a0;
  check_scaled_box(s, a0, protocol_file);
}

}  // namespace fe
