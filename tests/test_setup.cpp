// fecascade-setup: the input files it writes are read back with the program's
// own readers and checked against the crystal and parameters asked for.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/state.hpp"
#include "driver/health.hpp"
#include "driver/input.hpp"
#include "integrate/protocol.hpp"
#include "files.hpp"
#include "potential/tabulated.hpp"
#include "potential_files.hpp"
#include "setup/inputs.hpp"
#include "setup/text.hpp"
#include "small_disk.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;

// The tool is built next to the tests: <build>/tests/<this> and
// <build>/tools/fecascade-setup.
fs::path setup_tool() {
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools" / "fecascade-setup";
}

struct ToolResult {
  int status;
  std::string err;
  std::string out;
};

using fe::testing::read_file;

class SetupTool : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(setup_tool())) GTEST_SKIP() << "fecascade-setup not built at " << setup_tool();
    dir_ = scratch_.path();
    out_ = dir_ / "inputs";  // the tool creates it
  }

  ToolResult run_tool(const std::string& args) const {
    const fs::path err = dir_ / "stderr.txt", out = dir_ / "stdout.txt";
    const std::string cmd = "'" + setup_tool().string() + "' --dir '" + out_.string() + "' " + args + " > '" +
                            out.string() + "' 2> '" + err.string() + "'";
    const int raw = std::system(cmd.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(err), read_file(out)};
  }

  fe::StatePtr read_back() const {
    fe::StatePtr s = fe::make_state();
    fe::read_parameters(*s, (out_ / "EAMVOK.DAT").string());
    fe::read_structure(*s, (out_ / "STR.DAT").string());
    return s;
  }

  fe::testing::TempDir scratch_;
  fs::path dir_, out_;
};

double nearest_image(double d, double edge) { return d - edge * std::round(d / edge); }

using Vec = std::array<double, 3>;

