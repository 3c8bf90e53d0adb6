#include "driver/input.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <span>
#include <string>
#include <utility>

#include "core/classes.hpp"
#include "core/error.hpp"
#include "driver/health.hpp"
#include "driver/listread.hpp"
#include "forces/neighbours.hpp"

namespace fe {

std::string shortest_text(double v) {
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

std::vector<std::string> read_parameters(State& s, const std::string& path) {
  ListReader in = ListReader::from_file(path);
  return read_parameters(s, in);
}

std::vector<std::string> read_parameters_text(State& s, const std::string& file_name, std::string content) {
  ListReader in(file_name, std::move(content));
  return read_parameters(s, in);
}

IgnoredLines read_structure(State& s, const std::string& path) {
  ListReader in = ListReader::from_file(path);
  return read_structure(s, in);
}

IgnoredLines read_structure_text(State& s, const std::string& file_name, std::string content) {
  ListReader in(file_name, std::move(content));
  return read_structure(s, in);
}

namespace {

// The line a checked value came from; a value left unchanged by an empty
// field or a slash is blamed on the last line of its group.
int line_of(const Target& t, int group_last_line) { return t.line ? t.line : group_last_line; }

// The line a group's values begin on.
int first_line_of(std::span<const Target> group, int group_last_line) {
  for (const Target& t : group)
    if (t.line) return t.line;
  return group_last_line;
}

// The nearest-image rule the force passes use only holds inside the box: an
// atom beyond a face could sit on another atom's image unseen. The margin
// is the one the run's own wrap allows.
void check_inside_box(const ListReader& in, std::span<const Target> xyz, int group_line, int atom, double margin,
                      const double half_lattice[3]) {
  const char* axis = "xyz";
  for (int k = 0; k < 3; ++k) {
    const double v = *static_cast<const double*>(xyz[k].ptr);
    const double half = half_lattice[k] * LATTICE_CONSTANT;
    const double pos = LATTICE_CONSTANT * v;
    if (pos > margin + half || pos < -half - margin)
      in.fail(line_of(xyz[k], group_line),
              "atom " + std::to_string(atom) + " lies outside the box: " + axis[k] + " = " + shortest_text(v) +
                  " lattice constants, beyond the half edge of " + shortest_text(half_lattice[k]) +
                  "; every atom must lie within the box, from minus to plus the half edge on each axis");
  }
}

// Whether `written` is `fixed` rounded to some number of significant
// digits: 5.3 and 5.3000002 both state the single-precision cut-off,
// 9.288e-23 the mass, 2.9543219 the lattice constant.
bool rounds_from(double fixed, double written) {
  for (int digits = 1; digits <= 17; ++digits) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.*e", digits - 1, fixed);
    if (std::strtod(buf, nullptr) == written) return true;
  }
  return false;
}

// A fixed value as the constants state it: in its single-precision digits
// when it is a single-precision number (5.3 for the cut-off).
std::string fixed_value_text(double v) {
  const float single = static_cast<float>(v);
  if (static_cast<double>(single) != v) return shortest_text(v);
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, single);
  return std::string(buf, res.ptr);
}

// A value of the parameter file that the program replaces by its own.
struct FixedValue {
  const Target& target;
  double fixed;
  const char* unit;
  const char* note;  // what the value given still does, or ""
};

// A warning when the file gives a value other than the program's own; ""
// when it gives that value or none (an empty field).
std::string fixed_value_warning(const ListReader& in, const FixedValue& v) {
  const double written = *static_cast<const double*>(v.target.ptr);
  if (v.target.line == 0 || rounds_from(v.fixed, written)) return "";
  return in.file_name() + " line " + std::to_string(v.target.line) + ": " + v.target.what + ", is " +
         shortest_text(written) + " here, but the program fixes it: the run uses " + fixed_value_text(v.fixed) + " " +
         v.unit + v.note;
}

// The box edge must be over twice the largest cut-off: the force passes
// take the nearest periodic image of each partner, and in a smaller box an
// atom would meet two images of one neighbour within the cut-off. The
// setup tool asks the same of its cells.
void check_box_fits_cutoff(const ListReader& in, std::span<const Target> half_edges, int box_line, double cutoff) {
  const char* axis = "xyz";
  for (int k = 0; k < 3; ++k) {
    const double half = *static_cast<const double*>(half_edges[k].ptr);
    const double edge = (2.0 * half) * LATTICE_CONSTANT;
    if (edge > 2.0 * cutoff) continue;
    char numbers[160];
    std::snprintf(numbers, sizeof numbers, "%.4g A (twice the half edge of %s lattice constants), not over twice the "
                  "%.4g A cut-off", edge, shortest_text(half).c_str(), cutoff);
    char least[64];
    std::snprintf(least, sizeof least, "%.4g", cutoff / LATTICE_CONSTANT);
    in.fail(line_of(half_edges[k], box_line),
            std::string("the box is too small for the cut-off: its edge along ") + axis[k] + " is " + numbers +
                ", so an atom would meet two periodic images of one neighbour; every half edge must exceed " + least +
                " lattice constants");
  }
}

// The atoms' arrays, sized for the N the file gives. Memory is the only
// limit: an N it cannot hold is refused at its line.
void allocate_atoms(const ListReader& in, Atoms& atoms, std::int32_t n, int n_line) {
  try {
    atoms.allocate(n);
  } catch (const std::bad_alloc&) {
    const double megabytes = static_cast<double>(n) * static_cast<double>(Atoms::bytes_per_atom()) / 1e6;
    char need[32];
    std::snprintf(need, sizeof need, "%.0f", megabytes);
    in.fail(n_line, "N = " + std::to_string(n) + " atoms need " + need +
                        " MB for their positions and velocities alone, more memory than this machine gives");
  }
}

}  // namespace

