// The utility functions as scripts call them, through the real engine.
#include "core/utility_script_api.h"

#include "script/engine/binding_fixture.h"
#include "support/test_support.h"

#include <string>

namespace {

// The utility functions are registered after the base engine setup, so every script in these tests
// can call them.
class UtilityScriptTest : public BindingTest {
 protected:
  void SetUp() override {
    BindingTest::SetUp();
    RegisterUtilityScriptAPI();
  }
  // The script value of an expression, as text (bools as true/false).
  std::string Value(const std::string& expression) {
    // Adding the value to an empty string makes the script turn any result into text, so numbers
    // and bools compare as strings.
    return Run(("return \"\" + (" + expression + ");").c_str()).ToString();
  }
};

TEST_F(UtilityScriptTest, BitFunctions) {
  struct Case {
    const char* call;
    const char* result;
  };
  // Bit indexes use only their low five bits, as these cases show: 33 acts as 1, 34 as 2 and -1 as
  // 31. Bit 31 is the sign bit, so setting it gives -2147483648. vokBitAllOn needs every bit of
  // its second argument set in the first, so a zero mask is true.
  const Case cases[] = {
      {"vokBitAllOn(7, 5)", "true"},    {"vokBitAllOn(5, 7)", "false"},   {"vokBitAllOn(5, 0)", "true"},
      {"vokBitAnyOn(4, 3)", "false"},   {"vokBitAnyOn(6, 3)", "true"},    {"vokBitSet(0, 33)", "2"},
      {"vokBitSet(0, 31)", "-2147483648"}, {"vokBitClear(-1, 31)", "2147483647"}, {"vokBitClear(7, 1)", "5"},
      {"vokBitOn(-2147483648, 31)", "true"}, {"vokBitOn(4, 34)", "true"}, {"vokBitOn(4, 1)", "false"},
      {"vokBitToggle(5, 0)", "4"},      {"vokBitToggle(5, 1)", "7"},      {"vokBitToggle(0, -1)", "-2147483648"},
      {"vokBitToggleAll(0)", "-1"},     {"vokBitToggleAll(-2147483648)", "2147483647"},
  };
  for (const Case& c : cases) EXPECT_EQ(Value(c.call), c.result) << c.call;
}

TEST_F(UtilityScriptTest, TypedFunctionsRefuseOtherTypes) {
  // Each call has an argument of the wrong type or a missing one, and all of them are expected to
  // fail with the same error.
  for (const char* call : {"vokBitOn(1.0, 0)", "vokBitSet(1, \"2\")", "vokBitToggleAll()", "vokGetFileName(5)",
                           "vokGetExtension(null)", "vokCopyTextToClipboard(3)"}) {
    EXPECT_EQ(ErrorOf((std::string("return ") + call + ";").c_str()), "Incorrect function argument") << call;
  }
}

TEST_F(UtilityScriptTest, PathPieces) {
  struct Case {
    const char* call;
    const char* result;
  };
  // A backslash is no separator, so "a\" gets a slash appended. An empty path stays empty.
  const Case cases[] = {
      {"vokGetFileName(\"maps/town/hall.txt\")", "hall.txt"}, {"vokGetPath(\"maps/town/hall.txt\")", "maps/town"},
      {"vokGetExtension(\"maps/town/hall.txt\")", ".txt"},   {"vokGetExtension(\"archive.tar.gz\")", ".gz"},
      {"vokGetFileName(\"dir/\")", "."},                      {"vokGetPath(\"hall.txt\")", ""},
      {"vokAppendPathSeparator(\"\")", ""},                   {"vokAppendPathSeparator(\"a/\")", "a/"},
      {"vokAppendPathSeparator(\"a\")", "a/"},                {"vokAppendPathSeparator(\"a\\\\\")", "a\\/"},
  };
  for (const Case& c : cases) EXPECT_EQ(Value(c.call), c.result) << c.call;
  // Without a string argument the previous result comes back.
  EXPECT_EQ(Value("vokAppendPathSeparator(\"maps\")"), "maps/");
  EXPECT_EQ(Value("vokAppendPathSeparator()"), "maps/");
  // A number counts as no string argument.
  EXPECT_EQ(Value("vokAppendPathSeparator(12)"), "maps/");
}

TEST_F(UtilityScriptTest, ClipboardKeepsTheLastTextCopiedIn) {
  // The clipboard starts empty, keeps only the last text copied in, and reading it leaves it
  // unchanged.
  EXPECT_EQ(Value("vokCopyTextFromClipboard()"), "");
  Run("vokCopyTextToClipboard(\"first\"); vokCopyTextToClipboard(\"second line\");");
  EXPECT_EQ(Value("vokCopyTextFromClipboard()"), "second line");
  EXPECT_EQ(Value("vokCopyTextFromClipboard()"), "second line");
}

TEST_F(UtilityScriptTest, VerifyFile) {
  testsupport::ScratchFolder folder;
  testsupport::WriteFile(folder.File("abc.txt"), "abc");
  const std::string file = "\"" + folder.File("abc.txt") + "\"";
  const std::string dir = "\"" + folder.Path() + "\"";
  const std::string missing = "\"" + folder.File("none") + "\"";
  struct Case {
    std::string call;
    const char* result;
  };
  // No path, or an argument that is not a string, gives false. A folder passes the existence check
  // but matches no digest, and the digest must be in lower case.
  const Case cases[] = {
      {"vokVerifyFile()", "false"},
      {"vokVerifyFile(" + file + ")", "true"},
      {"vokVerifyFile(" + file + ", \"900150983cd24fb0d6963f7d28e17f72\")", "true"},
      {"vokVerifyFile(" + file + ", \"900150983CD24FB0D6963F7D28E17F72\")", "false"},
      {"vokVerifyFile(" + missing + ")", "false"},
      {"vokVerifyFile(" + missing + ", \"900150983cd24fb0d6963f7d28e17f72\")", "false"},
      {"vokVerifyFile(" + dir + ")", "true"},
      {"vokVerifyFile(" + dir + ", \"d41d8cd98f00b204e9800998ecf8427e\")", "false"},
      {"vokVerifyFile(42)", "false"},
      {"vokVerifyFile(" + file + ", 42)", "false"},
  };
  for (const Case& c : cases) EXPECT_EQ(Value(c.call), c.result) << c.call;
}

}  // namespace
