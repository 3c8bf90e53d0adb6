// Threshold displacement energy scans in the campaign tool: the plan (the
// directions drawn in their cone, the energy scan, one seed per direction,
// refusals naming the option), the threshold read off a scan, the tables
// per main direction, and a small campaign planned, run, collected and
// checked against each cascade's own quenched count. Also the clustered
// fractions pooled over a group beside their per-cascade mean.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <sstream>

#include "campaign/cascadeinputs.hpp"
#include "campaign/collect.hpp"
#include "campaign/manifest.hpp"
#include "campaign/plan.hpp"
#include "campaign/threshold.hpp"
#include "campaign_support.hpp"
#include "core/runfolder.hpp"

namespace {

using namespace campaign_test;
using namespace fecampaign;

ThresholdAxes small_axes() {
  ThresholdAxes a;
  a.directions = {"1,0,0", "1,1,1"};
  a.energies = "10:22:4";
  a.cascades = 5;
  a.temp = "0";
  a.cells = "5";
  a.cone = "3";
  a.seed = 7;
  return a;
}

// "1,0.5,2" as PKA.DAT writes a direction: "1 0.5 2".
std::string with_blanks(std::string text) {
  std::replace(text.begin(), text.end(), ',', ' ');
  return text;
}

Triple unit(const Triple& d) {
  const double n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  return {d[0] / n, d[1] / n, d[2] / n};
}

// Every direction is drawn within the cone of its main direction, the
// same seed plans the same campaign and another seed another; each
// direction runs at every energy of the scan with one seed of its own, the
// rows are protocol runs that quench, and the manifest (real components and
// all) reads back as it was and reaches PKA.DAT exactly.
TEST(ThresholdPlan, DrawsInTheConeScansEveryEnergyAndIsReproducible) {
  const Manifest m = plan_thresholds(small_axes());
  ASSERT_EQ(m.cascades.size(), 2u * 5u * 4u);
  std::map<std::string, std::vector<double>> energies_of;  // per direction and seed
  std::set<long> seeds;
  std::set<std::string> directions;
  for (const Cascade& c : m.cascades) {
    const Settings& s = c.settings;
    ASSERT_TRUE(s.main_direction && s.direction);
    EXPECT_TRUE(s.protocol && s.protocol_settings.quench && s.protocol_settings.launch);
    EXPECT_EQ(s.protocol_settings.time, 3.0) << "the scan's default run";
    EXPECT_EQ(s.protocol_settings.snapshot, 3.0) << "one snapshot, at the end";
    EXPECT_LE(angle_deg(*s.direction, *s.main_direction), 3.0 + 1e-9) << c.folder;
    EXPECT_GT(angle_deg(*s.direction, *s.main_direction), 0.0) << c.folder;
    const std::string scan = format_setting(s, "direction") + " " + std::to_string(s.seed);
    energies_of[scan].push_back(s.energy);
    seeds.insert(s.seed);
    directions.insert(format_setting(s, "direction"));
    EXPECT_TRUE(c.folder.ends_with("/E" + format_setting(s, "energy") + "eV")) << c.folder;
    const std::string pka = cascade_inputs(s)[2].text;
    EXPECT_TRUE(contains(pka, "\n" + with_blanks(format_setting(s, "direction")) + "\n")) << pka;
  }
  EXPECT_EQ(m.cascades.front().folder, "c5-T0K-d1_0_0-cascade-time3-snapshot3/001/E10eV");
  ASSERT_EQ(energies_of.size(), 10u) << "one scan per drawn direction";
  for (const auto& [scan, e] : energies_of) EXPECT_EQ(e, (std::vector<double>{10, 14, 18, 22})) << scan;
  EXPECT_EQ(seeds.size(), 10u) << "each direction its own seed";
  EXPECT_EQ(directions.size(), 10u);

  const std::string text = render_manifest(m);
  EXPECT_EQ(first_difference(parse_manifest(text, "m.tsv"), m, "read", "planned"), "");
  EXPECT_EQ(render_manifest(plan_thresholds(small_axes())), text);
  ThresholdAxes other = small_axes();
  other.seed = 8;
  EXPECT_NE(render_manifest(plan_thresholds(other)), text);

  // The groups: the directions near one main direction at one energy.
  const std::vector<std::string> labels = group_labels(m);
  EXPECT_EQ(labels.front(), "energy=10 main_direction=1,0,0");
  std::set<std::string> keys;
  for (const Cascade& c : m.cascades) keys.insert(group_key(c.settings));
  EXPECT_EQ(keys.size(), 2u * 4u);
}

// Uniform over the cap's area, not over the angle: a quarter of the
// directions lie within half the cone (for a small cone), not a half.
TEST(ThresholdPlan, DirectionsSpreadEvenlyOverTheCap) {
  std::uint64_t state = 3;
  const Triple main{1.0, 1.0, 0.0};
  int inner = 0;
  constexpr int DRAWS = 4000;
  double x_sum = 0.0;
  for (int i = 0; i < DRAWS; ++i) {
    const Triple d = direction_in_cone(main, 10.0, state);
    EXPECT_NEAR(d[0] * d[0] + d[1] * d[1] + d[2] * d[2], 1.0, 1e-12);
    const double a = angle_deg(d, main);
    ASSERT_LE(a, 10.0 + 1e-9);
    inner += a <= 5.0;
    x_sum += unit(d)[2];  // across the main direction: no side preferred
  }
  EXPECT_NEAR(static_cast<double>(inner) / DRAWS, (1 - std::cos(5 * M_PI / 180)) / (1 - std::cos(10 * M_PI / 180)), 0.03);
  EXPECT_NEAR(x_sum / DRAWS, 0.0, 0.01);
  EXPECT_EQ(angle_deg(direction_in_cone({0, 0, 2}, 0.0, state), {0, 0, 1}), 0.0) << "a cone of 0: the direction itself";
}

TEST(ThresholdPlan, EnergyScans) {
  const struct {
    const char* text;
    std::vector<double> energies;
  } cases[] = {
      {"10:70:4", {10, 14, 18, 22, 26, 30, 34, 38, 42, 46, 50, 54, 58, 62, 66, 70}},
      {"0.1:0.5:0.1", {0.1, 0.2, 0.3, 0.4, 0.5}},  // written as decimals, not 0.30000000000000004
      {"10:21:4", {10, 14, 18}},
      {"25", {25}},
      {"25:25:1", {25}},
  };
  for (const auto& c : cases) EXPECT_EQ(energy_scan(c.text), c.energies) << c.text;
  for (const char* bad : {"10:70", "0:10:1", "10:5:1", "10:70:0", "10:70:-1", "a:70:4", "10:70:4:1", "", "1:1e9:0.01"}) {
    try {
      energy_scan(bad);
      ADD_FAILURE() << bad << " taken";
    } catch (const std::invalid_argument& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with("--energies " + std::string(bad) + ":")) << e.what();
    }
  }
}

