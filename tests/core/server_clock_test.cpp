/*
 * Checks that the start-based clock and a new Timer never read below zero or go backwards.
 */
#include "core/server_clock.h"

#include <gtest/gtest.h>

TEST(ServerClock, CountsFromProgramStartAndNeverGoesBack) {
  const double first = GetSecondsSinceStart();
  EXPECT_GE(first, 0.0);
  Timer timer;
  EXPECT_GE(GetSecondsSinceStart(), first);
  EXPECT_GE(timer.ElapsedSeconds(), 0.0);
}
