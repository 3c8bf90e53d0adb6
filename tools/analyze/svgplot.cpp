/*
 * Turns a Plot into one self-contained SVG string. Data ranges are gathered first, then widened to
 * whole ticks, and two small mappings built from the widened axes place everything drawn
 * afterwards. SVG paints in document order, so the sequence of appends is also the stacking:
 * frame, grid and labels, marks, bands, then lines with their legend rows. Points that are not
 * finite are skipped both when measuring and when drawing, so they can neither stretch an axis nor
 * reach the output.
 */
#include "analyze/svgplot.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace fea {
namespace {

// Sizes are in viewBox units. The margins leave a plotting area 720 wide (1000 - 90 - 190) and 242
// high (330 - 36 - 52).
constexpr double WIDTH = 1000.0;
constexpr double HEIGHT = 330.0;
constexpr double LEFT = 90.0;
constexpr double RIGHT = 190.0;  // room for the legend
constexpr double TOP = 36.0;
constexpr double BOTTOM = 52.0;
constexpr int MAX_TICKS = 20;  // guards against ranges near the limits of double
constexpr const char* MARK_COLOR = "#777";
constexpr const char* PALETTE[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#8c564b"};

// Starts inverted, lo at +infinity and hi at -infinity, so the first value added sets both ends.
struct Range {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  void add(double v) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  // Written as a negation so that a NaN bound would count as empty too.
  bool empty() const { return !(lo <= hi); }
};

// A step of 1, 2 or 5 times a power of ten giving about `count` intervals.
double nice_step(double span, int count) {
  // The span must be positive, since its logarithm is taken. Example: span 130 and count 5 give
  // raw 26, power 10 and f 2.6, so the step is 20 and the range holds 6.5 intervals.
  const double raw = span / count;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  const double f = raw / power;
  const double m = f < 1.5 ? 1.0 : f < 3.5 ? 2.0 : f < 7.5 ? 5.0 : 10.0;
  return m * power;
}

// Widens a range to whole ticks (of at least `least`); a flat range gets
// some height.
Range padded(Range r, double& step, double least = 0.0) {
  if (r.empty()) r = {0.0, 1.0};
  // Without height the span would be 0, which has no logarithm and would make the axis mappings
  // divide by zero. A flat range at 200 becomes 190 to 210, one at 0 becomes -1 to 1.
  if (r.hi == r.lo) {
    const double pad = r.lo == 0.0 ? 1.0 : std::fabs(r.lo) * 0.05;
    r.lo -= pad;
    r.hi += pad;
  }
  // With least = 1, a range of 0 to 3 gets step 1 instead of 0.5. Larger steps are whole numbers
  // already.
  step = std::max(nice_step(r.hi - r.lo, 5), least);
  // Rounds outwards, so no data is cut off: 3 to 47 has step 10 and becomes 0 to 50.
  return {std::floor(r.lo / step) * step, std::ceil(r.hi / step) * step};
}

bool has_band(const Series& s) { return !s.band_low.empty() && !s.band_high.empty(); }

void axis_ranges(const Plot& plot, Range& xr, Range& yr) {
  for (const Series& s : plot.series)
    for (std::size_t i = 0; i < s.x.size() && i < s.y.size(); ++i) {
      if (!std::isfinite(s.x[i]) || !std::isfinite(s.y[i])) continue;
      xr.add(s.x[i]);
      yr.add(s.y[i]);
      if (!has_band(s) || i >= s.band_low.size() || i >= s.band_high.size()) continue;
      for (const double b : {s.band_low[i], s.band_high[i]})
        if (std::isfinite(b)) yr.add(b);
    }
  // An empty range stays empty here, so that padded gives it 0 to 1; adding 0 would turn it into a
  // flat range.
  if (plot.y_from_zero && !yr.empty()) yr.add(0.0);
}

}  // namespace

std::string render_svg(const Plot& plot) {
  Range xr, yr;
  axis_ranges(plot, xr, yr);
  double xstep = 1.0, ystep = 1.0;
  const Range xa = padded(xr, xstep, plot.x_whole ? 1.0 : 0.0);
  const Range ya = padded(yr, ystep, plot.y_whole ? 1.0 : 0.0);
  const double pw = WIDTH - LEFT - RIGHT, ph = HEIGHT - TOP - BOTTOM;
  auto px = [&](double x) { return LEFT + (x - xa.lo) / (xa.hi - xa.lo) * pw; };
  // SVG y grows downwards, hence the subtraction: the axis minimum lands at 278, the maximum at
  // 36.
  auto py = [&](double y) { return TOP + ph - (y - ya.lo) / (ya.hi - ya.lo) * ph; };

  std::string svg = "<svg class=\"plot\" id=\"" + html_escape(plot.id) + "\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                    number(WIDTH) + "\" height=\"" + number(HEIGHT) + "\" viewBox=\"0 0 " + number(WIDTH) + " " +
                    number(HEIGHT) + "\" role=\"img\">\n";
  svg += "<title>" + html_escape(plot.title) + "</title>\n";
  svg += "<rect x=\"" + coord(LEFT) + "\" y=\"" + coord(TOP) + "\" width=\"" + coord(pw) + "\" height=\"" + coord(ph) +
         "\" fill=\"#fcfcfc\" stroke=\"#444\"/>\n";
  svg += "<text x=\"" + coord(LEFT) + "\" y=\"22\" font-size=\"16\" font-weight=\"bold\">" + html_escape(plot.title) + "</text>\n";

  // Grid lines and tick labels on whole multiples of the step.
  for (double t = xa.lo; t <= xa.hi + 0.5 * xstep && t < xa.lo + MAX_TICKS * xstep; t += xstep) {
    // The half step of slack in the loop condition keeps the last tick when repeated addition
    // overshoots the axis end by a rounding error.
    const std::string x = coord(px(t));
    svg += "<line x1=\"" + x + "\" y1=\"" + coord(TOP) + "\" x2=\"" + x + "\" y2=\"" + coord(TOP + ph) +
           "\" stroke=\"#ddd\"/><text x=\"" + x + "\" y=\"" + coord(TOP + ph + 18) +
           "\" font-size=\"12\" text-anchor=\"middle\">" + number(t) + "</text>\n";
  }
  for (double t = ya.lo; t <= ya.hi + 0.5 * ystep && t < ya.lo + MAX_TICKS * ystep; t += ystep) {
    const std::string y = coord(py(t));
    svg += "<line x1=\"" + coord(LEFT) + "\" y1=\"" + y + "\" x2=\"" + coord(LEFT + pw) + "\" y2=\"" + y +
           "\" stroke=\"#ddd\"/><text x=\"" + coord(LEFT - 6) + "\" y=\"" + coord(py(t) + 4) +
           "\" font-size=\"12\" text-anchor=\"end\">" + number(t) + "</text>\n";
  }
  svg += "<text x=\"" + coord(LEFT + pw / 2) + "\" y=\"" + coord(HEIGHT - 10) +
         "\" font-size=\"13\" text-anchor=\"middle\">" + html_escape(plot.x_label) + "</text>\n";
  svg += "<text transform=\"translate(18," + coord(TOP + ph / 2) + ") rotate(-90)\" font-size=\"13\" text-anchor=\"middle\">" +
         html_escape(plot.y_label) + "</text>\n";

  std::size_t drawn_marks = 0;
  for (double m : plot.marks) {
    // Tested against the unpadded data range, not the axis. The negated form also drops NaN marks,
    // and an empty range drops every mark.
    if (!(m >= xr.lo && m <= xr.hi)) continue;
    ++drawn_marks;
    const std::string x = coord(px(m));
    svg += "<line class=\"mark\" data-x=\"" + number(m) + "\" x1=\"" + x + "\" y1=\"" + coord(TOP) + "\" x2=\"" + x +
           "\" y2=\"" + coord(TOP + ph) + "\" stroke=\"" + MARK_COLOR + "\" stroke-width=\"1.2\" stroke-dasharray=\"2 3\"/>\n";
  }
  if (drawn_marks > 0) {
    // The marks entry takes the row below the series: with two series at 50 and 70, it sits at 90.
    const double ly = TOP + 14 + 20.0 * plot.series.size();
    const double lx = LEFT + pw + 14;
    svg += "<line x1=\"" + coord(lx + 12) + "\" y1=\"" + coord(ly - 7) + "\" x2=\"" + coord(lx + 12) + "\" y2=\"" +
           coord(ly + 7) + "\" stroke=\"" + MARK_COLOR + "\" stroke-width=\"1.2\" stroke-dasharray=\"2 3\"/><text x=\"" +
           coord(lx + 30) + "\" y=\"" + coord(ly + 4) + "\" font-size=\"12\">" + html_escape(plot.marks_name) + "</text>\n";
  }
  // Bands first, so that every line is drawn over them.
  for (std::size_t k = 0; k < plot.series.size(); ++k) {
    const Series& s = plot.series[k];
    if (!has_band(s)) continue;
    // One closed outline: the upper edge runs forwards, while the lower is built by prepending and
    // so runs backwards. Three points give high 0, 1, 2, then low 2, 1, 0.
    std::string upper, lower;
    int count = 0;
    for (std::size_t i = 0; i < s.x.size() && i < s.band_low.size() && i < s.band_high.size(); ++i) {
      if (!std::isfinite(s.x[i]) || !std::isfinite(s.band_low[i]) || !std::isfinite(s.band_high[i])) continue;
      ++count;
      upper += coord(px(s.x[i])) + "," + coord(py(s.band_high[i])) + " ";
      lower = coord(px(s.x[i])) + "," + coord(py(s.band_low[i])) + " " + lower;
    }
    std::string points = upper + lower;
    // Drops the trailing space; pop_back on an empty string is undefined, hence the check.
    if (!points.empty()) points.pop_back();
    // Indexed by k as the lines are, so a band shares its line's colour; colours repeat after six
    // series.
    svg += "<polygon class=\"band\" data-name=\"" + html_escape(s.name) + "\" data-points=\"" + std::to_string(count) +
           "\" fill=\"" + PALETTE[k % std::size(PALETTE)] + "\" fill-opacity=\"0.18\" stroke=\"none\" points=\"" + points +
           "\"/>\n";
  }
  for (std::size_t k = 0; k < plot.series.size(); ++k) {
    const Series& s = plot.series[k];
    const char* color = PALETTE[k % std::size(PALETTE)];
    std::string points;
    int count = 0;
    for (std::size_t i = 0; i < s.x.size() && i < s.y.size(); ++i) {
      // A skipped point leaves no gap: the polyline joins its neighbours directly.
      if (!std::isfinite(s.x[i]) || !std::isfinite(s.y[i])) continue;
      if (count++) points += ' ';
      points += coord(px(s.x[i])) + "," + coord(py(s.y[i]));
    }
    // Written even without points, with data-points 0, so an empty series can still be detected in
    // the page.
    svg += "<polyline class=\"series\" data-name=\"" + html_escape(s.name) + "\" data-points=\"" + std::to_string(count) +
           "\" fill=\"none\" stroke=\"" + color + "\" stroke-width=\"1.6\"" +
           (s.stroke == Stroke::Dashed ? " stroke-dasharray=\"6 4\"" : "") + " points=\"" + points + "\"/>\n";
    const double ly = TOP + 14 + 20.0 * k;
    const double lx = LEFT + pw + 14;
    svg += "<line x1=\"" + coord(lx) + "\" y1=\"" + coord(ly) + "\" x2=\"" + coord(lx + 24) + "\" y2=\"" + coord(ly) +
           "\" stroke=\"" + color + "\" stroke-width=\"2\"" + (s.stroke == Stroke::Dashed ? " stroke-dasharray=\"6 4\"" : "") +
           "/><text x=\"" + coord(lx + 30) + "\" y=\"" + coord(ly + 4) + "\" font-size=\"12\">" + html_escape(s.name) +
           "</text>\n";
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace fea
