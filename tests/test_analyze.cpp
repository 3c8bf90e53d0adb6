// The analysis tool: nearest-site search, Wigner-Seitz counts on constructed
// frames, its outputs for a real run read back by ASE, and the report page
// rendered by a headless browser.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <thread>

#include "../tools/analyze/sites.hpp"
#include "analyze/estimates.hpp"
#include "analyze_support.hpp"
#include "child_run.hpp"
#include "core/state.hpp"
#include "driver/input.hpp"
#include "driver/run.hpp"

using namespace viz_test;

namespace {

constexpr double A0 = fe::LATTICE_CONSTANT;
constexpr double PKA_SPEED = fe::LAUNCH_SPEED;

std::size_t brute_force_nearest(const std::vector<fea::Vec3>& sites, const fea::Box& box, const fea::Vec3& p) {
  std::size_t best = 0;
  double best_d2 = std::numeric_limits<double>::infinity();
  for (std::size_t s = 0; s < sites.size(); ++s) {
    const double d2 = box.distance2(p, sites[s]);
    if (d2 < best_d2) best = s, best_d2 = d2;
  }
  return best;
}

}  // namespace

// The cell-list search must find exactly the site a full scan finds, also
// for points just outside the box, in boxes of one or a few cells per axis
// and for sites that are not on a lattice.
TEST(NearestSite, AgreesWithFullScan) {
  struct Case {
    const char* name;
    fea::Box box;
    int sites;
  } cases[] = {
      {"random sites, box of many cells", {5.0, 6.0, 4.0}, 300},
      {"elongated box, one or two cells across", {15.0, 2.0, 2.0}, 40},
      {"two sites, a single cell", {3.0, 3.0, 3.0}, 2},
      {"one site", {3.0, 2.0, 1.0}, 1},
  };
  std::mt19937_64 rng(12345);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uniform_real_distribution<double> ux(-c.box.hx, c.box.hx), uy(-c.box.hy, c.box.hy), uz(-c.box.hz, c.box.hz);
    std::vector<fea::Vec3> sites;
    for (int i = 0; i < c.sites; ++i) sites.push_back({ux(rng), uy(rng), uz(rng)});
    const fea::SiteGrid grid(sites, c.box);
    std::uniform_real_distribution<double> out(-1.0, 1.0);
    for (int q = 0; q < 3000; ++q) {
      fea::Vec3 p{ux(rng), uy(rng), uz(rng)};
      if (q % 5 == 0) p.x = (q % 2 ? c.box.hx : -c.box.hx) + 0.3 * out(rng);  // near or past a face
      ASSERT_EQ(grid.nearest(p), brute_force_nearest(sites, c.box, p)) << "query " << q << " at " << p.x << " " << p.y << " " << p.z;
    }
  }
}

// Runs tests/check_extxyz.py on a run folder; returns what it printed.
static std::string check_with_ase(const fs::path& dir) {
  if (!fs::exists("/usr/bin/python3")) return "needs /usr/bin/python3 with python3-ase (make deps)";
  const fs::path script = fs::path(FECASCADE_TEST_DIR) / "check_extxyz.py";
  const fs::path out = dir / "ase.out";
  run_shell("/usr/bin/python3 " + shell_quoted(script) + " " + shell_quoted(dir) + " > " + shell_quoted(out) + " 2>&1");
  return read_text(out);
}

// Constructed snapshots of a 4x4x4-cell crystal, one per case, analysed in
// one go; each row of defects.csv must give the case's defect count.
TEST(AnalyzeTool, WignerSeitzCountsOfConstructedFrames) {
  TempDir dir;
  const int cells = 4;
  const double half = cells / 2.0 * A0;
  fe::testing::write_crystal_inputs(dir.path(), 80);  // one snapshot per case below
  const std::vector<Site> lattice = to_angstrom(bcc_sites(cells));

  // Atom 5 moved next to the body centre of its cell, a site that atom 6
  // holds: its own site is left empty and the body-centre site has two.
  const std::size_t moved = 4;
  std::vector<Site> interstitial = lattice;
  interstitial[moved] = {lattice[moved][0] + 0.5 * A0, lattice[moved][1] + 0.5 * A0, lattice[moved][2] + 0.1 * A0};

  // The atoms nearest the +x face step 0.3 lattice constants across it: one
  // written wrapped to the far side, one still outside the box.
  std::vector<Site> crossed = lattice;
  std::vector<std::size_t> at_face;
  for (std::size_t i = 0; i < lattice.size(); ++i)
    if (lattice[i][0] > half - 0.3 * A0) at_face.push_back(i);
  ASSERT_GE(at_face.size(), 3u);
  crossed[at_face[0]][0] += 0.3 * A0 - 2.0 * half;
  crossed[at_face[1]][0] += 0.3 * A0;

  // Every coordinate shaken by up to 0.3 A: all atoms stay on their sites.
  std::vector<Site> noisy = lattice;
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> shake(-0.3, 0.3);
  for (Site& p : noisy)
    for (double& c : p) c += shake(rng);

  // Atoms on the faces and just outside them, as far as the run's wrap
  // tolerance lets them be, one within ASE's wrap tolerance of a face and
  // three a few nanometres' millionths below a face, which must not print
  // as a negative coordinate or as the edge.
  std::vector<Site> on_faces = lattice;
  ASSERT_GE(at_face.size(), 5u);
  on_faces[at_face[0]][0] = half;
  on_faces[at_face[1]][0] = half + 2e-5;
  on_faces[at_face[2]][0] = half - 0.5e-7 * 2.0 * half;
  on_faces[at_face[3]][0] = half - 6e-9;
  on_faces[at_face[4]][0] = half - 3e-9;
  for (int axis : {1, 2}) {  // the first atom by the low face of y, of z
    std::size_t i = 0;
    while (lattice[i][axis] > -half + 0.3 * A0) ++i;
    on_faces[i][axis] = axis == 1 ? -half : -half - 2e-5;
  }
  std::size_t last_by_low_x = lattice.size() - 1;
  while (lattice[last_by_low_x][0] > -half + 0.3 * A0) --last_by_low_x;
  on_faces[last_by_low_x][0] = -half - 3e-9;

  struct Case {
    const char* name;
    const std::vector<Site>& frame;
    int vacancies, interstitials;
  } cases[] = {{"one atom on an interstitial site", interstitial, 1, 1},
               {"atoms across a box face", crossed, 0, 0},
               {"perfect lattice with noise", noisy, 0, 0},
               {"atoms on and at the faces", on_faces, 0, 0}};

  std::string log;
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    write_snapshot(dir.path() / fe::snapshot_name(static_cast<int>(k + 1)), cases[k].frame);
    fe::append_summary_record(log, static_cast<int>(20 * (k + 1)), 0.0, PKA_SPEED, PKA_SPEED, static_cast<int>(k), 7);
    log += "\r\n";
  }
  write_text(dir.path() / "fort.99", log);

  ASSERT_EQ(run_analyze(dir.path()), 0) << read_text(dir.path() / "analyze.err");
  const auto rows = csv_rows(dir.path() / "defects.csv");
  ASSERT_EQ(rows.size(), std::size(cases));
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].name);
    ASSERT_EQ(rows[k].size(), 13u);
    EXPECT_EQ(rows[k][1], std::to_string(20 * (k + 1)));                   // step
    EXPECT_DOUBLE_EQ(std::stod(rows[k][0]), 20 * (k + 1) * 1e-16 * 1e12);  // ps
    EXPECT_EQ(std::stoi(rows[k][2]), cases[k].vacancies);
    EXPECT_EQ(std::stoi(rows[k][3]), cases[k].interstitials);
    EXPECT_EQ(std::stoi(rows[k][4]), static_cast<int>(k));  // NDFUN, from the run's log
    EXPECT_EQ(std::stoi(rows[k][5]), 7);
    EXPECT_NEAR(std::stod(rows[k][6]), 1449.26, 0.01);  // launch energy: 9.288e-23 g * 2.5e29 A^2/s^2 in eV
  }

  // In the trajectory, the wrapped atom's displacement is its step across
  // the face, not a box length.
  const std::string xyz = read_text(dir.path() / "cascade.extxyz");
  const std::string id = std::to_string(at_face[0] + 1);
  const std::size_t frame2 = xyz.find("Step=40 ");
  ASSERT_NE(frame2, std::string::npos);
  const std::string tail = " " + id + " 1 ";
  std::size_t line = xyz.find('\n', frame2) + 1;
  std::string displacement;
  while (line < xyz.size() && displacement.empty()) {
    const std::size_t end = xyz.find('\n', line);
    const std::string text = xyz.substr(line, end - line);
    const std::size_t hit = text.rfind(tail);
    if (text.rfind("Fe ", 0) == 0 && hit != std::string::npos) displacement = text.substr(hit + tail.size());
    line = end + 1;
  }
  ASSERT_FALSE(displacement.empty()) << "atom " << id << " not found in the frame at step 40";
  EXPECT_NEAR(std::stod(displacement), 0.3 * A0, 1e-5);

  // Every coordinate lies in the cell [0, L) as printed; the header gives
  // the unit of the time.
  std::istringstream frames(xyz);
  std::string text;
  int lines_checked = 0;
  while (std::getline(frames, text)) {
    if (text.rfind("Lattice=", 0) == 0) {
      EXPECT_NE(text.find(" Time_unit=ps "), std::string::npos) << text;
      continue;
    }
    if (text.rfind("Fe ", 0) != 0) continue;
    std::istringstream fields(text.substr(3));
    for (int axis = 0; axis < 3; ++axis) {
      std::string c;
      fields >> c;
      EXPECT_TRUE(c[0] != '-' && std::stod(c) < 2.0 * half) << text;
    }
    ++lines_checked;
  }
  EXPECT_EQ(lines_checked, 128 * static_cast<int>(std::size(cases) + 1));

  // Read by ASE, every frame holds the snapshot's positions, and wrap()
  // leaves them where they are, the atoms at the faces included.
  EXPECT_EQ(check_with_ase(dir.path()), std::to_string(std::size(cases) + 1) + " frames ok\n");
}

