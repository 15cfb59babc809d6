/*
 * Builds the Ast from source by recursive descent inside one RunCompileStep call, so the first
 * error unwinds as a ParseFailure and Parse returns it through error. Parser keeps one token of
 * lookahead in tok_ and the token just consumed in prev_, and allocates every node through ast_.
 * Statements dispatch on their first token. Expressions descend from assignment through the
 * ternary, ||, &&/in/instanceof, the binary levels and the prefix operators, down to postfix
 * chains and primaries. Nesting guards on every recursive path bound depth_ by kMaxNesting, and
 * per-function state is saved and restored around nested functions.
 */
#include "parser.h"

#include "compile_stack.h"
#include "lexer.h"

#include <optional>
#include <utility>

namespace vok::engine::front {
namespace {

// Unwinds the recursive descent to Parse() on the first error.
struct ParseFailure {
  // Carries the message and the line and column where parsing stopped.
  CompileError error;
};

constexpr const char* kEndOfStatement = "end of statement expected (; or lf)";
constexpr const char* kBrokenDeref = "cannot brake deref/or comma needed after [exp]=exp slot declaration";
// Number of nesting levels each ParseExpr call counts against kMaxNesting, instead of one.
constexpr int kExprWeight = 4;
constexpr const char* kTooDeep = "script nested too deeply (expressions or statements)";

// `this` is the frame's first local and may be assigned like any local.
bool IsAssignable(const Expr* e) {
  // A parenthesised expression is never a target, so (a) = 1 is refused although a = 1 is
  // accepted.
  if (e->parenthesised) return false;
  return e->kind == ExprKind::Name || e->kind == ExprKind::Index || e->kind == ExprKind::RootSlot ||
         e->kind == ExprKind::This;
}

// Negates in unsigned arithmetic, so INT32_MIN negates to itself instead of overflowing.
std::int32_t WrappingNegate(std::int32_t v) {
  return static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(v));
}

// Binding power of the binary operators between `|` (loosest) and `*`.
int BindingPower(Tok t, BinaryOp& op) {
  // Returns 0 for a token that is not one of these operators; a higher power binds tighter.
  // Example: in a | b + c * d, | has power 1, + power 7 and * power 8.
  switch (t) {
    case Tok::BitOr: op = BinaryOp::BitOr; return 1;
    case Tok::BitXor: op = BinaryOp::BitXor; return 2;
    case Tok::BitAnd: op = BinaryOp::BitAnd; return 3;
    case Tok::EqEq: op = BinaryOp::Eq; return 4;
    case Tok::NotEq: op = BinaryOp::Ne; return 4;
    case Tok::Compare3: op = BinaryOp::Compare; return 4;
    case Tok::Less: op = BinaryOp::Lt; return 5;
    case Tok::LessEq: op = BinaryOp::Le; return 5;
    case Tok::Greater: op = BinaryOp::Gt; return 5;
    case Tok::GreaterEq: op = BinaryOp::Ge; return 5;
    case Tok::Shl: op = BinaryOp::Shl; return 6;
    case Tok::Shr: op = BinaryOp::Shr; return 6;
    case Tok::UShr: op = BinaryOp::UShr; return 6;
    case Tok::Plus: op = BinaryOp::Add; return 7;
    case Tok::Minus: op = BinaryOp::Sub; return 7;
    case Tok::Star: op = BinaryOp::Mul; return 8;
    case Tok::Slash: op = BinaryOp::Div; return 8;
    case Tok::Percent: op = BinaryOp::Mod; return 8;
    default: return 0;
  }
}

// Returns false for any token that does not start an assignment.
bool AssignOpOf(Tok t, AssignOp& op) {
  switch (t) {
    case Tok::Assign: op = AssignOp::Assign; return true;
    case Tok::NewSlot: op = AssignOp::NewSlot; return true;
    case Tok::PlusEq: op = AssignOp::Add; return true;
    case Tok::MinusEq: op = AssignOp::Sub; return true;
    case Tok::StarEq: op = AssignOp::Mul; return true;
    case Tok::SlashEq: op = AssignOp::Div; return true;
    case Tok::PercentEq: op = AssignOp::Mod; return true;
    default: return false;
  }
}

// Recursive descent. The statement and construct parsers are kept out of
// line ([[gnu::noinline]]) so that the functions on the recursion path keep
// small stack frames, which keeps kMaxNesting levels inside the compile stack.
class Parser {
 public:
  Parser(std::string_view source, Ast& ast) : lex_(source), ast_(ast) {}

  // Reads the first token, then wraps the whole script in a vararg function named main whose body
  // runs to end of input. A deferred error is thrown only after the whole script has parsed, so
  // any error that stops the parse later in the script is reported instead.
  void ParseScript() {
    Next();
    FunctionNode* main = ast_.New<FunctionNode>(Pos());
    main->name = "main";
    main->varargs = true;
    ast_.main = main;
    fn_ = main;
    main->body = ast_.New<BlockStmt>(Pos());
    ParseStatementList(main->body->stmts, ListEnd::Script);
    main->body->end = Pos();
    if (deferred_) throw ParseFailure{*deferred_};
  }

 private:
  // Counts nesting levels for as long as it lives; Bump() adds one more.
  class Nesting {
   public:
    // Each Bump raises depth_ and fails with kTooDeep once it passes kMaxNesting. The destructor
    // gives back exactly the levels this guard added, so depth_ reflects only the guards still
    // alive on the recursion path.
    explicit Nesting(Parser& p, int levels = 1) : p_(p) {
      for (int i = 0; i < levels; ++i) Bump();
    }
    ~Nesting() { p_.depth_ -= count_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
    void Bump() {
      ++count_;
      if (++p_.depth_ > kMaxNesting) p_.Fail(kTooDeep);
    }

   private:
    Parser& p_;
    int count_ = 0;
  };

