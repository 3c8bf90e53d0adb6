// The cascade protocol in the other tools: campaigns that vary its settings
// (the manifest's columns, the PROTOCOL.DAT of each cascade), and the
// analysis of a real protocol run (times in ps, the settings, the energy
// log's plots and its check, a broken log refused with its file and line).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "analyze/runfiles.hpp"
#include "analyze/sites.hpp"
#include "campaign/collect.hpp"
#include "campaign/manifest.hpp"
#include "core/runfolder.hpp"
#include "core/state.hpp"
#include "defects/defectfile.hpp"
#include "driver/input.hpp"
#include "campaign_support.hpp"
#include "potential_files.hpp"

namespace {

using namespace campaign_test;
using namespace fecampaign;
using fe::testing::TempDir;

// A log of the program as rows of named fields; its lines end in CR LF.
std::vector<std::map<std::string, std::string>> log_records(const fs::path& file) {
  std::string text = fe::testing::read_file(file);
  std::erase(text, '\r');
  TempDir scratch;
  fe::testing::write_file(scratch / "plain.csv", text);
  return csv_records(scratch / "plain.csv");
}

fs::path tool(const char* name) { return viz_test::build_dir() / "tools" / name; }

Captured run_tool(const char* name, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {tool(name).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  fecampaign::SpawnOptions o;
  o.stdin_file = "/dev/null";
  return fecampaign::run_captured(argv, o);
}

// A campaign that varies two protocol settings writes, in every cascade's
// folder, the PROTOCOL.DAT fecascade-setup writes for the row's settings;
// and the manifest reads back as planned.
TEST(ProtocolCampaign, EachCascadeHoldsThePROTOCOLDATOfItsRow) {
  TempDir scratch;
  const fs::path dir = scratch.path() / "camp";
  const Captured plan = campaign({"plan", dir.string(), "--cells", "4", "--time", "0.5", "1.5", "--thermostat",
                                  "border", "none", "--max-dt", "1", "--electronic-stopping", "lindhard",
                                  "--cascades", "2"});
  ASSERT_EQ(plan.status, 0) << printed(plan);
  EXPECT_TRUE(contains(plan.out, "planned 8 cascades in 4 groups")) << plan.out;
  const Manifest m = read_manifest((dir / "campaign.tsv").string());
  ASSERT_EQ(m.cascades.size(), 8u);
  EXPECT_EQ(m.cascades[0].folder, "c4-T300K-E1450eV-cascade-time0.5-max_dt1-electronic_stoppinglindhard/001");
  EXPECT_EQ(m.cascades[7].folder, "c4-T300K-E1450eV-cascade-thermostatnone-time1.5-max_dt1-electronic_stoppinglindhard/002");
  for (const Cascade& c : m.cascades) {
    SCOPED_TRACE(c.folder);
    ASSERT_TRUE(c.settings.protocol);
    const fs::path setup = scratch.path() / ("setup " + std::to_string(c.settings.seed));
    const Captured s = run_tool("fecascade-setup", {"--dir", setup.string(), "--cells", "4", "--pka-energy", "1450",
                                                     "--pka-dir", "random", "--seed", format_setting(c.settings, "seed"),
                                                     "--time", format_setting(c.settings, "time"), "--thermostat",
                                                     format_setting(c.settings, "thermostat"), "--max-dt", "1",
                                                     "--electronic-stopping", "lindhard"});
    ASSERT_EQ(s.status, 0) << s.err;
    for (const char* input : {"PROTOCOL.DAT", "EAMVOK.DAT", "PKA.DAT"})
      EXPECT_EQ(fe::testing::read_file(dir / c.folder / input), fe::testing::read_file(setup / input)) << input;
  }
  Manifest again = parse_manifest(render_manifest(m), "again");
  EXPECT_EQ(first_difference(m, again, "planned", "read back"), "");
}

// A manifest of the fixed model, old or new, is written as it always was
// (no protocol columns), and its folders get no PROTOCOL.DAT; one stray
// PROTOCOL.DAT beside such a row is a difference the tool names.
TEST(ProtocolCampaign, FixedModelManifestsStayAsTheyWere) {
  const std::string old_manifest = "folder\tcells\ttemp\tenergy\tdirection\tseed\tsteps\na\t4\t300\t1450\trandom\t7\t100\n";
  const Manifest m = parse_manifest(old_manifest, "old.tsv");
  ASSERT_EQ(m.cascades.size(), 1u);
  EXPECT_FALSE(m.cascades[0].settings.protocol);
  const std::string written = render_manifest(m);
  EXPECT_FALSE(contains(written, "protocol")) << written;
  EXPECT_TRUE(contains(written, "folder\tcells\ttemp\tenergy\tdirection\tseed\tsteps\tstart\tdt\tpka\the\the_site\t"
                                "he_near\tfixed_layers\tboundary_layers\tvacuum\n"))
      << written;

  TempDir scratch;
  const fs::path dir = scratch.path() / "camp";
  make_campaign(dir, {{"a", 300, 7, 100}});
  EXPECT_FALSE(fs::exists(dir / "a" / "PROTOCOL.DAT"));
  fe::testing::write_file(dir / "a" / "PROTOCOL.DAT", fe::protocol_file_text(fe::Protocol{}));
  const Captured status = campaign({"status", dir.string()});
  EXPECT_TRUE(contains(status.out, "PROTOCOL.DAT is there, but the row is a cascade of the fixed model")) << printed(status);
}

// A protocol campaign planned before some settings existed: its manifest
// lacks their columns and its folders' PROTOCOL.DAT their lines. Its rows
// read as those runs were (full snapshots, no stopping), its folders hold
// their rows' inputs, and a real difference is still named.
TEST(ProtocolCampaign, CampaignsPlannedBeforeLaterSettingsStayAsTheyWere) {
  TempDir scratch;
  const fs::path dir = scratch.path() / "camp";
  ASSERT_EQ(campaign({"plan", dir.string(), "--cells", "4", "--time", "0.5", "--cascades", "2"}).status, 0);
  const std::vector<std::string> later_columns = {"snapshot_form", "electronic_stopping", "stopping_cutoff"};
  const std::vector<std::string> later_lines = {"snapshot-form ", "electronic-stopping ", "stopping-cutoff ",
                                                "stopping-table "};
  // the manifest without the later columns
  std::istringstream manifest(fe::testing::read_file(dir / "campaign.tsv"));
  std::string older, line;
  std::vector<bool> keep;
  while (std::getline(manifest, line)) {
    if (line.starts_with("#")) continue;
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string f; std::getline(split, f, '\t');) fields.push_back(f);
    if (keep.empty())
      for (const std::string& f : fields) keep.push_back(std::find(later_columns.begin(), later_columns.end(), f) == later_columns.end());
    std::string kept;
    for (std::size_t k = 0; k < fields.size(); ++k)
      if (keep[k]) kept += (kept.empty() ? "" : "\t") + fields[k];
    older += kept + "\n";
  }
  ASSERT_FALSE(contains(older, "snapshot_form"));
  fe::testing::write_file(dir / "campaign.tsv", older);
  const Manifest m = read_manifest((dir / "campaign.tsv").string());
  for (const Cascade& c : m.cascades) {
    EXPECT_EQ(c.settings.protocol_settings.snapshot_form, fe::SnapshotForm::Full);
    EXPECT_EQ(c.settings.protocol_settings.electronic_stopping, fe::StoppingModel::Off);
    // each folder's PROTOCOL.DAT without the later lines
    std::istringstream file(fe::testing::read_file(dir / c.folder / "PROTOCOL.DAT"));
    std::string kept;
    while (std::getline(file, line))
      if (std::none_of(later_lines.begin(), later_lines.end(), [&](const std::string& l) { return line.starts_with(l); }))
        kept += line + "\n";
    fe::testing::write_file(dir / c.folder / "PROTOCOL.DAT", kept);
  }
  const Captured status = campaign({"status", dir.string()});
  EXPECT_EQ(status.status, 0) << printed(status);
  EXPECT_FALSE(contains(status.out, "differs")) << status.out;
  EXPECT_TRUE(contains(status.out, "2 pending")) << status.out;

  const fs::path first = dir / m.cascades[0].folder / "PROTOCOL.DAT";
  std::string changed = fe::testing::read_file(first);
  changed.replace(changed.find("time 0.5 ps"), 11, "time 0.7 ps");
  fe::testing::write_file(first, changed);
  const Captured again = campaign({"status", dir.string()});
  EXPECT_TRUE(contains(again.out, "differs")) << again.out;
}

// The protocol's columns in a hand-written manifest: every fault names the
// file, the line and the column.
TEST(ProtocolCampaign, ManifestRefusesBadProtocolColumns) {
  const std::string header = "folder\tcells\ttemp\tenergy\tdirection\tseed\tsteps\tprotocol\ttime\tthermostat\n";
  const Manifest ok = parse_manifest(header + "a\t4\t300\t1450\trandom\t1\t100\tcascade\t0.5\t-\n"
                                              "b\t4\t300\t1450\trandom\t1\t100\tfixed\t-\t-\n",
                                     "m.tsv");
  EXPECT_EQ(ok.cascades[0].settings.protocol_settings.time, 0.5);
  EXPECT_EQ(ok.cascades[0].settings.protocol_settings.thermostat, fe::Thermostat::Border);
  EXPECT_FALSE(ok.cascades[1].settings.protocol);
  const struct {
    std::string row, message;
  } cases[] = {
      {"a\t4\t300\t1450\trandom\t1\t100\tfixed\t0.5\t-\n",
       "m.tsv:2: column time '0.5': a setting of the cascade protocol in a row of the fixed model"},
      {"a\t4\t300\t1450\trandom\t1\t100\tcascad\t-\t-\n", "m.tsv:2: column protocol 'cascad': not fixed or cascade"},
      {"a\t4\t300\t1450\trandom\t1\t100\tcascade\t0\t-\n", "m.tsv:2: column time '0': must be above 0"},
      {"a\t4\t300\t1450\trandom\t1\t100\tcascade\t1\twall\n", "m.tsv:2: column thermostat 'wall': not border or none"},
  };
  try {
    parse_manifest("folder\tcells\ttemp\tenergy\tdirection\tseed\tsteps\tprotocol\telectronic_stopping\n"
                   "a\t4\t300\t1450\trandom\t1\t100\tcascade\tSTOPPING.DAT\n",
                   "m.tsv");
    ADD_FAILURE() << "accepted a stopping table's file in a campaign";
  } catch (const ManifestError& e) {
    EXPECT_TRUE(contains(e.what(), "m.tsv:2: column electronic_stopping 'STOPPING.DAT': not off or lindhard")) << e.what();
  }
  for (const auto& c : cases) {
    try {
      parse_manifest(header + c.row, "m.tsv");
      ADD_FAILURE() << "accepted " << c.row;
    } catch (const ManifestError& e) {
      EXPECT_TRUE(contains(e.what(), c.message)) << e.what();
    }
  }
  const Captured mixed = campaign({"plan", "/nonexistent/never", "--protocol", "fixed", "--time", "1", "--cascades", "1"});
  EXPECT_EQ(mixed.status, 1);
  EXPECT_TRUE(contains(mixed.err, "--time: a setting of the cascade protocol, but --protocol is fixed")) << mixed.err;
}

// A campaign varies the potential: the built-in one beside a setfl file
// (--elements naming the file's, the built-in group taking none), the
// manifest holding the file's absolute path, each cascade of the file a copy
// of it under its own name that its PROTOCOL.DAT names; a row whose
// potential and elements do not go together, or a file named otherwise, is
// refused with its line, and a cascade whose copy was edited differs from
// its row.
TEST(ProtocolCampaign, VariesThePotentialFileAsAColumnAndCopiesIt) {
  if (!fs::exists(fe::testing::MENDELEV_IRON)) GTEST_SKIP() << fe::testing::MENDELEV_IRON << " is missing (lammps-data)";
  TempDir scratch;
  const fs::path dir = scratch.path() / "camp";
  const Captured plan = campaign({"plan", dir.string(), "--cells", "5", "--time", "0.5", "--potential", "builtin",
                                  fe::testing::MENDELEV_IRON.string(), "--elements", "Fe", "--cascades", "1"});
  ASSERT_EQ(plan.status, 0) << printed(plan);
  const Manifest m = read_manifest((dir / "campaign.tsv").string());
  ASSERT_EQ(m.cascades.size(), 2u);
  EXPECT_EQ(m.cascades[0].folder, "c5-T300K-E1450eV-cascade-time0.5/001");
  EXPECT_EQ(format_setting(m.cascades[0].settings, "elements"), "none");
  EXPECT_FALSE(fs::exists(dir / m.cascades[0].folder / "Fe_mm.eam.fs"));
  const Cascade& filed = m.cascades[1];
  EXPECT_EQ(filed.folder, "c5-T300K-E1450eV-cascade-time0.5-potentialFe_mm-elementsFe/001");
  EXPECT_EQ(format_setting(filed.settings, "potential"), fe::testing::MENDELEV_IRON.string());
  EXPECT_EQ(fe::testing::read_file(dir / filed.folder / "Fe_mm.eam.fs"), fe::testing::read_file(fe::testing::MENDELEV_IRON));
  const fe::Protocol p = fe::read_protocol_file((dir / filed.folder / "PROTOCOL.DAT").string());
  EXPECT_EQ(p.potential, "Fe_mm.eam.fs");
  EXPECT_EQ(p.elements, "Fe");

  const Captured clean = campaign({"status", dir.string()});
  EXPECT_FALSE(contains(clean.out, "made from other settings")) << clean.out;
  fe::testing::write_file(dir / filed.folder / "Fe_mm.eam.fs", "edited\n");
  const Captured edited = campaign({"status", dir.string()});
  EXPECT_TRUE(contains(edited.out + edited.err, "Fe_mm.eam.fs line 1")) << printed(edited);

  const std::string header = "folder\tcells\ttemp\tenergy\tdirection\tseed\tsteps\tprotocol\tpotential\telements\n";
  const struct {
    std::string row, message;
  } cases[] = {
      {"a\t4\t300\t1450\trandom\t1\t100\tcascade\t/p/Fe_mm.eam.fs\t-\n",
       "m.tsv:2: column potential '/p/Fe_mm.eam.fs' needs the file's element of each species"},
      {"a\t4\t300\t1450\trandom\t1\t100\tcascade\t-\tFe\n", "m.tsv:2: column elements 'Fe': the potential is builtin"},
      {"a\t4\t300\t1450\trandom\t1\t100\tcascade\t/p/Fe_mm.eam\tFe\n",
       "m.tsv:2: column potential '/p/Fe_mm.eam': not builtin or a file named .eam.fs or .eam.alloy"},
      {"a\t4\t300\t1450\trandom\t1\t100\tcascade\t/p/Fe_mm.eam.fs\tFe,,He\n",
       "m.tsv:2: column elements 'Fe,,He': not none or a list of element names"},
  };
  for (const auto& c : cases) {
    try {
      parse_manifest(header + c.row, "m.tsv");
      ADD_FAILURE() << "accepted " << c.row;
    } catch (const ManifestError& e) {
      EXPECT_TRUE(contains(e.what(), c.message)) << e.what();
    }
  }
}

// All the numbers of a text file, in order.
std::vector<double> numbers_in(const fs::path& file) {
  std::istringstream in(fe::testing::read_file(file));
  std::vector<double> v;
  for (std::string f; in >> f;) v.push_back(std::strtod(f.c_str(), nullptr));
  return v;
}

// A run at another lattice constant is analysed on its own lattice: a cold
// crystal with a gentle knock-on has no defect, hot or quenched, the extxyz box is the scaled
// one, every atom's displacement is measured from its scaled site (from the
// fixed lattice's, the corner atoms would be 0.8 A off), and the knock-on
// atom's is the distance in A from its site to the last snapshot's place.
TEST(ProtocolLatticeConstant, AnalysisUsesTheRunsLattice) {
  TempDir scratch;
  const fs::path dir = scratch.path() / "run";
  const double a0 = 2.8;
  const Captured setup = run_tool("fecascade-setup", {"--dir", dir.string(), "--cells", "6", "--temp", "10", "--a0", "2.8",
                                                      "--pka-energy", "8", "--pka-dir", "1,2,3", "--equilibrate",
                                                      "0.02", "--time", "0.06", "--snapshot", "0.03", "--output", "0.01",
                                                      "--snapshot-form", "full"});
  ASSERT_EQ(setup.status, 0) << setup.err;
  EXPECT_TRUE(contains(setup.out, "box edge 16.800 A")) << setup.out;
  ASSERT_EQ(viz_test::run_cascade(dir), 0);
  const Captured a = run_tool("fecascade-analyze", {dir.string()});
  ASSERT_EQ(a.status, 0) << a.err;

  const auto defects = csv_records(dir / "defects.csv");
  ASSERT_EQ(defects.size(), 3u);  // two snapshots and the quenched structure, read on the same lattice
  EXPECT_EQ(defects.back().at("structure"), "quenched");
  for (const auto& row : defects) {
    EXPECT_EQ(row.at("vacancies"), "0");
    EXPECT_EQ(row.at("interstitials"), "0");
  }
  const std::string xyz = fe::testing::read_file(dir / "cascade.extxyz");
  EXPECT_TRUE(contains(xyz, "Lattice=\"16.8 0 0 0 16.8 0 0 0 16.8\"")) << xyz.substr(0, 300);

  // the last frame: its atom lines follow the last comment line
  const std::size_t comment = xyz.rfind("Lattice=");
  std::istringstream frame(xyz.substr(xyz.find('\n', comment) + 1));
  std::vector<double> displacement;
  for (std::string line; std::getline(frame, line) && !line.empty();)
    displacement.push_back(std::stod(line.substr(line.rfind(' ') + 1)));
  ASSERT_EQ(displacement.size(), 432u);
  const std::vector<double> site = numbers_in(dir / "STR.DAT");  // N, box, then x y z species class per atom
  const std::vector<double> last = numbers_in(dir / "ST002.DAT");  // x y z per atom, A
  double moved2 = 0.0;
  for (int k = 0; k < 3; ++k) moved2 += (last[k] - a0 * site[4 + k]) * (last[k] - a0 * site[4 + k]);
  EXPECT_GT(std::sqrt(moved2), 0.1) << "the knock-on atom moved";
  EXPECT_NEAR(displacement[0], std::sqrt(moved2), 1e-5);
  double far_moved = 0.0;  // atoms two lattice constants and more from the knock-on, A
  for (std::size_t i = 1; i < displacement.size(); ++i) {
    double d2 = 0.0;
    for (int k = 0; k < 3; ++k) d2 += (site[4 + 5 * i + k] - site[4 + k]) * (site[4 + 5 * i + k] - site[4 + k]);
    if (d2 >= 4.0) far_moved = std::max(far_moved, displacement[i]);
  }
  EXPECT_LT(far_moved, 0.2);
}

// The same 300 eV cascade (6x6x6 cells, 0.25 ps, a snapshot every 0.05 ps)
// with full snapshots and with defect snapshots, the latter at one and two
// threads. Every file but the snapshots is the same in all three; the defect
// snapshots are the same at either thread count, and each holds exactly the
// Wigner-Seitz defects of the full snapshot taken at that moment; the
// analysis gives the same defects.csv and clusters.csv from either form, and
// a trajectory of the starting and the quenched structure from the defects.
TEST(DefectSnapshots, HoldTheDefectsOfTheFullSnapshotsAndAnalyseTheSame) {
  TempDir scratch;
  struct Run {
    const char* name;
    const char* form;
    int threads;
  };
  const Run runs[] = {{"full", "full", 1}, {"defects", "defects", 1}, {"defects2", "defects", 2}};
  for (const Run& r : runs) {
    const fs::path dir = scratch.path() / r.name;
    const Captured setup = run_tool("fecascade-setup", {"--dir", dir.string(), "--cells", "6", "--seed", "3",
                                                        "--pka-energy", "300", "--pka-dir", "1,2,3", "--equilibrate",
                                                        "0.02", "--time", "0.25", "--snapshot", "0.05",
                                                        "--snapshot-form", r.form});
    ASSERT_EQ(setup.status, 0) << setup.err;
    ASSERT_EQ(viz_test::run_shell("cd " + viz_test::shell_quoted(dir) + " && OMP_NUM_THREADS=" +
                                  std::to_string(r.threads) + " " + viz_test::shell_quoted(FECASCADE_BIN) +
                                  " > console.log 2> stderr.log"),
              0);
  }
  const fs::path full = scratch.path() / "full", defects = scratch.path() / "defects";
  for (const char* name : {"energy.csv", "snapshots.csv", "fort.99", "STRY50.DAT", "QUENCHED.DAT", "console.log"})
    EXPECT_EQ(fe::testing::read_file(defects / name), fe::testing::read_file(full / name)) << name;
  EXPECT_FALSE(fs::exists(defects / "ST001.DAT"));
  EXPECT_FALSE(fs::exists(full / "DEF001.xyz"));

  const fea::RunInput in = fea::read_run_input(full);
  std::vector<bool> helium(in.start.size(), false);
  const fea::SiteGrid grid(fea::lattice_sites(in.start, helium, in.box, in.a0), in.box);
  const std::vector<std::size_t> own = fea::starting_sites(grid, in.start);
  int k = 1;
  std::size_t most_vacancies = 0;
  for (;; ++k) {
    const std::string name = fe::defects::defect_snapshot_name(k);
    if (!fs::exists(defects / name)) break;
    SCOPED_TRACE(name);
    const std::string text = fe::testing::read_file(defects / name);
    EXPECT_EQ(fe::testing::read_file(scratch.path() / "defects2" / name), text) << "differs at two threads";
    const fe::defects::DefectSnapshot got = fe::defects::read_defect_snapshot(name, text, in.start.size());
    const fea::DefectSites want =
        fea::find_defects(grid, fea::read_snapshot(full / fe::snapshot_name(k), in), helium, &own);
    ASSERT_EQ(got.vacancy_atoms.size(), want.vacancies.size());
    for (std::size_t i = 0; i < want.vacancies.size(); ++i) {
      const fea::Vec3 site = in.start[got.vacancy_atoms[i]];
      EXPECT_EQ(grid.box().distance2(site, want.vacancies[i].position), 0.0) << "vacancy " << i;
    }
    for (const auto& [kind, listed, expected] : {std::tuple{"interstitial", &got.interstitials, &want.interstitials},
                                                 std::tuple{"displaced", &got.displaced, &want.displaced}}) {
      ASSERT_EQ(listed->size(), expected->size()) << kind;
      for (std::size_t i = 0; i < listed->size(); ++i) {
        EXPECT_EQ((*listed)[i].index, (*expected)[i].index) << kind << " " << i;
        EXPECT_EQ((*listed)[i].position.x, (*expected)[i].position.x) << kind << " " << i;
        EXPECT_EQ((*listed)[i].position.z, (*expected)[i].position.z) << kind << " " << i;
      }
    }
    EXPECT_EQ(got.helium_on_sites + got.helium_between_sites, 0u);
    most_vacancies = std::max(most_vacancies, got.vacancy_atoms.size());
  }
  EXPECT_EQ(k - 1, 5) << "snapshots at 0.05 to 0.25 ps";
  EXPECT_TRUE(fs::exists(full / fe::snapshot_name(k - 1)) && !fs::exists(full / fe::snapshot_name(k)));
  EXPECT_GT(most_vacancies, 0u) << "a 300 eV knock-on makes Frenkel pairs";

  for (const fs::path& dir : {full, defects}) {
    const Captured a = run_tool("fecascade-analyze", {dir.string()});
    ASSERT_EQ(a.status, 0) << a.err;
  }
  for (const char* table : {"defects.csv", "clusters.csv"})
    EXPECT_EQ(fe::testing::read_file(defects / table), fe::testing::read_file(full / table)) << table;
  const std::string xyz = fe::testing::read_file(defects / "cascade.extxyz");
  std::size_t frames = 0;
  for (std::size_t at = xyz.find("Lattice="); at != std::string::npos; at = xyz.find("Lattice=", at + 1)) ++frames;
  EXPECT_EQ(frames, 2u) << "the starting and the quenched structure";

  // A defect snapshot that is not of the form is refused with its file and
  // line (its time kept: a newer file would be left out as not the run's).
  const fs::path third = defects / "DEF003.xyz";
  const std::string good = fe::testing::read_file(third);
  const auto written = fs::last_write_time(third);
  auto replaced = [&good](const std::string& from, const std::string& to) {
    std::string t = good;
    const std::size_t at = t.find(from);
    return at == std::string::npos ? std::string() : t.replace(at, from.size(), to);
  };
  const std::size_t first_row = good.find('\n', good.find('\n') + 1) + 1;
  const std::string row = good.substr(first_row, good.find('\n', first_row) - first_row);
  const struct {
    std::string text, message;
  } broken[] = {
      {replaced(" atoms=432 ", " atoms=431 "), "DEF003.xyz line 2: the header gives 431 atoms, the run has 432"},
      {replaced(row, row.substr(0, row.rfind(' ')) + " 433\r"), "DEF003.xyz line 3: atom 433 is not one of the run's"},
      {good.substr(0, first_row) + good.substr(good.find('\n', first_row) + 1), "DEF003.xyz line "},
  };
  for (const auto& b : broken) {
    ASSERT_FALSE(b.text.empty());
    fe::testing::write_file(third, b.text);
    fs::last_write_time(third, written);
    const Captured a = run_tool("fecascade-analyze", {defects.string()});
    EXPECT_EQ(a.status, 1) << b.message;
    EXPECT_TRUE(contains(a.err, b.message)) << a.err;
  }
}

// One short protocol run (5x5x5 cells, 0.2 ps), analysed once; each test
// works on a copy.
class AnalyzedProtocolRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const Captured setup = run_tool("fecascade-setup", {"--dir", dir().string(), "--cells", "5", "--pka-energy", "300",
                                                        "--border", "3", "--equilibrate", "0.05", "--time", "0.2",
                                                        "--snapshot", "0.05", "--output", "0.01"});
    ASSERT_EQ(setup.status, 0) << setup.err;
    ASSERT_EQ(viz_test::run_cascade(dir()), 0);
    analysis_ = new Captured(run_tool("fecascade-analyze", {dir().string()}));
  }
  static void TearDownTestSuite() {
    delete analysis_;
    delete dir_;
  }
  static const fs::path& dir() { return dir_->path(); }

  // A copy of the analysed run with one line of a log replaced.
  static fs::path broken_copy(const TempDir& scratch, const char* log, std::size_t line, const std::string& text) {
    const fs::path copy = scratch.path() / "run";
    fs::copy(dir(), copy, fs::copy_options::recursive);
    std::istringstream in(fe::testing::read_file(copy / log));
    std::string out, l;
    for (std::size_t n = 1; std::getline(in, l); ++n) out += (n == line ? text : l) + "\n";
    fe::testing::write_file(copy / log, out);
    // the final structure is written last: keep it newest
    fs::last_write_time(copy / "STRY50.DAT", fs::file_time_type::clock::now());
    return copy;
  }

  static inline TempDir* dir_ = nullptr;
  static inline Captured* analysis_ = nullptr;
};

