// The defect snapshot: what a protocol run with `snapshot-form defects`
// writes at each snapshot in place of the whole structure, DEF<k>.xyz. It is
// extended XYZ, which OVITO and ASE open: one row per defect, in this order
//   X  x y z vacancy <atom>        an empty lattice site: the starting site of atom <atom>
//   Fe x y z interstitial <atom>   an atom on a site held by another (the extra one)
//   Fe x y z displaced <atom>      an atom holding a lattice site other than its own
// (He for a helium atom), from a Wigner-Seitz assignment of every atom to its
// nearest lattice site (defects/sites.hpp). Positions are in Angstrom in the
// run's coordinates (the box centred on the origin: Origin in the header), as
// the full snapshot prints them; indices count atoms from 1. The header line
// holds the box, the time and step, the run's atom count and the counts of
// each kind, and those of the helium atoms on and between sites.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/runfolder.hpp"
#include "defects/sites.hpp"

namespace fe::defects {

// The names of the defect snapshots (core/runfolder.hpp).
using fe::defect_snapshot_name;
using fe::defect_snapshot_number;

// One snapshot's defects as the file holds them. Atom numbers from 0 here.
struct DefectSnapshot {
  std::int64_t step = 0;
  double time_ps = 0.0;
  std::size_t atoms = 0;
  std::vector<std::size_t> vacancy_atoms;  // the atom whose starting site is empty, in site order
  std::vector<Defect> interstitials;       // in atom order
  std::vector<Defect> displaced;           // in atom order
  std::size_t helium_on_sites = 0;
  std::size_t helium_between_sites = 0;
};

// The file's text, lines ended by `eol`. `site_atom[s]` is the atom that
// started on site s, `helium[a]` marks the helium atoms; positions are the
// sites' and the atoms' as DefectSites gives them.
std::string defect_snapshot_text(const DefectSites& d, const std::vector<Vec3>& sites,
                                 const std::vector<std::size_t>& site_atom, const std::vector<bool>& helium,
                                 const Box& box, std::int64_t step, double time_ps, std::size_t atoms,
                                 std::string_view eol);

// Reads the text back; `file_name` is what messages name. Throws
// FatalError("<file> line <n>: ...") for anything not of the form, an atom
// number beyond `atoms`, or counts that disagree with the rows.
DefectSnapshot read_defect_snapshot(const std::string& file_name, const std::string& text, std::size_t atoms);

// A coordinate as a snapshot prints it (core/records.hpp's real field, 15
// significant digits), read back: the value an analysis of the full
// snapshot would see.
double printed_value(double v);

}  // namespace fe::defects