  // Saves the per-function parsing state while a nested function is parsed.
  struct FunctionContext {
    // The enclosing function and its loop and switch counts. They are put back when the nested
    // function ends, so a loop or switch outside a function does not allow break or continue
    // inside it.
    FunctionNode* fn;
    int loops;
    int switches;
  };

  // --- tokens --------------------------------------------------------------

  void Next() {
    // Moves the current token into prev_, so statement ends can look at the token just consumed. A
    // lexer error is thrown at once, at the error token's position.
    prev_ = std::move(tok_);
    tok_ = lex_.Next();
    if (tok_.kind == Tok::Error) FailAt(tok_.text, tok_);
  }

  // The line and column the lexer gave the current token, that is, the position just after it.
  SourcePos Pos() const { return SourcePos{tok_.line, tok_.column}; }

  [[noreturn]] void FailAt(std::string message, const Token& at) {
    throw ParseFailure{CompileError{std::move(message), at.line, at.column}};
  }
  [[noreturn]] void Fail(std::string message) { FailAt(std::move(message), tok_); }
  [[noreturn]] void FailAt(std::string message, SourcePos pos) {
    throw ParseFailure{CompileError{std::move(message), pos.line, pos.column}};
  }

  // Refuses any other token, naming the expected one through TokenName; a missing ) gives
  // "expected ')'".
  void Expect(Tok kind) {
    if (tok_.kind != kind) Fail("expected '" + TokenName(kind) + "'");
    Next();
  }

  std::string ExpectIdentifier() {
    if (tok_.kind != Tok::Identifier) Fail("expected 'IDENTIFIER'");
    std::string name = tok_.text;
    Next();
    return name;
  }

  // `case` and `default` end a statement only inside a switch.
  bool IsEndOfStatement() const {
    // A line break before the current token ends the statement whatever that token is, so
    // statements each on their own line need no semicolon.
    if (tok_.newlineBefore) return true;
    switch (tok_.kind) {
      case Tok::End:
      case Tok::RBrace:
      case Tok::Semicolon:
        return true;
      case Tok::KwCase:
      case Tok::KwDefault:
        return switches_ > 0;
      default:
        return false;
    }
  }

  // Consumes a ; when present. Otherwise the statement must end at a line break, a }, end of
  // input, or, inside a switch, case or default.
  void OptionalSemicolon() {
    if (tok_.kind == Tok::Semicolon) {
      Next();
      return;
    }
    if (!IsEndOfStatement()) Fail(kEndOfStatement);
  }

  // --- statements ----------------------------------------------------------

  // What ends a statement list: the script ends only at the end of input, a
  // block only at `}` and a case body also at `case` and `default`. Any other
  // token starts a statement, so a block cut off by the end of input, or a
  // stray `}` in the script, is "expression expected".
  enum class ListEnd { Script, Block, CaseBody };

  bool EndsList(ListEnd end) const {
    switch (end) {
      case ListEnd::Script: return tok_.kind == Tok::End;
      case ListEnd::Block: return tok_.kind == Tok::RBrace;
      case ListEnd::CaseBody:
        return tok_.kind == Tok::RBrace || tok_.kind == Tok::KwCase || tok_.kind == Tok::KwDefault;
    }
    return true;
  }

  // A statement whose last token is `}` or `;` needs no separator.
  void ParseStatementList(std::vector<Stmt*>& out, ListEnd end) {
    // prev_ is the statement's last token. So { a() } b() on one line is accepted because the
    // block ended in }, while a() b() fails with the end-of-statement error.
    while (!EndsList(end)) {
      out.push_back(ParseStatement());
      if (prev_.kind != Tok::RBrace && prev_.kind != Tok::Semicolon) OptionalSemicolon();
    }
  }

  // block->end is the position of the closing }, taken before that brace is consumed.
  BlockStmt* ParseBlock() {
    BlockStmt* block = ast_.New<BlockStmt>(Pos());
    Expect(Tok::LBrace);
    ParseStatementList(block->stmts, ListEnd::Block);
    block->end = Pos();
    Next();
    return block;
  }

  // A body: a braced block, or any single statement wrapped in a block.
  // Not counted as nesting: the statement inside counts itself.
  BlockStmt* ParseBody() {
    if (tok_.kind == Tok::LBrace) return ParseBlock();
    BlockStmt* block = ast_.New<BlockStmt>(Pos());
    block->implicit = true;
    block->stmts.push_back(ParseStatement());
    // An implicit body ends at the last token of its single statement.
    block->end = SourcePos{prev_.line, prev_.column};
    return block;
  }

  // loops_ counts the loops enclosing this point within the current function, for ParseBreak and
  // ParseContinue; it is restored after the body.
  BlockStmt* ParseLoopBody() {
    ++loops_;
    BlockStmt* body = ParseBody();
    --loops_;
    return body;
  }

