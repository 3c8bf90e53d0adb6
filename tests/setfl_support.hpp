// Test helper for setfl potentials: energies and forces by an all-pairs sum
// over SetflPotential's functions, bcc crystals shaken at random, and LAMMPS
// (lmp on the PATH) run on the same structure and file for its energy and
// forces. Shared by the setfl reader's tests and the built-in potential's file.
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

struct Structure {
  std::vector<std::array<double, 3>> x;
  std::vector<int> element;  // 0-based
  double edge = 0.0;         // cubic periodic box [0, edge), or 0: a free cluster
};

struct Evaluation {
  double energy = 0.0;
  std::vector<std::array<double, 3>> force;
};

// E = sum_{i<j} phi + sum_i F(rho_i) and its forces, every pair once, at
// the nearest image.
inline Evaluation all_pairs(const SetflPotential& p, const Structure& s) {
  const int n = static_cast<int>(s.x.size());
  auto separation = [&](int i, int j, std::array<double, 3>& d) {
    for (int c = 0; c < 3; ++c) {
      d[c] = s.x[i][c] - s.x[j][c];
      if (s.edge > 0.0) d[c] -= s.edge * std::nearbyint(d[c] / s.edge);
    }
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  };
  Evaluation out;
  out.force.assign(n, {0.0, 0.0, 0.0});
  std::vector<double> rho(n, 0.0), df(n);
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) {
      std::array<double, 3> d;
      const double r = separation(i, j, d);
      if (r >= p.cutoff()) continue;
      rho[i] += p.density(s.element[j], s.element[i], r);
      rho[j] += p.density(s.element[i], s.element[j], r);
      double phi, dphi;
      p.pair(s.element[i], s.element[j], r, phi, dphi);
      out.energy += phi;
    }
  for (int i = 0; i < n; ++i) {
    double f;
    p.embedding(s.element[i], rho[i], f, df[i]);
    out.energy += f;
  }
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) {
      std::array<double, 3> d;
      const double r = separation(i, j, d);
      if (r >= p.cutoff()) continue;
      double phi, dphi;
      p.pair(s.element[i], s.element[j], r, phi, dphi);
      const double dedr = df[i] * p.density_slope(s.element[j], s.element[i], r) +
                          df[j] * p.density_slope(s.element[i], s.element[j], r) + dphi;
      for (int c = 0; c < 3; ++c) {
        out.force[i][c] -= dedr * d[c] / r;
        out.force[j][c] += dedr * d[c] / r;
      }
    }
  return out;
}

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

}  // namespace fe::testing