// Distance to the nearest periodic image in a box of the given edges.
double periodic_distance(const Vec& a, const Vec& b, const Vec& edges) {
  const double dx = nearest_image(a[0] - b[0], edges[0]);
  const double dy = nearest_image(a[1] - b[1], edges[1]);
  const double dz = nearest_image(a[2] - b[2], edges[2]);
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

Vec position(const fe::State& s, int i) { return {s.atoms.XOLD[i], s.atoms.YOLD[i], s.atoms.ZOLD[i]}; }
Vec box_edges(const fe::State& s) { return {2.0 * s.par.BX, 2.0 * s.par.BY, 2.0 * s.par.BZ}; }

struct CrystalCase {
  const char* name;
  std::array<int, 3> cells;
  std::optional<std::vector<double>> pka;  // lattice units; none: box centre
};

void PrintTo(const CrystalCase& c, std::ostream* os) { *os << c.name; }

class SetupCrystal : public SetupTool, public ::testing::WithParamInterface<CrystalCase> {};

// A perfect periodic bcc crystal of 2 x y z atoms inside the box, with atom 1
// on the site nearest the chosen point (counting periodic images).
TEST_P(SetupCrystal, WritesPerfectBccWithKnockOnAtomNearestThePoint) {
  const CrystalCase& c = GetParam();
  const auto [nx, ny, nz] = c.cells;
  std::string args = nx == ny && ny == nz ? "--cells " + std::to_string(nx)
                                          : "--cells " + std::to_string(nx) + "," + std::to_string(ny) + "," +
                                                std::to_string(nz);
  if (c.pka) {
    std::ostringstream p;
    p.precision(17);
    p << (*c.pka)[0] << ',' << (*c.pka)[1] << ',' << (*c.pka)[2];
    args += " --pka=" + p.str();
  }
  const ToolResult r = run_tool(args);
  ASSERT_EQ(r.status, 0) << r.err;
  const fe::StatePtr s = read_back();

  const double a0 = fe::LATTICE_CONSTANT;
  const Vec half = {(nx / 2.0) * a0, (ny / 2.0) * a0, (nz / 2.0) * a0};
  ASSERT_EQ(s->atoms.N, 2 * nx * ny * nz);
  EXPECT_EQ(s->par.BX, half[0]);
  EXPECT_EQ(s->par.BY, half[1]);
  EXPECT_EQ(s->par.BZ, half[2]);
  const Vec edges = box_edges(*s);

  for (int i = 1; i <= s->atoms.N; ++i) {
    EXPECT_EQ(s->atoms.ITYPE[i], 1) << "atom " << i;
    EXPECT_EQ(s->atoms.IMOB[i], 1) << "atom " << i;
    for (int k = 0; k < 3; ++k)
      ASSERT_TRUE(-half[k] < position(*s, i)[k] && position(*s, i)[k] < half[k])
          << "atom " << i << " at " << position(*s, i)[k] << " outside the open box +-" << half[k];
  }

  // Every atom has exactly its 8 bcc nearest neighbours at sqrt(3)/2 a0 and
  // nothing closer, across the faces too.
  const double nn = std::sqrt(3.0) / 2.0 * a0;
  const double tol = 1e-9;
  for (int i = 1; i <= s->atoms.N; ++i) {
    int neighbours = 0;
    for (int j = 1; j <= s->atoms.N; ++j) {
      if (j == i) continue;
      const double r = periodic_distance(position(*s, i), position(*s, j), edges);
      ASSERT_GT(r, nn - tol) << "atoms " << i << " and " << j << " are too close";
      if (r < nn + tol) ++neighbours;
    }
    ASSERT_EQ(neighbours, 8) << "atom " << i;
  }

  const std::vector<double> p = c.pka.value_or(std::vector<double>{0.0, 0.0, 0.0});
  const Vec point = {p[0] * a0, p[1] * a0, p[2] * a0};
  const double d1 = periodic_distance(position(*s, 1), point, edges);
  for (int i = 2; i <= s->atoms.N; ++i)
    ASSERT_LE(d1, periodic_distance(position(*s, i), point, edges))
        << "atom " << i << " is nearer the chosen point than atom 1";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetupCrystal,
    ::testing::Values(CrystalCase{"EvenCellsCentre", {4, 4, 4}, std::nullopt},
                      CrystalCase{"OddCellsCentre", {5, 5, 5}, std::nullopt},
                      // nearest site lies across the y face: (2.75, 2.75, 2.75), not (2.75, -2.25, 2.75)
                      CrystalCase{"NearestAcrossFace", {6, 6, 6}, std::vector<double>{2.95, -2.95, 2.95}},
                      CrystalCase{"PointOnSite", {5, 5, 5}, std::vector<double>{0.75, 0.75, 0.75}},
                      CrystalCase{"PointOnFace", {4, 4, 4}, std::vector<double>{-2.0, 0.3, 1.1}},
                      // across the y face at -2.5: (1.75, 2.25, 2.75), not (1.25, -2.25, 2.25)
                      CrystalCase{"NonCubicAcrossFace", {4, 5, 6}, std::vector<double>{1.75, -2.45, 2.75}}),
    [](const ::testing::TestParamInfo<CrystalCase>& info) { return std::string(info.param.name); });

TEST_F(SetupTool, PointOnSiteBecomesAtomOneExactly) {
  ASSERT_EQ(run_tool("--cells 5 --pka=-1.75,1.25,0.25").status, 0);  // a body-centre site
  const fe::StatePtr s = read_back();
  EXPECT_EQ(s->atoms.XOLD[1], fe::LATTICE_CONSTANT * -1.75);
  EXPECT_EQ(s->atoms.YOLD[1], fe::LATTICE_CONSTANT * 1.25);
  EXPECT_EQ(s->atoms.ZOLD[1], fe::LATTICE_CONSTANT * 0.25);
}

// ------------------------------------------------------------------ helium

struct HeliumCase {
  const char* name;
  const char* args;
  int helium;
  fesetup::HeliumSite kind;
  std::optional<Vec> near;  // --he-near, lattice units
  bool on_near_point;       // the point is a site of the kind: the first helium sits on it
};

void PrintTo(const HeliumCase& c, std::ostream* os) { *os << c.name; }

class SetupHelium : public SetupTool, public ::testing::WithParamInterface<HeliumCase> {};

// Helium atoms sit on sites of the kind asked for: tetrahedral ones with
// their four nearest iron atoms at a0 sqrt(5)/4 (1.65 A), octahedral ones with
// two at a0/2 (1.48 A), substitutional ones on a lattice site in place of its
// iron atom. They are distinct, come after the iron atoms, sit only among
// free atoms, never where the knock-on atom is, and the same settings give
// the same file.
TEST_P(SetupHelium, SitesOfTheKindAskedForDistinctAndReproducible) {
  const HeliumCase& c = GetParam();
  const std::string args = std::string(c.args) + (c.near ? "" : " --seed 11");
  const ToolResult r = run_tool(args);
  ASSERT_EQ(r.status, 0) << r.err;
  const fe::StatePtr s = read_back();
  const int n = s->atoms.N, first_helium = n - c.helium + 1;
  const bool substitutional = c.kind == fesetup::HeliumSite::Substitutional;
  const double a0 = fe::LATTICE_CONSTANT, tol = 1e-9;
  const Vec edges = box_edges(*s);
  EXPECT_EQ(s->atoms.ITYPE[1], fe::IRON);
  EXPECT_EQ(s->atoms.IMOB[1], fe::FREE);
  for (int i = 1; i <= n; ++i) ASSERT_EQ(s->atoms.ITYPE[i], i < first_helium ? fe::IRON : fe::HELIUM) << "atom " << i;

  const double nearest = c.kind == fesetup::HeliumSite::Tetrahedral   ? a0 * std::sqrt(5.0) / 4.0
                         : c.kind == fesetup::HeliumSite::Octahedral ? a0 / 2.0
                                                                      : a0 * std::sqrt(3.0) / 2.0;
  const int shell = c.kind == fesetup::HeliumSite::Tetrahedral ? 4 : c.kind == fesetup::HeliumSite::Octahedral ? 2 : 8;
  for (int h = first_helium; h <= n; ++h) {
    SCOPED_TRACE("helium atom " + std::to_string(h));
    EXPECT_EQ(s->atoms.IMOB[h], fe::FREE);
    // A substitutional helium atom is one of the lattice's atoms: its
    // nearest neighbours, helium or iron, are the lattice's. An interstitial
    // one counts its iron neighbours.
    int at_nearest = 0;
    for (int i = 1; i <= n; ++i) {
      if (i == h || (!substitutional && i >= first_helium)) continue;
      const double d = periodic_distance(position(*s, h), position(*s, i), edges);
      ASSERT_GT(d, nearest - tol) << "atom " << i << " is nearer";
      if (d < nearest + tol) {
        ++at_nearest;
        EXPECT_EQ(s->atoms.IMOB[i], fe::FREE) << "a neighbour of class " << s->atoms.IMOB[i];
      }
    }
    EXPECT_EQ(at_nearest, shell);
    for (int other = h + 1; other <= n; ++other)
      EXPECT_GT(periodic_distance(position(*s, h), position(*s, other), edges), 0.5) << "two on one site";
  }
  if (substitutional) {
    EXPECT_EQ(n, 2 * 5 * 5 * 5);  // every site holds one atom
  }

  if (c.near) {
    const Vec point = {(*c.near)[0] * a0, (*c.near)[1] * a0, (*c.near)[2] * a0};
    if (c.on_near_point) {
      EXPECT_LT(periodic_distance(position(*s, first_helium), point, edges), tol);
    }
    for (int h = first_helium; h <= n; ++h)  // a cluster about the point
      EXPECT_LT(periodic_distance(position(*s, h), point, edges), a0) << "helium atom " << h;
    // ... of the nearest sites of the kind: no site left without helium
    // (the knock-on atom's excepted) is nearer than the farthest taken one
    const fesetup::Cells cells(5);
    const std::vector<fesetup::Site> kind_sites =
        substitutional ? fesetup::lattice_sites(cells, 0.0)
                       : fesetup::interstitial_sites(cells, 0.0,
                                                     c.kind == fesetup::HeliumSite::Tetrahedral
                                                         ? fesetup::Interstitial::Tetrahedral
                                                         : fesetup::Interstitial::Octahedral);
    double farthest = 0.0;
    for (int h = first_helium; h <= n; ++h)
      farthest = std::max(farthest, periodic_distance(position(*s, h), point, edges));
    for (const fesetup::Site& site : kind_sites) {
      const Vec at = {site.p[0] * a0, site.p[1] * a0, site.p[2] * a0};
      bool taken = periodic_distance(at, position(*s, 1), edges) < tol;
      for (int h = first_helium; h <= n; ++h) taken = taken || periodic_distance(at, position(*s, h), edges) < tol;
      if (!taken) {
        EXPECT_GE(periodic_distance(at, point, edges), farthest - tol) << "a nearer site is left empty";
      }
    }
  }

  const std::string written = read_file(out_ / "STR.DAT");
  ASSERT_EQ(run_tool(args + " --force").status, 0);
  EXPECT_EQ(read_file(out_ / "STR.DAT"), written) << "not reproducible";
  if (!c.near) {
    ASSERT_EQ(run_tool(std::string(c.args) + " --force --seed 12").status, 0);
    EXPECT_NE(read_file(out_ / "STR.DAT"), written) << "another seed drew the same sites";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetupHelium,
    ::testing::Values(
        HeliumCase{"TetrahedralDrawn", "--cells 5 --he 12", 12, fesetup::HeliumSite::Tetrahedral, {}, false},
        HeliumCase{"OctahedralDrawn", "--cells 5 --he 12 --he-site octa", 12,
                   fesetup::HeliumSite::Octahedral, {}, false},
        HeliumCase{"SubstitutionalDrawn", "--cells 5 --he 12 --he-site subst", 12,
                   fesetup::HeliumSite::Substitutional, {}, false},
        // with immobile layers and a surface, only sites among free planes
        HeliumCase{"TetrahedralDrawnBetweenLayersAndSurface",
                   "--cells 5 --he 40 --fixed-layers 2 --boundary-layers 1 --vacuum 8 --pka 0,0,1", 40,
                   fesetup::HeliumSite::Tetrahedral, {}, false},
        HeliumCase{"SubstitutionalDrawnBetweenLayers", "--cells 5 --he 60 --he-site subst --fixed-layers 3",
                   60, fesetup::HeliumSite::Substitutional, {}, false},
        // (0.75, 0.5, 0.25) is a tetrahedral site: the corner (0.25, 0.25, 0.25) plus (1/2, 1/4, 0)
        HeliumCase{"TetrahedralNearAPoint", "--cells 5 --he 4 --he-near 0.75,0.5,0.25", 4,
                   fesetup::HeliumSite::Tetrahedral, Vec{0.75, 0.5, 0.25}, true},
        // (0.75, 0.25, 0.25) is the midpoint of a cell edge
        HeliumCase{"OctahedralNearAPoint", "--cells 5 --he 3 --he-site octa --he-near 0.75,0.25,0.25", 3,
                   fesetup::HeliumSite::Octahedral, Vec{0.75, 0.25, 0.25}, true},
        // the site nearest the point is the knock-on atom's: helium takes the next ones
        HeliumCase{"SubstitutionalNearTheKnockOnAtom", "--cells 5 --he 5 --he-site subst --he-near 0.25,0.25,0.25", 5,
                   fesetup::HeliumSite::Substitutional, Vec{0.25, 0.25, 0.25}, false}),
    [](const ::testing::TestParamInfo<HeliumCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ layers

struct LayerCase {
  const char* name;
  const char* args;
  std::array<int, 3> cells;
  int fixed, boundary;
  double vacuum;  // A
};

void PrintTo(const LayerCase& c, std::ostream* os) { *os << c.name; }

class SetupLayers : public SetupTool, public ::testing::WithParamInterface<LayerCase> {};

// The atomic planes along z, a0/2 apart, each of x y atoms: the bottom ones
// fixed, the next boundary, the rest free with the knock-on atom among them;
// the vacuum lies between the top plane and the top face.
TEST_P(SetupLayers, PlanesHaveTheClassesAndCountsAskedFor) {
  const LayerCase& c = GetParam();
  const ToolResult r = run_tool(c.args);
  ASSERT_EQ(r.status, 0) << r.err;
  const fe::StatePtr s = read_back();
  const double a0 = fe::LATTICE_CONSTANT;
  const auto [nx, ny, nz] = c.cells;
  EXPECT_EQ(s->par.BX, nx * a0 / 2.0);  // the vacuum enlarges z alone
  EXPECT_EQ(s->par.BY, ny * a0 / 2.0);
  EXPECT_NEAR(s->par.BZ, nz * a0 / 2.0 + c.vacuum / 2.0, 1e-12);
  EXPECT_EQ(s->atoms.ITYPE[1], fe::IRON);
  EXPECT_EQ(s->atoms.IMOB[1], fe::FREE);

  std::map<long long, std::vector<int>> planes;  // by z in micro-angstrom: the classes of its atoms
  for (int i = 1; i <= s->atoms.N; ++i) planes[std::llround(s->atoms.ZOLD[i] * 1e6)].push_back(s->atoms.IMOB[i]);
  ASSERT_EQ(planes.size(), static_cast<std::size_t>(2 * nz));
  int m = 0;
  double previous = 0.0;
  for (const auto& [z_micro, classes] : planes) {
    SCOPED_TRACE("plane " + std::to_string(m));
    const double z = z_micro * 1e-6;
    if (m == 0) {
      EXPECT_NEAR(z, -s->par.BZ + a0 / 4.0, 1e-5);
    } else {
      EXPECT_NEAR(z - previous, a0 / 2.0, 2e-6);
    }
    if (m == 2 * nz - 1) {
      EXPECT_NEAR(s->par.BZ - z, c.vacuum + a0 / 4.0, 1e-5);
    }
    EXPECT_EQ(classes.size(), static_cast<std::size_t>(nx * ny));
    const int expected = m < c.fixed ? fe::FIXED : m < c.fixed + c.boundary ? fe::BOUNDARY : fe::FREE;
    EXPECT_EQ(std::count(classes.begin(), classes.end(), expected), static_cast<long>(classes.size()));
    previous = z;
    ++m;
  }
  // The program takes the structure, held atoms and all.
  const std::string cmd = "cd '" + out_.string() + "' && '" FECASCADE_BIN "' > console.log 2>&1";
  ASSERT_EQ(run_tool(std::string(c.args) + " --force --steps 20").status, 0);
  const int raw = std::system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << read_file(out_ / "console.log");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetupLayers,
    ::testing::Values(LayerCase{"FixedAndBoundary", "--cells 4 --fixed-layers 2 --boundary-layers 2 --pka 0,0,1", {4, 4, 4},
                                2, 2, 0.0},
                      LayerCase{"SurfaceOverLayers", "--cells 4,5,6 --fixed-layers 1 --boundary-layers 3 --vacuum 10",
                                {4, 5, 6}, 1, 3, 10.0},
                      LayerCase{"BoundaryOnly", "--cells 5 --boundary-layers 3", {5, 5, 5}, 0, 3, 0.0},
                      LayerCase{"SlabWithoutLayers", "--cells 4 --vacuum 7.5", {4, 4, 4}, 0, 0, 7.5},
                      // all but the top plane held, the knock-on point on it
                      LayerCase{"OneFreePlane", "--cells 4 --fixed-layers 6 --boundary-layers 1 --pka 0,0,1.75",
                                {4, 4, 4}, 6, 1, 0.0}),
    [](const ::testing::TestParamInfo<LayerCase>& info) { return std::string(info.param.name); });

struct ParameterCase {
  const char* name;
  const char* args;
  double dt, temp;
  int nstep, nstart;
  double rhob1, rhob2;
};

void PrintTo(const ParameterCase& c, std::ostream* os) { *os << c.name; }

class SetupParameters : public SetupTool, public ::testing::WithParamInterface<ParameterCase> {};

TEST_P(SetupParameters, ReadBackAsGiven) {
  const ParameterCase& c = GetParam();
  const ToolResult r = run_tool(std::string("--cells 4 ") + c.args);
  ASSERT_EQ(r.status, 0) << r.err;
  const fe::StatePtr s = read_back();
  EXPECT_EQ(s->par.DT, c.dt);
  EXPECT_EQ(s->par.TEMP, c.temp);
  EXPECT_EQ(s->par.NSTEP, c.nstep);
  EXPECT_EQ(s->par.NSTART, c.nstart);
  EXPECT_EQ(s->par.RHOB1, c.rhob1);
  EXPECT_EQ(s->par.RHOB2, c.rhob2);
  EXPECT_EQ(s->par.EPSB, fe::LATTICE_CONSTANT * 1e-5);  // the file carries the fixed lattice constant
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetupParameters,
    ::testing::Values(
        // without --start the analysis is off: it would begin one step after the last
        ParameterCase{"Defaults", "", 1.0e-16, 300.0, 600, 601, fe::BULK_DENSITY, 0.0},
        ParameterCase{"AllGiven",
                      "--temp 12.345678901234567 --dt 2.5e-16 --steps 900 --start 850 --rhob1 20.1 --rhob2 0.3",
                      2.5e-16, 12.345678901234567, 900, 850, 20.1, 0.3},
        ParameterCase{"ZeroKelvinAnalysisFromStart", "--temp 0 --steps 40 --start 0", 1.0e-16, 0.0, 40, 0,
                      fe::BULK_DENSITY, 0.0}),
    [](const ::testing::TestParamInfo<ParameterCase>& info) { return std::string(info.param.name); });

struct BadCase {
  const char* name;
  const char* args;
  const char* message;  // part of the error text
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class SetupRejects : public SetupTool, public ::testing::WithParamInterface<BadCase> {};

TEST_P(SetupRejects, WithStatusOneAndWritesNothing) {
  const BadCase& c = GetParam();
  const ToolResult r = run_tool(c.args);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(out_ / "EAMVOK.DAT"));
  EXPECT_FALSE(fs::exists(out_ / "STR.DAT"));
  EXPECT_FALSE(fs::exists(out_ / "PKA.DAT"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetupRejects,
    ::testing::Values(BadCase{"BeyondTheAtomIndex", "--cells 1024", "2147483648 atoms exceed the 2147483646 that fecascade's 32-bit atom index numbers (at most 1023 cells)"},
                      BadCase{"BoxBelowTwiceCutoff", "--cells 3", "cut-off"},
                      BadCase{"NegativeTemperature", "--temp -1", "temperature"},
                      BadCase{"ZeroTimeStep", "--dt 0", "time step"},
                      BadCase{"NoSteps", "--steps 0", "--steps"},
                      BadCase{"NegativeStart", "--start -1", "--start"},
                      BadCase{"NegativeDensity", "--rhob2 -0.5", "--rhob2"},
                      BadCase{"PointOutsideBox", "--cells 4 --pka 2.01,0,0", "in the box"},
                      BadCase{"PointWithTwoCoordinates", "--pka 1,2", "--pka"},
                      BadCase{"NotANumber", "--cells ten", "--cells"},
                      BadCase{"UnknownOption", "--atoms 100", "--atoms"},
                      BadCase{"TwoCellCounts", "--cells 4,5", "--cells: expected one count N or three counts NX,NY,NZ"},
                      BadCase{"FlatBox", "--cells 5,5,3", "--cells 5,5,3: at least 4 cells are needed along each axis"},
                      BadCase{"NonCubicBeyondTheAtomIndex", "--cells 1000,1000,1074", "2.148e+09 atoms exceed the 2147483646"},
                      BadCase{"KnockOnPointOnAFixedLayer", "--cells 4 --fixed-layers 2 --pka 0,0,-1.6",
                              "--pka 0,0,-1.6: the site nearest it, 0.25,0.25,-1.75, lies in atomic plane 1 from the "
                              "bottom, a fixed layer; the knock-on atom must be free, and the free planes start at "
                              "z = -0.75"},
                      BadCase{"BoxCentreOnABoundaryLayer", "--cells 4 --fixed-layers 3 --boundary-layers 1",
                              "--pka 0,0,0 (the box centre): the site nearest it"},
                      BadCase{"NoFreePlane", "--cells 4 --fixed-layers 5 --boundary-layers 3",
                              "--boundary-layers 3: 5 fixed and 3 boundary planes leave no free plane"},
                      BadCase{"NegativeLayers", "--fixed-layers -1", "--fixed-layers -1"},
                      BadCase{"NegativeVacuum", "--vacuum -1", "--vacuum -1"},
                      // STR.DAT must carry the vacuum as a gap the run sees, at positions it can resolve
                      BadCase{"VacuumTooTallToHoldPositions", "--cells 4 --vacuum 1e15",
                              "--vacuum 1e+15: in a box reaching 5e+14 A above its centre positions are held only to "
                              "0.0625 A, where the run needs 1e-10 A or finer; use --vacuum 1e+06 or less"},
                      BadCase{"VacuumThinnerThanTheWrap", "--vacuum 1e-9",
                              "--vacuum 1e-09: a vacuum thinner than the run's wrap tolerance of 1e-05 lattice "
                              "constants"},
                      BadCase{"MoreHeliumThanSites", "--cells 4 --he 128 --he-site subst",
                              "--he 128: this crystal has only 127 substitutional sites among free atoms"},
                      BadCase{"HeliumBeyondTheAtomIndex", "--cells 1023 --he 6285313", "--he 6285313: 2141198334 iron sites and 6285313"},
                      BadCase{"HeliumPointWithoutHelium", "--he-near 0,0,0", "--he-near 0,0,0: no helium atoms"},
                      BadCase{"HeliumPointOutsideBox", "--cells 4 --he 1 --he-near 0,0,2.5", "in the box"},
                      BadCase{"UnknownHeliumSite", "--he 1 --he-site cube", "--he-site"},
                      BadCase{"ZeroEnergy", "--pka-energy 0", "--pka-energy 0: the energy must be positive"},
                      BadCase{"EnergyAtTheSpeedOfLight", "--pka-energy 3e10", "speed of light"},
                      BadCase{"ZeroDirection", "--pka-dir 0,0,0", "--pka-dir 0,0,0: the direction must"},
                      BadCase{"DirectionOfTwo", "--pka-dir 1,2", "--pka-dir 1,2: expected three reals X,Y,Z or"},
                      BadCase{"SeedPastTheLast", "--seed 1048576", "--seed 1048576: the seed must be an integer"}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

// The protocol chooses its own step and its Langevin thermostat holds at
// 0 K: neither warning of the fixed model applies, and the summary gives
// the protocol's times in place of steps.
TEST_F(SetupTool, ProtocolRunsGetNoWarningOfTheFixedModelAndASummaryInPicoseconds) {
  const ToolResult r = run_tool("--cells 4 --force --temp 0 --dt 1e-15 --time 3 --pka-energy 5000");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("128 atoms (4^3 bcc cells, box edge 11.817 A), the cascade protocol with the built-in "
                        "potential at 0 K: 2 ps of "
                        "equilibration, then 3 ps with a 6 A thermostatted border; atom 1 launched with 5000 eV",
                        0),
            0u)
      << r.out;
  // without a launch, PKA.DAT holds only the random start, and the summary says so
  const ToolResult still = run_tool("--cells 4 --force --launch no --seed 5");
  ASSERT_EQ(still.status, 0) << still.err;
  EXPECT_NE(still.out.find("; no knock-on (launch no), random start 5; wrote"), std::string::npos) << still.out;
  EXPECT_EQ(still.out.find("launched with"), std::string::npos) << still.out;
}

// A stopping table given to the setup is read (a faulty line refused with
// its file and line, nothing written) and copied into the run folder, which
// then holds every input of its run.
TEST_F(SetupTool, CopiesTheStoppingTableIntoTheRunFolderOrRefusesItWithItsLine) {
  const std::string table = "# E (eV)  S (eV/A)\n10 0.6\n100 2.0\n1000 6.3\n";
  fe::testing::write_file(dir_ / "Fe.elstop", table);
  const ToolResult ok = run_tool("--cells 4 --pka-energy 500 --electronic-stopping '" + (dir_ / "Fe.elstop").string() + "'");
  ASSERT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(read_file(out_ / "STOPPING.DAT"), table);
  const fe::Protocol p = fe::read_protocol_file((out_ / "PROTOCOL.DAT").string());
  EXPECT_EQ(p.electronic_stopping, fe::StoppingModel::Table);
  EXPECT_EQ(p.stopping_table, "STOPPING.DAT");

  fs::remove_all(out_);
  fe::testing::write_file(dir_ / "bad.elstop", "10 0.6\n5 2.0\n");
  const ToolResult bad = run_tool("--cells 4 --electronic-stopping '" + (dir_ / "bad.elstop").string() + "'");
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find((dir_ / "bad.elstop").string() + " line 2:"), std::string::npos) << bad.err;
  EXPECT_FALSE(fs::exists(out_ / "STOPPING.DAT"));
  EXPECT_FALSE(fs::exists(out_ / "PROTOCOL.DAT"));
  EXPECT_FALSE(fs::exists(out_ / "STR.DAT"));
}

// A potential file given to the setup is read as the run reads it and
// copied into the run folder under its own name, PROTOCOL.DAT naming it and
// the summary saying so; a file that does not read, names the file lacks, a
// species without a name, a box too small for its cut-off or one option
// without the other are refused with nothing written.
TEST_F(SetupTool, CopiesThePotentialFileIntoTheRunFolderOrRefusesIt) {
  if (!fs::exists(fe::testing::MENDELEV_IRON)) GTEST_SKIP() << fe::testing::MENDELEV_IRON << " is missing (lammps-data)";
  const std::string iron = read_file(fe::testing::MENDELEV_IRON);
  fe::testing::write_file(dir_ / "Fe_mm.eam.fs", iron);
  const std::string given = "'" + (dir_ / "Fe_mm.eam.fs").string() + "'";
  const ToolResult ok = run_tool("--cells 5 --pka-energy 500 --potential " + given + " --elements Fe");
  ASSERT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(read_file(out_ / "Fe_mm.eam.fs"), iron);
  const fe::Protocol p = fe::read_protocol_file((out_ / "PROTOCOL.DAT").string());
  EXPECT_EQ(p.potential, "Fe_mm.eam.fs");
  EXPECT_EQ(p.elements, "Fe");
  EXPECT_NE(ok.out.find("the cascade protocol with the potential Fe_mm.eam.fs (Fe) at 300 K"), std::string::npos)
      << ok.out;

  fe::testing::write_file(dir_ / "short.eam.fs", iron.substr(0, 3000));
  fe::testing::write_file(dir_ / "Fe_mm.eam", iron);
  const std::string short_file = (dir_ / "short.eam.fs").string();
  const struct {
    std::string options, message;
  } refusals[] = {
      {"--potential '" + short_file + "' --elements Fe", short_file + " line 27: the file ends within F(rho) of Fe"},
      {"--potential " + given + " --elements Fe,He", "Fe_mm.eam.fs has no element He (it has Fe)"},
      {"--potential " + given + " --elements Fe --he 1",
       "1 helium atoms are species 2 of STR.DAT, but --elements Fe names no element for species 2"},
      {"--potential " + given + " --elements Fe --cells 4 --a0 2.6",
       "the box edge of 10.4 A is not over twice the file's cut-off of 5.3 A"},
      {"--potential '" + (dir_ / "Fe_mm.eam").string() + "' --elements Fe", "is not named as a setfl file"},
      {"--potential " + given, "needs --elements"},
      {"--elements Fe", "--elements Fe needs --potential"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.options);
    fs::remove_all(out_);
    const ToolResult bad = run_tool(c.options);
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find(c.message), std::string::npos) << bad.err;
    EXPECT_FALSE(fs::exists(out_)) << "wrote files";
  }
}

// With a potential file the fixed atoms embed by default in the host density
// of the file's perfect crystal at --a0 (here Fe_mm's own lattice constant),
// not the built-in potential's: a still crystal at 0 K with fixed layers
// then feels no force, where the built-in density given as --rhob1 pulls
// at the atoms beside the fixed layers.
TEST_F(SetupTool, FixedAtomsOfAPotentialFileEmbedInTheDensityOfItsCrystal) {
  if (!fs::exists(fe::testing::MENDELEV_IRON)) GTEST_SKIP() << fe::testing::MENDELEV_IRON << " is missing (lammps-data)";
  const std::string still = "--cells 5 --a0 2.855324 --temp 0 --fixed-layers 2 --launch no --equilibrate 0 --time 0.001 "
                            "--snapshot 0.001 --quench-steps 1 --potential '" + fe::testing::MENDELEV_IRON.string() +
                            "' --elements Fe";
  for (const bool builtin_density : {false, true}) {
    SCOPED_TRACE(builtin_density ? "the built-in density" : "the file's density");
    fs::remove_all(out_);
    const ToolResult made = run_tool(still + (builtin_density ? " --rhob1 " + fe::shortest_text(fe::BULK_DENSITY) : ""));
    ASSERT_EQ(made.status, 0) << made.err;
    const fe::StatePtr s = read_back();
    if (!builtin_density) {
      EXPECT_NE(s->par.RHOB1, fe::BULK_DENSITY);
    }
    const fe::testing::ProgramResult run = fe::testing::run_program(out_, 1);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> rows = fe::testing::lines_of(read_file(out_ / "quench.csv"));
    ASSERT_GE(rows.size(), 2u);
    std::string first = rows[1];  // step 0: the run's last structure
    std::replace(first.begin(), first.end(), ',', ' ');
    const double largest_force = fe::testing::numbers_of(first).at(2);
    if (builtin_density)
      EXPECT_GT(largest_force, 1e-2);
    else
      EXPECT_LT(largest_force, 1e-9);
  }
}

// Settings a run cannot survive get one warning sentence each on standard
// error; the files are written as asked and the summary stays as it is.
TEST_F(SetupTool, WarnsOfTemperaturesBelowOneKelvinAndLongTimeSteps) {
  const std::string cold = "fecascade-setup: warning: --temp 0.5: below 1 K the thermostat's friction";
  const std::string fast = "fecascade-setup: warning: --dt 1e-15: the knock-on atom, launched at about 1.45 keV, moves "
                           "0.71 A per step, more than 0.1 A";
  const struct {
    const char* args;
    double temp, dt;
    std::vector<std::string> warnings;  // the start of each line, in order
  } cases[] = {
      {"--temp 0.5", 0.5, 1e-16, {cold}},
      {"--dt 1e-15", 300.0, 1e-15, {fast + ", which integrates its collisions poorly and can make the run fly apart; "
                                           "use --dt 1.4e-16 or less."}},
      {"--temp 0.5 --dt 1e-15", 0.5, 1e-15, {cold, fast}},
      {"--temp 1 --dt 1.4e-16", 1.0, 1.4e-16, {}},  // at the limits: 0.099 A per step

      // just past the limit: as many digits as show it
      {"--dt 1.42e-16", 300.0, 1.42e-16,
       {"fecascade-setup: warning: --dt 1.42e-16: the knock-on atom, launched at about 1.45 keV, moves 0.1004 A per "
        "step, more than 0.1 A, which"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const ToolResult r = run_tool(std::string("--cells 4 --force ") + c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream err(r.err);
    for (std::string line; std::getline(err, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), c.warnings.size()) << r.err;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      EXPECT_EQ(lines[k].rfind(c.warnings[k], 0), 0u) << lines[k];
      EXPECT_EQ(lines[k].find(". "), std::string::npos) << "one sentence: " << lines[k];
    }
    char summary[200];
    std::snprintf(summary, sizeof summary, "128 atoms (4^3 bcc cells, box edge 11.817 A), 600 steps of %g s at %g K, ",
                  c.dt, c.temp);
    EXPECT_EQ(r.out, std::string(summary) + "no analysis; wrote EAMVOK.DAT and STR.DAT in " + out_.string() + "\n");
    const fe::StatePtr s = read_back();
    EXPECT_EQ(s->par.TEMP, c.temp);
    EXPECT_EQ(s->par.DT, c.dt);
  }
}

// Warnings go to standard error before the summary goes to standard
// output: into one file they come first.
TEST_F(SetupTool, WarnsBeforeTheSummary) {
  const fs::path both = dir_ / "both.txt";
  const std::string cmd = "'" + setup_tool().string() + "' --dir '" + out_.string() + "' --cells 4 --temp 0.5 > '" +
                          both.string() + "' 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string text = read_file(both);
  EXPECT_EQ(text.rfind("fecascade-setup: warning: --temp 0.5", 0), 0u) << text;
  EXPECT_NE(text.find(".\n128 atoms"), std::string::npos) << text;
}

TEST_F(SetupTool, RefusesToOverwriteWithoutForce) {
  ASSERT_EQ(run_tool("--cells 4").status, 0);
  const ToolResult again = run_tool("--cells 5");
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;
  EXPECT_EQ(read_back()->atoms.N, 128);

  // A lone leftover structure file also stops it, before anything is written.
  fs::remove(out_ / "EAMVOK.DAT");
  EXPECT_EQ(run_tool("--cells 5").status, 1);
  EXPECT_FALSE(fs::exists(out_ / "EAMVOK.DAT"));

  ASSERT_EQ(run_tool("--cells 5 --force").status, 0);
  EXPECT_EQ(read_back()->atoms.N, 250);
}

// A directory under any input file's name is refused, even with --force,
// before any file is replaced: the folder keeps the inputs it had.
TEST_F(SetupTool, ChecksEveryNameBeforeReplacingAny) {
  for (const char* name : {"EAMVOK.DAT", "STR.DAT", "PKA.DAT"}) {
    SCOPED_TRACE(name);
    fs::remove_all(out_);
    ASSERT_EQ(run_tool("--cells 4 --seed 1").status, 0);
    fs::remove(out_ / name);
    fs::create_directory(out_ / name);
    std::map<std::string, std::string> before;
    for (const auto& e : fs::directory_iterator(out_))
      if (e.is_regular_file()) before[e.path().filename().string()] = read_file(e.path());

    const ToolResult r = run_tool("--cells 5 --seed 2 --force");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "fecascade-setup: error: " + (out_ / name).string() +
                         " is a directory; only a file (or a link) in its place is replaced\n");
    std::map<std::string, std::string> after;
    for (const auto& e : fs::directory_iterator(out_))
      if (e.is_regular_file()) after[e.path().filename().string()] = read_file(e.path());
    EXPECT_EQ(after, before) << "replaced before the directory was found";
    EXPECT_TRUE(fs::is_directory(out_ / name));
  }
}

// Nothing is written through a link, not even a dangling one: without
// --force the link stops the tool, with it the link itself is replaced.
TEST_F(SetupTool, NeverWritesThroughALink) {
  const fs::path elsewhere = dir_ / "elsewhere";
  fs::create_directories(out_);
  fs::create_symlink(elsewhere, out_ / "STR.DAT");
  const ToolResult refused = run_tool("--cells 4");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("STR.DAT already exists; use --force to replace it"), std::string::npos) << refused.err;
  EXPECT_TRUE(fs::is_symlink(out_ / "STR.DAT"));
  EXPECT_FALSE(fs::exists(out_ / "EAMVOK.DAT"));

  const ToolResult forced = run_tool("--cells 4 --force");
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out_ / "STR.DAT")));
  EXPECT_EQ(read_back()->atoms.N, 128);
  EXPECT_FALSE(fs::exists(elsewhere)) << "written through the link";
}

// On a full disk the tool fails with the system's reason, and neither file
// is left half-written.
TEST_F(SetupTool, FailsOnAFullDiskLeavingNothing) {
  fs::create_directories(out_);
  fe::testing::SmallDisk disk(out_, 8192);
  if (!disk.mounted()) GTEST_SKIP() << "no small disk to fill here: " << disk.why();
  const ToolResult r = run_tool("--cells 10");  // STR.DAT takes about 40 kB
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("fecascade-setup: error: cannot write '", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_empty(out_));
}

// The widest vacuum the refusal advises is taken, and the program reads
// the box back.
TEST_F(SetupTool, TakesTheWidestVacuumItAdvises) {
  const ToolResult r = run_tool("--cells 4 --vacuum 1e6");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_back()->par.BZ, (2.0 + 1e6 / fe::LATTICE_CONSTANT / 2.0) * fe::LATTICE_CONSTANT);
}

// The library words its errors for any caller: the setting in words, or by
// the names the caller gives; the limits follow from the cut-off and the
// atom index.
TEST(SetupLibrary, NamesTheSettingAsTheCallerDoes) {
  EXPECT_EQ(fesetup::MIN_CELLS, 4);   // 4 x 2.954 A over twice 5.3 A, 3 cells not
  EXPECT_EQ(fesetup::MAX_CELLS, 1023);  // 2 x 1023^3 = 2141198334 atoms, 1024 cells 2^31
  fesetup::Settings s;
  s.cells = 3;
  try {
    fesetup::check(s);
    ADD_FAILURE() << "3 cells accepted";
  } catch (const fesetup::SetupError& e) {
    EXPECT_STREQ(e.what(),
                 "cells per edge 3: at least 4 cells are needed, so that the box edge exceeds twice the 5.3 A cut-off");
    const auto flag = [](fesetup::Setting) { return std::string("-n"); };
    EXPECT_EQ(e.finding().text(flag).rfind("-n 3: at least 4 cells", 0), 0u);
  }
  s.cells = 4;
  s.dt = 1e-15;
  const std::vector<fesetup::Finding> w = fesetup::warnings(s);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].setting, fesetup::Setting::TimeStep);
  EXPECT_EQ(w[0].text(fesetup::setting_in_words).substr(w[0].text(fesetup::setting_in_words).find("; use")),
            "; use time step 1.4e-16 or less");
}

