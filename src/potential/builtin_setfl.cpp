#include "potential/builtin_setfl.hpp"

#include <cmath>

#include "potential/potential.hpp"
#include "potential/tabulated.hpp"

namespace fe {
namespace {

constexpr std::int32_t SPECIES[2] = {IRON, HELIUM};  // element 0 Fe, element 1 He

// r phi of the pair at r, with the limit at r = 0 where ENG would divide by it.
double r_phi(std::int32_t a, std::int32_t b, double r) {
  if (r == 0.0) {
    if (a != IRON || b != IRON) return 0.0;
    double phi, dphi;
    SCREEN(phi, dphi, 0.0);
    return phi * pot::K_COUL;
  }
  double e, de;
  ENG(a, b, r, e, de);
  return r * e;
}

template <class F>
std::vector<double> tabulate(int n, double h, F f) {
  std::vector<double> values(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) values[static_cast<std::size_t>(k)] = f(k * h);
  return values;
}

}  // namespace

double iron_molar_mass() { return ATOM_MASS / GRAMS_PER_ATOMIC_MASS_UNIT; }

SetflTables builtin_setfl_tables(SetflForm form, const SetflGrid& g) {
  SetflTables t;
  t.form = form;
  t.comments = {"fecascade's built-in iron-helium embedded-atom potential, tabulated by fecascade-setup "
                "--write-potential",
                "Fe: F = -sqrt(rho), pair law screened Coulomb / joining exponential / knots; He: pair law only, no "
                "density or embedding",
                "Fe-He pair: geometric mean of Fe-Fe and He-He, zero where their signs differ; units eV, A, g/mol"};
  t.elements = {{"Fe", 26, iron_molar_mass(), LATTICE_CONSTANT, "bcc"}, {"He", 2, HELIUM_MOLAR_MASS, 0.0, "bcc"}};
  t.nrho = g.nrho;
  t.drho = g.drho;
  t.nr = g.nr;
  t.dr = g.dr;
  t.cutoff = CUTOFF;
  for (const std::int32_t s : SPECIES)
    t.embedding.push_back(tabulate(g.nrho, g.drho, [s](double rho) { return EAM(rho, s); }));
  // alloy: what each element gives; fs: what it gives each element, the same
  for (const std::int32_t from : SPECIES) {
    const std::vector<double> given = tabulate(g.nr, g.dr, [from](double r) { return DEN(r, from); });
    for (int at = 0; at < (form == SetflForm::Alloy ? 1 : 2); ++at) t.density.push_back(given);
  }
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b <= a; ++b)
      t.r_phi.push_back(tabulate(g.nr, g.dr, [a, b](double r) { return r_phi(SPECIES[a], SPECIES[b], r); }));
  return t;
}

}  // namespace fe
