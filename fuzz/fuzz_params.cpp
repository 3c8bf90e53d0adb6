// The whole parameter file from arbitrary bytes: it is either rejected with a
// message naming the file, or leaves a state the run can use.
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
    fe::read_parameters_text(s, "EAMVOK.DAT", std::string(reinterpret_cast<const char*>(data), size));
    FUZZ_CHECK(std::isfinite(s.par.DT) && s.par.DT > 0.0);
    FUZZ_CHECK(std::isfinite(s.par.TEMP) && s.par.TEMP >= 0.0);
    FUZZ_CHECK(std::isfinite(s.par.EPSB) && std::isfinite(s.par.RHOB1) && std::isfinite(s.par.RHOB2));
    FUZZ_CHECK(s.par.A0 == fe::LATTICE_CONSTANT && s.par.AM1 == fe::ATOM_MASS && s.par.AM2 == fe::ATOM_MASS);
    FUZZ_CHECK(s.par.RC11 == fe::CUTOFF && s.par.RC22 == fe::CUTOFF && s.par.RC12 == fe::CUTOFF);
    FUZZ_CHECK(s.par.VDRIFT == 0.0);
  } catch (const fe::FatalError& e) {
    check_message_names_file(e.what(), "EAMVOK.DAT");
  }
  reset_after_input(s);
  return 0;
}
