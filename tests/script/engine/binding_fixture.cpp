/*
 * Implements the shared fixture of the engine binding tests. SetUp opens a fresh VM with the
 * script handlers and empties the program log. TearDown checks the stack top against its starting
 * value and shuts the VM down. RegisterTestBindings binds the test types, natives, constants and
 * variables through ClassDef, RegisterGlobalNative and the Bind calls. Run, Catch and ErrorOf each
 * wrap the one before. Every compile, run and registration goes through BALANCED, so a stack leak
 * fails the test that caused it.
 */
#include "binding_fixture.h"

#include "core/log.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

// These count live objects, so tests can see when release hooks free native instances.
int TestPoint::alive = 0;
int TestRect::alive = 0;

namespace {

// The logs live in a folder of their own, removed when the tests end.
struct LogFolder {
  // The process id keeps apart the folders of test processes that run at the same time.
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("vok_binding_test_" + std::to_string(::getpid()));
  ~LogFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

std::string LogPath() {
  // logFolder is built before path, so as a static it is destroyed after it. InitLogs runs only
  // once per process, on the first call.
  static LogFolder logFolder;
  static const std::string path = [] {
    const auto folder = logFolder.path;
    std::filesystem::create_directories(folder);
    const std::string log = (folder / "vok.log").string();
    InitLogs(log, (folder / "chat.log").string(), (folder / "player.log").string());
    return log;
  }();
  return path;
}

// ---- natives bound for the tests ----
int Add(int a, int b) { return a + b; }
const char* Echo(const char* text) { return text; }
int Length(std::string text) { return static_cast<int>(text.size()); }
bool Truth(bool value) { return value; }
bool IsNullObject(SquirrelObject value) { return value.IsNull(); }
void ThrowsStd() { throw std::runtime_error("native went wrong"); }
void ThrowsSquirrel() { throw SquirrelError("custom failure"); }
void ThrowsOther() { throw 42; }
const char* NullText() { return nullptr; }
unsigned int Biggest() { return 4294967295u; }
TestPos MakePos(int x) {
  TestPos pos;
  pos.x = x;
  pos.cache = 3;
  return pos;
}
int PointX(const TestPoint& point) { return point.x; }
int PointerX(TestPoint* point) { return point ? point->x : -1; }
int CountArguments(HSQUIRRELVM v) { return sq_gettop(v) - 1; }
int ThingValue(const TestThing& thing) { return thing.Value(); }

// A custom constructor in the style of the value classes: testPoint(x, y).
int PointConstructor(HSQUIRRELVM v) {
  StackArgs args(v);
  TestPoint* point = nullptr;
  if (args.Count() == 1) {
    point = new TestPoint();
  } else if (args.Count() == 3 && args.TypeAt(2) == OT_INTEGER && args.TypeAt(3) == OT_INTEGER) {
    point = new TestPoint();
    point->x = args.IntAt(2);
    point->y = args.IntAt(3);
  }
  return static_cast<int>(BindNativeInstance<TestPoint>(v, point, &ReleaseHook<TestPoint>));
}

int PosConstructor(HSQUIRRELVM v) {
  return static_cast<int>(BindNativeInstance<TestPos>(v, new TestPos(), &ReleaseHook<TestPos>));
}

}  // namespace

unsigned int testCounter = 0;
TestPoint testGlobalPoint;
signed char testSmall = 0;
unsigned char testFlag = 0;

void BindingTest::SetUp() {
  LogPath();
  // LogPath runs first so the folder exists and the logs are set up. The file is then emptied so
  // ProgramLog shows only this test's lines.
  std::ofstream(LogPath(), std::ios::trunc).close();
  ASSERT_TRUE(ScriptVM::Init());
  InstallScriptHandlers(vm());
  // This is recorded after the handlers are installed, so TearDown compares against the stack as
  // the test received it.
  initialTop_ = sq_gettop(vm());
}

// Whatever the test did between the checked operations, the stack is back
// where it started.
void BindingTest::TearDown() {
  // vm() is null when Init failed in SetUp, and then there is no stack to check.
  if (vm()) {
    EXPECT_EQ(sq_gettop(vm()), initialTop_) << "stack top at the end of the test";
    sq_collectgarbage(vm());
  }
  ScriptVM::Shutdown();
}

SquirrelObject BindingTest::Run(const char* script) {
  SquirrelObject result;
  // result is assigned inside the checked body, so both the compile and the run count towards the
  // stack balance.
  BALANCED(SquirrelObject closure = ScriptVM::CompileBuffer(script, "test.nut");
           result = ScriptVM::RunScript(closure));
  return result;
}

SquirrelObject BindingTest::Catch(const char* script) {
  // The script runs inside try, so a thrown value is returned as the result. A script that neither
  // throws nor returns reaches the trailing return null.
  const std::string wrapped = std::string("try {\n") + script + "\n} catch (e) { return e; }\nreturn null;";
  return Run(wrapped.c_str());
}

std::string BindingTest::ErrorOf(const char* script) {
  SquirrelObject thrown = Catch(script);
  // ToString gives null for a value that is not a string, which becomes an empty string here.
  return thrown.ToString() ? thrown.ToString() : "";
}

namespace {

std::string FileText(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

std::string BindingTest::ProgramLog() const { return FileText(LogPath()); }

std::string BindingTest::PlayerLog() const {
  return FileText(std::filesystem::path(LogPath()).parent_path() / "player.log");
}

void BindingTest::RegisterTestBindings() {
  // testPoint is defined before testPos, whose base is given by its script name and must already
  // exist; a missing base leaves no class at all.
  BALANCED({
    ClassDef<TestPoint> point("testPoint");
    point.AddStatic(&PointConstructor, "constructor")
        .AddMember(&TestPoint::GetX, "getX")
        .AddMember(&TestPoint::SetX, "setX")
        .AddMember(&TestPoint::Describe, "describe")
        .AddMember(&TestPoint::Equals, "equals")
        .AddMember(&TestPoint::Plus, "_add")
        .AddStatic(&Add, "add");
    BindMemberVariable<int>(point, OffsetOf(&TestPoint::x), "x");
    BindMemberVariable<int>(point, OffsetOf(&TestPoint::y), "y");

    ClassDef<TestPos> pos("testPos", "testPoint");
    pos.AddStatic(&PosConstructor, "constructor").AddMember(&TestPos::GetCache, "getCache");

    ClassDef<TestRect> rect("testRect");
    BindMemberVariable<TestPoint>(rect, OffsetOf(&TestRect::p1), "p1");
    BindMemberVariable<TestPoint>(rect, OffsetOf(&TestRect::p2), "p2");
    rect.AddMember(&TestRect::Label, "label").AddMember(&TestRect::SetLabel, "setLabel");

    ClassDef<TestThing, false> thing("testThing");
    thing.AddMember(&TestThing::Value, "value");

    ClassDef<TestStream, false> stream("testStream");
    stream.AddMember(&TestStream::Position, "position");
  });
  BALANCED({
    RegisterGlobalNative(&Add, "testAdd");
    RegisterGlobalNative(&Echo, "testEcho");
    RegisterGlobalNative(&Length, "testLength");
    RegisterGlobalNative(&Truth, "testTruth");
    RegisterGlobalNative(&IsNullObject, "testIsNull");
    RegisterGlobalNative(&ThrowsStd, "testThrowsStd");
    RegisterGlobalNative(&ThrowsSquirrel, "testThrowsSquirrel");
    RegisterGlobalNative(&ThrowsOther, "testThrowsOther");
    RegisterGlobalNative(&NullText, "testNullText");
    RegisterGlobalNative(&Biggest, "testBiggest");
    RegisterGlobalNative(&MakePos, "testMakePos");
    RegisterGlobalNative(&PointX, "testPointX");
    RegisterGlobalNative(&PointerX, "testPointerX");
    RegisterGlobalNative(&CountArguments, "testCountArguments");
    RegisterGlobalNative(&ThingValue, "testThingValue");
  });
  BALANCED({
    SquirrelObject root = ScriptVM::GetRootTable();
    BindConstant(root, 7, "testSEVEN");
    BindConstant(root, "hello", "testTEXT");
    BindVariable(root, &testCounter, "testCounter");
    BindVariable(root, &testGlobalPoint, "testGlobalPoint");
    BindVarInfo(root, "testSmall",
                VarInfo(reinterpret_cast<std::uintptr_t>(&testSmall), VAR_TYPE_INT, nullptr, &ClassType<int>::Get(),
                        1, VAR_ACCESS_READ_WRITE),
                false);
    BindVarInfo(root, "testFlag",
                VarInfo(reinterpret_cast<std::uintptr_t>(&testFlag), VAR_TYPE_BOOL, nullptr, &ClassType<int>::Get(),
                        1, VAR_ACCESS_READ_WRITE),
                false);
  });
}
