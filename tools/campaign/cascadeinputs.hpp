// The input files of one cascade, made by the setup code itself (the
// library fecascade-setup is built on) from the manifest's settings.
#pragma once

#include <string>
#include <vector>

#include "campaign/manifest.hpp"

namespace fecampaign {

struct InputFile {
  std::string name;  // in the cascade's folder
  std::string text;
};

// How a message names a setting: by its manifest column ("column cells
// 3: ...") or by the plan option that gave it ("--cells 3: ...").
enum class Naming { Columns, Options };

// Throws std::invalid_argument saying why, when the settings cannot make a
// cascade (a crystal too small or too large, a knock-on atom on an immobile
// layer, ...).
void check_cascade(const Settings& s, Naming naming = Naming::Columns);

// The files fecascade reads, as fecascade-setup would write them for these
// settings.
std::vector<InputFile> cascade_inputs(const Settings& s);

}  // namespace fecampaign
