// The dispatch rules (argument tests, missing arguments, results, exceptions,
// the `this` of methods) over the scripted stand-in of the C API.
#include "fake_sqapi.h"
#include "script/binding/native_dispatch.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// Kind is virtual, so a method bound on Counter and called on a FastCounter object must run the
// override. Add returns the new value, so 10 plus 5 gives 15.
struct Counter {
  virtual ~Counter() = default;
  int Add(int amount) { return value += amount; }
  virtual const char* Kind() const { return "counter"; }
  int value = 10;
};

struct FastCounter : Counter {
  const char* Kind() const override { return "fast"; }
};

// A bound class unrelated to Counter; an instance tagged only with its tag must be refused where a
// Counter is expected.
struct Other {
  int word = 0;
};

}  // namespace

VOK_BIND_CLASS_TYPE(Counter, "fakeCounter");
VOK_BIND_CLASS_TYPE(FastCounter, "fakeFastCounter");
VOK_BIND_CLASS_TYPE(Other, "fakeOther");

namespace {

int Add(int a, int b) { return a + b; }
const char* Echo(const char* text) { return text; }
int Length(std::string text) { return static_cast<int>(text.size()); }
bool Truth(bool value) { return value; }
bool IsNull(SquirrelObject value) { return value.IsNull(); }
void ThrowsStd() { throw std::runtime_error("native went wrong"); }
void ThrowsSquirrel() { throw SquirrelError("custom failure"); }
void ThrowsOther() { throw 42; }
const char* NullText() { return nullptr; }
unsigned int Biggest() { return 4294967295u; }
// sq_gettop counts the closure's this as well as the arguments, hence the minus one: three
// arguments give a top of 4 and a result of 3.
int CountArguments(HSQUIRRELVM v) { return sq_gettop(v) - 1; }
int CounterValue(const Counter& counter) { return counter.value; }
Counter MakeCounter() { return Counter(); }

class FakeDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts from a fresh FakeVM attached as the foreign VM, so no registration or stack
    // content carries over between tests.
    Fake() = FakeVM();
    ScriptVM::AttachForeign(FakeHandle());
    HSQUIRRELVM v = FakeHandle();
    RegisterGlobalNative(v, &Add, "add");
    RegisterGlobalNative(v, &Echo, "echo");
    RegisterGlobalNative(v, &Length, "length");
    RegisterGlobalNative(v, &Truth, "truth");
    RegisterGlobalNative(v, &IsNull, "isNull");
    RegisterGlobalNative(v, &ThrowsStd, "throwsStd");
    RegisterGlobalNative(v, &ThrowsSquirrel, "throwsSquirrel");
    RegisterGlobalNative(v, &ThrowsOther, "throwsOther");
    RegisterGlobalNative(v, &NullText, "nullText");
    RegisterGlobalNative(v, &Biggest, "biggest");
    RegisterGlobalNative(v, &CountArguments, "countArguments");
    RegisterGlobalNative(v, &CounterValue, "counterValue");
    RegisterGlobalNative(v, &MakeCounter, "makeCounter");
    // The member natives get an empty SquirrelObject as their class. The tests reach them by name
    // through Call and choose the this value themselves.
    SquirrelObject noClass;
    RegisterMemberNative<Counter>(v, noClass, &Counter::Add, "addTo");
    RegisterMemberNative<Counter>(v, noClass, &Counter::Kind, "kind");
    EXPECT_EQ(sq_gettop(v), 0) << "registration leaves the stack as it was";
  }
  void TearDown() override { ScriptVM::Shutdown(); }

  // Arguments follow self, which defaults to a table, so calls to free natives need no instance.
  FakeCallResult Call(const char* name, std::vector<FakeValue> arguments, FakeValue self = FakeTable()) {
    return FakeCall(name, self, arguments);
  }
  // The tag list holds only Counter's tag. A derived instance lists its own tag first and then its
  // base's.
  FakeValue CounterInstance(Counter* counter) { return FakeInstance(counter, {TypeTagOf<Counter>()}); }
};

TEST_F(FakeDispatchTest, ArgumentsMustHaveExactlyTheParameterType) {
  struct Case {
    const char* name;
    std::vector<FakeValue> arguments;
  };
  Counter counter;
  // Each case is refused with no conversion. For an int: a string, float, null or bool. For a
  // string: a non-string. For a Counter reference: a table, an instance tagged as Other, or a
  // Counter-tagged instance with no native object.
  const Case refused[] = {
      {"add", {FakeString("12"), FakeInt(1)}},
      {"add", {FakeFloat(12.0f), FakeInt(1)}},
      {"add", {FakeNull(), FakeInt(1)}},
      {"add", {FakeBool(true), FakeInt(1)}},
      {"echo", {FakeInt(5)}},
      {"echo", {FakeNull()}},
      {"length", {FakeInt(5)}},
      {"counterValue", {FakeTable()}},
      {"counterValue", {FakeInstance(&counter, {TypeTagOf<Other>()})}},
      {"counterValue", {FakeInstance(nullptr, {TypeTagOf<Counter>()})}},
  };
  for (const Case& c : refused) {
    const FakeCallResult result = Call(c.name, c.arguments);
    EXPECT_LT(result.returned, 0) << c.name;
    EXPECT_EQ(result.error, "Incorrect function argument") << c.name;
  }
  // The matching types pass, so the refusals above come from the type test and not from the
  // natives.
  EXPECT_EQ(Call("add", {FakeInt(2), FakeInt(3)}).value.integer, 5);
  EXPECT_EQ(Call("echo", {FakeString("abc")}).value.text, "abc");
  EXPECT_EQ(Call("length", {FakeString("abcd")}).value.integer, 4);
  // An instance of a class derived from the parameter's class passes.
  FastCounter fast;
  fast.value = 4;
  EXPECT_EQ(Call("counterValue", {FakeInstance(&fast, {TypeTagOf<FastCounter>(), TypeTagOf<Counter>()})}).value.integer,
            4);
}

