#include "setup/checks.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <utility>

#include "driver/health.hpp"
#include "setup/text.hpp"

namespace fesetup {

using fe::shortest_text;

void refuse(Setting setting, std::string value, std::string reason) {
  throw SetupError(Finding{setting, std::move(value), std::move(reason), ""});
}

namespace {

std::string cells_text(const Cells& c) {
  if (c.cubic()) return std::to_string(c.x);
  return std::to_string(c.x) + "," + std::to_string(c.y) + "," + std::to_string(c.z);
}

// Fewest cells whose edge is over twice the cut-off at lattice constant a0.
int fewest_cells(double a0) {
  if (a0 == fe::LATTICE_CONSTANT) return MIN_CELLS;
  return std::max(MIN_CELLS, static_cast<int>(std::floor(2.0 * fe::CUTOFF / a0)) + 1);
}

void check_cells(const Cells& c, double a0) {
  char cutoff[32];
  std::snprintf(cutoff, sizeof cutoff, "%g", fe::CUTOFF);
  const std::string value = cells_text(c);
  const int fewest = fewest_cells(a0);
  const std::string at_a0 = a0 == fe::LATTICE_CONSTANT ? "" : " at a0 " + shortest_text(a0) + " A";
  if (c.x < fewest || c.y < fewest || c.z < fewest)
    refuse(Setting::Cells, value,
           "at least " + std::to_string(fewest) + " cells are needed" + (c.cubic() ? "" : " along each axis") + at_a0 +
               ", so that " + (c.cubic() ? "the box edge exceeds" : "every box edge exceeds") + " twice the " +
               std::string(cutoff) + " A cut-off");
  // in floating point: three large counts would overflow any integer
  const double sites = 2.0 * c.x * c.y * c.z;
  if (sites > fe::MOST_ATOMS)
    refuse(Setting::Cells, value,
           shortest_text(sites) + " atoms exceed the " + std::to_string(fe::MOST_ATOMS) +
               " that fecascade's 32-bit atom index numbers" +
               (c.cubic() ? " (at most " + std::to_string(MAX_CELLS) + " cells)" : ""));
}

void check_density(Setting setting, double rho) {
  if (!(std::isfinite(rho) && rho >= 0.0)) refuse(setting, shortest_text(rho), "the density must be 0 or more");
}

// A point in lattice units must lie in the box, faces included.
void check_in_box(Setting setting, const Point& p, const Point& half) {
  bool inside = true;
  for (int k = 0; k < 3; ++k) inside = inside && std::isfinite(p[k]) && std::fabs(p[k]) <= half[k];
  if (inside) return;
  std::string where;
  if (half[0] == half[1] && half[1] == half[2])
    where = "from " + shortest_text(-half[0]) + " to " + shortest_text(half[0]) + " lattice units on every axis";
  else
    where = "from " + shortest_text(-half[0]) + " to " + shortest_text(half[0]) + " along x, " +
            shortest_text(-half[1]) + " to " + shortest_text(half[1]) + " along y and " + shortest_text(-half[2]) +
            " to " + shortest_text(half[2]) + " along z (lattice units)";
  refuse(setting, point_text(p), "the point must lie in the box, " + where);
}

void check_not_negative(Setting setting, int count, const char* what) {
  if (count < 0) refuse(setting, std::to_string(count), std::string("the number of ") + what + " must be 0 or more");
}

// The run wraps an atom back into the box once it lies this far beyond a
// face (lattice constants): a thinner gap is no gap to it.
constexpr double WRAP_TOLERANCE = 1e-5;
// The finest a position in the run (A) must be held: well under the
// smallest moves a time step integrates.
constexpr double POSITION_RESOLUTION = 1e-10;

// The power of two below which doubles hold every length (A) to
// POSITION_RESOLUTION: their spacing just below p is p 2^-53.
double finely_held_below() {
  double p = 1.0;
  while (std::ldexp(2.0 * p, -53) <= POSITION_RESOLUTION) p *= 2.0;
  return p;
}

std::string three_digits(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", v);
  return text;
}

// `v` rounded down to two significant digits, for advice.
double two_digits_down(double v) {
  const double unit = std::pow(10.0, std::floor(std::log10(v)) - 1.0);
  return std::floor(v / unit) * unit;
}

// The vacuum must be one STR.DAT carries: wide enough for the box edge, as
// written, to hold it as a gap, and narrow enough that the box's positions
// keep their precision (1e15 A of vacuum would hold them to 0.06 A).
void check_vacuum_fits(const Settings& s) {
  if (s.vacuum == 0.0) return;
  const double a0 = s.lattice_constant();
  const double thinnest = WRAP_TOLERANCE * a0;
  if (s.vacuum < thinnest)
    refuse(Setting::Vacuum, shortest_text(s.vacuum),
           "a vacuum thinner than the run's wrap tolerance of " + shortest_text(WRAP_TOLERANCE) +
               " lattice constants (" + shortest_text(thinnest) + " A) is no gap to it; use 0 or at least that");
  const double top = s.half_edges()[2] * a0;  // the run's largest z, A
  const double limit = finely_held_below();
  if (top < limit) return;
  const double widest = two_digits_down(2.0 * limit - s.cells.z * a0);
  const std::string reason = "in a box reaching " + three_digits(top) +
                             " A above its centre positions are held only to " +
                             three_digits(std::nextafter(top, HUGE_VAL) - top) + " A, where the run needs " +
                             three_digits(POSITION_RESOLUTION) + " A or finer";
  throw SetupError(Finding{Setting::Vacuum, shortest_text(s.vacuum), reason, shortest_text(widest)});
}

void check_layers(const Settings& s) {
  check_not_negative(Setting::FixedLayers, s.fixed_layers, "fixed layers");
  check_not_negative(Setting::BoundaryLayers, s.boundary_layers, "boundary layers");
  const int planes = s.cells.planes();
  if (static_cast<long long>(s.fixed_layers) + s.boundary_layers >= planes) {
    const Setting blamed = s.boundary_layers > 0 ? Setting::BoundaryLayers : Setting::FixedLayers;
    refuse(blamed, std::to_string(blamed == Setting::BoundaryLayers ? s.boundary_layers : s.fixed_layers),
           std::to_string(s.fixed_layers) + " fixed and " + std::to_string(s.boundary_layers) +
               " boundary planes leave no free plane: the crystal has " + std::to_string(planes) +
               " atomic planes along z (a0/2 apart), and the knock-on atom must be free");
  }
  if (!(std::isfinite(s.vacuum) && s.vacuum >= 0.0))
    refuse(Setting::Vacuum, shortest_text(s.vacuum), "the vacuum must be 0 A or more");
  check_vacuum_fits(s);
}

void check_helium(const Settings& s) {
  check_not_negative(Setting::Helium, s.he, "helium atoms");
  if (s.atoms() > fe::MOST_ATOMS)
    refuse(Setting::Helium, std::to_string(s.he),
           std::to_string(s.cells.sites()) + " iron sites and " + std::to_string(s.he) +
               " interstitial helium atoms exceed the " + std::to_string(fe::MOST_ATOMS) +
               " that fecascade's 32-bit atom index numbers");
  if (s.he_near) {
    if (s.he == 0) refuse(Setting::HeliumNear, point_text(*s.he_near), "no helium atoms are asked for");
    check_in_box(Setting::HeliumNear, *s.he_near, s.half_edges());
  }
}

void check_knock_on(const Settings& s) {
  if (s.pka_energy) {
    const double e = *s.pka_energy;
    if (!(std::isfinite(e) && e > 0.0)) refuse(Setting::KnockOnEnergy, shortest_text(e), "the energy must be positive");
    if (const double speed = fe::knock_on_speed(e); !(speed < fe::SPEED_OF_LIGHT))
      refuse(Setting::KnockOnEnergy, shortest_text(e),
             "the knock-on atom would move at or above the speed of light");
  }
  if (s.pka_dir) {
    const Point& d = *s.pka_dir;
    const double length2 = (d[0] * d[0] + d[1] * d[1]) + d[2] * d[2];
    if (s.pka_dir_random)
      refuse(Setting::KnockOnDirection, point_text(d), "give a direction or a random one, not both");
    if (!(std::isfinite(length2) && length2 > 0.0))
      refuse(Setting::KnockOnDirection, point_text(d),
             "the direction must be three finite numbers, not all zero, whose squared length is a finite number");
  }
  if (s.seed && (*s.seed < 0 || *s.seed >= fe::RANDOM_STATES))
    refuse(Setting::Seed, std::to_string(*s.seed),
           "the seed must be an integer from 0 to " + std::to_string(fe::RANDOM_STATES - 1));
}

}  // namespace

void check_values(const Settings& s) {
  check_cells(s.cells, s.lattice_constant());
  if (!(std::isfinite(s.temp) && s.temp >= 0.0))
    refuse(Setting::Temperature, shortest_text(s.temp), "the temperature must be 0 K or more");
  if (!(std::isfinite(s.dt) && s.dt > 0.0)) refuse(Setting::TimeStep, shortest_text(s.dt), "the time step must be positive");
  if (s.steps < 1) refuse(Setting::Steps, std::to_string(s.steps), "at least one step is needed");
  // the default first analysed step lies one past the last
  if (s.steps == std::numeric_limits<std::int32_t>::max())
    refuse(Setting::Steps, std::to_string(s.steps), "too many steps");
  if (s.start && *s.start < 0)
    refuse(Setting::FirstAnalysedStep, std::to_string(*s.start), "the first analysed step must be 0 or more");
  check_density(Setting::Rhob1, s.rhob1);
  check_density(Setting::Rhob2, s.rhob2);
  check_layers(s);  // the vacuum too: the box depends on it
  if (s.pka) check_in_box(Setting::KnockOnPoint, *s.pka, s.half_edges());
  check_helium(s);
  check_knock_on(s);
}

}  // namespace fesetup
