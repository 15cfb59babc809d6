// Shared fixture of the binding tests through the real engine: a fresh VM per
// test with the server's error handlers and print function, a program log in
// a temporary folder, a set of small bound test types, and the stack check
// every binding operation goes through.
#pragma once

#include "script/binding/binding.h"
#include "script/script_errors.h"

#include <gtest/gtest.h>

#include <string>

// Small native types bound for the tests.
struct TestPoint {
  TestPoint() { ++alive; }
  TestPoint(const TestPoint& other) : x(other.x), y(other.y) { ++alive; }
  TestPoint& operator=(const TestPoint&) = default;
  virtual ~TestPoint() { --alive; }
  virtual const char* Describe() const { return "point"; }
  int GetX() const { return x; }
  void SetX(int value) { x = value; }
  bool Equals(const TestPoint& other) const { return x == other.x && y == other.y; }
  // A metamethod in the style of the value classes: reads its own argument.
  TestPoint Plus(HSQUIRRELVM v) const {
    TestPoint sum = *this;
    const TestPoint& other = *GetInstance<TestPoint>(v, 2);
    sum.x += other.x;
    sum.y += other.y;
    return sum;
  }

  int x = 0;
  int y = 0;
  static int alive;
};

struct TestPos : TestPoint {
  const char* Describe() const override { return "position"; }
  int GetCache() const { return cache; }
  int cache = -1;
};

struct TestRect {
  TestRect() { ++alive; }
  ~TestRect() { --alive; }
  SquirrelObject& Label() { return label; }
  void SetLabel(SquirrelObject value) { label = value; }
  TestPoint p1;
  TestPoint p2;
  SquirrelObject label;
  static int alive;
};

// Bound without a native constructor: scripts cannot make one.
struct TestThing {
  virtual ~TestThing() = default;
  int Value() const { return 11; }
};

struct TestStream {
  int Position() const { return position; }
  int position = 5;
};

VOK_BIND_CLASS_TYPE(TestPoint, "testPoint");
VOK_BIND_CLASS_TYPE(TestPos, "testPos");
VOK_BIND_CLASS_TYPE(TestRect, "testRect");
VOK_BIND_CLASS_TYPE(TestThing, "testThing");
VOK_BIND_CLASS_TYPE(TestStream, "testStream");

// Native storage bound as script variables.
extern unsigned int testCounter;
extern TestPoint testGlobalPoint;
extern signed char testSmall;
extern unsigned char testFlag;

// Offsets of members of polymorphic types, where offsetof is not allowed.
template <typename T, typename M>
std::size_t OffsetOf(M T::*member) {
  const T probe{};
  return static_cast<std::size_t>(reinterpret_cast<const char*>(&(probe.*member)) -
                                  reinterpret_cast<const char*>(&probe));
}

// Runs body and expects the VM stack top to be the same afterwards, also when
// body throws (the exception is passed on).
template <typename Body>
void ExpectStackBalanced(HSQUIRRELVM v, Body&& body, const char* what) {
  const SQInteger before = sq_gettop(v);
  try {
    body();
  } catch (...) {
    EXPECT_EQ(sq_gettop(v), before) << "stack top after a throw: " << what;
    throw;
  }
  EXPECT_EQ(sq_gettop(v), before) << "stack top: " << what;
}

#define BALANCED(...) ExpectStackBalanced(vm(), [&] { __VA_ARGS__; }, #__VA_ARGS__)

class BindingTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  HSQUIRRELVM vm() const { return ScriptVM::GetVMPtr(); }

  // Compiles and runs a script with the root table as `this` (stack checked).
  SquirrelObject Run(const char* script);
  // The value a script throws (or returns); the script runs inside a try.
  SquirrelObject Catch(const char* script);
  // The text a script throws, "" when it throws nothing or a non-string.
  std::string ErrorOf(const char* script);

  // The program log written since the test started.
  std::string ProgramLog() const;
  bool LogContains(const std::string& text) const { return ProgramLog().find(text) != std::string::npos; }
  // The player log, kept beside the program log.
  std::string PlayerLog() const;

  // Binds the test types, natives, constants and variables.
  void RegisterTestBindings();

 private:
  SQInteger initialTop_ = 0;
};
