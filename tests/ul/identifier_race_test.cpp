// Odd draws from many threads at once: each draw is one atomic step, so no
// identifier is handed out twice. The threads start together and draw in a
// tight loop, which makes a lost update (a plain store in place of the
// compare-exchange) show in practically every run.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "ul/NextIdentifier.h"

TEST(IdentifierRace, SimultaneousOddDrawsNeverRepeat) {
  const unsigned threads = 8;
  const int draws = 50000;
  NextIdentifier = 1;
  std::vector<std::vector<uint32_t>> drawn(threads);
  std::atomic<unsigned> ready{0};
  std::vector<std::thread> pool;
  for (auto& mine : drawn) {
    mine.reserve(draws);
    pool.emplace_back([&mine, &ready, threads] {
      ++ready;
      while (ready.load() < threads) {
      }
      for (int i = 0; i < draws; ++i) mine.push_back(DrawOddIdentifier());
    });
  }
  for (auto& t : pool) t.join();
  std::set<uint32_t> all;
  for (auto& mine : drawn) {
    for (uint32_t id : mine) EXPECT_EQ(id % 2, 1u);
    all.insert(mine.begin(), mine.end());
  }
  EXPECT_EQ(all.size(), size_t(threads) * draws);
  EXPECT_EQ(NextIdentifier.load(), 2u * threads * draws) << "every draw moved the counter by two";
}
