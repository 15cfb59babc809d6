// The math and system libraries through scripts.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "stdlib_vm.h"

namespace sqe::stdlib::testing {
namespace {

// Every case runs in one VM in order, so the seeding done in one case stays in effect for later
// ones. The expected text shows that abs of the smallest 32-bit integer comes back unchanged as
// -2147483648, while abs of a float yields an integer.
TEST(MathLibrary, ScriptCases) {
  const ScriptCase cases[] = {
      {"print(sqrt(16) + \" \" + typeof sqrt(16) + \" \" + floor(-2.5) + \" \" + typeof ceil(1) + \" \" + fabs(-3))",
       "4 float -3 float 3"},
      {"print(sin(0) + \" \" + cos(0) + \" \" + tan(0) + \" \" + asin(1) + \" \" + acos(1) + \" \" + atan(1))",
       "0 1 0 1.5708 0 0.785398"},
      {"print(exp(0) + \" \" + log(1) + \" \" + log10(1000) + \" \" + atan2(1, 1) + \" \" + pow(2, 10))",
       "1 0 3 0.785398 1024"},
      // 32-bit single precision: the float keeps 24 bits
      {"print(pow(2, 24) + 1 == pow(2, 24))", "true"},
      {"print(abs(-5) + \" \" + abs(-2147483647 - 1) + \" \" + abs(-2.9) + \" \" + typeof abs(1.5))",
       "5 -2147483648 2 integer"},
      {"print(typeof PI + \" \" + (PI > 3.14159 && PI < 3.1416) + \" \" + RAND_MAX)", "float true 2147483647"},
      {"srand(42); local a = [rand(), rand()]; srand(42); print((a[0] == rand() && a[1] == rand()) + \"\")",
       "true"},
      {"local ok = true; for (local i = 0; i < 50; i++) { local r = rand(); ok = ok && r >= 0 && r <= RAND_MAX }"
       "print(ok)",
       "true"},
      {"sqrt(\"4\")", "error: parameter 1 has an invalid type 'string' ; expected: 'integer|float'"},
      {"pow(1)", "error: wrong number of parameters"},
      {"sin()", "error: wrong number of parameters"},
  };
  // A single VM carries all the cases, and each run clears the captured output before it compiles.
  StdlibVm vm;
  expect_cases(vm, cases, std::size(cases));
}

// Seeds the first VM and records its first draw, then seeds the second VM with the same value. The
// extra draws on the first VM in between must not shift the second VM's sequence, so the second
// VM's first draw equals the recorded one.
TEST(MathLibrary, EachVmHasItsOwnRandomSequence) {
  StdlibVm first;
  StdlibVm second;
  first.run("srand(9)");
  const std::string expected = first.run("print(rand())");
  second.run("srand(9)");
  first.run("rand(); rand()");  // draws on the first VM do not disturb the second
  EXPECT_EQ(second.run("print(rand())"), expected);
}

TEST(SystemLibrary, ScriptCases) {
  // The variable is set in this process before the VM exists, so the script's getenv can read it,
  // and the last argument 1 replaces any earlier value.
  ASSERT_EQ(setenv("VOK_STDLIB_TEST_VAR", "value 1", 1), 0);
  // A missing name prints null, and so does a name followed by a zero byte. system returns 3 for a
  // shell exiting with 3. With 'u', 365 days plus 5 h 1 min 1 s after the epoch breaks down into
  // year 1971, month 0, day 1, 05:01:01, with yday 0, so months and year days count from 0.
  const ScriptCase cases[] = {
      {"print(getenv(\"VOK_STDLIB_TEST_VAR\") + \" \" + getenv(\"VOK_STDLIB_NO_SUCH_VAR\"))",
       "value 1 (null : 0x(nil))"},
      {"print(getenv(\"VOK_STDLIB_TEST_VAR\\x0000\"))", "(null : 0x(nil))"},
      {"print(system(\"exit 3\") + \" \" + system(\"true\"))", "3 0"},
      {"print(typeof clock() + \" \" + (clock() >= 0) + \" \" + typeof time() + \" \" + (time() > 1600000000))",
       "float true integer true"},
      {"local d = date(86400 * 365 + 3600 * 5 + 61, 'u');"
       "print(d.year + \" \" + d.month + \" \" + d.day + \" \" + d.hour + \" \" + d.min + \" \" + d.sec + \" \" + d.wday + \" \" + d.yday)",
       "1971 0 1 5 1 1 5 0"},
      {"local d = date(); print((d.year >= 2024) + \" \" + (\"yday\" in d))", "true true"},
      {"date(0, 'x')", "error: invalid date format"},
      {"remove(\"/nonexistent/vok/file\")", "error: remove() failed"},
      {"rename(\"/nonexistent/vok/a\", \"/nonexistent/vok/b\")", "error: rename() failed"},
      {"getenv(1)", "error: parameter 1 has an invalid type 'integer' ; expected: 'string'"},
  };
  StdlibVm vm;
  expect_cases(vm, cases, std::size(cases));
}

// Renames a real file inside a temporary directory, checks that remove refuses a path holding a
// zero byte, and then deletes the file with a plain remove. The TempDir destructor clears whatever
// is left.
TEST(SystemLibrary, RemoveAndRenameFiles) {
  StdlibVm vm;
  TempDir dir;
  dir.write("a.txt", "x");
  const std::string a = dir.file("a.txt");
  const std::string b = dir.file("b.txt");
  // A successful call prints nothing, so the captured output is empty.
  EXPECT_EQ(vm.run("rename(\"" + a + "\", \"" + b + "\")"), "");
  EXPECT_FALSE(std::ifstream(a).good());
  EXPECT_TRUE(std::ifstream(b).good());
  // A zero byte would make the C library see a different, shorter path.
  EXPECT_EQ(vm.run("remove(\"" + b + "\\x0000.bak\")"), "error: remove() failed");
  // The file still exists, which shows the path was not cut short at the zero byte.
  EXPECT_TRUE(std::ifstream(b).good());
  EXPECT_EQ(vm.run("remove(\"" + b + "\")"), "");
  EXPECT_FALSE(std::ifstream(b).good());
}

}  // namespace
}  // namespace sqe::stdlib::testing
