// Line plots as inline SVG. Every data series is one <polyline
// class="series"> with a data-points attribute, so a reader of the page (or
// a test) can tell an empty plot from a drawn one without rendering it;
// every mark is one <line class="mark"> with its x value in data-x.
#pragma once

#include <string>
#include <vector>

namespace fea {

struct Series {
  std::string name;
  std::vector<double> x, y;
  bool dashed = false;
};

struct Plot {
  std::string id;
  std::string title;
  std::string x_label;
  std::string y_label;
  std::vector<Series> series;
  bool y_from_zero = false;  // include 0 in the value range
  // Events along the x axis, each drawn as a vertical line with one legend
  // entry for all; those outside the data's range are left out.
  std::vector<double> marks;
  std::string marks_name;
};

// Renders the plot; points with a non-finite coordinate are left out.
std::string render_svg(const Plot& plot);

// Text made safe for HTML element content and attribute values.
std::string html_escape(const std::string& text);

}  // namespace fea
