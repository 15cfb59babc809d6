/*
 * Checks the parser by parsing each snippet with ParseText and comparing the space-separated dumps
 * of its top-level statements, or the error with its line, against an expected string. The cases
 * are grouped by precedence, literals, functions, classes, statements, statement separation and
 * errors. A few plain tests read the Ast or CompileError directly to check the error column, the
 * implicit main function and the lines stored on nodes. DeepNesting builds very large inputs
 * inside each test. It expects each input either to parse or to be refused with a "nested too
 * deeply" message.
 */
#include "front_test_util.h"

#include <gtest/gtest.h>

#include <string>

namespace vok::engine::front {
namespace {

using testing::ParseText;

// One table row: a source snippet and the text ParseText must return for it.
struct ParseCase {
  const char* source;
  const char* expected;  // statement dumps, or "error: MESSAGE @LINE"
};

// gtest finds this overload by argument-dependent lookup when it prints a case, so a failing row
// shows at most 48 characters of its source on one line.
void PrintTo(const ParseCase& c, std::ostream* os) { testing::PrintSource(c.source, os); }

class ParserCases : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParserCases, Parses) {
  // The full source goes into the failure message because the printed parameter is shortened.
  EXPECT_EQ(ParseText(GetParam().source), GetParam().expected) << "source: " << GetParam().source;
}

// Dumps are prefix forms with every operator node in parentheses, so "1 + 2 * 3" reads (+ 1 (* 2
// 3)). Arithmetic, shift and comparison operators group to the left; ||, &&, ?: and the assignment
// operators group to the right. Prefix operators such as typeof, !, ~, clone and resume bind
// tighter than any binary operator, and member access, indexing and calls bind tighter still. "- -
// x" stays two negations because x is not a literal that could absorb the sign.
INSTANTIATE_TEST_SUITE_P(
    Precedence, ParserCases,
    ::testing::Values(
        ParseCase{"1 + 2 * 3", "(+ 1 (* 2 3))"},
        ParseCase{"1 - 2 - 3", "(- (- 1 2) 3)"},
        ParseCase{"a / b % c * d", "(* (% (/ a b) c) d)"},
        ParseCase{"a << 1 + 2 >>> b >> c", "(>> (>>> (<< a (+ 1 2)) b) c)"},
        ParseCase{"a < b == c >= d", "(== (< a b) (>= c d))"},
        ParseCase{"a <=> b != c", "(!= (<=> a b) c)"},
        // bitwise operators bind looser than equality
        ParseCase{"1 & 3 == 3", "(& 1 (== 3 3))"},
        ParseCase{"a | b ^ c & d", "(| a (^ b (& c d)))"},
        // in/instanceof sit with &&, looser than ==
        ParseCase{"\"a\" in t == true", "(in \"a\" (== t true))"},
        ParseCase{"a in b in c", "(in (in a b) c)"},
        ParseCase{"a && b in c", "(&& a (in b c))"},
        ParseCase{"a in b && c", "(&& (in a b) c)"},
        ParseCase{"x instanceof C || y", "(|| (instanceof x C) y)"},
        ParseCase{"a || b && c | d", "(|| a (&& b (| c d)))"},
        ParseCase{"a || b || c", "(|| a (|| b c))"},
        ParseCase{"a && b && c", "(&& a (&& b c))"},
        ParseCase{"c ? a : b ? d : e", "(? c a (? b d e))"},
        ParseCase{"c || d ? x = 1 : y = 2", "(? (|| c d) (= x 1) (= y 2))"},
        ParseCase{"x = c ? 1 : 2", "(= x (? c 1 2))"},
        ParseCase{"a = b <- c += 1", "(= a (<- b (+= c 1)))"},
        ParseCase{"a -= 1, b *= 2, c /= 3, d %= 4", "(, (-= a 1) (*= b 2) (/= c 3) (%= d 4))"},
        ParseCase{"typeof 1 + 2", "(+ (typeof 1) 2)"},
        ParseCase{"!a == b", "(== (! a) b)"},
        ParseCase{"~a.b * -c[1]", "(* (~ (. a b)) (- ([] c 1)))"},
        ParseCase{"clone a.b(1)", "(clone (call (. a b) 1))"},
        ParseCase{"resume g + 1", "(+ (resume g) 1)"},
        ParseCase{"delete a.b", "(delete (. a b))"},
        ParseCase{"a++ + ++b - c-- - --d", "(- (- (+ (post++ a) (pre++ b)) (post-- c)) (pre-- d))"},
        ParseCase{"- - x", "(- (- x))"}));

// A minus right before a number literal is folded into it, even through parentheses, so "- -5"
// folds twice back to 5. Floats dump with an f suffix, and a zero byte in a string dumps as \x00.
// Array items and call arguments may be separated by spaces alone and may end with a trailing
// comma. Table keys written as a name, as [expr], or as "string": all dump as key and value pairs.
// A function member uses its own name as its key.
INSTANTIATE_TEST_SUITE_P(
    Literals, ParserCases,
    ::testing::Values(
        // a minus before a number literal is folded into it
        ParseCase{"-5, -0x10, -1.5, - -5", "(, -5 -16 -1.5f 5)"},
        ParseCase{"-2147483648, -(2147483647)", "(, -2147483648 -2147483647)"},
        ParseCase{"-'a'", "-97"},
        ParseCase{"null, true, false, this, base, ::x", "(, null true false this base ::x)"},
        ParseCase{"\"a\\0b\"", "\"a\\x00b\""},
        ParseCase{"[1, 2 3,]", "(array 1 2 3)"},
        ParseCase{"[]", "(array)"},
        ParseCase{"x = {a = 1, [2] = 3 \"k\": 4, function f() {}, constructor() {} }",
                  "(= x (table (\"a\" 1) (2 3) (\"k\" 4) (\"f\" (function f () (block))) "
                  "(\"constructor\" (function constructor () (block)))))"},
        ParseCase{"x = {}", "(= x (table))"},
        ParseCase{"f(a, (b, c))", "(call f a (, b c))"},
        ParseCase{"f(a b, c,)", "(call f a b c)"},  // commas between arguments are optional
        ParseCase{"f()", "(call f)"},
        ParseCase{"x.y[z](1)(2).constructor", "(. (call (call ([] (. x y) z) 1) 2) constructor)"},
        ParseCase{"::x.y <- 1", "(<- (. ::x y) 1)"},
        ParseCase{"base.f(1)", "(call (. base f) 1)"},
        ParseCase{"a[1, 2]", "error: expected ']' @1"}));  // no comma operator in an index

// A lambda @(x) e dumps as a function whose body is "return e". A named function statement outside
// a class becomes a new-slot assignment on this, and A::B::f assigns into A.B. A function with no
// name dumps its name as _, and a default parameter dumps as (name value). A function containing
// yield is marked generator, but a yield inside a nested function marks only that inner function.
INSTANTIATE_TEST_SUITE_P(
    Functions, ParserCases,
    ::testing::Values(
        ParseCase{"local f = @(x) x * 2, g = 1", "(local (f (lambda _ (x) (return (* x 2)))) (g 1))"},
        ParseCase{"f = function(a, b = 1, c = [2]) { return a }",
                  "(= f (function _ (a (b 1) (c (array 2))) (block (return a))))"},
        ParseCase{"function f(a, ...) { return vargv }", "(<- (. this f) (function f (a ...) (block (return vargv))))"},
        ParseCase{"function A::B::f() {}", "(<- (. (. A B) f) (function f () (block)))"},
        ParseCase{"local function f(x) { return f }", "(local-function f (function f (x) (block (return f))))"},
        ParseCase{"function g() { yield 1; yield }", "(<- (. this g) (function g generator () (block (yield 1) (yield))))"},
        ParseCase{"function g() { return function() { yield } }",
                  "(<- (. this g) (function g () (block (return (function _ generator () (block (yield)))))))"},
        ParseCase{"f(function() {}, @() 1)", "(call f (function _ () (block)) (lambda _ () (return 1)))"}));

// A class body takes members separated by ";", by line breaks, or by nothing after a closing
// brace. Attributes between </ and /> attach to the class when they follow extends, and to the
// next member when they sit inside the body. A member key written as a name dumps as a string,
// while [k] keeps its expression. The class name may be a root, dotted or this-based path.
INSTANTIATE_TEST_SUITE_P(
    Classes, ParserCases,
    ::testing::Values(
        ParseCase{"class A extends B </ a = 1, b = \"x\" /> { x = 1; static y = 2\n"
                  "constructor(p) { x = p } function f() {} </ doc = 1 /> z = 3; [k] = 4 }",
                  "(class-decl A (class (extends B) (attrs (\"a\" 1) (\"b\" \"x\")) (member \"x\" 1) (static \"y\" 2) "
                  "(member \"constructor\" (function constructor (p) (block (= x p)))) "
                  "(member \"f\" (function f () (block))) (member \"z\" 3 (attrs (\"doc\" 1))) (member k 4)))"},
        ParseCase{"class ::C {} class a.b.C {} class this.D {}",
                  "(class-decl ::C (class)) (class-decl (. (. a b) C) (class)) (class-decl (. this D) (class))"},
        ParseCase{"local C = class { function get() { return base.get() } }",
                  "(local (C (class (member \"get\" (function get () (block (return (call (. base get)))))))))"},
        ParseCase{"class A { </ k = 1 /> static function s() {} }",
                  "(class-decl A (class (static \"s\" (function s () (block)) (attrs (\"k\" 1)))))"}));

// An else binds to the nearest if. An empty for clause dumps as _, and so does a foreach with no
// key. Cases with no statements dump as a bare (case N). A line break after return ends it, so
// "return\n5" gives two statements. Enum members without a value count up on their own, apart from
// explicit values: D after B = 5 gets 1, not 6.
INSTANTIATE_TEST_SUITE_P(
    Statements, ParserCases,
    ::testing::Values(
        ParseCase{"local a = 1, b", "(local (a 1) b)"},
        ParseCase{"if (x) a() else b()", "(if x (call a) (call b))"},
        ParseCase{"if (x) a(); else b();", "(if x (call a) (call b))"},
        ParseCase{"if (x) { a() } else b()", "(if x (block (call a)) (call b))"},
        ParseCase{"if (a) if (b) c() else d()", "(if a (if b (call c) (call d)))"},
        ParseCase{"if (true) local t = 5;", "(if true (local (t 5)))"},
        ParseCase{"while (x) { a() } b()", "(while x (block (call a))) (call b)"},
        ParseCase{"do { a() } while (x)", "(do (block (call a)) x)"},
        ParseCase{"for (local i = 0, j = 1; i < j; i++, j--) s += i",
                  "(for (local (i 0) (j 1)) (< i j) (, (post++ i) (post-- j)) (+= s i))"},
        ParseCase{"for (;;) {}", "(for _ _ _ (block))"},
        ParseCase{"for (i = 0; ; ) break", "(for (= i 0) _ _ (break))"},
        ParseCase{"foreach (k, v in t) {} foreach (v in [1]) continue",
                  "(foreach k v t (block)) (foreach _ v (array 1) (continue))"},
        ParseCase{"switch (x) { case 1: a() case 2: b(); break; default: c() }",
                  "(switch x (case 1 (call a)) (case 2 (call b) (break)) (default (call c)))"},
        ParseCase{"switch (x) { case 1: case 2: }", "(switch x (case 1) (case 2))"},
        ParseCase{"try { a() } catch (e) { b(e) }", "(try (block (call a)) e (block (call b e)))"},
        ParseCase{"try a() catch (e) throw e", "(try (call a) e (throw e))"},
        ParseCase{"throw null; return; return 1, 2", "(throw null) (return) (return (, 1 2))"},
        ParseCase{"return\n5", "(return) 5"},
        ParseCase{"const X = -7; const F = 1.5; const S = \"s\"; const H = 0x10",
                  "(const X -7) (const F 1.5f) (const S \"s\") (const H 16)"},
        ParseCase{"enum E { A, B = 5, C = \"s\", D, F = -1.5 } enum Empty {}",
                  "(enum E (A 0) (B 5) (C \"s\") (D 1) (F -1.5f)) (enum Empty)"},
        ParseCase{";;", "(empty) (empty)"},
        ParseCase{"{ local d = 4 ; print(d) }", "(block (local (d 4)) (call print d))"}));

// A statement needs ";" or a line break before the next one. Statements ending in a closing brace,
// such as a block, a function declaration or a local set to a table, may be followed directly. An
// if, if/else or do/while may not be followed directly, even when its body is a block. A line
// break is allowed before a call's parentheses, but not before an index.
INSTANTIATE_TEST_SUITE_P(
    Separation, ParserCases,
    ::testing::Values(
        ParseCase{"a(); b()\nc()", "(call a) (call b) (call c)"},
        ParseCase{"a() b()", "error: end of statement expected (; or lf) @1"},
        ParseCase{"{ a() } b()", "(block (call a)) (call b)"},
        ParseCase{"function f() {} f()", "(<- (. this f) (function f () (block))) (call f)"},
        ParseCase{"local t = {} t.x <- 1", "(local (t (table))) (<- (. t x) 1)"},
        ParseCase{"if (x) { a() } b()", "error: end of statement expected (; or lf) @1"},
        ParseCase{"if (x) { a() } else { b() } c()", "error: end of statement expected (; or lf) @1"},
        ParseCase{"if (x) { a() }\nb()", "(if x (block (call a))) (call b)"},
        ParseCase{"if (x) { a() } else { b() }\nc()", "(if x (block (call a)) (block (call b))) (call c)"},
        ParseCase{"do a() while (x) b()", "error: end of statement expected (; or lf) @1"},
        // an index cannot start a line
        ParseCase{"x\n[1]", "error: cannot brake deref/or comma needed after [exp]=exp slot declaration @2"},
        ParseCase{"t = { a = 1\n [2] = 3 }",
                  "error: cannot brake deref/or comma needed after [exp]=exp slot declaration @2"},
        // a postfix ++ on a new line is a prefix ++ of the next statement
        ParseCase{"x\n++y", "x (pre++ y)"},
        ParseCase{"x++\ny", "(post++ x) y"},
        // a call may continue on the next line
        ParseCase{"f\n(1)", "(call f 1)"}));

INSTANTIATE_TEST_SUITE_P(
    Errors, ParserCases,
    ::testing::Values(
        ParseCase{"a = ;", "error: expression expected @1"},
        ParseCase{"local a = 1\nlocal b =\n\n)", "error: expression expected @4"},
        ParseCase{"}", "error: expression expected @1"},
        ParseCase{"local 5", "error: expected 'IDENTIFIER' @1"},
        ParseCase{"a.5", "error: expected 'IDENTIFIER' @1"},
        ParseCase{"(a", "error: expected ')' @1"},
        ParseCase{"a[1", "error: expected ']' @1"},
        ParseCase{"for (a b)", "error: expected ';' @1"},
        ParseCase{"foreach (a b)", "error: expected 'in' @1"},
        ParseCase{"do {} x", "error: expected 'while' @1"},
        ParseCase{"try {} e", "error: expected 'catch' @1"},
        ParseCase{"x ? 1", "error: expected ':' @1"},
        ParseCase{"function f(a b) {}", "error: expected ')' or ',' @1"},
        ParseCase{"function f(a = 1, b) {}", "error: expected '=' @1"},
        ParseCase{"function f(a = 1, ...) {}",
                  "error: function with default parameters cannot have variable number of parameters @1"},
        ParseCase{"function f(..., a) {}", "error: expected ')' @1"},
        ParseCase{"function (a) {}", "error: expected 'IDENTIFIER' @1"},
        ParseCase{"local f = function g() {}", "error: expected '(' @1"},
        ParseCase{"1 = 2", "error: can't assign expression @1"},
        ParseCase{"f() += 1", "error: can't assign expression @1"},
        ParseCase{"class this {}", "error: invalid class name @1"},
        ParseCase{"delete f()", "error: can't delete an expression @1"},
        ParseCase{"f()++", "error: can't '++' or '--' an expression @1"},
        ParseCase{"++1", "error: can't '++' or '--' an expression @1"},
        ParseCase{"break", "error: 'break' has to be in a loop block @1"},
        ParseCase{"continue", "error: 'continue' has to be in a loop block @1"},
        ParseCase{"switch (x) { case 1: continue }", "error: 'continue' has to be in a loop block @1"},
        ParseCase{"while (x) { function f() { break } }", "error: 'break' has to be in a loop block @1"},
        ParseCase{"class 1 {}", "error: invalid class name @1"},
        ParseCase{"class a() {}", "error: invalid class name @1"},
        ParseCase{"class this {}", "error: invalid class name @1"},
        // the class name is parsed as an expression, so what is no name fails there
        ParseCase{"class", "error: expression expected @1"},
        ParseCase{"class {", "error: expected 'IDENTIFIER' @1"},
        ParseCase{"class function", "error: expected '(' @1"},
        // a block cut off by the end of input, or a stray `}`, meets a statement
        ParseCase{"{", "error: expression expected @1"},
        ParseCase{"function f() {\n local a = 1;\n", "error: expression expected @3"},
        ParseCase{"f(1, 2;", "error: expression expected @1"},
        ParseCase{"a = 1 }", "error: expression expected @1"},
        ParseCase{"y case", "error: end of statement expected (; or lf) @1"},  // outside a switch
        // a target whose last operand is assignable is refused only when
        // nothing else in the script fails; `=` itself compiles there
        ParseCase{"1 > x += 1", "error: can't assign expression @1"},
        ParseCase{"1 > x = 1", "(= (> 1 x) 1)"},
        // `clone`, `resume` and `instanceof` give no operand `=` could name
        ParseCase{"clone x = 1", "error: can't assign expression @1"},
        ParseCase{"resume x = 1", "error: can't assign expression @1"},
        ParseCase{"y instanceof x = 1", "error: can't assign expression @1"},
        ParseCase{"1 + ~clone x = 1", "error: can't assign expression @1"},
        ParseCase{"clone x = 1\ny z", "error: end of statement expected (; or lf) @2"},
        ParseCase{"y instanceof C || x = 1", "(= (|| (instanceof y C) x) 1)"},
        ParseCase{"++ -x", "error: can't '++' or '--' an expression @1"},
        ParseCase{"-x = 1\ny z", "error: end of statement expected (; or lf) @2"},
        ParseCase{"++ resume x in", "error: expression expected @1"},
        ParseCase{"class A { </ a = 1 > x = 1; }", "error: expected 'IDENTIFIER' @1"},
        ParseCase{"a + 1 = 2\ny z", "error: can't assign expression @1"},
        ParseCase{"const X = true", "error: scalar expected : integer,float or string @1"},
        ParseCase{"const X = Y", "error: scalar expected : integer,float or string @1"},
        ParseCase{"const X = -\"s\"", "error: scalar expected : integer,float or string @1"},
        ParseCase{"enum E { A = null }", "error: scalar expected : integer,float or string @1"},
        ParseCase{"local base = 1", "error: expected 'IDENTIFIER' @1"},
        ParseCase{"t = { \"a\" = 1 }", "error: expected ':' @1"},
        ParseCase{"class A { \"a\" : 1 }", "error: expected 'IDENTIFIER' @1"},
        ParseCase{"switch (x) { default: a() case 1: b() }", "error: expected '}' @1"},
        ParseCase{"\n\nx = \"abc", "error: unfinished string @3"},
        ParseCase{"x = 1 /* open\n\n", "error: missing \"*/\" in comment @3"},
        ParseCase{"x = 0x123456789", "error: too many digits for an Hex number @1"},
        ParseCase{"x = a..b", "error: invalid token '..' @1"}));

TEST(Parser, ErrorColumnIsThePositionAfterTheOffendingToken) {
  Ast ast;
  CompileError error;
  ASSERT_FALSE(Parse("local x = 1\nfoo bar", ast, error));
  EXPECT_EQ(error.message, "end of statement expected (; or lf)");
  EXPECT_EQ(error.line, 2);
  EXPECT_EQ(error.column, 8);
}

// The whole script is parsed into a function named main that accepts variable arguments. A yield
// at top level makes that function a generator.
TEST(Parser, MainFunctionTakesVarargs) {
  Ast ast;
  CompileError error;
  ASSERT_TRUE(Parse("yield 1", ast, error));
  EXPECT_EQ(ast.main->name, "main");
  EXPECT_TRUE(ast.main->varargs);
  EXPECT_TRUE(ast.main->isGenerator);
}

TEST(Parser, NodesCarryTheirLines) {
  Ast ast;
  CompileError error;
  ASSERT_TRUE(Parse("a = 1\n\nf(\n  2)", ast, error));
  const auto& stmts = ast.main->body->stmts;
  ASSERT_EQ(stmts.size(), 2u);
  EXPECT_EQ(stmts[0]->pos.line, 1);
  EXPECT_EQ(stmts[1]->pos.line, 3);
  // As is given the node types the dump implies: an expression statement wrapping a call.
  const auto& call = stmts[1]->As<ExprStmt>().expr->As<CallExpr>();
  EXPECT_EQ(call.pos.line, 3);
  EXPECT_EQ(call.end.line, 4);
}

// Builds the repeated input; a million copies of "if (a) " make about seven megabytes.
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Deep input parses (up to thousands of levels) or is refused with an error,
// never a native stack overflow. One test per input, so that the slow deep
// cases of a sanitizer build run in parallel. Each input is built by its own
// test: built with the list, the megabytes of every input would be made (and
// copied) again by each test process at its start.
struct Deep {
  // Used by the name generator at the end of the instantiation, so each name must be unique and
  // made only of letters and digits.
  const char* name;
  // Builds the input only when the test body runs. The lambdas in the table capture nothing, so
  // they convert to this plain function pointer.
  std::string (*source)();
  // True when Parse must succeed, false when it must fail with a "nested too deeply" message.
  bool ok;
};

class DeepNesting : public ::testing::TestWithParam<Deep> {};

TEST_P(DeepNesting, IsParsedOrRefusedNotCrashing) {
  const Deep& c = GetParam();
  const std::string source = c.source();
  Ast ast;
  CompileError error;
  bool ok = Parse(source, ast, error);
  // Only the first 40 characters are logged, to name the input without dumping megabytes.
  EXPECT_EQ(ok, c.ok) << source.substr(0, 40) << " : " << error.message;
  if (!c.ok) {
    // A refusal must name the nesting depth. Unclosed inputs such as arrays1m would otherwise fail
    // with "expression expected" at the end of input, so the depth limit must trip before the
    // parser gets there.
    EXPECT_NE(error.message.find("nested too deeply"), std::string::npos) << source.substr(0, 40);
  }
}

// Deep inputs of 100 parentheses, 5 000 nested function bodies, and 10 000 sums, member steps or
// else-ifs must parse. The same shapes at a million levels must be refused, including left-grouped
// chains such as sums, member accesses and &&. Long flat lists of 20 000 items or statements must
// parse, so only depth is limited, not width. The last argument names each test by its Deep::name.
INSTANTIATE_TEST_SUITE_P(
    Inputs, DeepNesting,
    ::testing::Values(
        Deep{"parens100", [] { return "x = " + Repeat("(", 100) + "1" + Repeat(")", 100); }, true},
        Deep{"sum10k", [] { return "x = a" + Repeat(" + a", 10000); }, true},
        Deep{"elseif10k", [] { return Repeat("if (a) b() else ", 10000) + "c()"; }, true},
        Deep{"members10k", [] { return "x = a" + Repeat(".b", 10000); }, true},
        Deep{"functions5k",
             [] { return "x = " + Repeat("(function() { return ", 5000) + "1" + Repeat("; })()", 5000); }, true},
        Deep{"parens1m", [] { return "x = " + Repeat("(", 1000000) + "1" + Repeat(")", 1000000); }, false},
        Deep{"arrays1m", [] { return "x = " + Repeat("[", 1000000); }, false},
        Deep{"negations1m", [] { return "x = " + Repeat("- ", 1000000) + "y"; }, false},
        Deep{"blocks1m", [] { return Repeat("{", 1000000); }, false},
        Deep{"ifs1m", [] { return Repeat("if (a) ", 1000000) + "b()"; }, false},
        Deep{"sum1m", [] { return "x = a" + Repeat(" + a", 1000000); }, false},
        Deep{"members1m", [] { return "x = a" + Repeat(".b", 1000000); }, false},
        Deep{"ands1m", [] { return "x = a" + Repeat(" && a", 1000000); }, false},
        Deep{"functions1m", [] { return "x = " + Repeat("function() { return ", 1000000); }, false},
        // many siblings are not nesting
        Deep{"siblingItems", [] { return "x = [" + Repeat("1, ", 20000) + "]"; }, true},
        Deep{"siblingStatements", [] { return Repeat("a()\n", 20000); }, true}),
    [](const ::testing::TestParamInfo<Deep>& param) { return param.param.name; });

}  // namespace
}  // namespace vok::engine::front