  Stmt* ParseStatement() {
    // Every statement counts one nesting level, so nested blocks and bodies stay bounded even
    // though ParseBody adds none itself.
    Nesting nest(*this);
    switch (tok_.kind) {
      case Tok::Semicolon: {
        Stmt* s = ast_.New<EmptyStmt>(Pos());
        Next();
        return s;
      }
      case Tok::LBrace: return ParseBlock();
      case Tok::KwIf: return ParseIf();
      case Tok::KwWhile: return ParseWhile();
      case Tok::KwDo: return ParseDoWhile();
      case Tok::KwFor: return ParseFor();
      case Tok::KwForeach: return ParseForeach();
      case Tok::KwSwitch: return ParseSwitch();
      case Tok::KwLocal: return ParseLocal();
      case Tok::KwReturn: return ParseReturn();
      case Tok::KwYield: return ParseYield();
      case Tok::KwBreak: return ParseBreak();
      case Tok::KwContinue: return ParseContinue();
      case Tok::KwThrow: return ParseThrow();
      case Tok::KwTry: return ParseTry();
      case Tok::KwFunction: return ParseFunctionStatement();
      case Tok::KwClass: return ParseClassStatement();
      case Tok::KwConst: return ParseConst();
      case Tok::KwEnum: return ParseEnum();
      // Any other token starts an expression statement. A token that cannot begin an expression
      // fails in ParsePrimary with "expression expected".
      default: {
        auto* s = ast_.New<ExprStmt>(Pos());
        s->expr = ParseCommaExpr();
        return s;
      }
    }
  }

  // The condition must be in parentheses and may use the comma operator.
  Expr* ParseCondition() {
    Expect(Tok::LParen);
    Expr* e = ParseCommaExpr();
    Expect(Tok::RParen);
    return e;
  }

  // The if statement checks for a separator after each branch itself, so
  // `if (x) { a() } b()` on one line is an error although a `}` ended it.
  void BranchSeparator(bool elseMayFollow) {
    if (tok_.kind == Tok::Semicolon) {
      Next();
      return;
    }
    if (elseMayFollow && tok_.kind == Tok::KwElse) return;
    if (!IsEndOfStatement()) Fail(kEndOfStatement);
  }

  // A ; right after the then branch is consumed before looking for else, so if (a) b(); else c()
  // still pairs the else with this if.
  [[gnu::noinline]] Stmt* ParseIf() {
    auto* s = ast_.New<IfStmt>(Pos());
    Next();
    s->condition = ParseCondition();
    s->then = ParseBody();
    BranchSeparator(true);
    if (tok_.kind == Tok::KwElse) {
      Next();
      s->otherwise = ParseBody();
      BranchSeparator(false);
    }
    return s;
  }

  [[gnu::noinline]] Stmt* ParseWhile() {
    auto* s = ast_.New<WhileStmt>(Pos());
    Next();
    s->condition = ParseCondition();
    s->body = ParseLoopBody();
    return s;
  }

  // The body is followed directly by while and its condition; no separator is needed between them.
  [[gnu::noinline]] Stmt* ParseDoWhile() {
    auto* s = ast_.New<DoWhileStmt>(Pos());
    Next();
    s->body = ParseLoopBody();
    Expect(Tok::KwWhile);
    s->condition = ParseCondition();
    return s;
  }

  // Each of the three clauses may be empty. A local init may declare several variables but not a
  // function, since allowFunction is false there.
  [[gnu::noinline]] Stmt* ParseFor() {
    auto* s = ast_.New<ForStmt>(Pos());
    Next();
    Expect(Tok::LParen);
    if (tok_.kind == Tok::KwLocal) {
      s->init = ParseLocalVariables(false);
    } else if (tok_.kind != Tok::Semicolon) {
      auto* init = ast_.New<ExprStmt>(Pos());
      init->expr = ParseCommaExpr();
      s->init = init;
    }
    Expect(Tok::Semicolon);
    if (tok_.kind != Tok::Semicolon) s->condition = ParseCommaExpr();
    Expect(Tok::Semicolon);
    if (tok_.kind != Tok::RParen) s->step = ParseCommaExpr();
    Expect(Tok::RParen);
    s->body = ParseLoopBody();
    return s;
  }

  // With one name, only the value is bound; with two, the first names the key and the second the
  // value.
  [[gnu::noinline]] Stmt* ParseForeach() {
    auto* s = ast_.New<ForeachStmt>(Pos());
    Next();
    Expect(Tok::LParen);
    std::string first = ExpectIdentifier();
    if (tok_.kind == Tok::Comma) {
      Next();
      s->keyName = std::move(first);
      s->valueName = ExpectIdentifier();
    } else {
      s->valueName = std::move(first);
    }
    Expect(Tok::KwIn);
    s->container = ParseCommaExpr();
    Expect(Tok::RParen);
    s->body = ParseLoopBody();
    return s;
  }

  // Ends at the next case, default or }, and may hold no statements at all.
  BlockStmt* ParseCaseBody() {
    BlockStmt* body = ast_.New<BlockStmt>(Pos());
    body->implicit = true;
    ParseStatementList(body->stmts, ListEnd::CaseBody);
    return body;
  }

  // Every case comes before the default. The case loop stops at the first token that is not case,
  // and after default only } is accepted.
  [[gnu::noinline]] Stmt* ParseSwitch() {
    auto* s = ast_.New<SwitchStmt>(Pos());
    Next();
    s->subject = ParseCondition();
    Expect(Tok::LBrace);
    // While this is positive, break is allowed and case and default end a statement.
    ++switches_;
    while (tok_.kind == Tok::KwCase) {
      SwitchCase c;
      c.pos = Pos();
      Next();
      c.label = ParseCommaExpr();
      Expect(Tok::Colon);
      c.body = ParseCaseBody();
      s->cases.push_back(c);
    }
    if (tok_.kind == Tok::KwDefault) {
      Next();
      Expect(Tok::Colon);
      s->defaultBody = ParseCaseBody();
    }
    --switches_;
    Expect(Tok::RBrace);
    return s;
  }

  [[gnu::noinline]] Stmt* ParseLocal() { return ParseLocalVariables(true); }

