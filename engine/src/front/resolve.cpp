/*
 * Walks a parsed tree and, for each function, binds every name to a frame slot, a free variable
 * captured from an enclosing function, an inlined constant, or a slot of `this`, and numbers the
 * frame slots. Resolver keeps one FunctionState per open function, chained through `parent`, and
 * fs_ points at the innermost one. Scopes are pushed and popped around every block, loop and catch
 * so that slots are reused once a scope closes. Const and enum statements are entered into consts_
 * at the point the walk reaches them. The first error throws a ResolveFailure out of the whole
 * recursive walk.
 */
#include "resolve.h"

#include "compile_stack.h"
#include "parser.h"

#include <algorithm>
#include <utility>

namespace vok::engine::front {
namespace {

// Thrown only by Fail. Resolve passes this type to RunCompileStep together with `error`.
struct ResolveFailure {
  CompileError error;
};

// What a name is bound to, before it is written into the tree.
struct Binding {
  // If BindVariable finds nothing, the defaults stay in place: ThisSlot, a null local and an outer
  // index of 0. ResolveName writes them into the node for a name that is neither a variable nor an
  // inlined constant.
  NameKind kind = NameKind::ThisSlot;
  LocalVar* local = nullptr;
  std::uint16_t outer = 0;
};

// How an assignable target is used; decides the error texts.
enum class TargetUse { Assign, NewSlot, IncDec, Delete };

class Resolver {
 public:
  Resolver(Ast& ast, ConstTable& consts) : ast_(ast), consts_(consts) {}

  void ResolveScript() {
    FunctionNode& main = *ast_.main;
    EnterFunction(main, nullptr);
  }

 private:
  // The parameter scope has no Scope node, so it records no slotBase. It is always the outermost
  // scope of its function.
  struct ScopeState {
    Scope* scope;            // null for the parameter scope
    std::size_t firstVisible;  // its first variable in FunctionState::visible
  };

  // A declared variable and the index of the scope that declared it.
  struct VisibleVar {
    LocalVar* var;
    std::size_t scope;
  };

  // `visible` lists the variables of all open scopes in declaration order,
  // so a name lookup costs the number of live variables, however many
  // (mostly empty) scopes are open: an else-if chain opens one per branch.
  struct FunctionState {
    FunctionNode* fn;
    FunctionState* parent;
    std::vector<ScopeState> scopes;
    std::vector<VisibleVar> visible;
    std::uint16_t liveSlots = 0;
  };

  // Marked noreturn, so callers may use it as the last statement of a branch, as the switch in
  // ResolveTarget does.
  [[noreturn]] void Fail(std::string message, SourcePos pos) {
    throw ResolveFailure{CompileError{std::move(message), pos.line, pos.column}};
  }

  // --- scopes and slots -------------------------------------------------------

  void PushScope(Scope* scope) {
    // The slots live when the scope opens are remembered so that PopScope can release exactly the
    // slots this scope took.
    if (scope != nullptr) scope->slotBase = fs_->liveSlots;
    fs_->scopes.push_back(ScopeState{scope, fs_->visible.size()});
  }

  void PopScope() {
    ScopeState& top = fs_->scopes.back();
    // For example, a block opened with liveSlots 3 that declares two locals raises it to 5.
    // Popping the block sets it back to 3, so a sibling block reuses slots 3 and 4.
    if (top.scope != nullptr) fs_->liveSlots = top.scope->slotBase;
    fs_->visible.resize(top.firstVisible);
    fs_->scopes.pop_back();
  }

  std::uint8_t ReserveSlot(SourcePos pos) {
    // The check runs before the increment, so the highest slot ever handed out is kMaxFrameSlots -
    // 1.
    if (fs_->liveSlots >= kMaxFrameSlots) Fail(kTooManyLocals, pos);
    std::uint16_t slot = fs_->liveSlots++;
    // maxLocalSlots keeps the high-water mark, because liveSlots falls again whenever a scope
    // closes.
    fs_->fn->maxLocalSlots = std::max(fs_->fn->maxLocalSlots, fs_->liveSlots);
    return static_cast<std::uint8_t>(slot);
  }

  LocalVar* Declare(std::string name, SourcePos pos) {
    LocalVar var;
    var.name = std::move(name);
    var.pos = pos;
    var.slot = ReserveSlot(pos);
    fs_->fn->locals.push_back(std::move(var));
    LocalVar* stored = &fs_->fn->locals.back();
    // The variable belongs to the innermost open scope. Its index lets FindLocal report the owning
    // scope.
    fs_->visible.push_back(VisibleVar{stored, fs_->scopes.size() - 1});
    return stored;
  }

