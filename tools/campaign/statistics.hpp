// Statistics of one result over the cascades of a group.
#pragma once

#include <cstddef>
#include <vector>

namespace fecampaign {

struct Statistics {
  std::size_t count = 0;
  double mean = 0.0;
  double sd = 0.0;  // sample standard deviation (n - 1); not a number below two values
  double se = 0.0;  // standard error of the mean, sd / sqrt(n); likewise
  double min = 0.0, max = 0.0;
};

// Of the values, in the order given (the sums are taken in that order, so
// the same values give the same bits). Needs at least one value.
Statistics describe(const std::vector<double>& values);

}  // namespace fecampaign
