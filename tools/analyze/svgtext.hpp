// Numbers and text as they go into the report page and its pictures: one
// way of writing each, shared by the plots and the projections.
#pragma once

#include <string>

namespace fea {

// A coordinate or length in a drawing: two decimals, trailing zeros dropped
// ("12.5", "3", "0", never "-0"). A hundredth of a unit is far below a
// pixel, and a picture repeats the text thousands of times.
std::string coord(double v);

// A value shown to a reader (tick labels, data attributes): six significant
// digits; anything within 1e-12 of zero is written as 0.
std::string number(double v);

// Text made safe for HTML element content and attribute values.
std::string html_escape(const std::string& text);

}  // namespace fea
