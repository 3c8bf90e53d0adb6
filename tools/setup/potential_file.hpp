// fecascade-setup --write-potential: the built-in potential written as a
// setfl file (potential/builtin_setfl.hpp), in the form its name says.
#pragma once

#include <string>

#include "core/fileio.hpp"
#include "potential/setfl.hpp"

namespace fesetup {

// Writes the file whole (a temporary, then renamed) and returns its form.
// A name ending in neither .eam.fs nor .eam.alloy, an existing file with
// Existing::Refuse (InputsExist), or a folder in its place is refused
// before anything is written.
fe::SetflForm write_potential_file(const std::string& path, fe::Existing existing);

}  // namespace fesetup