// Three constructed snapshots of a 6x6x6-cell crystal (432 sites, edges of
// 6 a0), analysed once for the tests below. An atom taken off its site is
// put at another site plus (0.3, 0.3, 0) a0: that site is still the nearest,
// but its own atom is nearer, so the moved atom is the interstitial, drawn
// where it is, and its own site the vacancy. Atom 1 creeps along x by 0.1 a0
// per snapshot, staying on its site; atom 101 is helium.
//   step 20: one Frenkel pair;
//   step 40, the peak: a divacancy (second neighbours, a0 apart), a
//     di-interstitial (a0 apart) and two Frenkel pairs far from all else;
//   step 60, the end: a divacancy and a di-interstitial each across a
//     periodic face, and a Frenkel pair.
class ConstructedDamage : public ::testing::Test {
 protected:
  struct Move {
    Site from, to;  // lattice units: the site left, the site the atom goes next to
  };
  static inline const std::vector<std::vector<Move>> FRAMES = {
      {{{-0.75, -0.75, -0.75}, {1.25, 1.25, 1.25}}},
      {{{-0.75, -0.75, -0.75}, {-1.75, 1.25, 1.25}},
       {{0.25, -0.75, -0.75}, {-0.75, 1.25, 1.25}},
       {{1.25, 1.25, 1.25}, {-1.75, -1.75, 2.25}},
       {{2.25, -2.75, 2.25}, {1.25, -1.75, -1.75}}},
      {{{-2.75, 0.25, 0.25}, {0.25, 2.25, -1.75}},
       {{2.25, 0.25, 0.25}, {0.25, -2.75, -1.75}},
       {{-0.75, -0.75, -0.75}, {1.25, 1.25, 1.25}}},
  };
  static constexpr int CELLS = 6;
  static constexpr std::size_t HELIUM_ATOM = 100;