// PKA.DAT is written when the knock-on energy, direction or seed is given,
// with the usual launch for what is not; it reads back as given, a random
// direction is the same for a seed and another for another seed; a PKA.DAT
// the options do not write is never left behind to change the run.
TEST_F(SetupTool, WritesTheKnockOnFileWhenAskedAndNeverLeavesAnEarlierOne) {
  ASSERT_EQ(run_tool("--cells 4").status, 0);
  EXPECT_FALSE(fs::exists(out_ / "PKA.DAT"));

  const ToolResult given = run_tool("--cells 4 --force --pka-energy 5000 --pka-dir 1,1,0 --seed 9");
  ASSERT_EQ(given.status, 0) << given.err;
  EXPECT_NE(given.out.find("; atom 1 launched with 5000 eV along (1,1,0), random start 9; wrote EAMVOK.DAT, STR.DAT "
                           "and PKA.DAT in "),
            std::string::npos)
      << given.out;
  std::optional<fe::KnockOn> k = fe::read_knock_on((out_ / "PKA.DAT").string());
  ASSERT_TRUE(k);
  EXPECT_EQ(k->energy, 5000.0);
  EXPECT_EQ(k->direction, (std::array<double, 3>{1.0, 1.0, 0.0}));
  EXPECT_EQ(k->seed, 9);

  // the seed alone: the usual launch, about 1.45 keV along (0, 1, 1)
  ASSERT_EQ(run_tool("--cells 4 --force --seed 9").status, 0);
  k = fe::read_knock_on((out_ / "PKA.DAT").string());
  ASSERT_TRUE(k);
  EXPECT_NEAR(fe::knock_on_speed(k->energy) / fe::knock_on_launch_speed(), 1.0, 1e-15);
  EXPECT_EQ(k->direction, (std::array<double, 3>{0.0, 1.0, 1.0}));

  std::string first;
  for (const char* seed : {"5", "5", "6"}) {
    SCOPED_TRACE(seed);
    ASSERT_EQ(run_tool(std::string("--cells 4 --force --pka-dir random --seed ") + seed).status, 0);
    k = fe::read_knock_on((out_ / "PKA.DAT").string());
    ASSERT_TRUE(k);
    const auto& d = k->direction;
    EXPECT_NEAR(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), 1.0, 1e-15);
    const std::string text = read_file(out_ / "PKA.DAT");
    if (first.empty())
      first = text;
    else if (std::string(seed) == "5")
      EXPECT_EQ(text, first);
    else
      EXPECT_NE(text, first);
  }

  // Without --force an existing PKA.DAT stops the tool even when it would
  // write none; with it, the earlier one is removed.
  const ToolResult refused = run_tool("--cells 5");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("already exists"), std::string::npos) << refused.err;
  const ToolResult removed = run_tool("--cells 5 --force");
  ASSERT_EQ(removed.status, 0) << removed.err;
  EXPECT_FALSE(fs::exists(fs::symlink_status(out_ / "PKA.DAT")));
  EXPECT_NE(removed.out.find("wrote EAMVOK.DAT and STR.DAT in " + out_.string() + " and removed the earlier PKA.DAT\n"),
            std::string::npos)
      << removed.out;
}

