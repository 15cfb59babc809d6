/*
 * Implements the moves, printing and conversions of the geometry value types. Position wraps each
 * Point move so that its cached bounds test is reset before the shared arithmetic runs. Vector
 * keeps float components beside the integer ones and rebuilds the integers from them when it
 * normalizes. Color packs and unpacks its four byte components as a 32-bit value.
 */
#include "object/geometry.h"

#include "platform/console.h"

#include <cmath>
#include <cstring>
#include <string>

namespace {

void PrintPoint(const char* prefix, int x, int y) {
  platform::WriteConsoleLine(std::string(prefix) + "(" + std::to_string(x) + ", " + std::to_string(y) + ")");
}

}  // namespace

Point& Point::operator+=(const Point& other) { return Add(other.x, other.y); }
Point& Point::Add(int dx, int dy) {
  x += dx;
  y += dy;
  return *this;
}
Point& Point::operator-=(const Point& other) { return Subtract(other.x, other.y); }
Point& Point::Subtract(int dx, int dy) {
  x -= dx;
  y -= dy;
  return *this;
}
void Point::Print() const { PrintPoint("", x, y); }

Point& Position::operator+=(const Point& other) { return Add(other.x, other.y); }
Point& Position::Add(int dx, int dy) {
  boundsCache = BOUNDS_UNTESTED;
  return Point::Add(dx, dy);
}
Point& Position::operator-=(const Point& other) { return Subtract(other.x, other.y); }
Point& Position::Subtract(int dx, int dy) {
  boundsCache = BOUNDS_UNTESTED;
  return Point::Subtract(dx, dy);
}
void Position::Print() const { PrintPoint("Position ", x, y); }

Vector::Vector(const Point& point)
    : Point(point), fx(static_cast<float>(point.x)), fy(static_cast<float>(point.y)) {}
Vector::Vector(float exactX, float exactY)
    : Point(static_cast<int>(exactX), static_cast<int>(exactY)), fx(exactX), fy(exactY) {}

float Vector::Length() const { return std::sqrt(fx * fx + fy * fy); }

Vector Vector::Normalized() const {
  Vector copy = *this;
  copy.Normalize();
  return copy;
}

void Vector::Normalize() {
  const float length = Length();
  if (length == 0.0f) return;
  fx /= length;
  fy /= length;
  // After normalizing, both floats lie in [-1, 1], so the integers end up 0 except along an axis:
  // (3, 4) gives (0.6, 0.8) and integers (0, 0), while (5, 0) gives integers (1, 0).
  x = static_cast<int>(fx);
  y = static_cast<int>(fy);
}

void Vector::Print() const { PrintPoint("Vector ", x, y); }

Color::Color(InMemoryOrder, std::int32_t value) {
  std::uint8_t bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  red = bytes[0];
  green = bytes[1];
  blue = bytes[2];
  alpha = bytes[3];
}

void Color::SetValue(std::uint32_t value) {
  // Example: 0x11223344 gives red 0x11, green 0x22, blue 0x33, alpha 0x44, and Value packs them
  // back in the same order.
  red = static_cast<std::uint8_t>(value >> 24);
  green = static_cast<std::uint8_t>(value >> 16);
  blue = static_cast<std::uint8_t>(value >> 8);
  alpha = static_cast<std::uint8_t>(value);
}

std::uint32_t Color::Value() const {
  return static_cast<std::uint32_t>(red) << 24 | static_cast<std::uint32_t>(green) << 16 |
         static_cast<std::uint32_t>(blue) << 8 | alpha;
}
