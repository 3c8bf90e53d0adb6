// The list reader on arbitrary bytes. The first two bytes choose the shape
// of the groups: bits 0-2 of byte 0 give the group size (1 to 8), bit 7 a
// heading line before every group, and the bits of byte 1 the kind of each
// value (1 integer, 0 real). The rest is the file, read group after group
// until it ends or is rejected.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "driver/listread.hpp"
#include "fuzz_check.hpp"

namespace {

constexpr double REAL_UNSET = 0.25;
constexpr std::int32_t INT_UNSET = 77;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t group_size = 1 + (data[0] & 7);
  const bool headings = (data[0] & 0x80) != 0;
  const std::uint8_t kinds = data[1];
  const std::string file = "fuzz.dat";
  fe::ListReader in(file, std::string(reinterpret_cast<const char*>(data) + 2, size - 2));

  std::vector<double> reals(group_size);
  std::vector<std::int32_t> ints(group_size);
  std::vector<fe::Target> group(group_size);
  int last_line = in.next_line_number();
  try {
    for (;;) {
      if (headings) {
        in.skip_heading("a heading");
        FUZZ_CHECK(in.next_line_number() == last_line + 1);
        last_line = in.next_line_number();
      }
      for (std::size_t i = 0; i < group_size; ++i) {
        reals[i] = REAL_UNSET;
        ints[i] = INT_UNSET;
        group[i] = (kinds >> i) & 1 ? fe::Target::integer(ints[i], "n") : fe::Target::real(reals[i], "v");
      }
      in.read_group(group);
      // a group consumes at least the line it starts on
      FUZZ_CHECK(in.next_line_number() > last_line);
      for (std::size_t i = 0; i < group_size; ++i) {
        const fe::Target& t = group[i];
        FUZZ_CHECK(t.line == 0 || (t.line >= last_line && t.line < in.next_line_number()));
        if (t.kind == fe::Target::Kind::Real) FUZZ_CHECK(std::isfinite(reals[i]));
        if (t.line == 0) FUZZ_CHECK(t.kind == fe::Target::Kind::Real ? reals[i] == REAL_UNSET : ints[i] == INT_UNSET);
      }
      last_line = in.next_line_number();
    }
  } catch (const fe::FatalError& e) {
    check_message_names_file(e.what(), file);
  }
  return 0;
}
