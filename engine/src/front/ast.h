// The syntax tree the front end hands to the code generator.
//
// Pipeline: Parse() (parser.h) turns source text into an Ast; Resolve()
// (resolve.h) then binds every name, numbers the frame slots and folds
// constants. The code generator reads only resolved trees; the invariants it
// may rely on are marked "[resolved]" below and summarised at the end.
//
// Ownership: an Ast owns every node of the tree through its arena; nodes
// point at each other with plain pointers that stay valid as long as the Ast
// lives. Nothing is shared between two Ast objects. An Ast is used by one
// thread at a time.
//
// Positions: every node carries `pos`, the line (from 1) of the token that
// identifies it, and the column (from 1) of that token's last character, which is
// where compile errors about the node are reported. "Identifying token":
// the first token of a statement, the operator of an operator expression
// (`=`, `+`, `[`, `++`, ...), the name after the dot of `a.b`, the `(` of a
// call, the keyword of `function`/`class`/`typeof`/..., the literal or name
// itself.
//
// Depth: the parser refuses input nested deeper than kMaxNesting (a weighted
// count of nested statements and expression levels) with a compile error, so
// no path from the root to a leaf has more than 2 * kMaxNesting nodes and
// walkers may recurse over trees, provided they run on the compile stack
// (compile_stack.h): the bound is far above what an ordinary thread holds.
#pragma once

#include "const_table.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace vok::engine::front {

// Bound on the nesting the parser accepts (see "Depth" above): thousands of
// levels of any construct (ten thousand of operator, else-if and member
// chains), while the deepest recursion it allows stays well inside the
// compile stack, sanitizer builds included.
inline constexpr int kMaxNesting = 100000;

// A function frame has at most this many slots (this, parameters, locals and
// the code generator's temporaries). The resolver enforces it for named slots;
// the code generator must raise the same error text, kTooManyLocals, when its
// temporaries would pass it.
inline constexpr int kMaxFrameSlots = 256;
inline constexpr const char* kTooManyLocals = "internal compiler error: too many locals";

struct SourcePos {
  std::int32_t line = 0;
  std::int32_t column = 0;
};

// A failed compilation: the message as scripts see it (no position inside)
// and where it was found.
struct CompileError {
  std::string message;
  std::int32_t line = 0;
  std::int32_t column = 0;
};

// Every tree node derives from Node so that the arena can own it.
struct Node {
  virtual ~Node() = default;
  SourcePos pos;
};

// ---------------------------------------------------------------------------
// Locals, captures and scopes (filled in by the resolver)

// One named frame slot of a function: `this`, a parameter, `vargv`, a local,
// a foreach variable or a catch variable.
struct LocalVar {
  std::string name;          // hidden foreach variables are "@INDEX@" / "@ITERATOR@"
  std::uint8_t slot = 0;     // frame slot: 0 is `this`, then params, then vargv, then locals
  bool captured = false;     // some nested function uses it as a free variable
  SourcePos pos;             // where it was declared
};

// One free variable of a function: a variable of an enclosing function that
// this function (or a function nested in it) uses. Closure creation fills the
// function's capture list in `outers` order, each entry taken from the
// function that creates the closure (the immediately enclosing function):
//  - fromParentLocal: that function's local `parentLocal` (its slot is
//    parentLocal->slot; the cell is shared, not copied);
//  - otherwise: that function's own free variable number `parentOuter`.
// So a chain of captures across several levels is explicit: each
// intermediate function gets its own entry for the variable.
struct OuterVar {
  std::string name;
  bool fromParentLocal = false;
  LocalVar* parentLocal = nullptr;  // when fromParentLocal
  std::uint16_t parentOuter = 0;    // when !fromParentLocal
};

// Slot bookkeeping of a node that opens a scope for locals (Block, For,
// Foreach, the catch part of Try).
struct Scope {
  // [resolved] Number of frame slots in use when the scope is entered: its
  // first local gets this slot, and leaving the scope frees all slots from
  // here up. Temporaries of code inside the scope live above the locals
  // declared so far.
  std::uint16_t slotBase = 0;
  // [resolved] True when a local declared directly in this scope is
  // captured: leaving the scope (normally, by break/continue/return or by an
  // exception unwinding out of a try inside it) must close the cells of
  // slots >= slotBase first. For a loop body this gives each iteration fresh
  // cells.
  bool closesCaptured = false;
};

