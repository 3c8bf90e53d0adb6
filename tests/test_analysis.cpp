// Structure and displacement analysis carried by the pair pass: pair
// histogram and distribution, structure factor along z, mean squared
// displacements and their moment ratio, and the final block.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "core/outputs.hpp"
#include "core/state.hpp"
#include "forces/analysis.hpp"
#include "forces/distance.hpp"
#include "forces/force.hpp"
#include "lattice_fixture.hpp"
#include "test_support.hpp"

using namespace fe;
using namespace fe::testing;

namespace {

constexpr double kA0 = LATTICE_CONSTANT;
constexpr double kPi = 3.14159265358979323846;
using Point = std::array<double, 3>;

// Free iron atoms at the given positions (Angstrom). The cut-offs stay zero,
// so no pair interacts and every pair the analysis counts lies beyond its
// force cut-off.
StatePtr analysis_state(const std::vector<Point>& atoms, double half_edge, int ist, int nstart, int nstep) {
  StatePtr s = make_state();
  s->atoms.allocate(static_cast<int>(atoms.size()));
  for (int i = 1; i <= s->atoms.N; ++i) {
    s->atoms.X[i] = atoms[i - 1][0], s->atoms.Y[i] = atoms[i - 1][1], s->atoms.Z[i] = atoms[i - 1][2];
    s->atoms.ITYPE[i] = 1;
    s->atoms.IMOB[i] = 1;
  }
  s->par.BX = s->par.BY = s->par.BZ = half_edge;
  s->par.A0 = kA0;
  s->par.TEMP = 300.0;
  s->counters.IST = ist;
  s->par.NSTART = nstart;
  s->par.NSTEP = nstep;
  return s;
}

// One force evaluation as the driver makes it.
void evaluate(State& s, Outputs& out) {
  FORCE(s, out);
  FORC2(s);
  restore_positions(s);
}

// Eight atoms on a 2 x 4 grid in x and y, with the given z coordinates.
std::vector<Point> columns(const std::vector<double>& z) {
  std::vector<Point> atoms;
  for (std::size_t j = 0; j < z.size(); ++j)
    atoms.push_back({-4.5 + 3.0 * static_cast<double>(j % 4), -1.5 + 3.0 * static_cast<double>(j / 4), z[j]});
  return atoms;
}

std::vector<double> on_planes() {  // z = m A0 / 2
  std::vector<double> z;
  for (int m = -2; m <= 5; ++m) z.push_back(m * kA0 / 2.0);
  return z;
}

// The (RK, GR) records of a pair distribution file, one block per final block.
std::vector<std::vector<double>> records_of(const std::string& file) {
  std::vector<std::vector<double>> r;
  for (const std::string& line : lines_of(read_file(file))) r.push_back(numbers_of(line));
  return r;
}

// Pair count of a shell back from its distribution value: the usual g(r)
// with the product of the half edges for the volume.
double shell_count(double gr, int k, int n, long long steps, double half_edge) {
  const double rk = k * 0.1;
  return gr * (static_cast<double>(n) * n * steps * 4.0 * kPi * rk * rk * 0.1) / (half_edge * half_edge * half_edge);
}

std::vector<std::string> console_lines_after(const std::string& console, const std::string& label) {
  std::vector<std::string> found;
  const std::vector<std::string> lines = lines_of(console, "\n");
  for (const std::string& l : lines)
    if (l.rfind(label, 0) == 0) found.push_back(l.substr(label.size()));
  return found;
}

}  // namespace

