// Localized string lookups on real strings databases, natively and as scripts
// call them through the real engine.
#include "db/localized_strings.h"

#include "db/database.h"
#include "db/game_folder.h"
#include "script/engine/binding_fixture.h"

#include <memory>
#include <string>

namespace {

class LocalizedStringsTest : public BindingTest {
 protected:
  void SetUp() override {
    BindingTest::SetUp();
    folder_ = std::make_unique<dbtest::GameFolder>();
    // Database 4: two languages; a name with "_" listed after one that its
    // wildcard reading matches; a name that is literally "ti%", listed after
    // one that its wildcard reading matches.
    dbtest::RunOnFile(folder_->File("strings_u.db"),
                      "INSERT INTO language VALUES (1, 'English'), (2, 'Deutsch');"
                      "INSERT INTO string VALUES (1, 'Title'), (2, 'only_u'), (3, 'menuXtitle'),"
                      " (4, 'menu_title'), (5, 'it''s'), (6, 'ti%'), (7, 'Welcome back');"
                      "INSERT INTO Localization VALUES (1, 1, 'U title'), (1, 2, 'U Titel'), (2, 1, 'from u'),"
                      " (3, 1, 'X'), (4, 1, 'Menu'), (5, 1, 'apostrophe'), (6, 1, 'percent'), (7, 1, 'Welcome');");
    // Database 6: Title in language 1 only; "both" in languages 1 and 3.
    dbtest::RunOnFile(folder_->File("strings_s.db"),
                      "INSERT INTO string VALUES (1, 'Title'), (2, 'both');"
                      "INSERT INTO Localization VALUES (1, 1, 'S title'), (2, 3, 'S three'), (2, 1, 'S one');");
    ASSERT_EQ(OpenDatabases(folder_->Settings()), 0);
    RegisterStringsScriptAPI();
  }
  void TearDown() override {
    folder_.reset();
    BindingTest::TearDown();
  }

 private:
  std::unique_ptr<dbtest::GameFolder> folder_;
};

TEST_F(LocalizedStringsTest, LookupFallsBackByLanguageThenDatabase) {
  struct Case {
    const char* name;
    int language;
    int database;
    const char* text;
  };
  const Case cases[] = {
      {"Title", 0, 0, "S title"},       // the default database is 6 once the databases are open
      {"Title", 2, 0, "S title"},       // no language-2 text in 6: its language-1 text
      {"title", 2, DB_STRINGS, "U Titel"},
      {"both", 3, 6, "S three"},        {"both", 2, 6, "S one"}, {"both", 1, 6, "S one"},
      {"only_u", 0, 0, "from u"},       // missing from 6: found in 4
      {"only_u", 7, 6, "from u"},       // both fallbacks at once
      {"Title", 1, DB_CLIENT_STRINGS, "U title"},  // a database that is not open counts as empty
      {"it's", 1, 0, "apostrophe"},
      {"missing", 1, 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetLocalizedString(c.name, c.language, c.database), c.text)
        << c.name << " " << c.language << " " << c.database;
  }
}

// A row whose name equals the name (letters in any case) comes first; only
// without one does the name act as a LIKE pattern, whose first row wins.
TEST_F(LocalizedStringsTest, AnExactNameComesFirstThenTheNameAsAPattern) {
  struct Case {
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      {"menu_title", "Menu"}, {"MENU_TITLE", "Menu"},  {"menuXtitle", "X"}, {"menu%", "X"},
      {"menu_titl_", "X"},    {"ti%", "percent"},      {"TI%", "percent"},  {"tiX", ""},
      {"%", "U title"},       {"wE%", "Welcome"},      {"_", ""},           {"\\", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(GetLocalizedString(c.name, 1, DB_STRINGS), c.text) << c.name;
  EXPECT_EQ(GetLanguageId("english"), 1);
  EXPECT_EQ(GetLanguageId("Deu%"), 2);
  EXPECT_EQ(GetLanguageName(2), "Deutsch");
  EXPECT_EQ(GetLanguageName(9), "");
}

TEST_F(LocalizedStringsTest, ScriptFunctionsAndConstants) {
  struct Case {
    const char* expression;
    const char* value;
  };
  const Case cases[] = {
      {"vokGetString(\"Title\")", "S title"},
      {"vokGetString(\"We%\")", "Welcome"},  // not in database 6: the pattern finds it in 4
      {"vokGetString(\"title\", 2, vokSTRINGS_DB)", "U Titel"},
      {"vokGetString(\"both\", 3)", "S three"},
      {"vokGetString(42)", ""},
      {"vokGetString(\"Title\", \"2\")", ""},
      {"vokGetString(\"Title\", 1, 4.0)", ""},
      {"vokGetString()", ""},
      {"vokGetString(\"Title\", 1, 4, 5)", ""},
      {"vokGetDefaultLanguage()", "1"},
      {"vokGetNumSupportedLanguages()", "2"},
      {"vokIsLanguageSupported(2)", "true"},
      {"vokIsLanguageSupported(9)", "false"},
      {"vokSTRINGS_DB + \",\" + vokCLIENT_STRINGS_DB + \",\" + vokSERVER_STRINGS_DB", "4,5,6"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(Run((std::string("return \"\" + (") + c.expression + ");").c_str()).ToString(), c.value)
        << c.expression;
  }
  EXPECT_EQ(ErrorOf("return vokIsLanguageSupported(\"2\");"), "Incorrect function argument");
  EXPECT_EQ(Run("return typeof vokGetString(42);").ToString(), std::string("string"));
}

}  // namespace
