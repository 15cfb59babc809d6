// Language behaviour through short scripts: each case runs a script and
// compares what it prints.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "sqapi.h"

namespace {

// Output of the running script builds up here. capture appends every printed piece, and run_script
// clears it before each run and returns it, so only one script may run through it at a time.
std::string g_out;

// Installed as both the print and the error hook of each VM, so anything the script prints or the
// VM reports through the error hook lands in g_out. Passing fmt straight to vsnprintf requires
// SQChar to be char.
void capture(HSQUIRRELVM, const SQChar *fmt, ...) {
  // vsnprintf cuts any single piece longer than 2047 characters short rather than overrunning the
  // buffer; the joined output in g_out has no such limit.
  char buf[2048];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  // Appending rather than assigning lets the many print calls of one script build a single string.
  g_out += buf;
}

// Compiles and runs src in a VM of its own and returns everything it printed. A compile failure
// yields exactly "<compile error>". A runtime error that escapes the script appends "<error:
// message>" after whatever was printed before it, so a case can check both the output and where
// the failure came.
std::string run_script(const char *src) {
  // Clearing first keeps output from an earlier case out of this one.
  g_out.clear();
  // 64 is the initial stack size. Each case gets a fresh VM, so globals, constants and error
  // handlers set by one script never reach another.
  HSQUIRRELVM v = sq_open(64);
  sq_setprintfunc(v, capture, capture);
  // Refused scripts are expected to print exactly "<compile error>", so compiling with raise-error
  // off must leave nothing of its own in g_out.
  if (SQ_SUCCEEDED(sq_compilebuffer(v, src, -1, "case", SQFalse))) {
    // The compiled closure sits on the stack; the root table pushed above it becomes its single
    // argument, the script's this.
    sq_pushroottable(v);
    // Runs with that one argument and keeps no return value; whatever is left on the stack goes
    // away with the VM.
    if (SQ_FAILED(sq_call(v, 1, SQFalse, SQFalse))) {
      // Pushes the error value. A thrown value that is not a string, such as a table or null, is
      // reported as "?".
      sq_getlasterror(v);
      const SQChar *s = "?";
      if (sq_gettype(v, -1) == OT_STRING) sq_getstring(v, -1, &s);
      g_out += std::string("<error: ") + s + ">";
    }
  } else {
    // Nothing ran, so this marker is the whole output.
    g_out += "<compile error>";
  }
  // Closing frees the VM and every script object. g_out already holds the text, so returning it
  // afterwards is unaffected.
  sq_close(v);
  return g_out;
}

// One script case: name labels a failure, src is the full script and expected is its printed
// output. print adds no separator or newline, so pieces join directly: print(i) for 0, 1 and 2
// gives "012".
struct Case {
  const char *name;
  const char *src;
  const char *expected;
};

// Each row is checked as its own test. Expected texts follow from 32-bit signed integers: in the
// first row 2147483647 + 1 wraps to -2147483648, 1 << 33 gives 2 and -1 >>> 1 gives 2147483647,
// yet dividing -2147483648 by -1 raises "integer overflow" instead of wrapping. The tail-call row
// recurses a million times, against 50000 for plain recursion. The nesting rows expect "Native
// stack overflow" when calls nest through map or thread calls. Rows with try/catch print the
// caught message, so the VM's exact error wording is part of each check.
const Case kCases[] = {
    {"integer wrap and shifts", "print((2147483647 + 1) + \" \" + (1 << 33) + \" \" + (-1 >>> 1) + \" \" + (-256 | 0x0F))",
     "-2147483648 2 2147483647 -241"},
    {"lowest integer divided by -1",
     "local m = -2147483647 - 1; try { m / -1 } catch (e) print(e + \" \"); try { m % -1 } catch (e) print(e)",
     "integer overflow integer overflow"},
    {"float equality is by bits", "print((0.0 == -0.0) + \" \" + (1 == 1.0) + \" \" + (0.1 + 0.2 == 0.3))", "false true true"},
    {"deep recursion", "function d(n) { return n == 0 ? 0 : 1 + d(n - 1); } print(d(50000))", "50000"},
    {"tail calls do not grow the stack", "function t(n) { if (n == 0) return \"done\"; return t(n - 1); } print(t(1000000))",
     "done"},
    {"native nesting limit",
     "function n(k) { if (k == 0) return 0; return [k].map(@(x) n(x - 1))[0]; }\n"
     "print(n(20)); try { n(60); } catch (e) print(\" \" + e)",
     "0 Native stack overflow"},
    {"threads calling threads are bounded too",
     "function mk(n) { return newthread(function() { if (n == 0) return 0; return mk(n - 1).call() + 1; }); }\n"
     "print(mk(100).call()); try { mk(100000).call(); } catch (e) print(\" \" + e)",
     "100 Native stack overflow"},
    {"closures share cells and loops give fresh ones",
     "local fs = []; foreach (i in [1, 2, 3]) { local j = i; fs.append(@() j); }\n"
     "local c = 0; local inc = function() { c++; }; inc(); inc();\n"
     "print(fs[0]() + \"\" + fs[2]() + \" \" + c)",
     "13 2"},
    {"foreach key and value are one variable for the whole loop; body locals are fresh",
     "function g() { yield 1; yield 2; } local fs = []; foreach (v in g()) fs.append(@() v); print(fs[0]() + \" \");\n"
     "local hs = []; foreach (i, v in [1, 2, 3]) { local j = v; hs.append(@() j + \":\" + i); if (i == 1) continue; }\n"
     "print(hs[0]() + \" \" + hs[2]() + \" \");\n"
     "local ks = []; foreach (i, v in [1, 2, 3]) { ks.append(@() v); if (i == 1) break; } print(ks[0]())",
     "(null : 0x(nil)) 1:2 3:2 2"},
    {"for counter is one variable", "local fs = []; for (local i = 0; i < 3; i++) fs.append(@() i); print(fs[0]())", "3"},
    {"compound assignment to an outer local in foreach",
     "local total = 0; local f = function() { foreach (x in [1, 2, 3]) total += x; }; f(); print(total)", "6"},
    {"generators", "function g() { yield 1; yield 2; return 3; } local x = g();\n"
     "print(x.getstatus() + (resume x) + (resume x) + (resume x) + x.getstatus());\n"
     "try { resume x; } catch (e) print(\" \" + e)",
     "suspended123dead resuming dead generator"},
    {"threads", "local t = newthread(function(a) { local b = suspend(a * 2); return b + 1; });\n"
     "print(t.call(5) + \" \" + t.getstatus() + \" \" + t.wakeup(10) + \" \" + t.getstatus());\n"
     "try { t.wakeup(1); } catch (e) print(\" \" + e)",
     "10 suspended 11 idle cannot wakeup a idle thread"},
    {"metamethods", "class V { x = 0; constructor(a) { x = a; } function _add(o) { return V(x + o.x); }\n"
     "function _tostring() { return \"V\" + x; } function _cmp(o) { return x - o.x; } }\n"
     "print((V(1) + V(2)) + \" \" + (V(1) < V(2)) + \" \" + (V(3) <=> V(1)))",
     "V3 true 2"},
    {"_nexti iteration", "class R { function _nexti(i) { return i == null ? 0 : (i < 2 ? i + 1 : null); }\n"
     "function _get(i) { return i * 10; } }\n"
     "foreach (k, v in R()) print(k + \"=\" + v + \" \")",
     "0=0 1=10 2=20 "},
    {"delegate cycle", "local a = {}, b = {}; a.setdelegate(b); try { b.setdelegate(a); } catch (e) print(e)", "delagate cycle"},
    {"locked class", "class C { f = 1; } C(); try { C.g <- 2; } catch (e) print(e); C.m <- function() { return 5; };\n"
     "print(\" \" + C().m())",
     "trying to modify a class that has already been instantiated 5"},
    {"base must be a class", "foreach (b in [1, null]) try { class C extends b {} print(\"made \"); } catch (e) print(e + \"|\")",
     "trying to inherit from a integer|trying to inherit from a null|"},
    {"instance new slot", "class C {} try { C().x <- 1; } catch (e) print(e)", "class instances do not support the new slot operator"},
    {"weak references in slots read through",
     "local t = {}; local h = { r = t.weakref() }; print(typeof h.r + \" \"); t = null; print(h.r == null)", "table true"},
    {"weak references read through in element methods and callbacks",
     "local t = {}; local a = [t.weakref(), t.weakref(), t.weakref()];\n"
     "print(a.find(t) + \" \" + a.map(@(v) typeof v)[0] + \" \" + a.filter(@(i, v) v == t).len() + \" \" + typeof a.top() + \" \"\n"
     "  + typeof a.pop() + \" \" + typeof a.remove(0) + \" \" + typeof { w = t.weakref() }.rawdelete(\"w\"))",
     "0 table 3 weakref weakref table table"},
    {"string and array index errors",
     "try { \"abc\"[-1]; } catch (e) print(e + \"|\"); try { [1][5]; } catch (e) print(e + \"|\");\n"
     "try { \"abc\".slice(2, 1); } catch (e) print(e + \"|\"); try { \"abc\".slice(-5); } catch (e) print(e)",
     "the index '-1' does not exist|the index '5' does not exist|wrong indexes|slice out of range"},
    {"sort compare must return a number",
     "local a = [3, 1, 2]; a.sort(@(x, y) x <=> y); print(a[0] + \"\" + a[2] + \" \");\n"
     "try { a.sort(@(x, y) \"no\"); } catch (e) print(e)",
     "13 numeric value expected as return value of the compare function"},
    {"sort whose compare function clears, shrinks or grows the array",
     "local a = [[0], [1], [2], [3]]; try { a.sort(function(x, y) { a.clear(); return 0; }); } catch (e) print(e + \"|\");\n"
     "local b = [5, 4, 3, 2, 1, 0, 7, 8]; try { b.sort(function(x, y) { b.pop(); return x <=> y; }); } catch (e) print(e + \"|\");\n"
     "local c = [5, 4, 3, 2, 1]; c.sort(function(x, y) { c.append(0); return x <=> y; }); print(c.len() + \"|\");\n"
     "class K { v = 0; constructor(x) { v = x; } function _cmp(o) { ::d.resize(1); return v <=> o.v; } }\n"
     "::d <- [K(3), K(2), K(1)]; try { ::d.sort(); } catch (e) print(e)",
     "array modified during sort|array modified during sort|20|array modified during sort"},
    {"= after an operator: a computed key runs once, with the left side, or not at all when it stops short",
     "local n = 0, t = { x = 1 }, a = 2; local k = function() { n++; return \"x\"; };\n"
     "try { local r = (a == t[k()] = 5); } catch (e) print(e + \" \" + n + \"|\");\n"
     "n = 0; try { local r = (a || t[k()] = 5); } catch (e) print(e + \" \" + n + \"|\");\n"
     "n = 0; local u = { x = 1 }; local r = (a && { x = u }[k()] = 5); print(r + \" \" + u.x + \" \" + n)",
     "trying to set 'bool' 1|trying to set 'integer' 0|5 5 1"},
    {"sort whose compare function puts a value below itself or answers at random ends",
     "local a = [1, 2]; a.sort(@(x, y) x >= y ? -1 : 1); print(a[0] + \"\" + a[1] + \" \");\n"
     "local d = [2, 1, 2, 3, 1, 3, 0]; d.sort(@(x, y) x >= y ? -1 : 1); foreach (x in d) print(x); print(\" \");\n"
     "local b = [3, 1, 4, 1, 5, 9, 2, 6]; b.sort(@(x, y) -1); print(b.len() + \" \");\n"
     "local n = 0, c = [5, 3, 8, 1, 9, 2, 7]; c.sort(function(x, y) { n++; return n % 3 - 1; }); print(c.len())",
     "21 3322110 8 7"},
    {"array callbacks that shrink the array end the walk",
     "local a = [1, 2, 3, 4]; print(a.map(function(x) { a.clear(); return x; }).len() + \" \");\n"
     "local b = [1, 2, 3, 4]; b.apply(function(x) { b.pop(); return x * 10; }); print(b.len() + \" \" + b[0] + \" \");\n"
     "local c = [1, 2, 3, 4]; print(c.reduce(function(x, y) { c.remove(0); return x + y; }) + \" \");\n"
     "local d = [1, 2, 3, 4]; print(d.filter(function(i, x) { d.resize(1); return true; }).len())",
     "1 2 10 7 1"},
    {"arithmetic error texts",
     "try { local z = true % 2; } catch (e) print(e + \"|\"); try { local z = {} + 1; } catch (e) print(e + \"|\");\n"
     "try { local z = -{}; } catch (e) print(e)",
     "arith op % on between 'bool' and 'integer'|arith op + on between 'table' and 'integer'|attempt to negate a table"},
    {"comparison error text", "try { 1 < \"a\" } catch (e) print(e)", "comparison between '1' and 'a'"},
    {"call of a non-callable", "try { local x = 5; x(); } catch (e) print(e)", "attempt to call 'integer'"},
    {"thread that ended after a wakeup can be called again",
     "local t = newthread(function(a, b) { suspend(a); return a + b; }); t.call(1, 2); print(t.wakeup() + \" \");\n"
     "print(t.call(5, 6) + \" \" + t.wakeup())",
     "3 5 11"},
    {"a thread suspends inside the generators it resumes or iterates",
     "function gen() { for (local i = 0; i < 2; i++) { suspend(\"s\" + i); yield i * 10; } return 99; }\n"
     "local t = newthread(function() { local s = \"\"; foreach (k, v in gen()) s += k + \":\" + v + \",\";\n"
     "  local g = (function() { suspend(\"r\"); local w = suspend(\"q\"); yield w; return \"end\"; })();\n"
     "  local a = resume g; return s + a + (resume g) + g.getstatus(); });\n"
     "local r = t.call(); while (t.getstatus() == \"suspended\") { print(r + \" \"); r = t.wakeup(\"W\"); } print(r);\n"
     "local u = newthread(function() { local h = { g = null };\n"
     "  h.g = (function() { h.g = null; suspend(1); throw \"boom\"; yield 0; })();\n"
     "  try { resume h.g; } catch (e) return e; });\n"
     "u.call(); collectgarbage(); print(\" \" + u.wakeup());\n"
     "class K { function _get(k) { return suspend(k); } }\n"
     "try { newthread(function() { return K().foo; }).call(); } catch (e) print(\" \" + e);\n"
     "try { newthread(function() { [1].map(@(x) suspend(x)); }).call(); } catch (e) print(\" \" + e)",
     "s0 s1 r q 0:0,1:10,Wenddead boom stack overflow, cannot resize stack while in  a metamethod"
     " cannot suspend through native calls/metamethods"},
    {"thread call while suspended raises null",
     "local t = newthread(function() { suspend(1); }); t.call(); try { t.call(); } catch (e) print(e == null)", "true"},
    {"a generator shares its captured locals across yields",
     "function g() { local x = 1; yield [@() x, function(v) { x = v; }]; yield x; x = 2; yield 0; }\n"
     "local q = g(); local fs = resume q; fs[1](10); print((resume q) + \" \"); resume q; print(fs[0]())",
     "10 2"},
    {"error inside a generator kills it",
     "function g() { yield 1; throw \"bad\"; } local x = g(); resume x; try { resume x; } catch (e) print(e + \" \" + x.getstatus())",
     "bad dead"},
    {"error handler sees the generator that threw",
     "seterrorhandler(function(e) { print(getstackinfos(2).func + \" \" + getstackinfos(3).func); });\n"
     "function g() { yield 1; throw \"x\"; } function use() { local q = g(); resume q; resume q; }\n"
     "try { use.call(this); } catch (e) print(\" \" + e);\n"
     "function quiet() { try { foreach (v in g()) {} } catch (e) print(\" caught\"); } quiet.call(this)",
     "g use x caught"},
    {"bindenv is weak",
     "local e = { n = 1 }; local f = (function() { return this; }).bindenv(e); print((f() == e) + \" \"); e = null; print(f() == null)",
     "true true"},
    {"constants reach compilestring", "const LIMIT = 7; print(compilestring(\"return LIMIT * 2\")())", "14"},
    {"switch falls through", "foreach (v in [1, 2, 3]) switch (v) { case 1: print(\"a\"); case 2: print(\"b\"); break; default: print(\"c\"); }",
     "abbc"},
    {"try inside loops with break and continue",
     "local s = \"\"; for (local i = 0; i < 4; i++) { try { if (i == 1) continue; if (i == 3) break; s += i; } catch (e) {} }\n"
     "try { throw \"after\"; } catch (e) s += e; print(s)",
     "02after"},
    {"counted loops step and test together",
     "for (local i = 0; i < 3; i++) print(i); for (local i = 5; i > 2; i--) print(i);\n"
     "for (local i = 0; i <= 0; i++) print(\"z\"); for (local i = 0; i < 0; i++) print(\"never\");\n"
     "local n = 2.5; for (local i = 0; i < n; i++) print(i); for (local i = 0.5; i < 3; i++) print(i);\n"
     "for (local i = 0; i < 10; i += 1) { if (i == 2) continue; if (i == 4) break; print(i); }\n"
     "for (local i = 2147483646; i > 0; i++) print(\" \" + i);",
     "012543z0120.51.52.5013 2147483646 2147483647"},
    {"integers as text", "print(0 + \"|\" + (-5) + \"|\" + 2147483647 + \"|\" + (-2147483647 - 1) + \"|\" + 10 + \"|\" + (-10).tostring())",
     "0|-5|2147483647|-2147483648|10|-10"},
    {"break out of a switch closes the captured locals of its case",
     "local fs = []; foreach (i in [1, 2]) switch (i) { case 1: local q = i * 10; fs.append(@() q); break; }\n"
     "switch (0) { default: local r = 7; fs.append(@() r); break; } local z = 99; print(fs[0]() + \" \" + fs[1]())",
     "10 7"},
    {"long operator chains compile",
     "local chain = function(op) { local s = \"\"; for (local i = 0; i < 400; i++) s += op + \"a\"; return s; };\n"
     "foreach (op in [\"+\", \"&&\", \"|\"]) print(compilestring(\"local a = 1; local b = a\" + chain(op) + \"; return [b, a\" + chain(op) + \"]\")()[1] + \" \")",
     "401 1 1 "},
    {"counted loop whose counter stops being a number",
     "try { for (local i = 0; i < 3; i++) i = \"s\"; } catch (e) print(e)", "comparison between 's1' and '3'"},
    {"long joined strings are interned like any other",
     "class T { function _tostring() { return \"T\"; } }\n"
     "local build = function() { local s = \"\"; for (local i = 0; i < 40; i++) { s += i; s += 0.5; s += true; s += T(); } return s; };\n"
     "local x = build(), y = build(); local t = {}; t[x] <- 1;\n"
     "print(x.len() + \" \" + (x == y) + \" \" + (y in t) + \" \" + x.slice(0, 16) + \" \" + x.slice(-9) + \" \" + (null + \"|\"))",
     "390 true true 00.5trueT10.5tru 90.5trueT (null : 0x(nil))|"},
    {"one call site on arrays, strings and tables",
     "local a = []; for (local i = 0; i < 5; i++) a.append(i); local out = \"\";\n"
     "foreach (o in [a, \"abc\", { len = @() 99 }, a]) out += o.len() + \" \";\n"
     "try { a.nosuch(); } catch (e) out += e + \"|\"; try { a.append(); } catch (e) out += e; print(out)",
     "5 3 99 5 the index 'nosuch' does not exist|wrong number of parameters"},
    {"a local callee is the value it had before the arguments ran",
     "local a = @(x) \"a\" + x, b = @(x) \"b\" + x; local f = a;\n"
     "print(f((f = b, 1)) + f(2) + \" \"); f = a;\n"
     "local g = function() { f = b; return 7; }; print(f(g()) + f(5))",
     "a1b2 a7b5"},
};

// Parameterized fixture: each Case in kCases becomes one test instance.
class Script : public ::testing::TestWithParam<Case> {};

// GetParam returns this instance's Case. Streaming c.name into the failure message identifies the
// row, since instances are otherwise named by their index.
TEST_P(Script, PrintsExpectedOutput) {
  // The reference points into kCases, which lives for the whole run.
  const Case &c = GetParam();
  EXPECT_EQ(run_script(c.src), c.expected) << c.name;
}

// ValuesIn expands the array, so adding a row to kCases adds a test with no other change.
INSTANTIATE_TEST_SUITE_P(Cases, Script, ::testing::ValuesIn(kCases));

// Concatenates n copies of s; an n of zero or less gives an empty string.
std::string repeat(const std::string &s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Nesting is bounded only by one function's registers: ten thousand levels
// compile and run (the compiler recurses on a stack sized for its bound), and
// deeper input is refused with an error, never a native stack overflow.
TEST(Script, DeepNestingCompilesOrIsRefused) {
  // Every size below is derived from n, so changing it rescales all cases together; the flat sum,
  // for instance, has n additions and prints n + 1.
  const int n = 10000;
  // Pairs a generated script with its exact output. In order: a flat sum of n additions of a (1 +
  // 10000 = 10001), an if/else-if chain, n chained .t lookups on a table that holds itself, n/2
  // nested immediately called functions, n nested ternaries and n nested blocks. The last two, n
  // nested parenthesized sums and 20n unclosed brackets, must both be refused.
  struct Deep {
    std::string src;
    std::string expected;
  } cases[] = {
      {"local a = 1; print(a" + repeat(" + a", n) + ")", "10001"},
      {"local x = " + std::to_string(n - 1) + ", r = -1; if (x == 0) r = 0;\n" +
           [n] {
             // Builds the else-if branches for 1 through n-1. x is set to n-1, so only the final
             // branch matches, and the whole chain is walked before r becomes 9999.
             std::string s;
             // Each line tests x against one value and sets r to it, for example "else if (x == 3)
             // r = 3;".
             for (int i = 1; i < n; ++i) s += "else if (x == " + std::to_string(i) + ") r = " + std::to_string(i) + ";\n";
             return s;
           }() +
           "print(r)",
       std::to_string(n - 1)},
      {"local t = {}; t.t <- t; print(t" + repeat(".t", n) + " == t)", "true"},
      {"print(" + repeat("(function() { return ", n / 2) + "1" + repeat("; })()", n / 2) + ")", "1"},
      {"local x = 1; print(" + repeat("x ? 1 : ", n) + "0)", "1"},
      {repeat("{", n) + "print(1)" + repeat("}", n), "1"},
      {"return " + repeat("(1 + ", n) + "1" + repeat(")", n), "<compile error>"},
      {"return " + repeat("[", 20 * n), "<compile error>"},
  };
  // Only the first 60 characters of a failing source are printed, since the generated scripts run
  // to tens of thousands of characters.
  for (const Deep &c : cases) EXPECT_EQ(run_script(c.src.c_str()), c.expected) << c.src.substr(0, 60);
}

}  // namespace
