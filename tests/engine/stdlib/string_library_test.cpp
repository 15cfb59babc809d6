// The string library: format, strip/lstrip/rstrip, split and regexp, through
// scripts and sqstd_format.
#include <iterator>
#include <string>

#include "stdlib_vm.h"

namespace sqe::stdlib::testing {
namespace {

// Arguments are converted to each conversion's type. %u prints -1 as 4294967295, %c turns 65 into
// A, %d on 2.9 prints 2, and %.1f on 2 prints 2.0. %s stops at an embedded zero byte, and
// arguments that the format does not use are ignored.
TEST(StringLibrary, FormatCases) {
  // A format that ends at %, or that has an unknown conversion and no argument left, reports
  // missing parameters first. Given an argument, the same unknown conversion is an invalid format,
  // as are length modifiers, * and %n. A width or precision of 100, or twenty flags, each exceed
  // their limit.
  const ScriptCase cases[] = {
      {"print(format(\"[%d|%5d|%-3d|%03d|%+d|%x|%X|%o|%c|%u]\", 1, 2, 3, 4, 5, 255, 255, 8, 65, -1))",
       "[1|    2|3  |004|+5|ff|FF|10|A|4294967295]"},
      {"print(format(\"%s-%5s-%.1s\", \"ab\", \"cd\", \"ef\"))", "ab-   cd-e"},
      {"print(format(\"%s|\", \"a\\x0000b\"))", "a|"},
      {"print(format(\"%.2f %e %g %d %.1f\", 3.14159, 1000.0, 0.5, 2.9, 2))",
       "3.14 1.000000e+03 0.5 2 2.0"},
      {"print(format(\"100%% %s\", \"done\") + format(\"\"))", "100% done"},
      {"print(format(\"%d\", 1, \"extra\", []))", "1"},
      // the errors a script's format string can cause
      {"format(\"%d %d\", 1)", "error: not enough paramters for the given format string"},
      {"format(\"abc%\")", "error: not enough paramters for the given format string"},
      {"format(\"%y\")", "error: not enough paramters for the given format string"},
      {"format(\"%y\", 1)", "error: invalid format"},
      {"format(\"%ld\", 1)", "error: invalid format"},
      {"format(\"%*d\", 1, 2)", "error: invalid format"},
      {"format(\"%n\", 1)", "error: invalid format"},
      {"format(\"%100d\", 1)", "error: width format too long"},
      {"format(\"%.100f\", 1)", "error: precision format too long"},
      {"format(\"%--------------------d\", 1)", "error: format too long"},
      {"format(\"%s\", 1)", "error: string expected for the specified format"},
      {"format(\"%d\", \"1\")", "error: integer expected for the specified format"},
      {"format(\"%x\", true)", "error: integer expected for the specified format"},
      {"format(\"%f\", null)", "error: float expected for the specified format"},
      {"format()", "error: wrong number of parameters"},
      {"format(1)", "error: parameter 1 has an invalid type 'integer' ; expected: 'string'"},
  };
  StdlibVm vm;
  expect_cases(vm, cases, std::size(cases));
}

// The strip functions remove \v, \f and \r as well as spaces, tabs and newlines. split treats each
// character of its second argument as a separator and drops empty pieces, so "a,,b;c" with ",;"
// gives three pieces, ",," gives none, and the print concatenates 3 with them to show 3abc.
TEST(StringLibrary, StripAndSplitCases) {
  const ScriptCase cases[] = {
      {"print(\"[\" + strip(\" \\t a b \\n\") + \"][\" + lstrip(\"  a \") + \"][\" + rstrip(\" a  \") + \"]\")",
       "[a b][a ][ a]"},
      {"print(strip(\"\").len() + strip(\" \\v\\f\\r \").len())", "0"},
      {"local p = split(\"a,,b;c\", \",;\"); print(p.len() + p[0] + p[1] + p[2])", "3abc"},
      {"print(split(\"\", \",\").len() + \" \" + split(\",,\", \",\").len() + \" \" + split(\"x\", \",\")[0])",
       "0 0 x"},
      {"split(\"abc\", \"\")", "error: empty separators string"},
      {"strip(1)", "error: parameter 1 has an invalid type 'integer' ; expected: 'string'"},
  };
  StdlibVm vm;
  expect_cases(vm, cases, std::size(cases));
}

// match needs the whole subject. search returns a table with begin and end, or null, and takes an
// optional start offset. capture lists the whole match first and then each group. In "t 12-345"
// the spans 2-8, 2-4 and 5-8 print as 28 24 58 because the numbers are concatenated.
TEST(StringLibrary, RegexpCases) {
  // An optional group that took no part reports 0,0. In a*(b) on "aab" the whole match ends at 3,
  // yet group 1 reads 00. Wrapping "a" in 300 parentheses exceeds the nesting limit. A subclass
  // whose constructor skips the base one holds no pattern, and calling match on an unrelated
  // instance fails the type tag check.
  const ScriptCase cases[] = {
      {"local r = regexp(\"[a-z]+\"); print(typeof r + r.match(\"abc\") + r.match(\"abC\") + r.match(\"\"))",
       "regexptruefalsefalse"},
      {"local m = regexp(\"\\\\d+\").search(\"ab12cd34\"); print(m.begin + \"-\" + m.end)", "2-4"},
      {"local m = regexp(\"\\\\d+\").search(\"ab12cd34\", 4); print(m.begin + \"-\" + m.end)", "6-8"},
      {"print((regexp(\"x\").search(\"abc\") == null) + \" \" + (regexp(\"a\").search(\"abc\", 9) == null))",
       "true true"},
      {"local c = regexp(\"(\\\\d+)-(\\\\d+)\").capture(\"t 12-345\");"
       "print(c.len() + \" \" + c[0].begin + c[0].end + \" \" + c[1].begin + c[1].end + \" \" + c[2].begin + c[2].end)",
       "3 28 24 58"},
      {"local c = regexp(\"(a)(b)?c\").capture(\"ac\"); print(c[2].begin + \",\" + c[2].end)", "0,0"},
      {"print(regexp(\"x\").capture(\"abc\") == null)", "true"},
      {"print(regexp(\"(a)(b)?c\").subexpcount() + \" \" + regexp(\"(?:a)b\").subexpcount())", "3 1"},
      // the no-backtracking rules scripts depend on
      {"print(regexp(\"a*a\").match(\"aaa\") + \" \" + regexp(\"a|ab\").match(\"ab\"))", "false false"},
      {"local m = regexp(\"a.*b\").search(\"aXbYb\"); print(m.end)", "3"},
      {"local c = regexp(\"a*(b)\").capture(\"aab\"); print(c[0].end + \" \" + c[1].begin + c[1].end)",
       "3 00"},
      {"print(regexp(\"\\\\bfoo\\\\b\").search(\"a foo b\") == null)", "true"},
      // patterns that do not compile
      {"regexp(\"(ab\")", "error: expected paren"},
      {"regexp(\"a{2\")", "error: , or } expected"},
      {"regexp(\"[z-a]\")", "error: invalid range"},
      {"regexp(\"[a-]\")", "error: invalid range"},
      {"regexp(\"[ab\")", "error: letter expected"},
      {"regexp(\"\")", "error: empty pattern"},
      {"local p = \"a\"; for (local i = 0; i < 300; i++) p = \"(\" + p + \")\"; regexp(p)",
       "error: too many nested groups"},
      {"print(typeof regexp(\"*a\") + typeof regexp(\"a\\\\\"))", "regexpregexp"},
      // instances that hold no compiled pattern, clones and foreign calls
      {"local c = clone regexp(\"b+\"); print(c.match(\"bb\"))", "true"},
      {"class R extends regexp { constructor() {} } R().match(\"x\")", "error: invalid regexp"},
      {"class C {} regexp.match.call(C(), \"x\")", "error: invalid type tag"},
  };
  StdlibVm vm;
  expect_cases(vm, cases, std::size(cases));
}

// Formats from the host, with the format string at -3 and its two arguments above it. The text
// comes back through size and text and is not pushed, so the stack top stays at 3.
TEST(StringLibrary, HostFormat) {
  StdlibVm vm;
  HSQUIRRELVM v = vm.vm();
  sq_pushstring(v, "%s=%d", -1);
  sq_pushstring(v, "n", -1);
  sq_pushinteger(v, 7);
  SQInteger size = 0;
  SQChar* text = nullptr;
  ASSERT_EQ(sqstd_format(v, -3, &size, &text), SQ_OK);
  EXPECT_EQ(std::string(text, static_cast<std::size_t>(size)), "n=7");
  EXPECT_EQ(sq_gettop(v), 3);
  // After the integer is popped, only "n" is left for two conversions, so formatting from index 1
  // runs short and returns SQ_ERROR with the message stored as the VM's last error.
  sq_poptop(v);
  EXPECT_EQ(sqstd_format(v, 1, &size, &text), SQ_ERROR);
  EXPECT_EQ(vm.last_error(), "not enough paramters for the given format string");
  // Empties the stack so that nothing pushed here remains when the VM closes.
  sq_settop(v, 0);
}

}  // namespace
}  // namespace sqe::stdlib::testing