  static void SetUpTestSuite() {
    dir_ = new TempDir;
    fe::StructureContent crystal = fe::testing::bcc_crystal(CELLS);
    crystal.atoms[HELIUM_ATOM].species = fe::HELIUM;
    fe::testing::write_inputs(dir_->path(), fe::testing::run_parameters(20 * static_cast<int>(FRAMES.size()), 1000),
                              crystal);
    std::string log;
    for (std::size_t k = 0; k < FRAMES.size(); ++k) {
      write_snapshot(dir_->path() / fe::snapshot_name(static_cast<int>(k + 1)), frame(k));
      fe::append_summary_record(log, static_cast<int>(20 * (k + 1)), 0.0, PKA_SPEED, PKA_SPEED, 0, 0);
      log += "\r\n";
    }
    write_text(dir_->path() / "fort.99", log);
    status_ = run_analyze(dir_->path());
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { ASSERT_EQ(status_, 0) << read_text(dir_->path() / "analyze.err"); }

  static std::size_t index_of(const Site& s) {
    const std::vector<Site> sites = bcc_sites(CELLS);
    return static_cast<std::size_t>(std::find(sites.begin(), sites.end(), s) - sites.begin());
  }
  static Site angstrom(const Site& s, double dx = 0.0, double dy = 0.0) {
    return {(s[0] + dx) * A0, (s[1] + dy) * A0, s[2] * A0};
  }
  // Snapshot k (from 0) in Angstrom.
  static std::vector<Site> frame(std::size_t k) {
    std::vector<Site> atoms = to_angstrom(bcc_sites(CELLS));
    for (const Move& m : FRAMES[k]) atoms[index_of(m.from)] = angstrom(m.to, 0.3, 0.3);
    atoms[0][0] += 0.1 * A0 * static_cast<double>(k + 1);
    return atoms;
  }
  // The moves of snapshot k in atom order, which is also the order of the sites they leave.
  static std::vector<Move> moves(std::size_t k) {
    std::vector<Move> m = FRAMES[k];
    std::sort(m.begin(), m.end(), [](const Move& a, const Move& b) { return index_of(a.from) < index_of(b.from); });
    return m;
  }
  static const fs::path& dir() { return dir_->path(); }

  static inline TempDir* dir_ = nullptr;
  static inline int status_ = -1;
};

// Each snapshot's row gives its clusters: how many of each kind, the
// largest, and the share in clusters of two or more; clusters.csv lists
// those of the last one, each centre taken through the face and brought
// back into the box.
TEST_F(ConstructedDamage, ClusterColumnsAndTableOfTheLastSnapshot) {
  const std::string header = read_text(dir() / "defects.csv").substr(0, read_text(dir() / "defects.csv").find('\n'));
  EXPECT_EQ(header, "time_ps,step,vacancies,interstitials,ndfun,ndfun2,pka_kinetic_ev,vacancy_clusters,"
                    "interstitial_clusters,largest_vacancy_cluster,largest_interstitial_cluster,"
                    "clustered_vacancy_fraction,clustered_interstitial_fraction,helium_on_sites,helium_between_sites");
  struct Row {
    int defects, clusters, largest;
    double fraction;
  } want[] = {{1, 1, 1, 0.0}, {4, 3, 2, 0.5}, {3, 2, 2, 2.0 / 3.0}};
  const auto rows = csv_rows(dir() / "defects.csv");
  ASSERT_EQ(rows.size(), std::size(want));
  for (std::size_t k = 0; k < rows.size(); ++k) {
    SCOPED_TRACE("snapshot " + std::to_string(k + 1));
    ASSERT_EQ(rows[k].size(), 15u);
    EXPECT_EQ(std::stoi(rows[k][2]), want[k].defects);  // vacancies
    EXPECT_EQ(std::stoi(rows[k][3]), want[k].defects);  // interstitials
    EXPECT_EQ(rows[k][13], "1");                        // the helium atom on its site
    EXPECT_EQ(rows[k][14], "0");
    for (int kind = 0; kind < 2; ++kind) {
      EXPECT_EQ(std::stoi(rows[k][7 + kind]), want[k].clusters);
      EXPECT_EQ(std::stoi(rows[k][9 + kind]), want[k].largest);
      EXPECT_NEAR(std::stod(rows[k][11 + kind]), want[k].fraction, 1e-9);
    }
  }

  std::istringstream table(read_text(dir() / "clusters.csv"));
  std::string line;
  std::getline(table, line);
  EXPECT_EQ(line, "kind,size,x,y,z");
  struct Cluster {
    std::string kind;
    int size;
    Site centre;  // lattice units
  } clusters[] = {
      {"vacancy", 2, {2.75, 0.25, 0.25}},         // at -2.75 and 2.25: the mean through the x face
      {"vacancy", 1, {-0.75, -0.75, -0.75}},
      {"interstitial", 2, {0.55, -2.95, -1.75}},  // at y 2.55 and -2.45: through the y face
      {"interstitial", 1, {1.55, 1.55, 1.25}},
  };
  for (const Cluster& c : clusters) {
    SCOPED_TRACE(c.kind + " " + std::to_string(c.size));
    ASSERT_TRUE(std::getline(table, line));
    std::istringstream cells(line);
    std::string kind, size, x, y, z;
    std::getline(cells, kind, ',');
    std::getline(cells, size, ',');
    std::getline(cells, x, ',');
    std::getline(cells, y, ',');
    std::getline(cells, z, ',');
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(size, std::to_string(c.size));
    EXPECT_NEAR(std::stod(x), c.centre[0] * A0, 1e-4);
    EXPECT_NEAR(std::stod(y), c.centre[1] * A0, 1e-4);
    EXPECT_NEAR(std::stod(z), c.centre[2] * A0, 1e-4);
  }
  EXPECT_FALSE(std::getline(table, line)) << "an extra row: " << line;
}

// The report shows the peak (step 40) and the end (step 60): in each x-y
// panel the vacancies at the sites left, the interstitials at the moved
// atoms, the moved atoms as displaced, the helium atom at its site and atom
// 1's path ending where atom 1 is in that snapshot; the summary gives the
// clusters and the page states the rule.
TEST_F(ConstructedDamage, PicturesOfThePeakAndTheEndMarkTheDefects) {
  const std::string page = read_text(dir() / "report.html");
  struct Case {
    const char* id;
    std::size_t frame;
    const char* title;
  } cases[] = {{"peak", 1, "At the peak of the Frenkel pairs: step 40, 0.004 ps, 4 Frenkel pairs"},
               {"end", 2, "At the end: step 60, 0.006 ps, 3 Frenkel pairs"}};
  auto xy = [](const Site& s) { return Point{s[0], -s[1]}; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const std::string svg = picture_of(page, c.id);
    ASSERT_FALSE(svg.empty());
    EXPECT_NE(svg.find(std::string("<title>") + c.title + "</title>"), std::string::npos);
    std::vector<Point> vacancies, interstitials;
    for (const Move& m : moves(c.frame)) {
      vacancies.push_back(xy(angstrom(m.from)));
      interstitials.push_back(xy(angstrom(m.to, 0.3, 0.3)));
    }
    expect_points(markers(svg, "x-y", "vacancies"), vacancies);
    expect_points(markers(svg, "x-y", "interstitials"), interstitials);
    expect_points(markers(svg, "x-y", "helium"), {xy(to_angstrom(bcc_sites(CELLS))[HELIUM_ATOM])});
    std::vector<Point> displaced;
    for (const std::string& t : tags(groups_of(panel_of(svg, "x-y"), "displaced"), "circle"))
      displaced.push_back({number(t, "cx"), number(t, "cy")});
    std::sort(displaced.begin(), displaced.end(), [](const Point& a, const Point& b) { return a.x < b.x; });
    std::sort(interstitials.begin(), interstitials.end(), [](const Point& a, const Point& b) { return a.x < b.x; });
    expect_points(displaced, interstitials);
    std::vector<Point> path_end;
    for (const std::string& t : tags(panel_of(svg, "x-y"), "use"))
      if (attr(t, "class") == "path-end") path_end.push_back({number(t, "x"), number(t, "y")});
    expect_points(path_end, {xy(frame(c.frame)[0])});
  }
  for (const char* text :
       {"<th>Vacancy clusters at the end</th><td>2 (the largest of 2; 66.7 % in clusters of two or more)</td>",
        "<th>Interstitial clusters at the peak</th><td>3 (the largest of 2; 50 % in clusters of two or more)</td>",
        "<th>Cluster sizes at the end</th><td>vacancies: 1 single, 1 of 2; interstitials: 1 single, 1 of 2</td>",
        "two vacancies belong to one cluster when their sites are within the second-neighbour distance",
        "two interstitials when the extra atoms are within the third-neighbour distance"})
    EXPECT_NE(page.find(text), std::string::npos) << text;
}

// Helium counted apart from the crystal's lattice sites, on constructed
// snapshots of a 4x4x4-cell crystal: one helium atom in place of an iron
// atom (its site is a lattice site), one on a tetrahedral and one on an
// octahedral site (their starting positions are not). Each row of
// defects.csv must give the case's vacancies, self-interstitials and helium
// on a lattice site and between sites.
TEST(AnalyzeTool, HeliumIsCountedApartFromTheLatticeSites) {
  TempDir dir;
  const int cells = 4;
  const std::vector<Site> sites = bcc_sites(cells);
  auto site_index = [&sites](const Site& s) {
    return static_cast<std::size_t>(std::find(sites.begin(), sites.end(), s) - sites.begin());
  };
  auto plus = [](const Site& s, double dx, double dy, double dz) { return Site{s[0] + dx, s[1] + dy, s[2] + dz}; };
  const Site corner = {-0.75, -0.75, -0.75}, other_corner = {0.25, 0.25, 0.25};
  const std::size_t substitutional = site_index({1.25, 1.25, 1.25});
  const std::size_t near_tetra = site_index(corner);  // an iron atom next to the tetrahedral helium
  const std::size_t leaving = site_index({-1.75, 1.25, -1.75});
  ASSERT_LT(std::max({substitutional, near_tetra, leaving}), sites.size());
  const std::size_t tetra = sites.size(), octa = sites.size() + 1;  // the two helium atoms added

  fe::StructureContent crystal = fe::testing::bcc_crystal(cells);
  crystal.atoms[substitutional].species = fe::HELIUM;
  const Site tetra_site = plus(corner, 0.5, 0.25, 0.0), octa_site = plus(other_corner, 0.5, 0.0, 0.0);
  for (const Site& h : {tetra_site, octa_site}) crystal.atoms.push_back({h[0], h[1], h[2], fe::HELIUM, fe::FREE});
  std::vector<Site> start = sites;
  start.push_back(tetra_site);
  start.push_back(octa_site);
  fe::testing::write_inputs(dir.path(), fe::testing::run_parameters(80), crystal);

  // The tetrahedral helium gone far away and the iron atom beside its
  // starting position moved 0.6 of the way there: nearer to it (0.66 A)
  // than to its own site (0.99 A), still in its own site's cell.
  std::vector<Site> helium_gone = start;
  helium_gone[tetra] = plus({1.25, -1.75, 0.25}, 0.5, 0.25, 0.0);
  helium_gone[near_tetra] = plus(corner, 0.6 * 0.5, 0.6 * 0.25, 0.0);
  // An iron atom knocked next to another site, where that site's own atom
  // is nearer, and the octahedral helium on the site it left.
  std::vector<Site> helium_in_vacancy = start;
  helium_in_vacancy[leaving] = plus({1.25, -0.75, 0.25}, 0.3, 0.3, 0.0);
  helium_in_vacancy[octa] = sites[leaving];
  // The substitutional helium off to a tetrahedral site far from its own.
  std::vector<Site> helium_off_its_site = start;
  helium_off_its_site[substitutional] = plus({-1.75, -1.75, 1.25}, 0.5, 0.25, 0.0);

  struct Case {
    const char* name;
    const std::vector<Site>& frame;
    int vacancies, interstitials, helium_on_sites, helium_between_sites;
  } cases[] = {{"the start", start, 0, 0, 1, 2},
               {"an iron atom by the empty start of the tetrahedral helium", helium_gone, 0, 0, 1, 2},
               {"helium in the vacancy of a knocked iron atom", helium_in_vacancy, 0, 1, 2, 1},
               {"the substitutional helium off its site", helium_off_its_site, 1, 0, 0, 3}};
  std::string log;
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    write_snapshot(dir.path() / fe::snapshot_name(static_cast<int>(k + 1)), to_angstrom(cases[k].frame));
    fe::append_summary_record(log, static_cast<int>(20 * (k + 1)), 0.0, PKA_SPEED, PKA_SPEED, 0, 0);
    log += "\r\n";
  }
  write_text(dir.path() / "fort.99", log);

