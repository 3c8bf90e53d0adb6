// Projection pictures: markers of constructed frames read back from the SVG
// at the coordinates the panels' mapping gives, the colour steps of
// displaced atoms, the knock-on atom's path through a periodic face, the
// region of the damage enlarged (also across a face), the cap on drawn
// atoms, and a page that parses as XML.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "analyze/projection.hpp"
#include "analyze_support.hpp"

namespace {

using fea::Vec3;
using viz_test::attr;
using viz_test::expect_points;
using viz_test::groups_of;
using viz_test::markers;
using viz_test::number;
using viz_test::panel_of;
using viz_test::Point;
using viz_test::tags;

std::vector<Point> polyline_points(const std::string& tag) {
  std::vector<Point> out;
  std::istringstream in(attr(tag, "points"));
  std::string pair;
  while (in >> pair) {
    const std::size_t comma = pair.find(',');
    out.push_back({std::stod(pair.substr(0, comma)), std::stod(pair.substr(comma + 1))});
  }
  return out;
}

// A box with three different edges, so a swapped axis shows.
const fea::Box BOX{10.0, 20.0, 15.0};

}  // namespace

// In the panel of plane u-v a point is drawn at (u, -v) of a viewBox that is
// the box in Angstrom; a point outside the box is drawn at its image inside.
// The panels stand side by side at one common scale.
TEST(Projection, MarkersSitWhereThePanelMappingPutsThem) {
  fea::ProjectionFrame f;
  f.id = "end";
  f.box = BOX;
  f.vacancies = {{4.0, -12.5, 3.0}};
  f.interstitials = {{-7.25, 18.0, -14.0}};
  f.helium = {{12.0, 0.0, 0.0}};  // past the +x face: drawn at x = -8
  const std::string svg = fea::render_projections(f);

  struct Case {
    const char* plane;
    const char* view_box;
    double edge_u, edge_v;
    Point vacancy, interstitial, helium;
  } cases[] = {
      {"x-y", "-10 -20 20 40", 20.0, 40.0, {4.0, 12.5}, {-7.25, -18.0}, {-8.0, 0.0}},
      {"y-z", "-20 -15 40 30", 40.0, 30.0, {-12.5, -3.0}, {18.0, 14.0}, {0.0, 0.0}},
      {"x-z", "-10 -15 20 30", 20.0, 30.0, {4.0, -3.0}, {-7.25, 14.0}, {-8.0, 0.0}},
  };
  double scale = 0.0, right_of_previous = 0.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plane);
    const std::string panel = panel_of(svg, c.plane);
    ASSERT_FALSE(panel.empty());
    const std::string head = tags(panel, "svg").front();
    EXPECT_EQ(attr(head, "viewBox"), c.view_box);
    const double w = number(head, "width"), h = number(head, "height"), x = number(head, "x");
    if (scale == 0.0) scale = w / c.edge_u;
    EXPECT_NEAR(w / c.edge_u, scale, 0.01);
    EXPECT_NEAR(h / c.edge_v, scale, 0.01);
    EXPECT_GT(x, right_of_previous);
    right_of_previous = x + w;
    expect_points(markers(svg, c.plane, "vacancies"), {c.vacancy});
    expect_points(markers(svg, c.plane, "interstitials"), {c.interstitial});
    expect_points(markers(svg, c.plane, "helium"), {c.helium});
  }
  EXPECT_LE(right_of_previous, number(tags(svg, "svg").front(), "width"));
  // Each kind has its own marker shape.
  const std::vector<std::string> hrefs = {attr(tags(groups_of(svg, "vacancies"), "use")[0], "href"),
                                          attr(tags(groups_of(svg, "interstitials"), "use")[0], "href"),
                                          attr(tags(groups_of(svg, "helium"), "use")[0], "href")};
  EXPECT_EQ(hrefs, (std::vector<std::string>{"#end-vac", "#end-int", "#end-he"}));
}