// The new options at values that add nothing (no helium, no layers, no
// vacuum, a cube given as three counts) write the files of a plain run, byte
// for byte, and no PKA.DAT.
TEST_F(SetupTool, NewOptionsThatAddNothingWriteThePlainFiles) {
  ASSERT_EQ(run_tool("--cells 6").status, 0);
  const std::string params = read_file(out_ / "EAMVOK.DAT"), structure = read_file(out_ / "STR.DAT");
  const ToolResult r = run_tool(
      "--force --cells 6,6,6 --he 0 --he-site octa --fixed-layers 0 --boundary-layers 0 --vacuum 0");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(out_ / "EAMVOK.DAT"), params);
  EXPECT_EQ(read_file(out_ / "STR.DAT"), structure);
  EXPECT_FALSE(fs::exists(out_ / "PKA.DAT"));
}

// The settings as text, the form other tools read them in: a point is three
// reals and nothing else, and it and each helium site kind read back as
// written.
TEST(SetupLibrary, PointsAndHeliumSiteKindsReadBackFromText) {
  for (const char* bad : {"", "1,2", "1,2,3,", "1,,3", "1 ,2,3", "1,2,3 ", "a,b,c", "1;2;3", "1,2,3,4"})
    EXPECT_FALSE(fesetup::point_from_text(bad)) << '"' << bad << '"';
  EXPECT_EQ(fesetup::point_from_text("+1.5,-2e-3,0"), (fesetup::Point{1.5, -2e-3, 0.0}));
  const fesetup::Point p{0.1, -1.0 / 3.0, 1e300};
  EXPECT_EQ(fesetup::point_from_text(fesetup::point_text(p)), p);
  for (fesetup::HeliumSite kind :
       {fesetup::HeliumSite::Substitutional, fesetup::HeliumSite::Tetrahedral, fesetup::HeliumSite::Octahedral})
    EXPECT_EQ(fesetup::helium_site_from_name(fesetup::helium_site_name(kind)), kind);
  EXPECT_FALSE(fesetup::helium_site_from_name("tetrahedral"));
}