  ASSERT_EQ(run_analyze(dir.path()), 0) << read_text(dir.path() / "analyze.err");
  const auto rows = csv_rows(dir.path() / "defects.csv");
  ASSERT_EQ(rows.size(), std::size(cases));
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].name);
    ASSERT_EQ(rows[k].size(), 15u);
    EXPECT_EQ(std::stoi(rows[k][2]), cases[k].vacancies);
    EXPECT_EQ(std::stoi(rows[k][3]), cases[k].interstitials);
    EXPECT_EQ(std::stoi(rows[k][13]), cases[k].helium_on_sites);
    EXPECT_EQ(std::stoi(rows[k][14]), cases[k].helium_between_sites);
  }
  const std::string page = read_text(dir.path() / "report.html");
  EXPECT_NE(page.find("<tr><th>Helium at the end</th><td>0 on lattice sites, 3 between sites</td></tr>"),
            std::string::npos);
  EXPECT_NE(page.find("against the lattice sites of the crystal"), std::string::npos);
}

// The positions of a snapshot file, Angstrom.
std::vector<fea::Vec3> snapshot_positions(const fs::path& file) {
  std::istringstream in(read_text(file));
  std::vector<fea::Vec3> atoms;
  fea::Vec3 p;
  while (in >> p.x >> p.y >> p.z) atoms.push_back(p);
  return atoms;
}

// The counts of one frame by a full scan: every atom on its nearest site;
// a site without iron but with helium holds one helium atom.
struct LatticeCount {
  int vacancies = 0, interstitials = 0, helium_on_sites = 0, helium_between_sites = 0;
};
LatticeCount count_against(const std::vector<fea::Vec3>& sites, const fea::Box& box, const std::vector<fea::Vec3>& atoms,
                           const std::vector<bool>& helium) {
  std::vector<char> iron_on(sites.size(), 0), helium_on(sites.size(), 0);
  int iron = 0, he = 0;
  for (std::size_t a = 0; a < atoms.size(); ++a) {
    const std::size_t s = brute_force_nearest(sites, box, atoms[a]);
    (helium[a] ? helium_on : iron_on)[s] = 1;
    (helium[a] ? he : iron) += 1;
  }
  LatticeCount c;
  int held_by_iron = 0;
  for (std::size_t s = 0; s < sites.size(); ++s) {
    held_by_iron += iron_on[s];
    c.helium_on_sites += !iron_on[s] && helium_on[s];
    c.vacancies += !iron_on[s] && !helium_on[s];
  }
  c.interstitials = iron - held_by_iron;
  c.helium_between_sites = he - c.helium_on_sites;
  return c;
}

