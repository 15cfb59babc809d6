// The server's own script functions and constants, and server.ini through
// vokReadConfig / vokWriteConfig.
#include "script/runtime/runtime_fixture.h"
#include "script/script_api.h"

#include "core/ini_file.h"
#include "script/binding/script_vm.h"

#include <filesystem>
#include <string>

namespace {

class ScriptApiTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    // Slots(t): the table's slots as "key=value;" in key order.
    Script("init.nut",
           "function Slots(t) { local keys = []; foreach (k, v in t) keys.append(k); keys.sort();"
           " local s = \"\"; foreach (k in keys) s += k + \"=\" + t[k] + \";\"; return s; }");
    // init.nut only defines Slots; every test here needs Start to succeed first.
    ASSERT_EQ(Start(), 0) << Log();
  }
  // server.ini sits in the game folder, one level above the scripts folder.
  std::string Ini() const { return GamePath() + "/server.ini"; }
  // The value of a script expression as text ("" for a failing one).
};

TEST_F(ScriptApiTest, ConstantsAndPlainFunctions) {
  // vokGamePath is expected to equal the scripts folder, not the game folder. vokGetNumRefs gives
  // -1 for an integer, a float, a bool and null. It gives a count of at least 1 for a table, and
  // SERVER is held at least twice. vokLog(5) raises, so Eval gives "<error>".
  const std::pair<const char*, std::string> cases[] = {
      {"vokVMName", "server"},
      {"vokGamePath", ScriptsPath()},
      {"vokProgramMajorVersion", "1"},
      {"vokProgramMinorVersion", "0"},
      {"vokGraphicType", "1"},
      {"vokCreatureType", "5"},
      {"vokSoundType", "10"},
      {"typeof SERVER", "table"},
      {"vokInEditor()", "false"},
      {"vokGetNumRefs(1)", "-1"},
      {"vokGetNumRefs(1.5)", "-1"},
      {"vokGetNumRefs(true)", "-1"},
      {"vokGetNumRefs(null)", "-1"},
      {"vokGetNumRefs({}) >= 1", "true"},
      {"vokGetNumRefs(SERVER) >= 2", "true"},
      {"vokLog(\"to the program log\")", "null"},
      {"vokLogChat(\"to the chat log\")", "null"},
      {"vokLogPlayer(\"a player line\")", "null"},
      {"vokLog(5)", "<error>"},
  };
  for (const auto& [expression, expected] : cases) EXPECT_EQ(Eval(expression), expected) << expression;
  EXPECT_TRUE(LogHas("to the program log"));
  // Read after every case has run, so each log holds all the lines written above.
  const std::string chat = testsupport::ReadFile(GamePath() + "/chat.log");
  const std::string player = testsupport::ReadFile(GamePath() + "/player.log");
  EXPECT_NE(chat.find("] to the chat log\n"), std::string::npos) << chat;
  EXPECT_NE(chat.find("] a player line\n"), std::string::npos) << chat;  // vokLogPlayer writes the chat log
  EXPECT_EQ(player.find("a player line"), std::string::npos) << player;
}

TEST_F(ScriptApiTest, ReadConfigGivesSectionKeysAsText) {
  struct Case {
    const char* file;  // null: no file
    const char* slots; // the table's slots as "key=value;" in key order
    const char* logged;
  };
  // Keys come back as section:key in lower case, so [Game] Level gives game:level. Keys before any
  // section go under ini, and a file with no section header also yields ini=0. Quotes around a
  // value are removed and the ; and # inside are kept. With no file the table is empty.
  const Case cases[] = {
      {"[Game]\nLevel=3\n", "game:level=3;", nullptr},
      {"speed=2\n", "ini=0;ini:speed=2;", "Adding key to default configuration section: ini:speed"},
      {"speed=2\n[net]\nport=1\n", "ini:speed=2;net:port=1;", "Adding key to default configuration section: ini:speed"},
      {"[a]\nx = \"1;2 #3\"\n", "a:x=1;2 #3;", nullptr},
      {nullptr, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "no file");
    // Every case starts from no file, so a null file means reading a file that does not exist.
    std::filesystem::remove(Ini());
    if (c.file) testsupport::WriteFile(Ini(), c.file);
    // Reading echoes each entry to stdout as "section:key = value", checked below for game:level,
    // so stdout is captured around the read.
    testing::internal::CaptureStdout();
    EXPECT_EQ(Eval("Slots(vokReadConfig())"), c.slots);
    const std::string output = testing::internal::GetCapturedStdout();
    if (c.logged) {
      EXPECT_TRUE(LogHas(c.logged)) << Log();
    }
    if (std::string(c.slots).find("game:level") != std::string::npos) {
      EXPECT_NE(output.find("game:level = 3\n"), std::string::npos) << output;
    }
  }
}

