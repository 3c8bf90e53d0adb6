// An embedded-atom potential read from a setfl file, the tabulated form
// shared by LAMMPS's pair styles eam/alloy and eam/fs, and evaluated exactly
// as LAMMPS evaluates it, so that one file gives the same energies and
// forces in both programs.
//
// Units: r in A, energies in eV, derivatives in eV/A; rho in the file's own
// density unit.
//
// The potential energy of N atoms, e_i the element of atom i:
//
//   E = sum_{i<j} phi_{e_i e_j}(r_ij) + sum_i F_{e_i}(rho_i)
//   rho_i = sum_{j != i} rho_{e_j -> e_i}(r_ij)
//
// where only pairs with r_ij < cutoff (strictly; the file's cut-off) count.
// In the alloy form the density an atom gives depends on its own element
// only (rho_{b -> a} = rho_b); in the fs form on both elements.
//
// The file, after three comment lines (kept, never read):
//   line 4: N  name_1 ... name_N            the elements
//   line 5: Nrho drho Nr dr cutoff           the two grids: rho_k = k drho,
//                                            r_k = k dr, k = 0 .. N-1
//   then for each element a, in the order of line 4:
//     a line   Z mass lattice-constant lattice
//     F_a(rho) on the Nrho points
//     alloy: rho_a(r) on the Nr points
//     fs:    for b = 1..N: the density an atom of element a gives an atom of
//            element b, on the Nr points (rho_{a -> b})
//   then for a = 1..N, b = 1..a: r phi_ab(r) on the Nr points (eV A).
// The numbers of the tables are a stream of words, spread over lines in any
// way; each element's line starts a line of its own. '#' starts a comment
// from line 4 on. Every fault is a FatalError "<file> line <n>: ...".
//
// Interpolation (each table alike, spacing h, values f_1 .. f_n):
//   slopes per grid step, s_k: five-point central differences inside,
//     s_k = ((f_{k-2} - f_{k+2}) + 8 (f_{k+1} - f_{k-1})) / 12,
//   three-point ones next to the ends, s_2 = (f_3 - f_1) / 2 (and likewise
//   at n-1), one-sided at the ends, s_1 = f_2 - f_1, s_n = f_n - f_{n-1};
//   on interval k (from point k to k+1, p in [0, 1] the fraction of it) the
//   cubic Hermite polynomial with those values and slopes,
//     f(p) = ((c3 p + c2) p + s_k) p + f_k
//     c2 = 3 (f_{k+1} - f_k) - 2 s_k - s_{k+1}
//     c3 = s_k + s_{k+1} - 2 (f_{k+1} - f_k),
//   and its derivative in x, f'(p) = ((3 c3 / h) p + 2 c2 / h) p + s_k / h.
//   The point x falls on interval k = floor(x / h + 1) (1-based), at
//   p = x / h + 1 - k; past the last interval (k > n - 1) it takes k = n - 1
//   and p = min(p, 1): every distance from (n-1) h to the cut-off gets the
//   last tabulated value, with the table's end slope. All is done with
//   LAMMPS's operations in LAMMPS's order, to have its bits.
// Pair law: phi = (r phi) / r, phi' = (r phi)' / r - phi / r.
// Embedding beyond the table, rho > rho_max = (Nrho - 1) drho: F continues
// linearly with its slope at rho_max, F = F(rho_max) + F'(rho_max) (rho -
// rho_max), so that energy stays conserved when two atoms come very close.
// Below the table (rho < 0) the first interval's cubic is extended.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace fe {

enum class SetflForm {
  Alloy,  // eam/alloy: one density function per element
  Fs,     // eam/fs (Finnis-Sinclair): one per ordered pair of elements
};

// One tabulated function on a uniform grid from 0, as per-interval cubics.
class SetflSpline {
 public:
  SetflSpline() = default;
  SetflSpline(const std::vector<double>& samples, double spacing);

  // Where x falls: its interval (0-based) and the fraction p of it.
  struct Place {
    int interval;
    double p;
  };
  // For a distance r >= 0: intervals past the end clamp to the last.
  Place place(double x) const {
    // Grid points are numbered from 1 at x = 0: point m sits at (m - 1) h, and
    // interval m runs from point m to m + 1. Past the last interval the last
    // one is used at p <= 1, its end: the table's last value holds out to the
    // cut-off. (A distance is never negative: p >= 1 here.)
    double p = x * inverse_spacing_ + 1.0;
    const int m = grid_point(p, points() - 1);
    p -= m;
    p = std::min(p, 1.0);
    return {m - 1, p};
  }
  // For a density: as place(), and a density below the grid uses the first
  // interval, extended.
  Place place_density(double rho) const;

