/*
 * Checks break_down_time, which turns a count of seconds into calendar fields in UTC ('u') or
 * local time (any other format character), and which reports false when the C library cannot
 * represent the time.
 */
#include "stdlib/system_util.h"

#include <gtest/gtest.h>

#include <ctime>

namespace sqe::stdlib {
namespace {

// The cases cover the epoch, a leap day, the largest signed 32-bit second count and one second
// before the epoch, which must land on the last second of 1969.
TEST(SystemDate, BreaksDownUtcTimes) {
  struct Case {
    std::int64_t seconds;
    DateFields expected;
  };
  const Case cases[] = {
      {0, {0, 0, 0, 1, 0, 1970, 4, 0}},
      {951782400 + 3661, {1, 1, 1, 29, 1, 2000, 2, 59}},  // leap day 2000
      {2147483647, {7, 14, 3, 19, 0, 2038, 2, 18}},
      {-1, {59, 59, 23, 31, 11, 1969, 3, 364}},
  };
  for (const Case& c : cases) {
    DateFields got;
    // ASSERT stops the case before the field checks read a `got` that was never filled, and the
    // streamed seconds name the failing case.
    ASSERT_TRUE(break_down_time(c.seconds, 'u', &got)) << c.seconds;
    EXPECT_EQ(got.sec, c.expected.sec) << c.seconds;
    EXPECT_EQ(got.min, c.expected.min) << c.seconds;
    EXPECT_EQ(got.hour, c.expected.hour) << c.seconds;
    EXPECT_EQ(got.day, c.expected.day) << c.seconds;
    EXPECT_EQ(got.month, c.expected.month) << c.seconds;
    EXPECT_EQ(got.year, c.expected.year) << c.seconds;
    EXPECT_EQ(got.wday, c.expected.wday) << c.seconds;
    EXPECT_EQ(got.yday, c.expected.yday) << c.seconds;
  }
}

TEST(SystemDate, LocalTimeAndBadFormats) {
  // Both the expected fields and break_down_time use this one `now`, so an hour turning over
  // between calls cannot split them.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ASSERT_NE(localtime_r(&now, &local), nullptr);
  DateFields got;
  ASSERT_TRUE(break_down_time(now, 'l', &got));
  EXPECT_EQ(got.hour, local.tm_hour);
  // tm_year counts from 1900 while DateFields holds the full year, hence the + 1900.
  EXPECT_EQ(got.year, local.tm_year + 1900);
  DateFields other;
  ASSERT_TRUE(break_down_time(now, 'x', &other));  // an unknown format means local time
  EXPECT_EQ(other.hour, local.tm_hour);
  EXPECT_FALSE(break_down_time(INT64_MAX, 'u', &got));  // beyond what the C library can represent
}

}  // namespace
}  // namespace sqe::stdlib