// A 3 keV cascade beside six helium atoms on tetrahedral sites: at every
// snapshot the analysis gives the counts of a full scan against the
// crystal's lattice sites (the iron atoms' starting sites), and the run is
// one where counting against every starting position, helium's included,
// gives other numbers.
TEST(AnalyzeTool, CascadeNearInterstitialHeliumCountedAgainstTheLatticeSites) {
  TempDir dir;
  const fs::path setup = build_dir() / "tools" / "fecascade-setup";
  ASSERT_EQ(run_shell(shell_quoted(setup) + " --dir " + shell_quoted(dir.path()) +
                      " --cells 10 --steps 400 --he 6 --he-site tetra --he-near 0.25,1.5,1.5 --pka 0.25,0.25,0.25"
                      " --pka-energy 3000 --dt 7e-17 --seed 2 > /dev/null"),
            0);
  ASSERT_EQ(run_cascade(dir.path()), 0) << read_text(dir.path() / "stderr.log");
  ASSERT_EQ(run_analyze(dir.path()), 0) << read_text(dir.path() / "analyze.err");

  fe::StatePtr s = fe::make_state();
  fe::read_parameters(*s, (dir.path() / "EAMVOK.DAT").string());
  fe::read_structure(*s, (dir.path() / "STR.DAT").string());
  const fea::Box box{s->par.BX, s->par.BY, s->par.BZ};
  std::vector<fea::Vec3> lattice, starts;
  std::vector<bool> helium;
  for (int i = 1; i <= s->atoms.N; ++i) {
    const fea::Vec3 p{s->atoms.XREF[i], s->atoms.YREF[i], s->atoms.ZREF[i]};
    helium.push_back(s->atoms.ITYPE[i] == fe::HELIUM);
    starts.push_back(p);
    if (!helium.back()) lattice.push_back(p);
  }
  ASSERT_EQ(lattice.size() + 6, starts.size());

  const auto rows = csv_rows(dir.path() / "defects.csv");
  ASSERT_EQ(rows.size(), 20u);
  int differs_from_every_start = 0;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    SCOPED_TRACE("snapshot " + std::to_string(k + 1));
    const std::vector<fea::Vec3> atoms = snapshot_positions(dir.path() / fe::snapshot_name(static_cast<int>(k + 1)));
    ASSERT_EQ(atoms.size(), starts.size());
    const LatticeCount want = count_against(lattice, box, atoms, helium);
    ASSERT_EQ(rows[k].size(), 15u);
    EXPECT_EQ(std::stoi(rows[k][2]), want.vacancies);
    EXPECT_EQ(std::stoi(rows[k][3]), want.interstitials);
    EXPECT_EQ(std::stoi(rows[k][13]), want.helium_on_sites);
    EXPECT_EQ(std::stoi(rows[k][14]), want.helium_between_sites);
    const LatticeCount all = count_against(starts, box, atoms, std::vector<bool>(atoms.size(), false));
    differs_from_every_start += all.vacancies != want.vacancies;
  }
  EXPECT_GT(differs_from_every_start, 0) << "the run shows no difference the test could catch";
}

// Spoils a file of a run as damage would, keeping its time: a file changed
// after the run wrote its final structure is not the run's.
void spoil_keeping_time(const fs::path& file, const std::function<void()>& spoil) {
  const auto written = fs::last_write_time(file);
  spoil();
  fs::last_write_time(file, written);
}

// Puts a byte in place of the one at `offset`.
void put_byte(const fs::path& file, std::size_t offset, char byte) {
  spoil_keeping_time(file, [&] {
    std::string text = read_text(file);
    text.at(offset) = byte;
    write_text(file, text);
  });
}

// Puts `text` in place of the bytes from `offset` on.
void put_text(const fs::path& file, std::size_t offset, const std::string& text) {
  spoil_keeping_time(file, [&] {
    std::string content = read_text(file);
    content.replace(offset, text.size(), text);
    write_text(file, content);
  });
}

void cut_to(const fs::path& file, std::uintmax_t bytes) {
  spoil_keeping_time(file, [&] { fs::resize_file(file, bytes); });
}

// Shifts a file's time by `seconds` from that of STR.DAT.
void date_from_inputs(const fs::path& file, int seconds) {
  fs::last_write_time(file, fs::last_write_time(file.parent_path() / "STR.DAT") + std::chrono::seconds(seconds));
}

const char* const OUTPUTS[] = {"cascade.extxyz", "defects.csv", "clusters.csv", "report.html"};

