// The geometry value types natively and as script classes.
#include "support/object_fixture.h"

#include "object/geometry.h"

#include <cmath>
#include <vector>

namespace {

// Lists the four channels in constructor order red, green, blue, alpha, so a whole colour is
// checked in one expectation.
std::vector<int> Bytes(const Color& color) { return {color.red, color.green, color.blue, color.alpha}; }

TEST(Geometry, NativeOperations) {
  // Rect takes a corner and a size: bottomRight is the corner plus size minus one, 2+4-1=5 and
  // 3+5-1=7, and Contains counts that last cell while one step further is outside.
  const Rect rect(2, 3, 4, 5);
  EXPECT_EQ(rect.topLeft, Point(2, 3));
  EXPECT_EQ(rect.bottomRight, Point(5, 7));
  EXPECT_TRUE(rect.Contains(Point(5, 7)));
  EXPECT_FALSE(rect.Contains(Point(6, 7)));

  // The integer x and y drop the fraction toward zero, 3.9 to 3 and -2.7 to -2, while fx and fy
  // keep the floats.
  const Vector v(3.9f, -2.7f);
  EXPECT_EQ(Point(v.x, v.y), Point(3, -2));
  // Normalize scales (3, 4) by its length 5 to (0.6, 0.8); the integer parts of those then
  // truncate to (0, 0).
  Vector unit(3.0f, 4.0f);
  unit.Normalize();
  EXPECT_FLOAT_EQ(unit.fx, 0.6f);
  EXPECT_FLOAT_EQ(unit.fy, 0.8f);
  EXPECT_EQ(Point(unit.x, unit.y), Point(0, 0));
  // A zero-length vector stays zero, and Normalized of it gives no NaN either.
  Vector zero;
  zero.Normalize();
  EXPECT_EQ(zero.fx, 0.0f);
  EXPECT_FALSE(std::isnan(zero.Normalized().fy));

  // A change made through the Point base still resets the bounds cache to BOUNDS_UNTESTED.
  Position pos(1, 1);
  pos.boundsCache = 1;
  Point& asPoint = pos;
  asPoint += Point(1, 2);
  EXPECT_EQ(pos.boundsCache, Position::BOUNDS_UNTESTED);
  EXPECT_EQ(pos, Point(2, 3));

  // Value packs red, green, blue, alpha from the high byte down, so 256 is 0x00000100 and lands in
  // blue alone.
  Color color(256u);
  EXPECT_EQ(color.blue, 1);
  EXPECT_EQ(color.red + color.green + color.alpha, 0);
  EXPECT_EQ(Color(255, 0, 0, 255).Value(), 0xFF0000FFu);

  // The second constructor takes the integer's bytes as memory holds them.
  const Color inMemory(Color::InMemoryOrder{}, 0x04030201);
  EXPECT_EQ(Bytes(inMemory), (std::vector<int>{1, 2, 3, 4}));  // this machine is little-endian
  EXPECT_EQ(Bytes(Color(Color::InMemoryOrder{}, -1)), (std::vector<int>{255, 255, 255, 255}));
  EXPECT_EQ(Bytes(Color(Color::InMemoryOrder{}, 0x7F000080)), (std::vector<int>{0x80, 0, 0, 0x7F}));
}

class GeometryScriptTest : public ObjectModelTest {};

TEST_F(GeometryScriptTest, ConstructorsOperatorsAndMethods) {
  struct Case {
    const char* expression;
    const char* expected;  // the value as the script's tostring gives it
  };
  // A rect from two points keeps the second as p2, while a point plus width 2 gives p2.x 1+2-1=2;
  // Point plus Pos yields a Point, Pos minus Vector a Pos; a red of 300 wraps to 300-256=44;
  // Color(255, 0, 0) reads back -16776961, the bits of 0xFF0000FF taken as a signed integer.
  const Case cases[] = {
      {"local r = vokRect(2, 3, 4, 5); return r.p1.x + \",\" + r.p1.y + \",\" + r.p2.x + \",\" + r.p2.y", "2,3,5,7"},
      {"local r = vokRect(2, 3, 4, 5); return r.vokContains(vokPoint(5, 7)) + \",\" + r.vokContains(vokPos(6, 7))",
       "true,false"},
      {"local r = vokRect(vokPoint(1, 1), vokPoint(3, 4)); return vokRect(r).p2.y", "4"},
      {"return vokRect(vokPoint(1, 1), 2, 2).p2.x", "2"},
      {"local p = vokPoint(10, 20) + vokPos(1, 2); return (p instanceof vokPoint) + \",\" + p.x + \",\" + p.y",
       "true,11,22"},
      {"local p = vokPoint(10, 20) + vokPoint(1, 2); return p.x + \",\" + p.y", "0,0"},
      {"local p = vokPos(5, 5) - vokVector(1.0, 2.0); return (p instanceof vokPos) + \",\" + p.x + \",\" + p.y",
       "true,4,3"},
      {"local v = vokVector(3.9, -2.7); return v.x + \",\" + v.y", "3,-2"},
      {"return vokPoint(vokPoint(7, 8)).y", "8"},
      {"return vokPoint(1, 2).Equals(vokPos(1, 2)) + \",\" + vokPoint(1, 2).Equals(vokPoint(2, 1))", "true,false"},
      {"local c = vokColor(256); return c.vokGetBlueComponent() + \",\" + c.vokGetRedComponent()", "1,0"},
      {"local c = vokColor(); c.vokSetRedComponent(300); return c.vokGetRedComponent()", "44"},
      {"return vokColor(255, 0, 0).vokGetValue()", "-16776961"},
      {"local c = vokColor(1, 2, 3, 4); local d = vokColor(); d.vokCopyValue(c); return d.vokGetAlphaComponent()",
       "4"},
      {"return vokColor(vokColor(9, 9, 9)).vokGetGreenComponent()", "9"},
      {"return vokColorOrange.vokGetGreenComponent() + \",\" + vokColorWhiteTransparent.vokGetAlphaComponent()",
       "127,0"},
      {"return vokRESERVE_RESTRICTED + \",\" + vokINVALID_HANDLE + \",\" + vokAlphaOpaque", "3,-1,255"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScriptValueToString(Run(c.expression)), c.expected) << c.expression;
  }
}

TEST_F(GeometryScriptTest, RejectedFormsAndSharedColourConstants) {
  struct Case {
    const char* script;
    const char* error;
  };
  // A wrong number of constructor arguments, or a Point built from a Pos, is refused as an
  // instance type; a string for a colour channel is refused as an argument.
  const Case cases[] = {
      {"vokPoint(1).x;", "Invalid Instance Type"},
      {"vokPoint(vokPos(1, 2)).Equals(vokPoint());", "Invalid Instance Type"},
      {"vokColor(1, 2).vokGetValue();", "Invalid Instance Type"},
      {"vokRect(1, 2, 3).vokContains(vokPoint());", "Invalid Instance Type"},
      {"vokColor().vokSetRedComponent(\"a\");", "Incorrect function argument"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.script), c.error) << c.script;

  // A shared colour constant is one object: a change made through one script call is seen by the
  // next.
  EXPECT_EQ(Run("vokColorRed.vokSetGreenComponent(5); return vokColorRed.vokGetGreenComponent();").ToInteger(), 5);
  // Puts the green channel back to 0 before the test goes on.
  Run("vokColorRed.vokSetGreenComponent(0);");
  // The constant's binding itself cannot be replaced; only its channels can change.
  EXPECT_NE(ErrorOf("vokColorRed = vokColor();"), "");
}

TEST_F(GeometryScriptTest, ToStringPrintsToTheConsole) {
  testing::internal::CaptureStdout();
  // ToString prints its line to stdout and returns null; a Vector prints its integer parts, so 1.5
  // and 2.5 show as 1 and 2, and a plain Point prints no type name.
  SquirrelObject result = Run("return vokPos(4, 5).ToString();");
  Run("vokVector(1.5, 2.5).ToString(); vokPoint(-1, 0).ToString();");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Position (4, 5)\nVector (1, 2)\n(-1, 0)\n");
  EXPECT_TRUE(result.IsNull());
}

}  // namespace