// Atoms farther than the threshold from their sites (by the nearest image)
// are selected, and each is drawn in the colour step that holds its
// displacement, on a scale from the threshold to the largest displacement.
TEST(Projection, DisplacedAtomsSelectedAndColouredByDisplacement) {
  const std::vector<Vec3> start = {{0, 0, 0}, {9.4, 0, 0}, {1, 1, 1}, {-3, 2, 1}, {5, 5, 5}};
  const std::vector<Vec3> now = {{1.0, 0, 0},      // exactly at the threshold: not displaced
                                 {-9.5, 0, 0},     // 1.1 A through the +x face
                                 {1, 1, 3.0},      // 2 A
                                 {-3, 2, 1.2},     // within the threshold
                                 {5, 5 + 3.0, 5}}; // 3 A
  fea::ProjectionFrame f;
  f.id = "peak";
  f.box = BOX;
  f.threshold = 0.98;
  f.displaced = fea::displaced_atoms(start, now, f.box, 1.0);
  ASSERT_EQ(f.displaced.size(), 3u);
  const double want[] = {1.1, 2.0, 3.0};
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(f.displaced[i].displacement, want[i], 1e-12);

  const std::string panel = panel_of(fea::render_projections(f), "x-y");
  // (x, -y) of each displaced atom, keyed to its displacement.
  const std::map<double, Point> expected = {{1.1, {-9.5, 0.0}}, {2.0, {1.0, -1.0}}, {3.0, {5.0, -8.0}}};
  std::vector<std::string> fills;
  std::size_t circles = 0;
  for (const std::string& group : tags(panel, "g")) {
    if (attr(group, "class") != "displaced") continue;
    fills.push_back(attr(group, "fill"));
    const double from = number(group, "data-from"), to = number(group, "data-to");
    const std::size_t at = panel.find(group);
    for (const std::string& c : tags(panel.substr(at, panel.find("</g>", at) - at), "circle")) {
      ++circles;
      const auto hit = std::find_if(expected.begin(), expected.end(), [&](const auto& e) {
        return std::fabs(number(c, "cx") - e.second.x) < 0.006 && std::fabs(number(c, "cy") - e.second.y) < 0.006;
      });
      ASSERT_NE(hit, expected.end()) << c;
      EXPECT_LE(from, hit->first + 0.005);
      EXPECT_GE(to, hit->first - 0.005);
    }
  }
  EXPECT_EQ(circles, 3u);
  ASSERT_EQ(fills.size(), 3u);  // lowest step, a middle one and the top one
  EXPECT_NE(fills[0], fills[1]);
  EXPECT_NE(fills[1], fills[2]);
}

// The path is unwrapped step by step: leaving through the +x face it runs
// on beyond the face in the x-y and x-z panels and comes back in from the
// -x face, never as a line across the box; the end marker is at the last
// position brought into the box.
TEST(Projection, KnockOnPathRunsThroughAFaceWithoutJumping) {
  fea::ProjectionFrame f;
  f.id = "end";
  f.box = {10.0, 10.0, 10.0};
  f.path = {{8.0, 0.0, 0.0}, {9.5, 1.0, 0.0}, {-9.0, 2.0, 0.0}, {-7.0, 3.0, 0.0}};
  const std::string svg = fea::render_projections(f);

  const std::vector<std::string> xy = tags(groups_of(panel_of(svg, "x-y"), "knock-on-path"), "polyline");
  ASSERT_EQ(xy.size(), 2u);
  expect_points(polyline_points(xy[0]), {{8.0, 0.0}, {9.5, -1.0}, {11.0, -2.0}});
  expect_points(polyline_points(xy[1]), {{-10.5, -1.0}, {-9.0, -2.0}, {-7.0, -3.0}});
  const std::vector<std::string> yz = tags(groups_of(panel_of(svg, "y-z"), "knock-on-path"), "polyline");
  ASSERT_EQ(yz.size(), 1u);
  expect_points(polyline_points(yz[0]), {{0.0, 0.0}, {1.0, 0.0}, {2.0, 0.0}, {3.0, 0.0}});

  const std::string xz = panel_of(svg, "x-z");
  const auto use_at = [&](const std::string& cls) {
    for (const std::string& t : tags(xz, "use"))
      if (attr(t, "class") == cls) return std::vector<Point>{{number(t, "x"), number(t, "y")}};
    return std::vector<Point>{};
  };
  expect_points(use_at("path-start"), {{8.0, 0.0}});
  expect_points(use_at("path-end"), {{-7.0, 0.0}});
}