TEST(ThresholdPlan, RefusalsNameTheOptionAndValue) {
  const struct {
    void (*change)(ThresholdAxes&);
    const char* message;
  } cases[] = {
      {[](ThresholdAxes& a) { a.directions = {"random"}; }, "--directions random: "},
      {[](ThresholdAxes& a) { a.directions = {"0,0,0"}; }, "--directions 0,0,0: no direction"},
      {[](ThresholdAxes& a) { a.directions = {"1,0"}; }, "--directions 1,0: not three numbers"},
      {[](ThresholdAxes& a) { a.directions = {"1,0,0", "2,0,0"}; }, "--directions 2,0,0: the same direction as 1,0,0"},
      {[](ThresholdAxes& a) { a.cone = "200"; }, "--cone 200: must be from 0 to 180"},
      {[](ThresholdAxes& a) { a.cone = "x"; }, "--cone x: 'x' is not a number"},
      {[](ThresholdAxes& a) { a.temp = "-1"; }, "--temp -1: must be at least 0"},
      {[](ThresholdAxes& a) { a.cells = "3"; }, "--cells"},
      {[](ThresholdAxes& a) { a.protocol["time"] = "0"; }, "--time 0: must be above 0"},
      {[](ThresholdAxes& a) { a.protocol["snapshot"] = "5"; }, "--snapshot 5: longer than the run (--time 3 ps)"},
      {[](ThresholdAxes& a) { a.cascades = 0; }, "--cascades 0: at least 1"},
      {[](ThresholdAxes& a) { a.protocol["quench"] = "no"; }, "--quench no: a threshold scan always quenches"},
      {[](ThresholdAxes& a) { a.protocol["launch"] = "no"; }, "--launch no: a threshold scan always launches"},
  };
  for (const auto& c : cases) {
    ThresholdAxes a = small_axes();
    c.change(a);
    try {
      plan_thresholds(a);
      ADD_FAILURE() << c.message << " taken";
    } catch (const std::invalid_argument& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(c.message)) << e.what();
    }
  }
}

