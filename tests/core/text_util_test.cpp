/*
 * Checks the text helpers: number parsing with clamping, number formatting, replacing, splitting,
 * case-free comparison, local-time formatting and string-end pointers.
 */
#include "core/text_util.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <thread>

TEST(LeadingDecimal, ReadsOnlyTheLeadingDecimalInteger) {
  struct Case {
    const char* text;
    int value;
  };
  // Only base 10 is read, after leading spaces and one sign, so "010" is 10 and "0x10" stops at
  // the x. Out-of-range values clamp to INT_MAX or INT_MIN. Null or text without digits gives 0.
  const Case cases[] = {
      {"58888", 58888}, {"010", 10},  {"0x10", 0},  {"12abc", 12},        {"  -5", -5},
      {"+7", 7},        {"abc", 0},   {"", 0},      {"99999999999", INT_MAX}, {"-99999999999", INT_MIN},
      {nullptr, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(LeadingDecimal(c.text), c.value) << (c.text ? c.text : "null");
  EXPECT_EQ(LeadingInteger("  -9000000000x"), INT64_C(-9000000000));
  EXPECT_EQ(LeadingInteger("99999999999999999999"), INT64_MAX);
}

TEST(LongToText, FormatsSignedDecimalAndOtherRadixes) {
  struct Case { std::int32_t value; int radix; const char* text; };
  // A negative value gets a minus sign in base 10, but -1 in base 2 comes out as its 32-bit
  // pattern of ones.
  const Case cases[] = {
      {-42, 10, "-42"},        {0, 10, "0"},   {INT_MIN, 10, "-2147483648"},
      {INT_MAX, 10, "2147483647"}, {255, 16, "ff"}, {-1, 2, "11111111111111111111111111111111"},
  };
  for (const Case& c : cases) EXPECT_STREQ(LongToText(c.value, c.radix), c.text) << c.value;
}

TEST(Int64ToText, FormatsTheWholeRange) {
  EXPECT_STREQ(Int64ToText(INT64_MIN, 10), "-9223372036854775808");
  EXPECT_STREQ(Int64ToText(4294967297LL, 10), "4294967297");
}

TEST(ReplaceAll, ScansOnAfterEachReplacement) {
  std::string text = "a\"b\"c";
  // Each quote is doubled exactly once, because the search resumes after the inserted text instead
  // of finding the new quotes. The return expected here is -1.
  EXPECT_EQ(ReplaceAll(text, "\"", "\"\""), -1);
  EXPECT_EQ(text, "a\"\"b\"\"c");
}

TEST(SplitString, KeepsEmptyPiecesBetweenAndAfterDelimiters) {
  struct Case { const char* text; const char* delimiter; std::vector<std::string> pieces; };
  // An empty text or an empty delimiter gives no pieces. A trailing delimiter adds a final empty
  // piece.
  const Case cases[] = {
      {"", ",", {}},
      {"a", "", {}},
      {"a,,b,", ",", {"a", "", "b", ""}},
      {"one--two", "--", {"one", "two"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> pieces;
    SplitString(pieces, c.text, c.delimiter);
    EXPECT_EQ(pieces, c.pieces) << c.text;
  }
}

TEST(EqualsIgnoreCase, ComparesAsciiLettersWithoutCase) {
  EXPECT_TRUE(EqualsIgnoreCase("Hello", "hELLO"));
  EXPECT_FALSE(EqualsIgnoreCase("Hello", "Hell"));
}

TEST(FormatLocalTime, WritesTheTimestampFormAndNeverOverrunsTheBuffer) {
  char stamp[TIMESTAMP_BUFFER_SIZE];
  FormatTimestamp(stamp);
  // The stamp has the form YYYY-MM-DD HH:MM:SS: 19 characters, with the separators at the
  // positions checked below.
  ASSERT_EQ(std::strlen(stamp), 19u);
  for (std::size_t i : {4u, 7u}) EXPECT_EQ(stamp[i], '-');
  EXPECT_EQ(stamp[10], ' ');
  for (std::size_t i : {13u, 16u}) EXPECT_EQ(stamp[i], ':');

  char small[8] = "xxxxxxx";
  FormatLocalTime(small, "%Y-%m-%d__%H-%M-%S", sizeof small);
  EXPECT_STREQ(small, "") << "a result that does not fit gives the empty text";
}

TEST(LongToText, EachThreadKeepsItsOwnText) {
  // This pointer must still read 1234 after the other thread has formatted its own number.
  const char* mine = LongToText(1234, 10);
  std::string theirs;
  std::thread other([&theirs] { theirs = LongToText(-98765, 10); });
  other.join();
  EXPECT_STREQ(mine, "1234");
  EXPECT_EQ(theirs, "-98765");
}

TEST(StringEnd, PointsAtAndPastTheTerminator) {
  const char text[] = "abc";
  EXPECT_EQ(StringEnd(text), text + 3);
  EXPECT_EQ(StringPastEnd(text), text + 4);
  EXPECT_EQ(StringEnd(nullptr), nullptr);
  EXPECT_EQ(StringPastEnd(nullptr), nullptr);
}
