#include "analyze/projection.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <tuple>
#include <utility>

#include "analyze/svgtext.hpp"

namespace fea {
namespace {

constexpr double WIDTH = 1000.0;
constexpr double MARGIN = 24.0;
constexpr double GAP = 44.0;        // between panels, room for the vertical axis label
constexpr double TOP = 56.0;        // title and panel headings
constexpr double MAX_PANEL_HEIGHT = 320.0;
constexpr double MARKER_PX = 9.0;   // edge of a defect marker
constexpr double DOT_PX = 4.0;      // diameter of a displaced atom
constexpr double LINE_PX = 1.2;
constexpr double ROW_GAP = 64.0;    // from the whole box's panels to the enlarged ones: axis labels, headings
constexpr const char* PATH_COLOUR = "#ff7f0e";  // apart from the black defect markers
// The enlarged row: the smallest region (per axis, through the periodic
// faces) holding every displaced atom drawn, defect and point of the path,
// widened by ZOOM_PAD on each side and to at least ZOOM_MIN_HALF; drawn
// when it comes out at least ZOOM_MIN_FACTOR times the scale of the box.
constexpr double ZOOM_PAD = 3.0;          // Angstrom: a marker and a lattice constant
constexpr double ZOOM_MIN_HALF = 6.0;     // Angstrom
constexpr double ZOOM_MIN_FACTOR = 1.5;
// Colour steps of the displacement scale (viridis), low to high. Steps
// rather than a gradient: the legend then names exactly what each colour means.
constexpr const char* STEPS[] = {"#440154", "#46327e", "#365c8d", "#277f8e",
                                 "#1fa187", "#4ac16d", "#a0da39", "#fde725"};
constexpr int NSTEPS = static_cast<int>(std::size(STEPS));

// A projection plane: its horizontal and vertical axes (0 x, 1 y, 2 z).
struct Plane {
  const char* name;
  int u, v;
};
constexpr Plane PLANES[] = {{"x-y", 0, 1}, {"y-z", 1, 2}, {"x-z", 0, 2}};
constexpr const char* AXIS_NAMES[] = {"x", "y", "z"};

double component(const Vec3& p, int axis) { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; }
double half_edge(const Box& b, int axis) { return axis == 0 ? b.hx : axis == 1 ? b.hy : b.hz; }

// What a row of panels shows: the region reaching `half` from `centre` along
// each axis (the whole box: centred on the origin, reaching the faces), at
// one scale (pixels per Angstrom) that keeps the three planes comparable,
// and where each panel goes on the page. A point is drawn at its periodic
// image nearest the centre, so both rows place it at the same coordinates.
struct View {
  Vec3 centre;
  double half[3] = {1.0, 1.0, 1.0};
  std::string markers;  // id prefix of the marker shapes sized for this scale
  double scale = 1.0;
  double left[3] = {0.0, 0.0, 0.0};
  double top = TOP;
  double bottom = TOP;
  double zoom = 1.0;  // scale over that of the whole box
};

View view_of(const Vec3& centre, const double half[3], double top) {
  View view;
  view.centre = centre;
  double across = 0.0, tallest = 0.0;
  for (const Plane& p : PLANES) {
    across += 2.0 * half[p.u];
    tallest = std::max(tallest, 2.0 * half[p.v]);
  }
  for (int a = 0; a < 3; ++a) view.half[a] = half[a];
  view.scale = std::min((WIDTH - 2.0 * MARGIN - 2.0 * GAP) / across, MAX_PANEL_HEIGHT / tallest);
  double x = MARGIN + GAP / 2.0;
  for (int k = 0; k < 3; ++k) {
    view.left[k] = x;
    x += 2.0 * half[PLANES[k].u] * view.scale + GAP;
  }
  view.top = top;
  view.bottom = top + tallest * view.scale;
  return view;
}

// The coordinate's periodic image nearest the view's centre.
double placed(const Vec3& p, int axis, const Box& box, const View& view) {
  const double c = component(view.centre, axis);
  return c + Box::nearest_image(component(p, axis) - c, half_edge(box, axis));
}

// Whether a point drawn at (u, v) of a panel can show in it: within the
// region, or close enough to its edge for part of a marker to.
bool shows(double u, double v, const Plane& plane, const View& view) {
  const double reach = MARKER_PX / view.scale;
  return std::fabs(u - component(view.centre, plane.u)) <= view.half[plane.u] + reach &&
         std::fabs(v - component(view.centre, plane.v)) <= view.half[plane.v] + reach;
}

// The point's place in a panel's viewBox, or "" when it lies outside the view.
std::string at(const Vec3& p, const Plane& plane, const Box& box, const View& view, const char* xname,
               const char* yname) {
  const double u = placed(p, plane.u, box, view), v = placed(p, plane.v, box, view);
  if (!shows(u, v, plane, view)) return "";
  return std::string(" ") + xname + "=\"" + coord(u) + "\" " + yname + "=\"" + coord(-v) + "\"";
}

// Marker shapes in Angstrom, sized to MARKER_PX on the page.
std::string marker_defs(const std::string& id, double scale) {
  const double r = MARKER_PX / 2.0 / scale, w = LINE_PX / scale;
  const std::string rs = coord(r), r2 = coord(2.0 * r), ws = coord(w), tx = coord(0.866 * r), ty = coord(0.5 * r);
  return "<defs>\n"
         "<path id=\"" + id + "-vac\" d=\"M-" + rs + " -" + rs + "h" + r2 + "v" + r2 + "h-" + r2 +
         "z\" fill=\"none\" stroke=\"#000\" stroke-width=\"" + ws + "\"/>\n"
         "<path id=\"" + id + "-int\" d=\"M0 -" + rs + "L" + tx + " " + ty + "L-" + tx + " " + ty +
         "z\" fill=\"#d62728\" stroke=\"#000\" stroke-width=\"" + coord(w / 2.0) + "\"/>\n"
         "<path id=\"" + id + "-he\" d=\"M0 -" + rs + "L" + rs + " 0L0 " + rs + "L-" + rs +
         " 0z\" fill=\"#17becf\" stroke=\"#000\" stroke-width=\"" + coord(w / 2.0) + "\"/>\n"
         "<circle id=\"" + id + "-start\" r=\"" + rs + "\" fill=\"none\" stroke=\"" + PATH_COLOUR + "\" stroke-width=\"" + coord(2.0 * w) + "\"/>\n"
         "<path id=\"" + id + "-end\" d=\"M-" + rs + " -" + rs + "L" + rs + " " + rs + "M-" + rs + " " + rs + "L" + rs +
         " -" + rs + "\" stroke=\"" + PATH_COLOUR + "\" stroke-width=\"" + coord(2.0 * w) + "\"/>\n"
         "</defs>\n";
}

std::string marker_group(const char* cls, const char* shape, const std::vector<Vec3>& points, const Plane& plane,
                         const Box& box, const View& view) {
  std::string marks;
  for (const Vec3& p : points)
    if (const std::string place = at(p, plane, box, view, "x", "y"); !place.empty())
      marks += "<use href=\"#" + view.markers + shape + "\"" + place + "/>";
  if (marks.empty()) return "";
  return std::string("<g class=\"") + cls + "\">" + marks + "</g>\n";
}

// The colour scale: NSTEPS equal steps from the selection threshold to the
// largest displacement.
struct Scale {
  double lo = 0.0, hi = 1.0;
  int step(double d) const {
    const double k = std::floor((d - lo) / (hi - lo) * NSTEPS);
    return !(k >= 0.0) ? 0 : k >= NSTEPS - 1 ? NSTEPS - 1 : static_cast<int>(k);
  }
  double edge(int k) const { return lo + (hi - lo) * k / NSTEPS; }
};

// The displaced atoms drawn: the most displaced when there are more than
// the cap, split by colour step.
struct DrawnAtoms {
  Scale scale;
  std::vector<std::vector<Vec3>> by_step = std::vector<std::vector<Vec3>>(NSTEPS);
  std::size_t drawn = 0;
};

DrawnAtoms drawn_atoms(const ProjectionFrame& f) {
  std::vector<const DisplacedAtom*> order;
  for (const DisplacedAtom& a : f.displaced) order.push_back(&a);
  std::stable_sort(order.begin(), order.end(),
                   [](const DisplacedAtom* a, const DisplacedAtom* b) { return a->displacement > b->displacement; });
  if (order.size() > f.max_displaced) order.resize(f.max_displaced);
  DrawnAtoms d;
  d.scale.lo = f.threshold;
  d.scale.hi = order.empty() ? f.threshold : order.front()->displacement;
  if (!(d.scale.hi > d.scale.lo)) d.scale.hi = d.scale.lo + 1.0;
  // Back in atom order within each step: the picture does not depend on how ties sorted.
  std::sort(order.begin(), order.end());
  for (const DisplacedAtom* a : order) d.by_step[d.scale.step(a->displacement)].push_back(a->position);
  d.drawn = order.size();
  return d;
}

std::string displaced_groups(const DrawnAtoms& d, const Plane& plane, const Box& box, const View& view) {
  std::string out;
  const std::string r = coord(DOT_PX / 2.0 / view.scale);
  for (int k = 0; k < NSTEPS; ++k) {
    std::string dots;
    for (const Vec3& p : d.by_step[k])
      if (const std::string place = at(p, plane, box, view, "cx", "cy"); !place.empty())
        dots += "<circle" + place + " r=\"" + r + "\"/>";
    if (dots.empty()) continue;
    out += "<g class=\"displaced\" data-from=\"" + coord(d.scale.edge(k)) + "\" data-to=\"" + coord(d.scale.edge(k + 1)) +
           "\" fill=\"" + STEPS[k] + "\">" + dots + "</g>\n";
  }
  return out;
}

// The path with each step taken by the nearest image, so it runs on
// through a face instead of jumping across the box; it starts in the box.
std::vector<Vec3> unwrapped(const std::vector<Vec3>& path, const Box& box) {
  std::vector<Vec3> out;
  if (path.empty()) return out;
  const Vec3& p0 = path.front();
  out.push_back({Box::nearest_image(p0.x, box.hx), Box::nearest_image(p0.y, box.hy), Box::nearest_image(p0.z, box.hz)});
  for (std::size_t i = 1; i < path.size(); ++i) {
    const Vec3 d = box.separation(path[i], path[i - 1]);
    out.push_back({out.back().x + d.x, out.back().y + d.y, out.back().z + d.z});
  }
  return out;
}

// Periodic image of a coordinate: 0 inside -h..h, 1 in the next box up.
long image_of(double c, double h) { return static_cast<long>(std::floor((c + h) / (2.0 * h))); }

// The unwrapped path in one panel. The stretch in each periodic image is
// shifted back to the image nearest the view's centre and drawn with the
// steps into and out of it; the panel clips them at its edges, so a path
// leaving through one face comes back in through the opposite one.
std::string path_group(const std::vector<Vec3>& path, const Plane& plane, const Box& box, const View& view) {
  if (path.empty()) return "";
  const double hu = half_edge(box, plane.u), hv = half_edge(box, plane.v);
  const double cu = component(view.centre, plane.u), cv = component(view.centre, plane.v);
  auto image = [&](const Vec3& p) {
    return std::pair{image_of(component(p, plane.u) - cu, hu), image_of(component(p, plane.v) - cv, hv)};
  };
  std::string out = "<g class=\"knock-on-path\" fill=\"none\" stroke=\"" + std::string(PATH_COLOUR) +
                    "\" stroke-width=\"" + coord(1.5 * LINE_PX / view.scale) +
                    "\" stroke-linejoin=\"round\">";
  for (std::size_t first = 0; first < path.size();) {
    const auto img = image(path[first]);
    std::size_t last = first;
    while (last + 1 < path.size() && image(path[last + 1]) == img) ++last;
    const double du = 2.0 * hu * static_cast<double>(img.first), dv = 2.0 * hv * static_cast<double>(img.second);
    std::string points;
    for (std::size_t i = first > 0 ? first - 1 : 0; i <= std::min(last + 1, path.size() - 1); ++i)
      points += (points.empty() ? "" : " ") + coord(component(path[i], plane.u) - du) + "," +
                coord(dv - component(path[i], plane.v));
    out += "<polyline points=\"" + points + "\"/>";
    first = last + 1;
  }
  out += "</g>\n";
  for (const auto& [cls, shape, p] : {std::tuple{"path-start", "-start", &path.front()}, {"path-end", "-end", &path.back()}})
    if (const std::string place = at(*p, plane, box, view, "x", "y"); !place.empty())
      out += std::string("<use class=\"") + cls + "\" href=\"#" + view.markers + shape + "\"" + place + "/>";
  return out + "\n";
}

// One panel of a row: heading, axis labels and the drawing. `cls` is
// "panel" for the whole box and "enlarged" for the region of the damage;
// `outline`, when given, is that region, marked in the whole box.
std::string panel(const ProjectionFrame& f, const DrawnAtoms& atoms, const std::vector<Vec3>& path, int k,
                  const View& view, const char* cls, const View* outline) {
  const Plane& p = PLANES[k];
  const double hu = view.half[p.u], hv = view.half[p.v];
  const double cu = component(view.centre, p.u), cv = component(view.centre, p.v);
  const double w = 2.0 * hu * view.scale, h = 2.0 * hv * view.scale, left = view.left[k], top = view.top;
  const std::string heading =
      std::string(p.name) + " plane" + (view.zoom > 1.0 ? ", enlarged ×" + number(std::round(view.zoom * 10.0) / 10.0) : "");
  std::string out = "<text x=\"" + coord(left) + "\" y=\"" + coord(top - 8.0) + "\" font-size=\"13\" font-weight=\"bold\">" +
                    heading + "</text>\n";
  out += "<text x=\"" + coord(left + w / 2.0) + "\" y=\"" + coord(top + h + 16.0) + "\" font-size=\"11\" text-anchor=\"middle\">" +
         AXIS_NAMES[p.u] + " (Å), " + coord(cu - hu) + " to " + coord(cu + hu) + "</text>\n";
  out += "<text transform=\"translate(" + coord(left - 8.0) + "," + coord(top + h / 2.0) +
         ") rotate(-90)\" font-size=\"11\" text-anchor=\"middle\">" + AXIS_NAMES[p.v] + " (Å), " + coord(cv - hv) + " to " +
         coord(cv + hv) + "</text>\n";
  const std::string area = "x=\"" + coord(cu - hu) + "\" y=\"" + coord(-cv - hv) + "\" width=\"" + coord(2.0 * hu) +
                           "\" height=\"" + coord(2.0 * hv) + "\"";
  out += "<svg class=\"" + std::string(cls) + "\" data-plane=\"" + std::string(p.name) + "\" x=\"" + coord(left) +
         "\" y=\"" + coord(top) + "\" width=\"" + coord(w) + "\" height=\"" + coord(h) + "\" viewBox=\"" + coord(cu - hu) +
         " " + coord(-cv - hv) + " " + coord(2.0 * hu) + " " + coord(2.0 * hv) + "\">\n";
  out += "<rect " + area + " fill=\"#fcfcfc\" stroke=\"#444\" stroke-width=\"" + coord(2.0 * LINE_PX / view.scale) + "\"/>\n";
  out += displaced_groups(atoms, p, f.box, view);
  out += marker_group("vacancies", "-vac", f.vacancies, p, f.box, view);
  out += marker_group("interstitials", "-int", f.interstitials, p, f.box, view);
  out += marker_group("helium", "-he", f.helium, p, f.box, view);
  // The path last: it runs along the trail of vacancies it leaves and would vanish under them.
  out += path_group(path, p, f.box, view);
  if (outline) {
    const double ou = outline->half[p.u], ov = outline->half[p.v];
    out += "<rect class=\"enlarged-region\" x=\"" + coord(component(outline->centre, p.u) - ou) + "\" y=\"" +
           coord(-component(outline->centre, p.v) - ov) + "\" width=\"" + coord(2.0 * ou) + "\" height=\"" +
           coord(2.0 * ov) + "\" fill=\"none\" stroke=\"#666\" stroke-dasharray=\"" + coord(4.0 / view.scale) + " " +
           coord(3.0 / view.scale) + "\" stroke-width=\"" + coord(LINE_PX / view.scale) + "\"/>\n";
  }
  return out + "</svg>\n";
}

// The smallest stretch of a periodic axis of half edge h holding all the
// values: its centre (inside the box) and half length. The values are taken
// into the box and the largest gap between neighbours, across the face
// included, is what the stretch leaves out.
std::pair<double, double> covering(std::vector<double> values, double h) {
  for (double& v : values) v = Box::nearest_image(v, h);
  std::sort(values.begin(), values.end());
  double gap = values.front() + 2.0 * h - values.back(), from = values.front();
  for (std::size_t i = 1; i < values.size(); ++i)
    if (values[i] - values[i - 1] > gap) gap = values[i] - values[i - 1], from = values[i];
  const double half = (2.0 * h - gap) / 2.0;
  return {Box::nearest_image(from + half, h), half};
}

// The enlarged view of the damage, placed below the whole box; none when
// nothing is drawn or it would not be much larger.
std::optional<View> enlarged(const ProjectionFrame& f, const DrawnAtoms& atoms, const std::vector<Vec3>& path,
                             const View& whole) {
  std::vector<const Vec3*> points;
  for (const auto& step : atoms.by_step)
    for (const Vec3& p : step) points.push_back(&p);
  for (const auto* list : {&f.vacancies, &f.interstitials, &path})
    for (const Vec3& p : *list) points.push_back(&p);
  if (points.empty()) return std::nullopt;
  double centre[3], half[3];
  for (int a = 0; a < 3; ++a) {
    const double h = half_edge(f.box, a);
    std::vector<double> values;
    for (const Vec3* p : points) values.push_back(component(*p, a));
    const auto [c, reach] = covering(std::move(values), h);
    const double wanted = std::max(reach + ZOOM_PAD, ZOOM_MIN_HALF);
    centre[a] = wanted < h ? c : 0.0;
    half[a] = std::min(wanted, h);
  }
  View view = view_of({centre[0], centre[1], centre[2]}, half, whole.bottom + ROW_GAP);
  view.zoom = view.scale / whole.scale;
  if (view.zoom < ZOOM_MIN_FACTOR) return std::nullopt;
  view.markers = whole.markers + "-enlarged";
  return view;
}

// One legend entry: a marker drawn at page scale and its text.
std::string legend_item(const std::string& href, double x, double y, double scale, const std::string& text) {
  return "<use href=\"#" + href + "\" transform=\"translate(" + coord(x) + "," + coord(y) + ") scale(" + coord(scale) +
         ")\"/><text x=\"" + coord(x + 10.0) + "\" y=\"" + coord(y + 4.0) + "\" font-size=\"12\">" + text + "</text>\n";
}

std::string count_of(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string legend(const ProjectionFrame& f, const DrawnAtoms& atoms, const View& l, double y) {
  const std::string& id = l.markers;
  // Marker sizes are in Angstrom; scaling by the panels' scale gives them their page size here too.
  std::string out = legend_item(id + "-vac", MARGIN + 8.0, y, l.scale, count_of(f.vacancies.size(), "vacancy", "vacancies"));
  out += legend_item(id + "-int", MARGIN + 168.0, y, l.scale, count_of(f.interstitials.size(), "interstitial", "interstitials"));
  out += legend_item(id + "-he", MARGIN + 338.0, y, l.scale, count_of(f.helium.size(), "helium atom", "helium atoms"));
  out += legend_item(id + "-start", MARGIN + 498.0, y, l.scale, "");
  out += legend_item(id + "-end", MARGIN + 518.0, y, l.scale, "knock-on atom's path, start to end");

  const double sy = y + 22.0, sw = 30.0;
  for (int k = 0; k < NSTEPS; ++k)
    out += "<rect x=\"" + coord(MARGIN + k * sw) + "\" y=\"" + coord(sy) + "\" width=\"" + coord(sw) +
           "\" height=\"12\" fill=\"" + STEPS[k] + "\"/>";
  out += "\n";
  for (int k = 0; k <= NSTEPS; k += NSTEPS / 2)
    out += "<text x=\"" + coord(MARGIN + k * sw) + "\" y=\"" + coord(sy + 26.0) +
           "\" font-size=\"11\" text-anchor=\"middle\">" + coord(atoms.scale.edge(k)) + "</text>";
  out += "\n<text class=\"displaced-count\" x=\"" + coord(MARGIN + NSTEPS * sw + 12.0) + "\" y=\"" + coord(sy + 10.0) +
         "\" font-size=\"12\">displacement from the starting site (Å): ";
  const std::string more_than = " displaced by more than " + coord(f.threshold) + " Å";
  if (f.displaced.empty())
    out += "no atom" + more_than;
  else
    out += count_of(f.displaced.size(), "atom", "atoms") + more_than;
  if (atoms.drawn < f.displaced.size())
    out += "; only the " + std::to_string(atoms.drawn) + " most displaced are drawn, " +
           std::to_string(f.displaced.size() - atoms.drawn) + " left out";
  return out + "</text>\n";
}

}  // namespace

std::vector<DisplacedAtom> displaced_atoms(const std::vector<Vec3>& start, const std::vector<Vec3>& now, const Box& box,
                                           double threshold) {
  std::vector<DisplacedAtom> out;
  const std::size_t n = std::min(start.size(), now.size());
  for (std::size_t i = 0; i < n; ++i) {
    const double d = std::sqrt(box.distance2(now[i], start[i]));
    if (d > threshold) out.push_back({now[i], d});
  }
  return out;
}

std::string render_projections(const ProjectionFrame& f) {
  const double box_half[3] = {f.box.hx, f.box.hy, f.box.hz};
  View whole = view_of({}, box_half, TOP);
  const std::string id = html_escape(f.id);
  whole.markers = id;
  const DrawnAtoms atoms = drawn_atoms(f);
  const std::vector<Vec3> path = unwrapped(f.path, f.box);
  const std::optional<View> zoom = enlarged(f, atoms, path, whole);
  const double legend_y = (zoom ? zoom->bottom : whole.bottom) + 44.0;
  const double height = legend_y + 64.0;
  std::string svg = "<svg class=\"projections\" id=\"" + id + "\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                    coord(WIDTH) + "\" height=\"" + coord(height) + "\" viewBox=\"0 0 " + coord(WIDTH) + " " + coord(height) +
                    "\" role=\"img\">\n<title>" + html_escape(f.title) + "</title>\n";
  svg += marker_defs(whole.markers, whole.scale);
  if (zoom) svg += marker_defs(zoom->markers, zoom->scale);
  svg += "<text x=\"" + coord(MARGIN) + "\" y=\"22\" font-size=\"16\" font-weight=\"bold\">" + html_escape(f.title) + "</text>\n";
  for (int k = 0; k < 3; ++k) svg += panel(f, atoms, path, k, whole, "panel", zoom ? &*zoom : nullptr);
  if (zoom)
    for (int k = 0; k < 3; ++k) svg += panel(f, atoms, path, k, *zoom, "enlarged", nullptr);
  svg += legend(f, atoms, whole, legend_y);
  return svg + "</svg>\n";
}

}  // namespace fea
