#include "potential/setfl.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string_view>

#include "core/error.hpp"
#include "core/numbers.hpp"

namespace fe {

// ---------------------------------------------------------------------------
// Interpolation

SetflSpline::SetflSpline(const std::vector<double>& f, double spacing) {
  const int n = static_cast<int>(f.size());
  // Slopes per grid step (not yet per A), from finite differences of the
  // samples: one-sided at the ends, three-point next to them, five-point
  // inside. The order of each expression is LAMMPS's, for its bits.
  std::vector<double> s(n);
  s[0] = f[1] - f[0];
  s[1] = 0.5 * (f[2] - f[0]);
  s[n - 2] = 0.5 * (f[n - 1] - f[n - 3]);
  s[n - 1] = f[n - 1] - f[n - 2];
  for (int k = 2; k <= n - 3; ++k) s[k] = ((f[k - 2] - f[k + 2]) + 8.0 * (f[k + 1] - f[k - 1])) / 12.0;

  pieces_.resize(n);
  for (int k = 0; k < n; ++k) {
    Piece& c = pieces_[k];
    c.c0 = f[k];
    c.c1 = s[k];
    if (k < n - 1) {
      // the cubic Hermite polynomial through f_k, f_{k+1} with slopes s_k, s_{k+1}
      const double rise = f[k + 1] - f[k];
      c.c2 = 3.0 * rise - 2.0 * s[k] - s[k + 1];
      c.c3 = s[k] + s[k + 1] - 2.0 * rise;
    } else {
      c.c2 = c.c3 = 0.0;  // the last point: never an interval of its own
    }
    // d/dx of the cubic: p = x/h + const, so each power's factor over h
    c.d0 = c.c1 / spacing;
    c.d1 = 2.0 * c.c2 / spacing;
    c.d2 = 3.0 * c.c3 / spacing;
  }
  inverse_spacing_ = 1.0 / spacing;
  end_ = (n - 1) * spacing;
}

SetflSpline::Place SetflSpline::place_density(double rho) const {
  // As place(); a negative density (a density table may go below zero)
  // stays on the first interval, at p < 0: its cubic extended.
  double p = rho * inverse_spacing_ + 1.0;
  const int m = grid_point(p, points() - 1);
  p -= m;
  p = std::min(p, 1.0);
  return {m - 1, p};
}

double SetflSpline::zero_from() const {
  std::size_t k = pieces_.size();
  const auto zero = [](const Piece& c) {
    return c.d2 == 0.0 && c.d1 == 0.0 && c.d0 == 0.0 && c.c3 == 0.0 && c.c2 == 0.0 && c.c1 == 0.0 && c.c0 == 0.0;
  };
  while (k > 0 && zero(pieces_[k - 1])) --k;
  if (k == pieces_.size()) return std::numeric_limits<double>::infinity();
  // Piece k starts at k h; two grid steps on, no rounding of the place of a
  // distance (place()) can fall before it.
  return static_cast<double>(k + 2) / inverse_spacing_;
}

bool SetflSpline::finite() const {
  // With |p| <= 1 no partial result of the evaluation exceeds the sum of
  // the magnitudes of its coefficients.
  return std::all_of(pieces_.begin(), pieces_.end(), [](const Piece& c) {
    return std::isfinite(std::fabs(c.c3) + std::fabs(c.c2) + std::fabs(c.c1) + std::fabs(c.c0)) &&
           std::isfinite(std::fabs(c.d2) + std::fabs(c.d1) + std::fabs(c.d0));
  });
}

// ---------------------------------------------------------------------------
// Evaluation

void SetflPotential::pair(int a, int b, double r, double& phi, double& dphi) const {
  // The file holds z = r phi; phi = z / r, phi' = (z' - phi) / r, formed as
  // LAMMPS forms them (with the reciprocal of r).
  const SetflSpline& t = pair_table(a, b);
  const SetflSpline::Place at = t.place(r);
  const double dz = t.slope(at);
  const double z = t.value(at);
  pair_from_r_phi(z, dz, r, phi, dphi);
}

double SetflPotential::density(int from, int at, double r) const {
  const SetflSpline& t = density_table(from, at);
  return t.value(t.place(r));
}

double SetflPotential::density_slope(int from, int at, double r) const {
  const SetflSpline& t = density_table(from, at);
  return t.slope(t.place(r));
}

void SetflPotential::embedding(int a, double rho, double& f, double& df) const {
  const SetflSpline& t = embedding_[a];
  const SetflSpline::Place at = t.place_density(rho);
  df = t.slope(at);
  f = t.value(at);
  // Beyond the table F goes on along its tangent at rho_max (place_density
  // holds the slope there), so that the force stays that energy's gradient.
  if (rho > rho_max_) f += df * (rho - rho_max_);
}

// ---------------------------------------------------------------------------
// Reading

namespace {

// Words of one line: runs of characters other than blanks (space, tab,
// carriage return, form feed, vertical tab); '#' starts a comment.
std::vector<std::string_view> setfl_words(std::string_view line) {
  if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
  std::vector<std::string_view> w;
  constexpr std::string_view blanks = " \t\r\f\v";
  std::size_t i = 0;
  while (true) {
    i = line.find_first_not_of(blanks, i);
    if (i == std::string_view::npos) break;
    const std::size_t end = std::min(line.find_first_of(blanks, i), line.size());
    w.push_back(line.substr(i, end - i));
    i = end;
  }
  return w;
}

// The file's lines from the fourth on, taken line by line or as a stream of
// numbers, with the file and line in every complaint.
class SetflReader {
 public:
  SetflReader(const std::string& file_name, const std::string& text) : file_(file_name) {
    std::size_t start = 0;
    int number = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      ++number;
      if (number > 3) lines_.push_back({number, setfl_words(std::string_view(text).substr(start, end - start))});
      start = end + 1;
    }
    last_line_ = number;
    if (number < 3) fail(number + 1, "the file ends within its three comment lines");
  }

