// The script classes of the geometry value types and their constants.
#include "object/geometry.h"

#include "script/binding/binding.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace {

// Constructor arguments are taken only from an instance whose class is
// exactly T's (a vokPos is no vokPoint here).
template <typename T>
const T* ExactInstanceAt(const StackArgs& args, SQInteger i) {
  // Only an instance can carry a class type tag, so any other type is refused before the stack is
  // touched.
  if (args.TypeAt(i) != OT_INSTANCE) return nullptr;
  HSQUIRRELVM v = args.VM();
  // sq_getclass pushes the class on success; restoring the saved top pops it again whether or not
  // the tag could be read, which keeps the stack balanced.
  const SQInteger top = sq_gettop(v);
  SQUserPointer tag = nullptr;
  if (SQ_SUCCEEDED(sq_getclass(v, i)) && SQ_FAILED(sq_gettypetag(v, -1, &tag))) tag = nullptr;
  sq_settop(v, top);
  return tag == TypeTagOf<T>() ? static_cast<const T*>(args.InstanceAt(i, tag)) : nullptr;
}

bool AllIntegers(const StackArgs& args, SQInteger from, SQInteger to) {
  // Both ends are inclusive, so (2, 3) checks the two arguments after `this`.
  for (SQInteger i = from; i <= to; ++i) {
    if (args.TypeAt(i) != OT_INTEGER) return false;
  }
  return true;
}

bool IsNumber(const StackArgs& args, SQInteger i) {
  return args.TypeAt(i) == OT_INTEGER || args.TypeAt(i) == OT_FLOAT;
}

int IntArg(const StackArgs& args, SQInteger i) { return static_cast<int>(args.IntAt(i)); }

// Binds the made value to `this`; an unmatched form (null) leaves the
// instance without a native value.
template <typename T>
SQInteger Bind(HSQUIRRELVM v, T* made) {
  if (!made) return 0;
  return BindNativeInstance<T>(v, made, &ReleaseHook<T>);
}

SQInteger ConstructPoint(HSQUIRRELVM v) {
  // StackArgs counts `this` as argument 1, so Count() == 1 is a call with no script arguments, and
  // the first script argument sits at index 2.
  StackArgs args(v);
  if (args.Count() == 1) return Bind(v, new Point());
  // vokPoint(3, 4) has Count 3; float arguments fail AllIntegers and fall through to the unbound
  // instance.
  if (args.Count() == 3 && AllIntegers(args, 2, 3)) return Bind(v, new Point(IntArg(args, 2), IntArg(args, 3)));
  if (args.Count() == 2) {
    // A vokPos or vokVector argument matches no form here and leaves the instance unbound.
    if (const Point* other = ExactInstanceAt<Point>(args, 2)) return Bind(v, new Point(*other));
  }
  return Bind<Point>(v, nullptr);
}

SQInteger ConstructPosition(HSQUIRRELVM v) {
  StackArgs args(v);
  if (args.Count() == 1) return Bind(v, new Position());
  if (args.Count() == 3 && AllIntegers(args, 2, 3)) return Bind(v, new Position(IntArg(args, 2), IntArg(args, 3)));
  return Bind<Position>(v, nullptr);
}

SQInteger ConstructVector(HSQUIRRELVM v) {
  StackArgs args(v);
  if (args.Count() == 1) return Bind(v, new Vector());
  // Integers pass the check as well as floats, and both are read with FloatAt; vokVector(2.7, 4.0)
  // gives fx 2.7 and integer x 2.
  if (args.Count() == 3 && IsNumber(args, 2) && IsNumber(args, 3)) {
    return Bind(v, new Vector(static_cast<float>(args.FloatAt(2)), static_cast<float>(args.FloatAt(3))));
  }
  return Bind<Vector>(v, nullptr);
}