  double value(Place at) const {
    const Piece& c = pieces_[static_cast<std::size_t>(at.interval)];
    return ((c.c3 * at.p + c.c2) * at.p + c.c1) * at.p + c.c0;
  }
  double slope(Place at) const {
    const Piece& c = pieces_[static_cast<std::size_t>(at.interval)];
    return (c.d2 * at.p + c.d1) * at.p + c.d0;
  }

  int points() const { return static_cast<int>(pieces_.size()); }
  // Whether the cubics evaluate to finite numbers for every p in [-1, 1]:
  // finite values far apart, or a tiny spacing, can still overflow.
  bool finite() const;
  double end() const { return end_; }  // (n - 1) h, the last grid point
  // A distance from which on every evaluation is exactly +0.0, value and
  // slope (every piece from there to the end is zero, as a density's beyond
  // its own range); infinity when the last piece is not zero.
  double zero_from() const;

  // Interval k's cubic: value ((c3 p + c2) p + c1) p + c0, derivative
  // (d2 p + d1) p + d0; for evaluations of many points at once, which must
  // place them as place() does.
  struct Piece {
    double d2, d1, d0, c3, c2, c1, c0;
  };
  const Piece* pieces() const { return pieces_.data(); }
  double inverse_spacing() const { return inverse_spacing_; }

 private:
  // The point numbered (from 1) floor(p), as LAMMPS's truncation to an int
  // finds it, held within [1, last]; p beyond an int's range never gets cast.
  static int grid_point(double p, int last) {
    if (!(p >= 1.0)) return 1;  // LAMMPS: m <= 0 (or a NaN's 0) raised to 1
    return p < last ? static_cast<int>(p) : last;
  }

  std::vector<Piece> pieces_;
  double inverse_spacing_ = 0.0;
  double end_ = 0.0;
};

struct SetflElement {
  std::string name;
  int z = 0;                   // atomic number as the file states it
  double mass = 0.0;           // g/mol
  double lattice_constant = 0.0;  // A
  std::string lattice;         // "bcc", "fcc", ...
};

class SetflPotential {
 public:
  // Reads the setfl file at `path` in the given form; `form` decides whether
  // each element carries one density table or one per element.
  static SetflPotential read_file(const std::string& path, SetflForm form);
  // The same from text; `file_name` is what messages name.
  static SetflPotential read_text(const std::string& file_name, const std::string& text, SetflForm form);

  SetflForm form() const { return form_; }
  const std::vector<SetflElement>& elements() const { return elements_; }
  int element_count() const { return static_cast<int>(elements_.size()); }
  double cutoff() const { return cutoff_; }
  int nrho() const { return nrho_; }
  double drho() const { return drho_; }
  int nr() const { return nr_; }
  double dr() const { return dr_; }
  double rho_max() const { return rho_max_; }

  // Pair energy phi_ab(r) and dphi/dr of elements a, b (0-based) at
  // 0 < r < cutoff().
  void pair(int a, int b, double r, double& phi, double& dphi) const;
  // Density an atom of element `from` gives an atom of element `at` at r,
  // and its derivative in r.
  double density(int from, int at, double r) const;
  double density_slope(int from, int at, double r) const;
  // Embedding energy F_a(rho) and F'_a(rho).
  void embedding(int a, double rho, double& f, double& df) const;

  // The tables themselves, for evaluations of several at one r (every table
  // in r has the same grid, so one SetflSpline::place serves them all): the
  // density from element `from` to `at`, and r phi of a and b.
  const SetflSpline& density_table(int from, int at) const {
    return form_ == SetflForm::Alloy ? density_[static_cast<std::size_t>(from)]
                                     : density_[static_cast<std::size_t>(from * element_count() + at)];
  }
  const SetflSpline& pair_table(int a, int b) const {
    if (a < b) std::swap(a, b);
    return pair_[static_cast<std::size_t>(a * (a + 1) / 2 + b)];
  }
  // phi and phi' from r phi's value z and slope dz at r, as LAMMPS forms
  // them (with the reciprocal of r): phi = z / r, phi' = (dz - phi) / r.
  static void pair_from_r_phi(double z, double dz, double r, double& phi, double& dphi) {
    const double recip = 1.0 / r;
    phi = z * recip;
    dphi = dz * recip - phi * recip;
  }

 private:

  SetflForm form_ = SetflForm::Alloy;
  std::vector<SetflElement> elements_;
  int nrho_ = 0, nr_ = 0;
  double drho_ = 0.0, dr_ = 0.0, cutoff_ = 0.0, rho_max_ = 0.0;
  std::vector<SetflSpline> embedding_;  // per element
  std::vector<SetflSpline> density_;    // alloy: per element; fs: [from * N + at]
  std::vector<SetflSpline> pair_;       // r phi, [a (a + 1) / 2 + b] for a >= b
};

}  // namespace fe
