// The whole structure file from arbitrary bytes: it is either rejected with a
// message naming the file, or every atom it stored has a valid class and
// species, a reference copy of its position and lies inside the box.
#include <cmath>
#include <cstdint>
#include <string>

#include "core/error.hpp"
#include "driver/input.hpp"
#include "fuzz_check.hpp"
#include "fuzz_reset.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fe::State& s = fuzz_state();
  try {
    fe::read_structure_text(s, "STR.DAT", std::string(reinterpret_cast<const char*>(data), size));
    FUZZ_CHECK(s.N >= 1 && s.N <= fe::MAXATOM);
    FUZZ_CHECK(s.BX > 0.0 && s.BY > 0.0 && s.BZ > 0.0);
    FUZZ_CHECK(s.V[1][1] == fe::LAUNCH_SPEED && s.V[1][2] == fe::LAUNCH_SPEED);
    for (int i = 1; i <= s.N; ++i) {
      FUZZ_CHECK(s.IMOB[i] >= 1 && s.IMOB[i] <= 3);
      FUZZ_CHECK(s.IMOB[i] == 1 || s.ITYPE[i] == 1 || s.ITYPE[i] == 2);
      // a finite coordinate near the largest double may scale to infinity;
      // the copies must still agree
      FUZZ_CHECK(s.XREF[i] == s.XOLD[i] && s.YREF[i] == s.YOLD[i] && s.ZREF[i] == s.ZOLD[i]);
      // inside the box, up to the wrap tolerance
      FUZZ_CHECK(std::fabs(s.XOLD[i]) <= s.BX + s.EPSB && std::fabs(s.YOLD[i]) <= s.BY + s.EPSB &&
                 std::fabs(s.ZOLD[i]) <= s.BZ + s.EPSB);
    }
  } catch (const fe::FatalError& e) {
    check_message_names_file(e.what(), "STR.DAT");
  }
  reset_after_input(s);
  return 0;
}