  // `local a [= e], b [= e] ...` or, where allowed, `local function f(...)`
  // (the `local` keyword is the current token).
  [[gnu::noinline]] Stmt* ParseLocalVariables(bool allowFunction) {
    auto* s = ast_.New<LocalStmt>(Pos());
    Next();
    // local function is only accepted here, not in a for initializer.
    if (allowFunction && tok_.kind == Tok::KwFunction) return ParseLocalFunction(s->pos);
    for (;;) {
      LocalDecl d;
      d.pos = Pos();
      d.name = ExpectIdentifier();
      if (tok_.kind == Tok::Assign) {
        Next();
        d.init = ParseExpr();
      }
      // d.end is the last token of this declaration, taken before any comma.
      d.end = SourcePos{prev_.line, prev_.column};
      s->decls.push_back(std::move(d));
      if (tok_.kind != Tok::Comma) break;
      Next();
    }
    return s;
  }

  // pos is the position of the local keyword; the function node is placed at the function keyword.
  [[gnu::noinline]] Stmt* ParseLocalFunction(SourcePos pos) {
    auto* s = ast_.New<LocalFunctionStmt>(pos);
    SourcePos fpos = Pos();
    Next();  // function
    s->name = ExpectIdentifier();
    s->function = ParseFunction(s->name, fpos, false);
    return s;
  }

  [[gnu::noinline]] Stmt* ParseReturn() {
    auto* s = ast_.New<ReturnStmt>(Pos());
    Next();
    // A return that ends its statement right away (before a line break, ; or }) carries no value;
    // otherwise the value may be a comma expression.
    if (!IsEndOfStatement()) s->value = ParseCommaExpr();
    return s;
  }

  [[gnu::noinline]] Stmt* ParseYield() {
    auto* s = ast_.New<YieldStmt>(Pos());
    Next();
    // Marks the function currently in fn_ as a generator, wherever its yield sits in the body.
    fn_->isGenerator = true;
    if (!IsEndOfStatement()) s->value = ParseCommaExpr();
    return s;
  }

  [[gnu::noinline]] Stmt* ParseBreak() {
    // Both counts are per function, since ParseFunction zeroes them, so a loop around a function
    // does not allow break inside that function.
    if (loops_ == 0 && switches_ == 0) Fail("'break' has to be in a loop block");
    auto* s = ast_.New<BreakStmt>(Pos());
    Next();
    return s;
  }

  [[gnu::noinline]] Stmt* ParseContinue() {
    // Only loops count, so a continue inside a switch that is not inside a loop is refused.
    if (loops_ == 0) Fail("'continue' has to be in a loop block");
    auto* s = ast_.New<ContinueStmt>(Pos());
    Next();
    return s;
  }

  [[gnu::noinline]] Stmt* ParseThrow() {
    auto* s = ast_.New<ThrowStmt>(Pos());
    Next();
    s->value = ParseCommaExpr();
    return s;
  }

  // catch is required and binds exactly one name; catchPos is the position of that name.
  [[gnu::noinline]] Stmt* ParseTry() {
    auto* s = ast_.New<TryStmt>(Pos());
    Next();
    s->body = ParseBody();
    Expect(Tok::KwCatch);
    Expect(Tok::LParen);
    s->catchPos = Pos();
    s->catchName = ExpectIdentifier();
    Expect(Tok::RParen);
    s->handler = ParseBody();
    return s;
  }

  // `function a::b::f(...)` becomes `a.b.f <- function f(...)`, and
  // `function f(...)` becomes `this.f <- function f(...)`.
  [[gnu::noinline]] Stmt* ParseFunctionStatement() {
    // The new slot and the function node both take the position of the function keyword; the last
    // name after :: becomes the function's name.
    SourcePos pos = Pos();
    Next();
    SourcePos namePos = Pos();
    std::string name = ExpectIdentifier();
    Expr* target = nullptr;
    if (tok_.kind == Tok::DoubleColon) {
      auto* first = ast_.New<NameExpr>(namePos);
      first->name = name;
      target = first;
      while (tok_.kind == Tok::DoubleColon) {
        Next();
        SourcePos keyPos = Pos();
        name = ExpectIdentifier();
        target = MakeDotIndex(target, name, keyPos);
      }
    } else {
      target = MakeDotIndex(ast_.New<ThisExpr>(namePos), name, namePos);
    }
    auto* assign = ast_.New<AssignExpr>(pos);
    assign->op = AssignOp::NewSlot;
    assign->target = target;
    assign->value = ParseFunction(name, pos, false);
    auto* s = ast_.New<ExprStmt>(pos);
    s->expr = assign;
    return s;
  }

  [[gnu::noinline]] Stmt* ParseClassStatement() {
    auto* s = ast_.New<ClassDeclStmt>(Pos());
    SourcePos classPos = Pos();
    Next();
    Expr* target = ParsePostfix();
    // Only a name, an index or a root slot can name a class, never this or a parenthesised form.
    // The error points at the target.
    if (!IsAssignable(target) || target->kind == ExprKind::This) FailAt("invalid class name", target->pos);
    s->target = target;
    // The position of the first token after the class name.
    s->afterTarget = Pos();
    s->cls = ParseClassRest(classPos);
    return s;
  }

  // integer, float, string, or `-` number.
  [[gnu::noinline]] ConstValue ParseScalar() {
    // Accepts only literal tokens, or - directly before a number; no other expression is
    // evaluated.
    constexpr const char* kScalar = "scalar expected : integer,float or string";
    ConstValue v;
    switch (tok_.kind) {
      case Tok::Integer: v = ConstValue::Integer(tok_.integer); break;
      case Tok::Float: v = ConstValue::Float(tok_.real); break;
      case Tok::String: v = ConstValue::String(tok_.text); break;
      case Tok::Minus:
        Next();
        if (tok_.kind == Tok::Integer) {
          // Wraps, so const x = -2147483648 stores INT32_MIN: the lexer reads 2147483648 as
          // INT32_MIN, and negating it gives INT32_MIN again.
          v = ConstValue::Integer(WrappingNegate(tok_.integer));
        } else if (tok_.kind == Tok::Float) {
          v = ConstValue::Float(-tok_.real);
        } else {
          Fail(kScalar);
        }
        break;
      default: Fail(kScalar);
    }
    Next();
    return v;
  }