// ---------------------------------------------------------------------------
// Expressions

enum class ExprKind : std::uint8_t {
  Null, Bool, Integer, Float, String,  // literals
  Name,         // a bare identifier
  This,         // `this` (always local slot 0 of the current function)
  Base,         // `base`
  RootSlot,     // `::id`
  Table,        // `{ ... }` (also the body of an attribute block)
  Array,        // `[ ... ]`
  Function,     // `function (...) body`, `@(...) expr`, and members/slots
  Class,        // `class [extends e] [</ attrs />] { ... }`
  Index,        // `obj.key`, `obj[key]`
  Call,         // `callee(args)`
  Unary,        // `-x` `!x` `~x` `typeof x` `clone x` `resume x`
  Delete,       // `delete target`
  IncDec,       // `++x` `--x` `x++` `x--`
  Binary,       // arithmetic, bitwise, comparison, `&&` `||` `in` `instanceof`
  Conditional,  // `c ? a : b`
  Assign,       // `=` `<-` `+=` `-=` `*=` `/=` `%=`
  Comma,        // `a, b, c` (value of the last)
};

struct Expr : Node {
  explicit Expr(ExprKind k) : kind(k) {}
  const ExprKind kind;
  // Written in parentheses: `(a) = 1`, `(t.x)++` and `delete (t.x)` are
  // refused, whatever is inside.
  bool parenthesised = false;

  template <class T> T& As() { return static_cast<T&>(*this); }
  template <class T> const T& As() const { return static_cast<const T&>(*this); }
};

struct NullLit : Expr { NullLit() : Expr(ExprKind::Null) {} };
struct BoolLit : Expr { BoolLit() : Expr(ExprKind::Bool) {} bool value = false; };
// Integer literals are already wrapped to 32 bits; `-<number literal>` is
// folded by the parser into one literal (so -2147483648 is one IntegerLit).
// Character constants are IntegerLits too.
struct IntegerLit : Expr { IntegerLit() : Expr(ExprKind::Integer) {} std::int32_t value = 0; };
struct FloatLit : Expr { FloatLit() : Expr(ExprKind::Float) {} float value = 0.0f; };
struct StringLit : Expr { StringLit() : Expr(ExprKind::String) {} std::string value; };  // may hold zero bytes

// How a bare name is bound. [resolved] No Name node is Unresolved, and none
// is bound to a constant: constants are replaced by literal nodes.
enum class NameKind : std::uint8_t {
  Unresolved,
  Local,     // `local` points at the current function's LocalVar
  Outer,     // free variable number `outer` of the current function (FunctionNode::outers)
  ThisSlot,  // a slot of `this`: read = this.name, falling back to a raw read of
             // the root table; write = set an existing this.name, else an existing
             // root slot, else the index error; `<-` creates this.name.
};

struct NameExpr : Expr {
  NameExpr() : Expr(ExprKind::Name) {}
  std::string name;
  NameKind binding = NameKind::Unresolved;
  LocalVar* local = nullptr;   // NameKind::Local
  std::uint16_t outer = 0;     // NameKind::Outer
};

struct ThisExpr : Expr { ThisExpr() : Expr(ExprKind::This) {} };
// Evaluates to the base class of the class the current method was defined
// in. A Call whose callee is an Index on a Base node (`base.f(x)`) passes the
// current `this`, not the base class.
struct BaseExpr : Expr { BaseExpr() : Expr(ExprKind::Base) {} };
// `::name`: an ordinary (delegate-aware) slot of the root table.
struct RootSlotExpr : Expr { RootSlotExpr() : Expr(ExprKind::RootSlot) {} std::string name; };

// One `key = value` entry of a table constructor or attribute block. `id =
// e`, `"id" : e`, `function id(...)` and `constructor(...)` have a StringLit
// key (`constructor` for the last); `[k] = e` has the expression k.
struct TableSlot {
  SourcePos pos;
  Expr* key = nullptr;
  Expr* value = nullptr;
};

struct TableExpr : Expr {
  TableExpr() : Expr(ExprKind::Table) {}
  std::vector<TableSlot> slots;  // in source order; evaluated in order
};

struct ArrayExpr : Expr {
  ArrayExpr() : Expr(ExprKind::Array) {}
  std::vector<Expr*> items;
};

struct FunctionNode;