SQInteger ConstructRect(HSQUIRRELVM v) {
  StackArgs args(v);
  // Forms by count: empty, a copy of a vokRect, two corner points, an origin with width and
  // height, or x, y, width and height; a size gives a far corner of origin + size - 1.
  switch (args.Count()) {
    case 1:
      return Bind(v, new Rect());
    case 2:
      if (const Rect* other = ExactInstanceAt<Rect>(args, 2)) return Bind(v, new Rect(*other));
      break;
    case 3: {
      const Point* a = ExactInstanceAt<Point>(args, 2);
      const Point* b = ExactInstanceAt<Point>(args, 3);
      if (a && b) return Bind(v, new Rect(*a, *b));
      break;
    }
    case 4:
      if (const Point* origin = ExactInstanceAt<Point>(args, 2)) {
        // Example: origin (10, 20) with width 5 and height 3 gives corners (10, 20) and (14, 22).
        if (AllIntegers(args, 3, 4)) return Bind(v, new Rect(*origin, IntArg(args, 3), IntArg(args, 4)));
      }
      break;
    case 5:
      if (AllIntegers(args, 2, 5)) {
        return Bind(v, new Rect(IntArg(args, 2), IntArg(args, 3), IntArg(args, 4), IntArg(args, 5)));
      }
      break;
    default:
      break;
  }
  return Bind<Rect>(v, nullptr);
}

SQInteger ConstructColor(HSQUIRRELVM v) {
  StackArgs args(v);
  const SQInteger count = args.Count();
  if (count == 1) return Bind(v, new Color());
  if (count == 2) {
    if (const Color* other = ExactInstanceAt<Color>(args, 2)) return Bind(v, new Color(*other));
    // A lone integer is the packed value with red in the top byte: 0xFF000080 gives red 255, green
    // 0, blue 0, alpha 128.
    if (args.TypeAt(2) == OT_INTEGER) return Bind(v, new Color(static_cast<std::uint32_t>(args.IntAt(2))));
  }
  if ((count == 4 || count == 5) && AllIntegers(args, 2, count)) {
    // Three components give an opaque colour, and a fourth sets alpha. A value above 255 keeps
    // only its low byte through the casts in the Color constructor.
    const int alpha = count == 5 ? IntArg(args, 5) : Color::ALPHA_OPAQUE;
    return Bind(v, new Color(IntArg(args, 2), IntArg(args, 3), IntArg(args, 4), alpha));
  }
  return Bind<Color>(v, nullptr);
}

// _add / _sub: a vokPos or vokVector argument, or two integers; (0, 0) for
// anything else. The result has the class of `this`.
bool Offset(HSQUIRRELVM v, Point& out) {
  // Count 2 is `this` plus one argument. A plain vokPoint is not accepted as the offset; only the
  // two exact subclasses are, and only their x and y are used.
  StackArgs args(v);
  if (args.Count() == 2) {
    const Point* other = ExactInstanceAt<Position>(args, 2);
    if (!other) other = ExactInstanceAt<Vector>(args, 2);
    if (other) out = Point(other->x, other->y);
    return other != nullptr;
  }
  if (args.Count() == 3 && AllIntegers(args, 2, 3)) {
    out = Point(IntArg(args, 2), IntArg(args, 3));
    return true;
  }
  return false;
}

// Rebuilds the caller's type from a plain point. A Vector built this way has fx and fy equal to
// its integers, and a Position starts with its bounds test untested.
template <typename T>
T FromPoint(const Point& p) {
  if constexpr (std::is_same_v<T, Vector>) {
    return Vector(p);
  } else if constexpr (std::is_same_v<T, Position>) {
    return Position(p);
  } else {
    return p;
  }
}

// `this` of a method; the dispatcher's error for anything else.
template <typename T>
T& Self(HSQUIRRELVM v) {
  T* self = TryGetInstance<T>(v, 1);
  if (!self) throw SquirrelError("Invalid Instance Type");
  return *self;
}

int IntegerArgument(HSQUIRRELVM v) {
  StackArgs args(v);
  // Only the first script argument is read, and a float raises rather than being truncated.
  if (args.TypeAt(2) != OT_INTEGER) throw SquirrelError("Incorrect function argument");
  return IntArg(args, 2);
}

