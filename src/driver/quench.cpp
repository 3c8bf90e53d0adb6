#include "driver/quench.hpp"

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

#include "core/error.hpp"
#include "core/outfile.hpp"
#include "driver/input.hpp"
#include "driver/signals.hpp"
#include "integrate/fire.hpp"

namespace fe {
namespace {

constexpr double FS = 1e-15;  // s

// The structure in the lattice units STR.DAT is written in, those of the
// run's lattice constant (the reader and the protocol's a0 scale them back).
StructureContent structure_of(const State& s) {
  const Atoms& a = s.atoms;
  StructureContent c;
  c.bx = s.par.BX / s.par.A0;
  c.by = s.par.BY / s.par.A0;
  c.bz = s.par.BZ / s.par.A0;
  // in the structure file's order, whatever order the run keeps the atoms in
  c.atoms.resize(static_cast<std::size_t>(a.N));
  for (int i = 1; i <= a.N; ++i)
    c.atoms[static_cast<std::size_t>(file_number_of(s, i) - 1)] = {a.X[i] / s.par.A0, a.Y[i] / s.par.A0,
                                                                  a.Z[i] / s.par.A0, a.ITYPE[i], a.IMOB[i]};
  return c;
}

void write_quenched_structure(const State& s) {
  OutFile file(std::string(QUENCHED_STRUCTURE), OutFile::Mode::Whole);
  std::istringstream lines(structure_file_text(structure_of(s)));
  for (std::string line; std::getline(lines, line);) file.line(line);
  file.close();
}

std::string outcome_text(const FireResult& r, const Protocol& p) {
  char text[320];
  if (r.converged)
    std::snprintf(text, sizeof text,
                  "quench: converged in %lld FIRE steps, largest force %.3g eV/A below %.3g; potential energy "
                  "%.10g eV before, %.10g eV after (%+.6g eV); wrote %s",
                  static_cast<long long>(r.steps), r.largest_force, p.quench_force, r.energy_before, r.energy_after,
                  r.energy_after - r.energy_before, std::string(QUENCHED_STRUCTURE).c_str());
  else
    std::snprintf(text, sizeof text,
                  "quench: stopped at the limit of %lld FIRE steps with the largest force %.3g eV/A, above %.3g; "
                  "potential energy %.10g eV before, %.10g eV after (%+.6g eV); wrote %s all the same",
                  static_cast<long long>(r.steps), r.largest_force, p.quench_force, r.energy_before, r.energy_after,
                  r.energy_after - r.energy_before, std::string(QUENCHED_STRUCTURE).c_str());
  return text;
}

}  // namespace

void quench_final_structure(State& s, Outputs& out, const Protocol& protocol) {
  if (!protocol.quench) return;
  FireSettings settings;
  settings.force_tolerance = protocol.quench_force;
  settings.max_steps = protocol.quench_steps;
  OutFile log(std::string(QUENCH_LOG), OutFile::Mode::Log);
  log.line("step,potential_eV,largest_force_eV_per_A,fire_dt_fs");
  const FireResult r = minimise_fire(s, out, settings, [&log](const FireRow& row) {
    if (!std::isfinite(row.potential))
      throw FatalError("the potential energy is not finite after step " + std::to_string(row.step) + " of the quench");
    char text[160];
    std::snprintf(text, sizeof text, "%lld,%.17g,%.9g,%.9g", static_cast<long long>(row.step), row.potential,
                  row.largest_force, row.dt / FS);
    log.line(text);
    if (const int signal = stop_signal(); signal != 0) throw StopRequested(signal, "quenching the final structure");
  });
  log.close();
  write_quenched_structure(s);
  std::fprintf(stderr, "fecascade: %s%s\n", r.converged ? "" : "note: ", outcome_text(r, protocol).c_str());
}

}  // namespace fe