// A direction drawn at random is uniform on the sphere: over many seeds the
// mean is near zero and each axis takes a third of the squared length.
TEST(SetupLibrary, RandomDirectionsAreUniformOnTheSphere) {
  constexpr int SEEDS = 4000;
  double sum[3] = {}, sum2[3] = {};
  int upper_octant = 0;
  fesetup::Settings s;
  s.pka_dir_random = true;
  for (int seed = 0; seed < SEEDS; ++seed) {
    s.seed = seed;
    const std::array<double, 3> d = fesetup::knock_on(s).direction;
    for (int k = 0; k < 3; ++k) sum[k] += d[k], sum2[k] += d[k] * d[k];
    upper_octant += d[0] > 0 && d[1] > 0 && d[2] > 0;
  }
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(sum[k] / SEEDS, 0.0, 0.03) << "axis " << k;       // sd of the mean 0.009
    EXPECT_NEAR(sum2[k] / SEEDS, 1.0 / 3.0, 0.015) << "axis " << k;  // sd 0.0047
  }
  EXPECT_NEAR(upper_octant / static_cast<double>(SEEDS), 0.125, 0.02);  // sd 0.005
}

// The written inputs drive a short run of the program to a clean end.
TEST_F(SetupTool, ProgramRunsOnTheWrittenInputs) {
  ASSERT_EQ(run_tool("--cells 4 --steps 40 --start 30").status, 0);
  const std::string cmd = "cd '" + out_.string() + "' && '" FECASCADE_BIN "' > console.log 2>&1";
  const int raw = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << read_file(out_ / "console.log");
  for (const char* f : {"fort.66", "fort.19", "ST002.DAT", "fort.99", "fort.8", "fort.33", "STRY50.DAT"})
    EXPECT_GT(fs::file_size(out_ / f), 0u) << f;
}

