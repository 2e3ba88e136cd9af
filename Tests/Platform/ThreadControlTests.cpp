/*
 * Exercises threads started with a chosen stack size, then the memory hints that work on page
 * ranges. The thread tests rely on joining, explicit or by destructor, before they read what a
 * body wrote. The memory tests check the bytes around each call, since a hint may change none and
 * a release only those of whole pages.
 */
#include "Platform/ThreadControl.hpp"

#include <pthread.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "Platform/MemoryAdvice.hpp"

namespace tw::platform {
namespace {

TEST(StackThread, RunsTheBodyOnAThreadWithTheAskedStack) {
  size_t stack = 0;
  // The body writes `stack` by reference, so it may be read only after join().
  StackThread t = StackThread::start(4 * 1024 * 1024, [&] {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  });
  EXPECT_TRUE(t.joinable());
  t.join();
  EXPECT_FALSE(t.joinable());
  EXPECT_GE(stack, 4u * 1024 * 1024);
}

TEST(StackThread, MovedThreadsAreJoinedOnceByTheirLastOwner) {
  std::atomic<int> ran{0};
  {
    std::vector<StackThread> threads;
    for (int i = 0; i < 4; ++i) threads.push_back(StackThread::start(1 << 20, [&] { ran.fetch_add(1); }));
    // The move empties threads[0], so the vector's destructor joins three threads and `moved`
    // joins the fourth. `ran` is declared outside the block because the bodies use it until then.
    StackThread moved = std::move(threads[0]);
    EXPECT_FALSE(threads[0].joinable());
  }  // destructors join
  EXPECT_EQ(ran.load(), 4);
}

TEST(MemoryAdvice, HintsLeaveContentsAndOddSizesAlone) {
  std::vector<char> big(8 << 20, 'x');
  adviseHugePages(big.data(), big.size());
  prefaultForWriting(big.data() + 3, big.size() - 3);
  adviseHugePages(big.data(), 10);
  prefaultForWriting(big.data(), 0);
  EXPECT_EQ(big.front(), 'x');
  EXPECT_EQ(big.back(), 'x');
}

// Only the pages wholly inside the range go (they read as zeros after);
// the partial pages at its ends are someone else's bytes too and stay.
TEST(MemoryAdvice, ReleasedPagesReadAsZerosAndPartialPagesKeepTheirBytes) {
  constexpr size_t kPage = 4096;
  std::vector<char> block(16 * kPage, 'x');
  char* const start = block.data() + 100;
  const size_t bytes = block.size() - 200;
  releasePages(start, bytes);
  EXPECT_EQ(start[0], 'x');
  EXPECT_EQ(start[bytes - 1], 'x');
  // Rounds up to the next page boundary: 0x5074 + 0xFFF is 0x6073, and clearing the low 12 bits
  // gives 0x6000.
  const auto firstWhole = (reinterpret_cast<uintptr_t>(start) + kPage - 1) & ~uintptr_t(kPage - 1);
  const char* whole = reinterpret_cast<const char*>(firstWhole);
  EXPECT_EQ(whole[0], 0);
  EXPECT_EQ(whole[kPage - 1], 0);
  // Still inside the block: 100 bytes past an aligned allocation is never a page boundary, so a
  // partial page comes before `whole`.
  EXPECT_EQ(whole[-1], 'x');

  std::vector<char> small(kPage, 'y');
  releasePages(small.data() + 1, kPage - 2);  // no whole page inside
  EXPECT_EQ(std::count(small.begin(), small.end(), 'y'), std::ptrdiff_t(kPage));
}

}  // namespace
}  // namespace tw::platform
