/*
 * Converts points and helium site kinds to and from text, with the enum's numeric value serving as
 * index into the name tables.
 */
#include "setup/text.hpp"

#include <iterator>

#include "core/numbers.hpp"
#include "driver/input.hpp"

namespace fesetup {

std::string point_text(const Point& p) {
  return fe::shortest_text(p[0]) + "," + fe::shortest_text(p[1]) + "," + fe::shortest_text(p[2]);
}

std::optional<Point> point_from_text(std::string_view text) {
  Point p{};
  for (int k = 0; k < 3; ++k) {
    // The last field is all the remaining text, so in "1,2,3,4" the third read gets "3,4"; "1,2"
    // stops at the missing second comma.
    const std::size_t comma = k < 2 ? text.find(',') : text.size();
    if (comma == std::string_view::npos || fe::read_real(text.substr(0, comma), p[k]) != fe::NumberRead::Ok)
      return std::nullopt;
    // The last field has no comma after it to skip.
    text.remove_prefix(k < 2 ? comma + 1 : comma);
  }
  return p;
}

std::string helium_site_name(HeliumSite kind) { return HELIUM_SITE_NAMES[static_cast<int>(kind)]; }

std::optional<HeliumSite> helium_site_from_name(std::string_view name) {
  // Exact, case-sensitive match; the table's order must follow the enumerators' values.
  for (std::size_t k = 0; k < std::size(HELIUM_SITE_NAMES); ++k)
    if (name == HELIUM_SITE_NAMES[k]) return static_cast<HeliumSite>(k);
  return std::nullopt;
}

std::string helium_site_words(HeliumSite kind) {
  static constexpr const char* WORDS[] = {"substitutional", "tetrahedral", "octahedral"};
  return WORDS[static_cast<int>(kind)];
}

}  // namespace fesetup