  [[noreturn]] void fail(int line, const std::string& what) const {
    throw FatalError(file_ + " line " + std::to_string(line) + ": " + what);
  }

  // The next line that holds any word, and its number; `what` names it in
  // the complaint if the file ends first.
  const std::vector<std::string_view>& line(const std::string& what, int& number) {
    while (next_ < lines_.size() && lines_[next_].words.empty()) ++next_;
    if (next_ == lines_.size()) fail(last_line_ + 1, "the file ends before " + what);
    number = lines_[next_].number;
    return lines_[next_++].words;
  }

  // A table of `count` numbers on a grid of spacing h, interpolated.
  SetflSpline spline(std::size_t count, double h, const std::string& what) {
    std::size_t first = next_;
    SetflSpline s(table(count, what), h);
    if (!s.finite()) {
      while (lines_[first].words.empty()) ++first;  // the table's first line
      fail(lines_[first].number, "the values of " + what + " are too far apart to interpolate (a slope overflows)");
    }
    return s;
  }

  // `count` numbers from the next lines, as many to a line as they hold; the
  // table must end with its last line (LAMMPS would drop what follows it
  // there).
  std::vector<double> table(std::size_t count, const std::string& what) {
    std::vector<double> values;
    values.reserve(std::min<std::size_t>(count, 1 << 16));  // a huge count in a short file fails as too few
    while (values.size() < count) {
      if (next_ == lines_.size())
        fail(last_line_, "the file ends within " + what + ": " + std::to_string(values.size()) + " of " +
                             std::to_string(count) + " values");
      const Line& l = lines_[next_++];
      if (values.size() + l.words.size() > count)
        fail(l.number, "too many values for " + what + " (" + std::to_string(count) +
                           "): the next table or line must start on a line of its own");
      for (const std::string_view w : l.words) values.push_back(real(w, l.number, what));
    }
    return values;
  }

  // Nothing but blank lines and comments may follow the last table.
  void expect_end() {
    while (next_ < lines_.size() && lines_[next_].words.empty()) ++next_;
    if (next_ < lines_.size())
      fail(lines_[next_].number, "too many values: '" + std::string(lines_[next_].words.front()) +
                                     "' follows the last pair table");
  }

  double real(std::string_view w, int line, const std::string& what) const {
    double v = 0.0;
    switch (read_real(w, v)) {
      case NumberRead::Ok:
      case NumberRead::BelowPrecision:  // a tail value near zero: taken as the nearest double
        return v;
      case NumberRead::OutOfRange:
        fail(line, "'" + std::string(w) + "' in " + what + " is not finite (beyond the largest double)");
      default:
        break;
    }
    std::string lower(w);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.find("inf") != std::string::npos || lower.find("nan") != std::string::npos)
      fail(line, "'" + std::string(w) + "' in " + what + " is not finite");
    fail(line, "'" + std::string(w) + "' in " + what + " is not a number");
  }

  int integer(std::string_view w, int line, const std::string& what, int low) const {
    int v = 0;
    if (read_integer(w, v) != NumberRead::Ok) fail(line, what + " '" + std::string(w) + "' is not an integer");
    if (v < low) fail(line, what + " " + std::string(w) + " is below " + std::to_string(low));
    return v;
  }

