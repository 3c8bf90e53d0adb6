// Test helper: bcc iron lattices in a periodic box, loaded into a state and
// put through one full force evaluation. Shared by the force and driver tests.
#pragma once

#include <cstdint>
#include <vector>

#include "core/outputs.hpp"
#include "core/state.hpp"
#include "forces/force.hpp"
#include "run_inputs.hpp"

namespace fe::testing {

// Atom positions in Angstrom and the half box edge that holds them.
struct Lattice {
  std::vector<double> x, y, z;
  double half_edge = 0.0;
  int size() const { return static_cast<int>(x.size()); }
};

// The tests' bcc crystal of cells^3 cells (see run_inputs.hpp) in Angstrom.
inline Lattice bcc_lattice(int cells) {
  const StructureContent crystal = bcc_crystal(cells);
  Lattice lat;
  lat.half_edge = crystal.bx * LATTICE_CONSTANT;
  for (const StructureAtom& a : crystal.atoms) {
    lat.x.push_back(a.x * LATTICE_CONSTANT);
    lat.y.push_back(a.y * LATTICE_CONSTANT);
    lat.z.push_back(a.z * LATTICE_CONSTANT);
  }
  return lat;
}

// Deterministic uniform numbers in [-1, 1) (splitmix64), the same on every
// platform and standard library.
class UniformSource {
 public:
  explicit UniformSource(std::uint64_t seed) : state_(seed) {}
  double next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * 0x1.0p-52 - 1.0;
  }

 private:
  std::uint64_t state_;
};

// Moves every coordinate by a uniform amount in [-amplitude, amplitude).
inline void perturb(Lattice& lat, double amplitude, std::uint64_t seed) {
  UniformSource u(seed);
  for (int i = 0; i < lat.size(); ++i) {
    lat.x[i] += amplitude * u.next();
    lat.y[i] += amplitude * u.next();
    lat.z[i] += amplitude * u.next();
  }
}

// Sets the run constants a force evaluation reads, with the analysis off.
inline void set_force_constants(State& s, double half_edge) {
  s.par.BX = s.par.BY = s.par.BZ = half_edge;
  s.par.RC11 = s.par.RC22 = s.par.RC12 = CUTOFF;
  s.counters.IST = 0;
  s.par.NSTART = 1000000;
}

// Loads the lattice as free iron atoms (Angstrom positions).
inline void load(State& s, const Lattice& lat) {
  set_force_constants(s, lat.half_edge);
  s.atoms.allocate(lat.size());
  for (int i = 1; i <= s.atoms.N; ++i) {
    s.atoms.X[i] = lat.x[i - 1];
    s.atoms.Y[i] = lat.y[i - 1];
    s.atoms.Z[i] = lat.z[i - 1];
    s.atoms.ITYPE[i] = 1;
    s.atoms.IMOB[i] = 1;
  }
}

// One force evaluation as the driver runs it: pair pass, embedding pass,
// positions back to Angstrom. Returns the potential energy EPAIR + EEMB, eV.
inline double evaluate(State& s) {
  Outputs out;  // written only by the analysis, which is off
  FORCE(s, out);
  FORC2(s);
  restore_positions(s);
  return s.dyn.EPAIR + s.dyn.EEMB;
}

}  // namespace fe::testing