// A scan needs the quenched count: a manifest row of the fixed model, or
// one that does not quench, is refused with its line; a campaign with no
// scan keeps the manifest it had.
TEST(ThresholdPlan, ManifestTakesScansOfTheProtocolWithItsQuenchOnly) {
  const std::string header = "folder\tcells\ttemp\tenergy\tdirection\tseed\tsteps\tprotocol\tquench\tmain_direction\n";
  const Manifest ok = parse_manifest(header + "a\t4\t0\t20\t1,0.01,0\t1\t100\tcascade\t-\t1,0,0\n", "m.tsv");
  EXPECT_EQ(format_setting(ok.cascades[0].settings, "main_direction"), "1,0,0");
  const struct {
    const char* row;
    const char* message;
  } bad[] = {
      {"a\t4\t0\t20\t1,0,0\t1\t100\tfixed\t-\t1,0,0\n", "m.tsv:2: column main_direction '1,0,0': a threshold scan needs the cascade protocol"},
      {"a\t4\t0\t20\t1,0,0\t1\t100\tcascade\tno\t1,0,0\n", "m.tsv:2: column main_direction '1,0,0': a threshold scan counts the Frenkel pairs of the quenched structure, but the row's quench is no"},
      {"a\t4\t0\t20\t1,0,0\t1\t100\tcascade\t-\t0,0,0\n", "m.tsv:2: column main_direction '0,0,0': no direction"},
  };
  for (const auto& b : bad) {
    try {
      parse_manifest(header + b.row, "m.tsv");
      ADD_FAILURE() << b.row;
    } catch (const ManifestError& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(b.message)) << e.what();
    }
  }
  PlanAxes protocol;
  protocol.protocols = {"cascade"};
  EXPECT_FALSE(contains(render_manifest(plan_manifest(protocol)), "main_direction"));
}

// The threshold of one scan, points in any order.
TEST(ThresholdExtraction, LowestEnergyWithAPairAndTheOddCases) {
  using O = ScanOutcome;
  const std::optional<double> none;
  const struct {
    const char* name;
    std::vector<ScanPoint> points;
    O outcome;
    double threshold;
    bool non_monotone;
    double top;
  } cases[] = {
      {"monotone", {{10, 0.0}, {14, 0.0}, {18, 1.0}, {22, 2.0}}, O::Found, 18, false, 22},
      {"unsorted", {{22, 2.0}, {18, 1.0}, {10, 0.0}, {14, 0.0}}, O::Found, 18, false, 22},
      {"non-monotone", {{10, 0.0}, {14, 1.0}, {18, 0.0}, {22, 1.0}}, O::Found, 14, true, 22},
      {"pair only below", {{10, 1.0}, {14, 0.0}, {18, 0.0}}, O::Found, 10, true, 18},
      {"none above", {{10, 0.0}, {14, 0.0}, {18, 0.0}}, O::AboveScan, 0, false, 18},
      {"all above", {{10, 1.0}, {14, 3.0}, {18, 2.0}}, O::Found, 10, false, 18},
      {"incomplete", {{10, 0.0}, {14, none}, {18, 1.0}}, O::Incomplete, 0, false, 18},
  };
  for (const auto& c : cases) {
    const ScanResult r = scan_threshold(c.points);
    EXPECT_EQ(r.outcome, c.outcome) << c.name;
    EXPECT_EQ(r.threshold, c.threshold) << c.name;
    EXPECT_EQ(r.non_monotone, c.non_monotone) << c.name;
    EXPECT_EQ(r.top, c.top) << c.name;
  }
}

