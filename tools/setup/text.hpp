// The settings' values as users write them (on a command line, in a table
// of runs) and back: points "x,y,z" and the kinds of helium site. Shared by
// every tool that takes the setup's settings as text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "setup/crystal.hpp"
#include "setup/inputs.hpp"

namespace fesetup {

// A point as a user writes it: "x,y,z", each real in its shortest exact form.
std::string point_text(const Point& p);
// Three reals "x,y,z", each as fe::read_real reads it (at full precision),
// nothing else; none otherwise.
std::optional<Point> point_from_text(std::string_view text);

// The kinds of helium site by the names the options take: subst, tetra, octa.
inline constexpr const char* HELIUM_SITE_NAMES[] = {"subst", "tetra", "octa"};
std::string helium_site_name(HeliumSite kind);
std::optional<HeliumSite> helium_site_from_name(std::string_view name);
// The kind in words: "substitutional", "tetrahedral", "octahedral".
std::string helium_site_words(HeliumSite kind);

}  // namespace fesetup
