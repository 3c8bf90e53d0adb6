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
  const fe::Atoms& a = s.atoms;
  const fe::Parameters& p = s.par;
  try {
    fe::read_structure_text(s, "STR.DAT", std::string(reinterpret_cast<const char*>(data), size));
    FUZZ_CHECK(a.N >= 1 && a.N <= fe::MOST_ATOMS);
    FUZZ_CHECK(p.BX > 0.0 && p.BY > 0.0 && p.BZ > 0.0);
    FUZZ_CHECK(a.V[1][1] == fe::LAUNCH_SPEED && a.V[1][2] == fe::LAUNCH_SPEED);
    for (int i = 1; i <= a.N; ++i) {
      FUZZ_CHECK(a.IMOB[i] >= fe::FREE && a.IMOB[i] <= fe::FIXED);
      FUZZ_CHECK(a.IMOB[i] == fe::FREE || a.ITYPE[i] == fe::IRON || a.ITYPE[i] == fe::HELIUM);
      // a finite coordinate near the largest double may scale to infinity;
      // the copies must still agree
      FUZZ_CHECK(a.XREF[i] == a.XOLD[i] && a.YREF[i] == a.YOLD[i] && a.ZREF[i] == a.ZOLD[i]);
      // inside the box, up to the wrap tolerance
      FUZZ_CHECK(std::fabs(a.XOLD[i]) <= p.BX + p.EPSB && std::fabs(a.YOLD[i]) <= p.BY + p.EPSB &&
                 std::fabs(a.ZOLD[i]) <= p.BZ + p.EPSB);
    }
  } catch (const fe::FatalError& e) {
    check_message_names_file(e.what(), "STR.DAT");
  }
  reset_after_input(s);
  return 0;
}
