/*
 * Checks that vokSetWindowTitle writes a terminal title escape only when escapes are enabled, and
 * returns nonzero either way. The escape mode is put back to Auto at the end.
 */
#include "core/window_title.h"

#include <gtest/gtest.h>

#include "core/server_clock.h"
#include "platform/console.h"

TEST(WindowTitle, ShowsProductVersionAndOptionalText) {
  platform::SetConsoleEscapes(platform::ConsoleEscapes::Always);
  struct Case {
    const char* text;
    const char* written;
  };
  // The given text follows the title after a space, and null adds nothing.
  const Case cases[] = {{nullptr, "\033]0;VOK Server v1.0\007"}, {"42", "\033]0;VOK Server v1.0 42\007"}};
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_NE(vokSetWindowTitle(c.text), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.written);
  }
  platform::SetConsoleEscapes(platform::ConsoleEscapes::Never);
  testing::internal::CaptureStdout();
  EXPECT_NE(vokSetWindowTitle("7"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "no escapes when the output is no terminal";
  platform::SetConsoleEscapes(platform::ConsoleEscapes::Auto);
}

TEST(ServerClock, CountsFromProgramStartAndNeverGoesBack) {
  const double first = GetSecondsSinceStart();
  EXPECT_GE(first, 0.0);
  Timer timer;
  EXPECT_GE(GetSecondsSinceStart(), first);
  EXPECT_GE(timer.ElapsedSeconds(), 0.0);
}
