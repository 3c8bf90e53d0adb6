// Helpers for the campaign tests: the campaign tool run as a program, and
// small campaigns of 4-cell cascades in folders whose names a shell would
// split or end a string at.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "analyze_support.hpp"
#include "campaign/process.hpp"
#include "child_run.hpp"

namespace campaign_test {

namespace fs = std::filesystem;
using fecampaign::Captured;

inline std::string campaign_bin() { return (viz_test::build_dir() / "tools" / "fecascade-campaign").string(); }

// Runs fecascade-campaign with these arguments (and extra environment
// settings) to its end.
inline Captured campaign(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  std::vector<std::string> argv = {campaign_bin()};
  argv.insert(argv.end(), args.begin(), args.end());
  fecampaign::SpawnOptions o;
  o.environment = env;
  o.stdin_file = "/dev/null";
  return fecampaign::run_captured(argv, o);
}

inline std::string printed(const Captured& c) {
  return "status " + std::to_string(c.status) + "\nout:\n" + c.out + "err:\n" + c.err;
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A row of a hand-written manifest: folder, temperature, seed and steps of
// a 4-cell cascade.
struct Row {
  std::string folder;
  double temp;
  int seed;
  int steps;
};

inline const char* MANIFEST_HEADER = "folder\tcells\ttemp\tenergy\tdirection\tseed\tsteps\n";

inline std::string manifest_text(const std::vector<Row>& rows) {
  std::ostringstream t;
  t << "# a campaign written by hand\n" << MANIFEST_HEADER;
  for (const Row& r : rows) t << r.folder << "\t4\t" << r.temp << "\t1450\trandom\t" << r.seed << "\t" << r.steps << "\n";
  return t.str();
}

// A campaign folder with the manifest of `rows`, planned: each cascade's
// folder made with its input files.
inline void make_campaign(const fs::path& dir, const std::vector<Row>& rows) {
  fs::create_directories(dir);
  fe::testing::write_file(dir / "campaign.tsv", manifest_text(rows));
  const Captured plan = campaign({"plan", dir.string(), "--from", (dir / "campaign.tsv").string()});
  ASSERT_EQ(plan.status, 0) << plan.err;
}

// The files a run writes, and its console.
inline std::map<std::string, std::string> run_files(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    const bool output = name.rfind("fort.", 0) == 0 || (name.rfind("ST", 0) == 0 && name != "STR.DAT");
    if (output || name == "console.log") files[name] = fe::testing::read_file(e.path());
  }
  return files;
}

// The lines of `status` for each cascade: folder -> "state  detail".
inline std::map<std::string, std::string> states_of(const fs::path& dir, const std::vector<Row>& rows) {
  const Captured c = campaign({"status", dir.string()});
  std::map<std::string, std::string> states;
  std::istringstream lines(c.out);
  for (std::string line; std::getline(lines, line);)
    for (const Row& r : rows)
      if (line.rfind(r.folder + " ", 0) == 0) {
        std::string rest = line.substr(r.folder.size());
        rest.erase(0, rest.find_first_not_of(' '));
        states[r.folder] = rest;
      }
  return states;
}

// The page as headless Chromium builds it (its DOM after loading), with
// arguments passed as arguments: the page's folder may hold quotes.
inline std::string rendered_dom(const fs::path& page) {
  fe::testing::TempDir profile;
  std::vector<std::string> argv = viz_test::chromium_words(profile.path());
  argv.insert(argv.end(), {"--dump-dom", "file://" + page.string()});
  fecampaign::SpawnOptions o;
  o.stdin_file = "/dev/null";
  o.stderr_file = "/dev/null";
  return fecampaign::run_captured(argv, o).out;
}

// The fields of one CSV line, quoted fields (RFC 4180) read back.
inline std::vector<std::string> csv_fields(const std::string& line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      fields.back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// A CSV file as rows of named fields.
inline std::vector<std::map<std::string, std::string>> csv_records(const fs::path& file) {
  std::istringstream in(fe::testing::read_file(file));
  std::string line;
  std::getline(in, line);
  const std::vector<std::string> header = csv_fields(line);
  std::vector<std::map<std::string, std::string>> records;
  while (std::getline(in, line)) {
    const std::vector<std::string> fields = csv_fields(line);
    EXPECT_EQ(fields.size(), header.size()) << line;
    std::map<std::string, std::string> r;
    for (std::size_t i = 0; i < header.size() && i < fields.size(); ++i) r[header[i]] = fields[i];
    records.push_back(r);
  }
  return records;
}

}  // namespace campaign_test
