// The system library's date(): a time in seconds broken down into the fields
// of the table it returns. Thread-safe (uses the reentrant C calls).
#pragma once

#include <cstdint>

namespace sqe::stdlib {

struct DateFields {
  std::int32_t sec = 0;
  std::int32_t min = 0;
  std::int32_t hour = 0;
  std::int32_t day = 0;    // 1..31
  std::int32_t month = 0;  // 0..11
  std::int32_t year = 0;   // e.g. 2024
  std::int32_t wday = 0;   // 0 = Sunday
  std::int32_t yday = 0;   // 0..365
};

// Format 'u' is UTC, any other (normally 'l') local time. False for a time the
// C library cannot break down.
bool break_down_time(std::int64_t seconds, std::int32_t format, DateFields* out);

}  // namespace sqe::stdlib
