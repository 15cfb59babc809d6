// Lexes, parses and resolves arbitrary bytes as a script. Any input must end
// in a tree or a compile error: never a crash, a hang or unbounded memory.
// A resolved tree is also checked against the guarantees ast.h promises the
// code generator; a violation aborts the run.
#include "const_table.h"
#include "resolve.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

using namespace vok::engine::front;

// Stops the run with a trap instruction when a guarantee fails, so the fuzzer records the input as
// a crash even in builds without assertions.
void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// Walks a resolved tree from its main function down through every statement and expression,
// trapping on the first broken guarantee; fn_ holds the innermost function being walked, which the
// Name and Yield checks consult.
class TreeChecker {
 public:
  // Checks each function's own layout before its body: a body and a this variable in slot 0, a
  // varargs flag that agrees with varargsVar, a frame no larger than kMaxFrameSlots, and every
  // local's slot below maxLocalSlots.
  void Function(const FunctionNode& fn) {
    Require(fn.body != nullptr && fn.thisVar != nullptr && fn.thisVar->slot == 0);
    Require(fn.varargs == (fn.varargsVar != nullptr));
    Require(fn.maxLocalSlots <= kMaxFrameSlots);
    for (const LocalVar& var : fn.locals) Require(var.slot < fn.maxLocalSlots);
    for (const OuterVar& o : fn.outers) Require(!o.fromParentLocal || o.parentLocal != nullptr);
    // fn_ is saved and restored around the body so a nested function is checked against its own
    // outers and generator flag, and the enclosing function is current again afterwards; without
    // the restore, a later Yield or Name in the parent would be checked against the nested
    // function.
    const FunctionNode* saved = fn_;
    fn_ = &fn;
    Block(*fn.body);
    fn_ = saved;
  }

 private:
  // A This target is accepted only when mayBeLocal is true, and a Name target without mayBeLocal
  // must bind to ThisSlot: delete, a NewSlot assignment and a class declaration all pass false, so
  // one of these naming a Local traps.
  void Target(const Expr& e, bool mayBeLocal) {
    Require(e.kind == ExprKind::Name || e.kind == ExprKind::Index || e.kind == ExprKind::RootSlot ||
            (e.kind == ExprKind::This && mayBeLocal));
    if (e.kind == ExprKind::Name && !mayBeLocal) {
      Require(e.As<NameExpr>().binding == NameKind::ThisSlot);
    }
    E(e);
  }

  void Table(const TableExpr& t) {
    for (const TableSlot& s : t.slots) {
      E(*s.key);
      E(*s.value);
    }
  }

  // Recurses into every subexpression; kinds that reach the default case are accepted without a
  // check.
  void E(const Expr& e) {
    switch (e.kind) {
      case ExprKind::Name: {
        const auto& n = e.As<NameExpr>();
        Require(n.binding != NameKind::Unresolved);
        if (n.binding == NameKind::Local) Require(n.local != nullptr);
        // The outer index must lie inside the current function's list: with two outers, indices 0
        // and 1 pass and 2 traps. fn_ is set here because E is only reached from Function.
        if (n.binding == NameKind::Outer) Require(n.outer < fn_->outers.size());
        return;
      }
      case ExprKind::Table: Table(e.As<TableExpr>()); return;
      case ExprKind::Array:
        for (const Expr* item : e.As<ArrayExpr>().items) E(*item);
        return;
      case ExprKind::Function: {
        // Default values are walked before Function switches fn_, so they are checked against the
        // enclosing function.
        const FunctionNode& fn = *e.As<FunctionExpr>().function;
        for (const Param& p : fn.params) {
          if (p.defaultValue != nullptr) E(*p.defaultValue);
        }
        Function(fn);
        return;
      }
      case ExprKind::Class: {
        const auto& c = e.As<ClassExpr>();
        if (c.base != nullptr) E(*c.base);
        if (c.attributes != nullptr) Table(*c.attributes);
        for (const ClassMember& m : c.members) {
          E(*m.key);
          E(*m.value);
          if (m.attributes != nullptr) Table(*m.attributes);
        }
        return;
      }
      case ExprKind::Index: {
        const auto& i = e.As<IndexExpr>();
        // A dot index must carry a string key.
        Require(!i.dot || i.key->kind == ExprKind::String);
        E(*i.object);
        E(*i.key);
        return;
      }
      case ExprKind::Call:
        E(*e.As<CallExpr>().callee);
        for (const Expr* a : e.As<CallExpr>().args) E(*a);
        return;
      case ExprKind::Unary: E(*e.As<UnaryExpr>().operand); return;
      case ExprKind::Delete: Target(*e.As<DeleteExpr>().target, false); return;
      case ExprKind::IncDec: Target(*e.As<IncDecExpr>().target, true); return;
      case ExprKind::Binary:
        E(*e.As<BinaryExpr>().lhs);
        E(*e.As<BinaryExpr>().rhs);
        return;
      case ExprKind::Conditional:
        E(*e.As<ConditionalExpr>().condition);
        E(*e.As<ConditionalExpr>().then);
        E(*e.As<ConditionalExpr>().otherwise);
        return;
      case ExprKind::Assign: {
        const auto& a = e.As<AssignExpr>();
        Target(*a.target, a.op != AssignOp::NewSlot);
        E(*a.value);
        return;
      }
      case ExprKind::Comma:
        for (const Expr* item : e.As<CommaExpr>().items) E(*item);
        return;
      default:
        return;
    }
  }