TEST_F(AnalyzedProtocolRun, ReportShowsTheSettingsTheEnergyLogAndTimesInPs) {
  ASSERT_EQ(analysis_->status, 0) << analysis_->err;
  EXPECT_EQ(analysis_->err, "");
  const std::string page = fe::testing::read_file(dir() / "report.html");
  const std::size_t table = page.find("id=\"protocol-settings\"");
  ASSERT_NE(table, std::string::npos);
  const std::string settings = page.substr(table, page.find("</table>", table) - table);
  for (const fe::ProtocolSettingText& s : fe::protocol_setting_texts(fe::read_protocol_file((dir() / "PROTOCOL.DAT").string())))
    EXPECT_TRUE(contains(settings, "<th>" + s.name + "</th><td>" + s.value + (s.unit.empty() ? "" : " " + s.unit)))
        << s.name;
  EXPECT_TRUE(contains(settings, "<th>time</th><td>0.2 ps</td>"));

  // The energy plots, each with every row of energy.csv.
  const auto energy = log_records(dir() / "energy.csv");
  ASSERT_GE(energy.size(), 20u);
  for (const char* id : {"protocol-energy", "protocol-temperature", "fastest"}) {
    const std::size_t at = page.find(std::string("id=\"") + id + "\"");
    ASSERT_NE(at, std::string::npos) << id;
    const std::string first_series = viz_test::tags(page.substr(at), "polyline").front();
    EXPECT_EQ(viz_test::attr(first_series, "data-points"), std::to_string(energy.size())) << id;
  }
  EXPECT_TRUE(contains(page, "id=\"energy-flag\">Energy check passed")) << "drift within 0.1 % of 300 eV";
  EXPECT_FALSE(contains(page, "fort.66")) << "no log of the fixed model is asked for";

  // Defects over time at the snapshots' times in ps, as the run logged them.
  const auto times = log_records(dir() / "snapshots.csv");
  auto defects = csv_records(dir() / "defects.csv");
  ASSERT_EQ(times.size(), 4u);
  ASSERT_EQ(defects.size(), times.size() + 1) << "a row per snapshot and one of the quenched structure";
  EXPECT_EQ(defects.back().at("structure"), "quenched");
  defects.pop_back();
  for (std::size_t k = 0; k < times.size(); ++k) {
    const std::string t = times[k].at("time_ps");
    EXPECT_DOUBLE_EQ(std::stod(defects[k].at("time_ps")), std::stod(t));
    EXPECT_NEAR(std::stod(t), 0.05 * static_cast<double>(k + 1), 0.01);
  }
  EXPECT_DOUBLE_EQ(std::stod(defects.back().at("time_ps")), 0.2) << "the last snapshot falls on the run's end";
}

