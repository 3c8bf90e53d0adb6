// The environment settings the programs read. Each program reads only its
// own, but a name that starts with FECASCADE_ and is none of them is most
// likely a misspelling of one (FECASCADE_CHECKPOINT_STEP): every program
// names it in a warning instead of letting the run go on without it.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace fe {

inline constexpr std::string_view SETTING_PREFIX = "FECASCADE_";

// Every FECASCADE_ name a program or the test suite reads.
inline constexpr std::array<std::string_view, 3> KNOWN_SETTINGS = {
    "FECASCADE_ALLPAIRS",          // fecascade: every force evaluation scans all pairs
    "FECASCADE_CHECKPOINT_STEPS",  // fecascade: a checkpoint every K steps
    "FECASCADE_TEST_SEED",         // the test suite's kill instants; reaches the programs it starts
};

// One warning (without the program's name) for each FECASCADE_ name in
// `environment` (NAME=VALUE entries, null-terminated) that no program
// reads, in the environment's order; none in a sound environment.
std::vector<std::string> unknown_setting_warnings(const char* const* environment);
// The same for this process's environment.
std::vector<std::string> unknown_setting_warnings();

}  // namespace fe
