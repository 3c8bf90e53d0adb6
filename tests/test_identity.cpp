// Runs the real program on one small cascade with the neighbour list and
// with the all-pairs scan, and with one and two threads, and requires every
// output file and the console to be the same byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/constants.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int CELLS = 6;          // 432 atoms, half edge 8.86 A
constexpr int LAST_STEP = 650;    // thermal restarts at 300 and 600
constexpr int FIRST_ANALYSED = 590;
constexpr double A0 = fe::LATTICE_CONSTANT;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// The parameter file as a user writes it, single-precision digits and all:
// its numbers are written out on purpose.
std::string parameters() {
  std::ostringstream t;
  t << "lattice constant, time step\n2.9543219 1.0e-16\n"
    << "masses\n9.288e-23 9.288e-23\n"
    << "not used\n0 0 0 0 0 0\nnot used\n0 0 0 0 0\nnot used\n0 0 0 0 0 0\n"
    << "cut-offs, fixed densities\n5.3 5.3 5.3 22.139636982671 1.5\n"
    << "last step, first analysed step\n" << LAST_STEP << " " << FIRST_ANALYSED << " 0 0\n"
    << "not used\n0\n"
    << "temperature\n300.0 0.0\n0.0\n";
  return t.str();
}

struct Site {
  double x, y, z;
  int species, cls;
};

// bcc crystal; the knock-on atom (atom 1) sits half a cell inside the
// +y/+z corner edge and is launched towards it, so atoms leave through the
// faces. The bottom layer is fixed, the next boundary; one helium atom.
std::vector<Site> structure() {
  std::vector<Site> sites;
  const double h = CELLS / 2.0;
  sites.push_back({0.0, h - 0.5, h - 0.5, 1, 1});
  for (int i = 0; i < CELLS; ++i)
    for (int j = 0; j < CELLS; ++j)
      for (int k = 0; k < CELLS; ++k)
        for (double off : {0.0, 0.5}) {
          Site s{i - h + off, j - h + off, k - h + off, 1, 1};
          if (s.x == sites[0].x && s.y == sites[0].y && s.z == sites[0].z) continue;
          if (s.z < -h + 0.25)
            s.cls = 3;
          else if (s.z < -h + 0.75)
            s.cls = 2;
          sites.push_back(s);
        }
  for (Site& s : sites)
    if (s.x == 0.0 && s.y == 0.0 && s.z == 0.0) s.species = 2;  // helium at the centre
  return sites;
}

std::string structure_text(const std::vector<Site>& sites) {
  std::ostringstream t;
  t.precision(17);
  const double h = CELLS / 2.0;
  t << sites.size() << "\n" << h << " " << h << " " << h << "\n";
  for (const Site& s : sites) t << s.x << " " << s.y << " " << s.z << " " << s.species << " " << s.cls << "\n";
  return t.str();
}

struct RunResult {
  int status;
  std::map<std::string, std::string> files;  // every file the run wrote, and "stdout"
  std::string err;
};

RunResult run_case(const fs::path& root, const std::string& name, bool all_pairs, int threads) {
  const fs::path dir = root / name;
  fs::create_directories(dir);
  write_file(dir / "EAMVOK.DAT", parameters());
  write_file(dir / "STR.DAT", structure_text(structure()));
  // Threads that sleep at barriers instead of spinning keep the runs quick
  // on a busy machine (tests run side by side); the bytes do not depend on it.
  const std::string cmd = "cd '" + dir.string() + "' && env -u FECASCADE_ALLPAIRS OMP_WAIT_POLICY=passive OMP_NUM_THREADS=" +
                          std::to_string(threads) + (all_pairs ? " FECASCADE_ALLPAIRS=1" : "") + " '" +
                          FECASCADE_BIN + "' > stdout.txt 2> stderr.txt";
  RunResult r;
  const auto start = std::chrono::steady_clock::now();
  r.status = std::system(cmd.c_str());
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  ::testing::Test::RecordProperty(name + "_seconds", std::to_string(took.count()));
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string f = e.path().filename().string();
    if (f == "EAMVOK.DAT" || f == "STR.DAT" || f == "stderr.txt") continue;
    r.files[f == "stdout.txt" ? "stdout" : f] = read_file(e.path());
  }
  r.err = read_file(dir / "stderr.txt");
  return r;
}

void expect_same(const RunResult& ref, const RunResult& other, const std::string& what) {
  ASSERT_EQ(other.status, 0) << what << ": " << other.err;
  std::vector<std::string> ref_names, other_names;
  for (const auto& [k, v] : ref.files) ref_names.push_back(k);
  for (const auto& [k, v] : other.files) other_names.push_back(k);
  ASSERT_EQ(ref_names, other_names) << what;
  for (const auto& [name, text] : ref.files)
    EXPECT_TRUE(other.files.at(name) == text) << what << ": " << name << " differs";
}

// Largest jump of any atom between its start and the last snapshot, in
// half box edges: above 1 means it left through a face and was wrapped.
double largest_jump(const RunResult& r) {
  const std::vector<Site> sites = structure();
  std::istringstream in(r.files.at("ST032.DAT"));
  double worst = 0.0;
  const double half = CELLS / 2.0 * A0;
  for (const Site& s : sites) {
    double x, y, z;
    in >> x >> y >> z;
    worst = std::max({worst, std::fabs(x - s.x * A0), std::fabs(y - s.y * A0), std::fabs(z - s.z * A0)});
  }
  return worst / half;
}

TEST(Identity, ListAndThreadsGiveTheBytesOfTheAllPairsScan) {
  const fs::path root = fs::temp_directory_path() / ("fecascade_identity_" + std::to_string(::getpid()));
  fs::remove_all(root);
  const RunResult reference = run_case(root, "allpairs1", true, 1);
  ASSERT_EQ(reference.status, 0) << reference.err;
  // the scenario does what it is meant to
  ASSERT_TRUE(reference.files.count("fort.33")) << "the analysis window did not close";
  ASSERT_TRUE(reference.files.count("ST032.DAT"));
  EXPECT_GT(largest_jump(reference), 1.0) << "no atom left through a face";
  const std::string& console = reference.files.at("stdout");
  int thermal_starts = 0;
  for (std::size_t at = console.find("EKTT="); at != std::string::npos; at = console.find("EKTT=", at + 1))
    ++thermal_starts;
  EXPECT_EQ(thermal_starts, 3) << "the run should restart at steps 300 and 600";

  const RunResult list1 = run_case(root, "list1", false, 1);
  expect_same(reference, list1, "neighbour list, 1 thread");
  EXPECT_EQ(list1.err.find("all pairs"), std::string::npos) << "the list run fell back: " << list1.err;
  expect_same(reference, run_case(root, "list2", false, 2), "neighbour list, 2 threads");
  if (!HasFailure()) fs::remove_all(root);
}

}  // namespace
