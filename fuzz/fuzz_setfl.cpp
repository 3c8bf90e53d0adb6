// A setfl potential file from arbitrary bytes, read in both forms: it is
// either refused with a message naming the file, or gives a potential whose
// densities and embedding energies are finite inside their grids (the pair
// energy r phi / r may overflow as r nears zero, as the law may).
#include <cmath>
#include <cstdint>
#include <string>

#include "core/error.hpp"
#include "fuzz_check.hpp"
#include "potential/setfl.hpp"

namespace {

void check_read(const std::string& text, fe::SetflForm form) {
  try {
    const fe::SetflPotential p = fe::SetflPotential::read_text("POT.setfl", text, form);
    const int n = p.element_count();
    FUZZ_CHECK(n >= 1 && p.nr() >= 3 && p.nrho() >= 3);
    FUZZ_CHECK(p.dr() > 0.0 && p.drho() > 0.0 && p.cutoff() > 0.0);
    for (int a = 0; a < n; ++a) {
      FUZZ_CHECK(p.elements()[a].mass > 0.0);
      double f, df;
      p.embedding(a, 0.5 * p.rho_max(), f, df);
      FUZZ_CHECK(std::isfinite(f) && std::isfinite(df));
      for (int b = 0; b < n; ++b) {
        const double r = 0.5 * p.cutoff();
        double phi, dphi;
        p.pair(a, b, r, phi, dphi);
        FUZZ_CHECK(std::isfinite(p.density(a, b, r)) && std::isfinite(p.density_slope(a, b, r)));
      }
    }
  } catch (const fe::FatalError& e) {
    check_message_names_file(e.what(), "POT.setfl");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  check_read(text, fe::SetflForm::Alloy);
  check_read(text, fe::SetflForm::Fs);
  return 0;
}
