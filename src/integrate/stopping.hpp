// Electronic stopping: the drag of the electrons on a fast atom, a friction
// force against its velocity,
//   F = -S(E) v / |v|          (S in eV/A, for an atom whose kinetic energy E
//                                exceeds the cut-off; no force below it)
// with the stopping power S either
//   lindhard: S = k sqrt(E), the Lindhard-Scharff low-velocity form (a force
//             proportional to the velocity), k from the moving atom's and
//             iron's atomic numbers and the crystal's atomic density
//             (lindhard_coefficient below; the README derives the numbers), or
//   table:    S read from a stopping table, in the form LAMMPS's fix
//             electron/stopping reads: one "energy stopping" pair a line (eV,
//             eV/A), energies increasing, '#' starting a comment; between two
//             energies S is interpolated linearly, below the first energy no
//             stopping acts, and an atom faster than the last energy stops
//             the run (the table does not say what happens there). The one
//             column serves iron and helium alike.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/runfolder.hpp"

namespace fe {

enum class StoppingModel { Off, Lindhard, Table };

// fecascade-setup copies a stopping table into the run folder as
// STOPPING_TABLE_FILE (core/runfolder.hpp): the folder then holds every
// input of its run.

struct StoppingTable {
  std::vector<double> energy;    // eV, increasing
  std::vector<double> stopping;  // eV/A, positive
};

// Reads a stopping table from its text; `file_name` is what messages name.
// Throws FatalError("<file> line <n>: ...") for a line it cannot take (not
// two finite numbers, a value not positive, an energy not above the one
// before), and for a table without lines.
StoppingTable read_stopping_table_text(const std::string& file_name, const std::string& text);
StoppingTable read_stopping_table_file(const std::string& path);

// The Lindhard-Scharff coefficient k_L of S_e = k_L sqrt(E), the stopping
// cross-section in eV A^2 for E in eV, of an atom (z1, m1 in u) moving in
// atoms of atomic number z2:
//   k_L = 1.212 z1^(7/6) z2 / ((z1^(2/3) + z2^(2/3))^(3/2) m1^(1/2))
double lindhard_coefficient(double z1, double m1, double z2);

// Atoms per A^3 of a bcc iron crystal of lattice constant a0 (A).
double iron_atomic_density(double a0);

// The stopping power an atom of species `species` feels, as a run uses it.
class ElectronicStopping {
 public:
  ElectronicStopping() = default;  // no stopping
  // The Lindhard-Scharff friction in a crystal of lattice constant a0 (A).
  static ElectronicStopping lindhard(double cutoff, double a0);
  static ElectronicStopping from_table(double cutoff, StoppingTable table);

  bool active() const { return model_ != StoppingModel::Off; }
  // S in eV/A at kinetic energy `energy` (eV); 0 at or below the cut-off.
  // Within the table's range for a table (see beyond_table).
  double power(std::int32_t species, double energy) const;
  // A table whose last energy is below `energy`: the energy the table ends
  // at, for the message; 0 when the energy is covered (or there is no table).
  double beyond_table(double energy) const;

 private:
  StoppingModel model_ = StoppingModel::Off;
  double cutoff_ = 0.0;
  double iron_k_ = 0.0, helium_k_ = 0.0;  // eV^(1/2)/A: k_L times the atomic density
  StoppingTable table_;
};

}  // namespace fe
