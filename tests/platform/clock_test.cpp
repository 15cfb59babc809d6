#include "platform/clock.h"

#include <gtest/gtest.h>
#include <time.h>

#include <ctime>

// The frame clock must be wall time: a process that sleeps uses almost no
// processor time, yet its frames, timers and countdowns must move on.
TEST(MonotonicClock, AdvancesWhileTheProcessSleeps) {
  const double start = platform::MonotonicSeconds();
  const std::int64_t startMs = platform::MonotonicMilliseconds();
  const std::clock_t cpuStart = std::clock();
  const timespec pause{0, 60 * 1000 * 1000};
  nanosleep(&pause, nullptr);
  EXPECT_GE(platform::MonotonicSeconds() - start, 0.059);
  EXPECT_GE(platform::MonotonicMilliseconds() - startMs, 59);
  EXPECT_LT(static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC, 0.03);
}

TEST(MonotonicClock, ReportsAWholeMillisecondGranularity) {
  EXPECT_GE(platform::SleepGranularityMilliseconds(), 1);
}