// ---------------------------------------------------------------------------
// --write-potential and --properties: no run inputs

class SetupPotential : public SetupTool {
 protected:
  // The tool in the scratch folder with these arguments alone (no --dir).
  ToolResult run_alone(const std::string& args) const {
    const fs::path err = dir_ / "stderr.txt", out = dir_ / "stdout.txt";
    const std::string cmd = "cd '" + dir_.string() + "' && '" + setup_tool().string() + "' " + args + " > '" +
                            out.string() + "' 2> '" + err.string() + "'";
    const int raw = std::system(cmd.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(err), read_file(out)};
  }
  // The folder's names beside the tool's own output files.
  std::vector<std::string> written() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename() != "stderr.txt" && e.path().filename() != "stdout.txt") names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(SetupPotential, WritesTheBuiltInPotentialInTheFormItsNameSays) {
  for (const char* name : {"builtin.eam.alloy", "builtin.eam.fs"}) {
    SCOPED_TRACE(name);
    const ToolResult r = run_alone(std::string("--write-potential ") + name);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(std::string("wrote ") + name), std::string::npos) << r.out;
    const fe::TabulatedPotential t = fe::TabulatedPotential::load((dir_ / name).string(), {"Fe", "He"});
    EXPECT_EQ(t.file().form(), fe::setfl_form_of(name));
    EXPECT_NEAR(t.mass(1), fe::ATOM_MASS, 1e-15 * fe::ATOM_MASS);
  }
  EXPECT_EQ(written(), (std::vector<std::string>{"builtin.eam.alloy", "builtin.eam.fs"}));  // nothing else
}

