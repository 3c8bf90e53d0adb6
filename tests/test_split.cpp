// Splitting the atoms of a pass among threads by their measured speed.
#include <gtest/gtest.h>
#include <omp.h>

#include <vector>

#include "core/state.hpp"
#include "forces/split.hpp"

namespace {

// The ranges every thread of a `threads`-thread region gets.
std::vector<fe::AtomRange> ranges_of(const fe::WorkSplit& w, int n, int threads) {
  std::vector<fe::AtomRange> ranges(threads);
#pragma omp parallel num_threads(threads)
  ranges[omp_get_thread_num()] = fe::split_range(w, n);
  return ranges;
}

TEST(WorkSplit, RangesCoverEveryAtomOnceInOrder) {
  struct Case {
    int n, threads;
    std::vector<double> shares;  // empty: none recorded yet
  };
  const Case cases[] = {{10, 2, {}}, {10, 2, {0.999, 0.001}}, {10, 2, {0.001, 0.999}},
                        {1, 2, {0.5, 0.5}}, {100000, 2, {0.62, 0.38}}, {7, 3, {0.2, 0.5, 0.3}}};
  for (const Case& c : cases) {
    fe::WorkSplit w{};
    if (!c.shares.empty()) {
      w.threads = c.threads;
      w.SHARE = c.shares;
    }
    omp_set_dynamic(0);
    const std::vector<fe::AtomRange> r = ranges_of(w, c.n, c.threads);
    int next = 1;
    for (const fe::AtomRange& range : r) {
      EXPECT_EQ(range.lo, next) << "n " << c.n;
      EXPECT_GE(range.hi, range.lo - 1) << "n " << c.n;
      next = range.hi + 1;
    }
    EXPECT_EQ(next, c.n + 1) << "n " << c.n;
  }
}

TEST(WorkSplit, SharesMoveTowardsTheFasterThread) {
  fe::WorkSplit w{};
  fe::split_adapt(w, 2);  // first pass on two threads: equal shares
  ASSERT_EQ(w.threads, 2);
  EXPECT_EQ(w.SHARE[0], 0.5);
  // thread 0 needs 1.5 times as long for the same number of atoms
  for (int pass = 0; pass < 40; ++pass) {
    w.BUSY[0] = 1.5 * w.SHARE[0];
    w.BUSY[1] = 1.0 * w.SHARE[1];
    fe::split_adapt(w, 2);
  }
  EXPECT_NEAR(w.SHARE[0], 0.4, 1e-6);
  EXPECT_NEAR(w.SHARE[0] + w.SHARE[1], 1.0, 1e-12);
  // a change of thread count starts again from equal shares
  fe::split_adapt(w, 3);
  EXPECT_EQ(w.threads, 3);
  EXPECT_DOUBLE_EQ(w.SHARE[2], 1.0 / 3.0);
}

}  // namespace