  double positive(std::string_view w, int line, const std::string& what) const {
    const double v = real(w, line, what);
    if (!(v > 0.0)) fail(line, what + " " + std::string(w) + " is not positive");
    // a grid step or cut-off of reduced precision: its reciprocal would overflow
    if (v < std::numeric_limits<double>::min()) fail(line, what + " " + std::string(w) + " is too small");
    return v;
  }

 private:
  struct Line {
    int number;
    std::vector<std::string_view> words;
  };
  std::string file_;
  std::vector<Line> lines_;
  std::size_t next_ = 0;
  int last_line_ = 0;
};

// Fewer points leave the slopes next to the ends without their neighbours.
constexpr int MIN_GRID_POINTS = 3;

}  // namespace

SetflPotential SetflPotential::read_text(const std::string& file_name, const std::string& text, SetflForm form) {
  SetflReader in(file_name, text);
  SetflPotential pot;
  pot.form_ = form;

  int at = 0;
  const auto& names = in.line("the element line (count and names)", at);
  const int n = in.integer(names[0], at, "the element count", 1);
  if (names.size() != static_cast<std::size_t>(n) + 1)
    in.fail(at, "the element line gives " + std::to_string(n) + " elements but " +
                    std::to_string(names.size() - 1) + " names");
  for (int e = 0; e < n; ++e) {
    // each name says which element an atom type maps to: it must be one
    for (int before = 0; before < e; ++before)
      if (names[before + 1] == names[e + 1]) in.fail(at, "element " + std::string(names[e + 1]) + " is named twice");
    pot.elements_.push_back({std::string(names[e + 1]), 0, 0.0, 0.0, ""});
  }

  const auto& grid = in.line("the grid line (Nrho drho Nr dr cutoff)", at);
  if (grid.size() != 5)
    in.fail(at, "the grid line needs 5 values (Nrho drho Nr dr cutoff), not " + std::to_string(grid.size()));
  pot.nrho_ = in.integer(grid[0], at, "Nrho", MIN_GRID_POINTS);
  pot.drho_ = in.positive(grid[1], at, "drho");
  pot.nr_ = in.integer(grid[2], at, "Nr", MIN_GRID_POINTS);
  pot.dr_ = in.positive(grid[3], at, "dr");
  pot.cutoff_ = in.positive(grid[4], at, "the cut-off");
  pot.rho_max_ = (pot.nrho_ - 1) * pot.drho_;
  if (!std::isfinite(pot.rho_max_) || !std::isfinite((pot.nr_ - 1) * pot.dr_))
    in.fail(at, "the grids run beyond the largest double");

  for (int e = 0; e < n; ++e) {
    SetflElement& el = pot.elements_[e];
    const auto& head = in.line("the line of element " + el.name + " (Z mass lattice-constant lattice)", at);
    if (head.size() != 4)
      in.fail(at, "the line of element " + el.name + " needs 4 values (Z mass lattice-constant lattice), not " +
                      std::to_string(head.size()));
    el.z = in.integer(head[0], at, "the atomic number of " + el.name, 0);
    el.mass = in.positive(head[1], at, "the mass of " + el.name);
    el.lattice_constant = in.real(head[2], at, "the lattice constant of " + el.name);
    if (el.lattice_constant < 0.0) in.fail(at, "the lattice constant of " + el.name + " is negative");
    el.lattice = std::string(head[3]);

    pot.embedding_.push_back(in.spline(pot.nrho_, pot.drho_, "F(rho) of " + el.name));
    if (form == SetflForm::Alloy) {
      pot.density_.push_back(in.spline(pot.nr_, pot.dr_, "rho(r) of " + el.name));
    } else {
      for (int b = 0; b < n; ++b)
        pot.density_.push_back(in.spline(pot.nr_, pot.dr_, "rho(r) from " + el.name + " to " + pot.elements_[b].name));
    }
  }
  for (int a = 0; a < n; ++a)
    for (int b = 0; b <= a; ++b)
      pot.pair_.push_back(in.spline(pot.nr_, pot.dr_, "r*phi(r) of " + pot.elements_[a].name + "-" + pot.elements_[b].name));
  in.expect_end();
  return pot;
}

SetflPotential SetflPotential::read_file(const std::string& path, SetflForm form) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw FatalError("cannot read the potential file " + path);
  std::ostringstream all;
  all << f.rdbuf();
  if (f.bad()) throw FatalError("cannot read the potential file " + path);
  return read_text(path, all.str(), form);
}

}  // namespace fe
