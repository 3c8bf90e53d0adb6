// Test helpers for setfl potentials: a made-up two-element potential in
// both setfl forms, shaken crystals, and LAMMPS (lmp) as the peer that
// gives energies and forces of the same structure with the same file.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "files.hpp"
#include "potential/setfl.hpp"

extern char** environ;

namespace fe::testing {

namespace fs = std::filesystem;

inline std::string number(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

// A two-element potential (A, B) of smooth made-up laws, tabulated: Nrho =
// 60 points up to rho_max = 5.9, so that close pairs push the density past
// the table; Nr = 120 points up to 5.95 A under a cut-off of 6.0, so that
// the last stretch takes the table's end value. The fs form gives each
// ordered pair of elements its own density, to show which is which.
constexpr int NRHO = 60, NR = 120;
constexpr double DRHO = 0.1, DR = 0.05, CUT = 6.0;

inline double made_up_embedding(int a, double rho) { return -(1.0 + a) * std::sqrt(rho) + 0.05 * (a + 1) * rho * rho; }
// Densities reach `end` (the cut-off unless shorter), zero from there on.
inline double made_up_density(int from, int at, SetflForm form, double r, double end = CUT) {
  const double scale = form == SetflForm::Alloy ? 1.0 + from : 1.0 + from + 0.5 * at;
  return r < end ? 0.2 * scale * std::exp(-1.2 * r) * (end - r) * (end - r) : 0.0;
}
inline double made_up_r_phi(int a, int b, double r) {
  return r * (8.0 * (1 + a + b) * std::exp(-2.0 * r) - 0.3 * std::exp(-0.5 * (r - 2.5) * (r - 2.5)));
}

// The file's text, `per_line` numbers to a line, the densities reaching
// `density_end`.
inline std::string made_up_file(SetflForm form, int per_line = 5, double density_end = CUT) {
  std::ostringstream t;
  t << "made-up two-element potential for the tests\nsecond comment\nthird comment\n";
  t << "2 A B\n" << NRHO << " " << number(DRHO) << " " << NR << " " << number(DR) << " " << number(CUT) << "\n";
  auto table = [&](const std::function<double(double)>& f, int n, double h) {
    for (int k = 0; k < n; ++k) t << number(f(k * h)) << ((k + 1) % per_line == 0 || k + 1 == n ? "\n" : " ");
  };
  const double mass[2] = {55.845, 4.0026};
  for (int a = 0; a < 2; ++a) {
    t << (a == 0 ? 26 : 2) << " " << mass[a] << " " << (a == 0 ? 2.855 : 0.0) << " " << (a == 0 ? "bcc" : "hcp")
      << "\n";
    table([a](double rho) { return made_up_embedding(a, rho); }, NRHO, DRHO);
    for (int at = 0; at < (form == SetflForm::Alloy ? 1 : 2); ++at)
      table([&](double r) { return made_up_density(a, at, form, r, density_end); }, NR, DR);
  }
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b <= a; ++b) table([a, b](double r) { return made_up_r_phi(a, b, r); }, NR, DR);
  return t.str();
}

struct Structure {
  std::vector<std::array<double, 3>> x;
  std::vector<int> element;  // 0-based
  double edge = 0.0;         // cubic periodic box [0, edge), or 0: a free cluster
};

struct Evaluation {
  double energy = 0.0;
  std::vector<std::array<double, 3>> force;
};

// A small reproducible generator (the standard distributions differ between
// libraries): uniform in [-1, 1).
struct Uniform {
  std::uint64_t state;
  double operator()() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 4503599627370496.0 - 1.0;
  }
};

// bcc cells x cells x cells of edge a, each atom moved by up to `shake` A
// per axis, element 1 on about `other` of the sites.
inline Structure shaken_bcc(int cells, double a, double shake, double other, std::uint64_t seed, bool periodic) {
  Structure s;
  Uniform u{seed};
  const double edge = cells * a;
  for (int i = 0; i < cells; ++i)
    for (int j = 0; j < cells; ++j)
      for (int k = 0; k < cells; ++k)
        for (const double h : {0.0, 0.5}) {
          std::array<double, 3> x = {(i + h) * a, (j + h) * a, (k + h) * a};
          for (double& c : x) {
            c += shake * u();
            if (periodic) c -= edge * std::floor(c / edge);  // into [0, edge): LAMMPS keeps it there
          }
          s.x.push_back(x);
          s.element.push_back((u() + 1.0) / 2.0 < other ? 1 : 0);
        }
  if (periodic) s.edge = edge;
  return s;
}