// One pair at a time: where it falls in the histogram.
TEST(AnalysisHistogram, ShellOfAPair) {
  struct Case {
    const char* what;
    double r;
    int class_i, class_j;
    int shell;  // 0: not counted
  } cases[] = {
      {"exactly 8.0", 8.0, 1, 1, 80},
      {"just beyond 8.0", std::nextafter(8.0, 9.0), 1, 1, 0},
      {"exactly 0.3 (just below 3 shells)", 0.3, 1, 1, 2},
      {"closer than the first shell", 0.05, 1, 1, 0},
      {"mid-shell", 6.55, 1, 1, 65},
      {"fixed and free", 3.05, 3, 1, 30},
      {"two fixed atoms", 3.05, 3, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir(TempDir::ENTER);
    StatePtr s = analysis_state({{0.0, 0.0, 0.0}, {c.r, 0.0, 0.0}}, 16.0, 3, 3, 3);
    s->atoms.IMOB[1] = c.class_i, s->atoms.IMOB[2] = c.class_j;
    ConsoleCapture console;
    {
      Outputs out;
      FORCE(*s, out);
      double r, dx, dy, dz;
      DISTANCE(*s, 1, 2, r, dx, dy, dz);
      ASSERT_EQ(r, c.r);  // the pair scan sees exactly this distance
      FORC2(*s);
      out.close_all();
    }
    for (int i : {1, 2}) {
      int total = 0;
      for (int k = 1; k <= 100; ++k) total += s->histogram->NHIS[i][k - 1];
      EXPECT_EQ(total, c.shell ? 1 : 0);
      if (c.shell) {
        EXPECT_EQ(s->histogram->NHIS[i][c.shell - 1], 1);
      }
    }
    // The written distribution: 100 shells, non-zero only where the pair is.
    const auto rec = records_of("fort.33");
    ASSERT_EQ(rec.size(), 100u);
    for (int k = 1; k <= 100; ++k) {
      ASSERT_EQ(rec[k - 1].size(), 2u);
      EXPECT_NEAR(rec[k - 1][0], k * 0.1, 1e-13);
      if (k == c.shell) {
        EXPECT_NEAR(shell_count(rec[k - 1][1], k, 2, 1, 16.0), 2.0, 1e-6);
      } else {
        EXPECT_EQ(rec[k - 1][1], 0.0) << "shell " << k;
      }
    }
  }
}

// A perfect bcc crystal: the first five neighbour shells, at sqrt(3)/2,
// 1, sqrt(2), sqrt(11)/2 and sqrt(3) lattice constants, hold 8, 6, 12, 24
// and 8 partners per atom, and nothing lies between them.
TEST(AnalysisHistogram, PerfectBccPeaksAtTheNeighbourShells) {
  const Lattice lat = bcc_lattice(4);
  std::vector<Point> atoms;
  for (int i = 0; i < lat.size(); ++i) atoms.push_back({lat.x[i], lat.y[i], lat.z[i]});
  TempDir dir(TempDir::ENTER);
  StatePtr s = analysis_state(atoms, lat.half_edge, 10, 10, 10);
  {
    ConsoleCapture console;
    Outputs out;
    evaluate(*s, out);
    out.close_all();
  }
  const auto rec = records_of("fort.33");
  ASSERT_EQ(rec.size(), 100u);
  const int n = lat.size();
  const std::pair<int, int> peaks[] = {{25, 8}, {29, 6}, {41, 12}, {48, 24}, {51, 8}};
  int next_peak = 0;
  for (int k = 1; k <= 51; ++k) {
    SCOPED_TRACE(k);
    const double count = shell_count(rec[k - 1][1], k, n, 1, lat.half_edge);
    if (k == peaks[next_peak].first) {
      EXPECT_NEAR(count, n * peaks[next_peak].second, 1e-3);
      ++next_peak;
    } else {
      EXPECT_EQ(count, 0.0);
    }
  }
}

TEST(AnalysisStructureFactor, OneOnLatticePlanesSmallWhenSpread) {
  struct Case {
    const char* what;
    std::vector<double> z;
    double sk, tolerance;
  } cases[] = {
      {"planes z = m A0/2", on_planes(), 1.0, 1e-9},
      {"z spread evenly over A0/2", {0, kA0 / 16, 2 * kA0 / 16, 3 * kA0 / 16, 4 * kA0 / 16, 5 * kA0 / 16,
                                     6 * kA0 / 16, 7 * kA0 / 16},
       0.0, 1e-10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir(TempDir::ENTER);
    StatePtr s = analysis_state(columns(c.z), 16.0, 4, 4, 4);
    ConsoleCapture console;
    {
      Outputs out;
      evaluate(*s, out);
      out.close_all();
    }
    const auto sk = records_of("fort.34");
    ASSERT_EQ(sk.size(), 1u);
    ASSERT_EQ(sk[0].size(), 2u);
    EXPECT_EQ(sk[0][0], 300.0);
    EXPECT_NEAR(sk[0][1], c.sk, c.tolerance);
    const auto lc = console_lines_after(console.text(), " LC,N,");
    ASSERT_EQ(lc.size(), 1u);
    EXPECT_EQ(numbers_of(lc[0]), (std::vector<double>{64.0, 8.0}));
  }
}

// The number of analysed pairs and steps is formed exactly even beyond the
// 32-bit range.
TEST(AnalysisStructureFactor, PairStepCountBeyond32Bits) {
  TempDir dir(TempDir::ENTER);
  StatePtr s = analysis_state(columns(on_planes()), 16.0, 100, -1000000000, 100);
  ConsoleCapture console;
  {
    Outputs out;
    evaluate(*s, out);
    out.close_all();
  }
  const long long lc = 64LL * 1000000101LL;
  const auto line = console_lines_after(console.text(), " LC,N,");
  ASSERT_EQ(line.size(), 1u);
  EXPECT_NE(line[0].find(" " + std::to_string(lc) + " "), std::string::npos) << line[0];
  const auto sk = records_of("fort.34");
  ASSERT_EQ(sk.size(), 1u);
  EXPECT_NEAR(sk[0][1] * static_cast<double>(lc), 64.0, 1e-6);
}

TEST(AnalysisDisplacement, MeanSquaresAndMomentRatio) {
  struct Case {
    const char* what;
    std::vector<Point> displacement;
    Point mean_square;
    double ratio;  // NaN: 0/0
  } cases[] = {
      {"all alike", {{0.1, 0.2, 0.3}, {0.1, 0.2, 0.3}, {-0.1, 0.2, -0.3}, {0.1, -0.2, 0.3}}, {0.01, 0.04, 0.09}, 0.6},
      {"half displaced, atom N among them", {{0, 0, 0}, {0, 0, 0}, {0.5, 0, 0}, {-0.5, 0, 0}}, {0.125, 0, 0}, 1.2},
      {"none displaced", {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {0, 0, 0}, std::nan("")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir(TempDir::ENTER);
    StatePtr s = analysis_state({{-6, -6, -6}, {6, -6, 6}, {-6, 6, 6}, {6, 6, -6}}, 16.0, 7, 2, 100);
    for (int i = 1; i <= 4; ++i)
      s->atoms.SDX[i] = c.displacement[i - 1][0], s->atoms.SDY[i] = c.displacement[i - 1][1], s->atoms.SDZ[i] = c.displacement[i - 1][2];
    {
      Outputs out;
      evaluate(*s, out);
      out.close_all();
    }
    const std::vector<std::string> msd = lines_of(read_file("fort.8"));
    ASSERT_EQ(msd.size(), 2u);  // IST and two means, then the third mean alone
    EXPECT_EQ(msd[0].size(), 60u);
    EXPECT_EQ(msd[1].size(), 24u);
    const std::vector<double> first = numbers_of(msd[0]), second = numbers_of(msd[1]);
    ASSERT_EQ(first.size(), 3u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0], 7.0);
    EXPECT_NEAR(first[1], c.mean_square[0], 1e-15);
    EXPECT_NEAR(first[2], c.mean_square[1], 1e-15);
    EXPECT_NEAR(second[0], c.mean_square[2], 1e-15);

    const std::vector<std::string> ratio = lines_of(read_file("fort.11"));
    ASSERT_EQ(ratio.size(), 1u);
    ASSERT_EQ(ratio[0].size(), 36u);
    if (std::isnan(c.ratio)) {
      EXPECT_EQ(ratio[0].substr(12), std::string(21, ' ') + "NaN");
    } else {
      EXPECT_NEAR(numbers_of(ratio[0])[1], c.ratio, 1e-13);
    }
    EXPECT_FALSE(fs::exists("fort.33"));  // not the last step
  }
}

// A step evaluated twice (thermal start and step head) is analysed twice.
// At step 0 the structure factor sum is cleared at both calls; at the first
// analysed step so is the histogram; otherwise the second final block adds
// a further term to the already divided sum and the histogram a second time.
TEST(AnalysisFinalBlock, StepEvaluatedTwice) {
  struct Case {
    const char* what;
    int nstart, last;
    std::vector<int> calls;
    int records;
    double second_sk_from_first_plus_term;  // weight of SK1 in SK2 * LC
    double gr_ratio;                        // second block over first
  } cases[] = {
      {"step 0 is the first and last", 0, 0, {0, 0}, 2, 0.0, 1.0},
      {"last step a restart step", 299, 300, {299, 300, 300}, 3, 1.0, 2.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir(TempDir::ENTER);
    StatePtr s = analysis_state(columns(on_planes()), 16.0, 0, c.nstart, c.last);
    ConsoleCapture console;
    {
      Outputs out;
      for (int ist : c.calls) {
        s->counters.IST = ist;
        evaluate(*s, out);
      }
      out.close_all();
    }
    EXPECT_EQ(lines_of(read_file("fort.8")).size(), 2u * c.records);
    EXPECT_EQ(lines_of(read_file("fort.11")).size(), static_cast<std::size_t>(c.records));
    EXPECT_EQ(console_lines_after(console.text(), " LC,N,").size(), 2u);

    const long long lc = 64LL * (c.last - c.nstart + 1);
    const auto sk = records_of("fort.34");
    ASSERT_EQ(sk.size(), 2u);
    const double term = 64.0;  // every atom on a lattice plane: |sum of phases|^2 = N^2
    EXPECT_NEAR(sk[0][1], static_cast<double>(c.calls.size() - 1) * term / lc, 1e-9);
    EXPECT_NEAR(sk[1][1], (c.second_sk_from_first_plus_term * sk[0][1] + term) / lc, 1e-9);

    const auto gr = records_of("fort.33");
    ASSERT_EQ(gr.size(), 200u);
    int nonzero = 0;
    for (int k = 0; k < 100; ++k) {
      SCOPED_TRACE(k + 1);
      EXPECT_EQ(gr[100 + k][0], gr[k][0]);
      EXPECT_NEAR(gr[100 + k][1], c.gr_ratio * gr[k][1], 1e-12 * gr[k][1]);
      if (gr[k][1] != 0.0) ++nonzero;
    }
    EXPECT_GT(nonzero, 3);
  }
}

TEST(AnalysisFinalBlock, NothingBeforeTheFirstAnalysedStep) {
  TempDir dir(TempDir::ENTER);
  StatePtr s = analysis_state(columns(on_planes()), 16.0, 0, 4, 3);
  ConsoleCapture console;
  {
    Outputs out;
    for (int ist = 0; ist <= 3; ++ist) {
      s->counters.IST = ist;
      evaluate(*s, out);
    }
    out.close_all();
  }
  EXPECT_TRUE(dir.files().empty());
  EXPECT_EQ(console.text(), "");
}
