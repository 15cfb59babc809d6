// Property values to and from their stored form, through a real VM.
#include "world/player/stored_value.h"

#include <gtest/gtest.h>

#include "script/binding/binding.h"
#include "script/script_errors.h"

namespace {

// Each test gets a fresh script VM: SetUp asserts that Init succeeds, and TearDown shuts the VM
// down, so no values carry over from one test to the next.
class StoredValueTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ScriptVM::Init()); }
  void TearDown() override { ScriptVM::Shutdown(); }
  // Wraps the expression as a one-line script and returns what it yields. For example, "-42" is
  // compiled as "return -42;" under the buffer name value.nut and then run.
  SquirrelObject Eval(const std::string& expression) {
    const std::string text = "return " + expression + ";";
    return ScriptVM::RunScript(ScriptVM::CompileBuffer(text.c_str(), "value.nut"));
  }
};

// For each case the value is encoded, its stored type and text are checked, and it is decoded
// again. The result is then compared through its script text, so "true" must come back printing as
// true, not as 1.
TEST_F(StoredValueTest, EachTypeIsStoredAndReadBack) {
  struct Case {
    const char* expression;
    const char* type;
    const char* text;
    const char* readBack;  // the script's text of the value read back
  } cases[] = {
      {"true", "16777224", "1", "true"},
      {"false", "16777224", "0", "false"},
      {"-42", "83886082", "-42", "-42"},
      {"2147483647", "83886082", "2147483647", "2147483647"},
      {"\"a 'quoted'; text\"", "134217744", "a 'quoted'; text", "a 'quoted'; text"},
      {"\"\"", "134217744", "", ""},
      {"0.5", "83886084", "0.5", "0.5"},
      // Containers keep only their text and come back as the integer 0.
      {"[1, 2]", "", nullptr, "0"},
      {"{a = 1}", "", nullptr, "0"},
  };
  for (const Case& c : cases) {
    const SquirrelObject value = Eval(c.expression);
    const StoredValue stored = EncodeStoredValue(value);
    // The stored type is always the decimal text of the VM's own type, so this check covers every
    // case. That includes the containers, whose exact type is not pinned below.
    EXPECT_EQ(stored.type, std::to_string(static_cast<long long>(value.GetType()))) << c.expression;
    // An empty expected type skips the exact comparison, and a null text skips the text check. The
    // container cases rely on both.
    if (*c.type != '\0') {
      EXPECT_EQ(stored.type, c.type) << c.expression;
    }
    if (c.text != nullptr) {
      EXPECT_EQ(stored.text, c.text) << c.expression;
    }
    const SquirrelObject back = DecodeStoredValue(stored.type.c_str(), stored.text.c_str());
    EXPECT_EQ(ScriptValueToString(back), c.readBack) << c.expression;
  }
}

// The comparison is exact equality with no tolerance, so the stored text must carry enough digits
// to rebuild the same float at both very large and very small magnitudes.
TEST_F(StoredValueTest, FloatsComeBackExactly) {
  for (const char* expression : {"1234567.0", "0.1", "-3.4e38", "1.0e-30", "16777217.0", "0.3333333"}) {
    const SquirrelObject value = Eval(expression);
    const StoredValue stored = EncodeStoredValue(value);
    const SquirrelObject back = DecodeStoredValue(stored.type.c_str(), stored.text.c_str());
    // ASSERT ends the test at the first value that does not come back as a float, so ToFloat is
    // never compared on another type.
    ASSERT_EQ(back.GetType(), OT_FLOAT) << expression;
    EXPECT_EQ(back.ToFloat(), value.ToFloat()) << expression << " stored as " << stored.text;
  }
}

// Decoding tolerates malformed text, as these cases show. Leading spaces are skipped, trailing
// junk after a number is ignored, text that does not parse reads as 0 or false, and null text
// reads as 0 or "". A null type still reads "5" back as 5.
TEST_F(StoredValueTest, StoredTextsAreReadLeniently) {
  struct Case {
    const char* type;
    const char* text;
    const char* readBack;
  } cases[] = {
      {"83886082", "  12abc", "12"},   {"83886082", "abc", "0"},       {"83886082", nullptr, "0"},
      {"16777224", "2", "true"},       {"16777224", "x", "false"},     {"83886084", "1.5e1xyz", "15"},
      {"83886084", "junk", "0"},       {"150994976", "7 apples", "7"}, {nullptr, "5", "5"},
      {"134217744", nullptr, ""},
  };
  for (const Case& c : cases) {
    // Null pointers are printed as "null" in the failure message because streaming a null char
    // pointer is not allowed.
    EXPECT_EQ(ScriptValueToString(DecodeStoredValue(c.type, c.text)), c.readBack)
        << (c.type ? c.type : "null") << " " << (c.text ? c.text : "null");
  }
}

}  // namespace
