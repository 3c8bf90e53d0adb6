// The quenched structure of a protocol run (QUENCHED.DAT, written by the
// quench that ends the run): read with the same reader as STR.DAT.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "analyze/runfiles.hpp"

namespace fea {

// The positions of the quenched structure, Angstrom, in atom order; no
// value when the run did not quench (not finished, fixed model, quench no)
// or the file is not there or not this run's (then said in `warnings`: the
// run stopped during its quench). Throws naming the file and line for a
// file the reader refuses, or one whose atoms, species, classes or box are
// not the run's.
std::optional<std::vector<Vec3>> read_quenched_structure(const std::filesystem::path& dir, const RunInput& in,
                                                         std::vector<std::string>& warnings);

}  // namespace fea