TEST_F(ScriptApiTest, WriteConfigSetsKeysAndReadsBackUnchanged) {
  struct Case {
    const char* before;  // null: no file
    const char* table;
    const char* after;   // the file afterwards; null: no file
    const char* logged;
  };
  // A write rewrites the whole file: a leading blank line, each section header, each key as "key =
  // value;" and a blank line after each section. Existing keys stay and new ones follow, and true
  // becomes Yes. An empty string leaves the existing name as it was, and a value with ; or # is
  // quoted. A non-string key, a value with a line break or an array is logged and skipped, while
  // the rest is written. A non-table argument is logged and creates no file.
  const Case cases[] = {
      {"[game]\nname = old\n", "{ \"game:level\": 4, \"game:debug\": true, \"game:name\": \"\" }",
       "\n[game]\nname = old;\ndebug = Yes;\nlevel = 4;\n\n", nullptr},
      {"[game]\n", "{ [7] = 1, \"game:x\": \"y\" }", "\n[game]\nx = y;\n\n", "Invalid configuration key name: 7"},
      {nullptr, "42", nullptr, "Attempt to write invalid data to configuration file: "},
      {nullptr, "{ \"net:port\": 1 }", "\n[net]\nport = 1;\n\n", nullptr},
      {nullptr, "{ \"a:motd\": \"one; two #3\" }", "\n[a]\nmotd = \"one; two #3\";\n\n", nullptr},
      {"[a]\n", "{ \"a:bad\": \"two\\nlines\", \"a:good\": 1.5 }", "\n[a]\ngood = 1.5;\n\n",
       "Invalid configuration value specified for key name: a:bad"},
      {"[a]\n", "{ \"a:list\": [1] }", "\n[a]\n\n", "Invalid configuration value specified for key name: a:list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    std::filesystem::remove(Ini());
    if (c.before) testsupport::WriteFile(Ini(), c.before);
    // vokWriteConfig gives null in every case, even when it logs and skips part of the table.
    EXPECT_EQ(Eval(std::string("vokWriteConfig(") + c.table + ")"), "null");
    if (c.after) {
      EXPECT_EQ(testsupport::ReadFile(Ini()), c.after);
    } else {
      EXPECT_FALSE(std::filesystem::exists(Ini()));
    }
    if (c.logged) {
      EXPECT_NE(Log().find(std::string("] ") + c.logged), std::string::npos) << Log();
    }
  }
  // vokWriteConfig() raises nothing, as every settings function.
  std::filesystem::remove(Ini());
  // With no argument it neither raises nor creates the file.
  EXPECT_EQ(Eval("vokWriteConfig()"), "null");
  EXPECT_FALSE(std::filesystem::exists(Ini()));

  // What a script writes it reads back.
  std::filesystem::remove(Ini());
  // The text has leading and trailing blanks and both comment characters; reading it back
  // unchanged shows the quoting keeps them, and -3 comes back as the text "-3".
  Run("vokWriteConfig({ \"s:text\": \" edge; #mark \", \"s:n\": -3 });");
  // The read's echo is captured and then discarded unchecked.
  testing::internal::CaptureStdout();
  EXPECT_EQ(Eval("vokReadConfig()[\"s:text\"]"), " edge; #mark ");
  EXPECT_EQ(Eval("vokReadConfig()[\"s:n\"]"), "-3");
  testing::internal::GetCapturedStdout();
}

TEST_F(ScriptApiTest, WriteConfigRefusesWhatTheFileCannotHoldAlone) {
  struct Case {
    std::string key;
    std::string value;
    const char* logged;
  };
  // INI_LINE_LIMIT characters, used as a section name and as a value; the line holding it and its
  // key or value is longer than the limit.
  const std::string tooLong(INI_LINE_LIMIT, 'x');
  // Each bad entry is logged and skipped while a:good is still written. The refused keys hold a
  // line break or carriage return, a =, a bracket in the section part, a leading # or ; or a blank
  // in the name, a trailing blank in either part, or an empty part. Expected texts ending in \n
  // check that the logged name is complete.
  const Case cases[] = {
      {"a:two\nlines", "1", "Invalid configuration key name: a:two"},
      {"a:cr\r", "1", "Invalid configuration key name: a:cr"},
      {"a:k=v", "1", "Invalid configuration key name: a:k=v"},
      {"a[b:k", "1", "Invalid configuration key name: a[b:k"},
      {"a]:k", "1", "Invalid configuration key name: a]:k"},
      {"a:#k", "1", "Invalid configuration key name: a:#k"},  // a comment to the reader
      {"a:;k", "1", "Invalid configuration key name: a:;k"},
      {"a: k", "1", "Invalid configuration key name: a: k"},  // the reader trims names
      {"a:k\t", "1", "Invalid configuration key name: a:k\t"},
      {"a :k", "1", "Invalid configuration key name: a :k"},
      {":k", "1", "Invalid configuration key name: :k\n"},
      {"a:", "1", "Invalid configuration key name: a:\n"},
      {"a: \t", "1", "Invalid configuration key name: a: \t\n"},
      {" :k", "1", "Invalid configuration key name:  :k\n"},
      {"", "1", "Invalid configuration key name: \n"},
      {tooLong + ":k", "1", "Invalid configuration key name: xxx"},
      {"a:long", tooLong, "Invalid configuration value specified for key name: a:long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // Each case starts from the same file, so old must be kept and good added every time.
    testsupport::WriteFile(Ini(), "[a]\nold = 1\n");
    // The key and value reach the script as root slots set from C++, so line breaks and tabs need
    // no escaping in script source.
    ScriptVM::GetRootTable().SetValue("key", c.key.c_str());
    ScriptVM::GetRootTable().SetValue("value", c.value.c_str());
    // The script still succeeds: a refused entry is logged, not raised.
    ASSERT_TRUE(Run("local t = { \"a:good\": 2 }; t[key] <- value; vokWriteConfig(t);"));
    EXPECT_EQ(testsupport::ReadFile(Ini()), "\n[a]\nold = 1;\ngood = 2;\n\n");
    EXPECT_NE(Log().find(std::string("] ") + c.logged), std::string::npos) << Log();
  }
}

// Brackets are plain characters in a key's own line.
TEST_F(ScriptApiTest, WriteConfigKeysMayHoldBrackets) {
  testsupport::WriteFile(Ini(), "[game]\n");
  // Brackets in the name part, and a value holding ], are accepted; only brackets in the section
  // part are refused, as the previous test shows.
  ASSERT_TRUE(Run("vokWriteConfig({ \"game:slot[2]\": 7, \"game:k]\": 1, \"game:[x\": \"y]\" });"));
  testing::internal::CaptureStdout();
  const std::string back = Eval("Slots(vokReadConfig())");
  testing::internal::GetCapturedStdout();
  // Slots sorts its keys, and [ sorts before k and s, so game:[x comes first.
  EXPECT_EQ(back, "game:[x=y];game:k]=1;game:slot[2]=7;");
  EXPECT_EQ(Log().find("Invalid configuration key name"), std::string::npos) << Log();
}

// Whatever entry the reader took from the file, a write of another key keeps
// it: lines as long as the reader takes, and keys before any section.
TEST_F(ScriptApiTest, WriteConfigKeepsEveryEntryTheFileHolds) {
  struct Case {
    std::string file;
    const char* written;  // the table written
    const char* key;      // an entry of the file, read back afterwards
    std::string value;
  };
  // In the first case the line "motd=" plus 1017 characters is 1022 long; the second, "motd = "
  // plus 1014 characters and ";", is also 1022.
  const std::string x1017(1017, 'x');
  // A key before any section must still read back as ini:speed after the write adds [game]. In the
  // last case only an empty value is written, which sets nothing.
  const Case cases[] = {
      {"[game]\nmotd=" + x1017 + "\n", "{ \"game:level\": 4 }", "game:motd", x1017},  // the longest line
      {"[game]\nmotd = " + x1017.substr(3) + ";\n", "{ \"game:level\": 4 }", "game:motd", x1017.substr(3)},
      {"[game]\nmotd = \"a;" + x1017.substr(7) + "\"\n", "{ \"game:level\": 4 }", "game:motd",
       "a;" + x1017.substr(7)},
      {"[game]\nmotd = " + x1017.substr(16) + "\n", "{ \"game:level\": 4 }", "game:motd", x1017.substr(16)},
      {"speed=2\n[game]\n", "{ \"game:level\": 4 }", "ini:speed", "2"},
      {"speed=2\n", "{ \"game:level\": 4 }", "ini:speed", "2"},
      {"speed=2\n", "{ \"game:name\": \"\" }", "ini:speed", "2"},  // nothing set: still no section
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.substr(0, 40) + " with " + c.written);
    testsupport::WriteFile(Ini(), c.file);
    ASSERT_TRUE(Run(std::string("vokWriteConfig(") + c.written + ");"));
    ScriptVM::GetRootTable().SetValue("key", c.key);
    testing::internal::CaptureStdout();
    const std::string value = Eval("vokReadConfig()[key]");
    // game:level must read 4 after the writes that set it, and be absent (null) after the one that
    // sets only an empty name.
    const std::string level = Eval("\"game:level\" in vokReadConfig() ? vokReadConfig()[\"game:level\"] : null");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(level, std::string(c.written).find("level") != std::string::npos ? "4" : "null");
  }
  // No case may fail to rewrite the file.
  EXPECT_EQ(Log().find("Failed to update configuration file"), std::string::npos) << Log();
}

}  // namespace