  // --- names ----------------------------------------------------------------

  static LocalVar* FindLocal(FunctionState& fs, const std::string& name, ScopeState** owner) {
    // The search runs from the newest declaration, so an inner declaration shadows an outer one. A
    // name declared twice in one scope finds the later declaration.
    for (auto v = fs.visible.rbegin(); v != fs.visible.rend(); ++v) {
      if (v->var->name == name) {
        if (owner != nullptr) *owner = &fs.scopes[v->scope];
        return v->var;
      }
    }
    return nullptr;
  }

  // Index of `name` among fs's free variables, adding it (and the entries of
  // every function in between) when an enclosing function declares it; -1
  // when no enclosing function does.
  int FindOuter(FunctionState& fs, const std::string& name) {
    // An existing entry is reused, so each free name appears once per function.
    auto& outers = fs.fn->outers;
    for (std::size_t i = 0; i < outers.size(); ++i) {
      if (outers[i].name == name) return static_cast<int>(i);
    }
    if (fs.parent == nullptr) return -1;
    OuterVar entry;
    entry.name = name;
    ScopeState* owner = nullptr;
    // For example, if g is nested in f, which is nested in main, and g uses main's local x: f has
    // no local x, so f gets outer entry 0 that points at main's x. g's new entry then takes
    // parentOuter = 0.
    if (LocalVar* var = FindLocal(*fs.parent, name, &owner)) {
      var->captured = true;
      // A variable in the parameter scope has no Scope node, so only the variable itself is
      // marked.
      if (owner->scope != nullptr) owner->scope->closesCaptured = true;
      entry.fromParentLocal = true;
      entry.parentLocal = var;
    } else {
      int index = FindOuter(*fs.parent, name);
      // Entries are appended only after the recursion succeeds, so a name found nowhere leaves
      // every outers list unchanged.
      if (index < 0) return -1;
      entry.parentOuter = static_cast<std::uint16_t>(index);
    }
    outers.push_back(std::move(entry));
    return static_cast<int>(outers.size() - 1);
  }

  bool BindVariable(const std::string& name, Binding& out) {
    if (LocalVar* var = FindLocal(*fs_, name, nullptr)) {
      out.kind = NameKind::Local;
      out.local = var;
      return true;
    }
    int outer = FindOuter(*fs_, name);
    if (outer >= 0) {
      out.kind = NameKind::Outer;
      out.outer = static_cast<std::uint16_t>(outer);
      return true;
    }
    return false;
  }

  Expr* MakeLiteral(const ConstValue& v, SourcePos pos) {
    switch (v.kind) {
      case ConstValue::Kind::Bool: {
        auto* e = ast_.New<BoolLit>(pos);
        e->value = v.boolean;
        return e;
      }
      case ConstValue::Kind::Integer: {
        auto* e = ast_.New<IntegerLit>(pos);
        e->value = v.integer;
        return e;
      }
      case ConstValue::Kind::Float: {
        auto* e = ast_.New<FloatLit>(pos);
        e->value = v.real;
        return e;
      }
      case ConstValue::Kind::String: {
        auto* e = ast_.New<StringLit>(pos);
        e->value = v.text;
        return e;
      }
      default:
        return ast_.New<NullLit>(pos);
    }
  }

  // Local, then free variable, then constant, then a slot of `this`.
  void ResolveName(Expr*& e) {
    auto& name = e->As<NameExpr>();
    Binding b;
    // Variables are tried before constants, so a local or free variable hides a constant of the
    // same name. A constant that is neither a table nor a scalar falls through and is bound as a
    // slot of `this`.
    if (!BindVariable(name.name, b)) {
      ConstValue value;
      if (consts_.Lookup(name.name, value)) {
        // A bare enum name is not a value. Only `Enum.member` is.
        if (value.kind == ConstValue::Kind::Table) Fail("expected '.'", name.pos);
        if (value.IsScalar()) {
          e = MakeLiteral(value, name.pos);
          return;
        }
      }
    }
    name.binding = b.kind;
    name.local = b.local;
    name.outer = b.outer;
  }

