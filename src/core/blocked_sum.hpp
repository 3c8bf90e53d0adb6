// Sums over atoms that give the same bits at any thread count, without a
// serial chain: the atoms are taken in blocks of a fixed size, each block
// adds its atoms in index order, and the blocks' partial sums are added in
// block order.
#pragma once

#include <algorithm>
#include <vector>

namespace fe {

inline constexpr int SUM_BLOCK = 256;

// Sum over atoms 1..n of term(i), in the fixed blocked order.
template <class Term>
double blocked_sum(int n, Term term) {
  const int blocks = (n + SUM_BLOCK - 1) / SUM_BLOCK;
  std::vector<double> partial(static_cast<std::size_t>(blocks), 0.0);
#pragma omp parallel for schedule(static)
  for (int b = 0; b < blocks; ++b) {
    const int lo = 1 + b * SUM_BLOCK, hi = std::min(n, (b + 1) * SUM_BLOCK);
    double sum = 0.0;
    for (int i = lo; i <= hi; ++i) sum += term(i);
    partial[static_cast<std::size_t>(b)] = sum;
  }
  double total = 0.0;
  for (const double p : partial) total += p;
  return total;
}

}  // namespace fe
