// The math library's functions with the engine's 32-bit rules: arguments and
// results are single-precision floats (computed in double, then rounded once),
// abs works on 32-bit integers with wrap-around (abs(-2147483648) is itself).
// The functions are pure; a RandomGenerator is one script-visible rand()/srand()
// state and is not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace sqe::stdlib {

// The one-argument functions, by their script names: sqrt sin cos tan asin acos
// atan log log10 exp floor ceil fabs (floor and ceil also return floats).
struct UnaryMathFunction {
  const char* name;
  float (*apply)(float);
};
extern const UnaryMathFunction kUnaryMathFunctions[];
extern const std::size_t kUnaryMathFunctionCount;

float math_atan2(float y, float x);
float math_pow(float x, float y);
std::int32_t math_abs(std::int32_t value);

constexpr float kMathPi = 3.14159265358979323846f;  // PI
constexpr std::int32_t kMathRandMax = 2147483647;   // RAND_MAX (the C library's on glibc)
static_assert(RAND_MAX == kMathRandMax, "rand() range differs from the C library's");

// The C library's generator with a state of its own, so that one VM's
// srand(seed) reproduces its sequence whatever other VMs draw. Unseeded it
// behaves as after seed(1), like the C library.
class RandomGenerator {
 public:
  RandomGenerator();
  RandomGenerator(const RandomGenerator&) = delete;
  RandomGenerator& operator=(const RandomGenerator&) = delete;

  void seed(std::uint32_t seed);
  std::int32_t next();  // 0..kMathRandMax

 private:
  random_data data_{};  // points into state_, hence no copies
  char state_[128] = {};
};

}  // namespace sqe::stdlib
