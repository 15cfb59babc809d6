/*
 * Checks the geometry and bit helpers against tables of cases. It also checks the lifetime of the
 * shared square-root table: it is built, replaced by a rebuild and freed, and any lookup outside
 * the current table reads 0.
 */
#include "core/math_util.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

TEST(Radius, ComparesSquaredDistancesWithoutWrapping) {
  struct Case {
    int radius, x1, y1, x2, y2;
    bool within, beyond;
  };
  // For radius 5, the point (3,4) has squared distance 25, equal to 5 squared, so within and
  // beyond both hold. (3,3) gives 18 and (4,4) gives 32, so each holds only one.
  const Case cases[] = {
      {5, 0, 0, 3, 4, true, true},     // exactly on the circle: both hold
      {5, 0, 0, 3, 3, true, false},    {5, 0, 0, 4, 4, false, true},
      {0, 7, 7, 7, 7, true, true},     {-5, 0, 0, -3, -4, true, true},  // the radius is squared
      // Far-apart points whose squared distance overflows 32 and 64 bits.
      {1000, INT_MIN, INT_MIN, INT_MAX, INT_MAX, false, true},
      {INT_MAX, 0, 0, INT_MAX, 0, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsWithinRadius(c.radius, c.x1, c.y1, c.x2, c.y2), c.within) << c.radius << " " << c.x2 << "," << c.y2;
    EXPECT_EQ(IsBeyondRadius(c.radius, c.x1, c.y1, c.x2, c.y2), c.beyond) << c.radius << " " << c.x2 << "," << c.y2;
  }
}

TEST(Rotate, FourAndEightBitRotations) {
  struct Case {
    unsigned value;
    int count;
    unsigned left, right;
  };
  // The count works modulo 4. A count of 4 leaves 0x3 as it is, and 5 acts as 1, so 0011 becomes
  // 0x6 to the left and 0x9 to the right. A negative count is expected to leave the value
  // unchanged.
  const Case cases[] = {
      {0x1, 1, 0x2, 0x8}, {0x8, 1, 0x1, 0x4}, {0x9, 2, 0x6, 0x6},
      {0x3, 4, 0x3, 0x3}, {0x3, 5, 0x6, 0x9}, {0x5, 0, 0x5, 0x5},
      {0x5, -3, 0x5, 0x5}, {0xF3, 1, 0x6, 0x9},  // only the low four bits take part
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RotateLeft4(static_cast<std::uint8_t>(c.value), c.count), c.left) << c.value << " by " << c.count;
    EXPECT_EQ(RotateRight4(static_cast<std::uint8_t>(c.value), c.count), c.right) << c.value << " by " << c.count;
  }
  // One-bit rotations: the top bit of 0x81 wraps to bit 0 (0x03), and bit 0 wraps to the top
  // (0xC0).
  EXPECT_EQ(RotateLeft8(0x81), 0x03);
  EXPECT_EQ(RotateRight8(0x81), 0xC0);
  EXPECT_EQ(RotateLeft8(0x00), 0x00);
}

TEST(SqrtTable, BuildsReplacesAndFrees) {
  EXPECT_EQ(SqrtTableValue(0), 0.0f);  // no table yet
  // A table built for 10 covers indexes 0 through 9, so 10 and -1 fall outside it.
  BuildSqrtTable(10);
  EXPECT_EQ(SqrtTableValue(9), 3.0f);
  EXPECT_EQ(SqrtTableValue(2), static_cast<float>(std::sqrt(2.0)));
  EXPECT_EQ(SqrtTableValue(10), 0.0f);
  EXPECT_EQ(SqrtTableValue(-1), 0.0f);
  BuildSqrtTable(3);
  EXPECT_EQ(SqrtTableValue(9), 0.0f);
  EXPECT_EQ(SqrtTableValue(1), 1.0f);
  FreeSqrtTable();
  EXPECT_EQ(SqrtTableValue(1), 0.0f);
  BuildSqrtTable(-4);
  EXPECT_EQ(SqrtTableValue(0), 0.0f);
}
