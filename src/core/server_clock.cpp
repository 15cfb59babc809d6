/*
 * A file-scope Timer records the start; every reading subtracts it from the current monotonic
 * seconds.
 */
#include "core/server_clock.h"

#include "platform/clock.h"

namespace {
const Timer g_programStart;
}  // namespace

double GetSecondsSinceStart() { return g_programStart.ElapsedSeconds(); }

Timer::Timer() : start_(platform::MonotonicSeconds()) {}

void Timer::Restart() { start_ = platform::MonotonicSeconds(); }

double Timer::ElapsedSeconds() const { return platform::MonotonicSeconds() - start_; }
