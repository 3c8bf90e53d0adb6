#include "driver/protocol_run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/classes.hpp"
#include "core/error.hpp"
#include "driver/atom_order.hpp"
#include "driver/checkpoint.hpp"
#include "driver/defect_snapshots.hpp"
#include "driver/quench.hpp"
#include "driver/run.hpp"
#include "driver/signals.hpp"
#include "forces/neighbours.hpp"
#include "integrate/verlet.hpp"

namespace fe {
namespace {

constexpr double PS = 1e-12;  // s
constexpr double FS = 1e-15;  // s

constexpr const char* ENERGY_LOG_HEADER =
    "time_ps,step_fs,temperature_K,potential_eV,kinetic_eV,total_eV,taken_out_eV,pressure_GPa,electronic_loss_eV,fastest_atom_eV";

void log_energies(OutFile& log, const State& s, const ProtocolState& p) {
  const EnergySums e = energy_sums(s);
  char row[360];
  std::snprintf(row, sizeof row, "%.9g,%.9g,%.9g,%.17g,%.17g,%.17g,%.17g,%.9g,%.17g,%.17g", p.time / PS,
                p.dt / FS, e.temperature, e.potential, e.kinetic, e.potential + e.kinetic, p.taken_out, e.pressure,
                p.electronic_loss, e.fastest);
  log.line(row);
}

void log_snapshot_time(OutFile& log, const ProtocolState& p) {
  char row[64];
  std::snprintf(row, sizeof row, "%lld,%.9g", static_cast<long long>(p.step), p.time / PS);
  log.line(row);
}

StepLimits step_limits(const Protocol& p) { return {p.max_move, p.max_dt * FS, p.max_energy}; }

void check_finite_energy(const State& s, const ProtocolState& p) {
  if (!std::isfinite(s.dyn.ENERGY))
    throw FatalError("the potential energy is not finite after step " + std::to_string(p.step) +
                     " of the protocol run");
}

// The clock's slack, in steps: the sum of many equal steps falls short of
// their multiple by a rounding, which would otherwise cost a last step of a
// few zeptoseconds and put rows and snapshots one step late.
constexpr double CLOCK_SLACK = 1e-6;

// The step toward `end` and whether it reaches it: the motion's step, or
// the rest of the way when that is shorter or longer by less than the slack.
struct StepToward {
  double dt;
  bool last;
};

StepToward step_toward(double chosen, double now, double end) {
  const double rest = end - now;
  if (rest <= chosen * (1.0 + CLOCK_SLACK)) return {rest, true};
  return {chosen, false};
}

// Whole intervals passed by the clock, counting one the clock falls short
// of by less than the slack of the last step.
long long intervals_passed(const ProtocolState& m, double interval) {
  return static_cast<long long>(std::floor((m.time + CLOCK_SLACK * m.dt) / interval));
}

// One step toward `end`; the last lands the clock on it exactly.
void step_toward_end(State& s, Outputs& out, ProtocolState& m, const Protocol& protocol, const LangevinSettings& l,
                     const ElectronicStopping& stopping, double end) {
  const StepToward step = step_toward(choose_step(s, step_limits(protocol)), m.time, end);
  verlet_step(s, out, m, l, step.dt, stopping);
  if (step.last) m.time = end;
  check_finite_energy(s, m);
}

long long whole_checkpoint_intervals(double time) {
  return static_cast<long long>(std::floor(time / (CHECKPOINT_EVERY_PS * PS)));
}

// Between two steps: every file holds the steps taken in whole records; a
// checkpoint when the clock passed a whole CHECKPOINT_EVERY_PS since
// `time_before` (time 0 excepted: the launch that follows takes one), as
// the checkpoints' own settings say, and always when a stop was asked for,
// which then takes effect.
void step_boundary(const State& s, Outputs& out, const ProtocolProgress& p, Checkpoints& checkpoints,
                   double time_before) {
  out.flush_all();
  const int stop = stop_signal();
  const double now = p.motion.time;
  const bool clock = now != 0.0 && whole_checkpoint_intervals(now) > whole_checkpoint_intervals(time_before);
  checkpoints.at_protocol_boundary(s, out, p, clock || stop != 0);
  if (stop != 0) {
    const std::int64_t last = std::min<std::int64_t>(p.motion.step, std::numeric_limits<int>::max());
    throw StopRequested(stop, static_cast<int>(last));
  }
}

// A fresh run's start: the structure file's positions, thermal velocities,
// the forces there, and the clock at the start of the equilibration; then
// the first checkpoint, from which a run killed in the equilibration goes
// on.
ProtocolProgress begin(State& s, Outputs& out, const Protocol& protocol, Checkpoints& checkpoints) {
  ProtocolProgress p(s.atoms.N);
  s.counters.IST = 0;
  Atoms& a = s.atoms;
  for (int i = 1; i <= a.N; ++i) {
    a.X[i] = a.XOLD[i];
    a.Y[i] = a.YOLD[i];
    a.Z[i] = a.ZOLD[i];
  }
  draw_thermal_velocities(s, s.par.TEMP, protocol.seed);
  protocol_forces(s, out);
  p.motion.time = -protocol.equilibrate * PS;
  mark_thermostatted(s, p.motion, -1.0);
  out.flush_all();
  checkpoints.at_protocol_boundary(s, out, p, true);
  return p;
}

// Langevin on every atom that moves, from thermal velocities, for the
// protocol's equilibration time, ending at time 0.
void equilibrate(State& s, Outputs& out, ProtocolProgress& p, const Protocol& protocol, const LangevinSettings& l,
                 const ElectronicStopping& stopping, Checkpoints& checkpoints) {
  ProtocolState& m = p.motion;
  while (m.time < 0.0) {
    const double before = m.time;
    step_toward_end(s, out, m, protocol, l, stopping, 0.0);
    step_boundary(s, out, p, checkpoints, before);
  }
}

// The file's atom 1, kept at `place`, gets its launch velocity.
void launch_atom_one(State& s, int place) {
  Atoms& a = s.atoms;
  a.VX[place] = a.V[place][0];
  a.VY[place] = a.V[place][1];
  a.VZ[place] = a.V[place][2];
}

// Time 0: atom 1 launched, the border marked, the energy log begun; a
// checkpoint of the run as it leaves the equilibration.
void launch(State& s, Outputs& out, ProtocolProgress& p, const Protocol& protocol, const std::vector<int>& boundary,
            const AtomOrder& order, Checkpoints& checkpoints) {
  ProtocolState& m = p.motion;
  m.time = 0.0;
  m.taken_out = 0.0;
  m.electronic_loss = 0.0;
  if (protocol.launch) launch_atom_one(s, order.place_of(1));
  mark_border(s, m, protocol, boundary);
  out.protocol_energy_log.line(ENERGY_LOG_HEADER);
  log_energies(out.protocol_energy_log, s, m);
  out.protocol_snapshot_log.line("step,time_ps");
  p.rows = 1;
  p.launched = true;
  out.flush_all();
  checkpoints.at_protocol_boundary(s, out, p, true);
}

// After the launch, to the protocol's time: velocity Verlet with the
// border thermostat, energy rows and snapshots (full, or their defects when
// `defect_snapshots` is given).
void cascade(State& s, Outputs& out, ProtocolProgress& p, const Protocol& protocol, const LangevinSettings& l,
             const ElectronicStopping& stopping, const AtomOrder& order, Checkpoints& checkpoints,
             const DefectSnapshots* defect_snapshots) {
  ProtocolState& m = p.motion;
  const double end = protocol.time * PS;
  while (m.time < end) {
    const double before = m.time;
    step_toward_end(s, out, m, protocol, l, stopping, end);
    // Rows and snapshots at the first step at or past each multiple of
    // their interval (the step is chosen by the motion, not by the clock).
    if (intervals_passed(m, protocol.output * PS) >= p.rows || m.time >= end) {
      log_energies(out.protocol_energy_log, s, m);
      p.rows = intervals_passed(m, protocol.output * PS) + 1;
    }
    if (intervals_passed(m, protocol.snapshot * PS) > p.snapshot_intervals) {
      s.counters.IST =
          static_cast<std::int32_t>(std::min<std::int64_t>(m.step, std::numeric_limits<std::int32_t>::max() - 1));
      in_file_order(s, m, order, [&] {
        if (defect_snapshots)
          defect_snapshots->write(s, out, m.step, m.time / PS);
        else
          write_snapshot(s, out);
      });
      log_snapshot_time(out.protocol_snapshot_log, m);
      p.snapshot_intervals = intervals_passed(m, protocol.snapshot * PS);
    }
    // no checkpoint for the clock at the last step: the run completes
    step_boundary(s, out, p, checkpoints, m.time < end ? before : m.time);
  }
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

std::vector<int> free_boundary_atoms(State& s) {
  Atoms& a = s.atoms;
  std::vector<int> boundary;
  for (int i = 1; i <= a.N; ++i)
    if (a.IMOB[i] == BOUNDARY) {
      boundary.push_back(i);
      a.IMOB[i] = FREE;
    }
  return boundary;
}

void restore_boundary_class(State& s, const std::vector<int>& boundary) {
  for (const int i : boundary) s.atoms.IMOB[i] = BOUNDARY;
}

void mark_border(const State& s, ProtocolState& p, const Protocol& protocol, const std::vector<int>& boundary) {
  if (protocol.thermostat == Thermostat::None)
    mark_thermostatted(s, p, 0.0);
  else if (!boundary.empty())
    mark_listed_thermostatted(s, p, boundary);
  else
    mark_thermostatted(s, p, protocol.border);
}

int protocol_snapshot_limit(const Protocol& protocol) {
  const double intervals = std::floor(protocol.time / protocol.snapshot) + 2.0;
  return intervals < std::numeric_limits<int>::max() ? static_cast<int>(intervals) : std::numeric_limits<int>::max();
}

void run_protocol(State& s, Outputs& out, const Protocol& protocol, Checkpoints& checkpoints) {
  // The structure analysis counts in the fixed model's steps; a protocol
  // run leaves it off.
  s.par.NSTART = std::numeric_limits<std::int32_t>::max();
  std::vector<int> boundary = free_boundary_atoms(s);
  std::optional<ProtocolProgress> resumed = checkpoints.take_resumed_protocol();
  // from here on the atoms are kept in the run's order (the file's, unless
  // the file has none); a checkpoint holds them in the file's
  const AtomOrder order = AtomOrder::for_structure(s, largest_cutoff(s) + NEIGHBOUR_SKIN);
  order.to_run_order(s, resumed ? &resumed->motion : nullptr, boundary);
  if (!order.keeps_file_order())
    std::fprintf(stderr,
                 "fecascade: note: the structure file lists its atoms in no spatial order; the run keeps them in "
                 "the order of their places, which is faster, and writes every file in the file's order\n");
  if (resumed) protocol_forces(s, out);  // a checkpoint holds no forces: the same bits again (checkpoint.hpp)
  ProtocolProgress p = resumed ? std::move(*resumed) : begin(s, out, protocol, checkpoints);
  const LangevinSettings langevin{s.par.TEMP, protocol.damping * PS, protocol.seed};
  const ElectronicStopping stopping = protocol_stopping(protocol);
  if (!p.launched) {
    equilibrate(s, out, p, protocol, langevin, stopping, checkpoints);
    launch(s, out, p, protocol, boundary, order, checkpoints);
  }
  std::optional<DefectSnapshots> defect_snapshots;
  if (protocol.snapshot_form == SnapshotForm::Defects)
    in_file_order(s, p.motion, order, [&] { defect_snapshots.emplace(s); });
  cascade(s, out, p, protocol, langevin, stopping, order, checkpoints,
          defect_snapshots ? &*defect_snapshots : nullptr);
  out.flush_all();
  restore_boundary_class(s, boundary);
  in_file_order(s, p.motion, order, [&] { final_files(s); });
  quench_final_structure(s, out, protocol);  // QUENCHED.DAT in the file's order
}

}  // namespace fe