// The panel of a plane in the enlarged row.
std::string enlarged_of(const std::string& svg, const std::string& plane) {
  const std::size_t start = svg.find("<svg class=\"enlarged\" data-plane=\"" + plane + "\"");
  if (start == std::string::npos) return "";
  return svg.substr(start, svg.find("</svg>", start) - start);
}

std::vector<Point> uses_in(const std::string& panel, const std::string& cls) {
  std::vector<Point> out;
  for (const std::string& t : tags(groups_of(panel, cls), "use")) out.push_back({number(t, "x"), number(t, "y")});
  return out;
}

// Damage in a small part of a large box is drawn again below the box,
// enlarged: the smallest region holding every defect and the path, widened
// by 3 A on each side and to at least 6 A from its centre, outlined in the
// box's panels. Its panels place each marker at the same coordinates as the
// box's do, at the image nearest the region's centre, so damage across a
// face is drawn in one piece.
TEST(Projection, TheRegionOfTheDamageIsEnlargedBelowTheBox) {
  struct Case {
    const char* name;
    fea::Box box;
    std::vector<Vec3> vacancies, interstitials, path;
    const char* view_box;  // of the enlarged x-y panel
    std::vector<Point> vacancies_xy;
  } cases[] = {
      {"in the middle of the box",
       {40.0, 40.0, 40.0},
       {{-1, 2, 3}, {1, -2, 0}},
       {{3, 3, 3}},
       {{0, 0, 0}, {2, 1, 0}},
       "-5 -6.5 12 12",  // x -1 to 3, y -2 to 3
       {{-1, -2}, {1, 2}}},
      {"across the x face",
       {10.0, 10.0, 10.0},
       {{9.5, 0, 0}, {-9.5, 0, 0}},
       {},
       {},
       "-16 -6 12 12",  // centred on the face at x = -10
       {{-10.5, 0}, {-9.5, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fea::ProjectionFrame f;
    f.id = "end";
    f.box = c.box;
    f.vacancies = c.vacancies;
    f.interstitials = c.interstitials;
    f.path = c.path;
    const std::string svg = fea::render_projections(f);
    const std::string enlarged = enlarged_of(svg, "x-y");
    ASSERT_FALSE(enlarged.empty());
    const std::string head = tags(enlarged, "svg").front();
    EXPECT_EQ(attr(head, "viewBox"), c.view_box);
    expect_points(uses_in(enlarged, "vacancies"), c.vacancies_xy);
    expect_points(uses_in(enlarged, "interstitials"), uses_in(panel_of(svg, "x-y"), "interstitials"));
    // Below the box, larger, and outlined in it.
    const std::string box_head = tags(panel_of(svg, "x-y"), "svg").front();
    EXPECT_GT(number(head, "y"), number(box_head, "y") + number(box_head, "height"));
    EXPECT_GT(number(head, "width") / 12.0, 1.5 * number(box_head, "width") / (2.0 * c.box.hx));
    const std::vector<std::string> outline = tags(panel_of(svg, "x-y"), "rect class=\"enlarged-region\"");
    ASSERT_EQ(outline.size(), 1u);
    std::istringstream view(c.view_box);
    double x, y, w, h;
    view >> x >> y >> w >> h;
    expect_points({{number(outline[0], "x"), number(outline[0], "y")}, {number(outline[0], "width"), number(outline[0], "height")}},
                  {{x, y}, {w, h}});
  }
}

// A large run: more displaced atoms than the cap. Only the most displaced
// are drawn, the picture says how many were left out, and it stays small.
TEST(Projection, ManyDisplacedAtomsAreCappedAndThePictureStaysSmall) {
  fea::ProjectionFrame f;
  f.id = "peak";
  f.box = {52.0, 52.0, 52.0};  // about 93000 atoms of iron
  f.threshold = 0.98;
  const int atoms = 10000;
  for (int i = 0; i < atoms; ++i) {
    // Atom i sits at x = -50 + 0.01 i and is displaced by 1 + 0.001 i: the drawn are those with i >= 6000.
    const Vec3 p{-50.0 + 0.01 * i, std::fmod(7.3 * i, 100.0) - 50.0, std::fmod(3.1 * i, 100.0) - 50.0};
    f.displaced.push_back({p, 1.0 + 0.001 * i});
    if (i % 4 == 0) f.vacancies.push_back({p.y, p.z, p.x});
    if (i % 4 == 1) f.interstitials.push_back({p.z, p.x, p.y});
    if (i % 50 == 0) f.helium.push_back(p);
  }
  for (int s = 0; s < 2000; ++s) f.path.push_back({-40.0 + 0.05 * s, 0.02 * s, 0.0});
  const std::string svg = fea::render_projections(f);

  const std::vector<std::string> circles = tags(panel_of(svg, "x-y"), "circle");
  ASSERT_EQ(circles.size(), fea::MAX_DRAWN_DISPLACED);
  double least_x = 1e9;
  for (const std::string& c : circles) least_x = std::min(least_x, number(c, "cx"));
  EXPECT_NEAR(least_x, -50.0 + 0.01 * (atoms - fea::MAX_DRAWN_DISPLACED), 0.006);
  EXPECT_NE(svg.find("10000 atoms displaced by more than 0.98 Å; only the 4000 most displaced are drawn, 6000 left out"),
            std::string::npos);
  // 4000 atoms, 5000 defects and 200 helium atoms in three panels; spread
  // over the whole box, they are not drawn a second time enlarged.
  EXPECT_EQ(svg.find("class=\"enlarged\""), std::string::npos);
  EXPECT_LT(svg.size(), 1500000u);
}

// Both a full and an empty frame make well-formed XML (read back by
// Python's parser), with the title escaped.
TEST(Projection, PicturesAreWellFormedXml) {
  viz_test::TempDir dir;
  fea::ProjectionFrame full;
  full.id = "peak";
  full.title = "Peak <1 ps> & \"after\"";
  full.box = BOX;
  full.threshold = 0.98;
  full.displaced = {{{1, 2, 3}, 1.5}};
  full.vacancies = {{0, 0, 0}};
  full.interstitials = {{1, 1, 1}};
  full.helium = {{2, 2, 2}};
  full.path = {{0, 0, 0}, {9.9, 0, 0}, {-9.9, 0, 0}};
  fea::ProjectionFrame empty;
  empty.id = "end";
  empty.box = BOX;
  for (const auto* f : {&full, &empty}) {
    const std::string svg = fea::render_projections(*f);
    const auto file = dir.path() / (f->id + ".svg");
    viz_test::write_text(file, svg);
    EXPECT_EQ(viz_test::run_shell("python3 -c 'import sys, xml.etree.ElementTree as E; E.parse(sys.argv[1])' " +
                                  viz_test::shell_quoted(file)),
              0)
        << svg;
    EXPECT_EQ(svg.find("script"), std::string::npos);
  }
  EXPECT_NE(fea::render_projections(full).find("<title>Peak &lt;1 ps&gt; &amp; &quot;after&quot;</title>"), std::string::npos);
  EXPECT_NE(fea::render_projections(empty).find("no atom displaced"), std::string::npos);
}
