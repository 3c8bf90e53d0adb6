// The neighbour-list passes against the all-pairs passes, in process, on
// geometry where a list is easy to get wrong: boxes smaller than the cut-off,
// atoms outside the box, atoms moving between evaluations (list kept, list
// rebuilt), mixed species and classes. Every result must be bit-identical,
// for one and for two threads.
#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "core/outputs.hpp"
#include "core/state.hpp"
#include "forces/force.hpp"
#include "forces/analysis.hpp"
#include "forces/neighbours.hpp"

namespace {

struct Geometry {
  const char* name;
  int cells;          // bcc cells per edge
  double jitter;      // largest random displacement per component, A
  double outside;     // atom 2 is put this far outside the +x face, A
  int analysed;       // 1: the evaluation carries the histogram
  double rc_mixed;    // cut-off of pairs with a helium atom (RC22, RC12), A
  bool helium = true; // every 17th atom is helium
};

void PrintTo(const Geometry& g, std::ostream* os) { *os << g.name; }

// Deterministic pseudo-random numbers in [-1, 1).
struct Lcg {
  std::uint64_t v = 12345;
  double next() {
    v = v * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(v >> 11) / 4503599627370496.0 - 1.0;
  }
};

void fill_crystal(fe::State& s, const Geometry& g) {
  constexpr double a0 = fe::LATTICE_CONSTANT;
  Lcg rnd;
  const double h = g.cells / 2.0;
  s.atoms.allocate(2 * g.cells * g.cells * g.cells);
  int n = 0;
  for (int i = 0; i < g.cells; ++i)
    for (int j = 0; j < g.cells; ++j)
      for (int k = 0; k < g.cells; ++k)
        for (double off : {0.0, 0.5}) {
          ++n;
          s.atoms.X[n] = (i - h + off) * a0 + g.jitter * rnd.next();
          s.atoms.Y[n] = (j - h + off) * a0 + g.jitter * rnd.next();
          s.atoms.Z[n] = (k - h + off) * a0 + g.jitter * rnd.next();
          s.atoms.ITYPE[n] = g.helium && n % 17 == 5 ? 2 : 1;
          s.atoms.IMOB[n] = n % 7 == 0 ? 3 : (n % 11 == 0 ? 2 : 1);
        }
  s.atoms.N = n;
  if (!g.helium) {
    // close pairs: the joining function and the screened Coulomb law
    s.atoms.X[6] = s.atoms.X[5] + 1.7;
    s.atoms.Y[6] = s.atoms.Y[5];
    s.atoms.Z[6] = s.atoms.Z[5];
    s.atoms.X[4] = s.atoms.X[3] + 0.9;
    s.atoms.Y[4] = s.atoms.Y[3];
    s.atoms.Z[4] = s.atoms.Z[3];
  }
  s.par.BX = s.par.BY = s.par.BZ = h * a0;
  s.atoms.X[2] = s.par.BX + g.outside;
  s.par.RC11 = fe::CUTOFF;
  s.par.RC22 = s.par.RC12 = g.rc_mixed;
  s.par.RHOB1 = fe::BULK_DENSITY;
  s.par.RHOB2 = 1.5;
  s.par.A0 = a0;
  s.par.TEMP = 300.0;
  s.counters.IST = 5;
  s.par.NSTEP = 5;
  s.par.NSTART = g.analysed ? 5 : 6;
}

// A few free iron atoms at the origin of a box of the given half edge, for
// geometries made by hand; the analysis stays off.
void free_iron_atoms(fe::State& s, int n, double half_edge) {
  s.atoms.allocate(n);
  s.par.BX = s.par.BY = s.par.BZ = half_edge;
  s.par.RC11 = s.par.RC22 = s.par.RC12 = fe::CUTOFF;
  s.par.RHOB1 = fe::BULK_DENSITY;
  s.counters.IST = 1;
  s.par.NSTEP = 5;
  s.par.NSTART = 6;
  for (int i = 1; i <= n; ++i) s.atoms.ITYPE[i] = s.atoms.IMOB[i] = 1;
}

struct Results {
  std::vector<double> values;  // forces, densities, energies, positions
  std::vector<std::int32_t> histogram;
};

Results evaluate(fe::State& s, bool all_pairs) {
  if (all_pairs)
    setenv("FECASCADE_ALLPAIRS", "1", 1);
  else
    unsetenv("FECASCADE_ALLPAIRS");
  fe::Outputs out;
  fe::FORCE(s, out);
  fe::FORC2(s);
  fe::restore_positions(s);
  unsetenv("FECASCADE_ALLPAIRS");
  Results r;
  for (int i = 1; i <= s.atoms.N; ++i)
    for (double v : {s.atoms.FX[i], s.atoms.FY[i], s.atoms.FZ[i], s.atoms.FX2[i], s.atoms.FY2[i], s.atoms.FZ2[i], s.atoms.RHO[i], s.atoms.X[i], s.atoms.Y[i], s.atoms.Z[i]})
      r.values.push_back(v);
  r.values.push_back(s.dyn.EPAIR);
  r.values.push_back(s.dyn.EEMB);
  if (s.histogram)
    for (int i = 1; i <= s.atoms.N; ++i)
      r.histogram.insert(r.histogram.end(), s.histogram->NHIS[i], s.histogram->NHIS[i] + fe::NSHELL);
  return r;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Moves every atom a little and one atom far, as a cascade does.
void move_atoms(fe::State& s, double step) {
  Lcg rnd;
  rnd.v = 999 + static_cast<std::uint64_t>(step * 1000);
  for (int i = 1; i <= s.atoms.N; ++i) {
    s.atoms.X[i] += step * 0.05 * rnd.next();
    s.atoms.Y[i] += step * 0.05 * rnd.next();
    s.atoms.Z[i] += step * 0.05 * rnd.next();
  }
  s.atoms.Y[1] += step;
}

// Runs each test in a fresh directory: the analysis writes its logs into
// the working directory.
class InFreshDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("fecascade_nb_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_, old_;
};

class ListAgainstAllPairs : public InFreshDirectory, public ::testing::WithParamInterface<Geometry> {};

TEST_P(ListAgainstAllPairs, EveryResultBitIdentical) {
  const Geometry g = GetParam();
  fe::StatePtr ref = fe::make_state(), one = fe::make_state(), two = fe::make_state();
  for (fe::State* s : {ref.get(), one.get(), two.get()}) fill_crystal(*s, g);
  // moves small enough to keep the lists, then one that forces a rebuild
  for (double step : {0.0, 0.1, 0.2, 1.5, 0.05}) {
    for (fe::State* s : {ref.get(), one.get(), two.get()}) move_atoms(*s, step);
    const Results expected = evaluate(*ref, true);
    for (int threads : {1, 2}) {
      omp_set_num_threads(threads);
      fe::State& s = threads == 1 ? *one : *two;
      const Results got = evaluate(s, false);
      EXPECT_TRUE(same_bits(expected.values, got.values)) << g.name << ", move " << step << ", threads " << threads;
      if (g.analysed) {
        EXPECT_EQ(expected.histogram, got.histogram) << g.name << ", move " << step;
      }
    }
  }
  omp_set_num_threads(1);
}

INSTANTIATE_TEST_SUITE_P(
    Geometries, ListAgainstAllPairs,
    ::testing::Values(Geometry{"half edge below the cut-off", 2, 0.2, 0.0, 0, fe::CUTOFF},
                      Geometry{"one cell per axis of the histogram grid", 4, 0.3, 0.0, 1, fe::CUTOFF},
                      Geometry{"atom far outside the box", 5, 0.3, 1.7, 1, fe::CUTOFF},
                      Geometry{"grid of several cells", 8, 0.4, 0.01, 0, fe::CUTOFF},
                      Geometry{"shorter cut-off for helium pairs", 8, 0.4, 0.0, 1, 3.1},
                      Geometry{"iron only", 6, 0.4, 0.0, 1, fe::CUTOFF, false}),
    [](const ::testing::TestParamInfo<Geometry>& info) { return "case" + std::to_string(info.index); });

// A few fast atoms (the knock-on atom and its first recoils) cross the skin
// long before the others: their lists are redone instead of all lists. Here
// four atoms (the first, a fixed one, one in the middle and the last) fly
// through cells and box faces while the rest tremble; a third of the atoms
// drift almost half the skin one way and then as far the other way (so
// they move more after a fast atom's lists are redone than their own
// displacement shows); at the end many atoms jump at once, which takes a
// full build. Every evaluation must match the all-pairs scan bit for bit.
using FastAtoms = InFreshDirectory;

TEST_F(FastAtoms, RelistedAtomsGiveTheAllPairsResults) {
  const Geometry g{"fast atoms", 8, 0.3, 0.0, 1, fe::CUTOFF};
  fe::StatePtr ref = fe::make_state(), one = fe::make_state(), two = fe::make_state();
  for (fe::State* s : {ref.get(), one.get(), two.get()}) fill_crystal(*s, g);
  const int n = ref->atoms.N;
  ASSERT_EQ(ref->atoms.IMOB[511], 3);
  const int flyers[] = {1, 511, n / 2, n};
  const double velocity[][3] = {{-0.31, 0.12, 0.05}, {0.2, -0.25, 0.1}, {0.0, 0.07, 0.33}, {0.27, 0.27, -0.27}};
  Lcg rnd;
  for (int step = 1; step <= 40; ++step) {
    const bool jump = step == 36;  // many atoms at once: a full build
    const double drift = step <= 10 ? 0.04 : (step <= 30 ? -0.04 : 0.0);
    for (fe::State* s : {ref.get(), one.get(), two.get()}) {
      Lcg r = rnd;
      for (int i = 1; i <= n; ++i) {
        const double amount = jump && i % 5 == 0 ? 0.6 : 0.004;
        s->atoms.X[i] += amount * r.next() + (i % 3 == 0 ? drift : 0.0);
        s->atoms.Y[i] += amount * r.next();
        s->atoms.Z[i] += amount * r.next();
      }
      for (int f = 0; f < 4; ++f) {
        s->atoms.X[flyers[f]] += velocity[f][0];
        s->atoms.Y[flyers[f]] += velocity[f][1];
        s->atoms.Z[flyers[f]] += velocity[f][2];
      }
    }
    for (int i = 1; i <= 3 * n; ++i) rnd.next();
    const Results expected = evaluate(*ref, true);
    for (int threads : {1, 2}) {
      omp_set_num_threads(threads);
      fe::State& s = threads == 1 ? *one : *two;
      const Results got = evaluate(s, false);
      ASSERT_TRUE(same_bits(expected.values, got.values)) << "step " << step << ", threads " << threads;
      ASSERT_EQ(expected.histogram, got.histogram) << "step " << step << ", threads " << threads;
    }
    if (step == 35) {
      EXPECT_EQ(one->nb->builds, 1) << "the fast atoms alone should never take a full build";
      EXPECT_GE(one->nb->relists, 4 * 10);
    }
  }
  EXPECT_EQ(one->nb->builds, 2);
  omp_set_num_threads(1);
}

// The reach of a redone list must cover how far the other atoms may still
// travel without a rebuild: atom 1 swings from half the skin behind its
// place to half the skin ahead while the fast atom 2 closes in. Their
// displacements never add up to the skin, yet they close a gap wider than
// cut-off + skin when atom 2's list was redone.
TEST_F(FastAtoms, AnAtomSwingingBackAfterARelistIsStillFound) {
  fe::StatePtr ref = fe::make_state(), s = fe::make_state();
  for (fe::State* t : {ref.get(), s.get()}) free_iron_atoms(*t, 2, 20.0);
  // x of atoms 1 and 2: far apart at the build; 6.6 A apart (between cut-off
  // + skin and that plus half the skin) when atom 2 is relisted; 5.25 A apart
  // (within the cut-off) after each moved 0.45 A more
  const double moves[][2] = {{0.0, -19.0}, {-0.45, 6.15}, {0.45, 5.70}};
  for (const auto& x : moves) {
    for (fe::State* t : {ref.get(), s.get()}) {
      t->atoms.X[1] = x[0];
      t->atoms.X[2] = x[1];
      t->atoms.Y[1] = t->atoms.Y[2] = t->atoms.Z[1] = t->atoms.Z[2] = 0.0;
    }
    const Results expected = evaluate(*ref, true);
    const Results got = evaluate(*s, false);
    EXPECT_TRUE(same_bits(expected.values, got.values)) << "atom 1 at " << x[0] << ", atom 2 at " << x[1];
  }
  EXPECT_NE(ref->dyn.EPAIR, 0.0) << "the last positions should make a pair";
  EXPECT_EQ(s->nb->builds, 1);
  EXPECT_EQ(s->nb->relists, 1);
}

// Where the threads' ranges meet follows their measured speed; no split may
// change a bit, however lopsided.
TEST_F(InFreshDirectory, ThreadRangesMeetingAnywhereGiveTheSameBits) {
  const Geometry g{"split", 5, 0.3, 0.4, 1, fe::CUTOFF};
  fe::StatePtr ref = fe::make_state(), s = fe::make_state();
  fill_crystal(*ref, g);
  const Results expected = evaluate(*ref, true);
  omp_set_num_threads(2);
  for (double first_share : {0.001, 0.03, 0.5, 0.77, 0.999}) {
    fill_crystal(*s, g);
    fe::NeighbourState& nb = fe::neighbour_state(*s);
    for (fe::WorkSplit* w : {&nb.pair_split, &nb.embed_split}) {
      w->threads = 2;
      w->SHARE = {first_share, 1.0 - first_share};
      w->BUSY.assign(2, 0.0);
    }
    const Results got = evaluate(*s, false);
    EXPECT_TRUE(same_bits(expected.values, got.values)) << "first thread's share " << first_share;
    EXPECT_EQ(expected.histogram, got.histogram) << "first thread's share " << first_share;
  }
  omp_set_num_threads(1);
}

// The energy sums left after the passes (the pair energies a later range
// stored, the embedding energies) may be added in pieces of any size, as the
// time loop adds them beside the thermostat: the same bits as in one go.
TEST_F(InFreshDirectory, EnergySumsAddedInPiecesHaveTheBitsOfTheWholeSums) {
  const Geometry g{"pieces", 6, 0.3, 0.0, 0, fe::CUTOFF};
  fe::StatePtr ref = fe::make_state(), s = fe::make_state();
  fill_crystal(*ref, g);
  const Results expected = evaluate(*ref, false);
  omp_set_num_threads(2);  // the second range stores its pair energies
  for (int most : {1, 5, 29, 4096, std::numeric_limits<int>::max()}) {
    SCOPED_TRACE(most);
    fill_crystal(*s, g);
    fe::Outputs out;
    fe::FORCE(*s, out);
    fe::embedding_pass(*s);
    fe::restore_positions(*s);
    EXPECT_FALSE(fe::energy_sums_complete(*s));
    int pieces = 1;
    while (!fe::add_energy_terms(*s, most)) ++pieces;
    EXPECT_TRUE(fe::energy_sums_complete(*s));
    if (most == 1) {
      EXPECT_GT(pieces, s->atoms.N);
    }
    const double got[] = {s->dyn.EPAIR, s->dyn.EEMB};
    const double want[] = {expected.values[expected.values.size() - 2], expected.values.back()};
    EXPECT_EQ(std::memcmp(got, want, sizeof got), 0) << got[0] << " " << got[1];
  }
  omp_set_num_threads(1);
}

// The list passes on `list` against the all-pairs scan on `ref` (the same
// atoms), bit for bit, on one and on two threads.
void expect_list_matches_all_pairs(fe::State& ref, fe::State& list) {
  const Results expected = evaluate(ref, true);
  for (int threads : {1, 2}) {
    omp_set_num_threads(threads);
    const Results got = evaluate(list, false);
    EXPECT_TRUE(same_bits(expected.values, got.values)) << "threads " << threads;
  }
  omp_set_num_threads(1);
}

}  // namespace

// The embedding pass of the list skips pairs beyond the reach of the density
// functions: their terms are zeros. Atoms on one line make the zeros show:
// every term across the line is a signed zero, and a pair between the two
// bonded couples lies beyond that reach but within the cut-off. Forces,
// zero signs included, must match the all-pairs scan.
TEST_F(InFreshDirectory, PairsBeyondTheDensityReachAddNothingToTheEmbeddingForces) {
  const double xs[] = {-8.0, -5.5, -1.0, 1.5, 5.3, 7.7};  // couples 2.5 A apart, 4.5 and 3.8 A between
  fe::StatePtr ref = fe::make_state(), list = fe::make_state();
  for (fe::State* s : {ref.get(), list.get()}) {
    free_iron_atoms(*s, 6, 12.0);
    for (int i = 1; i <= s->atoms.N; ++i) s->atoms.X[i] = xs[i - 1];
  }
  ASSERT_GT(xs[2] - xs[1], 4.2);  // within the cut-off, beyond the density functions
  expect_list_matches_all_pairs(*ref, *list);
  EXPECT_NE(ref->atoms.FX2[2], 0.0);
  EXPECT_EQ(ref->atoms.FY2[2], 0.0);
}

// Partners exactly at the cut-off interact, and those a hair beyond do not,
// wherever they fall among an atom's candidates: in whole vectors or in the
// tail. Atom 1 at the origin has 17 candidates at 5 A (3-4-5 triangles, exact
// in binary) or just beyond, in a box whose reduced coordinates are exact.
TEST_F(InFreshDirectory, PartnersExactlyAtTheCutOffInteractWhereverTheyFall) {
  const double at[][3] = {{3, 4, 0},  {4, 0, 3},  {5, 0, 0},     {0, 3, 4},   {-3, 4, 0},     {0, -5, 0},
                          {3, -4, 0}, {-4, 0, 3}, {0, 4, -3.01}, {0, 0, 5},   {0, -3, -4},    {-5, 0, 0},
                          {3, 0, -4}, {0, 0, -5}, {4, -3, 0.01}, {-4.01, 0, -3}, {-3, -4, 0}};
  const int partners = sizeof at / sizeof at[0];
  fe::StatePtr ref = fe::make_state(), list = fe::make_state();
  for (fe::State* s : {ref.get(), list.get()}) {
    free_iron_atoms(*s, partners + 1, 16.0);
    s->par.RC11 = s->par.RC22 = s->par.RC12 = 5.0;
    s->atoms.X[1] = s->atoms.Y[1] = s->atoms.Z[1] = 0.0;
    for (int k = 0; k < partners; ++k) {
      s->atoms.X[k + 2] = at[k][0];
      s->atoms.Y[k + 2] = at[k][1];
      s->atoms.Z[k + 2] = at[k][2];
    }
  }
  expect_list_matches_all_pairs(*ref, *list);
}

// The lists are first given room for the structure's mean density; a
// crystal packed into one corner of a wide box holds far more candidates
// than that. The slots grow (the build is done again in the larger room)
// and every result is still the all-pairs scan's, bit for bit.
TEST_F(InFreshDirectory, ListsOutgrowingTheirFirstRoomGrowAndMatchTheAllPairsScan) {
  constexpr int cells = 8;
  constexpr double a0 = fe::LATTICE_CONSTANT, half_edge = 40.0;
  fe::StatePtr ref = fe::make_state(), list = fe::make_state();
  for (fe::State* s : {ref.get(), list.get()}) {
    free_iron_atoms(*s, 2 * cells * cells * cells, half_edge);
    int n = 0;
    for (int i = 0; i < cells; ++i)
      for (int j = 0; j < cells; ++j)
        for (int k = 0; k < cells; ++k)
          for (double off : {0.0, 0.5}) {
            ++n;
            s->atoms.X[n] = (i + off) * a0 - half_edge + 0.01 * (n % 7);
            s->atoms.Y[n] = (j + off) * a0 - half_edge;
            s->atoms.Z[n] = (k + off) * a0 - half_edge;
          }
  }
  expect_list_matches_all_pairs(*ref, *list);
  EXPECT_GT(list->nb->grown, 0) << "the first room should have been too small";
  EXPECT_EQ(list->nb->builds, 1) << "growing is part of one build";
}

// A few atoms in a box hundreds of cut-offs wide: the search grid gets
// wider cells instead of millions of empty ones, and finds the same pairs,
// across the periodic faces too.
TEST_F(InFreshDirectory, AWideBoxWithFewAtomsGetsASmallGridAndTheAllPairsResults) {
  const double half_edge = 1500.0;
  const double at[][3] = {{0.0, 0.0, 0.0}, {2.5, 0.0, 0.0}, {1.0, 2.0, 0.5}, {1499.0, 0.0, 0.0}, {-1498.5, 0.5, 0.0}};
  fe::StatePtr ref = fe::make_state(), list = fe::make_state();
  for (fe::State* s : {ref.get(), list.get()}) {
    free_iron_atoms(*s, 5, half_edge);
    for (int i = 1; i <= 5; ++i) {
      s->atoms.X[i] = at[i - 1][0];
      s->atoms.Y[i] = at[i - 1][1];
      s->atoms.Z[i] = at[i - 1][2];
    }
  }
  expect_list_matches_all_pairs(*ref, *list);
  EXPECT_NE(ref->atoms.FX[4], 0.0) << "atoms 4 and 5 should interact across the face";
  const long long cells = static_cast<long long>(list->nb->NCX) * list->nb->NCY * list->nb->NCZ;
  EXPECT_LE(cells, 4 * 5 + 4096) << "a grid of 476^3 cells of the cut-off's width would take 400 MB";
}

// FECASCADE_ALLPAIRS is read once, when a run's first evaluation sets up the
// force passes: a setting changed later does not switch the passes.
TEST_F(InFreshDirectory, TheAllPairsSettingIsReadWhenThePassesAreSetUp) {
  const Geometry g{"setting", 4, 0.3, 0.0, 0, fe::CUTOFF};
  fe::StatePtr scan = fe::make_state(), list = fe::make_state();
  fill_crystal(*scan, g);
  fill_crystal(*list, g);
  fe::Outputs out;
  setenv("FECASCADE_ALLPAIRS", "1", 1);
  fe::FORCE(*scan, out);
  fe::FORC2(*scan);
  fe::restore_positions(*scan);
  unsetenv("FECASCADE_ALLPAIRS");
  fe::FORCE(*list, out);
  fe::FORC2(*list);
  fe::restore_positions(*list);
  EXPECT_EQ(scan->nb->used, 0);
  EXPECT_EQ(list->nb->used, 1);
  setenv("FECASCADE_ALLPAIRS", "1", 1);
  for (fe::State* s : {scan.get(), list.get()}) {
    fe::FORCE(*s, out);
    fe::FORC2(*s);
    fe::restore_positions(*s);
  }
  unsetenv("FECASCADE_ALLPAIRS");
  EXPECT_EQ(scan->nb->used, 0) << "the scan goes on after the setting went";
  EXPECT_EQ(list->nb->used, 1) << "the list stays after the setting came";
}