  [[gnu::noinline]] Stmt* ParseConst() {
    auto* s = ast_.New<ConstStmt>(Pos());
    Next();
    s->name = ExpectIdentifier();
    Expect(Tok::Assign);
    s->value = ParseScalar();
    return s;
  }

  [[gnu::noinline]] Stmt* ParseEnum() {
    auto* s = ast_.New<EnumStmt>(Pos());
    Next();
    s->name = ExpectIdentifier();
    Expect(Tok::LBrace);
    // Members without = take the counter and advance it, while members with an explicit value
    // leave it alone. Example: enum E { a, b = 10, c } gives a = 0, b = 10 and c = 1.
    std::int32_t counter = 0;
    while (tok_.kind != Tok::RBrace) {
      EnumMember m;
      m.name = ExpectIdentifier();
      if (tok_.kind == Tok::Assign) {
        Next();
        m.value = ParseScalar();
      } else {
        m.value = ConstValue::Integer(counter);
        counter = static_cast<std::int32_t>(static_cast<std::uint32_t>(counter) + 1u);
      }
      s->members.push_back(std::move(m));
      // Commas between members are optional, and a trailing comma is accepted.
      if (tok_.kind == Tok::Comma) Next();
    }
    Next();
    return s;
  }

  // --- functions and classes ------------------------------------------------

  // Parameters and body of a function whose `function` keyword (and name)
  // are already consumed; the current token must be `(`.
  [[gnu::noinline]] FunctionExpr* ParseFunction(std::string name, SourcePos pos, bool lambda) {
    // Counts one nesting level. The parameters, defaults included, are parsed while the enclosing
    // function is still in fn_; the new function becomes fn_ only for its body, and the saved
    // context is put back after it.
    Nesting nest(*this);
    FunctionNode* fn = ast_.New<FunctionNode>(pos);
    fn->name = std::move(name);
    fn->isLambda = lambda;
    ParseParameters(*fn);
    FunctionContext saved{fn_, loops_, switches_};
    fn_ = fn;
    loops_ = 0;
    switches_ = 0;
    // A lambda's body is one expression, wrapped in an implicit block with a single return: @(x) x
    // + 1 returns x + 1.
    if (lambda) {
      BlockStmt* body = ast_.New<BlockStmt>(Pos());
      body->implicit = true;
      auto* ret = ast_.New<ReturnStmt>(Pos());
      ret->value = ParseExpr();
      body->stmts.push_back(ret);
      fn->body = body;
    } else {
      fn->body = ParseBody();
    }
    fn_ = saved.fn;
    loops_ = saved.loops;
    switches_ = saved.switches;
    auto* e = ast_.New<FunctionExpr>(pos);
    e->function = fn;
    return e;
  }

  // Once a parameter has a default, every later one needs one too. ... must come last and cannot
  // follow a default, so (a, b = 1, ...) is refused.
  [[gnu::noinline]] void ParseParameters(FunctionNode& fn) {
    Expect(Tok::LParen);
    bool defaults = false;
    while (tok_.kind != Tok::RParen) {
      if (tok_.kind == Tok::Ellipsis) {
        if (defaults) Fail("function with default parameters cannot have variable number of parameters");
        fn.varargs = true;
        Next();
        if (tok_.kind != Tok::RParen) Fail("expected ')'");
        break;
      }
      Param p;
      p.pos = Pos();
      p.name = ExpectIdentifier();
      if (tok_.kind == Tok::Assign) {
        Next();
        p.defaultValue = ParseExpr();
        defaults = true;
      } else if (defaults) {
        Fail("expected '='");
      }
      fn.params.push_back(std::move(p));
      if (tok_.kind == Tok::Comma) {
        Next();
      } else if (tok_.kind != Tok::RParen) {
        Fail("expected ')' or ','");
      }
    }
    Next();
  }

  // `</ ... />` or `{ ... }` (the opener is the current token).
  [[gnu::noinline]] TableExpr* ParseTableBody(Tok closer) {
    // Consumes the opener and, at the end, the closer. Commas between slots are optional.
    Nesting nest(*this);
    auto* t = ast_.New<TableExpr>(Pos());
    Next();
    while (tok_.kind != closer) {
      // Only a brace table accepts "key": value slots; attribute tables and class bodies do not.
      t->slots.push_back(ParseTableSlot(closer == Tok::RBrace));
      if (tok_.kind == Tok::Comma) Next();
    }
    Next();
    return t;
  }