// A finished run of 60 steps (three snapshots, the analysis from step 41),
// spoiled in one way per case and analysed. A fault in a file of the run is
// an error naming the file and line, except in the last record or snapshot
// of an unfinished run; files that are not the run's are left out with a
// warning. A failed analysis leaves the outputs of an earlier one as they
// were; none leaves a temporary.
TEST(AnalyzeTool, ReadsTheRunsFilesStrictlyAndOnlyThose) {
  TempDir run;
  fe::testing::write_crystal_inputs(run.path(), 60, 41);
  ASSERT_EQ(run_cascade(run.path()), 0) << read_text(run.path() / "stderr.log");
  fs::remove(run.path() / "console.log");
  fs::remove(run.path() / "stderr.log");

  struct Case {
    const char* name;
    std::function<void(const fs::path&)> spoil;
    int status;
    const char* message;  // part of standard error ("": nothing there)
    int rows;             // rows of defects.csv after a successful analysis
    std::function<void(const fs::path&)> check = nullptr;
  };
  auto unfinished = [](const fs::path& d) { fs::remove(d / "STRY50.DAT"); };
  auto report_lacks = [](const char* part) {
    return [part](const fs::path& d) { EXPECT_EQ(read_text(d / "report.html").find(part), std::string::npos) << part; };
  };
  const Case cases[] = {
      {"the run as it is", [](const fs::path&) {}, 0, "", 3},
      {"a NUL byte in fort.66", [](const fs::path& d) { put_byte(d / "fort.66", 38 * 20 + 10, '\0'); }, 1,
       "fecascade-analyze: error: fort.66 line 21: a NUL byte in column 11", 0},
      {"fort.19 records out of step order",
       [](const fs::path& d) {
         spoil_keeping_time(d / "fort.19", [&] {
           std::string t = read_text(d / "fort.19");
           std::swap_ranges(t.begin() + 88 * 4, t.begin() + 88 * 5, t.begin() + 88 * 5);
           write_text(d / "fort.19", t);
         });
       },
       1, "fort.19 line 9: a record for step 5 where step 4 was due", 0},
      {"a record of a finished run cut short", [](const fs::path& d) { cut_to(d / "fort.66", 38 * 30 + 20); }, 1,
       "fort.66 line 31: the line is cut short", 0},
      {"a snapshot of a finished run cut short", [](const fs::path& d) { cut_to(d / "ST002.DAT", 74 * 50); }, 1,
       "ST002.DAT line 51: the file ends after 50 of 128 atoms", 0},
      {"NaN for a coordinate", [](const fs::path& d) { put_text(d / "ST002.DAT", 74 * 4, std::string(21, ' ') + "NaN"); },
       1, "fecascade-analyze: error: ST002.DAT line 5: column 1: 'NaN' is not a number", 0},
      {"Infinity for a coordinate",
       [](const fs::path& d) { put_text(d / "ST002.DAT", 74 * 6 + 24, std::string(16, ' ') + "Infinity"); }, 1,
       "ST002.DAT line 7: column 25: 'Infinity' is not a number", 0},
      {"a coordinate far outside the box",
       [](const fs::path& d) { put_text(d / "ST001.DAT", 74 * 2 + 48, std::string(16, ' ') + "-1.0E+99"); }, 1,
       "ST001.DAT line 3: z = -1e+99 A lies more than a box edge outside the box", 0},
      {"an energy that overflows", [](const fs::path& d) { put_text(d / "fort.66", 38 * 2 + 12, std::string(18, ' ') + "1E+999"); },
       1, "fort.66 line 3: column 13: '1E+999' is not a finite number", 0},
      {"a step beyond the integers", [](const fs::path& d) { put_text(d / "fort.66", 38 * 3, " 99999999999"); }, 1,
       "fort.66 line 4: column 1: '99999999999' is out of range for an integer of the run", 0},
      {"more displaced atoms than atoms", [](const fs::path& d) { put_text(d / "fort.99", 90 + 75, "   129"); }, 1,
       "fort.99 line 2: a count of displaced atoms, 129, outside 0 to the run's 128 atoms", 0},
      {"the energy log of a finished run cut after a whole record",
       [](const fs::path& d) { cut_to(d / "fort.66", 38 * 10); }, 1,
       "fort.66 line 11: the file ends after 10 of 61 records, at step 9, short of the run's last step 60", 0},
      {"the kinetic log of a finished run cut after a whole record",
       [](const fs::path& d) { cut_to(d / "fort.19", 88 * 59); }, 1,
       "fort.19 line 119: the file ends after 59 of 61 records, at step 58", 0},
      {"a finished run without its kinetic log", [](const fs::path& d) { fs::remove(d / "fort.19"); }, 0,
       "fort.19 is not there, though the run finished and its settings write it", 3,
       report_lacks("id=\"temperature\"")},
      {"a log written after the run finished",
       [](const fs::path& d) {
         fs::last_write_time(d / "fort.66", fs::last_write_time(d / "STRY50.DAT") + std::chrono::seconds(1));
       },
       0, "fort.66 is newer than STRY50.DAT, which the run writes after all its other files", 3,
       report_lacks("id=\"energy\"")},
      {"the last record of an unfinished run cut short",
       [&](const fs::path& d) {
         unfinished(d);
         cut_to(d / "fort.66", 38 * 60 + 20);
       },
       0, "fort.66 line 61: the line is cut short (it has no line end); the run is unfinished, so this last record is left out",
       3},
      {"the last snapshot of an unfinished run cut short",
       [&](const fs::path& d) {
         unfinished(d);
         cut_to(d / "ST003.DAT", 74 * 50);
       },
       0, "ST003.DAT line 51: the file ends after 50 of 128 atoms; the run is unfinished, so this last snapshot is left out", 2,
       [](const fs::path& d) {
         EXPECT_NE(read_text(d / "report.html").find("This run is unfinished"), std::string::npos);
         EXPECT_NE(read_text(d / "report.html").find("Analysed up to step 40, its last complete snapshot"), std::string::npos);
       }},
      {"analysis files the settings do not write",
       [](const fs::path& d) {
         const auto written = fs::last_write_time(d / "EAMVOK.DAT");
         write_text(d / "EAMVOK.DAT", fe::parameter_file_text(fe::testing::run_parameters(60)));  // the analysis off
         fs::last_write_time(d / "EAMVOK.DAT", written);
       },
       0, "fort.8 is not from the run the input files describe: the run's analysis is off", 3,
       report_lacks("id=\"pairs\"")},
      {"a snapshot beyond the last step",
       [](const fs::path& d) { fs::copy_file(d / "ST003.DAT", d / "ST004.DAT"); },
       0, "'ST004.DAT' lies beyond the last step of the run the input files describe (60 steps give 3 snapshots)", 3},
      {"a log older than the inputs", [](const fs::path& d) { date_from_inputs(d / "fort.19", -3600); }, 0,
       "fort.19 is older than the input files EAMVOK.DAT and STR.DAT", 3, report_lacks("id=\"temperature\"")},
      {"a FIFO in the place of fort.99",
       [](const fs::path& d) {
         fs::remove(d / "fort.99");
         ASSERT_EQ(::mkfifo((d / "fort.99").c_str(), 0644), 0);
       },
       0, "fort.99 is a FIFO, not a regular file; left out", 3},
      {"every output a link to a file elsewhere",
       [](const fs::path& d) {
         for (const char* out : OUTPUTS) {
           fs::remove(d / out);
           fs::create_symlink(d.parent_path() / (d.filename().string() + "-kept"), d / out);
         }
       },
       0, "", 3,
       [](const fs::path& d) {
         for (const char* out : OUTPUTS) EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(d / out))) << out;
         EXPECT_EQ(read_text(d.parent_path() / (d.filename().string() + "-kept")), "kept\n");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_EQ(run_shell("cp -a " + shell_quoted(run.path()) + "/. " + shell_quoted(dir.path())), 0);
    const fs::path kept = dir.path().parent_path() / (dir.path().filename().string() + "-kept");
    write_text(kept, "kept\n");
    for (const char* out : OUTPUTS) write_text(dir.path() / out, "earlier\n");
    c.spoil(dir.path());
    const int status = run_analyze(dir.path());
    const std::string err = read_text(dir.path() / "analyze.err");
    EXPECT_EQ(status, c.status) << err;
    if (*c.message == '\0') {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    for (const auto& e : fs::directory_iterator(dir.path()))
      EXPECT_EQ(e.path().filename().string().find(".part-"), std::string::npos) << "a temporary was left";
    if (c.status != 0) {
      for (const char* out : OUTPUTS) EXPECT_EQ(read_text(dir.path() / out), "earlier\n") << out;
      fs::remove(kept);
      continue;
    }
    EXPECT_EQ(csv_rows(dir.path() / "defects.csv").size(), static_cast<std::size_t>(c.rows));
    if (c.check) c.check(dir.path());
    fs::remove(kept);
  }
}

// A run that is still going: every analysis while it runs succeeds, takes
// the snapshots there up to the last complete one and says so.
TEST(AnalyzeTool, ARunStillGoingIsAnalysedUpToItsLastCompleteSnapshot) {
  TempDir dir, streams;
  fe::testing::write_crystal_inputs(dir.path(), 100000);
  const pid_t pid = fe::testing::start_fecascade_at(dir.path(), streams.path() / "out", streams.path() / "err");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!fs::exists(dir.path() / "ST003.DAT") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::size_t before = 0;
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE("analysis " + std::to_string(i + 1));
    ASSERT_EQ(run_analyze(dir.path()), 0) << read_text(dir.path() / "analyze.err");
    EXPECT_NE(read_text(dir.path() / "analyze.err").find("This run is unfinished"), std::string::npos);
    EXPECT_NE(read_text(dir.path() / "report.html").find("This run is unfinished"), std::string::npos);
    const auto rows = csv_rows(dir.path() / "defects.csv");
    EXPECT_GE(rows.size(), std::max<std::size_t>(before, 3));
    for (std::size_t k = 0; k < rows.size(); ++k) EXPECT_EQ(rows[k][1], std::to_string(20 * (k + 1)));
    before = rows.size();
  }
  ::kill(pid, SIGTERM);
  EXPECT_EQ(fe::testing::status_text(fe::testing::wait_for(pid)), fe::testing::exited_with(128 + SIGTERM));
}

// A real run of 650 steps on 128 atoms (one of them helium, two fixed), with
// the analysis from step 100, analysed once for the tests below.
class AnalyzedRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    fe::StructureContent crystal = fe::testing::bcc_crystal(4);
    crystal.atoms[9].species = fe::HELIUM;
    crystal.atoms[20].cls = crystal.atoms[21].cls = fe::FIXED;
    fe::testing::write_inputs(dir_->path(), fe::testing::run_parameters(650, 100), crystal);
    cascade_status_ = run_cascade(dir_->path());
    analyze_status_ = cascade_status_ == 0 ? run_analyze(dir_->path()) : -1;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    ASSERT_EQ(cascade_status_, 0) << read_text(dir_->path() / "stderr.log");
    ASSERT_EQ(analyze_status_, 0) << read_text(dir_->path() / "analyze.err");
  }
  static const fs::path& dir() { return dir_->path(); }

  static inline TempDir* dir_ = nullptr;
  static inline int cascade_status_ = -1;
  static inline int analyze_status_ = -1;
};

