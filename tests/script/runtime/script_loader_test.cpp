// Finding and loading scripts: require and load, compiled files, the server
// folder, folders in sorted order, a failing file in a folder, cyclic
// requires and a wrong argument.
#include "script/binding/squirrel_object.h"
#include "script/runtime/runtime_fixture.h"
#include "script/script_loader.h"
#include "script/vm_registry.h"

#include <cstdlib>
#include <string>

namespace {

// Each script appends its name to the global `order`.
std::string Marks(const std::string& name, const std::string& more = "") {
  return "order.append(\"" + name + "\");\n" + more;
}

class ScriptLoaderTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    Script("init.nut", "order <- [];\n");
    ASSERT_EQ(Start(), 0) << Log();
  }
  // The names the scripts appended since the last call, joined by blanks.
  std::string TakeOrder() { return TakeStrings("order"); }
  bool Loaded(const std::string& relativePath) {
    return GetCurrentVMStruct()->loadedScripts.count(ScriptsPath() + "/" + relativePath) != 0;
  }
};

TEST_F(ScriptLoaderTest, SearchRequireAndLoad) {
  Script("once.nut", Marks("once"));
  Script("UPPER.NUT", Marks("upper"));
  Script("server/only_server.nut", Marks("server"));
  Script("client/only_client.nut", Marks("client"));
  Script("sorted/c.nut", Marks("c"));
  Script("sorted/A.nut", Marks("A"));
  Script("sorted/b.nut", Marks("b"));
  Script("sorted/inner/z.nut", Marks("inner-z"));
  Script("sorted/readme.txt", "not a script");
  Script("p.nut", Marks("p", "vokRequireScript(\"q.nut\");\n"));
  Script("q.nut", Marks("q", "vokRequireScript(\"p.nut\");\n"));
  Script("self.nut", "vokLoadScript(\"self.nut\");\n");

  struct Case {
    const char* call;  // a script statement
    int result;
    const char* order;
  };
  const Case cases[] = {
      {"vokRequireScript(\"once.nut\")", 0, "once"},
      {"vokRequireScript(\"once.nut\")", 0, ""},
      {"vokLoadScript(\"once.nut\")", 0, "once"},
      {"vokLoadFolder(\"once.nut\")", 0, "once"},
      {"vokRequireScript(\"UPPER.NUT\")", 0, "upper"},
      {"vokRequireScript(\"only_server.nut\")", 0, "server"},
      {"vokRequireScript(\"only_client.nut\")", 1, ""},
      {"vokRequireFolder(\"sorted\")", 0, "A b c inner-z"},
      {"vokLoadScript(\"sorted\")", 0, "A b c inner-z"},
      {"vokRequireScript(\"p.nut\")", 0, "p q"},
      {"vokRequireScript(\"missing\")", 1, ""},
      // A file that loads itself without end stops at the engine's bound on
      // nested native calls; the innermost load fails, the outer ones go on.
      {"vokLoadScript(\"self.nut\")", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    ASSERT_TRUE(Run(std::string("result <- ") + c.call + ";"));
    EXPECT_EQ(Global("result").ToInteger(), c.result);
    EXPECT_EQ(TakeOrder(), c.order);
  }
  EXPECT_TRUE(Loaded("server/only_server.nut"));
  EXPECT_TRUE(LogHas("The specified script '" + ScriptsPath() + "/server/only_client.nut' (or binary equivalent) does not exist"));
  EXPECT_TRUE(LogHas("The specified script '" + ScriptsPath() + "/server/missing' (or binary equivalent) does not exist"));

  EXPECT_NE(Log().find("] Error: Failure occurred during script compilation of " + ScriptsPath() + "/self.nut: "),
            std::string::npos);

  EXPECT_FALSE(Run("vokRequireScript(5);"));
  EXPECT_TRUE(LogHas("Incorrect function argument"));
}

TEST_F(ScriptLoaderTest, AFailingFileStopsTheFolderAfterTheFilesBeforeIt) {
  Script("folder/1.nut", Marks("1"));
  Script("folder/2.nut", Marks("2"));
  Script("folder/3.nut", "local = ;\n");
  Script("folder/4.nut", Marks("4"));
  EXPECT_EQ(LoadScript("folder", false), 1);
  EXPECT_EQ(TakeOrder(), "1 2");
  EXPECT_TRUE(Loaded("folder/1.nut"));
  EXPECT_TRUE(Loaded("folder/2.nut"));
  EXPECT_FALSE(Loaded("folder/3.nut"));
  EXPECT_FALSE(Loaded("folder/4.nut"));
  EXPECT_NE(Log().find("] Error: Failure occurred during script compilation of " + ScriptsPath() + "/folder/3.nut: "),
            std::string::npos);
}

// A compiled file made by the engine's own interpreter stands in for its
// missing source, and is what gets recorded.
TEST_F(ScriptLoaderTest, ACompiledFileStandsInForItsSource) {
  Script("tool.src", Marks("compiled"));
  const std::string command = std::string(VOK_SQ_TOOL) + " -c -o " + ScriptsPath() + "/tool.cnut " + ScriptsPath() +
                              "/tool.src";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_EQ(LoadScript("tool.nut", false), 0) << Log();
  EXPECT_EQ(TakeOrder(), "compiled");
  EXPECT_TRUE(Loaded("tool.cnut"));

  // The search tries the compiled name only for a lower-case ".nut".
  EXPECT_EQ(LoadScript("tool.NUT", false), 1);

  // Compiling writes the file beside its source and runs nothing.
  Script("fresh.nut", Marks("fresh"));
  EXPECT_EQ(CompileScriptPath(ScriptsPath() + "/fresh.nut"), 0);
  EXPECT_EQ(TakeOrder(), "");
  std::filesystem::remove(ScriptsPath() + "/fresh.nut");
  EXPECT_EQ(LoadScript("fresh.nut", false), 0) << Log();
  EXPECT_EQ(TakeOrder(), "fresh");
}

}  // namespace
