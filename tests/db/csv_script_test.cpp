// The CSV script functions through the real script engine.
#include "db/csv.h"

#include <string>

#include "db/database.h"
#include "db/game_folder.h"
#include "script/engine/binding_fixture.h"
#include "support/test_support.h"

namespace {

class CsvScriptTest : public BindingTest {
 protected:
  void SetUp() override {
    BindingTest::SetUp();
    dbtest::RunOnFile(folder.File("game.vok"), "CREATE TABLE t (id INTEGER, name TEXT); INSERT INTO t VALUES (1, 'a,\"b\"');");
    ASSERT_TRUE(ConnectDatabase(DB_GAME, folder.File("game.vok").string()));
    RegisterCSVScriptAPI();
  }
  void TearDown() override {
    CloseAllDatabases();
    BindingTest::TearDown();
  }
  std::string Call(const std::string& call) { return "return " + call + ";"; }

  dbtest::GameFolder folder;
};

TEST_F(CsvScriptTest, ExportAndImportByDatabaseId) {
  const std::string file = (folder.Path() / "t.csv").string();
  EXPECT_TRUE(Run(Call("vokExportCSV(1, \"t\", \"" + file + "\")").c_str()).ToBool());
  EXPECT_EQ(testsupport::ReadFile(file), "\"id\",\"name\"\n1,\"a,\"\"b\"\"\"\n");
  EXPECT_TRUE(Run(Call("vokImportCSV(1, \"t\", \"" + file + "\")").c_str()).ToBool());
  EXPECT_EQ(dbtest::ReadColumn(folder.File("game.vok"), "SELECT name FROM t"), std::vector<std::string>{"a,\"b\""});
  // No database under the id, a name that is no table, a file that is not there.
  EXPECT_FALSE(Run(Call("vokImportCSV(3, \"t\", \"" + file + "\")").c_str()).ToBool());
  EXPECT_FALSE(Run(Call("vokImportCSV(1, \"t\\\"; DROP TABLE t; --\", \"" + file + "\")").c_str()).ToBool());
  EXPECT_FALSE(Run(Call("vokImportCSV(1, \"t\", \"" + file + ".missing\")").c_str()).ToBool());
  EXPECT_EQ(dbtest::ReadColumn(folder.File("game.vok"), "SELECT name FROM t"), std::vector<std::string>{"a,\"b\""});
}

// A quote that is never closed would make the rest of the file one value:
// the import fails and the table keeps its rows.
TEST_F(CsvScriptTest, AQuoteOpenAtTheEndOfTheFileFailsTheImport) {
  const std::string file = (folder.Path() / "open.csv").string();
  for (const char* text : {"id,name\n2,\"open\n3,c\n4,d\n", "id,name\n2,b\n3,\"open", "\"id,name\n2,b\n"}) {
    testsupport::WriteFile(file, text);
    EXPECT_FALSE(Run(Call("vokImportCSV(1, \"t\", \"" + file + "\")").c_str()).ToBool()) << text;
    EXPECT_EQ(dbtest::ReadColumn(folder.File("game.vok"), "SELECT id || ':' || name FROM t"),
              std::vector<std::string>{"1:a,\"b\""})
        << text;
  }
}

TEST_F(CsvScriptTest, ArgumentsMustHaveTheirTypes) {
  for (const char* call : {"vokImportCSV(\"1\", \"t\", \"f\")", "vokExportCSV(1, 2, \"f\")", "vokExportCSV(1, \"t\")"}) {
    EXPECT_EQ(ErrorOf(Call(call).c_str()), "Incorrect function argument") << call;
  }
}

}  // namespace