  // `Enum.member` is a compile-time constant.
  bool TryResolveEnumMember(Expr*& e) {
    auto& index = e->As<IndexExpr>();
    if (!index.dot || index.object->kind != ExprKind::Name) return false;
    const std::string& table = index.object->As<NameExpr>().name;
    Binding unused;
    // A variable named like the enum shadows it, and the expression stays an ordinary index.
    if (BindVariable(table, unused)) return false;
    ConstValue value;
    if (!consts_.Lookup(table, value) || value.kind != ConstValue::Kind::Table) return false;
    // The dot form's key is taken to be a string literal holding the member name.
    const std::string& member = index.key->As<StringLit>().value;
    ConstValue found;
    // An unknown member, or one whose value is not scalar, is an error reported at index.after.
    if (!consts_.LookupMember(table, member, found) || !found.IsScalar()) {
      Fail("invalid constant [" + table + "." + member + "]", index.after);
    }
    e = MakeLiteral(found, index.pos);
    return true;
  }

  // --- expressions ----------------------------------------------------------

  void ResolveTarget(Expr*& target, TargetUse use, SourcePos opPos) {
    // The target is resolved first, so a constant name has already become a literal here and lands
    // in the default branch.
    ResolveExpr(target);
    switch (target->kind) {
      case ExprKind::This:
      case ExprKind::Name: {
        // `this` is treated as a local.
        NameKind k = target->kind == ExprKind::This ? NameKind::Local : target->As<NameExpr>().binding;
        bool local = k == NameKind::Local || k == NameKind::Outer;
        if (local && use == TargetUse::NewSlot) Fail("can't 'create' a local slot", opPos);
        if (local && use == TargetUse::Delete) Fail("cannot delete an (outer) local", opPos);
        return;
      }
      case ExprKind::Index:
      case ExprKind::RootSlot:
        return;
      default:
        // A constant was inlined where a variable was expected.
        switch (use) {
          case TargetUse::IncDec: Fail("can't '++' or '--' an expression", opPos);
          case TargetUse::Delete: Fail("can't delete an expression", opPos);
          default: Fail("can't assign expression", opPos);
        }
    }
  }

  static bool IsLiteral(const Expr* e) {
    switch (e->kind) {
      case ExprKind::Null:
      case ExprKind::Bool:
      case ExprKind::Integer:
      case ExprKind::Float:
      case ExprKind::String: return true;
      default: return false;
    }
  }

  // `left = value` (see AssignExpr): replaced by the form its last operand
  // gives, built from resolved nodes.
  void ResolveAssignAfterOperator(Expr*& e) {
    auto& a = e->As<AssignExpr>();
    ResolveExpr(a.left);
    ResolveExpr(a.value);
    Expr* last = LastOperand(a.left);
    NameKind binding = NameKind::Unresolved;
    if (last->kind == ExprKind::This) binding = NameKind::Local;
    if (last->kind == ExprKind::Name) binding = last->As<NameExpr>().binding;
    if (binding == NameKind::Local || binding == NameKind::Outer) {
      auto* c = ast_.New<CommaExpr>(a.pos);
      c->items.push_back(a.left);
      if (binding == NameKind::Local) {
        c->items.push_back(a.value);
      } else {
        auto* set = ast_.New<AssignExpr>(a.pos);
        set->target = last;
        set->value = a.value;
        c->items.push_back(set);
      }
      e = c;
      return;
    }
    // The slot key is taken from the last operand. A literal index key is reused as is, and a name
    // or root slot contributes its name as a string key.
    Expr* key = nullptr;
    const IndexExpr* keyOf = nullptr;
    bool dot = true;
    if (last->kind == ExprKind::Index) {
      auto& index = last->As<IndexExpr>();
      dot = index.dot;
      if (IsLiteral(index.key)) {
        key = index.key;
      } else {
        // A computed key is the one left computed (it runs once, or not at
        // all when left stops short of it).
        keyOf = &index;
        // The null literal only fills the key field. keyOf tells which index's computed key is
        // meant.
        key = ast_.New<NullLit>(a.pos);
      }
    } else if (last->kind == ExprKind::Name || last->kind == ExprKind::RootSlot) {
      auto* name = ast_.New<StringLit>(last->pos);
      name->value = last->kind == ExprKind::Name ? last->As<NameExpr>().name : last->As<RootSlotExpr>().name;
      key = name;
    } else {
      // Any other last operand, such as a call, cannot be assigned.
      Fail("can't assign expression", a.pos);
    }
    auto* slot = ast_.New<IndexExpr>(a.pos);
    slot->object = a.left;
    slot->key = key;
    slot->keyOf = keyOf;
    slot->dot = dot;
    slot->after = a.pos;
    auto* set = ast_.New<AssignExpr>(a.pos);
    set->target = slot;
    set->value = a.value;
    e = set;
  }

