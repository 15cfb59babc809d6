// Number conversions shared by the library cores, with the engine's 32-bit
// rules: script integers are int32_t, script floats are IEEE single.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace sqe::stdlib {

// A script number as a library function receives it.
struct ScriptNumber {
  bool is_float = false;
  std::int32_t integer = 0;
  float floating = 0.0f;

  static ScriptNumber of(std::int32_t value) { return ScriptNumber{false, value, 0.0f}; }
  static ScriptNumber of(float value) { return ScriptNumber{true, 0, value}; }
};

// Float to integer truncates toward zero; NaN and values outside the 32-bit
// range give INT32_MIN, as everywhere else in the engine.
inline std::int32_t float_to_int(float value) {
  if (!(value >= -2147483648.0f && value < 2147483648.0f)) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

inline std::int32_t to_int(const ScriptNumber& n) {
  return n.is_float ? float_to_int(n.floating) : n.integer;
}

inline float to_float(const ScriptNumber& n) {
  return n.is_float ? n.floating : static_cast<float>(n.integer);
}

// Double to script float with IEEE rounding, also for values beyond the float
// range (they become the largest float or infinity instead of undefined
// behaviour).
inline float narrow_to_float(double value) {
  constexpr double kMax = std::numeric_limits<float>::max();
  constexpr double kOverflow = kMax + 0x1p103;  // half a unit above the largest float
  if (std::isnan(value) || std::fabs(value) <= kMax) return static_cast<float>(value);
  const float big = std::fabs(value) < kOverflow ? std::numeric_limits<float>::max()
                                                 : std::numeric_limits<float>::infinity();
  return value < 0 ? -big : big;
}

}  // namespace sqe::stdlib
