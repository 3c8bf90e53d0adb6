#include "driver/crystal_properties.hpp"

#include <cmath>
#include <string>

#include "core/classes.hpp"
#include "core/error.hpp"
#include "driver/input.hpp"
#include "core/outputs.hpp"
#include "core/state.hpp"
#include "forces/force.hpp"
#include "forces/virial.hpp"
#include "integrate/fire.hpp"

namespace fe {
namespace {

using Potential = std::shared_ptr<const TabulatedPotential>;

double cutoff_of(const Potential& table) { return table ? table->cutoff() : CUTOFF; }

// A periodic state of cells^3 bcc cells of edge a, species 1, every atom
// free; `skip` (0-based, or -1) leaves one site empty. The sites sit a
// quarter cell in from the faces, never on one.
StatePtr bcc_state(const Potential& table, int cells, double a, int skip) {
  StatePtr s = make_state();
  Parameters& p = s->par;
  p.A0 = a;
  p.BX = p.BY = p.BZ = 0.5 * cells * a;
  p.RC11 = p.RC22 = p.RC12 = cutoff_of(table);
  p.EPSB = a * 1e-5;  // the run's wrap tolerance
  p.AM1 = table ? table->mass(1) : ATOM_MASS;
  p.AM2 = p.AM1;
  p.NSTART = 1000000;  // no analysis
  s->counters.IST = 0;
  s->table = table;
  const int sites = 2 * cells * cells * cells;
  s->atoms.allocate(skip >= 0 ? sites - 1 : sites);
  int site = 0, atom = 0;
  for (int i = 0; i < cells; ++i)
    for (int j = 0; j < cells; ++j)
      for (int k = 0; k < cells; ++k)
        for (const double h : {0.25, 0.75}) {
          if (site++ == skip) continue;
          ++atom;
          s->atoms.X[atom] = (i + h) * a - p.BX;
          s->atoms.Y[atom] = (j + h) * a - p.BY;
          s->atoms.Z[atom] = (k + h) * a - p.BZ;
          s->atoms.ITYPE[atom] = IRON;
          s->atoms.IMOB[atom] = FREE;
        }
  return s;
}

// The force passes on the state's positions: its potential energy, eV.
double evaluate(State& s) {
  Outputs out;  // written only by the analysis, which is off
  FORCE(s, out);
  FORC2(s);
  restore_positions(s);
  const double e = s.dyn.EPAIR + s.dyn.EEMB;
  if (!std::isfinite(e)) throw FatalError("the potential energy of a bcc crystal is not finite");
  return e;
}

// Fewest cells whose box edge is over twice the cut-off, at least 4.
int cells_for(const Potential& table, double a) {
  int cells = 4;
  while (cells * a <= 2.0 * cutoff_of(table) * (1.0 + 1e-9)) ++cells;
  return cells;
}

// Static pressure of the perfect crystal at lattice constant a, GPa.
double perfect_pressure(const Potential& table, double a) {
  StatePtr s = bcc_state(table, cells_for(table, a), a, -1);
  evaluate(*s);
  return pressure_gpa(pair_virial(*s), 0.0, box_volume(*s));
}

double first_guess(const Potential& table) {
  if (!table) return LATTICE_CONSTANT;
  const SetflElement& e = table->file().elements()[static_cast<std::size_t>(table->element(1))];
  return e.lattice == "bcc" && e.lattice_constant > 0.0 ? e.lattice_constant : LATTICE_CONSTANT;
}

// a0 with P(a0) = 0: a bracket [lo, hi] with P(lo) > 0 >= P(hi), widened
// from the guess by 1 %, 2 %, 4 % ... of it, then halved.
double zero_pressure_lattice_constant(const Potential& table, double tolerance) {
  const double guess = first_guess(table);
  double lo = guess, hi = guess;
  for (double step = 0.01 * guess; !(perfect_pressure(table, lo) > 0.0) || perfect_pressure(table, hi) > 0.0;
       step *= 2.0) {
    if (step > 0.5 * guess)
      throw FatalError("no lattice constant between " + shortest_text(0.5 * guess) + " and " +
                       shortest_text(1.5 * guess) + " A gives a bcc crystal of zero pressure");
    lo = guess - step;
    hi = guess + step;
  }
  while (hi - lo > tolerance) {
    const double mid = 0.5 * (lo + hi);
    (perfect_pressure(table, mid) > 0.0 ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

}  // namespace

CrystalProperties crystal_properties(const Potential& table, const PropertySettings& settings) {
  CrystalProperties c;
  c.lattice_constant = zero_pressure_lattice_constant(table, settings.lattice_tolerance);
  c.pressure_at_fixed = perfect_pressure(table, LATTICE_CONSTANT);

  const int cells = settings.vacancy_cells;
  StatePtr perfect = bcc_state(table, cells, c.lattice_constant, -1);
  const double e_perfect = evaluate(*perfect);
  const int n = perfect->atoms.N;
  c.cohesive_energy = -e_perfect / n;

  StatePtr vacancy = bcc_state(table, cells, c.lattice_constant, 0);
  c.vacancy_atoms = vacancy->atoms.N;
  const double reference = (static_cast<double>(n - 1) / n) * e_perfect;
  c.vacancy_unrelaxed = evaluate(*vacancy) - reference;
  FireSettings fire;
  fire.force_tolerance = settings.force_tolerance;
  fire.max_steps = settings.max_steps;
  Outputs out;
  const FireResult r = minimise_fire(*vacancy, out, fire, [](const FireRow&) {});
  c.vacancy_formation = r.energy_after - reference;
  c.relaxation_steps = r.steps;
  c.largest_force = r.largest_force;
  c.relaxed = r.converged;
  return c;
}

}  // namespace fe