TEST_F(SetupPotential, RefusesWithNothingWritten) {
  fe::testing::write_file(dir_ / "old.eam.fs", "an earlier file\n");
  struct Case {
    const char* what;
    std::string args, message;
  } cases[] = {
      {"name of no form", "--write-potential pot.eam", "its name must end in .eam.fs"},
      {"existing file", "--write-potential old.eam.fs", "old.eam.fs already exists; use --force to replace it"},
      {"a run option beside it", "--write-potential new.eam.fs --cells 4", "--cells does not go with --write-potential"},
      {"a protocol option beside it", "--write-potential new.eam.fs --a0 2.9", "--a0 does not go with --write-potential"},
      {"--dir beside it", "--write-potential new.eam.fs --dir x", "--dir does not go with --write-potential"},
      {"both modes", "--write-potential new.eam.fs --properties", "give one"},
      {"a file without its elements", "--properties old.eam.fs", "needs --elements"},
      {"elements without a file", "--elements Fe", "--elements Fe needs --potential FILE or --properties FILE"},
      {"--force with --properties", "--properties --force", "--force does not go with --properties"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ToolResult r = run_alone(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(written(), std::vector<std::string>{"old.eam.fs"});
    EXPECT_EQ(read_file(dir_ / "old.eam.fs"), "an earlier file\n");
  }
  // --force replaces it, whole
  const ToolResult r = run_alone("--write-potential old.eam.fs --force");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NO_THROW(fe::TabulatedPotential::load((dir_ / "old.eam.fs").string(), {"Fe"}));
  EXPECT_EQ(written(), std::vector<std::string>{"old.eam.fs"});  // no temporary left
}

TEST_F(SetupPotential, PrintsThePropertiesOfTheBuiltInPotentialAndOfAFile) {
  const ToolResult builtin = run_alone("--properties");
  ASSERT_EQ(builtin.status, 0) << builtin.err;
  EXPECT_NE(builtin.out.find("lattice constant at zero pressure: 2.94292"), std::string::npos) << builtin.out;
  EXPECT_NE(builtin.out.find("cohesive energy: 3.63901"), std::string::npos) << builtin.out;
  EXPECT_NE(builtin.out.find("2.95432186126709 A: -1.669"), std::string::npos) << builtin.out;
  ASSERT_EQ(run_alone("--write-potential b.eam.alloy").status, 0);
  const ToolResult file = run_alone("--properties b.eam.alloy --elements Fe");
  ASSERT_EQ(file.status, 0) << file.err;
  EXPECT_NE(file.out.find("b.eam.alloy, element Fe"), std::string::npos) << file.out;
  EXPECT_NE(file.out.find("lattice constant at zero pressure: 2.94292"), std::string::npos) << file.out;
  const ToolResult missing = run_alone("--properties b.eam.alloy --elements W");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("has no element W"), std::string::npos) << missing.err;
}

}  // namespace
