// The whole knock-on file from arbitrary bytes: it is either rejected with a
// message naming the file, or gives atom 1 a finite launch velocity below the
// speed of light and the generator a state in its range.
#include <cmath>
#include <cstdint>
#include <string>

#include "core/error.hpp"
#include "driver/health.hpp"
#include "driver/input.hpp"
#include "fuzz_check.hpp"
#include "fuzz_reset.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fe::State& s = fuzz_state();
  s.atoms.allocate(1);  // the knock-on atom, as a structure file of one atom leaves it
  try {
    const fe::KnockOn k = fe::read_knock_on_text("PKA.DAT", std::string(reinterpret_cast<const char*>(data), size));
    fe::launch_knock_on(s, k);
    const double* v = s.atoms.V[1];
    FUZZ_CHECK(std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]));
    const double speed = std::sqrt((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]);
    FUZZ_CHECK(speed > 0.0 && speed < fe::SPEED_OF_LIGHT);
    FUZZ_CHECK(s.counters.ISEED >= 0 && s.counters.ISEED < fe::RANDOM_STATES);
  } catch (const fe::FatalError& e) {
    check_message_names_file(e.what(), "PKA.DAT");
  }
  reset_after_input(s);
  return 0;
}