// The tables of a planned campaign with made-up counts: per main direction
// the found thresholds' statistics, those above the scan, non-monotone and
// incomplete ones counted apart; the CSV has a row per direction.
TEST(ThresholdExtraction, TablesPerMainDirection) {
  ThresholdAxes a = small_axes();
  a.cascades = 3;
  a.energies = "10:18:4";
  const Manifest m = plan_thresholds(a);
  // Per direction (3 near 1,0,0 then 3 near 1,1,1), the counts at 10, 14, 18 eV.
  const std::vector<std::vector<double>> counts = {{0, 1, 1}, {0, 0, 1}, {0, 0, 0},   // 14, 18, above
                                                   {1, 0, 1}, {0, 0, 2}, {-1, 0, 0}};  // 10 (non-monotone), 18, incomplete
  std::map<const Cascade*, double> pairs;
  for (std::size_t i = 0; i < m.cascades.size(); ++i)
    if (counts[i / 3][i % 3] >= 0) pairs[&m.cascades[i]] = counts[i / 3][i % 3];
  const std::vector<ThresholdTable> tables = threshold_tables(m, pairs);
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0].label, "1,0,0");
  EXPECT_EQ(tables[1].label, "1,1,1");
  EXPECT_EQ(tables[0].found, 2u);
  EXPECT_EQ(tables[0].above, 1u);
  EXPECT_EQ(tables[0].non_monotone, 0u);
  ASSERT_TRUE(tables[0].thresholds);
  EXPECT_EQ(tables[0].thresholds->mean, 16.0);
  EXPECT_NEAR(tables[0].thresholds->sd, std::sqrt(8.0), 1e-12);
  EXPECT_EQ(tables[1].found, 2u);
  EXPECT_EQ(tables[1].incomplete, 1u);
  EXPECT_EQ(tables[1].non_monotone, 1u);
  EXPECT_EQ(tables[1].thresholds->min, 10.0);
  EXPECT_EQ(tables[1].thresholds->max, 18.0);

  std::istringstream csv(thresholds_csv(tables));
  std::string line;
  std::getline(csv, line);
  std::vector<std::string> rows;
  while (std::getline(csv, line)) rows.push_back(line);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_TRUE(contains(rows[0], ",found,14,18,no,10 14 18,0 1 1")) << rows[0];
  EXPECT_TRUE(contains(rows[2], ",above_scan,,18,no,10 14 18,0 0 0")) << rows[2];
  EXPECT_TRUE(contains(rows[3], ",found,10,18,yes,")) << rows[3];
  EXPECT_TRUE(contains(rows[5], ",incomplete,,18,,10 14 18,- 0 0")) << rows[5];
  const std::string stats = threshold_statistics_csv(tables);
  EXPECT_TRUE(contains(stats, "\"1,0,0\",\"1,0,0\",3,2,1,0,0,16,2.828427125,2,14,18,18\n")) << stats;
  const std::string html = thresholds_html(tables);
  EXPECT_TRUE(contains(html, "<td>&gt; 18</td>")) << "a direction above the scan";
  EXPECT_TRUE(contains(html, "<td>1 (&gt; 18 eV)</td>"));
}

