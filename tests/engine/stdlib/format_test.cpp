/*
 * Tests format_text, which expands a printf-style format against arguments read through the
 * FormatArgs interface. It either fills the output text or sets an error message and returns which
 * one it did. ArgList adapts a vector of variants to that interface, and check runs one Case and
 * compares whichever string was produced. The cases pin down conversions, argument coercion, size
 * limits and which error wins when several apply.
 */
#include "stdlib/format.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>
#include <variant>
#include <vector>

namespace sqe::stdlib {
namespace {

struct Other {};  // a bool, table, null ... as far as format() is concerned
using Arg = std::variant<std::int32_t, float, std::string, Other>;

// Each accessor uses std::get, which throws on a wrong alternative, so these tests also require
// format_text to read only the accessor that matches type(i).
class ArgList : public FormatArgs {
 public:
  explicit ArgList(std::vector<Arg> args) : args_(std::move(args)) {}
  std::size_t count() const override { return args_.size(); }
  FormatArgType type(std::size_t i) const override {
    switch (args_.at(i).index()) {
      case 0: return FormatArgType::integer;
      case 1: return FormatArgType::floating;
      case 2: return FormatArgType::string;
      default: return FormatArgType::other;
    }
  }
  std::int32_t integer(std::size_t i) const override { return std::get<0>(args_.at(i)); }
  float floating(std::size_t i) const override { return std::get<1>(args_.at(i)); }
  std::string_view string(std::size_t i) const override { return std::get<2>(args_.at(i)); }

 private:
  std::vector<Arg> args_;
};

struct Case {
  std::string fmt;
  std::vector<Arg> args;
  std::string expected;  // the text, or the error message when `fails`
  bool fails = false;
};

void check(const Case& c) {
  std::string out;
  std::string error;
  const bool ok = format_text(c.fmt, ArgList(c.args), &out, &error);
  EXPECT_EQ(ok, !c.fails) << c.fmt << " -> " << (ok ? out : error);
  EXPECT_EQ(ok ? out : error, c.expected) << c.fmt;
}

TEST(Format, PrintsEveryConversionLikeCPrintf) {
  // Conversions cross types: %d truncates a float toward zero (3.9 gives 3, -2.9 gives -2) and
  // out-of-range or NaN floats give INT32_MIN. An integer for %f becomes a float first. %s stops
  // at an embedded NUL while the format is read to its full length. Surplus arguments are ignored,
  // and precision 0 prints 2.5 as 2.
  const Case cases[] = {
      {"int [%d] [%5d] [%-5d] [%05d] [%+d] [%x] [%X] [%o] [%c]",
       {42, 42, 42, 42, 42, 255, 255, 8, 65},
       "int [42] [   42] [42   ] [00042] [+42] [ff] [FF] [10] [A]"},
      {"str [%s] [%8s] [%-8s] [%.2s]",
       {"abc", "abc", "abc", "abc"},
       "str [abc] [     abc] [abc     ] [ab]"},
      {"float [%f] [%.2f] [%8.3f] [%e] [%g] [%g]",
       {1.5f, 3.14159f, 2.5f, 12345.678f, 0.0001f, 1e20f},
       "float [1.500000] [3.14] [   2.500] [1.234568e+04] [0.0001] [1e+20]"},
      {"percent [%%] mixed [%s=%d]", {"n", 7}, "percent [%] mixed [n=7]"},
      {"int from float [%d] float from int [%.1f]",
       {3.9f, 2},
       "int from float [3] float from int [2.0]"},
      {"no args", {}, "no args"},
      {"", {}, ""},
      {"large [%d] [%d] [%x] [%X] [%o] [%u]",
       {2147483647, INT32_MIN, -1, 0x7FFFFFFF, -1, -1},
       "large [2147483647] [-2147483648] [ffffffff] [7FFFFFFF] [37777777777] [4294967295]"},
      {"%i %E %G %#x %#o % d", {-7, 1.5f, 0.5f, 255, 8, 3}, "-7 1.500000E+00 0.5 0xff 010  3"},
      {"%d %d %d",
       {-2.9f, 3e9f, std::numeric_limits<float>::quiet_NaN()},
       "-2 -2147483648 -2147483648"},
      {"%f", {16777217}, "16777216.000000"},  // the integer becomes a 32-bit float first
      {"%s|", {std::string("ab\0cd", 5)}, "ab|"},
      {std::string("a\0%d", 4),
       {5},
       std::string("a\0"
                   "5",
                   3)},
      {"%c", {0}, std::string(1, '\0')},
      {"%99.99f", {1.0f}, "1." + std::string(99, '0')},
      {"%-+ #0d", {5}, "+5"},
      {"%s %s", {"a", "b", "extra", 1}, "a b"},
      {"%.f|%5.s|", {2.5f, "xyz"}, "2|     |"},
  };
  for (const Case& c : cases) check(c);
}

TEST(Format, LongStringsAndWideFieldsAreNotTruncated) {
  // A 100000-character argument and a 99-wide field must come out whole.
  const std::string big(100000, 'x');
  check({"[%s]", {big}, "[" + big + "]"});
  check({"%99s", {"a"}, std::string(98, ' ') + "a"});
  check({"%.99e", {3.4e38f}, [] {
           char buf[256];
           // The expected text is snprintf's own output for the float widened to double, so only
           // agreement with the C library is tested.
           std::snprintf(buf, sizeof buf, "%.99e", static_cast<double>(3.4e38f));
           return std::string(buf);
         }()});
}

TEST(Format, ReportsBadDirectivesAndArguments) {
  // Running out of arguments is reported before an unknown or oversized directive, so %y and %100d
  // fail with not enough params when no argument is left. Widths and precisions up to 99 pass and
  // 100 fails. A directive over 20 characters is too long: % plus 14 dashes plus 12.12d makes 21.
  const Case cases[] = {
      {"%d", {"x"}, kFormatIntegerExpected, true},
      {"%x", {Other{}}, kFormatIntegerExpected, true},
      {"%s", {1}, kFormatStringExpected, true},
      {"%f", {"1.5"}, kFormatFloatExpected, true},
      {"%e", {Other{}}, kFormatFloatExpected, true},
      {"%d %d", {1}, kFormatNotEnoughParams, true},
      {"abc%", {}, kFormatNotEnoughParams, true},
      {"%y", {}, kFormatNotEnoughParams, true},  // the argument check comes first
      {"%100d", {}, kFormatNotEnoughParams, true},
      {"%y", {1}, kFormatInvalid, true},
      {"abc%", {1}, kFormatInvalid, true},
      {"%5", {1}, kFormatInvalid, true},
      {"%ld", {1}, kFormatInvalid, true},
      {"%hd", {1}, kFormatInvalid, true},
      {"%*d", {1, 2}, kFormatInvalid, true},
      {"%p", {1}, kFormatInvalid, true},
      {"%n", {1}, kFormatInvalid, true},
      {"%a", {1.0f}, kFormatInvalid, true},
      {"%100d", {1}, kFormatWidthTooLong, true},
      {"%1.100f", {1.0f}, kFormatPrecisionTooLong, true},
      {"%" + std::string(14, '-') + "12.12d", {1}, kFormatTooLong, true},
      {"%" + std::string(13, '-') + "12.12d", {1}, "000000000001", false},  // 20 characters
  };
  for (const Case& c : cases) check(c);
}

}  // namespace
}  // namespace sqe::stdlib