inline fs::path on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && ::access((fs::path(dir) / program).c_str(), X_OK) == 0) return fs::path(dir) / program;
  return {};
}

// Runs LAMMPS on `input` in `dir` with the setfl file as ${pot}; the file's
// path goes in as an argument, never through a shell.
inline void run_lammps(const fs::path& lmp, const TempDir& dir, const fs::path& potential, const std::string& input) {
  const std::string pot = potential.string();
  std::vector<std::string> args = {lmp.string(), "-nocite", "-log", "log.lammps", "-screen", "none",
                                   "-var", "pot", pot, "-in", input};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
  // one thread, whatever the test process has
  std::vector<std::string> env_text = {"OMP_NUM_THREADS=1"};
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string_view(*e).rfind("OMP_NUM_THREADS=", 0) != 0) env_text.emplace_back(*e);
  std::vector<char*> env;
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  pid_t pid;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + lmp.string());
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("LAMMPS failed:\n" + read_file(dir / "log.lammps"));

}

// LAMMPS's energy and forces of the structure with the setfl file, from a
// run of zero steps in `dir`.
inline Evaluation lammps(const fs::path& lmp, const TempDir& dir, const Structure& s, const fs::path& potential,
                  const char* style, const std::vector<std::string>& names, int types) {
  std::ostringstream data;
  const double lo = s.edge > 0.0 ? 0.0 : -20.0, hi = s.edge > 0.0 ? s.edge : 40.0;
  data << "structure\n\n" << s.x.size() << " atoms\n" << types << " atom types\n\n";
  for (const char* axis : {"x", "y", "z"})
    data << number(lo) << " " << number(hi) << " " << axis << "lo " << axis << "hi\n";
  data << "\nAtoms # atomic\n\n";
  for (std::size_t i = 0; i < s.x.size(); ++i)
    data << i + 1 << " " << s.element[i] + 1 << " " << number(s.x[i][0]) << " " << number(s.x[i][1]) << " "
         << number(s.x[i][2]) << "\n";
  write_file(dir / "s.data", data.str());
  std::string coeff = "pair_coeff * * ${pot}";
  for (const std::string& n : names) coeff += " " + n;
  write_file(dir / "in.test", std::string("units metal\natom_style atomic\n") +
                                  (s.edge > 0.0 ? "boundary p p p\n" : "boundary f f f\n") +
                                  "read_data s.data\npair_style " + style + "\n" + coeff +
                                  "\nthermo_style custom step pe\n"
                                  "dump d all custom 1 forces.txt id fx fy fz\n"
                                  "dump_modify d sort id format float %.17g\n"
                                  "run 0\nprint \"$(pe:%.17g)\" file pe.txt screen no\n");
  run_lammps(lmp, dir, potential, "in.test");

  Evaluation out;
  out.energy = std::stod(read_file(dir / "pe.txt"));
  std::istringstream dump(read_file(dir / "forces.txt"));
  std::string line;
  while (std::getline(dump, line) && line.rfind("ITEM: ATOMS", 0) != 0) {
  }
  out.force.resize(s.x.size());
  int id;
  for (std::size_t i = 0; i < s.x.size(); ++i) {
    dump >> id >> out.force[i][0] >> out.force[i][1] >> out.force[i][2];
    if (!dump || id != static_cast<int>(i) + 1) throw std::runtime_error("unexpected dump:\n" + dump.str());
  }
  return out;
}

struct Difference {
  double energy, force;  // |dE| / |E|; max over atoms and axes |dF| / max |F|
};

inline Difference compare(const Evaluation& ours, const Evaluation& theirs) {
  double largest = 0.0, worst = 0.0;
  for (std::size_t i = 0; i < ours.force.size(); ++i)
    for (int c = 0; c < 3; ++c) {
      largest = std::max(largest, std::fabs(theirs.force[i][c]));
      worst = std::max(worst, std::fabs(ours.force[i][c] - theirs.force[i][c]));
    }
  return {std::fabs(ours.energy - theirs.energy) / std::fabs(theirs.energy), worst / largest};
}

constexpr double AGREEMENT = 1e-10;

}  // namespace fe::testing
