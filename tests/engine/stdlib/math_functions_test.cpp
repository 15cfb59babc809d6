/*
 * Tests single-precision math helpers: a table of named unary functions, atan2, pow, abs, pi, and
 * a RandomGenerator. Results are compared the way a script prints them, with %g. The generator is
 * checked both for its range and repeatability and against the C library's srand and rand.
 */
#include "stdlib/math_functions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace sqe::stdlib {
namespace {

// Looks the name up in kUnaryMathFunctions. An unknown name records a failure and yields a
// function returning 0, so the loop can go on.
float (*function_named(const std::string& name))(float) {
  for (std::size_t i = 0; i < kUnaryMathFunctionCount; ++i) {
    if (name == kUnaryMathFunctions[i].name) return kUnaryMathFunctions[i].apply;
  }
  ADD_FAILURE() << "no function " << name;
  return [](float) { return 0.0f; };
}

// Scripts print floats with %g.
std::string shown(float value) {
  char text[32];
  // %g shows 6 significant digits, so sqrt(2) compares as 1.41421.
  std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
  return text;
}

TEST(MathFunctions, GiveSinglePrecisionResults) {
  struct Case {
    const char* name;
    float argument;
    const char* expected;
  };
  const Case cases[] = {
      {"sqrt", 16, "4"},      {"sqrt", 2, "1.41421"}, {"sin", 0, "0"},     {"cos", 0, "1"},
      {"tan", 0, "0"},        {"asin", 1, "1.5708"},  {"acos", 1, "0"},    {"atan", 1, "0.785398"},
      {"exp", 0, "1"},        {"exp", 1, "2.71828"},  {"log", 1, "0"},     {"log10", 1000, "3"},
      {"floor", 2.7f, "2"},   {"floor", -2.7f, "-3"}, {"ceil", 2.1f, "3"}, {"ceil", -2.1f, "-2"},
      {"fabs", -3.5f, "3.5"}, {"log", 0, "-inf"},     {"exp", 100, "inf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown(function_named(c.name)(c.argument)), c.expected)
        << c.name << "(" << c.argument << ")";
  }
  EXPECT_TRUE(std::isnan(function_named("sqrt")(-1)));
  EXPECT_EQ(kUnaryMathFunctionCount, 13u);
  EXPECT_EQ(function_named("sqrt")(2.0f), std::sqrt(2.0f));  // rounded once to single
  EXPECT_EQ(shown(math_atan2(1, 1)), "0.785398");
  EXPECT_EQ(shown(math_pow(2, 10)), "1024");
  EXPECT_EQ(shown(math_pow(2, 0.5f)), "1.41421");
  EXPECT_EQ(shown(math_pow(10, 39)), "inf");  // beyond the float range
  EXPECT_EQ(shown(kMathPi), "3.14159");
}

TEST(MathFunctions, AbsWrapsAt32Bits) {
  EXPECT_EQ(math_abs(-5), 5);
  EXPECT_EQ(math_abs(5), 5);
  EXPECT_EQ(math_abs(0), 0);
  // INT32_MIN has no positive 32-bit counterpart, so its absolute value wraps back to itself.
  EXPECT_EQ(math_abs(INT32_MIN), INT32_MIN);
  EXPECT_EQ(math_abs(-INT32_MAX), INT32_MAX);
}

TEST(RandomGenerator, StaysInRangeAndRepeatsAfterSeeding) {
  RandomGenerator a;
  RandomGenerator b;
  a.seed(12345);
  for (int i = 0; i < 100; ++i) {
    const std::int32_t r = a.next();
    EXPECT_GE(r, 0);
    EXPECT_LE(r, kMathRandMax);
  }
  a.seed(7);
  const std::int32_t first = a.next();
  b.next();  // another generator's draws do not disturb a's sequence
  a.seed(7);
  b.next();
  EXPECT_EQ(a.next(), first);

  // It is the C library's generator: same sequence as srand/rand.
  RandomGenerator c;
  c.seed(42);
  std::srand(42);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(c.next(), std::rand());
  RandomGenerator unseeded;
  std::srand(1);
  // An unseeded generator matches rand after srand(1), the C library's starting seed.
  EXPECT_EQ(unseeded.next(), std::rand());
}

}  // namespace
}  // namespace sqe::stdlib