  void Block(const BlockStmt& b) {
    for (const Stmt* s : b.stmts) S(*s);
  }

  // Mirrors E for statements, descending into every nested block, condition and initializer.
  void S(const Stmt& s) {
    switch (s.kind) {
      case StmtKind::Block: Block(s.As<BlockStmt>()); return;
      case StmtKind::Expr: E(*s.As<ExprStmt>().expr); return;
      case StmtKind::Local:
        for (const LocalDecl& d : s.As<LocalStmt>().decls) {
          Require(d.var != nullptr);
          if (d.init != nullptr) E(*d.init);
        }
        return;
      case StmtKind::LocalFunction:
        Require(s.As<LocalFunctionStmt>().var != nullptr);
        E(*s.As<LocalFunctionStmt>().function);
        return;
      case StmtKind::If: {
        const auto& i = s.As<IfStmt>();
        E(*i.condition);
        Block(*i.then);
        if (i.otherwise != nullptr) Block(*i.otherwise);
        return;
      }
      case StmtKind::While: E(*s.As<WhileStmt>().condition); Block(*s.As<WhileStmt>().body); return;
      case StmtKind::DoWhile: Block(*s.As<DoWhileStmt>().body); E(*s.As<DoWhileStmt>().condition); return;
      case StmtKind::For: {
        const auto& f = s.As<ForStmt>();
        if (f.init != nullptr) S(*f.init);
        if (f.condition != nullptr) E(*f.condition);
        if (f.step != nullptr) E(*f.step);
        Block(*f.body);
        return;
      }
      case StmtKind::Foreach: {
        const auto& f = s.As<ForeachStmt>();
        Require(f.keyVar != nullptr && f.valueVar != nullptr && f.iteratorVar != nullptr);
        // Fixes the foreach slot layout relative to its scope: with slotBase 4 the key must sit in
        // slot 5 and the iterator in slot 7; the value variable's slot is not checked.
        Require(f.keyVar->slot == f.scope.slotBase + 1 && f.iteratorVar->slot == f.scope.slotBase + 3);
        E(*f.container);
        Block(*f.body);
        return;
      }
      case StmtKind::Switch: {
        const auto& w = s.As<SwitchStmt>();
        E(*w.subject);
        for (const SwitchCase& c : w.cases) {
          E(*c.label);
          Block(*c.body);
        }
        if (w.defaultBody != nullptr) Block(*w.defaultBody);
        return;
      }
      case StmtKind::Return:
        if (s.As<ReturnStmt>().value != nullptr) E(*s.As<ReturnStmt>().value);
        return;
      case StmtKind::Yield:
        // A yield is allowed only where the innermost enclosing function is marked as a generator.
        Require(fn_->isGenerator);
        if (s.As<YieldStmt>().value != nullptr) E(*s.As<YieldStmt>().value);
        return;
      case StmtKind::Throw: E(*s.As<ThrowStmt>().value); return;
      case StmtKind::Try: {
        const auto& t = s.As<TryStmt>();
        // The catch variable must occupy the first slot of the catch scope.
        Require(t.catchVar != nullptr && t.catchVar->slot == t.catchScope.slotBase);
        Block(*t.body);
        Block(*t.handler);
        return;
      }
      case StmtKind::ClassDecl: {
        const auto& c = s.As<ClassDeclStmt>();
        Target(*c.target, false);
        E(*c.cls);
        return;
      }
      default:
        return;
    }
  }

  // Null until Function is first entered.
  const FunctionNode* fn_ = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view source(reinterpret_cast<const char*>(data), size);
  MapConstTable consts;
  Ast ast;
  CompileError error;
  // Either fills ast with a resolved tree or fills error; both outcomes are checked below.
  if (ParseAndResolve(source, consts, ast, error)) {
    // A resolved tree is checked and then dumped, so the dump path also runs on every accepted
    // input; its result is discarded.
    TreeChecker().Function(*ast.main);
    (void)Dump(*ast.main, true);
  } else {
    // A failed compile must still report a non-empty message and a line of at least 1.
    Require(!error.message.empty() && error.line >= 1);
  }
  return 0;
}
