// The shared workers behind the banded pixel loops: every index once, errors
// reach the caller, several callers and nested calls at once, and the
// threads are started once and kept.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "imaging/model/PxWorkers.h"

namespace {

// Runs PxInBands and checks that each index of [0, count) was visited once.
void ExpectEachOnce(int count, int threads, int bands) {
  // The vector gets its full size at once because atomics cannot be moved; each counter starts at
  // 0.
  std::vector<std::atomic<int>> seen(static_cast<size_t>(count));
  PxInBands(
      count, threads,
      [&](int first, int last) {
        // ASSERT leaves only this lambda, before the loop below can index outside seen; the
        // indexes then left unvisited fail the last check.
        ASSERT_LE(0, first);
        ASSERT_LE(first, last);
        ASSERT_LE(last, count);
        for (int i = first; i < last; ++i) seen[size_t(i)].fetch_add(1);
      },
      bands);
  for (int i = 0; i < count; ++i) ASSERT_EQ(seen[size_t(i)].load(), 1) << count << " " << threads << " " << i;
}

TEST(PxWorkers, EveryIndexOnce) {
  struct Case {
    int Count, Threads, Bands;
  };
  // Among the edges are no indexes at all, fewer indexes than threads (5 for 64) and more bands
  // than indexes (7 in 100).
  const Case cases[] = {{0, 4, 0},    {1, 8, 0},   {7, 8, 0},     {7, 8, 100}, {1000, 1, 0},
                        {1000, 3, 0}, {1000, 8, 0}, {1000, 8, 999}, {5, 64, 0},  {1200, 8, 1}};
  for (const Case& c : cases) ExpectEachOnce(c.Count, c.Threads, c.Bands);
}

TEST(PxWorkers, FirstErrorReachesTheCallerAfterEveryBand) {
  std::atomic<int> bands{0};
  EXPECT_THROW(PxInBands(64, 8,
                         [&](int first, int) {
                           // Counted before the throw, so a total of 64 means that failing bands
                           // did not keep the others from running.
                           bands.fetch_add(1);
                           if (first % 2 == 0) throw std::runtime_error("band failed");
                         },
                         64),
               std::runtime_error);
  EXPECT_EQ(bands.load(), 64);
  // The workers carry on with the next job.
  ExpectEachOnce(500, 8, 0);
}

TEST(PxWorkers, SeveralCallersAndNestedCalls) {
  std::vector<std::thread> callers;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        // Both levels add to this local by reference, so PxInBands may return only when its bands
        // have ended. For t = 0 the sum is 1000 * 780 + 40 * 45 = 781800.
        std::atomic<int64_t> sum{0};
        PxInBands(40, 4, [&](int first, int last) {
          for (int i = first; i < last; ++i)
            PxInBands(10 + t, 3, [&](int a, int b) {
              for (int k = a; k < b; ++k) sum.fetch_add(i * 100 + k);
            });
        });
        int64_t want = 0;
        for (int i = 0; i < 40; ++i)
          for (int k = 0; k < 10 + t; ++k) want += i * 100 + k;
        if (sum.load() != want) failures.fetch_add(1);
      }
    });
  for (std::thread& c : callers) c.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(PxWorkers, ThreadsAreStartedOnceAndKept) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core: everything runs on the caller";
  ExpectEachOnce(100, 8, 0);
  const int started = PxWorkerCount();
  EXPECT_GE(started, 1);
  // Eight threads include the caller, which leaves seven workers. The case with 64 threads may
  // have run earlier in this process, and the bound holds for it too.
  EXPECT_LE(started, 7);
  for (int i = 0; i < 50; ++i) ExpectEachOnce(100, 8, 0);
  EXPECT_EQ(PxWorkerCount(), started);
}

TEST(PxWorkers, ThreadsForGrowsWithTheWork) {
  EXPECT_EQ(PxThreadsFor(0), 1);
  EXPECT_EQ(PxThreadsFor(int64_t(1) << 20), 1);
  // The upper end depends on the machine's cores, so only the range 1 to 8 is checked.
  EXPECT_GE(PxThreadsFor(int64_t(1) << 40), 1);
  EXPECT_LE(PxThreadsFor(int64_t(1) << 40), 8);
}

}  // namespace
