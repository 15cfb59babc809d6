/*
 * Implements the RuntimeTest fixture. SetUp copies the fixture game into a scratch folder and
 * removes its init.nut, so each test writes its own. It then points the active settings at that
 * folder, opens the three logs there and connects types.db. TearDown clears the scheduler, shuts
 * the VMs down and undoes the settings and database steps. Tests write scripts with Script and
 * start the server VM with Start. They then drive it with Run and Eval, which compile under the
 * chunk name "test" into the current VM's root table, and read results through Global, TakeStrings
 * and the log helpers.
 */
#include "script/runtime/runtime_fixture.h"

#include "core/log.h"
#include "db/database.h"
#include "script/binding/script_vm.h"
#include "script/binding/squirrel_error.h"
#include "script/scheduler.h"
#include "script/script_errors.h"
#include "script/vm_registry.h"

#include <sqlite3.h>

#include <filesystem>

void RuntimeTest::SetUp() {
  testsupport::CopyFixtureGame(game_.Path());
  std::filesystem::remove(ScriptsPath() + "/init.nut");
  settings_.gameFolder = game_.Path();
  // ActiveServerSettings points at this fixture's own member, so TearDown must reset it to null
  // before settings_ goes away.
  ActiveServerSettings = &settings_;
  InitLogs(game_.File("vok.log"), game_.File("chat.log"), game_.File("player.log"));
  ASSERT_TRUE(ConnectDatabase(DB_TYPES, game_.File("types.db")));
}

void RuntimeTest::TearDown() {
  ClearScheduler();
  ShutdownVirtualMachines();
  CloseDatabase(DB_TYPES);
  ActiveServerSettings = nullptr;
}

void RuntimeTest::Script(const std::string& relativePath, const std::string& text) {
  const std::filesystem::path path = std::filesystem::path(ScriptsPath()) / relativePath;
  std::filesystem::create_directories(path.parent_path());
  testsupport::WriteFile(path.string(), text);
}

void RuntimeTest::TypesSql(const std::string& sql) {
  sqlite3* db = nullptr;
  // A second connection to the file, separate from the one ConnectDatabase holds; it is closed
  // again after the one statement.
  ASSERT_EQ(sqlite3_open(game_.File("types.db").c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  // On failure the SQLite message goes into the test output; sqlite3_free accepts a null pointer,
  // so the success path needs no check.
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

int RuntimeTest::Start() { return StartVirtualMachine(SERVER_VM_ID); }

bool RuntimeTest::Run(const std::string& source) {
  try {
    ScriptVM::RunScript(ScriptVM::CompileBuffer(source.c_str(), "test"));
    return true;
  } catch (const SquirrelError&) {
    return false;
  }
}

std::string RuntimeTest::Eval(const std::string& expression) {
  // The expression is bound to the root slot evaluated; e.g. Eval("1 + 2") runs "evaluated <- 1 +
  // 2;" and reads back "3".
  if (!Run("evaluated <- " + expression + ";")) return "<error>";
  SquirrelObject value = Global("evaluated");
  return value.IsNull() ? "null" : ScriptValueToString(value);
}

std::string RuntimeTest::TakeStrings(const std::string& arrayName) {
  std::string text;
  SquirrelObject strings = Global(arrayName);
  // A blank goes before every string but the first: ["b", "a"] gives "b a", and an empty array
  // gives "".
  for (SQInteger i = 0; i < strings.Len(); ++i) text += std::string(i ? " " : "") + strings.GetString(i);
  // Emptying the array in script keeps the next call from returning the same entries again.
  Run(arrayName + ".clear();");
  return text;
}

SquirrelObject RuntimeTest::Global(const std::string& name) { return ScriptVM::GetRootTable().GetValue(name.c_str()); }

std::string RuntimeTest::Log() const { return testsupport::ReadFile(game_.File("vok.log")); }

// Matches a whole line after the prefix's closing bracket: LogHas("x") finds "...] x\n" but not
// "...] xy\n".
bool RuntimeTest::LogHas(const std::string& line) const { return Log().find("] " + line + "\n") != std::string::npos; }

bool RuntimeTest::LogHasInOrder(const std::vector<std::string>& lines) const {
  const std::string log = Log();
  std::size_t from = 0;
  for (const std::string& line : lines) {
    // Each search starts where the previous match began, so order is enforced; two equal entries
    // can match the same log line.
    from = log.find("] " + line + "\n", from);
    if (from == std::string::npos) return false;
  }
  return true;
}
