// The campaign tool's parts: the quoting that keeps folder names out of
// shell syntax (judged by a real bash), the manifest's strict reading, the
// statistics and estimates of the tables, and a cascade's state read from
// its folder.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>

#include "analyze/displacements.hpp"
#include "campaign/cascadefolder.hpp"
#include "campaign/collect.hpp"
#include "campaign/manifest.hpp"
#include "campaign/plan.hpp"
#include "campaign/process.hpp"
#include "campaign/report.hpp"
#include "campaign/shellquote.hpp"
#include "campaign/statistics.hpp"
#include "campaign_support.hpp"

namespace {

using namespace campaign_test;
using namespace fecampaign;

// Quoting and running are tested together: a word goes through shell_quote into a bash -c script,
// and what bash prints must match the original byte for byte. No expected quoted form is written
// down, so shell_quote may change its style freely as long as bash still reads the same word back.
TEST(ShellQuote, BashReadsBackExactlyTheBytesAsOneWord) {
  // Between them the words cover expansion ($, backquotes), globs and braces, operators, both
  // kinds of quote, control bytes, a backslash as the last byte, a leading dash, bytes above 127
  // and the empty word.
  const std::vector<std::string> words = {
      "plain/path-1.2_x",  "with blank",     "it's",        "\"double\"",      "$HOME `id` $(id)", "a\\b",
      "*?[a]{b,c}~",       "semi;colon&|<>", "new\nline",   "tab\there",       "\x1b[31mred",      "",
      "-x=1",              "a=b",            "caf\xc3\xa9", "'\n'\\$'\x7f'",   "trailing\\",       "!bang #hash"};
  for (const std::string& w : words) {
    const std::string quoted = shell_quote(w);
    // Two of the words contain a newline, so it must come out in an escaped form. A quoted word
    // that kept it raw could still read back correctly in bash, but would break a command meant to
    // fill one line.
    EXPECT_EQ(quoted.find('\n'), std::string::npos) << "a quoted word spans lines: " << quoted;
    // printf repeats its format for each argument: one word, unchanged, in brackets.
    const Captured c = fecampaign::run_captured({"/bin/bash", "-c", "printf '[%s]' " + quoted});
    EXPECT_EQ(c.out, "[" + w + "]") << "quoted as " << quoted << "\n" << c.err;
  }
  // The loop alone can't prove that an empty word survives: printf with no argument at all also
  // prints "[]". Here the empty word stands between two others, so losing it would give "[a b][c]"
  // instead of "[a b][][c]".
  const Captured c = fecampaign::run_captured({"/bin/bash", "-c", "printf '[%s]' " + shell_command({"a b", "", "c"})});
  EXPECT_EQ(c.out, "[a b][][c]");
}

// A manifest written by plan reads back to the same cascades, and columns
// left out take their defaults.
TEST(Manifest, ReadsBackWhatItWritesAndFillsDefaults) {
  // The first cascade moves many settings off their defaults and has a blank and both kinds of
  // quote in its folder name. The second sets just steps and start, so the round trip also covers
  // values that were left at their defaults.
  Manifest m;
  Cascade a;
  a.folder = "T300/it's \"01\"";
  a.settings.cells = {8, 8, 12};
  a.settings.direction = Triple{1.0, 1.0, 0.0};
  a.settings.seed = 1048575;
  a.settings.temp = 0.1;
  a.settings.he_near = Triple{0.5, -0.25, 3.0};
  Cascade b;
  b.folder = "T300/02";
  b.settings.steps = 100;
  b.settings.start = 50;
  m.cascades = {a, b};
  const Manifest back = parse_manifest(render_manifest(m), "written");
  // first_difference gives an empty string when two manifests agree, so a failure here prints
  // which row and setting was lost on the way.
  EXPECT_EQ(first_difference(m, back, "a", "b"), "");

  // The lines end in CR LF, as some editors save them. The CR must not stick to the last field, or
  // the header would name an unknown column "steps\r" and the value "100\r" would not be a number.
  const Manifest minimal = parse_manifest("folder\tcells\ttemp\tenergy\tdirection\tseed\tsteps\r\n"
                                          "x\t4\t300\t1450\trandom\t7\t100\r\n",
                                          "minimal");
  ASSERT_EQ(minimal.cascades.size(), 1u);
  const Settings& s = minimal.cascades[0].settings;
  // The default start is one past the last step: 100 steps give 101.
  EXPECT_EQ(s.start, 101) << "no analysis by default";
  EXPECT_EQ(s.dt, 1e-16);
  EXPECT_FALSE(s.direction.has_value());
  EXPECT_EQ(s.he, 0);
  EXPECT_EQ(s.he_site, fesetup::HeliumSite::Tetrahedral);
  EXPECT_EQ(minimal.cascades[0].line, 2);

  // The message counts cascades, not lines of the file: the second cascade is "row 2" although its
  // line number is higher. The 300 it reports is the default temperature, which m never set for
  // that cascade.
  Manifest other = m;
  other.cascades[1].settings.temp = 600;
  EXPECT_EQ(first_difference(m, other, "a", "b"), "row 2 (T300/02): temp 300 in a, 600 in b");
}

TEST(Manifest, RefusesWhatItCannotTakeNamingFileAndLine) {
  const std::string header = "folder\tcells\ttemp\tenergy\tdirection\tseed\tsteps\n";
  const std::string ok = "a\t4\t300\t1450\trandom\t1\t100\n";
  // The message is looked for inside the error text, so an entry may stop early or leave out the
  // file name. Most texts spoil one thing in an otherwise good manifest, so that the intended
  // check is the one that answers.
  struct Case {
    std::string text, message;
  } cases[] = {
      {"", "m.tsv: no header line"},
      {"# only a comment\n", "m.tsv: no header line"},
      {header, "m.tsv: no cascades"},
      {"folder\tcells\ttemp\n", "m.tsv:1: the header lacks the column(s) energy, direction, seed, steps"},
      {"folder\tcells\tcells\n", "m.tsv:1: the column 'cells' is named twice"},
      {"folder\tcels\n", "m.tsv:1: unknown column 'cels' (the columns are folder, cells,"},
      {header + ok + "b\t4\t300\t1450\trandom\t1\n", "m.tsv:3: 6 fields separated by tabs, but the header names 7"},
      {header + "a\t4\t3OO\t1450\trandom\t1\t100\n", "m.tsv:2: column temp '3OO': not a number"},
      {header + "a\t4\tnan\t1450\trandom\t1\t100\n", "m.tsv:2: column temp 'nan': not a number"},
      {header + "a\t4\t-1\t1450\trandom\t1\t100\n", "m.tsv:2: column temp '-1': must be at least 0"},
      {header + "a\t4\t300\t0\trandom\t1\t100\n", "m.tsv:2: column energy '0': must be above 0"},
      {header + "a\t4,4\t300\t1450\trandom\t1\t100\n", "m.tsv:2: column cells '4,4': not N or NX,NY,NZ"},
      {header + "a\t4\t300\t1450\t0,0,0\t1\t100\n", "m.tsv:2: column direction '0,0,0': no direction"},
      {header + "a\t4\t300\t1450\tup\t1\t100\n", "m.tsv:2: column direction 'up': not three numbers X,Y,Z"},
      {header + "a\t4\t300\t1450\trandom\t1048576\t100\n",
       "m.tsv:2: column seed '1048576': out of range: 0 to 1048575"},
      {header + "a\t4\t300\t1450\trandom\t1.5\t100\n", "m.tsv:2: column seed '1.5': not a whole number"},
      {header + "/abs\t4\t300\t1450\trandom\t1\t100\n", "m.tsv:2: the folder '/abs' is not relative"},
      {header + "a/../b\t4\t300\t1450\trandom\t1\t100\n", "m.tsv:2: the folder 'a/../b' must be a plain path"},
      {header + "a//b\t4\t300\t1450\trandom\t1\t100\n", "m.tsv:2: the folder 'a//b' must be a plain path"},
      {header + "\t4\t300\t1450\trandom\t1\t100\n", "m.tsv:2: the folder is empty"},
      {header + "a\x1b[0m\t4\t300\t1450\trandom\t1\t100\n", "m.tsv:2: the folder name holds a control character"},
      {header + "slurm/x\t4\t300\t1450\trandom\t1\t100\n", "which the campaign keeps for itself"},
      {header + ok + "\n# c\n" + ok, "m.tsv:5: the folder 'a' is already the folder of line 2"},
      {header + ok + "a/b\t4\t300\t1450\trandom\t2\t100\n", "m.tsv:3: the folder 'a/b' lies inside 'a', the folder of line 2"},
      {header + "x/" + std::string(256, 'n') + "\t4\t300\t1450\trandom\t1\t100\n",
       "m.tsv:2: the folder name part 'nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn...' is 256 bytes long; file systems take at most 255"},
      // The same cascade twice, however its numbers are written.
      {header + ok + "b\t4,4,4\t300.0\t1.45e3\trandom\t1\t100\n",
       "m.tsv:3: the row of 'b' repeats line 2 ('a'): every setting and the seed are the same"},
  };
  // Coming back from parse_manifest without an exception is the failure. An exception of another
  // type isn't caught here and fails the test as well, so refusals must remain ManifestError.
  for (const Case& c : cases) {
    try {
      parse_manifest(c.text, "m.tsv");
      ADD_FAILURE() << "accepted:\n" << c.text;
    } catch (const ManifestError& e) {
      EXPECT_TRUE(contains(e.what(), c.message)) << e.what() << "\nexpected: " << c.message;
    }
  }
}

// The accepting side of two limits refused above: a name part of 255 bytes passes where 256 fails,
// and a row that repeats another passes once its seed differs.
TEST(Manifest, TakesTheLongestNameAndTheSameSettingsWithAnotherSeed) {
  const Manifest m = parse_manifest(std::string(MANIFEST_HEADER) + std::string(255, 'n') +
                                        "/a\t4\t300\t1450\trandom\t1\t100\n"
                                        "b\t4\t300\t1450\trandom\t2\t100\n",
                                    "m.tsv");
  EXPECT_EQ(m.cascades.size(), 2u);
}

TEST(Manifest, GroupsByEverySettingButTheSeed) {
  const Manifest m = parse_manifest(std::string(MANIFEST_HEADER) +
                                        "a\t4\t300\t1450\trandom\t1\t100\n"
                                        "b\t4\t300\t1450\trandom\t2\t100\n"
                                        "c\t4\t600\t1450\trandom\t3\t100\n"
                                        "d\t4\t600\t1450\t1,0,0\t4\t100\n",
                                    "g");
  // Rows a and b differ in nothing but folder and seed and must share a key, or the repeats of one
  // condition would be averaged apart. Rows b and c differ in temperature and must not.
  EXPECT_EQ(group_key(m.cascades[0].settings), group_key(m.cascades[1].settings));
  EXPECT_NE(group_key(m.cascades[1].settings), group_key(m.cascades[2].settings));
  // There is one label per cascade, in manifest order, and it names just the settings that vary
  // within the manifest. Cells, energy and steps are the same in the four rows and so are left
  // out.
  EXPECT_EQ(group_labels(m), (std::vector<std::string>{"temp=300 direction=random", "temp=300 direction=random",
                                                       "temp=600 direction=random", "temp=600 direction=1,0,0"}));
}

TEST(Statistics, SampleDeviationAndStandardError) {
  // The mean is 40 / 8 = 5 and the squared deviations add up to 9+1+1+1+0+0+4+16 = 32. The sample
  // deviation divides by n - 1 = 7, not by 8; the standard error then divides by the root of 8.
  const Statistics s = describe({2, 4, 4, 4, 5, 5, 7, 9});
  EXPECT_EQ(s.count, 8u);
  EXPECT_DOUBLE_EQ(s.mean, 5.0);
  EXPECT_DOUBLE_EQ(s.sd, std::sqrt(32.0 / 7.0));
  EXPECT_DOUBLE_EQ(s.se, std::sqrt(32.0 / 7.0) / std::sqrt(8.0));
  EXPECT_EQ(s.min, 2.0);
  EXPECT_EQ(s.max, 9.0);
  // Adding three equal values and dividing by 3 can miss the value in its last bit, which would
  // leave a tiny false spread. The comparisons are exact on purpose, so describe has to get equal
  // values right to the bit.
  const Statistics same = describe({-403.9230178, -403.9230178, -403.9230178});
  EXPECT_EQ(same.mean, -403.9230178) << "equal values: their mean is them";
  EXPECT_EQ(same.sd, 0.0) << "equal values: no spread, not a rounding error";
  // With one value n - 1 is 0 and the spread is unknown. NaN says so, where 0 would claim perfect
  // agreement.
  const Statistics one = describe({3});
  EXPECT_EQ(one.mean, 3.0);
  EXPECT_TRUE(std::isnan(one.sd) && std::isnan(one.se)) << "no spread from one value";
}

// NRT and arc-dpa for iron (40 eV threshold): 14.5 and 6.4 at 1.45 keV,
// one pair just above the threshold, none below it.
TEST(DamageEstimates, IronAtTheirTextbookValues) {
  // 0.8 * 1450 / (2 * 40) = 14.5. The arc-dpa count below is this number times the fraction of
  // pairs that survive, about 0.44 at this energy.
  EXPECT_DOUBLE_EQ(fea::nrt_displacements(1450.0), 14.5);
  EXPECT_NEAR(fea::arc_dpa_displacements(1450.0), 6.4, 0.05);
  EXPECT_DOUBLE_EQ(fea::nrt_displacements(5000.0), 50.0);
  // With a constant surviving fraction the count would grow in step with NRT, by 50 / 14.5, from
  // 6.4 to about 22. It must stay below that.
  EXPECT_LT(fea::arc_dpa_displacements(5000.0), fea::arc_dpa_displacements(1450.0) * 50.0 / 14.5)
      << "the surviving fraction falls with energy";
  EXPECT_EQ(fea::nrt_displacements(39.0), 0.0);
  // The plain formula would give 0.8 * 60 / 80 = 0.6. From the threshold up to 100 eV the count is
  // one whole pair instead.
  EXPECT_EQ(fea::nrt_displacements(60.0), 1.0);
  EXPECT_EQ(fea::arc_dpa_displacements(60.0), 1.0);
  EXPECT_DOUBLE_EQ(fea::arc_dpa_displacements(100.0), 1.0) << "continuous at 2 Ed / 0.8, where NRT gives 1 and xi is 1";
}

// The state of a cascade comes from its folder alone.
TEST(CascadeState, ReadFromTheFolder) {
  fe::testing::TempDir dir;
  const std::string folder = dir.path().string();
  // The folder is read afresh at each call, so the steps below change files and ask again; no
  // status object is carried along. State and detail are joined so that one comparison covers
  // both.
  auto state = [&] {
    const CascadeStatus s = cascade_status(folder);
    return std::string(state_name(s.state)) + ": " + s.detail;
  };
  EXPECT_EQ(state(), "pending: not started");
  {
    // The log stays held for as long as this object lives, and that hold is what makes the cascade
    // "running". A second take must come back empty meanwhile, which keeps two tasks out of one
    // folder.
    std::optional<TaskLog> log = TaskLog::take(folder);
    ASSERT_TRUE(log.has_value());
    log->append("start", "fresh", "host h, process 1");
    EXPECT_EQ(state(), "running: host h, process 1");
    EXPECT_FALSE(TaskLog::take(folder).has_value()) << "a second task took a held log";
    // The end record is written while the log is still held. Once the block closes and lets go,
    // this last record decides the state.
    log->append("end", "failed", "exit status 1: fecascade: error: it went wrong");
  }
  EXPECT_EQ(state(), "failed: exit status 1: fecascade: error: it went wrong");
  {
    // This imitates a killed task: a start record is written and the log is released with no end
    // record after it. Start without end means pending, not failed, so the cascade will be taken
    // up again.
    std::optional<TaskLog> log = TaskLog::take(folder);
    log->append("start", "resume", "host h, process 2");
  }
  // An empty file is enough, since the state asks whether a checkpoint exists and not what it
  // contains.
  fe::testing::write_file(dir.path() / "fecascade.chk", "");
  EXPECT_EQ(state(), "pending: its last task ended without a record (killed?); resumes from its checkpoint");
  // The temporary TaskLog lives until the end of this statement, so the log is free again before
  // state() reads it. Kept in a variable, it would make the cascade look as if it were running.
  TaskLog::take(folder)->append("end", "stopped", "ended by SIGTERM");
  EXPECT_EQ(state(), "pending: stopped (ended by SIGTERM); resumes from its checkpoint");
  // The final snapshot outweighs the log: the last record still says "stopped", yet the cascade is
  // done. The detail is empty then, hence nothing after the colon.
  fe::testing::write_file(dir.path() / "STRY50.DAT", "");
  EXPECT_EQ(state(), "done: ");
}

// Every file below a folder with its bytes.
std::map<std::string, std::string> tree(const fs::path& dir) {
  // The map sorts by relative path, so two listings compare equal whatever order the directory is
  // walked in. Folders get an entry of their own, so that even an empty one made by mistake shows
  // up; modification times are not compared.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    files[fs::relative(e.path(), dir).string()] = e.is_regular_file() ? fe::testing::read_file(e.path()) : "(folder)";
  return files;
}

// The inputs in `folder` are those fecascade-setup writes with `options`.
void expect_setup_inputs(const fs::path& folder, const fs::path& scratch, const std::vector<std::string>& options) {
  // The program is started from an argument list with no shell between, so blanks and quotes in
  // the scratch path need no quoting here.
  std::vector<std::string> argv = {(viz_test::build_dir() / "tools" / "fecascade-setup").string(), "--dir",
                                   scratch.string()};
  argv.insert(argv.end(), options.begin(), options.end());
  const Captured s = fecampaign::run_captured(argv);
  // A failed ASSERT returns from this helper alone; the calling test goes on to its next row.
  ASSERT_EQ(s.status, 0) << s.err;
  for (const char* input : {"EAMVOK.DAT", "STR.DAT", "PKA.DAT"})
    EXPECT_EQ(fe::testing::read_file(folder / input), fe::testing::read_file(scratch / input)) << input;
}

// plan: one row per cascade, folders holding exactly what fecascade-setup
// writes for the row, a seed of its own for every cascade, and the same
// plan again changes nothing.
TEST(Plan, FoldersHoldWhatTheSetupToolWritesForEachRow) {
  fe::testing::TempDir scratch;
  const fs::path dir = scratch.path() / "plan 'q\"";
  // One cell size, two temperatures and three cascades make six rows in two groups. The seed has
  // to stay the last option, because the end of this test changes it through args.back().
  const std::vector<std::string> options = {"--cells", "4", "--temps", "300", "600", "--cascades", "3", "--steps", "100", "--seed", "7"};
  std::vector<std::string> args = {"plan", dir.string()};
  args.insert(args.end(), options.begin(), options.end());
  const Captured plan = campaign(args);
  ASSERT_EQ(plan.status, 0) << printed(plan);
  EXPECT_TRUE(contains(plan.out, "planned 6 cascades in 2 groups in")) << plan.out;

  const Manifest m = read_manifest((dir / "campaign.tsv").string());
  ASSERT_EQ(m.cascades.size(), 6u);
  EXPECT_EQ(m.cascades[0].folder, "c4-T300K-E1450eV/001");
  EXPECT_EQ(m.cascades[5].folder, "c4-T600K-E1450eV/003");
  // A set drops duplicates, so six entries prove six different seeds, across the two temperatures
  // as well as within one.
  std::set<long> seeds;
  for (const Cascade& c : m.cascades) seeds.insert(c.settings.seed);
  EXPECT_EQ(seeds.size(), 6u) << "two cascades share a seed";

  // Temperature and seed are taken from the manifest row in the text form format_setting gives
  // them, so the setup tool gets the same digits as the row and the inputs can be compared byte
  // for byte.
  for (const Cascade& c : m.cascades) {
    SCOPED_TRACE(c.folder);
    expect_setup_inputs(dir / c.folder, scratch.path() / ("setup " + c.folder),
                        {"--cells", "4", "--temp", format_setting(c.settings, "temp"), "--steps", "100", "--pka-energy",
                         "1450", "--pka-dir", "random", "--seed", format_setting(c.settings, "seed")});
  }

  const auto before = tree(dir);
  const Captured again = campaign(args);
  EXPECT_EQ(again.status, 0) << printed(again);
  EXPECT_TRUE(contains(again.out, "0 folders made, 6 there already")) << again.out;
  EXPECT_EQ(tree(dir), before);

  // The same options give the same manifest anywhere; another seed, others.
  args[1] = (scratch.path() / "copy").string();
  // Equal manifests in two places show that the seeds come from the options alone, not from the
  // folder's path or the time.
  ASSERT_EQ(campaign(args).status, 0);
  EXPECT_EQ(fe::testing::read_file(scratch.path() / "copy" / "campaign.tsv"), fe::testing::read_file(dir / "campaign.tsv"));
  // args[1] still points at the copy, which now holds the campaign of seed 7. Planning seed 8 into
  // it must therefore be refused, not mixed in.
  args.back() = "8";
  const Captured other = campaign(args);
  EXPECT_EQ(other.status, 1);
  EXPECT_TRUE(contains(other.err, "already holds another campaign (row 1 (c4-T300K-E1450eV/001): seed")) << other.err;
}

// Every column of a row reaches the inputs as the setup tool's option does.
TEST(Plan, EveryColumnMakesTheInputsOfTheSetupOption) {
  fe::testing::TempDir scratch;
  const fs::path dir = scratch.path() / "c";
  fs::create_directories(dir);
  // The first row moves its settings away from the defaults, with "-" for no he_near. The second
  // writes some defaults out in full, such as start 81, one past its 80 steps.
  fe::testing::write_file(
      dir / "campaign.tsv",
      "folder\tcells\ttemp\tenergy\tdirection\tseed\tsteps\tstart\tdt\tpka\the\the_site\the_near\tfixed_layers\t"
      "boundary_layers\tvacuum\n"
      "layers\t4,5,6\t450\t3000\t1,0,-2\t77\t120\t61\t5e-17\t1,0,0.5\t2\tocta\t-\t2\t1\t5\n"
      "helium\t5\t0.5\t1450\trandom\t1048575\t80\t81\t1e-16\t0,0,0\t3\tsubst\t1,1,1\t0\t0\t0\n");
  const Captured plan = campaign({"plan", dir.string(), "--from", (dir / "campaign.tsv").string()});
  ASSERT_EQ(plan.status, 0) << printed(plan);
  expect_setup_inputs(dir / "layers", scratch.path() / "setup layers",
                      {"--cells", "4,5,6", "--temp", "450", "--pka-energy", "3000", "--pka-dir", "1,0,-2", "--seed",
                       "77", "--steps", "120", "--start", "61", "--dt", "5e-17", "--pka", "1,0,0.5", "--he", "2",
                       "--he-site", "octa", "--fixed-layers", "2", "--boundary-layers", "1", "--vacuum", "5"});
  // No --start, --dt, --pka or layer options are given here although the row spells those values
  // out: writing a default into the manifest must give the same inputs as leaving the option away.
  expect_setup_inputs(dir / "helium", scratch.path() / "setup helium",
                      {"--cells", "5", "--temp", "0.5", "--pka-energy", "1450", "--pka-dir", "random", "--seed",
                       "1048575", "--steps", "80", "--he", "3", "--he-site", "subst", "--he-near", "1,1,1"});
}

// plan refuses, changing nothing, a folder that is not a campaign, a
// manifest that differs, a folder holding other inputs and a row no run can
// be made of; a row added to the manifest by hand gets its folder.
TEST(Plan, MakesOnlyWhatIsMissingAndRefusesWhatDiffers) {
  fe::testing::TempDir scratch;
  const fs::path dir = scratch.path() / "c";
  const fs::path manifest = dir / "campaign.tsv";
  auto plan_from = [&](const fs::path& file) { return campaign({"plan", dir.string(), "--from", file.string()}); };

  fs::create_directories(dir);
  fe::testing::write_file(dir / "notes.txt", "mine");
  const fs::path hand = scratch.path() / "hand.tsv";
  fe::testing::write_file(hand, manifest_text({{"a", 300, 1, 100}, {"b", 300, 2, 100}}));
  Captured c = plan_from(hand);
  EXPECT_EQ(c.status, 1);
  EXPECT_TRUE(contains(c.err, "is not empty and holds no campaign.tsv")) << c.err;
  EXPECT_EQ(tree(dir).size(), 1u) << "something was written";
  fs::remove(dir / "notes.txt");

  ASSERT_EQ(plan_from(hand).status, 0);
  EXPECT_EQ(fe::testing::read_file(manifest), fe::testing::read_file(hand)) << "the manifest is kept as written";

  // A row added by hand: only its folder is made.
  fe::testing::write_file(manifest, fe::testing::read_file(manifest) + "new one\t4\t600\t1450\trandom\t3\t100\n");
  const std::string a_params = fe::testing::read_file(dir / "a" / "EAMVOK.DAT");
  c = plan_from(manifest);
  EXPECT_EQ(c.status, 0) << printed(c);
  EXPECT_TRUE(contains(c.out, "1 folder made, 2 there already")) << c.out;
  EXPECT_TRUE(fs::exists(dir / "new one" / "STR.DAT"));

  // The cases run in order on one folder and each starts from what the one before left behind. The
  // changes are made on purpose before the tree is recorded, so the comparison shows what plan
  // itself did.
  struct Case {
    std::string name;
    std::function<void()> change;
    std::string message;
  } cases[] = {
      {"another manifest", [&] { fe::testing::write_file(hand, manifest_text({{"a", 600, 1, 100}})); },
       "already holds another campaign (row 1 (a): temp 600 in " + hand.string() + ", 300 in"},
      {"a folder with other inputs",
       [&] {
         // The hand file is made equal to the manifest first, or the plan would be refused as
         // another campaign before the folders were looked at. Removing "new one" gives plan a
         // folder it could make, which it must still leave unmade because b is wrong.
         fe::testing::write_file(hand, fe::testing::read_file(manifest));
         fe::testing::write_file(dir / "b" / "EAMVOK.DAT", "changed\n");
         fs::remove_all(dir / "new one");
       },
       ":4 (b): " + (dir / "b").string() + " holds another cascade than this row makes: EAMVOK.DAT line 1: 'changed' "
       "in the folder"},
      {"a row no run can be made of",
       [&] {
         fe::testing::write_file(manifest, std::string(MANIFEST_HEADER) + "a\t4\t300\t1450\trandom\t1\t100\n"
                                                                          "tiny\t3\t300\t1450\trandom\t2\t100\n");
         fe::testing::write_file(hand, fe::testing::read_file(manifest));
       },
       ":3 (tiny): column cells 3: at least 4 cells are needed"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    k.change();
    const auto before = tree(dir);
    c = plan_from(hand);
    EXPECT_EQ(c.status, 1);
    EXPECT_TRUE(contains(c.err, k.message)) << c.err;
    EXPECT_TRUE(contains(c.err, "Nothing was changed")) << c.err;
    EXPECT_EQ(tree(dir), before);
  }
}


// What collect reads of an analysed cascade, through the analysis library:
// where the helium atoms are at the last snapshot (none of either kind
// without helium), and the end energy only from an energy log that reaches
// the run's last step. An analysis of a helium run without the helium
// columns is made again.
TEST(CollectReading, HeliumAtTheEndAndTheEnergyOfTheLastStep) {
  // An empty on_sites marks the run with helium, whose expected counts are then read from its own
  // table. How the atoms settle isn't fixed in the test; without helium both counts must be 0.
  const struct {
    const char* name;
    const char* helium_options;
    const char* on_sites;
    const char* between_sites;
  } cases[] = {{"tetrahedral helium", " --he 2 --he-site tetra", "", ""}, {"no helium", "", "0", "0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fe::testing::TempDir dir;
    const std::string folder = dir.path().string();
    const fs::path setup = viz_test::build_dir() / "tools" / "fecascade-setup";
    ASSERT_EQ(viz_test::run_shell(viz_test::shell_quoted(setup) + " --dir " + viz_test::shell_quoted(dir.path()) +
                                  " --cells 4 --steps 40 --seed 1" + c.helium_options + " > /dev/null"),
              0);
    ASSERT_EQ(viz_test::run_cascade(dir.path()), 0);
    EXPECT_FALSE(fecampaign::analysis_is_current(folder));
    ASSERT_EQ(viz_test::run_analyze(dir.path()), 0) << fe::testing::read_file(dir.path() / "analyze.err");
    EXPECT_TRUE(fecampaign::analysis_is_current(folder));

    const auto rows = viz_test::csv_rows(dir.path() / "defects.csv");
    ASSERT_EQ(rows.size(), 2u);
    const bool helium = *c.on_sites == '\0';
    // Helium adds two columns at the end of the table, at indexes 13 and 14 counted from 0.
    ASSERT_EQ(rows.back().size(), helium ? 15u : 13u);
    const fecampaign::CascadeResults r = fecampaign::read_cascade_results(folder);
    // Values and names are parallel lists, so a result is looked up by its column name and the
    // test survives a reordering. An unknown name is reported and gives an empty optional, which
    // the ASSERT below stops on before it is dereferenced.
    auto result = [&r](std::string_view column) {
      for (std::size_t k = 0; k < fecampaign::result_names().size(); ++k)
        if (column == fecampaign::result_names()[k].column) return r.values.at(k);
      ADD_FAILURE() << "no result " << column;
      return std::optional<double>();
    };
    ASSERT_TRUE(result("helium_on_sites_end") && result("helium_between_sites_end"));
    EXPECT_EQ(*result("helium_on_sites_end"), std::stod(helium ? rows.back()[13] : c.on_sites));
    EXPECT_EQ(*result("helium_between_sites_end"), std::stod(helium ? rows.back()[14] : c.between_sites));
    if (helium) {
      EXPECT_EQ(*result("helium_on_sites_end") + *result("helium_between_sites_end"), 2.0);
    }

    // an analysis made before the helium columns: made again
    const fs::path defects = dir.path() / "defects.csv";
    // The time is put back after each rewrite, so that the contents of the table, not its age,
    // decide whether the analysis is current.
    const auto analysed = fs::last_write_time(defects);
    std::string table = fe::testing::read_file(defects), stripped;
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
      // The inner search finds the last comma and the outer one starts just before it to find the
      // second last; cutting there drops two columns. "a,b,c,d" has its commas at 1, 3 and 5 and
      // becomes "a,b".
      if (helium) line = line.substr(0, line.rfind(',', line.rfind(',') - 1));
      stripped += line + "\n";
    }
    fe::testing::write_file(defects, stripped);
    fs::last_write_time(defects, analysed);
    // Without helium the rewritten table has lost no columns and must still count as current.
    EXPECT_EQ(fecampaign::analysis_is_current(folder), !helium);
    fe::testing::write_file(defects, table);
    fs::last_write_time(defects, analysed);

    // the energy log cut after a whole record, its time kept
    const fs::path energy = dir.path() / "fort.66";
    const auto logged = fs::last_write_time(energy);
    // A record is 38 bytes long, so this keeps ten whole ones, steps 0 to 9 of the 41 from 0 to
    // 40. No line is damaged, so the missing end can be noticed only by comparing the last step
    // with the run's.
    fs::resize_file(energy, 38 * 10);
    fs::last_write_time(energy, logged);
    try {
      fecampaign::read_cascade_results(folder);
      ADD_FAILURE() << "the cut energy log was read";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find("fort.66 line 11: the file ends after 10 of 41 records, at step 9"),
                std::string::npos)
          << e.what();
    }
  }
}

// A row that no folder can be made for is refused while the manifest is
// checked, naming file and line, before anything is written; with the row
// set right, the same folder is planned.
TEST(Plan, RefusesARowWhoseFolderCannotBeMadeWritingNothing) {
  fe::testing::TempDir scratch;
  const fs::path dir = scratch.path() / "c";
  const fs::path hand = scratch.path() / "hand.tsv";
  std::string deep;  // every part of a fitting length, the whole past what a path may be
  // Twenty parts of 250 bytes and 19 slashes make 5019 bytes, more than the 4096 Linux allows for
  // a path, while each part stays under the 255 limit. The check of single parts can't catch this
  // one.
  for (int i = 0; i < 20; ++i) deep += std::string(250, 'd') + (i < 19 ? "/" : "");
  struct Case {
    std::string name, folder, message;
  } cases[] = {
      {"a name part too long", "x/" + std::string(300, 'n'), hand.string() + ":4: the folder name part"},
      {"a path too long", deep, hand.string() + ":4 (" + deep.substr(0, 20)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The bad row comes second. A plan that made folders while still checking rows would have made
    // "a" by then, and the check that dir doesn't exist would show it.
    fe::testing::write_file(hand, manifest_text({{"a", 300, 1, 100}, {k.folder, 300, 2, 100}}));
    const Captured c = campaign({"plan", dir.string(), "--from", hand.string()});
    EXPECT_EQ(c.status, 1);
    EXPECT_TRUE(contains(c.err, k.message)) << c.err;
    EXPECT_FALSE(fs::exists(dir)) << "something was written";
  }
  fe::testing::write_file(hand, manifest_text({{"a", 300, 1, 100}, {"x/n", 300, 2, 100}}));
  const Captured c = campaign({"plan", dir.string(), "--from", hand.string()});
  EXPECT_EQ(c.status, 0) << printed(c);
  EXPECT_TRUE(fs::exists(dir / "x" / "n" / "STR.DAT"));
}

// Group folders are plain words in any shell; a campaign planned with the
// commas of before is planned again as it is.
TEST(Plan, GroupFoldersArePlainWordsAndOldCampaignsKeepTheirs) {
  fe::testing::TempDir scratch;
  PlanAxes axes;
  axes.cells = {"4,5,6"};
  axes.directions = {"1,0,-2", "random"};
  axes.he = {"2"};
  axes.steps = "100";
  const Manifest plain = plan_manifest(axes);
  ASSERT_EQ(plain.cascades.size(), 2u);
  // Commas become "x" between cells and "_" within a direction. A random direction adds nothing to
  // the name, as the next line shows.
  EXPECT_EQ(plain.cascades[0].folder, "c4x5x6-T300K-E1450eV-d1_0_-2-he2/001");
  EXPECT_EQ(plain.cascades[1].folder, "c4x5x6-T300K-E1450eV-he2/001");
  for (const Cascade& c : plain.cascades)
    EXPECT_EQ(c.folder.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-/"),
              std::string::npos)
        << c.folder;

  const Manifest old = plan_manifest(axes, FolderNames::WithCommas);
  EXPECT_EQ(old.cascades[0].folder, "c4,5,6-T300K-E1450eV-d1,0,-2-he2/001");
  const fs::path dir = scratch.path() / "old";
  fs::create_directories(dir);
  fe::testing::write_file(dir / "campaign.tsv", render_manifest(old));
  ASSERT_EQ(campaign({"plan", dir.string(), "--from", (dir / "campaign.tsv").string()}).status, 0);
  const std::string before = fe::testing::read_file(dir / "campaign.tsv");
  // The same axes are given as options, without --from. Had plan used today's names, the rows
  // would differ from the manifest in their folders; it has to find that the campaign already uses
  // commas and keep them.
  const Captured again = campaign({"plan", dir.string(), "--cells", "4,5,6", "--directions", "1,0,-2", "random", "--he",
                                   "2", "--steps", "100", "--cascades", "1"});
  EXPECT_EQ(again.status, 0) << printed(again);
  EXPECT_TRUE(contains(again.out, "0 folders made, 2 there already")) << again.out;
  EXPECT_EQ(fe::testing::read_file(dir / "campaign.tsv"), before);
  // Where no campaign exists yet, the plain names are chosen.
  EXPECT_EQ(plan_for_folder((scratch.path() / "new").string(), axes).cascades[0].folder, plain.cascades[0].folder);
}

// A manifest row edited after its folder was made: status, collect, run and
// a task name the first difference (file, line, what it holds and what the
// row makes) and neither run nor collect it; set back, all is as before.
TEST(CampaignFolders, AnEditedRowDiffersFromItsFolder) {
  fe::testing::TempDir scratch;
  const fs::path dir = scratch.path() / "c 'q";
  const std::vector<Row> rows = {{"a", 300, 1, 100}, {"b", 300, 2, 100}};
  make_campaign(dir, rows);
  // With a done and b not started, the two cases below check that an edited row is reported as
  // different whichever state its folder would otherwise have.
  fe::testing::write_file(dir / "a" / "STRY50.DAT", "");  // done, as far as the folder tells
  const std::string planned = fe::testing::read_file(dir / "campaign.tsv");
  const std::string manifest = (dir / "campaign.tsv").string();

  struct Case {
    std::string name;
    std::vector<Row> edited;
    std::string folder, difference;
  } cases[] = {
      {"temperature", {{"a", 600, 1, 100}, rows[1]}, "a",
       "EAMVOK.DAT line 18 (temperature (K), one value not used; next line: drift velocity (A/s)): '300 0.0' in the "
       "folder, '600 0.0' from the row"},
      {"seed", {rows[0], {"b", 300, 7, 100}}, "b", "PKA.DAT line 4 (knock-on direction x, y, z"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    fe::testing::write_file(dir / "campaign.tsv", manifest_text(k.edited));
    // Errors name the line of the file, 3 or 4, while the task command below takes the number of
    // the cascade, counted from 1.
    const int line = k.folder == "a" ? 3 : 4;
    const std::string named = manifest + ":" + std::to_string(line) + ": the folder '" + k.folder +
                              "' was made from other settings than its row: " + k.difference;

    const std::string state = states_of(dir, rows).at(k.folder);
    EXPECT_TRUE(contains(state, "differs  made from other settings than its row: " + k.difference)) << state;
    const Captured collected = campaign({"collect", dir.string()});
    EXPECT_EQ(collected.status, 1);
    EXPECT_TRUE(contains(collected.err, named) && contains(collected.err, "Nothing was collected")) << collected.err;
    // The slurm engine is given --dry-run, so no scheduler is needed; the difference must be
    // refused there too, before any job is shown.
    for (const std::string engine : {"local", "slurm"}) {
      std::vector<std::string> args = {"run", dir.string(), "--engine", engine};
      if (engine == "slurm") args.push_back("--dry-run");
      const Captured run = campaign(args);
      EXPECT_EQ(run.status, 1) << engine;
      EXPECT_TRUE(contains(run.err, named) && contains(run.err, "Nothing was run")) << run.err;
    }
    const Captured task = campaign({"task", dir.string(), k.folder == "a" ? "1" : "2"});
    EXPECT_EQ(task.status, 1);
    EXPECT_TRUE(contains(task.err, named)) << task.err;
    // None of the refused commands may leave output behind: no summary, no job list, and no log in
    // b, which had not been started.
    EXPECT_FALSE(fs::exists(dir / "summary.csv") || fs::exists(dir / "parallel.jobs") || fs::exists(dir / "b" / "task.log"));
  }
  fe::testing::write_file(dir / "campaign.tsv", planned);
  const auto states = states_of(dir, rows);
  EXPECT_EQ(states.at("a"), "done");
  EXPECT_TRUE(contains(states.at("b"), "pending  not started")) << states.at("b");
}

// The histogram of final Frenkel pairs counts cascades: whole ticks on
// both axes, however few cascades there are.
TEST(CampaignReport, CountHistogramHasWholeTicks) {
  Campaign campaign;
  campaign.dir = "/c";
  campaign.manifest = parse_manifest(std::string(MANIFEST_HEADER) +
                                         "a\t4\t300\t1450\trandom\t1\t100\n"
                                         "b\t4\t300\t1450\trandom\t2\t100\n"
                                         "c\t4\t300\t1450\trandom\t3\t100\n",
                                     "m.tsv");
  std::vector<const Cascade*> cascades;
  std::vector<CascadeResults> results;
  // Two cascades end with 2 pairs and one with 5, so the bars are at most 2 high. An axis scaled
  // freely over so small a range could easily put ticks at 0.5 or 1.5.
  for (const double end_pairs : {2.0, 2.0, 5.0}) {
    CascadeResults r;
    r.values.assign(result_names().size(), 1.0);
    r.times_ps = {0.0, 0.1};
    r.frenkel_pairs = {0.0, end_pairs};
    r.vacancy_cluster_sizes = {1, 1};
    r.interstitial_cluster_sizes = {2};
    results.push_back(r);
    // The pointers lead into the campaign's own manifest, so its list of cascades must not grow or
    // move before the report is made. The result was pushed just before, hence the index size - 1.
    cascades.push_back(&campaign.manifest.cascades[results.size() - 1]);
  }
  const std::string page = campaign_report(campaign, group_results(campaign, cascades, results), CollectNotes{});
  const std::size_t at = page.find("id=\"frenkel-final\"");
  ASSERT_NE(at, std::string::npos);
  const std::string svg = page.substr(at, page.find("</svg>", at) - at);
  int ticks = 0;
  for (std::size_t at = svg.find("<text "); at != std::string::npos; at = svg.find("<text ", at + 1)) {
    const std::size_t open = svg.find('>', at) + 1;
    const std::string tag = svg.substr(at, open - at);
    // Tick labels are told from other text by their anchor: centred under the horizontal axis, or
    // ending at the vertical one.
    if (viz_test::attr(tag, "text-anchor") != "middle" && viz_test::attr(tag, "text-anchor") != "end") continue;
    const std::string label = svg.substr(open, svg.find('<', open) - open);
    if (label.empty() || label.find_first_not_of("-0123456789.e") != std::string::npos) continue;  // an axis title
    ++ticks;
    EXPECT_EQ(std::stod(label), std::floor(std::stod(label))) << "a tick at " << label;
  }
  // Without this minimum the test would pass on a chart with no readable labels, since the loop
  // would then have checked nothing.
  EXPECT_GE(ticks, 6) << "ticks on both axes";
}

}  // namespace
