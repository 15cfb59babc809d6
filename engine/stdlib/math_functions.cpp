/*
 * Implements the math functions with 32-bit float results: each widens its float arguments to
 * double, calls the C library once, and rounds the result once with narrow_to_float. The
 * one-argument functions are listed by script name in a table, built from double wrappers through
 * in_double. RandomGenerator keeps its own state for the reentrant random_r family.
 */
#include "math_functions.h"

#include <cmath>

#include "number.h"

namespace sqe::stdlib {

namespace {

// Any double function becomes a float one, so a result beyond float range becomes the largest
// float or infinity rather than undefined behaviour.
template <double (*F)(double)>
float in_double(float x) {
  return narrow_to_float(F(static_cast<double>(x)));
}

double absolute(double x) { return std::fabs(x); }
double square_root(double x) { return std::sqrt(x); }
double sine(double x) { return std::sin(x); }
double cosine(double x) { return std::cos(x); }
double tangent(double x) { return std::tan(x); }
double arc_sine(double x) { return std::asin(x); }
double arc_cosine(double x) { return std::acos(x); }
double arc_tangent(double x) { return std::atan(x); }
double natural_log(double x) { return std::log(x); }
double log_ten(double x) { return std::log10(x); }
double exponential(double x) { return std::exp(x); }
double round_down(double x) { return std::floor(x); }
double round_up(double x) { return std::ceil(x); }

}  // namespace

const UnaryMathFunction kUnaryMathFunctions[] = {
    {"sqrt", in_double<square_root>}, {"sin", in_double<sine>},
    {"cos", in_double<cosine>},       {"tan", in_double<tangent>},
    {"asin", in_double<arc_sine>},    {"acos", in_double<arc_cosine>},
    {"atan", in_double<arc_tangent>}, {"log", in_double<natural_log>},
    {"log10", in_double<log_ten>},    {"exp", in_double<exponential>},
    {"floor", in_double<round_down>}, {"ceil", in_double<round_up>},
    {"fabs", in_double<absolute>},
};
// Derived from the array, so it stays right as entries are added.
const std::size_t kUnaryMathFunctionCount =
    sizeof kUnaryMathFunctions / sizeof kUnaryMathFunctions[0];

float math_atan2(float y, float x) {
  return narrow_to_float(std::atan2(static_cast<double>(y), static_cast<double>(x)));
}

float math_pow(float x, float y) {
  return narrow_to_float(std::pow(static_cast<double>(x), static_cast<double>(y)));
}

std::int32_t math_abs(std::int32_t value) {
  const auto magnitude = static_cast<std::uint32_t>(value);
  // The negation is done in unsigned arithmetic: -5 gives 0u - 4294967291 = 5, and INT32_MIN stays
  // INT32_MIN.
  return static_cast<std::int32_t>(value < 0 ? 0u - magnitude : magnitude);
}

// Seeding with 1 here makes an unseeded generator repeat the sequence that follows seed(1).
RandomGenerator::RandomGenerator() { initstate_r(1, state_, sizeof state_, &data_); }

void RandomGenerator::seed(std::uint32_t seed) { srandom_r(seed, &data_); }

std::int32_t RandomGenerator::next() {
  std::int32_t value = 0;
  random_r(&data_, &value);
  return value;
}

}  // namespace sqe::stdlib