  void ResolveExprs(std::vector<Expr*>& list) {
    for (Expr*& e : list) ResolveExpr(e);
  }

  void ResolveTable(TableExpr& t) {
    for (TableSlot& s : t.slots) {
      ResolveExpr(s.key);
      ResolveExpr(s.value);
    }
  }

  void ResolveClass(ClassExpr& c) {
    // The base is resolved first, then the class attributes, then each member's attributes, key
    // and value in source order.
    if (c.base != nullptr) ResolveExpr(c.base);
    if (c.attributes != nullptr) ResolveTable(*c.attributes);
    for (ClassMember& m : c.members) {
      if (m.attributes != nullptr) ResolveTable(*m.attributes);
      ResolveExpr(m.key);
      ResolveExpr(m.value);
    }
  }

  static void FoldNegation(Expr*& e) {
    auto& u = e->As<UnaryExpr>();
    if (u.op != UnaryOp::Negate) return;
    if (u.operand->kind == ExprKind::Integer) {
      auto& lit = u.operand->As<IntegerLit>();
      // The negation is done in unsigned arithmetic. Negating 5 gives 0u - 5u = 4294967291, which
      // is stored as -5. The smallest int32 wraps to itself instead of overflowing. The literal
      // node is modified and takes the unary's place.
      lit.value = static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(lit.value));
      e = u.operand;
    } else if (u.operand->kind == ExprKind::Float) {
      auto& lit = u.operand->As<FloatLit>();
      lit.value = -lit.value;
      e = u.operand;
    }
  }

  // The argument is taken by reference so that any case can replace the node, for example a name
  // that becomes a literal.
  void ResolveExpr(Expr*& e) {
    switch (e->kind) {
      case ExprKind::Null:
      case ExprKind::Bool:
      case ExprKind::Integer:
      case ExprKind::Float:
      case ExprKind::String:
      case ExprKind::This:
      case ExprKind::Base:
      case ExprKind::RootSlot:
        return;
      case ExprKind::Name: ResolveName(e); return;
      case ExprKind::Table: ResolveTable(e->As<TableExpr>()); return;
      case ExprKind::Array: ResolveExprs(e->As<ArrayExpr>().items); return;
      case ExprKind::Function: ResolveFunction(*e->As<FunctionExpr>().function); return;
      case ExprKind::Class: ResolveClass(e->As<ClassExpr>()); return;
      case ExprKind::Index: {
        // This must run before the object is resolved. Resolving the bare enum name on its own
        // would fail with "expected '.'".
        if (TryResolveEnumMember(e)) return;
        auto& i = e->As<IndexExpr>();
        ResolveExpr(i.object);
        ResolveExpr(i.key);
        return;
      }
      case ExprKind::Call: {
        auto& c = e->As<CallExpr>();
        ResolveExpr(c.callee);
        ResolveExprs(c.args);
        return;
      }
      case ExprKind::Unary:
        ResolveExpr(e->As<UnaryExpr>().operand);
        // Folding comes after the operand is resolved, so `-LIMIT` folds once LIMIT has been
        // inlined as an integer or float.
        FoldNegation(e);
        return;
      case ExprKind::Delete:
        ResolveTarget(e->As<DeleteExpr>().target, TargetUse::Delete, e->pos);
        return;
      case ExprKind::IncDec:
        ResolveTarget(e->As<IncDecExpr>().target, TargetUse::IncDec, e->pos);
        return;
      case ExprKind::Binary: {
        auto& b = e->As<BinaryExpr>();
        ResolveExpr(b.lhs);
        ResolveExpr(b.rhs);
        return;
      }
      case ExprKind::Conditional: {
        auto& c = e->As<ConditionalExpr>();
        ResolveExpr(c.condition);
        ResolveExpr(c.then);
        ResolveExpr(c.otherwise);
        return;
      }
      case ExprKind::Assign: {
        auto& a = e->As<AssignExpr>();
        // A non-null `left` marks the form handled by ResolveAssignAfterOperator. Otherwise
        // `target` holds the target.
        if (a.left != nullptr) {
          ResolveAssignAfterOperator(e);
          return;
        }
        ResolveTarget(a.target, a.op == AssignOp::NewSlot ? TargetUse::NewSlot : TargetUse::Assign, a.pos);
        ResolveExpr(a.value);
        return;
      }
      case ExprKind::Comma: ResolveExprs(e->As<CommaExpr>().items); return;
    }
  }