// Creates a closure over `function`. The parameters' default expressions are
// evaluated here, in the enclosing function, when this expression is
// evaluated (FunctionNode::params[i].defaultValue).
struct FunctionExpr : Expr {
  FunctionExpr() : Expr(ExprKind::Function) {}
  FunctionNode* function = nullptr;
};

// One member of a class body. Its value is evaluated once, at class creation,
// in the function that evaluates the class expression.
struct ClassMember {
  SourcePos pos;
  Expr* key = nullptr;            // StringLit for `id = e`, `function id`, `constructor`; else the `[k]` expression
  Expr* value = nullptr;          // a FunctionExpr for methods and the constructor
  TableExpr* attributes = nullptr;  // `</ ... />` before the member, or null
  bool isStatic = false;
};

// Builds a class. Members are added in source order after the base (if any)
// has been copied in; a class statement stores the result with `<-`
// (ClassDeclStmt).
struct ClassExpr : Expr {
  ClassExpr() : Expr(ExprKind::Class) {}
  Expr* base = nullptr;             // the `extends` expression, or null
  TableExpr* attributes = nullptr;  // class-level `</ ... />`, or null
  std::vector<ClassMember> members;
};

// `obj.key` (dot = true, key is a StringLit) or `obj[key]`. Reads go through
// delegates/metamethods; as a call's callee, `obj` becomes the call's `this`.
struct IndexExpr : Expr {
  IndexExpr() : Expr(ExprKind::Index) {}
  Expr* object = nullptr;
  Expr* key = nullptr;
  bool dot = false;
  SourcePos after;  // `a.b`: the token after the name, where a bad constant is reported
  // [resolved] Set only on the slot an AssignExpr after an operator stores
  // to: the key is the value the index keyOf, inside `object`, computed for
  // its own key while `object` was evaluated (null when that evaluation
  // did not get there), and `key` is a NullLit.
  const IndexExpr* keyOf = nullptr;
};

// `callee(args)`. The `this` passed: for an Index callee its object (but the
// current `this` when the object is a Base node), for a RootSlot callee the
// root table, for anything else the calling function's `this`. `pos` is the
// `(`; `end` is the `)`.
struct CallExpr : Expr {
  CallExpr() : Expr(ExprKind::Call) {}
  Expr* callee = nullptr;
  std::vector<Expr*> args;
  SourcePos end;
};

enum class UnaryOp : std::uint8_t { Negate, Not, BitNot, Typeof, Clone, Resume };

struct UnaryExpr : Expr {
  UnaryExpr() : Expr(ExprKind::Unary) {}
  UnaryOp op = UnaryOp::Negate;
  Expr* operand = nullptr;
};

// The assignable targets ("lvalues") of Delete, IncDec and Assign are:
// a Name bound Local/Outer/ThisSlot, an Index, or a RootSlot. [parsed] no
// other kind appears as `target`. [resolved] Delete never has a Local/Outer
// Name target, and `<-` (AssignOp::NewSlot) never has one either.

// `delete target`: removes the slot and yields its old value.
struct DeleteExpr : Expr {
  DeleteExpr() : Expr(ExprKind::Delete) {}
  Expr* target = nullptr;
};

// `++x` / `--x` (prefix: value after) and `x++` / `x--` (postfix: value
// before). Same arithmetic as `x = x + 1` with the target evaluated once.
struct IncDecExpr : Expr {
  IncDecExpr() : Expr(ExprKind::IncDec) {}
  bool prefix = true;
  bool increment = true;  // false for --
  Expr* target = nullptr;
};

enum class BinaryOp : std::uint8_t {
  Mul, Div, Mod,                 // level 3
  Add, Sub,                      // level 4
  Shl, Shr, UShr,                // `<<` `>>` `>>>`
  Lt, Le, Gt, Ge,
  Eq, Ne, Compare,               // `==` `!=` `<=>`
  BitAnd, BitXor, BitOr,
  And, Or,                       // short-circuit; value is the deciding operand
  In, InstanceOf,
};

// Operator precedence is already in the shape of the tree. `&&` and `||`
// chains are right-nested (`a && b && c` is And(a, And(b, c))), and `&&`,
// `in` and `instanceof` share one level: `a && b in c` is And(a, In(b, c)).
struct BinaryExpr : Expr {
  BinaryExpr() : Expr(ExprKind::Binary) {}
  BinaryOp op = BinaryOp::Add;
  Expr* lhs = nullptr;
  Expr* rhs = nullptr;
};

