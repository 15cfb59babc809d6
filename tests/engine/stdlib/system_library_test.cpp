// The system library through scripts.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "stdlib_vm.h"

namespace sqe::stdlib::testing {
namespace {

TEST(SystemLibrary, ScriptCases) {
  // Sets the variable in this process before the VM is created, so the script's getenv can read
  // it; 1 overwrites any earlier value.
  ASSERT_EQ(setenv("VOK_STDLIB_TEST_VAR", "value 1", 1), 0);
  // system returns the raw wait status, 768 for a shell exiting with 3, which is 3 shifted left by
  // 8 bits. date with the unknown format 'x' still returns a table, clock accepts an extra
  // argument, and collectgarbage(1) prints 0. The 'u' date of 365 days plus 05:01:01 gives 1971,
  // month 0, day 1.
  const ScriptCase cases[] = {
      {"print(getenv(\"VOK_STDLIB_TEST_VAR\") + \" \" + getenv(\"VOK_STDLIB_NO_SUCH_VAR\"))",
       "value 1 (null : 0x(nil))"},
      {"print(getenv(\"VOK_STDLIB_TEST_VAR\\x0000\"))", "(null : 0x(nil))"},
      {"print(system(\"exit 3\") + \" \" + system(\"true\"))", "768 0"},
      {"print(typeof clock() + \" \" + (clock() >= 0) + \" \" + typeof time() + \" \" + (time() > 1600000000))",
       "float true integer true"},
      {"local d = date(86400 * 365 + 3600 * 5 + 61, 'u');"
       "print(d.year + \" \" + d.month + \" \" + d.day + \" \" + d.hour + \" \" + d.min + \" \" + d.sec + \" \" + d.wday + \" \" + d.yday)",
       "1971 0 1 5 1 1 5 0"},
      {"local d = date(); print((d.year >= 2024) + \" \" + (\"yday\" in d))", "true true"},
      {"print(typeof date(0, 'x') + \" \" + typeof clock(1) + \" \" + collectgarbage(1))", "table float 0"},
      {"remove(\"/nonexistent/vok/file\")", "error: remove() failed"},
      {"rename(\"/nonexistent/vok/a\", \"/nonexistent/vok/b\")", "error: rename() failed"},
      {"getenv(1)", "error: parameter 1 has an invalid type 'integer' ; expected: 'string'"},
  };
  StdlibVm vm;
  expect_cases(vm, cases, std::size(cases));
}

// Renames a real file in a temporary directory, then checks that remove rejects a path holding a
// zero byte while the file stays. A plain remove then deletes the file, and TempDir cleans up the
// rest.
TEST(SystemLibrary, RemoveAndRenameFiles) {
  StdlibVm vm;
  TempDir dir;
  dir.write("a.txt", "x");
  const std::string a = dir.file("a.txt");
  const std::string b = dir.file("b.txt");
  // Success prints nothing, so the captured output is empty.
  EXPECT_EQ(vm.run("rename(\"" + a + "\", \"" + b + "\")"), "");
  EXPECT_FALSE(std::ifstream(a).good());
  EXPECT_TRUE(std::ifstream(b).good());
  // A zero byte would make the C library see a different, shorter path.
  EXPECT_EQ(vm.run("remove(\"" + b + "\\x0000.bak\")"), "error: remove() failed");
  // The file is still present, so the zero byte did not shorten the path to b.
  EXPECT_TRUE(std::ifstream(b).good());
  EXPECT_EQ(vm.run("remove(\"" + b + "\")"), "");
  EXPECT_FALSE(std::ifstream(b).good());
}

}  // namespace
}  // namespace sqe::stdlib::testing