TEST_F(FakeDispatchTest, BoolParametersTakeTheTruthValue) {
  struct Case {
    FakeValue argument;
    bool expected;
  };
  // Only null, false and numeric zero are false; an empty string and a table count as true.
  const Case cases[] = {{FakeNull(), false},      {FakeBool(false), false}, {FakeInt(0), false},
                        {FakeFloat(0.0f), false}, {FakeInt(1), true},       {FakeFloat(0.5f), true},
                        {FakeString(""), true},   {FakeTable(), true}};
  for (const Case& c : cases) {
    const FakeCallResult result = Call("truth", {c.argument});
    ASSERT_EQ(result.returned, 1);
    EXPECT_EQ(result.value.boolean, c.expected) << static_cast<unsigned>(c.argument.type);
  }
}

// The position right after the arguments holds the closure's own data; no
// parameter may ever receive it.
TEST_F(FakeDispatchTest, MissingArgumentsAreIncorrectForEveryParameterType) {
  // Every parameter kind is covered, including SquirrelObject, which accepts null but still
  // refuses a missing argument.
  for (const char* name : {"add", "echo", "truth", "isNull", "counterValue"}) {
    const FakeCallResult result = Call(name, {});
    EXPECT_EQ(result.error, "Incorrect function argument") << name;
  }
  EXPECT_EQ(Call("add", {FakeInt(1)}).error, "Incorrect function argument");
  // An extra third argument is ignored: 1 plus 2 gives 3.
  EXPECT_EQ(Call("add", {FakeInt(1), FakeInt(2), FakeInt(3)}).value.integer, 3);
  EXPECT_TRUE(Call("isNull", {FakeNull()}).value.boolean);
  EXPECT_FALSE(Call("isNull", {FakeInt(0)}).value.boolean);
}

TEST_F(FakeDispatchTest, ResultsAreValues) {
  const FakeCallResult nothing = Call("nullText", {});
  EXPECT_EQ(nothing.returned, 1);
  EXPECT_EQ(nothing.value.type, OT_NULL);
  // 4294967295 does not fit the signed integer of a script value, so it arrives as -1.
  EXPECT_EQ(Call("biggest", {}).value.integer, -1);
  // A void native that throws returns a negative count instead of an empty result.
  const FakeCallResult voidResult = Call("throwsStd", {});
  EXPECT_LT(voidResult.returned, 0);
  // A native that takes the VM sees this and its arguments only.
  EXPECT_EQ(Call("countArguments", {FakeInt(1), FakeInt(2), FakeInt(3)}).value.integer, 3);
}

TEST_F(FakeDispatchTest, EveryExceptionBecomesAScriptError) {
  // The message text of SquirrelError and of std::exception is kept; any other thrown value gives
  // "unknown error".
  EXPECT_EQ(Call("throwsSquirrel", {}).error, "custom failure");
  EXPECT_EQ(Call("throwsStd", {}).error, "native went wrong");
  EXPECT_EQ(Call("throwsOther", {}).error, "unknown error");
  // A failing push of a returned value is caught the same way.
  EXPECT_EQ(Call("makeCounter", {}).error, "Push(): could not create INSTANCE copy (check registration name)");
}

TEST_F(FakeDispatchTest, MethodsRunOnlyOnInstancesOfTheirClassWithANativeObject) {
  Counter counter;
  FastCounter fast;
  Other other;
  // Add works on the native object itself: value goes from 10 to 15, and the change is visible in
  // counter.
  const FakeCallResult added = Call("addTo", {FakeInt(5)}, CounterInstance(&counter));
  EXPECT_EQ(added.value.integer, 15);
  EXPECT_EQ(counter.value, 15);
  EXPECT_EQ(Call("kind", {}, FakeInstance(&fast, {TypeTagOf<FastCounter>(), TypeTagOf<Counter>()})).value.text,
            "fast");
  // A script subclass carries no tag of its own; its chain reaches the native class.
  EXPECT_EQ(Call("kind", {}, FakeInstance(&counter, {nullptr, TypeTagOf<Counter>()})).value.text, "counter");
  // Refused this values are a table, an instance of another class, a Counter instance with no
  // native object, and a plain integer.
  const FakeValue refused[] = {FakeTable(), FakeInstance(&other, {TypeTagOf<Other>()}),
                               FakeInstance(nullptr, {TypeTagOf<Counter>()}), FakeInt(3)};
  for (const FakeValue& self : refused) {
    EXPECT_EQ(Call("addTo", {FakeInt(1)}, self).error, "Invalid Instance Type");
  }
  // The refused call on Other never reached the native, so its field is untouched.
  EXPECT_EQ(other.word, 0);
  // Even with a good instance, a missing argument still fails the argument test.
  EXPECT_EQ(Call("addTo", {}, CounterInstance(&counter)).error, "Incorrect function argument");
}

}  // namespace