struct ConditionalExpr : Expr {
  ConditionalExpr() : Expr(ExprKind::Conditional) {}
  Expr* condition = nullptr;
  Expr* then = nullptr;
  Expr* otherwise = nullptr;
};

enum class AssignOp : std::uint8_t { Assign, NewSlot, Add, Sub, Mul, Div, Mod };

// `target op value`; value of the expression is the value stored. Compound
// forms are exactly `target = target op value` with the target's object and
// key evaluated once; this holds for every target kind, Outer names included.
//
// [parsed] `left = value` where left is an operator expression whose last
// operand may be a variable (`a == 2 || a = 9`, written by mistake in real
// scripts): `left` is set and `target` is null. The resolver rewrites it by
// what that last operand is: a local leaves every variable alone and the
// value is `value` (`left, value`); a free variable is set (`left, x =
// value`); a slot, a `this` name or a `::` name sets that key in the value
// left produced (`(left).key = value`, which a non-container refuses at run
// time; a computed key is not evaluated again, see IndexExpr::keyOf);
// anything else is "can't assign expression". [resolved] `left` is null.
struct AssignExpr : Expr {
  AssignExpr() : Expr(ExprKind::Assign) {}
  AssignOp op = AssignOp::Assign;
  Expr* target = nullptr;
  Expr* value = nullptr;
  Expr* left = nullptr;
};

// Two or more expressions evaluated left to right; the value is the last.
struct CommaExpr : Expr {
  CommaExpr() : Expr(ExprKind::Comma) {}
  std::vector<Expr*> items;
};

// ---------------------------------------------------------------------------
// Statements

enum class StmtKind : std::uint8_t {
  Empty,          // `;`
  Block,          // `{ ... }`, or a single statement used as a body
  Expr,           // expression statement (value discarded)
  Local,          // `local a = 1, b`
  LocalFunction,  // `local function f() ...`
  If, While, DoWhile, For, Foreach, Switch,
  Break, Continue,
  Return, Yield, Throw,
  Try,
  ClassDecl,      // `class target ... { }`
  Const,          // `const X = v` (compile time only; nothing to generate)
  Enum,           // `enum E { ... }` (compile time only; nothing to generate)
};

struct Stmt : Node {
  explicit Stmt(StmtKind k) : kind(k) {}
  const StmtKind kind;

  template <class T> T& As() { return static_cast<T&>(*this); }
  template <class T> const T& As() const { return static_cast<const T&>(*this); }
};

struct EmptyStmt : Stmt { EmptyStmt() : Stmt(StmtKind::Empty) {} };

// A scope. Every body (function, loop, if branch, try, catch, switch case)
// is a Block; `implicit` marks one the parser made around a single
// statement that had no braces.
struct BlockStmt : Stmt {
  BlockStmt() : Stmt(StmtKind::Block) {}
  std::vector<Stmt*> stmts;
  bool implicit = false;
  // Where the block ends: its closing brace, the last token of an implicit
  // block, the end of the script's input. A function falling off its end
  // returns here.
  SourcePos end;
  Scope scope;
};

struct ExprStmt : Stmt {
  ExprStmt() : Stmt(StmtKind::Expr) {}
  Expr* expr = nullptr;
};

// One `name [= init]` of a local statement. The initialiser is evaluated
// before the name is declared (`local x = x` reads the outer x); an absent
// initialiser means null.
struct LocalDecl {
  SourcePos pos;
  SourcePos end;  // after the initializer (the name without one)
  std::string name;
  Expr* init = nullptr;
  LocalVar* var = nullptr;  // [resolved]
};

struct LocalStmt : Stmt {
  LocalStmt() : Stmt(StmtKind::Local) {}
  std::vector<LocalDecl> decls;  // declared one after the other, in order
};

// `local function name(...)`: the local is declared after the function, so
// the body does not see it.
struct LocalFunctionStmt : Stmt {
  LocalFunctionStmt() : Stmt(StmtKind::LocalFunction) {}
  std::string name;
  FunctionExpr* function = nullptr;
  LocalVar* var = nullptr;  // [resolved]
};

