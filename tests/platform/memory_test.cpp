// The background hand-back of free heap memory: requests from many threads
// at once each come to a hand-back that starts after them, and the pages a
// burst freed go back to the system without the caller waiting.
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

std::size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  std::size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

bool WaitFor(std::uint64_t done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (platform::HeapReturnsDone() < done) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(HeapReturn, RequestsFromManyThreadsAreAllServed) {
  const std::uint64_t before = platform::HeapReturnsDone();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 50; ++i) platform::ReturnFreeHeapMemorySoon();
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Each request is followed by a hand-back; the last ones share one.
  ASSERT_TRUE(WaitFor(before + 1));
  const std::uint64_t afterRequests = platform::HeapReturnsDone();
  platform::ReturnFreeHeapMemorySoon();
  EXPECT_TRUE(WaitFor(afterRequests + 1)) << "a request made once the others are done";
}

// Small blocks freed with every other one kept leave the heap full of holes
// that only a hand-back gives to the system.
TEST(HeapReturn, FreedPagesGoBack) {
  // The sanitizer's allocator keeps freed memory aside: nothing to see there.
  if (SANITIZED) GTEST_SKIP() << "resident memory says nothing under the sanitizer";
  constexpr std::size_t BLOCKS = 200000;
  constexpr std::size_t BLOCK = 480;
  std::vector<std::unique_ptr<char[]>> blocks(BLOCKS);
  for (auto& block : blocks) {
    block.reset(new char[BLOCK]);
    std::fill(block.get(), block.get() + BLOCK, 'x');
  }
  for (std::size_t i = 0; i < BLOCKS; i += 64) blocks[i].reset();  // a few kept, one per 32 KiB
  std::vector<std::unique_ptr<char[]>> kept;
  for (std::size_t i = 0; i < BLOCKS; ++i) {
    if (i % 64 == 1) kept.push_back(std::move(blocks[i]));
  }
  const std::size_t held = ResidentBytes();
  blocks.clear();  // all but the kept ones: some 90 MiB in holes between them
  const std::uint64_t before = platform::HeapReturnsDone();
  platform::ReturnFreeHeapMemorySoon();
  ASSERT_TRUE(WaitFor(before + 1));
  EXPECT_LT(ResidentBytes() + (std::size_t{32} << 20), held);
}

}  // namespace
