#include "campaign/statistics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace fecampaign {

Statistics describe(const std::vector<double>& values) {
  if (values.empty()) throw std::invalid_argument("no values to describe");
  Statistics s;
  s.count = values.size();
  // Sums of the differences from the first value: equal values give a mean
  // equal to them and no spread, and large values with a small spread lose
  // no digits.
  const double shift = values.front();
  double sum = 0.0;
  for (const double v : values) sum += v - shift;
  const double mean_shifted = sum / static_cast<double>(s.count);
  s.mean = shift + mean_shifted;
  s.min = *std::min_element(values.begin(), values.end());
  s.max = *std::max_element(values.begin(), values.end());
  if (s.count < 2) {
    s.sd = s.se = std::numeric_limits<double>::quiet_NaN();
    return s;
  }
  double squares = 0.0;
  for (const double v : values) squares += (v - shift - mean_shifted) * (v - shift - mean_shifted);
  s.sd = std::sqrt(squares / static_cast<double>(s.count - 1));
  s.se = s.sd / std::sqrt(static_cast<double>(s.count));
  return s;
}

}  // namespace fecampaign