struct IfStmt : Stmt {
  IfStmt() : Stmt(StmtKind::If) {}
  Expr* condition = nullptr;
  BlockStmt* then = nullptr;
  BlockStmt* otherwise = nullptr;  // null without `else`
};

struct WhileStmt : Stmt {
  WhileStmt() : Stmt(StmtKind::While) {}
  Expr* condition = nullptr;
  BlockStmt* body = nullptr;
};

// `continue` jumps to the condition.
struct DoWhileStmt : Stmt {
  DoWhileStmt() : Stmt(StmtKind::DoWhile) {}
  BlockStmt* body = nullptr;
  Expr* condition = nullptr;
};

// `for (init; condition; step) body`. `scope` holds the locals of a `local`
// init: one variable for the whole loop. `continue` jumps to `step`.
struct ForStmt : Stmt {
  ForStmt() : Stmt(StmtKind::For) {}
  Stmt* init = nullptr;       // a LocalStmt, an ExprStmt, or null
  Expr* condition = nullptr;  // null: loop forever
  Expr* step = nullptr;       // may be null
  BlockStmt* body = nullptr;
  Scope scope;
};

// `foreach ([key,] value in container) body`. [resolved] The loop owns four
// consecutive slots from scope.slotBase: the container (an unnamed slot, no
// LocalVar), then keyVar (named after the key, or "@INDEX@" when there is
// none), valueVar, and iteratorVar ("@ITERATOR@", the iteration state).
// The container expression is resolved outside the loop's scope.
struct ForeachStmt : Stmt {
  ForeachStmt() : Stmt(StmtKind::Foreach) {}
  std::string keyName;  // empty without a key variable
  std::string valueName;
  Expr* container = nullptr;
  BlockStmt* body = nullptr;
  Scope scope;
  LocalVar* keyVar = nullptr;       // [resolved]
  LocalVar* valueVar = nullptr;     // [resolved]
  LocalVar* iteratorVar = nullptr;  // [resolved]
};

// One `case label:` with its statements (possibly none). Control falls
// through into the next case's body unless it breaks.
struct SwitchCase {
  SourcePos pos;
  Expr* label = nullptr;  // compared with `==` to the subject, top to bottom
  BlockStmt* body = nullptr;
};

// `break` inside leaves the switch; `continue` belongs to an enclosing loop.
struct SwitchStmt : Stmt {
  SwitchStmt() : Stmt(StmtKind::Switch) {}
  Expr* subject = nullptr;
  std::vector<SwitchCase> cases;
  BlockStmt* defaultBody = nullptr;  // null without `default`; always after the cases
};

// [parsed] Break is always inside a loop or switch, Continue inside a loop
// (of the same function).
struct BreakStmt : Stmt { BreakStmt() : Stmt(StmtKind::Break) {} };
struct ContinueStmt : Stmt { ContinueStmt() : Stmt(StmtKind::Continue) {} };

// `return [value]`; null value means `return null`. A return whose value is
// a CallExpr in a non-generator function may be compiled as a tail call.
struct ReturnStmt : Stmt {
  ReturnStmt() : Stmt(StmtKind::Return) {}
  Expr* value = nullptr;
};

// `yield [value]`; only inside a function whose isGenerator is set.
struct YieldStmt : Stmt {
  YieldStmt() : Stmt(StmtKind::Yield) {}
  Expr* value = nullptr;
};

struct ThrowStmt : Stmt {
  ThrowStmt() : Stmt(StmtKind::Throw) {}
  Expr* value = nullptr;
};

// `try body catch (name) handler`. The catch variable lives in catchScope
// (its slot is catchScope.slotBase) and holds the thrown value.
struct TryStmt : Stmt {
  TryStmt() : Stmt(StmtKind::Try) {}
  BlockStmt* body = nullptr;
  std::string catchName;
  SourcePos catchPos;
  BlockStmt* handler = nullptr;
  Scope catchScope;
  LocalVar* catchVar = nullptr;  // [resolved]
};

// `class target ...`: evaluates the class and stores it with `<-` into
// target. [resolved] target is a ThisSlot Name, an Index or a RootSlot.
struct ClassDeclStmt : Stmt {
  ClassDeclStmt() : Stmt(StmtKind::ClassDecl) {}
  Expr* target = nullptr;
  SourcePos afterTarget;  // the token after the name, where a local name is reported
  ClassExpr* cls = nullptr;
};

