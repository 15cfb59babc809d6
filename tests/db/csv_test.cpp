#include "db/csv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/game_folder.h"
#include "support/test_support.h"

using dbtest::GameFolder;
using dbtest::ReadColumn;
using dbtest::RunOnFile;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// Every value of the table as SQL literals (type and value), row by row.
std::vector<std::string> Rows(const GameFolder& folder, const char* table) {
  return ReadColumn(folder.File("game.vok"),
                    std::string("SELECT quote(id)||'|'||quote(name)||'|'||quote(note)||'|'||quote(loose) FROM ") + table +
                        " ORDER BY id");
}

// The same with the untyped column's numbers as the texts of their digits,
// as an import, which binds every value as text, stores them there.
std::vector<std::string> RowsWithNumbersAsText(const GameFolder& folder, const char* table) {
  return ReadColumn(folder.File("game.vok"),
                    std::string("SELECT quote(id)||'|'||quote(name)||'|'||quote(note)||'|'||quote(CASE WHEN "
                                "typeof(loose) IN ('integer', 'real') THEN CAST(loose AS TEXT) ELSE loose END) FROM ") +
                        table + " ORDER BY id");
}

class CsvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RunOnFile(folder.File("game.vok"),
              "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT NOT NULL, note TEXT, loose);"
              "CREATE TABLE \"odd \"\"name\"\", here\" (id INTEGER, name TEXT, note TEXT, loose);");
    ASSERT_TRUE(database.Open(folder.File("game.vok").string(), DB_GAME));
    ASSERT_TRUE(ConnectDatabase(DB_GAME, folder.File("game.vok").string()));
  }
  void TearDown() override { CloseAllDatabases(); }

  std::string Csv(const char* name) const { return (folder.Path() / name).string(); }

  GameFolder folder;
  Database database;
};

TEST_F(CsvTest, AwkwardValuesSurviveTwoRoundTrips) {
  // The first row holds NULL and a number where later rows hold text, so the
  // quoting cannot be taken from the first row.
  RunOnFile(folder.File("game.vok"),
            "INSERT INTO t VALUES (1, 'plain', NULL, 7);"
            "INSERT INTO t VALUES (2, 'a,b', 'say \"hi\"', 'text, in a loose column');"
            "INSERT INTO t VALUES (3, '\"', '\"\"', '\"starts quoted\", then more');"
            "INSERT INTO t VALUES (4, 'line one' || char(10) || 'line two', 'crlf' || char(13,10) || 'after', '');"
            "INSERT INTO t VALUES (5, '', ' padded ', ',');"
            "INSERT INTO t VALUES (6, 'it''s', 'ünïcødé', 2.5);"
            "INSERT INTO t VALUES (7, 'trailing,', ',\"\",', -12);");
  const std::vector<std::string> before = RowsWithNumbersAsText(folder, "t");
  ASSERT_EQ(before.size(), 7u);

  ASSERT_TRUE(ExportCSV(database, "t", Csv("first.csv")));
  ASSERT_TRUE(ImportCSV(database, "t", Csv("first.csv")));
  EXPECT_EQ(Rows(folder, "t"), before);
  ASSERT_TRUE(ExportCSV(database, "t", Csv("second.csv")));
  ASSERT_TRUE(ImportCSV(database, "t", Csv("second.csv")));
  EXPECT_EQ(Rows(folder, "t"), before);
  ASSERT_TRUE(ExportCSV(database, "t", Csv("third.csv")));
  EXPECT_EQ(ReadFile(Csv("second.csv")), ReadFile(Csv("third.csv")));
  EXPECT_EQ(ReadFile(Csv("first.csv")).substr(0, 27), "\"id\",\"name\",\"note\",\"loose\"\n");

  // A table whose name needs quoting works like any other.
  const std::string odd = "odd \"name\", here";
  ASSERT_TRUE(ImportCSV(database, odd, Csv("second.csv")));
  ASSERT_TRUE(ExportCSV(database, odd, Csv("odd.csv")));
  EXPECT_EQ(ReadFile(Csv("odd.csv")), ReadFile(Csv("second.csv")));
}