template <typename T, int Sign>
T Combine(HSQUIRRELVM v) {
  // Self runs first, so a wrong `this` raises before the argument is looked at. An unusable
  // argument gives a default T at (0, 0), not an error.
  const T& self = Self<T>(v);
  Point offset;
  if (!Offset(v, offset)) return T();
  const Point at(self.x, self.y);
  // The sum is taken on a plain Point, so the result carries none of self's floats or bounds
  // state: vokVector(1.5, 2.5) plus (1, 1) gives (2, 3) with fx 2.0 and fy 3.0.
  return FromPoint<T>(Sign > 0 ? at + offset : at - offset);
}

void PrintPointMethod(HSQUIRRELVM v) { Self<Point>(v).Print(); }

bool PointEquals(HSQUIRRELVM v) {
  const Point& self = Self<Point>(v);
  // Unlike the constructors, this looks up the other side with TryGetInstance rather than an exact
  // tag check; no match gives false instead of raising.
  const Point* other = TryGetInstance<Point>(v, 2);
  return other && *other == self;
}

bool RectContains(HSQUIRRELVM v) {
  const Rect& self = Self<Rect>(v);
  const Point* p = TryGetInstance<Point>(v, 2);
  // Both edges count as inside: a rect from (0, 0) to (9, 9) contains (9, 9) but not (10, 0).
  return p && self.Contains(*p);
}

template <std::uint8_t Color::*Component>
int GetComponent(HSQUIRRELVM v) {
  return Self<Color>(v).*Component;
}

// The low 8 bits of the integer given.
template <std::uint8_t Color::*Component>
void SetComponent(HSQUIRRELVM v) {
  Color& self = Self<Color>(v);
  // Example: 300 is stored as 44, and -1 as 255.
  self.*Component = static_cast<std::uint8_t>(IntegerArgument(v));
}

void SetColorValue(HSQUIRRELVM v) {
  Color& self = Self<Color>(v);
  // A negative integer is taken as its 32-bit pattern, so -1 sets all four components to 255.
  self.SetValue(static_cast<std::uint32_t>(IntegerArgument(v)));
}

void CopyColorValue(HSQUIRRELVM v) {
  Color& self = Self<Color>(v);
  const Color* other = TryGetInstance<Color>(v, 2);
  if (!other) throw SquirrelError("Incorrect function argument");
  self = *other;
}

// The packed value is cast to int, so a colour with red at 128 or above reads back negative:
// opaque white gives -1.
int GetColorValue(HSQUIRRELVM v) { return static_cast<int>(Self<Color>(v).Value()); }

// Byte offsets of members of polymorphic types, where offsetof is not allowed.
template <typename T, typename M>
std::size_t OffsetOf(M T::*member) {
  const T probe{};
  return static_cast<std::size_t>(reinterpret_cast<const char*>(&(probe.*member)) -
                                  reinterpret_cast<const char*>(&probe));
}

struct NamedColor {
  const char* name;
  Color value;
};

// Shared values behind the colour constants: a component set through one
// reader is seen by every later reader.
NamedColor g_namedColors[] = {
    {"vokColorBlack", Color(0, 0, 0, 255)},
    {"vokColorWhite", Color(255, 255, 255, 255)},
    {"vokColorRed", Color(255, 0, 0, 255)},
    {"vokColorGreen", Color(0, 255, 0, 255)},
    {"vokColorBlue", Color(0, 0, 255, 255)},
    {"vokColorYellow", Color(255, 255, 0, 255)},
    {"vokColorMagenta", Color(255, 0, 255, 255)},
    {"vokColorCyan", Color(0, 255, 255, 255)},
    {"vokColorGray", Color(127, 127, 127, 255)},
    {"vokColorOrange", Color(255, 127, 0, 255)},
    {"vokColorBlackTransparent", Color(0, 0, 0, 0)},
    {"vokColorWhiteTransparent", Color(255, 255, 255, 0)},
    {"vokColorBlackOpaque", Color(0, 0, 0, 255)},
    {"vokColorWhiteOpaque", Color(255, 255, 255, 255)},
};

