#include "driver/protocol_run.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "core/error.hpp"
#include "driver/quench.hpp"
#include "driver/run.hpp"
#include "driver/signals.hpp"
#include "integrate/verlet.hpp"

namespace fe {
namespace {

constexpr double PS = 1e-12;  // s
constexpr double FS = 1e-15;  // s

constexpr const char* ENERGY_LOG_HEADER =
    "time_ps,step_fs,temperature_K,potential_eV,kinetic_eV,total_eV,taken_out_eV,pressure_GPa,fastest_atom_eV";

void log_energies(OutFile& log, const State& s, const ProtocolState& p) {
  const EnergySums e = energy_sums(s);
  char row[320];
  std::snprintf(row, sizeof row, "%.9g,%.9g,%.9g,%.17g,%.17g,%.17g,%.17g,%.9g,%.17g", p.time / PS, p.dt / FS,
                e.temperature, e.potential, e.kinetic, e.potential + e.kinetic, p.taken_out, e.pressure, e.fastest);
  log.line(row);
}

StepLimits step_limits(const Protocol& p) { return {p.max_move, p.max_dt * FS, p.max_energy}; }

void log_snapshot_time(OutFile& log, const ProtocolState& p) {
  char row[64];
  std::snprintf(row, sizeof row, "%lld,%.9g", static_cast<long long>(p.step), p.time / PS);
  log.line(row);
}

void check_finite_energy(const State& s, const ProtocolState& p) {
  if (!std::isfinite(s.dyn.ENERGY))
    throw FatalError("the potential energy is not finite after step " + std::to_string(p.step) +
                     " of the protocol run");
}

// Stops between two steps when asked to; a protocol run keeps no checkpoint.
void stop_if_asked(const ProtocolState& p) {
  if (const int signal = stop_signal(); signal != 0)
    throw StopRequested(signal, static_cast<int>(std::min<std::int64_t>(p.step, std::numeric_limits<int>::max())));
}

// Langevin on every atom that moves, from thermal velocities, for the
// protocol's equilibration time, ending at time 0.
void equilibrate(State& s, Outputs& out, ProtocolState& p, const Protocol& protocol, const LangevinSettings& l) {
  draw_thermal_velocities(s, s.par.TEMP, protocol.seed);
  protocol_forces(s, out);
  p.time = -protocol.equilibrate * PS;
  if (protocol.equilibrate == 0.0) return;
  mark_thermostatted(s, p, -1.0);
  const StepLimits limits = step_limits(protocol);
  while (p.time < 0.0) {
    const double dt = std::min(choose_step(s, limits), -p.time);
    verlet_step(s, out, p, l, dt);
    check_finite_energy(s, p);
    stop_if_asked(p);
  }
}

void launch_atom_one(State& s) {
  Atoms& a = s.atoms;
  a.VX[1] = a.V[1][0];
  a.VY[1] = a.V[1][1];
  a.VZ[1] = a.V[1][2];
}

// The run's final files as the fixed model writes them: STRY50.DAT takes
// XOLD, fort.53 and fort.56 XNEW; here all are the last positions.
void final_files(State& s) {
  Atoms& a = s.atoms;
  for (int i = 1; i <= a.N; ++i) {
    a.XNEW[i] = a.XOLD[i] = a.X[i];
    a.YNEW[i] = a.YOLD[i] = a.Y[i];
    a.ZNEW[i] = a.ZOLD[i] = a.Z[i];
  }
  write_final_files(s);
}

}  // namespace

void run_protocol(State& s, Outputs& out, const Protocol& protocol) {
  Atoms& a = s.atoms;
  for (int i = 1; i <= a.N; ++i) {
    a.X[i] = a.XOLD[i];
    a.Y[i] = a.YOLD[i];
    a.Z[i] = a.ZOLD[i];
  }
  // The structure analysis counts in the fixed model's steps; a protocol
  // run leaves it off.
  s.par.NSTART = std::numeric_limits<std::int32_t>::max();
  s.counters.IST = 0;
  ProtocolState p(a.N);
  const LangevinSettings langevin{s.par.TEMP, protocol.damping * PS, protocol.seed};
  equilibrate(s, out, p, protocol, langevin);

  p.time = 0.0;
  p.taken_out = 0.0;
  if (protocol.launch) launch_atom_one(s);
  if (protocol.thermostat == Thermostat::Border)
    mark_thermostatted(s, p, protocol.border);
  else
    mark_thermostatted(s, p, 0.0);

  OutFile log(std::string(PROTOCOL_ENERGY_LOG), OutFile::Mode::Log);
  log.line(ENERGY_LOG_HEADER);
  log_energies(log, s, p);
  OutFile snapshot_times(std::string(PROTOCOL_SNAPSHOT_LOG), OutFile::Mode::Log);
  snapshot_times.line("step,time_ps");
  const double end = protocol.time * PS;
  const StepLimits limits = step_limits(protocol);
  long long rows = 1, snapshots = 0;
  while (p.time < end) {
    const double dt = std::min(choose_step(s, limits), end - p.time);
    verlet_step(s, out, p, langevin, dt);
    check_finite_energy(s, p);
    // Rows and snapshots at the first step at or past each multiple of
    // their interval (the step is chosen by the motion, not by the clock).
    if (p.time >= rows * protocol.output * PS || p.time >= end) {
      log_energies(log, s, p);
      rows = static_cast<long long>(std::floor(p.time / (protocol.output * PS))) + 1;
    }
    if (p.time >= (snapshots + 1) * protocol.snapshot * PS) {
      s.counters.IST = static_cast<std::int32_t>(std::min<std::int64_t>(p.step, std::numeric_limits<std::int32_t>::max() - 1));
      write_snapshot(s, out);
      log_snapshot_time(snapshot_times, p);
      snapshots = static_cast<long long>(std::floor(p.time / (protocol.snapshot * PS)));
    }
    stop_if_asked(p);
  }
  log.close();
  snapshot_times.close();
  out.flush_all();
  final_files(s);
  quench_final_structure(s, out, protocol);
}

}  // namespace fe
