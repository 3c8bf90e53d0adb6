// Line plots as inline SVG. Every data series is one <polyline
// class="series"> with a data-points attribute, so a reader of the page (or
// a test) can tell an empty plot from a drawn one without rendering it; a
// series' band is one <polygon class="band"> with the same attributes;
// every mark is one <line class="mark"> with its x value in data-x.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analyze/svgtext.hpp"

namespace fea {

// How a series is drawn: a measured quantity solid, a reference (a target,
// a second measure of the same thing) dashed.
enum class Stroke { Solid, Dashed };

struct Series {
  std::string name;
  std::vector<double> x, y;
  Stroke stroke = Stroke::Solid;
  // A band under the line, from band_low to band_high at each x (e.g. one
  // standard error about a mean); empty: none.
  std::vector<double> band_low, band_high;
};

namespace detail {
template <class T>
std::optional<double> plotted(const T& v) {
  return static_cast<double>(v);
}
template <class T>
std::optional<double> plotted(const std::optional<T>& v) {
  return v ? std::optional<double>(static_cast<double>(*v)) : std::nullopt;
}
}  // namespace detail

// The series of a table of any row type: each row gives one point, x(row)
// and y(row) (member pointers or functions). y may give an optional number;
// a row without a value is left out.
template <class Rows, class X, class Y>
Series series_of(std::string name, const Rows& rows, X x, Y y, Stroke stroke = Stroke::Solid) {
  Series s{std::move(name), {}, {}, stroke, {}, {}};
  for (const auto& row : rows) {
    const std::optional<double> value = detail::plotted(std::invoke(y, row));
    if (!value) continue;
    s.x.push_back(static_cast<double>(std::invoke(x, row)));
    s.y.push_back(*value);
  }
  return s;
}

struct Plot {
  std::string id;
  std::string title;
  std::string x_label;
  std::string y_label;
  std::vector<Series> series;
  bool y_from_zero = false;  // include 0 in the value range
  bool x_whole = false;      // x ticks on whole numbers only (counts, sizes)
  // Events along the x axis, each drawn as a vertical line with one legend
  // entry for all; those outside the data's range are left out.
  std::vector<double> marks;
  std::string marks_name;
  bool y_whole = false;  // y ticks on whole numbers only (counts)
};

// Renders the plot; points with a non-finite coordinate are left out.
std::string render_svg(const Plot& plot);

}  // namespace fea
