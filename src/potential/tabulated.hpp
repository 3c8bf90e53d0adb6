// A setfl potential (potential/setfl.hpp) as a run uses it: the run's
// species codes mapped onto the file's elements by name, and the masses the
// file gives them. Species k of the structure file (1 iron, 2 helium, ...)
// is the k-th name of the list the user gives ("Fe,He": species 1 is the
// file's Fe, species 2 its He), whatever the file's own order.
// Set as State::table, it replaces the built-in potential in every force
// pass (forces/force.cpp, forces/virial.cpp), with its own cut-off for every
// pair: whoever sets it need not touch RC11, RC12, RC22 (the neighbour list
// and the box checks take cutoff(), see largest_cutoff).
#pragma once

#include <string>
#include <vector>

#include "potential/setfl.hpp"

namespace fe {

// The atomic mass unit, g (CODATA 2018): a setfl file's masses are in g/mol,
// read as atomic mass units.
inline constexpr double GRAMS_PER_ATOMIC_MASS_UNIT = 1.66053906660e-24;

class TabulatedPotential {
 public:
  // Reads `path` in the form its name says (setfl_form_of) and maps the
  // names onto its elements; a name the file lacks, or one given twice, is a
  // FatalError naming the file.
  static TabulatedPotential load(const std::string& path, const std::vector<std::string>& names);
  // The same with the file already read; `file_name` is what messages name.
  static TabulatedPotential map(SetflPotential file, const std::string& file_name,
                                const std::vector<std::string>& names);

  const SetflPotential& file() const { return file_; }
  const std::string& file_name() const { return file_name_; }
  const std::vector<std::string>& names() const { return names_; }
  int species_count() const { return static_cast<int>(names_.size()); }
  double cutoff() const { return file_.cutoff(); }
  // Beyond this distance no species of the run gives another any density or
  // density slope (exactly zero; the cut-off when the densities reach it):
  // the embedding pass need not visit such pairs.
  double density_reach() const { return density_reach_; }

  // Mass of an atom of the species (1-based), g, from the file's g/mol.
  double mass(int species) const { return mass_[static_cast<std::size_t>(species)]; }
  // The same for every species at once, indexed by species.
  const double* masses() const { return mass_.data(); }
  // The file's element of the species, 0-based.
  int element(int species) const { return element_[static_cast<std::size_t>(species)]; }

  // The tables' functions by species (1-based), as SetflPotential gives them.
  void pair(int it, int jt, double r, double& e, double& de) const {
    file_.pair(element(it), element(jt), r, e, de);
  }
  // Density an atom of species `from` gives an atom of species `at`.
  double density(int from, int at, double r) const { return file_.density(element(from), element(at), r); }
  double density_slope(int from, int at, double r) const {
    return file_.density_slope(element(from), element(at), r);
  }
  void embedding(int species, double rho, double& f, double& df) const {
    file_.embedding(element(species), rho, f, df);
  }

 private:
  SetflPotential file_;
  std::string file_name_;
  std::vector<std::string> names_;
  std::vector<int> element_;   // by species, [0] unused
  std::vector<double> mass_;   // by species, g, [0] unused
  double density_reach_ = 0.0;
};

// The form a setfl file's name gives: "*.eam.fs" eam/fs, "*.eam.alloy"
// eam/alloy; any other name is a FatalError saying so.
SetflForm setfl_form_of(const std::string& path);

// "Fe,He" as its names; an empty name, or an empty list, is a FatalError
// naming `what`.
std::vector<std::string> element_names(const std::string& list, const std::string& what);

}  // namespace fe