TEST_F(CsvTest, BlobsKeepEveryByteAndRealsEveryDigit) {
  RunOnFile(folder.File("game.vok"),
            "INSERT INTO t VALUES (1, 'a' || char(0) || 'b', x'00412200', 0.1);"
            "INSERT INTO t VALUES (2, 'x', NULL, 0.30000000000000004);"
            "INSERT INTO t VALUES (3, 'x', NULL, 1.7976931348623157e308);"
            "INSERT INTO t VALUES (4, 'x', NULL, 4.9406564584124654e-324);"
            "INSERT INTO t VALUES (5, 'x', NULL, 1e20);"
            "INSERT INTO t VALUES (6, 'x', NULL, 3.0);"
            "INSERT INTO t VALUES (7, 'x', NULL, -123456789.12345679);"
            "INSERT INTO t VALUES (8, 'x', NULL, 9e999);"
            "CREATE TABLE saved AS SELECT * FROM t;"
            "CREATE TABLE typed (id INTEGER PRIMARY KEY, name TEXT, note TEXT, loose REAL);");
  ASSERT_TRUE(ExportCSV(database, "t", Csv("exact.csv")));
  const std::string file = ReadFile(Csv("exact.csv"));
  const std::string expected[] = {
      std::string("1,\"a\0b\",\"\0A\"\"\0\",0.1\n", 20),
      "2,\"x\",,0.30000000000000004\n",
      "3,\"x\",,1.7976931348623157e+308\n",
      "4,\"x\",,4.94065645841247e-324\n",
      "5,\"x\",,1.0e+20\n",
      "6,\"x\",,3.0\n",
      "7,\"x\",,-123456789.12345679\n",
      "8,\"x\",,Inf\n",
  };
  for (const std::string& line : expected) EXPECT_NE(file.find(line), std::string::npos) << line << "\n" << file;

  // Texts and blobs come back as texts of the same bytes; reals as the text of
  // every digit in a column without a type, and as the same reals in a REAL
  // column (all but the infinity, which SQLite reads as no number).
  ASSERT_TRUE(ImportCSV(database, "t", Csv("exact.csv")));
  ASSERT_TRUE(ImportCSV(database, "typed", Csv("exact.csv")));
  EXPECT_EQ(ReadColumn(folder.File("game.vok"),
                       "SELECT count(*) FROM t JOIN saved USING (id) WHERE hex(t.name) = hex(saved.name) AND "
                       "hex(t.note) IS hex(saved.note) AND typeof(t.loose) = 'text'"),
            std::vector<std::string>{"8"});
  EXPECT_EQ(ReadColumn(folder.File("game.vok"), "SELECT loose FROM t WHERE id IN (2, 7) ORDER BY id"),
            (std::vector<std::string>{"0.30000000000000004", "-123456789.12345679"}));
  EXPECT_EQ(ReadColumn(folder.File("game.vok"),
                       "SELECT group_concat(id) FROM typed JOIN saved USING (id) WHERE typed.loose = saved.loose AND "
                       "typeof(typed.loose) = 'real'"),
            std::vector<std::string>{"1,2,3,4,5,6,7"});
}

TEST_F(CsvTest, FieldsAreSplitAsWrittenByHand) {
  const struct {
    const char* file;
    std::vector<std::string> rows;
  } cases[] = {
      {"id,name\n1,\"a, b\"\n", {"1|'a, b'|NULL|NULL"}},
      {"\"id\",\"name\",\"note\"\n2,x,,\n", {"2|'x'|NULL|NULL"}},
      {"id,name,note\r\n3,y\r\n\r\n4,z,w,extra,fields\r\n", {"3|'y'|NULL|NULL", "4|'z'|'w'|NULL"}},
      {"id,name\n5,\"\"\n6,\"in \"\"quotes\"\"\"\n", {"5|''|NULL|NULL", "6|'in \"quotes\"'|NULL|NULL"}},
      // Values are bound as texts: no digit lost in a TEXT column, no number
      // made of a text in a column without a type.
      {"id,name,note,loose\n7,x,0.30000000000000004,5\n", {"7|'x'|'0.30000000000000004'|'5'"}},
  };
  for (const auto& c : cases) {
    WriteFile(Csv("hand.csv"), c.file);
    EXPECT_TRUE(ImportCSV(database, "t", Csv("hand.csv"))) << c.file;
    EXPECT_EQ(Rows(folder, "t"), c.rows) << c.file;
  }
}

TEST_F(CsvTest, AFailedImportKeepsTheOldRows) {
  RunOnFile(folder.File("game.vok"), "INSERT INTO t VALUES (1, 'kept', NULL, NULL);");
  WriteFile(Csv("null_name.csv"), "id,name\n2,fine\n3,\n");   // NOT NULL fails on the second row
  WriteFile(Csv("bad_column.csv"), "id,nosuch\n2,x\n");
  WriteFile(Csv("empty.csv"), "");
  const std::string hostile = "t\" WHERE 0; DROP TABLE t; --";
  const struct {
    std::string table;
    std::string file;
  } cases[] = {
      {"t", Csv("null_name.csv")}, {"t", Csv("bad_column.csv")}, {"t", Csv("empty.csv")},
      {"t", Csv("missing.csv")},   {hostile, Csv("null_name.csv")},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(ImportCSV(database, c.table, c.file)) << c.table << " " << c.file;
    EXPECT_EQ(Rows(folder, "t"), std::vector<std::string>{"1|'kept'|NULL|NULL"}) << c.table << " " << c.file;
  }
  // Export to a name that cannot be created fails; a hostile table name finds
  // no table and writes only the empty header line.
  EXPECT_FALSE(ExportCSV(database, "t", (folder.Path() / "no/such/folder.csv").string()));
  EXPECT_TRUE(ExportCSV(database, hostile, Csv("hostile.csv")));
  EXPECT_EQ(ReadFile(Csv("hostile.csv")), "\n");
  EXPECT_EQ(Rows(folder, "t").size(), 1u);
}

TEST_F(CsvTest, ColumnsAndTypesComeFromTheTableAndItsFirstRow) {
  std::vector<std::string> names;
  std::vector<std::string> types;
  GetColumnsAndTypes(DB_GAME, "t", names, types);
  EXPECT_EQ(names, (std::vector<std::string>{"id", "name", "note", "loose"}));
  EXPECT_EQ(types, (std::vector<std::string>{"", "", "", ""}));  // an empty table

  RunOnFile(folder.File("game.vok"), "INSERT INTO t VALUES (1, 'x', NULL, 2.5); INSERT INTO t VALUES (2, 'y', 'z', 'w');");
  names.clear();
  types.clear();
  GetColumnsAndTypes(DB_GAME, "t", names, types);
  EXPECT_EQ(types, (std::vector<std::string>{"integer", "text", "null", "real"}));
  EXPECT_EQ(GetColumnTypes(DB_GAME, "t", {}, types), 0);
}

}  // namespace