std::vector<std::string> read_parameters(State& s, ListReader& in) {
  double ignored[6] = {};
  std::int32_t ignored_int[2] = {};

  in.skip_heading("the heading line before the lattice constant and time step");
  std::array g1{Target::real(s.par.A0, "A0, lattice constant"), Target::real(s.par.DT, "DT, time step")};
  in.read_group(g1);
  const int dt_line = line_of(g1[1], in.next_line_number() - 1);

  in.skip_heading("the heading line before the masses");
  std::array g2{Target::real(s.par.AM1, "AM1, mass of species 1"), Target::real(s.par.AM2, "AM2, mass of species 2")};
  in.read_group(g2);

  in.skip_heading("the heading line before group 3");
  std::array<Target, 6> g3{};
  for (int i = 0; i < 6; ++i) g3[i] = Target::real(ignored[i], "unused value of group 3");
  in.read_group(g3);

  in.skip_heading("the heading line before group 4");
  std::array<Target, 5> g4{};
  for (int i = 0; i < 5; ++i) g4[i] = Target::real(ignored[i], "unused value of group 4");
  in.read_group(g4);

  in.skip_heading("the heading line before group 5");
  std::array<Target, 6> g5{};
  for (int i = 0; i < 6; ++i) g5[i] = Target::real(ignored[i], "unused value of group 5");
  in.read_group(g5);

  in.skip_heading("the heading line before the cut-offs and fixed densities");
  std::array g6{Target::real(s.par.RC11, "RC11, cut-off 1-1"), Target::real(s.par.RC22, "RC22, cut-off 2-any"),
                Target::real(s.par.RC12, "RC12, cut-off 1-2"),
                Target::real(s.par.RHOB1, "RHOB1, fixed host density of species 1"),
                Target::real(s.par.RHOB2, "RHOB2, fixed host density of species 2")};
  in.read_group(g6);

  in.skip_heading("the heading line before the step numbers");
  std::array g7{Target::integer(s.par.NSTEP, "NSTEP, last step"),
                Target::integer(s.par.NSTART, "NSTART, first analysed step"),
                Target::integer(ignored_int[0], "unused third integer of the step group"),
                Target::integer(ignored_int[1], "unused fourth integer of the step group")};
  in.read_group(g7);

  in.skip_heading("the heading line before group 8");
  std::array g8{Target::real(ignored[0], "unused value of group 8")};
  in.read_group(g8);

  in.skip_heading("the heading line before the temperature");
  std::array g9{Target::real(s.par.TEMP, "TEMP, temperature"), Target::real(ignored[1], "unused second value of the temperature group")};
  in.read_group(g9);
  const int temp_line = line_of(g9[0], in.next_line_number() - 1);

  std::array g10{Target::real(s.par.VDRIFT, "VDRIFT, drift velocity")};
  in.read_group(g10);

  if (!(s.par.DT > 0.0))
    in.fail(dt_line, "the time step DT must be positive, found " + shortest_text(s.par.DT));
  if (s.par.TEMP < 0.0)
    in.fail(temp_line, "the temperature TEMP must not be negative, found " + shortest_text(s.par.TEMP));

  std::vector<std::string> warnings;
  const FixedValue fixed[] = {
      {g1[0], LATTICE_CONSTANT, "A", "; the value given sets only the wrap tolerance (1e-5 of it)"},
      {g2[0], ATOM_MASS, "g", ""},
      {g2[1], ATOM_MASS, "g", ""},
      {g6[0], CUTOFF, "A", ""},
      {g6[1], CUTOFF, "A", ""},
      {g6[2], CUTOFF, "A", ""},
      {g10[0], 0.0, "A/s", ""}};
  for (const FixedValue& v : fixed)
    if (std::string w = fixed_value_warning(in, v); !w.empty()) warnings.push_back(std::move(w));

  s.counters.IST = 0;
  s.par.EPSB = s.par.A0 * 1e-5;  // from the lattice constant as the file gives it
  s.par.RC11 = CUTOFF;
  s.par.RC22 = CUTOFF;
  s.par.RC12 = CUTOFF;
  s.counters.snapshots = 0;
  s.par.VDRIFT = 0.0;
  s.par.A0 = LATTICE_CONSTANT;
  s.par.AM1 = ATOM_MASS;
  s.par.AM2 = ATOM_MASS;
  return warnings;
}

