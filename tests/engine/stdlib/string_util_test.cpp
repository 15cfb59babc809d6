/*
 * Tests the C++ strip, lstrip, rstrip and split helpers directly, without a VM. Stripping removes
 * only C-locale whitespace from the chosen side. split cuts at any byte in the separator set,
 * drops empty pieces and refuses an empty set.
 */
#include "stdlib/string_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sqe::stdlib {
namespace {

TEST(StringStrip, RemovesCLocaleWhitespace) {
  struct Case {
    std::string text;
    const char* both;
    const char* left;
    const char* right;
  };
  const Case cases[] = {
      {"  \t spaced \n ", "spaced", "spaced \n ", "  \t spaced"},
      {"  left  ", "left", "left  ", "  left"},
      {"", "", "", ""},
      {"   ", "", "", ""},
      {"\v\f\rx\r\f\v", "x", "x\r\f\v", "\v\f\rx"},
      {"\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"},  // not C-locale space
  };
  for (const Case& c : cases) {
    EXPECT_EQ(strip(c.text), c.both);
    EXPECT_EQ(lstrip(c.text), c.left);
    EXPECT_EQ(rstrip(c.text), c.right);
  }
  const std::string with_zero("\0 a \0", 5);
  // Strings are built with explicit lengths so that an embedded zero byte stays part of the text.
  EXPECT_EQ(strip(with_zero), with_zero);  // a zero byte is not whitespace
}

TEST(StringSplit, SplitsAtAnySeparatorAndDropsEmptyPieces) {
  struct Case {
    std::string text;
    std::string separators;
    std::vector<std::string> pieces;
  };
  // A zero byte can act as a separator, so the last case splits "a\0b" into two pieces.
  const Case cases[] = {
      {"a,b,,c", ",", {"a", "b", "c"}},
      {"one two;three", " ;", {"one", "two", "three"}},
      {"whole", ",", {"whole"}},
      {"", ",", {}},
      {",,,", ",", {}},
      {",a,", ",", {"a"}},
      {"the quick  fox", " ", {"the", "quick", "fox"}},
      {std::string("a\0b", 3), std::string(1, '\0'), {"a", "b"}},
  };
  for (const Case& c : cases) {
    // The vector starts with a stale entry, and the expected lists leave it out, so split replaces
    // earlier contents instead of appending to them.
    std::vector<std::string_view> pieces{"stale"};
    ASSERT_TRUE(split(c.text, c.separators, &pieces)) << c.text;
    EXPECT_EQ(std::vector<std::string>(pieces.begin(), pieces.end()), c.pieces) << c.text;
  }
  std::vector<std::string_view> untouched{"kept"};
  // With an empty separator set, split returns false and leaves the output as it was, so the one
  // earlier entry remains.
  EXPECT_FALSE(split("abc", "", &untouched));
  EXPECT_EQ(untouched.size(), 1u);
  EXPECT_STREQ(kSplitEmptySeparators, "empty separators string");
}

}  // namespace
}  // namespace sqe::stdlib
