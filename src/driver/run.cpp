#include "driver/run.hpp"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/error.hpp"
#include "driver/health.hpp"
#include "driver/progress.hpp"
#include "driver/signals.hpp"
#include "forces/force.hpp"
#include "thermal/thermal.hpp"

namespace fe {
namespace {

constexpr double BAND_LOW = 0.30000001192092896;   // 0.3 in single precision
constexpr double BAND_HIGH = 0.699999988079071;    // 0.7 in single precision
constexpr double WIDE_BAND_LOW = 0.25;
constexpr double WIDE_BAND_HIGH = 0.75;

bool finite3(double a, double b, double c) { return std::isfinite(a) && std::isfinite(b) && std::isfinite(c); }

// Names the first atom whose position or force is not finite, if any.
std::string first_bad_atom(const State& s) {
  for (int i = 1; i <= s.N; ++i) {
    if (!finite3(s.X[i], s.Y[i], s.Z[i])) return "; atom " + std::to_string(i) + " has a non-finite position";
    if (!finite3(s.FX[i] + s.FX2[i], s.FY[i] + s.FY2[i], s.FZ[i] + s.FZ2[i]))
      return "; atom " + std::to_string(i) + " has a non-finite force";
  }
  return "";
}

void check_energy(const State& s) {
  if (!std::isfinite(s.ENERGY))
    throw FatalError("the potential energy is not finite at step " + std::to_string(s.IST) + first_bad_atom(s));
}

void check_friction(const State& s) {
  if (!finite3(s.ALFX, s.ALFY, s.ALFZ))
    throw FatalError("a friction coefficient is not finite at step " + std::to_string(s.IST) + first_bad_atom(s));
}

void evaluate_forces(State& s, Outputs& out) {
  FORCE(s, out);
  FORC2(s);
}

void first_step(State& s) {
#pragma omp parallel for schedule(dynamic, 2048)
  for (int i = 1; i <= s.N; ++i) {
    const double am = atom_mass(s, i);
    switch (s.IMOB[i]) {
      case 3:
        s.X[i] = s.XOLD[i];
        s.Y[i] = s.YOLD[i];
        s.Z[i] = s.ZOLD[i];
        s.VX[i] = s.VY[i] = s.VZ[i] = 0.0;
        break;
      case 2:
        s.X[i] = s.XOLD[i];
        s.Y[i] = s.DT * s.VDRIFT + s.YOLD[i];
        s.Z[i] = s.ZOLD[i];
        s.VX[i] = s.VY[i] = s.VZ[i] = 0.0;
        break;
      case 1: {
        const double ax = (s.FX[i] + s.FX2[i]) / am + s.ALFX * s.VX[i];
        const double ay = (s.FY[i] + s.FY2[i]) / am + s.ALFY * s.VY[i];
        const double az = (s.FZ[i] + s.FZ2[i]) / am + s.ALFZ * s.VZ[i];
        s.X[i] = (s.DT * s.V[i][0] + s.XOLD[i]) + ax * s.DT2H;
        s.Y[i] = (s.DT * s.V[i][1] + s.YOLD[i]) + ay * s.DT2H;
        s.Z[i] = (s.DT * s.V[i][2] + s.ZOLD[i]) + az * s.DT2H;
        s.VX[i] = s.DT * ax + s.V[i][0];
        s.VY[i] = s.DT * ay + s.V[i][1];
        s.VZ[i] = s.DT * az + s.V[i][2];
        break;
      }
      default:
        break;
    }
  }
}

// Corrector of atom 1 while it is the free knock-on atom: it moves from the
// velocity it had when the step began.
void correct_knock_on_atom(State& s, double vxs, double vys, double vzs) {
  const int i = 1;
  const double am = atom_mass(s, i);
  const double ax = (s.FX[i] + s.FX2[i]) / am + s.ALFX * s.VX[i];
  const double ay = (s.FY[i] + s.FY2[i]) / am + s.ALFY * s.VY[i];
  const double az = (s.FZ[i] + s.FZ2[i]) / am + s.ALFZ * s.VZ[i];
  s.XNEW[i] = (s.DT * vxs + s.X[i]) + ax * s.DT2H;
  s.YNEW[i] = (s.DT * vys + s.Y[i]) + ay * s.DT2H;
  s.ZNEW[i] = (s.DT * vzs + s.Z[i]) + az * s.DT2H;
  s.VX[i] = s.DT * ax + vxs;
  s.VY[i] = s.DT * ay + vys;
  s.VZ[i] = s.DT * az + vzs;
}

// One corrector pass over all atoms with the current friction coefficients.
// Every atom's new values are worked out and the ones of its class kept,
// without a branch, so that the loop runs as vector code: free atoms move by
// the force, boundary atoms drift along y, fixed atoms stay at their start.
void corrector_pass(State& s, double vxs, double vys, double vzs) {
  const bool knock_on = s.IST <= KNOCK_ON_LAST_STEP;
  int first = 1;
  if (knock_on && s.N >= 1 && s.IMOB[1] == FREE) {
    correct_knock_on_atom(s, vxs, vys, vzs);
    first = 2;
  }
  // plain pointers: the vectoriser does not see through the state's arrays
  const double *fx = s.FX, *fy = s.FY, *fz = s.FZ, *fx2 = s.FX2, *fy2 = s.FY2, *fz2 = s.FZ2;
  const double *x = s.X, *y = s.Y, *z = s.Z, *xold = s.XOLD, *yold = s.YOLD, *zold = s.ZOLD;
  double *xnew = s.XNEW, *ynew = s.YNEW, *znew = s.ZNEW, *vx = s.VX, *vy = s.VY, *vz = s.VZ;
  const std::int32_t *mobility = s.IMOB, *species = s.ITYPE;
  const double am1 = s.AM1, am2 = s.AM2, alfx = s.ALFX, alfy = s.ALFY, alfz = s.ALFZ;
  const double dtsq = s.DTSQ, hdti = s.HDTI, drift = s.VDRIFT * s.DT;
  const int n = s.N;
#pragma omp parallel for simd schedule(simd : dynamic, 2048)
  for (int i = first; i <= n; ++i) {
    const int mob = mobility[i];
    const double am = species[i] == IRON ? am1 : am2;
    const double ax = (fx[i] + fx2[i]) / am + alfx * vx[i];
    const double ay = (fy[i] + fy2[i]) / am + alfy * vy[i];
    const double az = (fz[i] + fz2[i]) / am + alfz * vz[i];
    const double xn = (2.0 * x[i] - xold[i]) + ax * dtsq;
    const double yn = (2.0 * y[i] - yold[i]) + ay * dtsq;
    const double zn = (2.0 * z[i] - zold[i]) + az * dtsq;
    const double ux = (xn - xold[i]) * hdti;
    const double uy = (yn - yold[i]) * hdti;
    const double uz = (zn - zold[i]) * hdti;
    const bool free = mob == FREE, boundary = mob == BOUNDARY, fixed = mob == FIXED, held = boundary | fixed;
    xnew[i] = free ? xn : (fixed ? xold[i] : (boundary ? x[i] : xnew[i]));
    ynew[i] = free ? yn : (fixed ? yold[i] : (boundary ? drift + y[i] : ynew[i]));
    znew[i] = free ? zn : (held ? zold[i] : znew[i]);
    vx[i] = free ? ux : (held ? 0.0 : vx[i]);
    vy[i] = free ? uy : (held ? 0.0 : vy[i]);
    vz[i] = free ? uz : (held ? 0.0 : vz[i]);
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

void write_snapshot(State& s, Outputs& out) {
  s.NDIG1 = s.NDIG1 + 1;
  if (s.NDIG1 == 10) {
    s.NDIG1 = 0;
    s.NDIG2 = s.NDIG2 + 1;
  }
  if (s.NDIG2 == 10) {
    s.NDIG2 = 0;
    s.NDIG3 = s.NDIG3 + 1;
  }
  OutFile snap(snapshot_name(s.NDIG3 * 100 + s.NDIG2 * 10 + s.NDIG1), OutFile::Mode::Whole);
  snap.open();
  snap.swap_buffer(out.snapshot_text);
  int ndfun = 0, ndfun2 = 0;
  const double a0 = s.A0;
  const int n = s.N;
  std::string& text = snap.buffer();
  // Threads format contiguous ranges of atoms and append them in order, so
  // the file is the same for any thread count.
#pragma omp parallel reduction(+ : ndfun, ndfun2)
  {
    const long long t = omp_get_thread_num(), threads = omp_get_num_threads();
#pragma omp single
    if (out.snapshot_parts.size() < static_cast<std::size_t>(threads)) out.snapshot_parts.resize(threads);
    const int lo = static_cast<int>(1 + n * t / threads), hi = static_cast<int>(n * (t + 1) / threads);
    std::string& part = out.snapshot_parts[t];
    part.clear();
    for (int i = lo; i <= hi; ++i) {
      append_list_record(part, {s.X[i], s.Y[i], s.Z[i]}, snap.eol());
      const double frx = site_deviation(s.X[i], s.XREF[i], a0);
      const double fry = site_deviation(s.Y[i], s.YREF[i], a0);
      const double frz = site_deviation(s.Z[i], s.ZREF[i], a0);
      if (in_band(frz, BAND_LOW, BAND_HIGH) || in_band(frx, BAND_LOW, BAND_HIGH) ||
          in_band(fry, BAND_LOW, BAND_HIGH))
        ++ndfun;
      if (in_band(frz, WIDE_BAND_LOW, WIDE_BAND_HIGH) || in_band(frx, WIDE_BAND_LOW, WIDE_BAND_HIGH) ||
          in_band(fry, WIDE_BAND_LOW, WIDE_BAND_HIGH))
        ++ndfun2;
    }
#pragma omp for ordered schedule(static, 1)
    for (int k = 0; k < threads; ++k) {
#pragma omp ordered
      text.append(part);
    }
  }
  snap.close();  // the snapshot is in place before its summary line is logged
  snap.swap_buffer(out.snapshot_text);
  std::string& log = out.snapshot_log.buffer();
  append_summary_record(log, s.IST, s.VX[1], s.VY[1], s.VZ[1], ndfun, ndfun2);
  log.append(out.snapshot_log.eol());
  out.console.record({"IST,NDFUN=?", s.IST, ndfun, ndfun2});
}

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

}  // namespace

void thermal_start(State& s, Outputs& out) {
  s.EKTT = (((s.EUNIT * s.BK) * s.N) * 0.5) * s.TEMP;
  out.console.record({"AAAAAAAAAAAAAAAAAAAAA"});
  out.console.record({"EKTT=", s.EKTT});
  out.console.record({"AAAAAAAAAAAAAAAAAAAAA"});
  VEL(s, out);
  for (int i = 1; i <= s.N; ++i) {
    s.X[i] = s.XOLD[i];
    s.Y[i] = s.YOLD[i];
    s.Z[i] = s.ZOLD[i];
    if (s.IMOB[i] == FIXED || s.IMOB[i] == BOUNDARY) {
      s.VX[i] = s.VY[i] = s.VZ[i] = 0.0;
    } else if (s.IMOB[i] == FREE) {
      s.VX[i] = s.V[i][0];
      s.VY[i] = s.V[i][1];
      s.VZ[i] = s.V[i][2];
    }
    s.SDX[i] = s.SDY[i] = s.SDZ[i] = 0.0;
  }
  check_start_motion(s);
  evaluate_forces(s, out);
  out.console.record({s.EPAIR, s.EEMB, s.EPAIR + s.EEMB});
  restore_positions(s);
  s.ENERGY = s.EPAIR + s.EEMB;
  check_energy(s);
  out.console.record({"IST,ENERGY"});
  out.console.record({s.IST, s.ENERGY});
  BATA(s, out);
  check_friction(s);
  first_step(s);
}

void step_head(State& s, Outputs& out) {
  s.IYST = 0;
  evaluate_forces(s, out);
  restore_positions(s);
  s.ENERGY = s.EPAIR + s.EEMB;
  check_energy(s);
  out.console.record({"IST,ENERGY"});
  out.console.record({s.IST, s.ENERGY});
  out.energy_log.record({s.IST, s.ENERGY});
}

void corrector_passes(State& s, Outputs& out) {
  const double vxs = s.VX[1], vys = s.VY[1], vzs = s.VZ[1];
  while (s.IYST < 4) {
    BATA(s, out);
    check_friction(s);
    out.console.record({"FX(1),+2,FY(1),+2,FZ(1),+2"});
    out.console.record({s.FX[1], s.FY[1], s.FZ[1]});
    out.console.record({s.FX2[1], s.FY2[1], s.FZ2[1]});
    corrector_pass(s, vxs, vys, vzs);
    s.IYST = s.IYST + 1;
    out.console.record({"IST,IYST"});
    out.console.record({s.IST, s.IYST});
  }
}

bool step_end(State& s, Outputs& out) {
  s.IST = s.IST + 1;
  if (s.IST >= s.NSTART) {
#pragma omp parallel for schedule(dynamic, 2048)
    for (int i = 1; i <= s.N; ++i) {
      if (s.IMOB[i] != FREE) continue;
      const double ddx = s.XNEW[i] - s.X[i];
      const double ddy = s.YNEW[i] - s.Y[i];
      const double ddz = s.ZNEW[i] - s.Z[i];
      s.SDX[i] = ddx + s.SDX[i];
      s.SDY[i] = ddy + s.SDY[i];
      s.SDZ[i] = ddz + s.SDZ[i];
    }
  }
  if (s.IST > s.NSTEP) return true;
  if (s.IST > 1 && s.IST % SNAPSHOT_EVERY == 0) write_snapshot(s, out);
  return false;
}

void close_step(State& s) {
  const bool knock_on = s.IST <= KNOCK_ON_LAST_STEP;
  // Lowest index of a free atom that failed the health check; a minimum
  // does not depend on how the atoms were shared among threads.
  int first_unsound = std::numeric_limits<int>::max();
#pragma omp parallel for schedule(dynamic, 2048) reduction(min : first_unsound)
  for (int i = 1; i <= s.N; ++i) {
    if (s.IMOB[i] == FIXED || s.IMOB[i] == BOUNDARY) {
      s.VX[i] = s.VY[i] = s.VZ[i] = 0.0;
    } else if (s.IMOB[i] == FREE) {
      if (!(knock_on && i == 1)) {
        s.VX[i] = ((3.0 * s.XNEW[i] - 4.0 * s.X[i]) + s.XOLD[i]) * s.HDTI;
        s.VY[i] = ((3.0 * s.YNEW[i] - 4.0 * s.Y[i]) + s.YOLD[i]) * s.HDTI;
        s.VZ[i] = ((3.0 * s.ZNEW[i] - 4.0 * s.Z[i]) + s.ZOLD[i]) * s.HDTI;
      }
      if (!step_sound(s.XNEW[i] - s.X[i], s.YNEW[i] - s.Y[i], s.ZNEW[i] - s.Z[i], s.VX[i], s.VY[i], s.VZ[i])) {
        // left unwrapped and unshifted: the run stops below and reports it
        first_unsound = std::min(first_unsound, i);
        continue;
      }
    }
    wrap_axis(s.XNEW[i], s.X[i], s.BX, s.EPSB);
    wrap_axis(s.YNEW[i], s.Y[i], s.BY, s.EPSB);
    wrap_axis(s.ZNEW[i], s.Z[i], s.BZ, s.EPSB);
    s.XOLD[i] = s.X[i];
    s.X[i] = s.XNEW[i];
    s.YOLD[i] = s.Y[i];
    s.Y[i] = s.YNEW[i];
    s.ZOLD[i] = s.Z[i];
    s.Z[i] = s.ZNEW[i];
  }
  if (first_unsound != std::numeric_limits<int>::max()) {
    const int i = first_unsound;
    const AtomMotion m{s.XNEW[i], s.YNEW[i], s.ZNEW[i], s.XNEW[i] - s.X[i], s.YNEW[i] - s.Y[i],
                       s.ZNEW[i] - s.Z[i], s.VX[i], s.VY[i], s.VZ[i]};
    stop_for_atom(s, s.IST - 1, i, m, false);  // the step the energy log names last
  }
}

void write_final_files(State& s, Outputs& out) {
  OutFile iron(std::string(IRON_POSITIONS), OutFile::Mode::Whole);
  OutFile helium(std::string(HELIUM_POSITIONS), OutFile::Mode::Whole);
  for (int i = 1; i <= s.N; ++i) {
    OutFile& f = s.ITYPE[i] == HELIUM ? helium : iron;
    f.record({s.XNEW[i], s.YNEW[i], s.ZNEW[i]});
  }
  iron.close();
  helium.close();
  OutFile stry(std::string(FINAL_STRUCTURE), OutFile::Mode::Whole);
  stry.record({s.N, 0, s.A0, s.TEMP});
  stry.record({s.BX, s.BY, s.BZ});
  for (int i = 1; i <= s.N; ++i) {
    s.XOLD[i] = s.XOLD[i] / s.A0;
    s.YOLD[i] = s.YOLD[i] / s.A0;
    s.ZOLD[i] = s.ZOLD[i] / s.A0;
    stry.record({s.XOLD[i], s.YOLD[i], s.ZOLD[i], s.ITYPE[i], s.IMOB[i]});
  }
  stry.close();
  (void)out;
}

void run(State& s, Outputs& out) {
  ProgressLine progress(s.NSTEP);
  thermal_start(s, out);
  for (;;) {
    progress.update(s.IST);
    step_head(s, out);
    corrector_passes(s, out);
    if (step_end(s, out)) break;
    close_step(s);
    out.flush_all();
    stop_if_requested(s.IST - 1);  // every file now holds that step in full
    if (s.IST % RESTART_EVERY == 0) thermal_start(s, out);
  }
  out.flush_all();
  write_final_files(s, out);
  progress.finish();
}

}  // namespace fe
