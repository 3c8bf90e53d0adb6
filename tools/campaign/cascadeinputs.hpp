// The input files of one cascade, made by the setup code itself (the
// library fecascade-setup is built on) from the manifest's settings.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "campaign/manifest.hpp"

namespace fecampaign {

struct InputFile {
  std::string name;  // in the cascade's folder
  std::string text;
  // A file the folder must not hold: PROTOCOL.DAT beside a cascade of the
  // fixed model would make its run follow the protocol.
  bool absent = false;
};

// How a message names a setting: by its manifest column ("column cells
// 3: ...") or by the plan option that gave it ("--cells 3: ...").
enum class Naming { Columns, Options };

// Throws std::invalid_argument saying why, when the settings cannot make a
// cascade (a crystal too small or too large, a knock-on atom on an immobile
// layer, a potential file that does not read or does not fit the crystal,
// ...).
void check_cascade(const Settings& s, Naming naming = Naming::Columns);

// The files fecascade reads, as fecascade-setup would write them for these
// settings (PROTOCOL.DAT only with the protocol; else it is listed as a
// file that must be absent; the potential file's copy when the protocol
// names one). Throws std::invalid_argument when the potential file cannot be
// read.
std::vector<InputFile> cascade_inputs(const Settings& s);

// The inputs of many rows: a campaign's rows often share one crystal (the
// seed changes it only where it draws helium sites), which is made once.
class InputMaker {
 public:
  std::vector<InputFile> inputs(const Settings& s);

 private:
  std::map<std::string, std::string> structures_;  // structure file text by the settings it depends on
  std::map<std::string, std::string> potentials_;  // a potential file's bytes by its path
};

// Empty when every input file in `folder` holds what `inputs` hold (files
// not there yet are not compared) and none that must be absent is there;
// else the first difference, naming the
// file, the line and what the line is about: "EAMVOK.DAT line 18
// (temperature (K), ...): '600 0.0' in the folder, '300 0.0' from the row".
std::string inputs_difference(const std::string& folder, const std::vector<InputFile>& inputs);

}  // namespace fecampaign
