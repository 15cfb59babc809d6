/*
 * Reads the monotonic clock through the standard steady_clock and the calling thread's CPU time
 * and the monotonic clock's resolution through POSIX clock calls; each function is independent and
 * keeps no state.
 */
#include "platform/clock.h"

#include <time.h>

#include <chrono>

namespace platform {

std::int64_t MonotonicMilliseconds() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

double MonotonicSeconds() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration<double>(now).count();
}

double CurrentThreadCpuSeconds() {
  timespec used{};
  // A failed read gives 0.0 rather than an error.
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used) != 0) return 0.0;
  return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) * 1e-9;
}

int SleepGranularityMilliseconds() {
  timespec resolution{};
  if (clock_getres(CLOCK_MONOTONIC, &resolution) != 0) return 1;
  const long long nanos = static_cast<long long>(resolution.tv_sec) * 1000000000LL + resolution.tv_nsec;
  // A 1 ns resolution gives (1 + 999999) / 1000000 = 1 ms, and 4,000,000 ns gives 4; a failed
  // query returns 1 above.
  const long long millis = (nanos + 999999) / 1000000;  // round up to whole milliseconds
  return millis < 1 ? 1 : static_cast<int>(millis);
}

}  // namespace platform