IgnoredLines read_structure(State& s, ListReader& in) {
  std::array g1{Target::integer(s.atoms.N, "N, number of atoms")};
  in.read_group(g1);
  const int n_line = line_of(g1[0], in.next_line_number() - 1);
  const std::int32_t n = s.atoms.N;
  if (n < 1) in.fail(n_line, "the number of atoms N must be at least 1, found " + std::to_string(n));
  if (n > MOST_ATOMS)
    in.fail(n_line, "N = " + std::to_string(n) + " atoms exceed the " + std::to_string(MOST_ATOMS) +
                        " that a 32-bit atom index numbers");
  allocate_atoms(in, s.atoms, n, n_line);

  std::array g2{Target::real(s.par.BX, "BX, half box edge along x"), Target::real(s.par.BY, "BY, half box edge along y"),
                Target::real(s.par.BZ, "BZ, half box edge along z")};
  in.read_group(g2);
  const int box_line = in.next_line_number() - 1;
  for (const Target& t : g2) {
    const double edge = *static_cast<double*>(t.ptr);
    if (!(edge > 0.0))
      in.fail(line_of(t, box_line),
              std::string("the half box edge ") + t.what + " must be positive, found " + shortest_text(edge));
  }
  check_box_fits_cutoff(in, g2, box_line, largest_cutoff(s));

  // Coordinates are in lattice units of the fixed lattice constant, whatever
  // the parameter file said.
  const double a0 = LATTICE_CONSTANT;
  const double half_lattice[3] = {s.par.BX, s.par.BY, s.par.BZ};
  for (int i = 1; i <= n; ++i) {
    std::array g{Target::real(s.atoms.XOLD[i], "x", i), Target::real(s.atoms.YOLD[i], "y", i),
                 Target::real(s.atoms.ZOLD[i], "z", i), Target::integer(s.atoms.ITYPE[i], "species", i),
                 Target::integer(s.atoms.IMOB[i], "class", i)};
    in.read_group(g);
    const int line = in.next_line_number() - 1;
    s.atoms.LINE[i] = first_line_of(g, line);
    const int imob = s.atoms.IMOB[i];
    if (imob < FREE || imob > FIXED)
      in.fail(line_of(g[4], line), "atom " + std::to_string(i) + " has class " + std::to_string(imob) +
                                       "; the class must be 1 (free), 2 (boundary) or 3 (fixed)");
    if (takes_fixed_density(imob) && s.atoms.ITYPE[i] != IRON && s.atoms.ITYPE[i] != HELIUM)
      in.fail(line_of(g[3], line), "atom " + std::to_string(i) + " of class " + std::to_string(imob) +
                                       " has species " + std::to_string(s.atoms.ITYPE[i]) +
                                       "; boundary and fixed atoms must be species 1 or 2");
    check_inside_box(in, std::span<const Target>(g.data(), 3), line, i, s.par.EPSB, half_lattice);
    s.atoms.XOLD[i] = a0 * s.atoms.XOLD[i];
    s.atoms.YOLD[i] = a0 * s.atoms.YOLD[i];
    s.atoms.ZOLD[i] = a0 * s.atoms.ZOLD[i];
    s.atoms.XREF[i] = s.atoms.XOLD[i];
    s.atoms.YREF[i] = s.atoms.YOLD[i];
    s.atoms.ZREF[i] = s.atoms.ZOLD[i];
  }
  s.par.BX = s.par.BX * a0;
  s.par.BY = s.par.BY * a0;
  s.par.BZ = s.par.BZ * a0;
  s.atoms.V[1][0] = 0.0;
  s.atoms.V[1][1] = LAUNCH_SPEED;
  s.atoms.V[1][2] = LAUNCH_SPEED;
  const ListReader::Rest rest = in.rest();
  return IgnoredLines{rest.lines, rest.first_line};
}

