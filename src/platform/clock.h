// The monotonic clock, a thread's CPU time and the pause granularity.
//
// The server times frames, timers and countdowns on a monotonic wall clock:
// it advances while the process sleeps and never jumps with the calendar.
// Thread-safe.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds on the monotonic clock since an arbitrary fixed origin.
std::int64_t MonotonicMilliseconds();

// Seconds on the monotonic clock (same origin), with sub-millisecond detail.
double MonotonicSeconds();

// CPU seconds the calling thread has used so far.
double CurrentThreadCpuSeconds();

// The shortest pause the system can make, in whole milliseconds (at least 1).
int SleepGranularityMilliseconds();

}  // namespace platform