bool have(const char* program) { return run_shell(std::string("command -v ") + program + " > /dev/null 2>&1") == 0; }

// Headless Chromium on the report page, with a fresh profile each time.
std::string chromium(const fs::path& profile, const std::string& action, const fs::path& page) {
  std::string command;
  for (const std::string& word : chromium_words(profile))
    command += (command.empty() ? "" : " ") + (word.find('=') != std::string::npos ? shell_quoted(word) : word);
  return command + " " + action + " --window-size=1200,6000 " + shell_quoted("file://" + page.string());
}

TEST_F(AnalyzedRun, RunWritesNothingOnStandardErrorWhenItIsNotATerminal) {
  EXPECT_EQ(read_text(dir() / "stderr.log"), "");
}

TEST_F(AnalyzedRun, TrajectoryReadsBackWithAse) {
  // One frame for the start and one per snapshot: 650 steps give 32.
  EXPECT_EQ(check_with_ase(dir()), "33 frames ok\n");
}

TEST_F(AnalyzedRun, ReportPageIsSelfContainedAndEveryPlotIsDrawn) {
  ASSERT_TRUE(have("chromium")) << "needs chromium (make deps)";
  TempDir profile;
  const fs::path dom_file = dir() / "report.dom.html";
  ASSERT_EQ(run_shell(chromium(profile.path(), "--dump-dom", dir() / "report.html") + " > " + shell_quoted(dom_file) +
                      " 2> /dev/null"),
            0);
  const std::string dom = read_text(dom_file);
  ASSERT_NE(dom.find("</html>"), std::string::npos) << "the browser produced no page";
  EXPECT_EQ(dom.find("class=\"error\""), std::string::npos) << "the page reports an error";
  EXPECT_EQ(dom.find("<script"), std::string::npos);
  for (const char* outside : {"src=\"http", "href=\"http", "src=\"//", "href=\"//"})
    EXPECT_EQ(dom.find(outside), std::string::npos) << "the page loads something from elsewhere";

  for (const char* id : {"energy", "temperature", "pka", "defects", "clusters", "pairs", "msd", "end"})
    EXPECT_NE(dom.find(std::string("id=\"") + id + "\""), std::string::npos) << "no plot " << id;

  // Every series must hold at least two points, and say truly how many.
  // (scanned by hand: std::regex recurses once per character and overflows
  // the stack on a page this size in sanitizer builds)
  int series = 0;
  for (std::size_t at = dom.find("<polyline class=\"series\""); at != std::string::npos;
       at = dom.find("<polyline class=\"series\"", at + 1)) {
    ++series;
    const std::string tag = dom.substr(at, dom.find('>', at) - at);
    const std::string name = attr(tag, "data-name");
    const int declared = std::stoi(attr(tag, "data-points"));
    const std::string points = attr(tag, "points");
    const auto pairs = std::count(points.begin(), points.end(), ',');
    EXPECT_GE(declared, 2) << "series " << name << " is empty";
    EXPECT_EQ(pairs, declared) << "series " << name;
  }
  // energy 1, temperature 3 + target, pka 1, defects 3, clusters 4, pairs 1, msd 3
  EXPECT_EQ(series, 17);

  // The summary gives the Wigner-Seitz count of the last snapshot.
  const auto rows = csv_rows(dir() / "defects.csv");
  ASSERT_EQ(rows.size(), 32u);
  EXPECT_NE(dom.find("<th>Frenkel pairs at the end</th><td>" + rows.back()[2] + " (at "), std::string::npos);
}

// The whole page, plots and pictures of the cascade, as the browser draws it.
TEST_F(AnalyzedRun, ReportPageRendersToAPicture) {
  ASSERT_TRUE(have("chromium")) << "needs chromium (make deps)";
  TempDir profile;
  const fs::path png = dir() / "report.png";
  ASSERT_EQ(run_shell(chromium(profile.path(), "--screenshot=" + shell_quoted(png), dir() / "report.html") + " > /dev/null 2>&1"), 0);
  ASSERT_TRUE(fs::exists(png));
  const fs::path script = fs::path(FECASCADE_TEST_DIR) / "check_png.py";
  const fs::path out = dir() / "png.out";
  EXPECT_EQ(run_shell("/usr/bin/python3 " + shell_quoted(script) + " " + shell_quoted(png) + " > " + shell_quoted(out) + " 2>&1"), 0)
      << read_text(out);
}

// The text of the plot with this id, from its <svg> to its </svg>.
static std::string plot_svg(const std::string& page, const std::string& id) {
  const std::size_t at = page.find("id=\"" + id + "\"");
  if (at == std::string::npos) return "";
  return page.substr(at, page.find("</svg>", at) - at);
}

// The x values of the marks a plot draws.
static std::vector<std::string> marks_of(const std::string& svg) {
  std::vector<std::string> xs;
  for (std::size_t at = svg.find("<line class=\"mark\""); at != std::string::npos;
       at = svg.find("<line class=\"mark\"", at + 1))
    xs.push_back(attr(svg.substr(at, svg.find('>', at) - at), "data-x"));
  return xs;
}

// Beside the comparison with the estimates, the page says how the run
// differs from a single knock-on in a crystal free to heat up, and every
// plot over time marks the two relaunches of atom 1 (steps 300 and 600).
TEST_F(AnalyzedRun, ReportStatesTheRunsConditionsAndMarksTheRelaunches) {
  const std::string page = read_text(dir() / "report.html");
  for (const char* text :
       {"launched with about 1.45 keV at step 0 and again at the thermal restarts of steps 300 and 600",
        "The Frenkel pairs at the last snapshot (step 640) follow 3 launches, not one.",
        "The thermostat holds the kinetic energy of the free atoms along each axis at the target of 300 K at every step",
        "textbook estimates for a single 1.45 keV knock-on in a crystal free to heat up"})
    EXPECT_NE(page.find(text), std::string::npos) << text;
  const std::vector<std::string> relaunches = {"0.03", "0.06"};  // ps
  for (const char* id : {"energy", "temperature", "pka", "defects", "msd"}) {
    SCOPED_TRACE(id);
    const std::string svg = plot_svg(page, id);
    ASSERT_FALSE(svg.empty());
    EXPECT_EQ(marks_of(svg), relaunches);
    EXPECT_NE(svg.find("atom 1 launched again"), std::string::npos);
  }
  EXPECT_TRUE(marks_of(plot_svg(page, "pairs")).empty());
  EXPECT_EQ(page.find("analysed twice"), std::string::npos);  // 650 is no multiple of 300
}