  // Handles four slot forms: function f(...), [expr] = value, "key": value when allowed, and name
  // = value. Named keys become string literals at the name's position.
  [[gnu::noinline]] TableSlot ParseTableSlot(bool allowJsonKeys) {
    TableSlot slot;
    slot.pos = Pos();
    switch (tok_.kind) {
      case Tok::KwFunction: {
        SourcePos fpos = Pos();
        Next();
        SourcePos keyPos = Pos();
        std::string name = ExpectIdentifier();
        slot.key = MakeString(name, keyPos);
        slot.value = ParseFunction(name, fpos, false);
        break;
      }
      case Tok::LBracket:
        Next();
        slot.key = ParseCommaExpr();
        Expect(Tok::RBracket);
        Expect(Tok::Assign);
        slot.value = ParseExpr();
        break;
      case Tok::String:
        if (allowJsonKeys) {
          slot.key = MakeString(tok_.text, Pos());
          Next();
          Expect(Tok::Colon);
          slot.value = ParseExpr();
          break;
        }
        [[fallthrough]];
      default: {
        SourcePos keyPos = Pos();
        std::string name = ExpectIdentifier();
        slot.key = MakeString(name, keyPos);
        // `constructor` as a member name always declares the method of that
        // name (`["constructor"] = v` stores a value under it).
        if (name == "constructor") {
          if (tok_.kind != Tok::LParen) Fail("expected '('");
          slot.value = ParseFunction(name, keyPos, false);
          break;
        }
        Expect(Tok::Assign);
        slot.value = ParseExpr();
        break;
      }
    }
    return slot;
  }

  // After `class` (and a statement's target): `[extends e] [</ .. />] { .. }`.
  [[gnu::noinline]] ClassExpr* ParseClassRest(SourcePos pos) {
    // Members may be separated by ; but need nothing between them.
    Nesting nest(*this);
    auto* c = ast_.New<ClassExpr>(pos);
    if (tok_.kind == Tok::KwExtends) {
      Next();
      c->base = ParseExpr();
    }
    if (tok_.kind == Tok::AttrOpen) c->attributes = ParseTableBody(Tok::AttrClose);
    Expect(Tok::LBrace);
    while (tok_.kind != Tok::RBrace) {
      c->members.push_back(ParseClassMember());
      if (tok_.kind == Tok::Semicolon) Next();
    }
    Next();
    return c;
  }

  [[gnu::noinline]] ClassMember ParseClassMember() {
    ClassMember m;
    // Attributes come before static, and the member's position is taken after them.
    if (tok_.kind == Tok::AttrOpen) m.attributes = ParseTableBody(Tok::AttrClose);
    m.pos = Pos();
    if (tok_.kind == Tok::KwStatic) {
      m.isStatic = true;
      Next();
    }
    TableSlot slot = ParseTableSlot(false);
    m.key = slot.key;
    m.value = slot.value;
    return m;
  }

  // --- expressions ---------------------------------------------------------

  StringLit* MakeString(std::string text, SourcePos pos) {
    auto* s = ast_.New<StringLit>(pos);
    s->value = std::move(text);
    return s;
  }

  // after starts equal to pos; ParsePostfixChain moves it to the token that follows the name.
  IndexExpr* MakeDotIndex(Expr* object, std::string name, SourcePos pos) {
    auto* e = ast_.New<IndexExpr>(pos);
    e->object = object;
    e->key = MakeString(std::move(name), pos);
    e->dot = true;
    e->after = pos;
    return e;
  }

  // Full expression including the comma operator.
  Expr* ParseCommaExpr() {
    // Items are single expressions, so a, b = 1, c holds three items with the assignment in the
    // middle. One nesting level covers the whole list.
    Expr* first = ParseExpr();
    if (tok_.kind != Tok::Comma) return first;
    auto* c = ast_.New<CommaExpr>(Pos());
    c->items.push_back(first);
    Nesting nest(*this);
    while (tok_.kind == Tok::Comma) {
      Next();
      c->items.push_back(ParseExpr());
    }
    return c;
  }

  // An expression without the comma operator: assignments and below.
  Expr* ParseExpr() {
    // Every nested sub-expression comes through here; weighted for the
    // stack its recursion costs.
    Nesting nest(*this, kExprWeight);
    // The value side recurses into ParseExpr, so assignment groups to the right: a = b = 1 assigns
    // 1 to b, then that to a.
    Expr* lhs = ParseTernary();
    AssignOp op;
    if (!AssignOpOf(tok_.kind, op)) return lhs;
    if (lhs->kind == ExprKind::Base && !lhs->parenthesised) {
      // `base` is refused once its value is read: `base = )` is a missing
      // expression.
      SourcePos at = Pos();
      Next();
      ParseExpr();
      FailAt("can't assign expression", at);
    }
    // `=` after an operator whose last operand is a variable compiles (the
    // resolver decides what it does); the compound forms are refused, and so
    // is `=` after `clone`, `resume` or `instanceof`.
    const bool afterOperator = !IsAssignable(lhs) && op == AssignOp::Assign && IsAssignable(LastOperand(lhs));
    // RefuseTarget either throws or records a deferred error and returns, so a refused target can
    // still produce an AssignExpr.
    if (!IsAssignable(lhs) && !afterOperator) RefuseTarget("can't assign expression", Pos());
    auto* a = ast_.New<AssignExpr>(Pos());
    a->op = op;
    // left holds the whole operator expression in the afterOperator case; an ordinary assignment
    // sets only target.
    if (afterOperator) a->left = lhs;
    else a->target = lhs;
    Next();
    a->value = ParseExpr();
    return a;
  }

  // The condition is an || chain. Both branches are assignment expressions, but not comma
  // expressions.
  Expr* ParseTernary() {
    Expr* cond = ParseOr();
    if (tok_.kind != Tok::Question) return cond;
    Nesting nest(*this);
    auto* c = ast_.New<ConditionalExpr>(Pos());
    Next();
    c->condition = cond;
    c->then = ParseExpr();
    Expect(Tok::Colon);
    c->otherwise = ParseExpr();
    return c;
  }

  // Recurses on the right, so a || b || c nests as a || (b || c), with one level per operator.
  Expr* ParseOr() {
    Expr* lhs = ParseAnd();
    if (tok_.kind != Tok::OrOr) return lhs;
    Nesting nest(*this);
    auto* b = ast_.New<BinaryExpr>(Pos());
    Next();
    b->op = BinaryOp::Or;
    b->lhs = lhs;
    b->rhs = ParseOr();
    return b;
  }

