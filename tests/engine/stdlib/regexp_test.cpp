#include "stdlib/regexp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sqe::stdlib {
namespace {

std::unique_ptr<Regexp> compile_ok(const std::string& pattern) {
  std::string error;
  auto re = Regexp::compile(pattern, &error);
  EXPECT_NE(re, nullptr) << pattern << ": " << error;
  return re;
}

TEST(RegexpCompile, RejectsMalformedPatternsWithTheirMessages) {
  struct Case {
    std::string pattern;
    const char* message;
  };
  const Case cases[] = {
      {"", "empty pattern"},
      {"(ab", "expected paren"},
      {"(unclosed", "expected paren"},
      {"a(b(c)", "expected paren"},
      {"a{2", ", or } expected"},
      {"a{2x}", ", or } expected"},
      {"a{x}", "number expected"},
      {"a{2,3", "expected paren"},  // every missing closer has this text
      {"a{1,x}", "expected paren"},
      {"(?a)", "expected paren"},
      {"()", "expected paren"},     // `)` first in a sequence is a literal
      {"(a|)", "expected paren"},
      {"(?:)", "expected paren"},
      {"a|", "letter expected"},    // a sequence is never empty
      {"^", "letter expected"},
      {"a(", "letter expected"},
      {"[]", "empty class"},
      {"[]a]", "empty class"},
      {"[^]", "empty class"},
      {"[z-a]", "invalid range"},
      {"[a-]", "invalid range"},
      {"[a-\\d]", "invalid range"},
      {"[ab", "letter expected"},
      {"[", "letter expected"},
      {"[a-", "letter expected"},
      {"[a\\", "letter expected"},
      {"ab)", "unexpected character"},
      {"a**", "unexpected character"},
      {"a*+", "unexpected character"},
      {std::string(101, '(') + std::string(101, ')'), "too many nested groups"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(Regexp::compile(c.pattern, &error), nullptr) << c.pattern;
    EXPECT_EQ(error, c.message) << c.pattern;
  }
}

TEST(RegexpCompile, AcceptsOddButValidPatterns) {
  for (const char* pattern : {"*a", "a\\", "\\", "(?:a)", "[-a]", "|a", "a{0}", "x{2,}", "{", "}",
                              "]", ")", "a{3,1}", "a*?", "\\m\\.", "a{99999999999999}"}) {
    std::string error;
    EXPECT_NE(Regexp::compile(pattern, &error), nullptr) << pattern << ": " << error;
  }
}

TEST(RegexpCompile, CountsTheWholeMatchPlusCapturingGroups) {
  EXPECT_EQ(compile_ok("(a)(b)?c")->subexp_count(), 3u);
  EXPECT_EQ(compile_ok("(?:a)(b(c))")->subexp_count(), 3u);
  EXPECT_EQ(compile_ok("abc")->subexp_count(), 1u);
}

TEST(RegexpMatch, WholeSubjectMustMatch) {
  struct Case {
    const char* pattern;
    std::string subject;
    bool expected;
  };
  const Case cases[] = {
      {"^abc$", "abc", true},
      {"^abc$", "abcd", false},
      {"a.c", "axc", true},
      {"a*b", "aaab", true},
      {"a+b", "b", false},
      {"colou?r", "color", true},
      {"\\w+", "word_1", true},
      {"\\s", " ", true},
      {"\\d\\d", "42", true},
      {"[^0-9]+", "abc", true},
      {"(ab|cd)+", "abcdab", true},
      {"x{2,3}", "xx", true},
      {"x{2,3}", "x", false},
      {"x{2,3}", "xxxx", false},
      {"[A-Z][a-z]*", "Hello", true},
      {"\\.", ".", true},
      {"\\.", "x", false},
      {"a|b|c", "c", true},
      {"[a-z]+", "hello", true},
      {"[a-z]+", "Hello", false},
      {"[a-z]+", "", false},
      {"a.", "a", false},
      {".", "\n", true},
      {"a.b", std::string("a\0b", 3), true},
      {"^$", "", true},
      {"\\x+", "09afAF", true},
      {"\\X", "g", true},
      {"\\a\\A", "a1", true},
      {"\\l\\u", "aB", true},
      {"\\l", "B", false},
      {"\\p\\P", "!a", true},
      {"\\c\\C", "\tx", true},
      {"\\D\\S\\W", "a.!", true},
      {"[\\d_]+", "1_2", true},
      {"[\\n]", "\n", true},
      {"\\t\\r\\f\\v", "\t\r\f\v", true},
      {"*a", "*a", true},
      {"a\\", "a\\", true},
      {"a{0}b", "b", true},
      {"(?:ab)+", "abab", true},
      {"[-a]+", "-a-", true},
      {")", ")", true},
      {"|a", "|a", true},
      {"a*?", "aa?", true},   // the `?` after a quantified item is a literal
      {"a{3,1}", "aaa", false},
      {"a*", "", true},       // match tries the start of an empty subject
  };
  for (const Case& c : cases) {
    auto re = compile_ok(c.pattern);
    EXPECT_EQ(re->match(c.subject) == RegexpResult::matched, c.expected)
        << c.pattern << " on '" << c.subject << "'";
  }
}

// Consequences of matching without backtracking that scripts rely on.
TEST(RegexpMatch, QuantifiersStopAtTheFirstPlaceTheFollowerMatches) {
  struct Case {
    const char* pattern;
    const char* subject;
    bool expected;
  };
  const Case cases[] = {
      {"a*a", "aaa", false},    // a* stops after one a, the last a is left over
      {"a|ab", "ab", false},    // the left side's end is final
      {"ab|cd", "cd", true},    // | splits the whole sequence
      {"a*b*c", "aac", true},   // b* may match nothing: a* takes every a and leaves b* none
      {"a*bc", "aac", false},   // but a plain follower stops it: b fails, so does the match
      {"a*b?", "aa", true},
      {".*b", "b", false},      // the follower is tested only after a repetition
      {"a*b", "b", true},      {"(a|b)*c", "abbac", true},
  };
  for (const Case& c : cases) {
    auto re = compile_ok(c.pattern);
    EXPECT_EQ(re->match(c.subject) == RegexpResult::matched, c.expected)
        << c.pattern << " on '" << c.subject << "'";
  }
}

TEST(RegexpSearch, FindsTheFirstMatchFromTheStartPosition) {
  struct Case {
    const char* pattern;
    const char* subject;
    std::int64_t start;
    bool found;
    std::size_t begin;
    std::size_t end;
  };
  const Case cases[] = {
      {"[a-z]+", "123abc456", 0, true, 3, 6},
      {"[a-z]+", "123", 0, false, 0, 0},
      {"[a-z]+", "ab cd", 2, true, 3, 5},
      {"o", "foo boo", 0, true, 1, 2},
      {"a.*b", "aXbYb", 0, true, 0, 3},
      {"x*", "", 0, false, 0, 0},  // nothing is found at the end of the subject
      {"$", "abc", 0, false, 0, 0},
      {"x*", "ab", 1, true, 1, 1},
      {"^b", "ab", 0, false, 0, 0},
      {"b", "abc", 3, false, 0, 0},
      {"c", "abc", -1, false, 0, 0},
      {"c", "abc", 4, false, 0, 0},
      {"\\bfoo\\b", "a foo b", 0, false, 0, 0},
      {"\\bfoo", "foo", 0, true, 0, 3},
      {"o\\b", "foo bar", 0, true, 1, 2},  // s[2] is not whitespace, s[3] is
      {"r\\b", "foo bar", 0, true, 6, 7},  // the last byte is not whitespace
      {"\\B", "ab", 0, true, 1, 1},
      {"\\b", " ", 0, true, 0, 0},  // s[0] is whitespace, the end is not
      {"\\b", "  ", 0, true, 1, 1},  // not at 0: both bytes there are whitespace
      {"\\b", "", 0, false, 0, 0},
  };
  for (const Case& c : cases) {
    auto re = compile_ok(c.pattern);
    RegexpSpan span;
    const RegexpResult result = re->search(c.subject, c.start, &span);
    ASSERT_EQ(result == RegexpResult::matched, c.found) << c.pattern << " on '" << c.subject << "'";
    if (c.found) {
      EXPECT_EQ(span.begin, c.begin) << c.pattern << " on '" << c.subject << "'";
      EXPECT_EQ(span.end, c.end) << c.pattern << " on '" << c.subject << "'";
    }
  }
}

TEST(RegexpCapture, ReportsTheWholeMatchAndEachGroup) {
  struct Case {
    const char* pattern;
    const char* subject;
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // empty: no match
  };
  const Case cases[] = {
      {"(\\d+)-(\\d+)", "tel 555-1234 end", {{4, 12}, {4, 7}, {8, 12}}},
      {"(.*),", "a,b,c", {{0, 2}, {0, 1}}},
      {"a*(b)", "aab", {{0, 3}, {0, 0}}},  // the first look-ahead's failed (b) moved the count past it
      {"a*(b)", "b", {{0, 1}, {0, 1}}},
      {"(a*)(b)", "aab", {{0, 3}, {0, 2}, {2, 3}}},
      {"(a)(b)?c", "ac", {{0, 2}, {0, 1}, {0, 0}}},
      {"(a)x|(a)y", "ay", {{0, 2}, {0, 1}, {0, 1}}},  // a failed alternative's group keeps its span
      {"(ab|cd)+", "xabcdab", {{1, 7}, {1, 3}}},  // a repeated group keeps its first match
      {"((a)|b)+", "ab", {{0, 2}, {0, 1}, {0, 0}}},  // (a) failed in the second repetition
      {"(a)+", "aaa", {{0, 3}, {0, 1}}},
      {"a(x*)", "ab", {{0, 1}, {0, 0}}},          // an empty match reads as unused
      {"(x*)(a)", "ab", {{0, 1}, {0, 0}, {0, 1}}},
      {"(x)", "abc", {}},
  };
  for (const Case& c : cases) {
    auto re = compile_ok(c.pattern);
    std::vector<RegexpSpan> spans;
    const RegexpResult result = re->capture(c.subject, 0, &spans);
    ASSERT_EQ(result == RegexpResult::matched, !c.spans.empty()) << c.pattern;
    if (c.spans.empty()) continue;
    ASSERT_EQ(spans.size(), c.spans.size()) << c.pattern;
    for (std::size_t i = 0; i < spans.size(); ++i) {
      EXPECT_EQ(spans[i].begin, c.spans[i].first) << c.pattern << " group " << i;
      EXPECT_EQ(spans[i].end, c.spans[i].second) << c.pattern << " group " << i;
    }
  }
}

TEST(RegexpLimits, RunawayWorkAndDepthBecomeTooComplex) {
  auto quadratic = compile_ok(".*x");
  RegexpSpan span;
  // A failing search tries every start (about n*n steps): allowed up to the cap.
  quadratic->set_limits(RegexpLimits{10000, 1, 250});
  EXPECT_EQ(quadratic->search(std::string(1000, 'a'), 0, &span), RegexpResult::no_match);
  quadratic->set_limits(RegexpLimits{10000, 1, 250, 0});
  EXPECT_EQ(quadratic->search(std::string(1000, 'a'), 0, &span), RegexpResult::too_complex);

  // A linear scan of a long subject always fits the default budget.
  std::string long_subject(1 << 20, 'a');
  long_subject += "needle";
  ASSERT_EQ(compile_ok("ne+dle")->search(long_subject, 0, &span), RegexpResult::matched);
  EXPECT_EQ(span.begin, std::size_t{1} << 20);

  // Many groups after a long repeat cost nothing per look-ahead.
  std::string many_groups = "(.*)x";
  for (int i = 0; i < 200; ++i) many_groups += "(y)?";
  std::vector<RegexpSpan> spans;
  ASSERT_EQ(compile_ok(many_groups)->capture(std::string(100000, 'a') + "x", 0, &spans),
            RegexpResult::matched);
  EXPECT_EQ(spans[1].end, 100000u);

  std::string chain;
  for (int i = 0; i < 300; ++i) chain += "a+";  // each one's look-ahead runs the next
  auto deep = compile_ok(chain + "b");
  EXPECT_EQ(deep->match(std::string(300, 'a') + "b"), RegexpResult::too_complex);

  auto empty_loop = compile_ok("(a*)*b");
  EXPECT_EQ(empty_loop->match("aab"), RegexpResult::matched);
  EXPECT_EQ(compile_ok("(a|b*)+$")->match(""), RegexpResult::matched);
}

}  // namespace
}  // namespace sqe::stdlib