// The largest value a plot draws, read back through its y-axis ticks: each
// tick label sits 4 px below its grid line.
static double largest_drawn(const std::string& svg) {
  std::vector<std::pair<double, double>> ticks;  // value, pixel
  for (std::size_t at = svg.find("text-anchor=\"end\">"); at != std::string::npos;
       at = svg.find("text-anchor=\"end\">", at + 1)) {
    const std::size_t open = svg.rfind("<text", at);
    const std::size_t from = at + std::string("text-anchor=\"end\">").size();
    ticks.push_back({std::stod(svg.substr(from, svg.find('<', from) - from)),
                     number(svg.substr(open, at - open), "y") - 4.0});
  }
  if (ticks.size() < 2) return std::nan("");
  const auto [v0, p0] = ticks.front();
  const auto [v1, p1] = ticks.back();
  const std::size_t at = svg.find("<polyline class=\"series\"");
  std::istringstream points(attr(svg.substr(at, svg.find('>', at) - at), "points"));
  double top = std::numeric_limits<double>::infinity(), x = 0, y = 0;
  char comma = 0;
  while (points >> x >> comma >> y) top = std::min(top, y);
  return v0 + (top - p0) * (v1 - v0) / (p1 - p0);
}

// A run ending on step 300 analyses that step twice and writes its final
// records twice; the report takes the first, the average over the analysed
// steps, says the second is the repeat, and draws the pair distribution only
// over the 79 shells below 8 A where pairs are counted, times 8 so that it
// levels off at 1. The thermal start at step 300 sets the displacements to
// zero: the mean squared displacement is drawn up to step 299.
TEST(AnalyzeTool, RunEndingOnARestartReportsTheFirstAnalysisRecord) {
  TempDir dir;
  fe::testing::write_crystal_inputs(dir.path(), 300, 281);
  ASSERT_EQ(run_cascade(dir.path()), 0) << read_text(dir.path() / "stderr.log");
  ASSERT_EQ(run_analyze(dir.path()), 0) << read_text(dir.path() / "analyze.err");

  std::istringstream records(read_text(dir.path() / "fort.34"));
  double temp1 = 0, first = 0, temp2 = 0, second = 0;
  ASSERT_TRUE(records >> temp1 >> first >> temp2 >> second);
  ASSERT_NE(first, second);
  char shown[32];
  std::snprintf(shown, sizeof shown, "%.6g", first);
  const std::string page = read_text(dir.path() / "report.html");
  EXPECT_NE(page.find(std::string("</th><td>") + shown + " (the first of 2 records)</td>"), std::string::npos) << shown;
  EXPECT_NE(page.find("The first record is the average over the analysed steps and is the one shown here; the second is "
                      "the repeat"),
            std::string::npos);

  const std::string pairs = plot_svg(page, "pairs");
  const std::size_t at = pairs.find("<polyline class=\"series\"");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(attr(pairs.substr(at, pairs.find('>', at) - at), "data-points"), "79");
  std::istringstream shells(read_text(dir.path() / "fort.33"));
  double r = 0, g = 0, highest = 0;
  for (int k = 0; k < 79 && shells >> r >> g; ++k) highest = std::max(highest, g);
  EXPECT_NEAR(largest_drawn(pairs), 8.0 * highest, 0.002 * 8.0 * highest);
  EXPECT_NE(page.find("drawn here are its values times 8, which level off near 1"), std::string::npos);

  const std::string msd = plot_svg(page, "msd");
  for (const std::string& series : tags(msd, "polyline")) {
    SCOPED_TRACE(attr(series, "data-name"));
    EXPECT_EQ(attr(series, "data-points"), "19") << "steps 281 to 299";
  }
  std::istringstream msd_log(read_text(dir.path() / "fort.8"));
  double step = 0, x2 = 0, y2 = 0, z2 = 0, largest = 0;
  while (msd_log >> step >> x2 >> y2 >> z2) largest = std::max(largest, x2);
  EXPECT_NEAR(largest_drawn(msd), largest, 0.002 * largest) << "the x series reaches its value of step 299";
  EXPECT_NE(page.find("The run ends on a thermal start, at step 300, whose records (zero) are left out"),
            std::string::npos);
}

// The estimates at the knock-on energy: none below the threshold, one pair up
// to 100 eV, then NRT's 0.8 E / 80 eV and the arc-dpa share of it.
TEST(DamageEstimates, FollowTheKnockOnEnergy) {
  const struct {
    double energy, nrt, arc_dpa;
  } cases[] = {
      {39.9, 0.0, 0.0},   {40.0, 1.0, 1.0},   {99.9, 1.0, 1.0},   {100.0, 1.0, 1.0},
      {1450.0, 14.5, 6.413779042615955},  {5000.0, 50.0, 18.169485767904682},
      {20000.0, 200.0, 64.2427645560435},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.energy);
    const fea::DamageEstimates e = fea::damage_estimates(c.energy);
    EXPECT_NEAR(e.nrt, c.nrt, 1e-12);
    EXPECT_NEAR(e.arc_dpa, c.arc_dpa, 1e-9);
  }
}

// With PKA.DAT the report states the knock-on atom's launch and gives the
// estimates at its energy; without it, those of the usual 1.45 keV launch.
TEST(AnalyzeTool, ReportGivesTheEstimatesAtTheKnockOnEnergy) {
  const struct {
    const char* knock_on_file;  // nullptr: none
    std::vector<std::string> texts;
  } cases[] = {
      {"knock-on energy (eV)\n5000\ndirection\n1 1 0\nstate\n9\n",
       {"<tr><th>Knock-on atom (PKA.DAT)</th><td>5000 eV along (1, 1, 0), random start state 9</td></tr>",
        "<tr><th>NRT estimate (one 5 keV knock-on, 40 eV threshold)</th><td>50.0</td></tr>",
        "<tr><th>arc-dpa estimate (athermal recombination corrected)</th><td>18.2</td></tr>",
        "Atom 1, the knock-on atom, was launched with 5 keV along (1, 1, 0) (from PKA.DAT) at step 0, once.",
        "textbook estimates for a single 5 keV knock-on"}},
      {"knock-on energy (eV)\n39.99\ndirection\n0 1 1\nstate\n0\n",
       {"<tr><th>NRT estimate (one 39.99 eV knock-on, 40 eV threshold)</th><td>0.0</td></tr>",
        "textbook estimates for a single 39.99 eV knock-on"}},
      {nullptr,
       {"<tr><th>NRT estimate (one 1.45 keV knock-on, 40 eV threshold)</th><td>14.5</td></tr>",
        "<tr><th>arc-dpa estimate (athermal recombination corrected)</th><td>6.4</td></tr>",
        "Atom 1, the knock-on atom, was launched with about 1.45 keV at step 0, once."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.knock_on_file ? "PKA.DAT" : "no PKA.DAT");
    TempDir dir;
    fe::ParameterValues p = fe::testing::run_parameters(40);
    p.dt = 5e-17;  // short enough for 5 keV
    fe::testing::write_inputs(dir.path(), p, fe::testing::bcc_crystal(4));
    if (c.knock_on_file) write_text(dir.path() / "PKA.DAT", c.knock_on_file);
    ASSERT_EQ(run_cascade(dir.path()), 0) << read_text(dir.path() / "stderr.log");
    ASSERT_EQ(run_analyze(dir.path()), 0) << read_text(dir.path() / "analyze.err");
    const std::string page = read_text(dir.path() / "report.html");
    for (const std::string& text : c.texts) EXPECT_NE(page.find(text), std::string::npos) << text;
    EXPECT_EQ(page.find("Knock-on atom (PKA.DAT)") != std::string::npos, c.knock_on_file != nullptr);
  }
}
