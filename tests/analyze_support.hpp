// Helpers for the analysis and progress tests: files in the program's own
// record layouts, running the program and the analysis tool, and reading the
// SVG of its report. Scratch folders, the crystal and the input files come
// from files.hpp and run_inputs.hpp.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/records.hpp"
#include "files.hpp"
#include "run_inputs.hpp"
#include "setup/crystal.hpp"

namespace viz_test {
namespace fs = std::filesystem;

using Site = fesetup::Point;  // x, y, z
using fe::testing::TempDir;
using fesetup::bcc_sites;

inline std::string read_text(const fs::path& p) { return fe::testing::read_file(p); }
inline void write_text(const fs::path& p, const std::string& text) { fe::testing::write_file(p, text); }

// A snapshot file as the program writes it: one list record per atom.
inline void write_snapshot(const fs::path& file, const std::vector<Site>& angstrom) {
  std::string text;
  for (const Site& p : angstrom) fe::append_list_record(text, {p[0], p[1], p[2]}, "\r\n");
  write_text(file, text);
}

inline std::vector<Site> to_angstrom(const std::vector<Site>& lattice_units) {
  std::vector<Site> out;
  for (const Site& s : lattice_units) out.push_back({s[0] * fe::LATTICE_CONSTANT, s[1] * fe::LATTICE_CONSTANT, s[2] * fe::LATTICE_CONSTANT});
  return out;
}

inline fs::path build_dir() { return fs::path(FECASCADE_BIN).parent_path(); }
inline fs::path analyze_bin() { return build_dir() / "tools" / "fecascade-analyze"; }

inline std::string shell_quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Runs a shell command; returns its exit status (-1 if it did not exit).
inline int run_shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the program in `dir`, console to console.log, standard error to
// stderr.log. One thread: the results do not depend on the count, and on a
// busy machine idle threads waiting for each other cost far more than they
// save on 128 atoms.
inline int run_cascade(const fs::path& dir) {
  return run_shell("cd " + shell_quoted(dir) + " && OMP_NUM_THREADS=1 " + shell_quoted(FECASCADE_BIN) +
                   " > console.log 2> stderr.log");
}

inline int run_analyze(const fs::path& dir) {
  return run_shell(shell_quoted(analyze_bin()) + " " + shell_quoted(dir) + " > " + shell_quoted(dir / "analyze.out") + " 2> " +
                   shell_quoted(dir / "analyze.err"));
}

// Headless Chromium's command line up to the page: a fresh profile in
// `profile`, nothing fetched, updated or synchronised.
inline std::vector<std::string> chromium_words(const fs::path& profile) {
  return {"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
          "--disable-background-networking", "--disable-component-update", "--disable-sync",
          "--user-data-dir=" + profile.string()};
}

// Rows of a CSV file after its header, split at commas.
inline std::vector<std::vector<std::string>> csv_rows(const fs::path& file) {
  std::istringstream in(read_text(file));
  std::string line;
  std::vector<std::vector<std::string>> rows;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream ls(line);
    while (std::getline(ls, cell, ',')) cells.push_back(cell);
    if (!line.empty() && line.back() == ',') cells.push_back("");
    rows.push_back(cells);
  }
  return rows;
}

// Reading the SVG of the report page and its pictures, scanned by hand:
// std::regex recurses once per character and overflows the stack on a page
// of this size in sanitizer builds.

// Every opening tag of an element, as text.
inline std::vector<std::string> tags(const std::string& text, const std::string& element) {
  std::vector<std::string> out;
  const std::string open = "<" + element;
  for (std::size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
    const std::size_t after = at + open.size();
    if (after < text.size() && text[after] != ' ' && text[after] != '>' && text[after] != '/' && text[after] != '\n')
      continue;
    out.push_back(text.substr(at, text.find('>', at) + 1 - at));
  }
  return out;
}

// Value of the attribute `name` in the text of one tag, or "" when it has none.
inline std::string attr(const std::string& tag, const std::string& name) {
  const std::string key = name + "=\"";
  for (std::size_t at = tag.find(key); at != std::string::npos; at = tag.find(key, at + 1)) {
    if (at == 0 || (tag[at - 1] != ' ' && tag[at - 1] != '\n')) continue;  // part of a longer name
    const std::size_t from = at + key.size();
    return tag.substr(from, tag.find('"', from) - from);
  }
  return "";
}

inline double number(const std::string& tag, const std::string& name) { return std::stod(attr(tag, name)); }

// The text of a picture's panel of one plane, from its opening tag to its </svg>.
inline std::string panel_of(const std::string& svg, const std::string& plane) {
  const std::size_t start = svg.find("<svg class=\"panel\" data-plane=\"" + plane + "\"");
  if (start == std::string::npos) return "";
  return svg.substr(start, svg.find("</svg>", start) - start);
}

// The text of the report's picture with this id ("peak", "end") up to the
// end of its figure.
inline std::string picture_of(const std::string& page, const std::string& id) {
  const std::size_t at = page.find("<svg class=\"projections\" id=\"" + id + "\"");
  if (at == std::string::npos) return "";
  return page.substr(at, page.find("</figure>", at) - at);
}

// The content of every <g class="cls" ...> group in the text, joined.
inline std::string groups_of(const std::string& text, const std::string& cls) {
  std::string out;
  for (std::size_t at = text.find("<g class=\"" + cls + "\""); at != std::string::npos;
       at = text.find("<g class=\"" + cls + "\"", at + 1))
    out += text.substr(at, text.find("</g>", at) - at);
  return out;
}

struct Point {
  double x, y;
};

// Points drawn where they should be, to the two decimals the pictures carry.
inline void expect_points(const std::vector<Point>& got, const std::vector<Point>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].x, want[i].x, 0.006) << "point " << i;
    EXPECT_NEAR(got[i].y, want[i].y, 0.006) << "point " << i;
  }
}

// Marker positions of one kind (vacancies, interstitials, helium) in one
// panel of a picture, from its <use x y>.
inline std::vector<Point> markers(const std::string& svg, const std::string& plane, const std::string& cls) {
  std::vector<Point> out;
  for (const std::string& t : tags(groups_of(panel_of(svg, plane), cls), "use")) out.push_back({number(t, "x"), number(t, "y")});
  return out;
}

}  // namespace viz_test
