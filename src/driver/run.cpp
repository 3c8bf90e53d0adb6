#include "driver/run.hpp"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/classes.hpp"
#include "core/error.hpp"
#include "driver/checkpoint.hpp"
#include "driver/health.hpp"
#include "integrate/motion.hpp"
#include "driver/progress.hpp"
#include "driver/signals.hpp"
#include "forces/force.hpp"
#include "forces/split.hpp"
#include "thermal/thermal.hpp"

namespace fe {
namespace {

constexpr double BAND_LOW = 0.30000001192092896;   // 0.3 in single precision
constexpr double BAND_HIGH = 0.699999988079071;    // 0.7 in single precision
constexpr double WIDE_BAND_LOW = 0.25;
constexpr double WIDE_BAND_HIGH = 0.75;

bool finite3(double a, double b, double c) { return std::isfinite(a) && std::isfinite(b) && std::isfinite(c); }

// Names the first atom whose position or force is not finite, if any.
std::string first_bad_atom(const Atoms& a) {
  for (int i = 1; i <= a.N; ++i) {
    if (!finite3(a.X[i], a.Y[i], a.Z[i])) return "; atom " + std::to_string(i) + " has a non-finite position";
    if (!finite3(a.FX[i] + a.FX2[i], a.FY[i] + a.FY2[i], a.FZ[i] + a.FZ2[i]))
      return "; atom " + std::to_string(i) + " has a non-finite force";
  }
  return "";
}

void check_energy(const State& s) {
  if (!std::isfinite(s.dyn.ENERGY))
    throw FatalError("the potential energy is not finite at step " + std::to_string(s.counters.IST) +
                     first_bad_atom(s.atoms));
}

void check_friction(const State& s) {
  if (!finite3(s.dyn.ALFX, s.dyn.ALFY, s.dyn.ALFZ))
    throw FatalError("a friction coefficient is not finite at step " + std::to_string(s.counters.IST) +
                     first_bad_atom(s.atoms));
}

void evaluate_forces(State& s, Outputs& out) {
  FORCE(s, out);
  FORC2(s);
}

void first_step(State& s) {
  Atoms& a = s.atoms;
  const Parameters& p = s.par;
  const Dynamics& d = s.dyn;
  const double dt2h = p.half_dt_squared();
#pragma omp parallel for schedule(static)
  for (int i = 1; i <= a.N; ++i) {
    const std::int32_t cls = a.IMOB[i];
    if (is_held(cls)) {
      a.X[i] = a.XOLD[i];
      a.Y[i] = drifts(cls) ? p.DT * p.VDRIFT + a.YOLD[i] : a.YOLD[i];
      a.Z[i] = a.ZOLD[i];
      a.VX[i] = a.VY[i] = a.VZ[i] = 0.0;
    } else if (moves_by_force(cls)) {
      const double am = atom_mass(s, i);
      const double ax = acceleration(a.FX[i], a.FX2[i], am, d.ALFX, a.VX[i]);
      const double ay = acceleration(a.FY[i], a.FY2[i], am, d.ALFY, a.VY[i]);
      const double az = acceleration(a.FZ[i], a.FZ2[i], am, d.ALFZ, a.VZ[i]);
      a.X[i] = (p.DT * a.V[i][0] + a.XOLD[i]) + ax * dt2h;
      a.Y[i] = (p.DT * a.V[i][1] + a.YOLD[i]) + ay * dt2h;
      a.Z[i] = (p.DT * a.V[i][2] + a.ZOLD[i]) + az * dt2h;
      a.VX[i] = p.DT * ax + a.V[i][0];
      a.VY[i] = p.DT * ay + a.V[i][1];
      a.VZ[i] = p.DT * az + a.V[i][2];
    }
  }
}

// Corrector of atom 1 while it is the free knock-on atom: it moves from the
// velocity it had when the step began.
void correct_knock_on_atom(State& s, double vxs, double vys, double vzs) {
  Atoms& a = s.atoms;
  const Parameters& p = s.par;
  const Dynamics& d = s.dyn;
  const int i = 1;
  const double am = atom_mass(s, i);
  const double dt2h = p.half_dt_squared();
  const double ax = acceleration(a.FX[i], a.FX2[i], am, d.ALFX, a.VX[i]);
  const double ay = acceleration(a.FY[i], a.FY2[i], am, d.ALFY, a.VY[i]);
  const double az = acceleration(a.FZ[i], a.FZ2[i], am, d.ALFZ, a.VZ[i]);
  a.XNEW[i] = (p.DT * vxs + a.X[i]) + ax * dt2h;
  a.YNEW[i] = (p.DT * vys + a.Y[i]) + ay * dt2h;
  a.ZNEW[i] = (p.DT * vzs + a.Z[i]) + az * dt2h;
  a.VX[i] = p.DT * ax + vxs;
  a.VY[i] = p.DT * ay + vys;
  a.VZ[i] = p.DT * az + vzs;
}

// One corrector pass over all atoms with the current friction coefficients.
// Every atom's new values are worked out and the ones of its class kept,
// without a branch, so that the loop runs as vector code: free atoms move by
// the force, boundary atoms drift along y, fixed atoms stay at their start.
void corrector_pass(State& s, double vxs, double vys, double vzs) {
  Atoms& a = s.atoms;
  const bool knock_on = s.counters.IST <= KNOCK_ON_LAST_STEP;
  int first = 1;
  if (knock_on && a.N >= 1 && moves_by_force(a.IMOB[1])) {
    correct_knock_on_atom(s, vxs, vys, vzs);
    first = 2;
  }
  // plain pointers: the vectoriser does not see through the state's arrays
  const double *fx = a.FX, *fy = a.FY, *fz = a.FZ, *fx2 = a.FX2, *fy2 = a.FY2, *fz2 = a.FZ2;
  const double *x = a.X, *y = a.Y, *z = a.Z, *xold = a.XOLD, *yold = a.YOLD, *zold = a.ZOLD;
  double *xnew = a.XNEW, *ynew = a.YNEW, *znew = a.ZNEW, *vx = a.VX, *vy = a.VY, *vz = a.VZ;
  const std::int32_t *mobility = a.IMOB, *species = a.ITYPE;
  const double am1 = s.par.AM1, am2 = s.par.AM2, alfx = s.dyn.ALFX, alfy = s.dyn.ALFY, alfz = s.dyn.ALFZ;
  const double dtsq = s.par.dt_squared(), hdti = s.par.inverse_two_dt(), drift = s.par.VDRIFT * s.par.DT;
#pragma omp parallel
  {
    const auto [lo, hi] = step_share(s);  // the same atoms as in every per-atom loop
#pragma omp simd
    for (int i = std::max(first, lo); i <= hi; ++i) {
      const std::int32_t cls = mobility[i];
      const double am = species_mass(species[i], am1, am2);
      const double ax = acceleration(fx[i], fx2[i], am, alfx, vx[i]);
      const double ay = acceleration(fy[i], fy2[i], am, alfy, vy[i]);
      const double az = acceleration(fz[i], fz2[i], am, alfz, vz[i]);
      const double xn = (2.0 * x[i] - xold[i]) + ax * dtsq;
      const double yn = (2.0 * y[i] - yold[i]) + ay * dtsq;
      const double zn = (2.0 * z[i] - zold[i]) + az * dtsq;
      const double ux = (xn - xold[i]) * hdti;
      const double uy = (yn - yold[i]) * hdti;
      const double uz = (zn - zold[i]) * hdti;
      const bool free = moves_by_force(cls), held = is_held(cls), boundary = drifts(cls),
                 fixed = held && !boundary;
      xnew[i] = free ? xn : (fixed ? xold[i] : (boundary ? x[i] : xnew[i]));
      ynew[i] = free ? yn : (fixed ? yold[i] : (boundary ? drift + y[i] : ynew[i]));
      znew[i] = free ? zn : (held ? zold[i] : znew[i]);
      vx[i] = free ? ux : (held ? 0.0 : vx[i]);
      vy[i] = free ? uy : (held ? 0.0 : vy[i]);
      vz[i] = free ? uz : (held ? 0.0 : vz[i]);
    }
  }
}

// Deviation from the starting site along one axis, as a fraction of the
// lattice constant, from whole thousandths of an Angstrom.
double site_deviation(double pos, double ref, double a0) {
  const double x = (pos - ref) * 1000.0, period = a0 * 1000.0;
  const int id = static_cast<int>(std::fabs(x) < period ? x : std::fmod(x, period));  // fmod is x there
  return std::fabs((id / a0) / 1000.0);
}

bool in_band(double f, double lo, double hi) { return f > lo && f < hi; }

// Atoms formatted at a time for a snapshot: the text held at once stays
// near 10 MB at any number of atoms.
constexpr int SNAPSHOT_CHUNK = 1 << 16;

// Counts of atoms away from their starting sites, for the snapshot log.
struct SiteDeviations {
  int ndfun = 0, ndfun2 = 0;
};

// Formats the atoms [first, last] and writes them to the snapshot from byte
// `offset` on. Threads format contiguous ranges of atoms and write each its
// piece at its place in the file, so the file is the same for any thread
// count. Returns the bytes written; the first failure's errno goes to `err`.
std::uint64_t write_snapshot_chunk(const State& s, Outputs& out, OutFile& snap, int first, int last,
                                   std::uint64_t offset, SiteDeviations& counts, int& err) {
  const Atoms& a = s.atoms;
  const double a0 = s.par.A0;
  const int n = last - first + 1;
  int ndfun = 0, ndfun2 = 0;
  std::vector<std::size_t> lengths;
  std::vector<int> failures;  // errno of each piece that could not be written
#pragma omp parallel reduction(+ : ndfun, ndfun2)
  {
    const long long t = omp_get_thread_num(), threads = omp_get_num_threads();
#pragma omp single
    {
      if (out.snapshot_parts.size() < static_cast<std::size_t>(threads)) out.snapshot_parts.resize(threads);
      lengths.assign(static_cast<std::size_t>(threads), 0);
      failures.assign(static_cast<std::size_t>(threads), 0);
    }
    const int lo = static_cast<int>(first + n * t / threads), hi = static_cast<int>(first - 1 + n * (t + 1) / threads);
    // Each thread appends to a string object of its own stack (its text
    // kept from chunk to chunk in snapshot_parts): neighbouring string
    // objects share a cache line, whose length fields every append would
    // pass back and forth between the cores.
    std::string part;
    part.swap(out.snapshot_parts[t]);
    part.clear();
    for (int i = lo; i <= hi; ++i) {
      append_list_record(part, {a.X[i], a.Y[i], a.Z[i]}, snap.eol());
      const double frx = site_deviation(a.X[i], a.XREF[i], a0);
      const double fry = site_deviation(a.Y[i], a.YREF[i], a0);
      const double frz = site_deviation(a.Z[i], a.ZREF[i], a0);
      if (in_band(frz, BAND_LOW, BAND_HIGH) || in_band(frx, BAND_LOW, BAND_HIGH) ||
          in_band(fry, BAND_LOW, BAND_HIGH))
        ++ndfun;
      if (in_band(frz, WIDE_BAND_LOW, WIDE_BAND_HIGH) || in_band(frx, WIDE_BAND_LOW, WIDE_BAND_HIGH) ||
          in_band(fry, WIDE_BAND_LOW, WIDE_BAND_HIGH))
        ++ndfun2;
    }
    lengths[t] = part.size();
#pragma omp barrier
    std::uint64_t at = offset;
    for (long long u = 0; u < t; ++u) at += lengths[u];
    if (!snap.write_piece(at, part)) failures[t] = errno;
    part.swap(out.snapshot_parts[t]);
  }
  counts.ndfun += ndfun;
  counts.ndfun2 += ndfun2;
  const auto failed = std::find_if(failures.begin(), failures.end(), [](int e) { return e != 0; });
  if (err == 0 && failed != failures.end()) err = *failed;
  std::uint64_t length = 0;
  for (const std::size_t l : lengths) length += l;
  return length;
}

}  // namespace

void write_snapshot(State& s, Outputs& out) {
  const Atoms& a = s.atoms;
  s.counters.snapshots = s.counters.snapshots + 1;
  OutFile snap(snapshot_name(s.counters.snapshots), OutFile::Mode::Whole);
  snap.open();
  SiteDeviations counts;
  std::uint64_t length = 0;
  int err = 0;
  for (int first = 1; first <= a.N;) {
    const int count = std::min(SNAPSHOT_CHUNK, a.N - first + 1);
    length += write_snapshot_chunk(s, out, snap, first, first + count - 1, length, counts, err);
    first += count;
  }
  snap.pieces_written(length, err);
  snap.close();  // the snapshot is in place before its summary line is logged
  out.snapshot_bytes.push_back(snap.length());
  log_snapshot_summary(s, out, counts.ndfun, counts.ndfun2);
}

void log_snapshot_summary(const State& s, Outputs& out, int ndfun, int ndfun2) {
  const Atoms& a = s.atoms;
  std::string& log = out.snapshot_log.buffer();
  append_summary_record(log, s.counters.IST, a.VX[1], a.VY[1], a.VZ[1], ndfun, ndfun2);
  log.append(out.snapshot_log.eol());
  out.console.record({"IST,NDFUN=?", s.counters.IST, ndfun, ndfun2});
}

std::pair<int, int> count_site_deviations(const State& s) {
  const Atoms& a = s.atoms;
  const double a0 = s.par.A0;
  int ndfun = 0, ndfun2 = 0;
#pragma omp parallel for reduction(+ : ndfun, ndfun2) schedule(static)
  for (int i = 1; i <= a.N; ++i) {
    const double frx = site_deviation(a.X[i], a.XREF[i], a0);
    const double fry = site_deviation(a.Y[i], a.YREF[i], a0);
    const double frz = site_deviation(a.Z[i], a.ZREF[i], a0);
    if (in_band(frz, BAND_LOW, BAND_HIGH) || in_band(frx, BAND_LOW, BAND_HIGH) || in_band(fry, BAND_LOW, BAND_HIGH))
      ++ndfun;
    if (in_band(frz, WIDE_BAND_LOW, WIDE_BAND_HIGH) || in_band(frx, WIDE_BAND_LOW, WIDE_BAND_HIGH) ||
        in_band(fry, WIDE_BAND_LOW, WIDE_BAND_HIGH))
      ++ndfun2;
  }
  return {ndfun, ndfun2};
}

namespace {

// Periodic wrap of one coordinate of atom i; keeps the current position in
// the same image as the new one.
void wrap_axis(double& xnew, double& x, double half, double eps) {
  if (xnew > eps + half) {
    xnew = xnew - (half + half);
    if (std::fabs(xnew - x) > half) x = (x - half) - half;
  }
  if (xnew < -half - eps) {
    xnew = (half + half) + xnew;
    if (std::fabs(xnew - x) > half) x = (half + x) + half;
  }
}

// Where every atom stood when the step that close_step ends began. An atom
// that passed the health check was shifted, so that x_old holds it (the
// check, asked again, still passes: the atom's x_new is now its x); one
// that failed was left as it was, with it in x.
StepStart positions_at_step_start(const State& s) {
  const Atoms& a = s.atoms;
  const std::size_t n = static_cast<std::size_t>(a.N) + 1;
  StepStart p{std::vector<double>(n), std::vector<double>(n), std::vector<double>(n)};
  for (int i = 1; i <= a.N; ++i) {
    const bool failed = a.IMOB[i] == FREE && !step_sound(a.XNEW[i] - a.X[i], a.YNEW[i] - a.Y[i],
                                                         a.ZNEW[i] - a.Z[i], a.VX[i], a.VY[i], a.VZ[i]);
    p.x[i] = failed ? a.X[i] : a.XOLD[i];
    p.y[i] = failed ? a.Y[i] : a.YOLD[i];
    p.z[i] = failed ? a.Z[i] : a.ZOLD[i];
  }
  return p;
}

}  // namespace

void thermal_start(State& s, Outputs& out) {
  Atoms& a = s.atoms;
  s.dyn.EKTT = (((EUNIT * BOLTZMANN) * a.N) * 0.5) * s.par.TEMP;
  out.console.record({"AAAAAAAAAAAAAAAAAAAAA"});
  out.console.record({"EKTT=", s.dyn.EKTT});
  out.console.record({"AAAAAAAAAAAAAAAAAAAAA"});
  VEL(s, out);
  for (int i = 1; i <= a.N; ++i) {
    a.X[i] = a.XOLD[i];
    a.Y[i] = a.YOLD[i];
    a.Z[i] = a.ZOLD[i];
    if (is_held(a.IMOB[i])) {
      a.VX[i] = a.VY[i] = a.VZ[i] = 0.0;
    } else if (moves_by_force(a.IMOB[i])) {
      a.VX[i] = a.V[i][0];
      a.VY[i] = a.V[i][1];
      a.VZ[i] = a.V[i][2];
    }
    a.SDX[i] = a.SDY[i] = a.SDZ[i] = 0.0;
  }
  check_start_motion(s);
  evaluate_forces(s, out);
  out.console.record({s.dyn.EPAIR, s.dyn.EEMB, s.dyn.EPAIR + s.dyn.EEMB});
  restore_positions(s);
  s.dyn.ENERGY = s.dyn.EPAIR + s.dyn.EEMB;
  check_energy(s);
  out.console.record({"IST,ENERGY"});
  out.console.record({s.counters.IST, s.dyn.ENERGY});
  BATA(s, out);
  check_friction(s);
  first_step(s);
}

void step_forces(State& s, Outputs& out) {
  s.counters.IYST = 0;
  FORCE(s, out);
  embedding_pass(s);
  restore_positions(s);
  out.console.hold();
}

void report_energy(State& s, Outputs& out) {
  finish_energy_sums(s);
  s.dyn.ENERGY = s.dyn.EPAIR + s.dyn.EEMB;
  if (!std::isfinite(s.dyn.ENERGY)) out.console.drop_held();  // nothing of the step is printed
  check_energy(s);
  out.console.record_ahead({"IST,ENERGY"});
  out.console.record_ahead({s.counters.IST, s.dyn.ENERGY});
  out.console.release();
  out.energy_log.record({s.counters.IST, s.dyn.ENERGY});
}

void step_head(State& s, Outputs& out) {
  step_forces(s, out);
  report_energy(s, out);
}

namespace {

// Energy terms added between looks at whether the thermostat's sums are
// done: a few microseconds, against 50 microseconds for those sums at 16000
// atoms.
constexpr int ENERGY_TERMS_AT_A_TIME = 4096;

// BATA, its sums on the first thread while the last adds energy terms left
// from the step's force evaluation: it would otherwise wait.
void thermostat(State& s, Outputs& out) {
  if (energy_sums_complete(s) || omp_get_max_threads() == 1) return BATA(s, out);
  ThermostatSums sums{};
  std::atomic<bool> summed{false};
#pragma omp parallel
  {
    const int t = omp_get_thread_num(), last = omp_get_num_threads() - 1;
    if (t == 0) {
      sums = thermostat_sums(s);
      summed.store(true, std::memory_order_release);
    } else if (t == last) {
      while (!summed.load(std::memory_order_acquire) && !add_energy_terms(s, ENERGY_TERMS_AT_A_TIME)) {
      }
    }
  }
  apply_thermostat(s, out, sums);
}

}  // namespace

void corrector_passes(State& s, Outputs& out) {
  const Atoms& a = s.atoms;
  const double vxs = a.VX[1], vys = a.VY[1], vzs = a.VZ[1];
  while (s.counters.IYST < 4) {
    thermostat(s, out);
    check_friction(s);
    out.console.record({"FX(1),+2,FY(1),+2,FZ(1),+2"});
    out.console.record({a.FX[1], a.FY[1], a.FZ[1]});
    out.console.record({a.FX2[1], a.FY2[1], a.FZ2[1]});
    corrector_pass(s, vxs, vys, vzs);
    s.counters.IYST = s.counters.IYST + 1;
    out.console.record({"IST,IYST"});
    out.console.record({s.counters.IST, s.counters.IYST});
  }
}

bool step_end(State& s, Outputs& out) {
  Atoms& a = s.atoms;
  s.counters.IST = s.counters.IST + 1;
  if (s.counters.IST >= s.par.NSTART) {
#pragma omp parallel
    {
      const auto [lo, hi] = step_share(s);
      for (int i = lo; i <= hi; ++i) {
        if (!moves_by_force(a.IMOB[i])) continue;
        const double ddx = a.XNEW[i] - a.X[i];
        const double ddy = a.YNEW[i] - a.Y[i];
        const double ddz = a.ZNEW[i] - a.Z[i];
        a.SDX[i] = ddx + a.SDX[i];
        a.SDY[i] = ddy + a.SDY[i];
        a.SDZ[i] = ddz + a.SDZ[i];
      }
    }
  }
  if (s.counters.IST > s.par.NSTEP) return true;
  if (s.counters.IST > 1 && s.counters.IST % SNAPSHOT_EVERY == 0) write_snapshot(s, out);
  return false;
}

void close_step(State& s) {
  Atoms& a = s.atoms;
  const Parameters& p = s.par;
  const bool knock_on = s.counters.IST <= KNOCK_ON_LAST_STEP;
  const double hdti = p.inverse_two_dt();
  // Lowest index of a free atom that failed the health check; a minimum
  // does not depend on how the atoms were shared among threads.
  int first_unsound = std::numeric_limits<int>::max();
#pragma omp parallel reduction(min : first_unsound)
  {
    const auto [lo, hi] = step_share(s);
    for (int i = lo; i <= hi; ++i) {
      if (is_held(a.IMOB[i])) {
        a.VX[i] = a.VY[i] = a.VZ[i] = 0.0;
      } else if (moves_by_force(a.IMOB[i])) {
        if (!(knock_on && i == 1)) {
          a.VX[i] = ((3.0 * a.XNEW[i] - 4.0 * a.X[i]) + a.XOLD[i]) * hdti;
          a.VY[i] = ((3.0 * a.YNEW[i] - 4.0 * a.Y[i]) + a.YOLD[i]) * hdti;
          a.VZ[i] = ((3.0 * a.ZNEW[i] - 4.0 * a.Z[i]) + a.ZOLD[i]) * hdti;
        }
        if (!step_sound(a.XNEW[i] - a.X[i], a.YNEW[i] - a.Y[i], a.ZNEW[i] - a.Z[i], a.VX[i], a.VY[i], a.VZ[i])) {
          // left unwrapped and unshifted: the run stops below and reports it
          first_unsound = std::min(first_unsound, i);
          continue;
        }
      }
      wrap_axis(a.XNEW[i], a.X[i], p.BX, p.EPSB);
      wrap_axis(a.YNEW[i], a.Y[i], p.BY, p.EPSB);
      wrap_axis(a.ZNEW[i], a.Z[i], p.BZ, p.EPSB);
      a.XOLD[i] = a.X[i];
      a.X[i] = a.XNEW[i];
      a.YOLD[i] = a.Y[i];
      a.Y[i] = a.YNEW[i];
      a.ZOLD[i] = a.Z[i];
      a.Z[i] = a.ZNEW[i];
    }
  }
  if (first_unsound != std::numeric_limits<int>::max()) {
    const int i = first_unsound;
    const AtomMotion m{a.XNEW[i], a.YNEW[i], a.ZNEW[i], a.XNEW[i] - a.X[i], a.YNEW[i] - a.Y[i],
                       a.ZNEW[i] - a.Z[i], a.VX[i], a.VY[i], a.VZ[i]};
    const StepStart start = positions_at_step_start(s);
    stop_for_atom(s, s.counters.IST - 1, i, m, false, &start);  // the step the energy log names last
  }
}

void write_final_files(const State& s) {
  const Atoms& a = s.atoms;
  const Parameters& p = s.par;
  OutFile iron(std::string(IRON_POSITIONS), OutFile::Mode::Whole);
  OutFile helium(std::string(HELIUM_POSITIONS), OutFile::Mode::Whole);
  for (int i = 1; i <= a.N; ++i) {
    OutFile& f = a.ITYPE[i] == HELIUM ? helium : iron;
    f.record({a.XNEW[i], a.YNEW[i], a.ZNEW[i]});
  }
  iron.close();
  helium.close();
  // the positions one step before the last ones (XOLD), in lattice units
  OutFile stry(std::string(FINAL_STRUCTURE), OutFile::Mode::Whole);
  stry.record({a.N, 0, p.A0, p.TEMP});
  stry.record({p.BX, p.BY, p.BZ});
  for (int i = 1; i <= a.N; ++i)
    stry.record({a.XOLD[i] / p.A0, a.YOLD[i] / p.A0, a.ZOLD[i] / p.A0, a.ITYPE[i], a.IMOB[i]});
  stry.close();
}

void run(State& s, Outputs& out, Checkpoints& checkpoints) {
  ProgressLine progress(s.par.NSTEP);
  if (s.counters.IST == 0) checkpoints.at_step_boundary(s, out, false);  // a fresh run's start
  for (;;) {
    if (s.counters.IST % RESTART_EVERY == 0) thermal_start(s, out);
    progress.update(s.counters.IST);
    // The energy of the head is reported after the corrector passes, ahead
    // of their console records: its sums go on beside the thermostat's.
    step_forces(s, out);
    try {
      corrector_passes(s, out);
    } catch (...) {
      report_energy(s, out);  // an energy that is not finite is reported first, as ever
      throw;
    }
    report_energy(s, out);
    if (step_end(s, out)) break;
    close_step(s);
    out.flush_all();
    // The step boundary, where a checkpoint is taken and a stop asked for
    // takes effect. Every file holds the steps before IST in whole records
    // and nothing of step IST; the positions are wrapped and shifted (X is
    // XNEW); each velocity is the one step IST starts from, the knock-on
    // atom's explicit step included. Nothing else goes from one step into
    // the next: forces and densities are computed afresh by the head. The
    // thermal start due at IST has not happened yet: it draws from the
    // random state and writes to the console, and a run resumed here does
    // it at the top of the loop, exactly as this run does.
    const int stop = stop_signal();
    checkpoints.at_step_boundary(s, out, stop != 0);
    if (stop != 0) throw StopRequested(stop, s.counters.IST - 1);  // every file now holds that step in full
  }
  out.flush_all();
  write_final_files(s);
  progress.finish();
}

}  // namespace fe