  // `&&` (right-recursive), `in` and `instanceof` share one level.
  Expr* ParseAnd() {
    // Adds no level of its own; each operator it finds adds one.
    Nesting nest(*this, 0);
    Expr* lhs = ParseBinary(1);
    for (;;) {
      BinaryOp op;
      if (tok_.kind == Tok::AndAnd) {
        op = BinaryOp::And;
      } else if (tok_.kind == Tok::KwIn) {
        op = BinaryOp::In;
      } else if (tok_.kind == Tok::KwInstanceof) {
        op = BinaryOp::InstanceOf;
      } else {
        return lhs;
      }
      nest.Bump();
      auto* b = ast_.New<BinaryExpr>(Pos());
      Next();
      b->op = op;
      b->lhs = lhs;
      // && recurses and so groups to the right, while in and instanceof take their right side from
      // the binary levels and build up left to right in this loop. Example: a in b && c parses as
      // (a in b) && c.
      b->rhs = op == BinaryOp::And ? ParseAnd() : ParseBinary(1);
      lhs = b;
    }
  }

  // Left-associative levels from `|` to `*`, by precedence climbing.
  Expr* ParseBinary(int minPower) {
    // Precedence climbing. Example a - b - c: after a, - has power 7, which is at least 1; its
    // right side is ParseBinary(8), which stops at the second - (power 7 < 8), so this loop builds
    // (a - b) - c.
    Nesting nest(*this, 0);
    Expr* lhs = ParsePrefix();
    for (;;) {
      BinaryOp op;
      int power = BindingPower(tok_.kind, op);
      // Power 0 means the token is not one of these operators; a lower power belongs to an outer
      // call.
      if (power == 0 || power < minPower) return lhs;
      nest.Bump();
      auto* b = ast_.New<BinaryExpr>(Pos());
      Next();
      b->op = op;
      b->lhs = lhs;
      b->rhs = ParseBinary(power + 1);
      lhs = b;
    }
  }

  Expr* MakeUnary(UnaryOp op, SourcePos pos) {
    auto* u = ast_.New<UnaryExpr>(pos);
    u->op = op;
    u->operand = ParsePrefix();
    return u;
  }

  // Each prefix operator counts a level and recurses into ParsePrefix, so prefix operators bind
  // tighter than any binary one: -a * b is (-a) * b.
  Expr* ParsePrefix() {
    Nesting nest(*this);
    SourcePos pos = Pos();
    switch (tok_.kind) {
      case Tok::Minus: {
        Next();
        Expr* operand = ParsePrefix();
        // Minus on a literal folds into the literal: -5 is IntegerLit -5, and - -5 folds twice to
        // 5.
        if (operand->kind == ExprKind::Integer) {
          auto& lit = operand->As<IntegerLit>();
          lit.value = WrappingNegate(lit.value);
          return operand;
        }
        if (operand->kind == ExprKind::Float) {
          auto& lit = operand->As<FloatLit>();
          lit.value = -lit.value;
          return operand;
        }
        auto* u = ast_.New<UnaryExpr>(pos);
        u->op = UnaryOp::Negate;
        u->operand = operand;
        return u;
      }
      case Tok::Not: Next(); return MakeUnary(UnaryOp::Not, pos);
      case Tok::BitNot: Next(); return MakeUnary(UnaryOp::BitNot, pos);
      case Tok::KwTypeof: Next(); return MakeUnary(UnaryOp::Typeof, pos);
      case Tok::KwClone: Next(); return MakeUnary(UnaryOp::Clone, pos);
      case Tok::KwResume: Next(); return MakeUnary(UnaryOp::Resume, pos);
      case Tok::KwDelete: {
        Next();
        auto* d = ast_.New<DeleteExpr>(pos);
        d->target = ParsePrefix();
        // The target is checked after it is parsed, so the error points at the token after it.
        if (!IsAssignable(d->target)) Fail("can't delete an expression");
        return d;
      }
      case Tok::PlusPlus:
      case Tok::MinusMinus: {
        bool increment = tok_.kind == Tok::PlusPlus;
        Next();
        auto* e = ast_.New<IncDecExpr>(pos);
        e->prefix = true;
        e->increment = increment;
        e->target = ParsePrefix();
        // The target comes from ParsePrefix, so lastOperandAssignable_ describes its innermost
        // postfix chain when RefuseTarget decides.
        if (!IsAssignable(e->target)) RefuseTarget("can't '++' or '--' an expression", Pos());
        return e;
      }
      default:
        return ParsePostfix();
    }
  }

  Expr* ParsePostfix() {
    Expr* e = ParsePostfixChain();
    // Read by RefuseTarget: whether the postfix chain finished most recently could be assigned,
    // which for 1 > x is x.
    lastOperandAssignable_ = IsAssignable(e);
    return e;
  }

  // An assignment or `++`/`--` whose target is no variable or slot. Scripts
  // may hold such code where it is never reached, and the language accepts
  // it when the target's last operand is one (`1 > x = 1`, `++ -x`): then
  // the error is only reported if the script has no other one, so that the
  // first error of such a script is the one found after it. Otherwise it
  // stops the parse here.
  void RefuseTarget(const char* message, SourcePos pos) {
    if (!lastOperandAssignable_) FailAt(message, pos);
    // Only the first deferred error is kept.
    if (!deferred_) deferred_ = CompileError{message, pos.line, pos.column};
  }

