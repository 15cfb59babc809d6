/*
 * Radius tests compare squared distances held in 128-bit integers, so no coordinates can wrap. The
 * 4-bit rotations share one helper that turns a nibble one bit at a time. The square-root table is
 * one function-local vector: BuildSqrtTable fills and swaps it in, SqrtTableValue reads it with a
 * bounds check, and FreeSqrtTable releases it.
 */
#include "core/math_util.h"

#include <cmath>
#include <cstddef>
#include <vector>

namespace {

std::vector<float>& SqrtTable() {
  static std::vector<float> table;
  return table;
}

// Squares of differences of 32-bit values reach 2^64 and their sum more, so
// the comparison is made in 128 bits.
__extension__ typedef unsigned __int128 Wide;

// Differences are taken in 64 bits: 2147483647 minus -2147483648 is 4294967295, whose square still
// fits below 2^64.
Wide SquaredDistance(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
  const std::int64_t dx = static_cast<std::int64_t>(x1) - x2;
  const std::int64_t dy = static_cast<std::int64_t>(y1) - y2;
  const Wide ax = static_cast<Wide>(dx < 0 ? -dx : dx);
  const Wide ay = static_cast<Wide>(dy < 0 ? -dy : dy);
  return ax * ax + ay * ay;
}

Wide Squared(std::int32_t value) {
  const std::int64_t v = value;
  // Negating in 64 bits keeps -2147483648 exact, so a negative radius tests like its absolute
  // value.
  const Wide a = static_cast<Wide>(v < 0 ? -v : v);
  return a * a;
}

std::uint8_t Rotate4(std::uint8_t value, int count, bool left) {
  unsigned v = value & 0x0Fu;
  // Four rotations by one bit give the value back.
  for (int i = 0; i < (count > 0 ? count % 4 : 0); ++i) {
    // Example: 9 (1001) turned left once gives 0011, which is 3; turned right once it gives 1100,
    // which is 12.
    v = left ? ((v << 1) | (v >> 3)) & 0x0Fu : ((v >> 1) | (v << 3)) & 0x0Fu;
  }
  return static_cast<std::uint8_t>(v);
}

}  // namespace

bool IsWithinRadius(std::int32_t radius, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
  // A point exactly on the circle counts as both within and beyond: radius 5 against (0,0) and
  // (3,4) compares 25 with 25.
  return Squared(radius) >= SquaredDistance(x1, y1, x2, y2);
}

bool IsBeyondRadius(std::int32_t radius, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
  return SquaredDistance(x1, y1, x2, y2) >= Squared(radius);
}

std::uint8_t RotateLeft4(std::uint8_t value, int count) { return Rotate4(value, count, true); }
std::uint8_t RotateRight4(std::uint8_t value, int count) { return Rotate4(value, count, false); }

std::uint8_t RotateLeft8(std::uint8_t value) {
  return static_cast<std::uint8_t>((value << 1) | (value >> 7));
}

std::uint8_t RotateRight8(std::uint8_t value) {
  return static_cast<std::uint8_t>((value >> 1) | (value << 7));
}

void BuildSqrtTable(int count) {
  std::vector<float> table(count > 0 ? static_cast<std::size_t>(count) : 0);
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<float>(std::sqrt(static_cast<double>(i)));
  SqrtTable().swap(table);
}

float SqrtTableValue(int index) {
  const std::vector<float>& table = SqrtTable();
  if (index < 0 || static_cast<std::size_t>(index) >= table.size()) return 0.0f;
  return table[static_cast<std::size_t>(index)];
}

// Swapping with an empty vector releases the storage itself, which clear() would keep.
void FreeSqrtTable() { std::vector<float>().swap(SqrtTable()); }