// The run quenched its final structure: the analysis counts QUENCHED.DAT
// (read back with the structure reader and counted here on its own) in one
// more row beside the hot snapshots, the report shows both and the quench,
// and the campaign takes the quenched counts and the replacements.
TEST_F(AnalyzedProtocolRun, CountsTheQuenchedStructureBesideTheHotOnes) {
  ASSERT_EQ(analysis_->status, 0) << analysis_->err;
  const auto defects = csv_records(dir() / "defects.csv");
  ASSERT_EQ(defects.size(), 5u);
  for (std::size_t k = 0; k + 1 < defects.size(); ++k) EXPECT_EQ(defects[k].at("structure"), "hot");
  const auto& hot = defects[3];
  const auto& q = defects.back();
  EXPECT_EQ(q.at("structure"), "quenched");
  EXPECT_EQ(q.at("step"), "");
  EXPECT_DOUBLE_EQ(std::stod(q.at("time_ps")), 0.2);

  // The same count straight from the file, against the starting sites.
  fe::StatePtr start = fe::make_state(), quenched = fe::make_state();
  fe::read_parameters(*start, (dir() / "EAMVOK.DAT").string());
  fe::read_structure(*start, (dir() / "STR.DAT").string());
  fe::read_parameters(*quenched, (dir() / "EAMVOK.DAT").string());
  fe::read_structure(*quenched, (dir() / "QUENCHED.DAT").string());
  ASSERT_EQ(quenched->atoms.N, start->atoms.N);
  std::vector<fea::Vec3> sites, atoms;
  for (int i = 1; i <= start->atoms.N; ++i) {
    sites.push_back({start->atoms.XOLD[i], start->atoms.YOLD[i], start->atoms.ZOLD[i]});
    atoms.push_back({quenched->atoms.XOLD[i], quenched->atoms.YOLD[i], quenched->atoms.ZOLD[i]});
  }
  const fea::SiteGrid grid(sites, {start->par.BX, start->par.BY, start->par.BZ});
  const std::vector<std::size_t> own = fea::starting_sites(grid, sites);
  const fea::DefectSites d = fea::find_defects(grid, atoms, {}, &own);
  EXPECT_EQ(std::stoul(q.at("vacancies")), d.vacancies.size());
  EXPECT_EQ(std::stoul(q.at("interstitials")), d.interstitials.size());
  EXPECT_EQ(std::stoul(q.at("replacements")), d.replacements);
  EXPECT_GT(std::stoi(hot.at("replacements")), 0) << "a 300 eV knock-on leaves atoms on other sites";

  const std::string page = fe::testing::read_file(dir() / "report.html");
  EXPECT_TRUE(contains(page, "<th>Frenkel pairs after the quench</th><td>" + q.at("vacancies") + " (QUENCHED.DAT)"));
  EXPECT_TRUE(contains(page, "<th>Frenkel pairs at the end</th><td>" + hot.at("vacancies") + " (at 0.2 ps)"));
  EXPECT_TRUE(contains(page, "<th>Replacements after the quench</th><td>" + q.at("replacements") + " atoms"));
  const auto quench_rows = log_records(dir() / "quench.csv");
  ASSERT_GE(quench_rows.size(), 2u);
  EXPECT_TRUE(contains(page, "<th>FIRE steps</th><td>" + std::to_string(quench_rows.size() - 1) + "</td>"));
  EXPECT_TRUE(contains(page, "<th>Outcome</th><td>converged"));
  EXPECT_LT(std::stod(quench_rows.back().at("largest_force_eV_per_A")), 1e-3);

  const CascadeResults r = read_cascade_results(dir().string());
  auto result = [&r](std::string_view column) {
    for (std::size_t k = 0; k < result_names().size(); ++k)
      if (column == result_names()[k].column) return r.values.at(k);
    ADD_FAILURE() << "no result " << column;
    return std::optional<double>();
  };
  EXPECT_EQ(result("frenkel_pairs_end"), std::stod(hot.at("vacancies")));
  EXPECT_EQ(result("frenkel_pairs_quenched"), std::stod(q.at("vacancies")));
  EXPECT_EQ(result("replacements_end"), std::stod(hot.at("replacements")));
  EXPECT_EQ(result("replacements_quenched"), std::stod(q.at("replacements")));
  EXPECT_EQ(result("quench_fire_steps"), static_cast<double>(quench_rows.size() - 1));
  EXPECT_EQ(result("potential_energy_quenched_ev"), std::stod(quench_rows.back().at("potential_eV")));
  EXPECT_EQ(r.frenkel_pairs.size(), 4u) << "the time series holds the snapshots only";
}

