/*
 * Picks out of an environment block the names that carry the programs' prefix but match no known
 * setting, and words a warning for each; the overload without arguments scans this process's own
 * block.
 */
#include "core/environment.hpp"

#include <algorithm>

extern char** environ;

namespace fe {
namespace {

// The settings users set, for the warning (the test suite's is left out).
std::string settings_to_name() {
  // Relies on the order of KNOWN_SETTINGS: the two user settings must stay first.
  return std::string(KNOWN_SETTINGS[0]) + " and " + std::string(KNOWN_SETTINGS[1]);
}

}  // namespace

std::vector<std::string> unknown_setting_warnings(const char* const* environment) {
  std::vector<std::string> warnings;
  for (const char* const* e = environment; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry = *e;
    // An entry without '=' counts as a name in full.
    const std::string_view name = entry.substr(0, entry.find('='));
    if (!name.starts_with(SETTING_PREFIX)) continue;
    if (std::find(KNOWN_SETTINGS.begin(), KNOWN_SETTINGS.end(), name) != KNOWN_SETTINGS.end()) continue;
    warnings.push_back("the environment setting " + std::string(name) +
                       " is not one any fecascade program reads, and is ignored (the settings are " +
                       settings_to_name() + ")");
  }
  return warnings;
}

std::vector<std::string> unknown_setting_warnings() { return unknown_setting_warnings(environ); }

}  // namespace fe