// Compile-time declarations, kept in the tree for tools and tests. The
// resolver has written them into the const table; they generate no code.
struct ConstStmt : Stmt {
  ConstStmt() : Stmt(StmtKind::Const) {}
  std::string name;
  ConstValue value;
};

struct EnumStmt : Stmt {
  EnumStmt() : Stmt(StmtKind::Enum) {}
  std::string name;
  std::vector<EnumMember> members;
};

// Note: `function a::b::f(...) body` is parsed as the expression statement
// `a.b.f <- function f(...) body`, and `function f(...) body` as
// `this.f <- function f(...) body` (an Index on This).

// ---------------------------------------------------------------------------
// Functions

struct Param {
  SourcePos pos;
  std::string name;
  Expr* defaultValue = nullptr;  // evaluated by the enclosing function at closure creation
  LocalVar* var = nullptr;       // [resolved]
};

// One function: the script's main function, a function expression, a
// method, a lambda.
struct FunctionNode : Node {
  // The function's name: the last identifier of `function a::b::f`, the
  // member name of a method or table function, "constructor", "main" for
  // the script; empty for anonymous functions and lambdas.
  std::string name;
  std::vector<Param> params;    // declared parameters, without `this`
  bool varargs = false;         // `...` last: extra arguments in the local `vargv`
  bool isGenerator = false;     // the body itself (not a nested function) contains `yield`
  bool isLambda = false;        // `@(...) e`: body is a Block holding `return e`
  BlockStmt* body = nullptr;    // never null

  // [resolved] Frame layout: slot 0 `this`, slots 1..params.size() the
  // parameters in order, then `vargv` when varargs, then the body's locals.
  LocalVar* thisVar = nullptr;
  LocalVar* varargsVar = nullptr;  // null unless varargs
  // [resolved] Every LocalVar of this function, in declaration order
  // (this, params, vargv first). Pointers into it stay valid.
  std::deque<LocalVar> locals;
  // [resolved] Free variables, in the order the closure captures them.
  std::vector<OuterVar> outers;
  // [resolved] Highest number of named slots live at once (>= 1 + params
  // (+1 for vargv)); temporaries come on top.
  std::uint16_t maxLocalSlots = 0;
};

// ---------------------------------------------------------------------------
// The tree

class Ast {
 public:
  Ast() = default;
  Ast(const Ast&) = delete;
  Ast& operator=(const Ast&) = delete;

  // Allocates a node owned by this Ast.
  template <class T>
  T* New(SourcePos pos = {}) {
    auto owned = std::make_unique<T>();
    T* raw = owned.get();
    raw->pos = pos;
    nodes_.push_back(std::move(owned));
    return raw;
  }

  // The script's main function: name "main", no declared parameters,
  // varargs (the host's extra arguments arrive in `vargv`), body = the
  // script's top-level statements. Null until parsed.
  FunctionNode* main = nullptr;

 private:
  std::vector<std::unique_ptr<Node>> nodes_;
};

// Summary of what a resolved tree guarantees:
//  - every Name is bound Local, Outer or ThisSlot; constants and enum
//    members are literal nodes; `-literal` of any origin is one literal;
//  - every LocalVar has a slot < kMaxFrameSlots, slots are allocated as a
//    stack (a scope's locals take consecutive slots from scope.slotBase,
//    freed when it ends), and maxLocalSlots covers them all;
//  - every captured variable has its `captured` flag set, the owning
//    scope's closesCaptured is set, and every function between the owner
//    and the user has an OuterVar for it;
//  - assignment, `<-`, `++`/`--` and delete targets obey the rules above;
//  - break/continue/yield appear only where allowed.

// The operand that `=` after the operator expression e names (see
// AssignExpr): the right side of binary operators and the operand of unary
// ones, followed down. A parenthesised expression, `clone`, `resume` and
// `instanceof` end the walk and are returned themselves (none of them is
// assignable); an expression that is no operator is its own last operand.
Expr* LastOperand(Expr* e);

// Renders a tree as compact S-expressions (for tests and tools). With
// `resolved`, names show their binding: (local NAME SLOT), (outer NAME N),
// (this NAME).
std::string Dump(const FunctionNode& function, bool resolved = false);
std::string Dump(const Stmt& stmt, bool resolved = false);
std::string Dump(const Expr& expr, bool resolved = false);

}  // namespace vok::engine::front
