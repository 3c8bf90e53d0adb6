// The potential files of the tests of protocol runs with a setfl file:
// Mendelev's iron as Debian's lammps-data ships it, and copies of it with
// another mass or cut-off written in, so that a test can tell the file's
// values from the built-in potential's.
#pragma once

#include <filesystem>
#include <sstream>
#include <string>

#include "files.hpp"

namespace fe::testing {

inline const std::filesystem::path MENDELEV_IRON = "/usr/share/lammps/potentials/Fe_mm.eam.fs";

// Fe_mm.eam.fs with its cut-off (line 5) and iron's mass (line 6, g/mol)
// replaced; its tables as shipped.
inline std::string mendelev_iron_with(double mass_u, double cutoff) {
  std::istringstream in(read_file(MENDELEV_IRON));
  std::ostringstream out;
  std::string line;
  for (int k = 1; std::getline(in, line); ++k) {
    if (k == 5) {
      std::istringstream grid(line);
      std::string nrho, drho, nr, dr;
      grid >> nrho >> drho >> nr >> dr;
      line = nrho + " " + drho + " " + nr + " " + dr + " " + std::to_string(cutoff);
    }
    if (k == 6) line = "26 " + std::to_string(mass_u) + " 2.855324 bcc";
    out << line << '\n';
  }
  return out.str();
}

}  // namespace fe::testing