// The clustered fractions pooled over a group (every defect alike) differ
// from the mean of the cascades' fractions (every cascade alike) and are
// appended to statistics.csv; a cascade without a quench is not pooled in
// the quenched fraction.
TEST(PooledStatistics, ClusteredFractionsOverEveryDefectOfTheGroup) {
  Campaign campaign;
  campaign.dir = "/nowhere";
  for (int i = 0; i < 3; ++i) {
    Cascade c;
    c.folder = "g/" + std::to_string(i);
    c.settings.seed = i;
    campaign.manifest.cascades.push_back(c);
  }
  const auto index = [](const char* column) {
    for (std::size_t k = 0; k < result_names().size(); ++k)
      if (result_names()[k].column == std::string(column)) return k;
    return result_names().size();
  };
  std::vector<CascadeResults> results(3);
  const std::vector<std::vector<int>> vacancy_sizes = {{3, 1}, {1, 1, 1, 1, 1, 1}, {}};
  const std::vector<double> fractions = {0.75, 0.0, 0.0};  // as each cascade's table has it
  for (int i = 0; i < 3; ++i) {
    CascadeResults& r = results[static_cast<std::size_t>(i)];
    r.values.assign(result_names().size(), std::nullopt);
    r.values[index("clustered_vacancy_fraction")] = fractions[static_cast<std::size_t>(i)];
    r.values[index("clustered_interstitial_fraction")] = 0.0;
    r.values[index("frenkel_pairs_end")] = 1.0;
    r.vacancy_cluster_sizes = vacancy_sizes[static_cast<std::size_t>(i)];
    r.times_ps = {1.0};
    r.frenkel_pairs = {0.0};
  }
  results[0].values[index("clustered_vacancy_fraction_quenched")] = 1.0;
  results[0].quenched_vacancy_cluster_sizes = {2};
  results[1].quenched_vacancy_cluster_sizes = {1, 1};  // not quenched as far as its table says: left out
  const std::vector<const Cascade*> cascades = {&campaign.manifest.cascades[0], &campaign.manifest.cascades[1],
                                                &campaign.manifest.cascades[2]};
  const std::vector<Group> groups = group_results(campaign, cascades, results);
  ASSERT_EQ(groups.size(), 1u);
  const Group& g = groups[0];
  const std::size_t v = index("clustered_vacancy_fraction");
  EXPECT_EQ(g.statistics[v].mean, 0.25);
  ASSERT_TRUE(g.pooled[v]);
  EXPECT_EQ(g.pooled[v]->clustered, 3.0);
  EXPECT_EQ(g.pooled[v]->defects, 10.0);
  ASSERT_TRUE(g.pooled[index("clustered_vacancy_fraction_quenched")]);
  EXPECT_EQ(g.pooled[index("clustered_vacancy_fraction_quenched")]->defects, 2.0);
  EXPECT_EQ(g.pooled[index("clustered_interstitial_fraction")]->defects, 0.0);
  EXPECT_FALSE(g.pooled[index("frenkel_pairs_end")]);

  std::istringstream csv(statistics_csv(campaign.manifest, groups));
  std::string line;
  std::getline(csv, line);
  EXPECT_TRUE(line.ends_with(",result,count,mean,sd,se,min,max,pooled_fraction,pooled_clustered,pooled_defects")) << line;
  std::map<std::string, std::string> rows;
  while (std::getline(csv, line)) {
    const std::vector<std::string> f = csv_fields(line);
    const std::size_t result_at = f.size() - 10;
    std::string tail;
    for (std::size_t i = result_at + 1; i < f.size(); ++i) tail += f[i] + (i + 1 < f.size() ? "," : "");
    rows[f[result_at]] = tail;
  }
  EXPECT_EQ(rows.at("clustered_vacancy_fraction"), "3,0.25,0.4330127019,0.25,0,0.75,0.3,3,10");
  EXPECT_EQ(rows.at("clustered_vacancy_fraction_quenched"), "1,1,,,1,1,1,2,2");
  EXPECT_EQ(rows.at("clustered_interstitial_fraction"), "3,0,0,0,0,0,,0,0") << "no defects: no fraction";
  EXPECT_EQ(rows.at("frenkel_pairs_end"), "3,1,0,0,1,1,,,") << "not a fraction: no pooled value";
}