  // --- functions ----------------------------------------------------------

  // Defaults belong to the enclosing function; the body gets its own frame.
  void ResolveFunction(FunctionNode& fn) {
    // The defaults are resolved while fs_ is still the enclosing function, so they see its locals
    // and not the parameters.
    for (Param& p : fn.params) {
      if (p.defaultValue != nullptr) ResolveExpr(p.defaultValue);
    }
    EnterFunction(fn, fs_);
  }

  void EnterFunction(FunctionNode& fn, FunctionState* parent) {
    FunctionState state{&fn, parent, {}, {}, 0};
    FunctionState* saved = fs_;
    fs_ = &state;
    PushScope(nullptr);
    // Slot order is `this`, then the parameters, then vargv. For example, function(a, b, ...) gets
    // this = 0, a = 1, b = 2, vargv = 3.
    fn.thisVar = Declare("this", fn.pos);
    for (Param& p : fn.params) p.var = Declare(p.name, p.pos);
    if (fn.varargs) fn.varargsVar = Declare("vargv", fn.pos);
    ResolveBlock(*fn.body);
    PopScope();
    // `state` lives on this stack frame, so nested functions reach it through `parent` only while
    // this call runs.
    fs_ = saved;
  }

  // --- statements ---------------------------------------------------------

  void ResolveBlock(BlockStmt& b) {
    PushScope(&b.scope);
    for (Stmt* s : b.stmts) ResolveStmt(*s);
    PopScope();
  }

  // A class statement's name: a slot of `this` or a member of a table, never
  // a local or a constant (an enum's member is one; an enum alone is a
  // table that wants its member).
  void ResolveClassTarget(Expr*& target, SourcePos after) {
    if (target->kind == ExprKind::Name) {
      auto& name = target->As<NameExpr>();
      Binding b;
      // A name bound to a local or free variable is refused at `after`, the position following the
      // target.
      if (BindVariable(name.name, b)) Fail("cannot create a class in a local with the syntax(class <local>)", after);
      ConstValue value;
      if (consts_.Lookup(name.name, value)) {
        if (value.kind == ConstValue::Kind::Table) Fail("expected '.'", name.pos);
        Fail("invalid class name", name.pos);
      }
      // Any remaining bare name is created as a slot of `this`.
      name.binding = NameKind::ThisSlot;
      return;
    }
    // The position is saved before ResolveExpr can replace the node. For example, an enum member
    // becomes a literal, which is then refused here.
    const SourcePos pos = target->pos;
    ResolveExpr(target);
    if (target->kind != ExprKind::Index && target->kind != ExprKind::RootSlot) Fail("invalid class name", pos);
  }

  void ResolveForeach(ForeachStmt& f) {
    // The container is resolved before the loop scope opens, so it cannot see the loop's own
    // variables.
    ResolveExpr(f.container);
    PushScope(&f.scope);
    // If the scope opens at slot n, the loop takes n for the container, n+1 for the key, n+2 for
    // the value and n+3 for the iterator.
    ReserveSlot(f.pos);  // the container
    f.keyVar = Declare(f.keyName.empty() ? "@INDEX@" : f.keyName, f.pos);
    f.valueVar = Declare(f.valueName, f.pos);
    f.iteratorVar = Declare("@ITERATOR@", f.pos);
    ResolveBlock(*f.body);
    PopScope();
  }

