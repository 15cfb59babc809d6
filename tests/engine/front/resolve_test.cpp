/*
 * These tests check the resolver, which parses script text, resolves each name and dumps the
 * resolved statements as text. A name can resolve to a numbered local slot, a slot of `this`, a
 * captured outer variable or a folded constant value. Most cases are parameterized: each pairs
 * source with its expected dump or with an "error: MESSAGE @LINE" string, and one shared test body
 * compares them. Separate tests check the 256-slot frame limit and the slot fields the resolver
 * records on the AST. The last tests check how constants are read from and written to a
 * ConstTable, including a table that is kept across compilations.
 */
#include "front_test_util.h"

#include <gtest/gtest.h>

#include <string>

namespace vok::engine::front {
namespace {

using testing::ResolveText;

// One parameterized case: the script to resolve and the exact text ResolveText must produce for
// it.
struct ResolveCase {
  const char* source;
  const char* expected;  // resolved statement dumps, or "error: MESSAGE @LINE"
};

// GoogleTest finds this overload by argument-dependent lookup and uses it when printing a failing
// parameter, so the report shows the script source rather than the struct's raw bytes.
void PrintTo(const ResolveCase& c, std::ostream* os) { testing::PrintSource(c.source, os); }

class ResolverCases : public ::testing::TestWithParam<ResolveCase> {};

// Shared by every suite instantiated on ResolverCases; the comparison covers the whole dump, so
// any change in slot numbers or node shapes fails the case.
TEST_P(ResolverCases, Resolves) {
  EXPECT_EQ(ResolveText(GetParam().source), GetParam().expected) << "source: " << GetParam().source;
}

// Slots in main: 0 is this, 1 is vargv, locals from 2. "name@slot*" marks a
// captured variable.
INSTANTIATE_TEST_SUITE_P(
    Locals, ResolverCases,
    ::testing::Values(
        ResolveCase{"local a = 1; a = a + 1", "(local (a@2 1)) (= (local a 2) (+ (local a 2) 1))"},
        ResolveCase{"x = y", "(= (this x) (this y))"},
        ResolveCase{"local x = x", "(local (x@2 (this x)))"},
        ResolveCase{"{ local a = 1 } local b = 2; b", "(block (local (a@2 1))) (local (b@2 2)) (local b 2)"},
        ResolveCase{"local a = 1; { local a = 2; a } a",
                    "(local (a@2 1)) (block (local (a@3 2)) (local a 3)) (local a 2)"},
        ResolveCase{"function f(a, b) { local c = a; return b }",
                    "(<- (. this f) (function f (a@1 b@2) (block (local (c@3 (local a 1))) (return (local b 2)))))"},
        ResolveCase{"function f(a, ...) { return vargv }",
                    "(<- (. this f) (function f (a@1 ...) (block (return (local vargv 2)))))"},
        ResolveCase{"vargv", "(local vargv 1)"},
        ResolveCase{"function f() { return this }", "(<- (. this f) (function f () (block (return this))))"},
        // the local of a local function is declared after its body
        ResolveCase{"local function f() { return f }", "(local-function f@2 (function f () (block (return (this f)))))"},
        // default values belong to the enclosing function
        ResolveCase{"local d = 1; function f(a = d) { return a }",
                    "(local (d@2 1)) (<- (. this f) (function f ((a@1 (local d 2))) (block (return (local a 1)))))"},
        ResolveCase{"foreach (k, v in t) { local z = v }",
                    "(foreach k@3 v@4 (this t) (block (local (z@6 (local v 4)))))"},
        ResolveCase{"local k = 0; foreach (v in [k]) {}", "(local (k@2 0)) (foreach @INDEX@@4 v@5 (array (local k 2)) (block))"},
        ResolveCase{"try { } catch (e) { e } local n", "(try (block) e@2 (block (local e 2))) (local n@2)"},
        ResolveCase{"for (local i = 0; i < 3; i++) {} local j",
                    "(for (local (i@2 0)) (< (local i 2) 3) (post++ (local i 2)) (block)) (local j@2)"},
        ResolveCase{"if (x) local t = 5; local u", "(if (this x) (local (t@2 5))) (local u@2)"},
        ResolveCase{"switch (1) { case 1: local a; default: local b }", "(switch 1 (case 1 (local a@2)) (default (local b@2)))"}));

// A captured local is marked with `*`. The function that uses it lists each outer as (name source
// index) and reads it as (outer name index). Indices follow first use: in `b + a + b`, b is outer
// 0 and a is outer 1, even though a is declared first.
INSTANTIATE_TEST_SUITE_P(
    Captures, ResolverCases,
    ::testing::Values(
        ResolveCase{"local x = 1; function f() { return x }",
                    "(local (x@2* 1)) (<- (. this f) (function f () (outers (x local 2)) (block (return (outer x 0)))))"},
        // every function between the owner and the user captures the variable
        ResolveCase{"local x = 1; local f = function() { return function() { return x } }",
                    "(local (x@2* 1)) (local (f@3 (function _ () (outers (x local 2)) (block (return (function _ () "
                    "(outers (x outer 0)) (block (return (outer x 0)))))))))"},
        ResolveCase{"local a = 1, b = 2; function f() { return b + a + b }",
                    "(local (a@2* 1) (b@3* 2)) (<- (. this f) (function f () (outers (b local 3) (a local 2)) "
                    "(block (return (+ (+ (outer b 0) (outer a 1)) (outer b 0))))))"},
        ResolveCase{"function f(p) { return @() p }",
                    "(<- (. this f) (function f (p@1*) (block (return (lambda _ () (outers (p local 1)) (return (outer p 0)))))))"},
        // class member values are evaluated by the enclosing function; methods capture
        ResolveCase{"local v = 1; class C { x = v; function f() { return v } }",
                    "(local (v@2* 1)) (class-decl (this C) (class (member \"x\" (local v 2)) (member \"f\" (function f () "
                    "(outers (v local 2)) (block (return (outer v 0)))))))"},
        // compound assignment to a free variable inside foreach
        ResolveCase{"local s = 0; function f(a) { foreach (x in a) s += x }",
                    "(local (s@2* 0)) (<- (. this f) (function f (a@1) (outers (s local 2)) (block (foreach @INDEX@@3 x@4 "
                    "(local a 1) (+= (outer s 0) (local x 4))))))"},
        ResolveCase{"local s = 0; function f() { s = 1; s++; return delete s.k }",
                    "(local (s@2* 0)) (<- (. this f) (function f () (outers (s local 2)) (block (= (outer s 0) 1) "
                    "(post++ (outer s 0)) (return (delete (. (outer s 0) k))))))"}));

// Constant and enum values are folded into literals where they are used, including in case labels.
// A local of the same name shadows a constant. A use before the declaration stays a `this` slot. A
// constant declared inside a function is still folded after it at top level. Assigning to a folded
// constant, incrementing it or deleting it is reported as an error on an expression.
INSTANTIATE_TEST_SUITE_P(
    Constants, ResolverCases,
    ::testing::Values(
        ResolveCase{"const A = 5; A + -A", "(const A 5) (+ 5 -5)"},
        ResolveCase{"const F = 2.5; const S = \"s\"; F; S", "(const F 2.5f) (const S \"s\") 2.5f \"s\""},
        ResolveCase{"enum E { X, Y = \"y\" } E.X + E.Y", "(enum E (X 0) (Y \"y\")) (+ 0 \"y\")"},
        ResolveCase{"const A = 5; local A = 1; A", "(const A 5) (local (A@2 1)) (local A 2)"},
        ResolveCase{"A; const A = 1; A", "(this A) (const A 1) 1"},
        ResolveCase{"function f() { const K = 3 } K", "(<- (. this f) (function f () (block (const K 3)))) 3"},
        ResolveCase{"const A = 1; ::A; t.A", "(const A 1) ::A (. (this t) A)"},
        ResolveCase{"const A = 1; function f() { return A }", "(const A 1) (<- (. this f) (function f () (block (return 1))))"},
        ResolveCase{"enum E { X } switch (1) { case E.X: break }", "(enum E (X 0)) (switch 1 (case 0 (break)))"},
        ResolveCase{"enum E { X } E.Z", "error: invalid constant [E.Z] @1"},
        ResolveCase{"enum E { X }\nlocal e = E", "error: expected '.' @2"},
        ResolveCase{"const A = 1; A = 2", "error: can't assign expression @1"},
        ResolveCase{"const A = 1; A <- 2", "error: can't assign expression @1"},
        ResolveCase{"const A = 1; A++", "error: can't '++' or '--' an expression @1"},
        ResolveCase{"enum E { X } delete E.X", "error: can't delete an expression @1"}));

// The `<-` and delete operators are refused on locals and `this`, and this also holds for outer
// locals reached from a nested function. The last two cases show that the same operators on `this`
// slots and `::` names pass through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Errors, ResolverCases,
    ::testing::Values(
        ResolveCase{"local x; x <- 1", "error: can't 'create' a local slot @1"},
        ResolveCase{"local x\nfunction f() {\n x <- 1 }", "error: can't 'create' a local slot @3"},
        ResolveCase{"local x; delete x", "error: cannot delete an (outer) local @1"},
        ResolveCase{"local x; function f() { delete x }", "error: cannot delete an (outer) local @1"},
        ResolveCase{"this <- 1", "error: can't 'create' a local slot @1"},
        ResolveCase{"delete this", "error: cannot delete an (outer) local @1"},
        ResolveCase{"local C; class C {}", "error: cannot create a class in a local with the syntax(class <local>) @1"},
        ResolveCase{"class C {} class ::D {} class C.E {}", "(class-decl (this C) (class)) (class-decl ::D (class)) "
                                                          "(class-decl (. (this C) E) (class))"},
        ResolveCase{"x <- 1; ::y <- 2; delete z; delete ::w", "(<- (this x) 1) (<- ::y 2) (delete (this z)) (delete ::w)"}));

// `=` after an operator: a local last operand leaves it alone, a free one is
// set, a slot is set in the value the left side produced, with a computed
// key taken from the left side's own evaluation.
INSTANTIATE_TEST_SUITE_P(
    AssignAfterOperator, ResolverCases,
    ::testing::Values(
        ResolveCase{"local a; a == 2 || a = 9", "(local a@2) (, (|| (== (local a 2) 2) (local a 2)) 9)"},
        ResolveCase{"local a; function f() { return !a = 1 }",
                    "(local a@2*) (<- (. this f) (function f () (outers (a local 2)) (block (return (, (! (outer a 0)) "
                    "(= (outer a 0) 1))))))"},
        ResolveCase{"local a; a == t.x = 5", "(local a@2) (= (. (== (local a 2) (. (this t) x)) x) 5)"},
        ResolveCase{"local a; a == t[0] = 5", "(local a@2) (= ([] (== (local a 2) ([] (this t) 0)) 0) 5)"},
        ResolveCase{"local a; a || t[k()] = 5",
                    "(local a@2) (= ([] (|| (local a 2) ([] (this t) (call (this k)))) (key-of (call (this k)))) 5)"},
        ResolveCase{"local a; -t[u[k()]] = 5",
                    "(local a@2) (= ([] (- ([] (this t) ([] (this u) (call (this k))))) "
                    "(key-of ([] (this u) (call (this k))))) 5)"},
        ResolveCase{"local a; a || ::g = 1", "(local a@2) (= (. (|| (local a 2) ::g) g) 1)"},
        ResolveCase{"local a; x instanceof C || a = 3",
                    "(local a@2) (, (|| (instanceof (this x) (this C)) (local a 2)) 3)"},
        ResolveCase{"local a; clone a = 3", "error: can't assign expression @1"},
        ResolveCase{"local a; resume a = 3", "error: can't assign expression @1"},
        ResolveCase{"local a; x instanceof a = 3", "error: can't assign expression @1"},
        ResolveCase{"local a; 1 + -clone a = 3", "error: can't assign expression @1"},
        ResolveCase{"local a; x instanceof t.C = 3", "error: can't assign expression @1"},
        ResolveCase{"const A = 1; local a; a == A = 4", "error: can't assign expression @1"}));

// Declares `count` uninitialized locals, one per line, so the line number in an error is also the
// position of the declaration that caused it.
std::string Locals(int count) {
  // The result starts empty, so Locals(0) declares nothing.
  std::string s;
  for (int i = 0; i < count; ++i) s += "local v" + std::to_string(i) + "\n";
  return s;
}

// Only the first seven characters are compared, because the full dump of hundreds of locals is
// long and only its leading node kind matters here.
TEST(Resolver, FrameSlotLimit) {
  // main has this and vargv: 254 locals fill the 256 slots
  EXPECT_EQ(ResolveText(Locals(254) + "v253").substr(0, 7), "(local ");
  EXPECT_EQ(ResolveText(Locals(255)), "error: internal compiler error: too many locals @255");
  // freed slots are reused
  EXPECT_EQ(ResolveText("{\n" + Locals(200) + "}\n{\n" + Locals(200) + "}").substr(0, 7), "(block ");
}

// This test reads the resolver's fields directly from the AST instead of the text dump.
TEST(Resolver, SlotBookkeeping) {
  Ast ast;
  MapConstTable consts;
  CompileError error;
  // The assertion stops the test if parsing or resolving fails, and the resolver's message is
  // streamed into the failure report.
  ASSERT_TRUE(ParseAndResolve("{ local a, b, c } local d\n"
                              "while (x) { local i = 1; f = function() { return i } }",
                              consts, ast, error))
      << error.message;
  const FunctionNode& main = *ast.main;
  // The peak is 5 slots: this and vargv take 0–1, and a, b, c take 2–4. After that block closes, d
  // reuses slot 2 and i reuses slot 3, so the peak does not grow.
  EXPECT_EQ(main.maxLocalSlots, 5);
  EXPECT_EQ(main.thisVar->slot, 0);
  ASSERT_NE(main.varargsVar, nullptr);
  EXPECT_EQ(main.varargsVar->slot, 1);
  // No local declared directly in main's body is captured, so leaving that scope has nothing
  // captured to close.
  EXPECT_FALSE(main.body->scope.closesCaptured);
  // Index 2 is the while statement, after the block and `local d`.
  const auto& loop = main.body->stmts[2]->As<WhileStmt>();
  // `i` is captured by the function created in the loop body, so that scope is marked as closing
  // captured variables.
  EXPECT_TRUE(loop.body->scope.closesCaptured);
  // d occupies slot 2 when the loop starts, so the loop body's first slot is 3.
  EXPECT_EQ(loop.body->scope.slotBase, 3);
  // this, vargv, a, b, c, d, i in declaration order
  ASSERT_EQ(main.locals.size(), 7u);
  // Every declaration gets its own entry in `locals`, even when slots are reused, so there are
  // seven entries although only five slots are ever live.
  EXPECT_EQ(main.locals[6].name, "i");
  EXPECT_TRUE(main.locals[6].captured);
}

// A const table whose entries a script stored at run time.
class RuntimeConsts final : public ConstTable {
 public:
  // Answers for four names and returns false for all others. Returning Other is still a hit, but
  // the test below shows the resolver leaves such a name as a `this` lookup instead of folding it.
  bool Lookup(std::string_view name, ConstValue& out) const override {
    if (name == "LATE") out = ConstValue::Integer(99);
    else if (name == "FLAG") out = ConstValue::Bool(true);
    else if (name == "NOTHING") out = ConstValue::Null();
    else if (name == "FUNC") out = ConstValue::Other();
    else return false;
    return true;
  }
  // Every member lookup misses, so no enum member can come from this table.
  bool LookupMember(std::string_view, std::string_view, ConstValue&) const override { return false; }
  // Only the name is appended, followed by a space. That lets a test check which definitions
  // reached the table and in what order, ignoring their values.
  void Define(std::string_view name, const ConstValue&) override { defined += std::string(name) + " "; }
  // An enum is recorded as its name with the member count in braces, for example "E{2} " for two
  // members.
  void DefineEnum(std::string_view name, const std::vector<EnumMember>& members) override {
    defined += std::string(name) + "{" + std::to_string(members.size()) + "} ";
  }
  std::string defined;
};

TEST(Resolver, ReadsAndWritesThroughTheConstTable) {
  RuntimeConsts consts;
  // LATE folds to 99, FLAG to true and NOTHING to null, while FUNC stays `(this FUNC)`.
  EXPECT_EQ(ResolveText("LATE + 1; FLAG; NOTHING; FUNC", consts), "(+ 99 1) true null (this FUNC)");
  EXPECT_EQ(ResolveText("const A = 1; enum E { X, Y }", consts), "(const A 1) (enum E (X 0) (Y 1))");
  // Declarations reach the table in source order, one call each, with the enum's two members
  // counted.
  EXPECT_EQ(consts.defined, "A E{2} ");
}

// A constant and an enum declared before a resolve error are still written to the table, even
// though the compilation fails.
TEST(Resolver, DeclarationsBeforeAnErrorStay) {
  MapConstTable consts;
  EXPECT_EQ(ResolveText("const A = 1; enum E { X = 4 } A = 2", consts), "error: can't assign expression @1");
  ConstValue v;
  // Lookup fills `v` only on a hit, so the assertion keeps the comparison below from reading a
  // value left over from a miss.
  ASSERT_TRUE(consts.Lookup("A", v));
  EXPECT_EQ(v, ConstValue::Integer(1));
  // MapConstTable answers member lookups for enums defined through it, unlike RuntimeConsts above.
  ASSERT_TRUE(consts.LookupMember("E", "X", v));
  EXPECT_EQ(v, ConstValue::Integer(4));
  // a later compilation sees them
  EXPECT_EQ(ResolveText("A + E.X", consts), "(+ 1 4)");
}

}  // namespace
}  // namespace vok::engine::front