// A broken energy or snapshot log is refused with its file and line, and
// the earlier analysis stays as it was.
TEST_F(AnalyzedProtocolRun, RefusesABrokenLogNamingFileAndLine) {
  const struct {
    const char* log;
    std::size_t line;
    std::string text, message;
  } cases[] = {
      {"energy.csv", 4, "0.03,1,300,-900,x,-890,0,0.5,0,1", "energy.csv line 4: kinetic_eV 'x' is not a finite number"},
      {"energy.csv", 5, "0.001,1,300,-900,10,-890,0,0.5,0,1", "energy.csv line 5: time 0.001 ps after"},
      {"energy.csv", 1, "time_ps,step_fs,temperature_K", "energy.csv line 1: the header has no column potential_eV"},
      {"energy.csv", 3, "0.02,1,300", "energy.csv line 3: 3 fields where the header names 10"},
      {"snapshots.csv", 3, "5,0.1", "snapshots.csv line 3: step 5 after step"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    TempDir scratch;
    const fs::path run = broken_copy(scratch, c.log, c.line, c.text);
    const std::string report_before = fe::testing::read_file(run / "report.html");
    const Captured r = run_tool("fecascade-analyze", {run.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "fecascade-analyze: error: " + c.message)) << r.err;
    EXPECT_EQ(fe::testing::read_file(run / "report.html"), report_before);
  }
}

// Energy that leaks in: total plus taken out drifting by more than 0.1 % of
// the knock-on energy is flagged in the report and on standard error.
TEST_F(AnalyzedProtocolRun, FlagsAnEnergyDrift) {
  TempDir scratch;
  const auto rows = log_records(dir() / "energy.csv");
  ASSERT_GE(rows.size(), 5u);
  const auto& r = rows[4];
  const double total = std::stod(r.at("total_eV")) + 3.0;  // 1 % of 300 eV
  const std::string last = r.at("fastest_atom_eV");
  const std::string line = r.at("time_ps") + "," + r.at("step_fs") + "," + r.at("temperature_K") + "," +
                           r.at("potential_eV") + "," + r.at("kinetic_eV") + "," + std::to_string(total) + "," +
                           r.at("taken_out_eV") + "," + r.at("pressure_GPa") + "," + r.at("electronic_loss_eV") + "," + last;
  const fs::path run = broken_copy(scratch, "energy.csv", 6, line);
  const Captured a = run_tool("fecascade-analyze", {run.string()});
  ASSERT_EQ(a.status, 0) << a.err;
  const std::string said = "warning: energy.csv: total plus taken-out energy plus electronic loss drifts from its first row by ";
  const std::size_t at = a.err.find(said);
  ASSERT_NE(at, std::string::npos) << a.err;
  // 3 eV added to a row whose drift was within the 0.3 eV limit
  EXPECT_NEAR(std::stod(a.err.substr(at + said.size())), 3.0, 0.3) << a.err;
  EXPECT_TRUE(contains(a.err, "of the knock-on energy (limit 0.1 %, 0.3 eV)")) << a.err;
  EXPECT_TRUE(contains(fe::testing::read_file(run / "report.html"), "id=\"energy-flag\">Energy check failed"));
}

}  // namespace