// A small threshold campaign planned, run on this machine and collected:
// each direction's threshold in thresholds.csv, its statistics and the
// report agree with the quenched Frenkel pairs each cascade's own analysis
// counted, and the pooled fractions with its clusters.
TEST(ThresholdCampaign, PlansRunsAndCollectsTheThresholdsOfTheQuenchedCounts) {
  fe::testing::TempDir scratch;
  const fs::path dir = scratch.path() / "thr 'q'";
  const Captured refused = campaign({"threshold", dir.string(), "--directions", "1,0,0", "--energies", "30:10:5",
                                     "--cascades", "2", "--temp", "0"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(contains(refused.err, "--energies 30:10:5: TO is below FROM")) << refused.err;
  EXPECT_FALSE(fs::exists(dir)) << "nothing written on a refusal";

  const Captured plan = campaign({"threshold", dir.string(), "--directions", "1,0,0", "1,1,0", "--energies", "30:90:60",
                                  "--cascades", "2", "--temp", "0", "--cells", "5", "--equilibrate", "0", "--time",
                                  "0.3", "--border", "2"});
  ASSERT_EQ(plan.status, 0) << printed(plan);
  EXPECT_TRUE(contains(plan.out, "planned 8 cascades in 4 groups")) << plan.out;
  const Captured run = campaign({"run", dir.string(), "--engine", "local", "--jobs", "2"});
  ASSERT_EQ(run.status, 0) << printed(run);
  const Captured collect = campaign({"collect", dir.string()});
  ASSERT_EQ(collect.status, 0) << printed(collect);
  EXPECT_TRUE(contains(collect.out, "thresholds.csv, threshold_statistics.csv")) << collect.out;

  // Each cascade's own count: the quenched row of its defects.csv.
  const Manifest m = read_manifest((dir / "campaign.tsv").string());
  std::map<std::string, std::map<double, int>> counts;  // per direction text and seed
  std::map<std::string, std::pair<double, double>> pooled;  // quenched vacancies per group: clustered, all
  for (const Cascade& c : m.cascades) {
    const auto defects = csv_records(dir / c.folder / "defects.csv");
    ASSERT_EQ(defects.back().at("structure"), "quenched") << c.folder;
    const std::string scan = format_setting(c.settings, "direction") + " " + std::to_string(c.settings.seed);
    counts[scan][c.settings.energy] = std::stoi(defects.back().at("vacancies"));
    std::size_t hot_vacancy_clusters = 0, quenched_vacancy_clusters = 0;
    for (const auto& cl : csv_records(dir / c.folder / "clusters.csv")) {
      if (cl.at("kind") != "vacancy") continue;
      ++(cl.at("structure") == "hot" ? hot_vacancy_clusters : quenched_vacancy_clusters);
      if (cl.at("structure") == "quenched") {
        const int n = std::stoi(cl.at("size"));
        auto& p = pooled[format_setting(c.settings, "energy") + format_setting(c.settings, "main_direction")];
        p.second += n;
        if (n >= 2) p.first += n;
      }
    }
    const CascadeResults read = read_cascade_results((dir / c.folder).string());
    EXPECT_EQ(read.vacancy_cluster_sizes.size(), hot_vacancy_clusters) << "the hot clusters apart from the quenched";
    EXPECT_EQ(read.quenched_vacancy_cluster_sizes.size(), quenched_vacancy_clusters);
  }

  const auto rows = csv_records(dir / "thresholds.csv");
  ASSERT_EQ(rows.size(), 4u);
  std::map<std::string, std::vector<double>> found;  // per main direction
  std::map<std::string, int> above;
  for (const auto& r : rows) {
    const std::string scan = r.at("direction_x") + "," + r.at("direction_y") + "," + r.at("direction_z") + " " + r.at("seed");
    ASSERT_EQ(counts.count(scan), 1u) << scan;
    const std::map<double, int>& c = counts.at(scan);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(r.at("frenkel_pairs_quenched"), std::to_string(c.at(30)) + " " + std::to_string(c.at(90)));
    const std::string expected = c.at(30) > 0 ? "30" : c.at(90) > 0 ? "90" : "";
    EXPECT_EQ(r.at("threshold_ev"), expected) << scan;
    EXPECT_EQ(r.at("outcome"), expected.empty() ? "above_scan" : "found");
    EXPECT_EQ(r.at("non_monotone"), c.at(30) > 0 && c.at(90) == 0 ? "yes" : "no");
    EXPECT_LE(std::stod(r.at("angle_deg")), 5.0);
    if (expected.empty())
      ++above[r.at("main_direction")];
    else
      found[r.at("main_direction")].push_back(std::stod(expected));
  }
  const auto stats = csv_records(dir / "threshold_statistics.csv");
  ASSERT_EQ(stats.size(), 2u);
  const std::string page = fe::testing::read_file(dir / "report.html");
  for (const auto& s : stats) {
    const std::vector<double>& f = found[s.at("main_direction")];
    EXPECT_EQ(s.at("found"), std::to_string(f.size()));
    EXPECT_EQ(s.at("above_scan"), std::to_string(above[s.at("main_direction")]));
    if (f.empty()) continue;
    double mean = 0.0;
    for (double x : f) mean += x / static_cast<double>(f.size());
    EXPECT_NEAR(std::stod(s.at("mean_ev")), mean, 1e-9);
    char cell[64];
    std::snprintf(cell, sizeof cell, "<tr><td>%s</td><td>2</td><td>%zu</td><td>%.4g", s.at("main_direction").c_str(),
                  f.size(), mean);
    EXPECT_TRUE(contains(page, cell)) << cell;
  }
  EXPECT_TRUE(contains(page, "<h2>Threshold displacement energies</h2>"));

  for (const auto& s : csv_records(dir / "statistics.csv")) {
    if (s.at("result") != "clustered_vacancy_fraction_quenched") continue;
    EXPECT_EQ(s.at("direction"), "") << "the directions of a group differ";
    const auto& p = pooled[s.at("energy") + s.at("main_direction")];
    EXPECT_EQ(std::stod(s.at("pooled_clustered")), p.first);
    EXPECT_EQ(std::stod(s.at("pooled_defects")), p.second);
    EXPECT_TRUE(contains(page, "<td>" + s.at("group") + "</td>")) << s.at("group");
    EXPECT_TRUE(contains(page, "(" + s.at("pooled_clustered") + " of " + s.at("pooled_defects") + ")"))
        << "the pooled counts in the report";
  }
}

}  // namespace
