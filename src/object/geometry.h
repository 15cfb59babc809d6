// Small value types shared by the world code and the scripts: Point, Position
// (a map position with a cached bounds test), Vector (a direction held as
// integers and floats), Rect (two corner points, both inside) and Color (four
// bytes). Scripts see them as vokPoint, vokPos, vokVector, vokRect and
// vokColor. Plain values; the registration runs on the VM's thread.
#pragma once

#include "script/binding/class_type.h"

#include <cstdint>

class Point {
 public:
  Point() = default;
  Point(int px, int py) : x(px), y(py) {}
  Point(const Point&) = default;
  Point& operator=(const Point&) = default;
  virtual ~Point() = default;

  virtual Point& operator+=(const Point& other);
  virtual Point& Add(int dx, int dy);
  virtual Point& operator-=(const Point& other);
  virtual Point& Subtract(int dx, int dy);
  // "(x, y)" and a line end on the console, after the kind's own prefix.
  virtual void Print() const;

  Point operator+(const Point& other) const { return Point(x + other.x, y + other.y); }
  Point operator-(const Point& other) const { return Point(x - other.x, y - other.y); }
  bool operator==(const Point& other) const { return x == other.x && y == other.y; }
  bool operator!=(const Point& other) const { return !(*this == other); }

  int x = 0;
  int y = 0;
};

class Position : public Point {
 public:
  static constexpr int BOUNDS_UNTESTED = -1;

  Position() = default;
  Position(int px, int py) : Point(px, py) {}
  explicit Position(const Point& point) : Point(point) {}
  Position(const Position&) = default;
  Position& operator=(const Position&) = default;

  // Every move forgets the bounds test.
  Point& operator+=(const Point& other) override;
  Point& Add(int dx, int dy) override;
  Point& operator-=(const Point& other) override;
  Point& Subtract(int dx, int dy) override;
  void Print() const override;

  // Whether the position lies inside its map, as the map code last found it.
  int boundsCache = BOUNDS_UNTESTED;
};

// The inherited moves change x and y only; fx and fy keep their values.
class Vector : public Point {
 public:
  Vector() = default;
  explicit Vector(const Point& point);
  Vector(float exactX, float exactY);
  Vector(const Vector&) = default;
  Vector& operator=(const Vector&) = default;

  float Length() const;
  Vector Normalized() const;
  // A vector of length 0 stays as it is.
  void Normalize();
  void Print() const override;

  float fx = 0.0f;
  float fy = 0.0f;
};

class Rect {
 public:
  Rect() = default;
  Rect(const Point& a, const Point& b) : topLeft(a), bottomRight(b) {}
  Rect(const Point& origin, int w, int h) : Rect(origin, Point(origin.x + w - 1, origin.y + h - 1)) {}
  Rect(int x, int y, int w, int h) : Rect(Point(x, y), w, h) {}

  bool Contains(const Point& p) const {
    return topLeft.x <= p.x && p.x <= bottomRight.x && topLeft.y <= p.y && p.y <= bottomRight.y;
  }

  Point topLeft;
  Point bottomRight;
};

class Color {
 public:
  static constexpr std::uint8_t ALPHA_OPAQUE = 255;
  static constexpr std::uint8_t ALPHA_TRANSPARENT = 0;

  Color() = default;
  Color(int r, int g, int b, int a = ALPHA_OPAQUE)
      : red(static_cast<std::uint8_t>(r)), green(static_cast<std::uint8_t>(g)),
        blue(static_cast<std::uint8_t>(b)), alpha(static_cast<std::uint8_t>(a)) {}
  // red in bits 31..24, green 23..16, blue 15..8, alpha 7..0.
  explicit Color(std::uint32_t value) { SetValue(value); }
  // The four bytes of value as they lie in memory, in the order red, green,
  // blue, alpha (so on this little-endian machine red is the lowest byte).
  struct InMemoryOrder {};
  Color(InMemoryOrder, std::int32_t value);

  void SetValue(std::uint32_t value);
  std::uint32_t Value() const;

  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = ALPHA_OPAQUE;
};

VOK_BIND_CLASS_TYPE(Point, "vokPoint");
VOK_BIND_CLASS_TYPE(Position, "vokPos");
VOK_BIND_CLASS_TYPE(Vector, "vokVector");
VOK_BIND_CLASS_TYPE(Rect, "vokRect");
VOK_BIND_CLASS_TYPE(Color, "vokColor");

// The name-check results, vokINVALID_HANDLE and the alpha constants, then the
// classes vokPoint, vokPos, vokVector, vokRect, vokColor and the colour
// constants (read-only root variables over shared values).
void RegisterGeometryScriptClasses();