std::optional<KnockOn> read_knock_on(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return std::nullopt;
  ListReader in = ListReader::from_file(path);
  return read_knock_on(in);
}

KnockOn read_knock_on_text(const std::string& file_name, std::string content) {
  ListReader in(file_name, std::move(content));
  return read_knock_on(in);
}

double usual_launch_energy() {
  const double v2 = LAUNCH_SPEED * LAUNCH_SPEED;
  return ((ATOM_MASS * (v2 + v2)) * 0.5) / EUNIT;
}

double knock_on_speed(double energy_ev, double mass) { return std::sqrt(((2.0 * energy_ev) * EUNIT) / mass); }

namespace {

double length_of(const std::array<double, 3>& d) { return std::sqrt((d[0] * d[0] + d[1] * d[1]) + d[2] * d[2]); }

std::string vector_text(const std::array<double, 3>& d) {
  return "(" + shortest_text(d[0]) + ", " + shortest_text(d[1]) + ", " + shortest_text(d[2]) + ")";
}

std::string speed_text(double speed) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3g", speed);
  return buf;
}

}  // namespace

KnockOn read_knock_on(ListReader& in) {
  KnockOn k;
  k.direction = {0.0, 0.0, 0.0};  // a direction left empty is no direction

  in.skip_heading("the heading line before the knock-on energy");
  std::array g1{Target::real(k.energy, "knock-on energy in eV")};
  in.read_group(g1);
  const int energy_line = line_of(g1[0], in.next_line_number() - 1);

  in.skip_heading("the heading line before the knock-on direction");
  std::array g2{Target::real(k.direction[0], "x of the knock-on direction"),
                Target::real(k.direction[1], "y of the knock-on direction"),
                Target::real(k.direction[2], "z of the knock-on direction")};
  in.read_group(g2);
  const int direction_line = in.next_line_number() - 1;

  in.skip_heading("the heading line before the random generator's starting state");
  std::array g3{Target::integer(k.seed, "starting state of the random generator")};
  in.read_group(g3);
  const int seed_line = line_of(g3[0], in.next_line_number() - 1);

  if (!(std::isfinite(k.energy) && k.energy > 0.0))
    in.fail(energy_line, "the knock-on energy must be a positive number of eV, found " + shortest_text(k.energy));
  if (const double speed = knock_on_speed(k.energy); !(speed < SPEED_OF_LIGHT))
    in.fail(energy_line, "a knock-on energy of " + shortest_text(k.energy) + " eV gives atom 1 a speed of " +
                             speed_text(speed) + " A/s, at or above the speed of light (" +
                             speed_text(SPEED_OF_LIGHT) + " A/s)");
  const double length = length_of(k.direction);
  if (k.direction == std::array<double, 3>{0.0, 0.0, 0.0})
    in.fail(direction_line, "the knock-on direction must not be zero");
  if (!(std::isfinite(length) && length > 0.0))
    in.fail(direction_line, "the knock-on direction " + vector_text(k.direction) +
                                " has no length a computer can divide by (its square under- or overflows); "
                                "scale it to about 1");
  if (k.seed < 0 || k.seed >= RANDOM_STATES)
    in.fail(seed_line, "the starting state of the random generator must be an integer from 0 to " +
                           std::to_string(RANDOM_STATES - 1) + ", found " + std::to_string(k.seed));
  return k;
}

