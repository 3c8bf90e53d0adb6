// The inputs of the tests' runs: the setup library's bcc crystal and the
// program's own writers of the two input files.
#pragma once

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>

#include "core/constants.hpp"
#include "driver/input.hpp"
#include "files.hpp"
#include "setup/crystal.hpp"

namespace fe::testing {

// cells^3 cubic cells of free iron atoms filling a periodic box of edge
// `cells` lattice constants centred on the origin, the sites a quarter cell
// in from the faces, in the setup tool's order: atom 1 on the corner site
// nearest (-x, -y, -z), x varying fastest.
inline StructureContent bcc_crystal(int cells) {
  StructureContent c;
  c.bx = c.by = c.bz = cells / 2.0;
  for (const fesetup::Point& p : fesetup::bcc_sites(cells)) c.atoms.push_back({p[0], p[1], p[2], IRON, FREE});
  return c;
}

inline std::string bcc_structure_text(int cells) { return structure_file_text(bcc_crystal(cells)); }

// A structure's atoms in an order drawn from `seed`, atom 1 (the knock-on
// atom) kept first; original[k] is the number, in `c`, of the atom the
// shuffled file numbers k (original[0] unused).
struct ShuffledStructure {
  StructureContent content;
  std::vector<int> original;
};

inline ShuffledStructure shuffled(const StructureContent& c, unsigned seed) {
  ShuffledStructure s;
  s.original.resize(c.atoms.size() + 1);
  for (std::size_t k = 0; k < s.original.size(); ++k) s.original[k] = static_cast<int>(k);
  std::mt19937 random(seed);
  std::shuffle(s.original.begin() + 2, s.original.end(), random);
  s.content = c;
  for (std::size_t k = 1; k < s.original.size(); ++k)
    s.content.atoms[k - 1] = c.atoms[static_cast<std::size_t>(s.original[k] - 1)];
  return s;
}

// The parameters of a short test run: ten steps, analysed from step 5, at
// 300 K. The lattice constant written (only the wrap tolerance takes it)
// differs from the one the run uses.
struct Parameters : ParameterValues {
  Parameters() {
    a0 = 2.8665;
    nstep = 10;
    nstart = 5;
  }
};

// What fecascade says on standard error of the lattice constant Parameters
// writes.
inline const std::string PARAMETERS_A0_WARNING =
    "fecascade: warning: EAMVOK.DAT line 2: A0, lattice constant, is 2.8665 here, but the program fixes it: the run "
    "uses 2.9543219 A; the value given sets only the wrap tolerance (1e-5 of it)\n";

inline std::string parameter_text(const ParameterValues& p) { return parameter_file_text(p); }

// The parameters of a run of `steps` steps at 300 K, analysed from step
// `first_analysed` on (by default not at all).
inline ParameterValues run_parameters(int steps, int first_analysed = -1) {
  ParameterValues p;
  p.nstep = steps;
  p.nstart = first_analysed >= 0 ? first_analysed : steps + 1;
  return p;
}

// The two input files of a run, written into `dir`.
inline void write_inputs(const std::filesystem::path& dir, const ParameterValues& p, const StructureContent& c) {
  write_file(dir / "EAMVOK.DAT", parameter_file_text(p));
  write_file(dir / "STR.DAT", structure_file_text(c));
}

// The smallest crystal the force passes accept (4 x 4 x 4 bcc cells, 128
// iron atoms at 300 K) in `dir`, run for `steps` steps, analysed from step
// `first_analysed` on (by default not at all).
inline void write_crystal_inputs(const std::filesystem::path& dir, int steps, int first_analysed = -1) {
  write_inputs(dir, run_parameters(steps, first_analysed), bcc_crystal(4));
}

}  // namespace fe::testing
