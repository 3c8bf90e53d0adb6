// The checks of single settings, and how a setting is refused: shared by
// the settings' checks and the building of the structure, which finds what
// only the crystal shows (a knock-on site in an immobile layer, too few
// sites for helium).
#pragma once

#include <string>

#include "setup/inputs.hpp"

namespace fesetup {

[[noreturn]] void refuse(Setting setting, std::string value, std::string reason);

// Throws a SetupError for the first setting that no run can be made with
// on its own terms (a count out of range, a point outside the box, ...).
void check_values(const Settings& s);

}  // namespace fesetup