void launch_knock_on(State& s, const KnockOn& k, double mass) {
  const double speed = knock_on_speed(k.energy, mass);
  const double length = length_of(k.direction);
  for (int c = 0; c < 3; ++c) s.atoms.V[1][c] = speed * (k.direction[c] / length);
  s.counters.ISEED = k.seed;
}

std::string knock_on_note(const std::string& file_name, const KnockOn& k, double mass) {
  return file_name + ": atom 1 is launched with " + shortest_text(k.energy) + " eV (" +
         speed_text(knock_on_speed(k.energy, mass)) + " A/s) along " + vector_text(k.direction) +
         ", and the random generator starts from state " + std::to_string(k.seed);
}

std::string apply_knock_on_file(State& s, const std::string& path, double mass) {
  const std::optional<KnockOn> k = read_knock_on(path);
  if (!k) {
    if (mass != ATOM_MASS)
      for (double& v : s.atoms.V[1]) v = v * std::sqrt(ATOM_MASS / mass);
    return "";
  }
  launch_knock_on(s, *k, mass);
  return knock_on_note(path, *k, mass);
}

std::string ignored_lines_note(const std::string& file_name, int atoms, const IgnoredLines& ignored) {
  if (ignored.count == 0) return "";
  return file_name + ": " + std::to_string(ignored.count) + (ignored.count == 1 ? " line" : " lines") +
         " after the last of its " + std::to_string(atoms) + " atoms (from line " + std::to_string(ignored.first_line) +
         ") " + (ignored.count == 1 ? "is" : "are") + " ignored: the atom count N says how many atoms are read";
}

}  // namespace fe

namespace fe {
namespace {

// A value the program fixes itself, to six significant digits: the file
// states it only for a reader.
std::string for_the_eye(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%G", v);
  return buf;
}

}  // namespace

std::string parameter_file_text(const ParameterValues& v) {
  const std::string mass = for_the_eye(ATOM_MASS), cutoff = for_the_eye(CUTOFF);
  std::string t;
  t += "lattice constant (A), time step (s)\n";
  t += shortest_text(v.a0) + " " + shortest_text(v.dt) + "\n";
  t += "masses of species 1 and 2 (g)\n";
  t += mass + " " + mass + "\n";
  t += "six values, not used\n";
  t += "0.0 0.0 0.0 0.0 0.0 0.0\n";
  t += "five values, not used\n";
  t += "0.0 0.0 0.0 0.0 0.0\n";
  t += "six values, not used\n";
  t += "0.0 0.0 0.0 0.0 0.0 0.0\n";
  t += "cut-offs 1-1, 2-any, 1-2 (A); fixed host densities of boundary and fixed atoms, species 1 and 2\n";
  t += cutoff + " " + cutoff + " " + cutoff + " " + shortest_text(v.rhob1) + " " + shortest_text(v.rhob2) + "\n";
  t += "last step, first analysed step, two values not used\n";
  t += std::to_string(v.nstep) + " " + std::to_string(v.nstart) + " 0 0\n";
  t += "one value, not used\n";
  t += "0.0\n";
  t += "temperature (K), one value not used; next line: drift velocity (A/s)\n";
  t += shortest_text(v.temp) + " 0.0\n";
  t += "0.0\n";
  return t;
}

std::string knock_on_file_text(const KnockOn& k) {
  std::string t;
  t += "knock-on energy (eV)\n";
  t += shortest_text(k.energy) + "\n";
  t += "knock-on direction x, y, z (any length, not zero)\n";
  t += shortest_text(k.direction[0]) + " " + shortest_text(k.direction[1]) + " " + shortest_text(k.direction[2]) + "\n";
  t += "starting state of the random generator (0 to " + std::to_string(RANDOM_STATES - 1) + ")\n";
  t += std::to_string(k.seed) + "\n";
  return t;
}

std::string structure_file_text(const StructureContent& c) {
  std::string t = std::to_string(c.atoms.size()) + "\n";
  t += shortest_text(c.bx) + " " + shortest_text(c.by) + " " + shortest_text(c.bz) + "\n";
  for (const StructureAtom& a : c.atoms)
    t += shortest_text(a.x) + " " + shortest_text(a.y) + " " + shortest_text(a.z) + " " + std::to_string(a.species) +
         " " + std::to_string(a.cls) + "\n";
  return t;
}

}  // namespace fe
