#include "driver/protocol_potential.hpp"

#include <cstdio>
#include <memory>

#include "core/error.hpp"
#include "core/runfolder.hpp"
#include "driver/input.hpp"
#include "potential/tabulated.hpp"

namespace fe {
namespace {

std::string list_text(const std::vector<std::string>& names) {
  std::string t;
  for (const std::string& n : names) t += (t.empty() ? "" : ",") + n;
  return t;
}

// Every atom's species must be one the list names: the first atom that is
// not, by index, with its line of the structure file.
void check_species_named(const State& s, const TabulatedPotential& table, const std::string& protocol_file) {
  const Atoms& a = s.atoms;
  for (int i = 1; i <= a.N; ++i) {
    const std::int32_t species = a.ITYPE[i];
    if (species >= 1 && species <= table.species_count()) continue;
    throw FatalError(std::string(STRUCTURE_FILE) + " line " + std::to_string(a.LINE[i]) + ": " +
                     std::string(STRUCTURE_FILE) + " has species " + std::to_string(species) + " (atom " +
                     std::to_string(i) + ") but " + protocol_file + "'s elements name only " +
                     list_text(table.names()) + " (species 1 to " + std::to_string(table.species_count()) + ")");
  }
}

// As for the lattice constant (driver/lattice.cpp): each partner's nearest
// periodic image is the only one within the cut-off only when every box
// edge is over twice it.
void check_box_fits_table(const State& s, const TabulatedPotential& table) {
  const double half[3] = {s.par.BX, s.par.BY, s.par.BZ};
  const char* axis = "xyz";
  for (int k = 0; k < 3; ++k) {
    const double edge = 2.0 * half[k];
    if (edge > 2.0 * table.cutoff()) continue;
    char text[240];
    std::snprintf(text, sizeof text,
                  ": the box edge along %c is %.4g A, not over twice the file's %.4g A cut-off; give the structure "
                  "more cells",
                  axis[k], edge, table.cutoff());
    throw FatalError(table.file_name() + text);
  }
}

// The Lindhard coefficients are iron's (species 1) and helium's (species 2)
// in iron: a file's species must be those elements for them to hold.
void check_lindhard_species(const Protocol& p, const TabulatedPotential& table, const std::string& protocol_file) {
  if (p.electronic_stopping != StoppingModel::Lindhard) return;
  const std::vector<std::string>& names = table.names();
  if (names[0] == "Fe" && (names.size() < 2 || names[1] == "He") && names.size() <= 2) return;
  throw FatalError(protocol_file + ": electronic-stopping lindhard takes species 1 as iron and 2 as helium in iron, "
                   "but elements is " + p.elements + "; write elements Fe or Fe,He, or use a stopping table");
}

}  // namespace

void use_protocol_potential(State& s, const Protocol& p, const std::string& protocol_file) {
  if (!p.potential_file()) return;
  auto table = std::make_shared<const TabulatedPotential>(
      TabulatedPotential::load(p.potential, protocol_element_names(p)));
  check_species_named(s, *table, protocol_file);
  check_lindhard_species(p, *table, protocol_file);
  s.table = std::move(table);
}

void check_box_fits_potential(const State& s) {
  if (s.table) check_box_fits_table(s, *s.table);
}

double launch_mass(const State& s) { return s.table ? s.table->mass(s.atoms.ITYPE[1]) : ATOM_MASS; }

}  // namespace fe