void RegisterConstants() {
  BindConstant(0, "vokRESERVE_SUCCESS");
  BindConstant(1, "vokRESERVE_FAILED");
  BindConstant(2, "vokRESERVE_UNAVAILABLE");
  BindConstant(3, "vokRESERVE_RESTRICTED");
  BindConstant(-1, "vokINVALID_HANDLE");
  BindConstant(static_cast<int>(Color::ALPHA_OPAQUE), "vokAlphaOpaque");
  BindConstant(static_cast<int>(Color::ALPHA_TRANSPARENT), "vokAlphaTransparent");
}

void RegisterPointClasses() {
  {
    ClassDef<Point> def("vokPoint");
    def.AddStatic(&ConstructPoint, "constructor");
    // x and y are reached by their byte offset within Point, which OffsetOf measures on a probe
    // object.
    BindMemberVariable<int>(def, OffsetOf(&Point::x), "x");
    BindMemberVariable<int>(def, OffsetOf(&Point::y), "y");
    def.AddStatic(&Combine<Point, 1>, "_add")
        .AddStatic(&Combine<Point, -1>, "_sub")
        .AddStatic(&PrintPointMethod, "ToString")
        .AddStatic(&PointEquals, "Equals");
  }
  {
    ClassDef<Position> def("vokPos", "vokPoint");
    def.AddStatic(&ConstructPosition, "constructor")
        .AddStatic(&Combine<Position, 1>, "_add")
        .AddStatic(&Combine<Position, -1>, "_sub");
  }
  {
    ClassDef<Vector> def("vokVector", "vokPoint");
    def.AddStatic(&ConstructVector, "constructor")
        .AddStatic(&Combine<Vector, 1>, "_add")
        .AddStatic(&Combine<Vector, -1>, "_sub");
  }
}

void RegisterRectAndColor() {
  {
    ClassDef<Rect> def("vokRect");
    def.AddStatic(&ConstructRect, "constructor");
    BindMemberVariable<Point>(def, OffsetOf(&Rect::topLeft), "p1");
    BindMemberVariable<Point>(def, OffsetOf(&Rect::bottomRight), "p2");
    def.AddStatic(&RectContains, "vokContains");
  }
  ClassDef<Color> def("vokColor");
  def.AddStatic(&ConstructColor, "constructor")
      .AddStatic(&GetComponent<&Color::red>, "vokGetRedComponent")
      .AddStatic(&GetComponent<&Color::blue>, "vokGetBlueComponent")
      .AddStatic(&GetComponent<&Color::green>, "vokGetGreenComponent")
      .AddStatic(&GetComponent<&Color::alpha>, "vokGetAlphaComponent")
      .AddStatic(&SetComponent<&Color::red>, "vokSetRedComponent")
      .AddStatic(&SetComponent<&Color::blue>, "vokSetBlueComponent")
      .AddStatic(&SetComponent<&Color::green>, "vokSetGreenComponent")
      .AddStatic(&SetComponent<&Color::alpha>, "vokSetAlphaComponent")
      .AddStatic(&SetColorValue, "vokSetValue")
      .AddStatic(&CopyColorValue, "vokCopyValue")
      .AddStatic(&GetColorValue, "vokGetValue");
}

}  // namespace

void RegisterGeometryScriptClasses() {
  if (!ScriptVM::GetVMPtr()) return;
  RegisterConstants();
  RegisterPointClasses();
  RegisterRectAndColor();
  // Each constant is bound to the address of its entry in g_namedColors, so all scripts share
  // those values. The read-only access governs the variable itself, while the component setters
  // still change the value behind it.
  for (NamedColor& named : g_namedColors) BindVariable(&named.value, named.name, VAR_ACCESS_READ_ONLY);
}