  void ResolveStmt(Stmt& s) {
    switch (s.kind) {
      case StmtKind::Empty:
      case StmtKind::Break:
      case StmtKind::Continue:
        return;
      case StmtKind::Block: ResolveBlock(s.As<BlockStmt>()); return;
      case StmtKind::Expr: ResolveExpr(s.As<ExprStmt>().expr); return;
      case StmtKind::Local:
        for (LocalDecl& d : s.As<LocalStmt>().decls) {
          // The initializer is resolved before the name is declared, so in `local x = x` the right
          // side finds any earlier x.
          if (d.init != nullptr) ResolveExpr(d.init);
          // A local with no slot left is refused after its declaration.
          if (fs_->liveSlots >= kMaxFrameSlots) Fail(kTooManyLocals, d.end);
          d.var = Declare(d.name, d.pos);
        }
        return;
      case StmtKind::LocalFunction: {
        auto& l = s.As<LocalFunctionStmt>();
        // The name is declared only after the body is resolved. Inside the body, the name is
        // therefore not found among the enclosing function's locals.
        ResolveFunction(*l.function->function);
        l.var = Declare(l.name, l.pos);
        return;
      }
      case StmtKind::If: {
        auto& i = s.As<IfStmt>();
        ResolveExpr(i.condition);
        ResolveBlock(*i.then);
        if (i.otherwise != nullptr) ResolveBlock(*i.otherwise);
        return;
      }
      case StmtKind::While: {
        auto& w = s.As<WhileStmt>();
        ResolveExpr(w.condition);
        ResolveBlock(*w.body);
        return;
      }
      case StmtKind::DoWhile: {
        auto& d = s.As<DoWhileStmt>();
        ResolveBlock(*d.body);
        // The body's block scope has already closed, so the condition does not see locals declared
        // in the body.
        ResolveExpr(d.condition);
        return;
      }
      case StmtKind::For: {
        auto& f = s.As<ForStmt>();
        // The for scope wraps the initializer, so its locals are visible to the condition, the
        // step and the body, and are released after the loop.
        PushScope(&f.scope);
        if (f.init != nullptr) ResolveStmt(*f.init);
        if (f.condition != nullptr) ResolveExpr(f.condition);
        if (f.step != nullptr) ResolveExpr(f.step);
        ResolveBlock(*f.body);
        PopScope();
        return;
      }
      case StmtKind::Foreach: ResolveForeach(s.As<ForeachStmt>()); return;
      case StmtKind::Switch: {
        auto& w = s.As<SwitchStmt>();
        ResolveExpr(w.subject);
        for (SwitchCase& c : w.cases) {
          ResolveExpr(c.label);
          ResolveBlock(*c.body);
        }
        if (w.defaultBody != nullptr) ResolveBlock(*w.defaultBody);
        return;
      }
      case StmtKind::Return: {
        auto& r = s.As<ReturnStmt>();
        if (r.value != nullptr) ResolveExpr(r.value);
        return;
      }
      case StmtKind::Yield: {
        auto& y = s.As<YieldStmt>();
        if (y.value != nullptr) ResolveExpr(y.value);
        return;
      }
      case StmtKind::Throw: ResolveExpr(s.As<ThrowStmt>().value); return;
      case StmtKind::Try: {
        auto& t = s.As<TryStmt>();
        ResolveBlock(*t.body);
        // The catch variable gets its own scope around the handler, and that scope is released
        // right after it.
        PushScope(&t.catchScope);
        t.catchVar = Declare(t.catchName, t.catchPos);
        ResolveBlock(*t.handler);
        PopScope();
        return;
      }
      case StmtKind::ClassDecl: {
        auto& c = s.As<ClassDeclStmt>();
        ResolveClassTarget(c.target, c.afterTarget);
        ResolveClass(*c.cls);
        return;
      }
      case StmtKind::Const: {
        auto& c = s.As<ConstStmt>();
        // The constant is defined when the walk reaches it. Nothing is written into the tree for
        // this statement.
        consts_.Define(c.name, c.value);
        return;
      }
      case StmtKind::Enum: {
        auto& en = s.As<EnumStmt>();
        consts_.DefineEnum(en.name, en.members);
        return;
      }
    }
  }

  Ast& ast_;
  ConstTable& consts_;
  FunctionState* fs_ = nullptr;
};

}  // namespace

bool Resolve(Ast& ast, ConstTable& consts, CompileError& error) {
  if (ast.main == nullptr) {
    error = CompileError{"nothing to resolve", 0, 0};
    return false;
  }
  return RunCompileStep<ResolveFailure>(
      [&] {
        Resolver resolver(ast, consts);
        resolver.ResolveScript();
      },
      error);
}

bool ParseAndResolve(std::string_view source, ConstTable& consts, Ast& ast, CompileError& error) {
  // The short-circuit means resolving runs only after a successful parse. Both steps report
  // through the same `error`.
  return Parse(source, ast, error) && Resolve(ast, consts, error);
}

}  // namespace vok::engine::front
