/*
 * Checks that the window title is written as an OSC 0 escape, holding the product name and an
 * optional text, only while console escapes are on. Also checks that ConsoleWriter streams strings
 * and integers as given and doubles in the stream's default format.
 */
#include "core/window_title.h"

#include <gtest/gtest.h>

#include "core/console_writer.h"
#include "platform/console.h"

TEST(WindowTitle, ShowsProductVersionAndOptionalText) {
  // Always turns escapes on whatever stdout is connected to.
  platform::SetConsoleEscapes(platform::ConsoleEscapes::Always);
  struct Case {
    const char* text;
    const char* written;
  };
  const Case cases[] = {{nullptr, "\033]0;VOK Server v1.0\007"}, {"42", "\033]0;VOK Server v1.0 42\007"}};
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    // The call reports success, a non-zero result, even when it writes nothing, as the Never case
    // below shows.
    EXPECT_NE(vokSetWindowTitle(c.text), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.written);
  }
  platform::SetConsoleEscapes(platform::ConsoleEscapes::Never);
  testing::internal::CaptureStdout();
  EXPECT_NE(vokSetWindowTitle("7"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "no escapes when the output is no terminal";
  // Auto is restored so that later tests see the default mode.
  platform::SetConsoleEscapes(platform::ConsoleEscapes::Auto);
}

TEST(ConsoleWriter, WritesTextAndNumbersInTheDefaultFormat) {
  testing::internal::CaptureStdout();
  ConsoleWriter() << "Stopping service " << std::string("VOK Server") << "\n"
                  << std::int32_t{-42} << " " << std::uint32_t{4000000000u} << " "
                  << std::int64_t{-9000000000LL} << " " << 0.5 << " " << 1e20;
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Stopping service VOK Server\n-42 4000000000 -9000000000 0.5 1e+20");
}