  // Each ., [ or call adds one nesting level. A postfix ++ or -- ends the chain.
  Expr* ParsePostfixChain() {
    Nesting nest(*this, 0);
    Expr* e = ParsePrimary();
    for (;;) {
      switch (tok_.kind) {
        case Tok::Dot: {
          nest.Bump();
          Next();
          SourcePos pos = Pos();
          std::string name = ExpectIdentifier();
          IndexExpr* index = MakeDotIndex(e, std::move(name), pos);
          // Moved to the token after the name, unlike MakeDotIndex's default.
          index->after = Pos();
          e = index;
          break;
        }
        case Tok::LBracket: {
          // An index must start on the line of its object.
          if (tok_.newlineBefore) Fail(kBrokenDeref);
          nest.Bump();
          auto* index = ast_.New<IndexExpr>(Pos());
          Next();
          index->object = e;
          // No comma operator inside an index: `a[0, 2]` is refused.
          index->key = ParseExpr();
          Expect(Tok::RBracket);
          e = index;
          break;
        }
        case Tok::LParen: {
          nest.Bump();
          e = ParseCallArguments(e);
          break;
        }
        case Tok::PlusPlus:
        case Tok::MinusMinus: {
          // On a new line it is a prefix operator of the next statement.
          if (tok_.newlineBefore) return e;
          // A postfix ++ or -- on a non-target fails at once, unlike the prefix form, which may
          // defer the error.
          if (!IsAssignable(e)) Fail("can't '++' or '--' an expression");
          auto* inc = ast_.New<IncDecExpr>(Pos());
          inc->prefix = false;
          inc->increment = tok_.kind == Tok::PlusPlus;
          inc->target = e;
          Next();
          return inc;
        }
        default:
          return e;
      }
    }
  }

  // Arguments are single expressions, not comma expressions; end is the position of the closing ).
  [[gnu::noinline]] Expr* ParseCallArguments(Expr* callee) {
    auto* call = ast_.New<CallExpr>(Pos());
    call->callee = callee;
    Next();
    // As in array literals, the commas between arguments may be left out.
    while (tok_.kind != Tok::RParen) {
      call->args.push_back(ParseExpr());
      if (tok_.kind == Tok::Comma) Next();
    }
    call->end = Pos();
    Next();
    return call;
  }

  Expr* ParsePrimary() {
    SourcePos pos = Pos();
    switch (tok_.kind) {
      case Tok::Integer: {
        auto* e = ast_.New<IntegerLit>(pos);
        e->value = tok_.integer;
        Next();
        return e;
      }
      case Tok::Float: {
        auto* e = ast_.New<FloatLit>(pos);
        e->value = tok_.real;
        Next();
        return e;
      }
      case Tok::String: {
        Expr* e = MakeString(tok_.text, pos);
        Next();
        return e;
      }
      case Tok::KwNull: Next(); return ast_.New<NullLit>(pos);
      case Tok::KwTrue:
      case Tok::KwFalse: {
        auto* e = ast_.New<BoolLit>(pos);
        e->value = tok_.kind == Tok::KwTrue;
        Next();
        return e;
      }
      case Tok::Identifier: {
        auto* e = ast_.New<NameExpr>(pos);
        e->name = tok_.text;
        Next();
        return e;
      }
      case Tok::KwThis: Next(); return ast_.New<ThisExpr>(pos);
      case Tok::KwBase: Next(); return ast_.New<BaseExpr>(pos);
      case Tok::DoubleColon: {
        Next();
        // ::name reads a root slot; the node takes the position of the name, not of the ::.
        auto* e = ast_.New<RootSlotExpr>(Pos());
        e->name = ExpectIdentifier();
        return e;
      }
      case Tok::LParen: {
        Next();
        Expr* e = ParseCommaExpr();
        Expect(Tok::RParen);
        // The flag is the only record of the parentheses: (a) stays a NameExpr but is no longer
        // assignable.
        e->parenthesised = true;
        return e;
      }
      case Tok::LBracket: return ParseArray();
      case Tok::LBrace: return ParseTableBody(Tok::RBrace);
      case Tok::KwFunction:
        Next();
        // A function expression gets an empty name.
        return ParseFunction("", pos, false);
      case Tok::At:
        Next();
        return ParseFunction("", pos, true);
      case Tok::KwClass:
        Next();
        return ParseClassRest(pos);
      default:
        // Fail never returns, so nothing has to follow the switch.
        Fail("expression expected");
    }
  }

  // Commas are optional, so [1 2 3] holds three items.
  [[gnu::noinline]] Expr* ParseArray() {
    Nesting nest(*this);
    auto* a = ast_.New<ArrayExpr>(Pos());
    Next();
    while (tok_.kind != Tok::RBracket) {
      a->items.push_back(ParseExpr());
      if (tok_.kind == Tok::Comma) Next();
    }
    Next();
    return a;
  }

  Lexer lex_;
  Ast& ast_;
  Token tok_;
  Token prev_;
  FunctionNode* fn_ = nullptr;
  int loops_ = 0;
  int switches_ = 0;
  // Nesting levels currently open, shared by every Nesting guard.
  int depth_ = 0;
  bool lastOperandAssignable_ = false;  // of the last postfix chain parsed
  // The first refused target that was let through; ParseScript throws it only if nothing else
  // stopped the parse.
  std::optional<CompileError> deferred_;
};

}  // namespace

// Returns false with error set on the first syntax error; throws std::bad_alloc when the compile
// thread cannot be started.
bool Parse(std::string_view source, Ast& ast, CompileError& error) {
  return RunCompileStep<ParseFailure>(
      [&] {
        Parser parser(source, ast);
        parser.ParseScript();
      },
      error);
}

}  // namespace vok::engine::front
