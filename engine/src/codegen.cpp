// Code generator: resolved syntax tree (front/ast.h) to function prototypes.
//
// Named locals live in the slots the resolver assigned; temporaries are
// allocated above the locals declared so far (freereg) and released when the
// enclosing expression or statement is done. Calls use consecutive registers:
// callee, this, arguments.
#include <map>

#include "ast.h"
#include "compile_stack.h"
#include "resolve.h"
#include "vm.h"

namespace sqe {

namespace fe = vok::engine::front;

namespace {

struct CodegenError {
  std::string message;
  int line;
  int column;
};

// The compiler's view of the VM's const table.
class VmConstTable final : public fe::ConstTable {
 public:
  explicit VmConstTable(SQVM *v) : v_(v) {}

  bool Lookup(std::string_view name, fe::ConstValue &out) const override {
    Table *t = table();
    if (!t) return false;
    Value x;
    if (!t->get(v_->ss->str(name.data(), static_cast<SQInteger>(name.size())), x)) return false;
    out = convert(x);
    return true;
  }
  bool LookupMember(std::string_view tname, std::string_view member, fe::ConstValue &out) const override {
    Table *t = table();
    if (!t) return false;
    Value x;
    if (!t->get(v_->ss->str(tname.data(), static_cast<SQInteger>(tname.size())), x) || x.type != OT_TABLE)
      return false;
    Value m;
    if (!x.as<Table>()->get(v_->ss->str(member.data(), static_cast<SQInteger>(member.size())), m)) return false;
    out = convert(m);
    return true;
  }
  void Define(std::string_view name, const fe::ConstValue &value) override {
    Table *t = table();
    if (t) t->set(v_->ss->str(name.data(), static_cast<SQInteger>(name.size())), to_value(value));
  }
  void DefineEnum(std::string_view name, const std::vector<fe::EnumMember> &members) override {
    Table *t = table();
    if (!t) return;
    Value e = new_table(v_, static_cast<uint32_t>(members.size()));
    for (auto &m : members)
      e.as<Table>()->set(v_->ss->str(m.name.data(), static_cast<SQInteger>(m.name.size())), to_value(m.value));
    t->set(v_->ss->str(name.data(), static_cast<SQInteger>(name.size())), e);
  }

 private:
  Table *table() const { return v_->ss->consttable.type == OT_TABLE ? v_->ss->consttable.as<Table>() : nullptr; }
  static fe::ConstValue convert(const Value &x) {
    switch (x.type) {
      case OT_NULL: return fe::ConstValue::Null();
      case OT_BOOL: return fe::ConstValue::Bool(x.v.boolean != 0);
      case OT_INTEGER: return fe::ConstValue::Integer(x.i());
      case OT_FLOAT: return fe::ConstValue::Float(x.f());
      case OT_STRING: return fe::ConstValue::String(std::string(str_of(x)->data, static_cast<size_t>(str_of(x)->len)));
      case OT_TABLE: return fe::ConstValue::Table();
      default: return fe::ConstValue::Other();
    }
  }
  Value to_value(const fe::ConstValue &c) const {
    switch (c.kind) {
      case fe::ConstValue::Kind::Bool: return Value::boolean(c.boolean);
      case fe::ConstValue::Kind::Integer: return Value::integer(c.integer);
      case fe::ConstValue::Kind::Float: return Value::flt(c.real);
      case fe::ConstValue::Kind::String: return v_->ss->str(c.text.data(), static_cast<SQInteger>(c.text.size()));
      default: return Value();
    }
  }
  SQVM *v_;
};

struct LoopInfo {
  std::vector<size_t> breaks;
  std::vector<size_t> continues;
  int trapdepth;
  uint32_t closebase;  // slots >= this are closed on break/continue
  bool is_switch;
};

class FuncState {
 public:
  FuncState(SQVM *v, const Value &source, const fe::FunctionNode *fn, bool is_main = false)
      : v_(v), fn_(fn), main_(is_main) {
    proto_ = new FuncProto(v->ss);
    holder_ = make_value(proto_);
    proto_->source = source;
  }

  FuncProto *compile() {
    const fe::FunctionNode &fn = *fn_;
    if (!fn.name.empty()) proto_->name = str(fn.name);
    proto_->params.push_back(v_->ss->str_this);
    for (auto &p : fn.params) proto_->params.push_back(str(p.name));
    proto_->nparams = static_cast<uint32_t>(1 + fn.params.size());
    proto_->varargs = fn.varargs;
    proto_->generator = fn.isGenerator;
    for (size_t i = 0; i < fn.params.size(); ++i)
      if (fn.params[i].defaultValue) proto_->defaultparams.push_back(static_cast<uint32_t>(i + 1));
    for (auto &o : fn.outers) {
      OuterInfo oi;
      oi.name = str(o.name);
      oi.from_local = o.fromParentLocal;
      oi.index = o.fromParentLocal ? o.parentLocal->slot : o.parentOuter;
      proto_->outers.push_back(std::move(oi));
    }
    for (auto &lv : fn.locals) {
      if (lv.captured) has_captured_ = true;
    }
    freereg_ = proto_->nparams + (fn.varargs ? 1u : 0u);
    maxreg_ = freereg_;
    // this, parameters and vargv are live for the whole function.
    open_local(fn.thisVar);
    for (auto &p : fn.params) open_local(p.var);
    if (fn.varargsVar) open_local(fn.varargsVar);
    set_line(fn.pos.line);
    block(fn.body);
    // Falling off the end returns at the closing brace (the debug hook's
    // return event carries that line).
    set_line(fn.body->end.line);
    emit(OP_RETURN, 0, 0, 0, 0);
    close_locals_from(0);
    uint32_t need = maxreg_;
    if (need < fn.maxLocalSlots) need = fn.maxLocalSlots;
    if (need < proto_->nparams + 1) need = proto_->nparams + 1;
    proto_->stacksize = need < 2 ? 2 : need;
    proto_->icache.resize(proto_->code.size());
    addref_obj(proto_);
    return proto_;
  }

 private:
  // ------------------------------------------------------------ helpers
  Value str(const std::string &s) { return v_->ss->str(s.data(), static_cast<SQInteger>(s.size())); }

  [[noreturn]] void fail(const std::string &msg, fe::SourcePos pos) { throw CodegenError{msg, pos.line, pos.column}; }

  size_t emit(uint8_t op, int a, int b, int c, int32_t arg) {
    Instr i;
    i.op = op;
    i.a = static_cast<uint8_t>(a);
    i.b = static_cast<uint8_t>(b);
    i.c = static_cast<uint8_t>(c);
    i.arg = arg;
    if (line_dirty_) {
      proto_->lines.push_back({static_cast<uint32_t>(proto_->code.size()), line_});
      line_dirty_ = false;
    }
    proto_->code.push_back(i);
    return proto_->code.size() - 1;
  }
  size_t pc() const { return proto_->code.size(); }
  size_t emit_jump(uint8_t op, int a) { return emit(op, a, 0, 0, 0); }
  void patch(size_t at, size_t target) {
    proto_->code[at].arg = static_cast<int32_t>(static_cast<int64_t>(target) - static_cast<int64_t>(at + 1));
  }
  void jump_back(size_t target) { patch(emit(OP_JMP, 0, 0, 0, 0), target); }

  void set_line(int line) {
    if (line <= 0 || line_pins_ > 0) return;
    if (line != line_) {
      line_ = line;
      line_dirty_ = true;
    }
  }

  int alloc() {
    int r = static_cast<int>(freereg_++);
    if (r >= fe::kMaxFrameSlots) fail(fe::kTooManyLocals, cur_pos_);
    if (freereg_ > maxreg_) maxreg_ = freereg_;
    if (freereg_ > hwm_) hwm_ = freereg_;
    return r;
  }
  void touch(uint32_t r) {
    if (r >= static_cast<uint32_t>(fe::kMaxFrameSlots)) fail(fe::kTooManyLocals, cur_pos_);
    if (r + 1 > maxreg_) maxreg_ = r + 1;
    if (r + 1 > hwm_) hwm_ = r + 1;
  }

  int K(const Value &v) {
    uint64_t bits = 0;
    if (v.is_ref()) bits = reinterpret_cast<uintptr_t>(v.ref());
    else if (v.type == OT_FLOAT) std::memcpy(&bits, &v.v.flt, 4);
    else bits = static_cast<uint32_t>(v.v.integer);
    auto key = std::make_pair(static_cast<uint32_t>(v.type), bits);
    auto it = kmap_.find(key);
    if (it != kmap_.end()) return it->second;
    int idx = static_cast<int>(proto_->literals.size());
    proto_->literals.push_back(v);
    kmap_[key] = idx;
    return idx;
  }
  int Kstr(const std::string &s) { return K(str(s)); }

  void open_local(const fe::LocalVar *lv) {
    if (!lv) return;
    LocalVarInfo li;
    li.name = str(lv->name);
    li.start_pc = static_cast<uint32_t>(pc());
    li.end_pc = 0;
    li.slot = lv->slot;
    open_.push_back(proto_->locals.size());
    proto_->locals.push_back(std::move(li));
  }
  void close_locals_from(uint32_t slotbase) {
    while (!open_.empty() && proto_->locals[open_.back()].slot >= slotbase) {
      proto_->locals[open_.back()].end_pc = static_cast<uint32_t>(pc());
      open_.pop_back();
    }
  }

  // ------------------------------------------------------------ statements
  void block(const fe::BlockStmt *b) {
    freereg_ = b->scope.slotBase;
    for (const fe::Stmt *s : b->stmts) stmt(s);
    end_scope(b->scope);
  }
  void end_scope(const fe::Scope &sc) {
    if (sc.closesCaptured) emit(OP_CLOSE, sc.slotBase, 0, 0, 0);
    close_locals_from(sc.slotBase);
    freereg_ = sc.slotBase;
  }

  // Outside loops, temporaries are cleared after each statement so that values
  // they held are released when the statement ends (inside loops the next
  // iteration overwrites them, and clearing would cost time).
  void stmt(const fe::Stmt *s) {
    uint32_t outer_hwm = hwm_;
    hwm_ = freereg_;
    stmt_inner(s);
    // Nothing runs after a return or a throw.
    if (loops_.empty() && hwm_ > freereg_ && s->kind != fe::StmtKind::Block && s->kind != fe::StmtKind::Return &&
        s->kind != fe::StmtKind::Throw)
      emit(OP_LOADNULLS, static_cast<int>(freereg_), static_cast<int>(hwm_ - freereg_), 0, 0);
    if (outer_hwm > hwm_) hwm_ = outer_hwm;
  }

  void stmt_inner(const fe::Stmt *s) {
    cur_pos_ = s->pos;
    set_line(s->pos.line);
    if (v_->ss->debuginfo && !quiet_lines_ && s->kind != fe::StmtKind::Block && s->kind != fe::StmtKind::Empty)
      emit(OP_LINE, 0, 0, 0, s->pos.line);
    uint32_t saved = freereg_;
    switch (s->kind) {
      case fe::StmtKind::Empty:
      case fe::StmtKind::Const:
      case fe::StmtKind::Enum: break;
      case fe::StmtKind::Block: block(&s->As<fe::BlockStmt>()); break;
      case fe::StmtKind::Expr: discard(s->As<fe::ExprStmt>().expr); break;
      case fe::StmtKind::Local: {
        for (auto &d : s->As<fe::LocalStmt>().decls) {
          int slot = d.var->slot;
          touch(static_cast<uint32_t>(slot));
          freereg_ = static_cast<uint32_t>(slot) + 1;
          if (d.init) expr_to(d.init, slot);
          else emit(OP_LOADNULLS, slot, 1, 0, 0);
          freereg_ = static_cast<uint32_t>(slot) + 1;
          open_local(d.var);
        }
        return;  // the locals stay allocated
      }
      case fe::StmtKind::LocalFunction: {
        auto &lf = s->As<fe::LocalFunctionStmt>();
        int slot = lf.var->slot;
        touch(static_cast<uint32_t>(slot));
        freereg_ = static_cast<uint32_t>(slot) + 1;
        expr_to(lf.function, slot);
        freereg_ = static_cast<uint32_t>(slot) + 1;
        open_local(lf.var);
        return;
      }
      case fe::StmtKind::If: if_stmt(s->As<fe::IfStmt>()); break;
      case fe::StmtKind::While: while_stmt(s->As<fe::WhileStmt>()); break;
      case fe::StmtKind::DoWhile: dowhile_stmt(s->As<fe::DoWhileStmt>()); break;
      case fe::StmtKind::For: for_stmt(s->As<fe::ForStmt>()); break;
      case fe::StmtKind::Foreach: foreach_stmt(s->As<fe::ForeachStmt>()); break;
      case fe::StmtKind::Switch: switch_stmt(s->As<fe::SwitchStmt>()); break;
      case fe::StmtKind::Break: break_stmt(false, s->pos); break;
      case fe::StmtKind::Continue: break_stmt(true, s->pos); break;
      case fe::StmtKind::Return: return_stmt(s->As<fe::ReturnStmt>()); break;
      case fe::StmtKind::Yield: {
        auto &y = s->As<fe::YieldStmt>();
        if (y.value) {
          int r = any(y.value);
          emit(OP_YIELD, r, 1, 0, 0);
        } else {
          emit(OP_YIELD, 0, 0, 0, 0);
        }
        break;
      }
      case fe::StmtKind::Throw: {
        int r = any(s->As<fe::ThrowStmt>().value);
        emit(OP_THROW, r, 0, 0, 0);
        break;
      }
      case fe::StmtKind::Try: try_stmt(s->As<fe::TryStmt>()); break;
      case fe::StmtKind::ClassDecl: {
        auto &cd = s->As<fe::ClassDeclStmt>();
        int c = alloc();
        expr_to(cd.cls, c);
        store_newslot(cd.target, c);
        break;
      }
    }
    freereg_ = saved;
  }

  void if_stmt(const fe::IfStmt &s) {
    size_t jf = cond_jump_false(s.condition);
    block(s.then);
    if (s.otherwise) {
      size_t jend = emit(OP_JMP, 0, 0, 0, 0);
      patch(jf, pc());
      block(s.otherwise);
      patch(jend, pc());
    } else {
      patch(jf, pc());
    }
  }

  // Evaluates a condition and emits a jump taken when it is false.
  size_t cond_jump_false(const fe::Expr *e) { return cond_jump(e, false); }

  // Emits a jump taken when the condition's truth equals `when`. Comparisons
  // compile to one fused compare-and-jump.
  size_t cond_jump(const fe::Expr *e, bool when) {
    uint32_t saved = freereg_;
    set_line(e->pos.line);
    if (e->kind == fe::ExprKind::Unary && e->As<fe::UnaryExpr>().op == fe::UnaryOp::Not) {
      size_t j = cond_jump(e->As<fe::UnaryExpr>().operand, !when);
      freereg_ = saved;
      return j;
    }
    if (e->kind == fe::ExprKind::Binary) {
      auto &b = e->As<fe::BinaryExpr>();
      int kind = -1;
      switch (b.op) {
        case fe::BinaryOp::Lt: kind = 0; break;
        case fe::BinaryOp::Le: kind = 1; break;
        case fe::BinaryOp::Gt: kind = 2; break;
        case fe::BinaryOp::Ge: kind = 3; break;
        case fe::BinaryOp::Eq: kind = 4; break;
        case fe::BinaryOp::Ne: kind = 5; break;
        default: break;
      }
      if (kind >= 0) {
        int l = any(b.lhs);
        if (b.rhs->kind == fe::ExprKind::Integer) {
          int32_t imm = b.rhs->As<fe::IntegerLit>().value;
          if (imm >= -128 && imm <= 127) {
            freereg_ = saved;
            set_line(b.pos.line);
            return emit(OP_JCMPI, l, static_cast<uint8_t>(static_cast<int8_t>(imm)), compare_operand(kind, when), 0);
          }
        }
        int r = any(b.rhs);
        freereg_ = saved;
        set_line(b.pos.line);
        return emit(OP_JCMP, l, r, compare_operand(kind, when), 0);
      }
    }
    int r = any(e);
    freereg_ = saved;
    return emit(when ? OP_JMPT : OP_JMPF, r, 0, 0, 0);
  }

  void begin_loop(bool is_switch, uint32_t closebase) {
    LoopInfo li;
    li.trapdepth = trapdepth_;
    li.closebase = closebase;
    li.is_switch = is_switch;
    loops_.push_back(std::move(li));
  }
  void end_loop(size_t break_target, size_t continue_target) {
    LoopInfo li = std::move(loops_.back());
    loops_.pop_back();
    for (size_t b : li.breaks) patch(b, break_target);
    for (size_t c : li.continues) patch(c, continue_target);
  }

  // Loops test their condition at the bottom: one jump per iteration.
  void while_stmt(const fe::WhileStmt &s) {
    size_t jcond = emit(OP_JMP, 0, 0, 0, 0);
    size_t body = pc();
    begin_loop(false, s.body->scope.slotBase);
    block(s.body);
    size_t cont = pc();
    patch(jcond, cont);
    patch(cond_jump(s.condition, true), body);
    end_loop(pc(), cont);
  }

  void dowhile_stmt(const fe::DoWhileStmt &s) {
    size_t start = pc();
    begin_loop(false, s.body->scope.slotBase);
    block(s.body);
    size_t cont = pc();
    uint32_t saved = freereg_;
    int r = any(s.condition);
    freereg_ = saved;
    patch(emit(OP_JMPT, r, 0, 0, 0), start);
    end_loop(pc(), cont);
  }

  void for_stmt(const fe::ForStmt &s) {
    freereg_ = s.scope.slotBase;
    // The statement's own line event stands for its initialiser too.
    if (s.init) {
      quiet_lines_ = true;
      stmt(s.init);
      quiet_lines_ = false;
    }
    size_t jcond = emit(OP_JMP, 0, 0, 0, 0);
    size_t body = pc();
    begin_loop(false, s.body->scope.slotBase);
    block(s.body);
    size_t cont = pc();
    if (s.step) {
      cur_pos_ = s.step->pos;
      set_line(s.step->pos.line);
      discard(s.step);
    }
    patch(jcond, pc());
    if (s.condition) {
      size_t test = cond_jump(s.condition, true);
      patch(test, body);
      fuse_step(cont, test, jcond);
    } else {
      jump_back(body);
    }
    end_loop(pc(), cont);
    end_scope(s.scope);
  }

  // A step that is a local's increment by one, directly followed by a
  // comparison of that local, becomes one STEPJCMP. The first test still
  // has to run without the step, so it moves behind the loop:
  //   JMP first; body; STEPJCMP -> body; JMP exit; first: JCMP -> body; exit:
  void fuse_step(size_t step, size_t test, size_t entry) {
    if (test != step + 1 || pc() != test + 1) return;
    Instr &inc = proto_->code[step];
    Instr cmp = proto_->code[test];
    if (inc.op != OP_ADDI || inc.a != inc.b || cmp.a != inc.a) return;
    // Steps by one: `i++` (+1), `i--` (+ -1), `i -= 1` (- 1).
    bool add_minus_one = inc.c == 0 && inc.arg == -1;
    if (inc.arg != 1 && !add_minus_one) return;
    if (cmp.op != OP_JCMP && cmp.op != OP_JCMPI) return;
    size_t body = static_cast<size_t>(static_cast<int64_t>(test) + 1 + cmp.arg);
    inc.op = OP_STEPJCMP;
    inc.b = cmp.b;
    inc.c = static_cast<uint8_t>((cmp.c & 15) | (inc.c || add_minus_one ? 16 : 0) | (cmp.op == OP_JCMPI ? 32 : 0) |
                                 (add_minus_one ? 64 : 0));
    patch(step, body);
    proto_->code[test] = Instr{};
    proto_->code[test].op = OP_JMP;
    proto_->code[test].arg = 1;
    size_t first = emit(cmp.op, cmp.a, cmp.b, cmp.c, 0);
    patch(first, body);
    patch(entry, first);
  }

  void foreach_stmt(const fe::ForeachStmt &s) {
    uint32_t base = s.scope.slotBase;
    touch(base + 3);
    freereg_ = base + 4;
    expr_to(s.container, static_cast<int>(base));
    emit(OP_LOADNULLS, static_cast<int>(base + 1), 3, 0, 0);
    open_local(s.keyVar);
    open_local(s.valueVar);
    // The iteration state (for an array the index of the next item) is
    // listed, after the key and the value, only while a loop over a plain
    // local runs, as scripts see in stack infos and error reports.
    if (s.container->kind == fe::ExprKind::Name && s.container->As<fe::NameExpr>().binding == fe::NameKind::Local)
      open_local(s.iteratorVar);
    size_t loop = emit(OP_FOREACH, static_cast<int>(base), 0, 0, 0);
    // The key and value are one variable each for the whole loop (closures
    // made in the body see their last values): only the body's own locals
    // get fresh cells per iteration; the scope's end closes the rest.
    begin_loop(false, base + 4);
    block(s.body);
    size_t cont = pc();
    jump_back(loop);
    patch(loop, pc());
    end_loop(pc(), cont);
    end_scope(s.scope);
  }

  void switch_stmt(const fe::SwitchStmt &s) {
    uint32_t saved = freereg_;
    int subj = alloc();
    expr_to(s.subject, subj);
    // Case bodies declare their locals from the subject's slot up, so a break
    // closes captured cells from there.
    begin_loop(true, saved);
    size_t pending_body_jump = SIZE_MAX;  // jump from the end of a body into the next body
    for (auto &c : s.cases) {
      cur_pos_ = c.pos;
      set_line(c.pos.line);
      int t = alloc();
      expr_to(c.label, t);
      emit(OP_EQ, t, subj, t, 0);
      size_t jf = emit(OP_JMPF, t, 0, 0, 0);
      freereg_ = static_cast<uint32_t>(t);
      if (pending_body_jump != SIZE_MAX) patch(pending_body_jump, pc());
      block(c.body);
      freereg_ = static_cast<uint32_t>(subj) + 1;
      pending_body_jump = emit(OP_JMP, 0, 0, 0, 0);
      patch(jf, pc());
    }
    if (pending_body_jump != SIZE_MAX) patch(pending_body_jump, pc());
    if (s.defaultBody) block(s.defaultBody);
    end_loop(pc(), 0);
    freereg_ = saved;
  }

  void break_stmt(bool is_continue, fe::SourcePos pos) {
    // A continue inside a switch belongs to the enclosing loop.
    size_t i = loops_.size();
    while (i > 0) {
      --i;
      if (!is_continue || !loops_[i].is_switch) break;
    }
    if (loops_.empty() || (is_continue && loops_[i].is_switch)) fail("'continue' has to be in a loop block", pos);
    LoopInfo &li = loops_[i];
    if (trapdepth_ > li.trapdepth) emit(OP_POPTRAP, 0, trapdepth_ - li.trapdepth, 0, 0);
    if (has_captured_) emit(OP_CLOSE, static_cast<int>(li.closebase), 0, 0, 0);
    size_t j = emit(OP_JMP, 0, 0, 0, 0);
    if (is_continue) li.continues.push_back(j);
    else li.breaks.push_back(j);
  }

  void return_stmt(const fe::ReturnStmt &s) {
    if (!s.value) {
      emit(OP_RETURN, 0, 0, 0, 0);
      return;
    }
    // The script's main function has no caller of its own to return to: its
    // `return f()` is an ordinary call, so error reports still show main.
    if (s.value->kind == fe::ExprKind::Call && !fn_->isGenerator && trapdepth_ == 0 && !is_main()) {
      CallRegs call = call_setup(s.value->As<fe::CallExpr>());
      int nargs = static_cast<int>(s.value->As<fe::CallExpr>().args.size()) + 1;
      set_line(s.value->pos.line);
      emit(OP_TAILCALL, 0, call.callee, nargs, call_arg(call.frame, false));
      emit(OP_RETURN, call.frame, 1, 0, 0);
      return;
    }
    int r = any(s.value);
    emit(OP_RETURN, r, 1, 0, 0);
  }

  void try_stmt(const fe::TryStmt &s) {
    int exreg = s.catchScope.slotBase;
    touch(static_cast<uint32_t>(exreg));
    size_t trap = emit(OP_PUSHTRAP, exreg, 0, 0, 0);
    ++trapdepth_;
    block(s.body);
    --trapdepth_;
    emit(OP_POPTRAP, 0, 1, 0, 0);
    size_t jend = emit(OP_JMP, 0, 0, 0, 0);
    patch(trap, pc());
    freereg_ = static_cast<uint32_t>(exreg) + 1;
    open_local(s.catchVar);
    block(s.handler);
    end_scope(s.catchScope);
    patch(jend, pc());
  }

  // ------------------------------------------------------------ expressions
  void discard(const fe::Expr *e) {
    uint32_t saved = freereg_;
    if (e->kind == fe::ExprKind::Assign) {
      assign(e->As<fe::AssignExpr>(), -1);
    } else if (e->kind == fe::ExprKind::IncDec) {
      incdec(e->As<fe::IncDecExpr>(), -1);
    } else if (e->kind == fe::ExprKind::Call) {
      // The result is dropped at once so that it is released immediately.
      auto &c = e->As<fe::CallExpr>();
      CallRegs call = call_setup(c);
      set_line(e->pos.line);
      emit_call(0, call, static_cast<int>(c.args.size()) + 1, true);
    } else {
      int r = any(e);
      if (r >= static_cast<int>(saved)) emit(OP_LOADNULLS, r, 1, 0, 0);
    }
    freereg_ = saved;
  }

  // The register that already holds e's value (a local's slot, `this`), or -1.
  static int held_in(const fe::Expr *e) {
    if (e->kind == fe::ExprKind::This) return 0;
    if (e->kind == fe::ExprKind::Name) {
      auto &n = e->As<fe::NameExpr>();
      if (n.binding == fe::NameKind::Local) return n.local->slot;
    }
    return -1;
  }

  // Returns a register holding e's value (a local's own slot when possible).
  int any(const fe::Expr *e) {
    int held = held_in(e);
    if (held >= 0) return held;
    int r = alloc();
    expr_to(e, r);
    return r;
  }

  // True when reg is the newest register and no named local lives there: only
  // the value being compiled into it uses it, so that value may be built up in
  // place. Long operator chains (`a + b + c + ...`) then need two registers
  // instead of one per operand.
  bool is_scratch(int reg) const {
    if (reg + 1 != static_cast<int>(freereg_)) return false;
    return open_.empty() || static_cast<int>(proto_->locals[open_.back()].slot) < reg;
  }

  // The register holding operand e of a value being built in reg: its own
  // slot, reg itself when reg is scratch, or a new temporary.
  int operand_in(const fe::Expr *e, int reg) {
    int held = held_in(e);
    if (held >= 0) return held;
    if (!is_scratch(reg)) return any(e);
    expr_to(e, reg);
    return reg;
  }

  void expr_to(const fe::Expr *e, int reg) {
    fe::SourcePos savedpos = cur_pos_;
    cur_pos_ = e->pos;
    touch(static_cast<uint32_t>(reg));
    uint32_t saved = freereg_;
    switch (e->kind) {
      case fe::ExprKind::Null: emit(OP_LOADNULLS, reg, 1, 0, 0); break;
      case fe::ExprKind::Bool: emit(OP_LOADBOOL, reg, e->As<fe::BoolLit>().value ? 1 : 0, 0, 0); break;
      case fe::ExprKind::Integer: emit(OP_LOADINT, reg, 0, 0, e->As<fe::IntegerLit>().value); break;
      case fe::ExprKind::Float: {
        int32_t bits;
        float f = e->As<fe::FloatLit>().value;
        std::memcpy(&bits, &f, 4);
        emit(OP_LOADFLOAT, reg, 0, 0, bits);
        break;
      }
      case fe::ExprKind::String: emit(OP_LOADK, reg, 0, 0, Kstr(e->As<fe::StringLit>().value)); break;
      case fe::ExprKind::Name: {
        auto &n = e->As<fe::NameExpr>();
        switch (n.binding) {
          case fe::NameKind::Local:
            if (n.local->slot != reg) emit(OP_MOVE, reg, n.local->slot, 0, 0);
            break;
          case fe::NameKind::Outer: emit(OP_GETOUTER, reg, n.outer, 0, 0); break;
          default: emit(OP_GETTHIS, reg, 0, 0, Kstr(n.name)); break;
        }
        break;
      }
      case fe::ExprKind::This:
        if (reg != 0) emit(OP_MOVE, reg, 0, 0, 0);
        break;
      case fe::ExprKind::Base: emit(OP_GETBASE, reg, 0, 0, 0); break;
      case fe::ExprKind::RootSlot: {
        int t = alloc();
        emit(OP_LOADROOT, t, 0, 0, 0);
        set_line(e->pos.line);
        emit(OP_GETK, reg, t, 0, Kstr(e->As<fe::RootSlotExpr>().name));
        break;
      }
      case fe::ExprKind::Table: table_to(e->As<fe::TableExpr>(), reg); break;
      case fe::ExprKind::Array: {
        auto &a = e->As<fe::ArrayExpr>();
        // Build in a temporary so that items may refer to the target's old
        // value; a scratch target holds nothing they could refer to.
        int t = reg >= static_cast<int>(saved) || is_scratch(reg) ? reg : alloc();
        emit(OP_NEWARRAY, t, 0, 0, static_cast<int32_t>(a.items.size()));
        for (const fe::Expr *it : a.items) {
          uint32_t s2 = freereg_;
          int r = any(it);
          emit(OP_APPEND, t, r, 0, 0);
          freereg_ = s2;
        }
        if (t != reg) emit(OP_MOVE, reg, t, 0, 0);
        break;
      }
      case fe::ExprKind::Function: function_to(e->As<fe::FunctionExpr>(), reg); break;
      case fe::ExprKind::Class: class_to(e->As<fe::ClassExpr>(), reg); break;
      case fe::ExprKind::Index: {
        auto &ix = e->As<fe::IndexExpr>();
        // A member chain (`t.a.b.c ...`) builds up in one scratch register
        // instead of taking one per level.
        int o = operand_in(ix.object, reg);
        if (ix.key->kind == fe::ExprKind::String) {
          set_line(e->pos.line);
          emit(OP_GETK, reg, o, 0, Kstr(ix.key->As<fe::StringLit>().value));
        } else {
          int k = any(ix.key);
          if (&ix == key_capture_.index) emit(OP_MOVE, key_capture_.reg, k, 0, 0);
          set_line(e->pos.line);
          emit(OP_GET, reg, o, k, 0);
        }
        break;
      }
      case fe::ExprKind::Call: {
        auto &c = e->As<fe::CallExpr>();
        // A scratch target doubles as the call's first slot (the callee's,
        // or `this` when the callee is a local): the result lands there once
        // the call is done, and the frame needs one slot less.
        if (is_scratch(reg)) freereg_ = static_cast<uint32_t>(reg);
        CallRegs call = call_setup(c);
        set_line(e->pos.line);
        emit_call(reg, call, static_cast<int>(c.args.size()) + 1, false);
        break;
      }
      case fe::ExprKind::Unary: {
        auto &u = e->As<fe::UnaryExpr>();
        int r = any(u.operand);
        static const uint8_t ops[] = {OP_NEG, OP_NOT, OP_BNOT, OP_TYPEOF, OP_CLONE, OP_RESUME};
        set_line(e->pos.line);
        emit(ops[static_cast<int>(u.op)], reg, r, 0, 0);
        break;
      }
      case fe::ExprKind::Delete: delete_to(e->As<fe::DeleteExpr>(), reg); break;
      case fe::ExprKind::IncDec: incdec(e->As<fe::IncDecExpr>(), reg); break;
      case fe::ExprKind::Binary: binary_to(e->As<fe::BinaryExpr>(), reg); break;
      case fe::ExprKind::Conditional: {
        auto &c = e->As<fe::ConditionalExpr>();
        size_t jf = cond_jump_false(c.condition);
        expr_to(c.then, reg);
        freereg_ = saved;
        size_t jend = emit(OP_JMP, 0, 0, 0, 0);
        patch(jf, pc());
        expr_to(c.otherwise, reg);
        patch(jend, pc());
        break;
      }
      case fe::ExprKind::Assign: assign(e->As<fe::AssignExpr>(), reg); break;
      case fe::ExprKind::Comma: {
        auto &c = e->As<fe::CommaExpr>();
        for (size_t i = 0; i + 1 < c.items.size(); ++i) discard(c.items[i]);
        if (!c.items.empty()) expr_to(c.items.back(), reg);
        break;
      }
    }
    freereg_ = saved;
    cur_pos_ = savedpos;
  }

  void table_to(const fe::TableExpr &t, int reg) {
    uint32_t saved = freereg_;
    int tr = reg >= static_cast<int>(saved) || is_scratch(reg) ? reg : alloc();
    emit(OP_NEWTABLE, tr, 0, 0, static_cast<int32_t>(t.slots.size()));
    LinePin pin(*this);
    for (auto &s : t.slots) {
      uint32_t s2 = freereg_;
      int k = any(s.key);
      int val = any(s.value);
      set_line(s.pos.line);
      emit(OP_NEWSLOT, tr, k, val, 0);
      freereg_ = s2;
    }
    if (tr != reg) emit(OP_MOVE, reg, tr, 0, 0);
  }

  void function_to(const fe::FunctionExpr &f, int reg) {
    FuncState child(v_, proto_->source, f.function);
    FuncProto *np = child.compile();
    Value npv = make_value(np);
    release_obj(np);
    int idx = static_cast<int>(proto_->functions.size());
    proto_->functions.push_back(npv);
    uint32_t saved = freereg_;
    int defbase = static_cast<int>(freereg_);
    for (auto &p : f.function->params) {
      if (!p.defaultValue) continue;
      int r = alloc();
      expr_to(p.defaultValue, r);
    }
    emit(OP_CLOSURE, reg, defbase, 0, idx);
    freereg_ = saved;
  }

  void class_to(const fe::ClassExpr &c, int reg) {
    uint32_t saved = freereg_;
    int cr = reg >= static_cast<int>(saved) ? reg : alloc();
    int b = 0, a = 0, class_flags = 0;
    if (c.base) {
      b = any(c.base);
      class_flags |= kClassHasBase;
    }
    if (c.attributes) {
      a = alloc();
      table_to(*c.attributes, a);
      class_flags |= kClassHasAttrs;
    }
    set_line(c.pos.line);
    emit(OP_CLASS, cr, b, a, class_flags);
    freereg_ = static_cast<uint32_t>(cr >= static_cast<int>(saved) ? cr + 1 : static_cast<int>(saved));
    LinePin pin(*this);
    for (auto &m : c.members) {
      uint32_t s2 = freereg_;
      int k = any(m.key);
      int val = any(m.value);
      int flags = m.isStatic ? kMemberStatic : 0;
      if (m.attributes) {
        int at = alloc();
        table_to(*m.attributes, at);
        flags |= kMemberHasAttrs | at;
      }
      set_line(m.pos.line);
      emit(OP_NEWMEMBER, cr, k, val, flags);
      freereg_ = s2;
    }
    if (cr != reg) emit(OP_MOVE, reg, cr, 0, 0);
  }

  // Where a call finds its callee, and the register of its frame's first
  // slot (`this`), which the arguments follow.
  struct CallRegs {
    int callee;
    int frame;
  };

  // True when evaluating e may store into the local: an assignment or an
  // increment of it (captured locals never get here, so nothing else can).
  static bool may_store_to(const fe::Expr *e, const fe::LocalVar *local) {
    if (!e) return false;
    auto stores = [local](const fe::Expr *target) {
      return target->kind == fe::ExprKind::Name && target->As<fe::NameExpr>().local == local;
    };
    switch (e->kind) {
      case fe::ExprKind::Assign: {
        auto &a = e->As<fe::AssignExpr>();
        return stores(a.target) || may_store_to(a.target, local) || may_store_to(a.value, local);
      }
      case fe::ExprKind::IncDec: {
        auto &i = e->As<fe::IncDecExpr>();
        return stores(i.target) || may_store_to(i.target, local);
      }
      case fe::ExprKind::Delete: return may_store_to(e->As<fe::DeleteExpr>().target, local);
      case fe::ExprKind::Index: {
        auto &ix = e->As<fe::IndexExpr>();
        return may_store_to(ix.object, local) || may_store_to(ix.key, local);
      }
      case fe::ExprKind::Call: {
        auto &c = e->As<fe::CallExpr>();
        if (may_store_to(c.callee, local)) return true;
        for (const fe::Expr *a : c.args)
          if (may_store_to(a, local)) return true;
        return false;
      }
      case fe::ExprKind::Unary: return may_store_to(e->As<fe::UnaryExpr>().operand, local);
      case fe::ExprKind::Binary: {
        auto &b = e->As<fe::BinaryExpr>();
        return may_store_to(b.lhs, local) || may_store_to(b.rhs, local);
      }
      case fe::ExprKind::Conditional: {
        auto &c = e->As<fe::ConditionalExpr>();
        return may_store_to(c.condition, local) || may_store_to(c.then, local) || may_store_to(c.otherwise, local);
      }
      case fe::ExprKind::Comma:
        for (const fe::Expr *x : e->As<fe::CommaExpr>().items)
          if (may_store_to(x, local)) return true;
        return false;
      case fe::ExprKind::Array:
        for (const fe::Expr *x : e->As<fe::ArrayExpr>().items)
          if (may_store_to(x, local)) return true;
        return false;
      case fe::ExprKind::Table:
        for (const fe::TableSlot &slot : e->As<fe::TableExpr>().slots)
          if (may_store_to(slot.key, local) || may_store_to(slot.value, local)) return true;
        return false;
      case fe::ExprKind::Class: {
        // Members, the base and attribute values run in this function.
        auto &c = e->As<fe::ClassExpr>();
        if (may_store_to(c.base, local) || (c.attributes && may_store_to(c.attributes, local))) return true;
        for (const fe::ClassMember &m : c.members)
          if (may_store_to(m.key, local) || may_store_to(m.value, local) ||
              (m.attributes && may_store_to(m.attributes, local)))
            return true;
        return false;
      }
      case fe::ExprKind::Function:
        // Default values run here; the body cannot reach an uncaptured local.
        for (const auto &p : e->As<fe::FunctionExpr>().function->params)
          if (may_store_to(p.defaultValue, local)) return true;
        return false;
      default: return false;
    }
  }

  // The slot of a callee that is a local the arguments leave alone, which
  // the call may then read in place; -1 otherwise.
  static int local_callee(const fe::CallExpr &c) {
    if (c.callee->kind != fe::ExprKind::Name) return -1;
    auto &n = c.callee->As<fe::NameExpr>();
    if (n.binding != fe::NameKind::Local || n.local->captured) return -1;
    for (const fe::Expr *a : c.args)
      if (may_store_to(a, n.local)) return -1;
    return n.local->slot;
  }

  // Places the callee (unless it is a local the call reads in place), `this`
  // and the arguments in consecutive registers.
  CallRegs call_setup(const fe::CallExpr &c) {
    const int local = local_callee(c);
    if (local >= 0) {
      int self = alloc();
      emit(OP_MOVE, self, 0, 0, 0);
      push_args(c);
      return {local, self};
    }
    int base = alloc();
    int self = alloc();
    const fe::Expr *callee = c.callee;
    if (callee->kind == fe::ExprKind::Index) {
      auto &ix = callee->As<fe::IndexExpr>();
      if (ix.object->kind == fe::ExprKind::Base) {
        int t = alloc();
        emit(OP_GETBASE, t, 0, 0, 0);
        if (ix.key->kind == fe::ExprKind::String) {
          emit(OP_GETK, base, t, 0, Kstr(ix.key->As<fe::StringLit>().value));
        } else {
          int k = any(ix.key);
          emit(OP_GET, base, t, k, 0);
        }
        emit(OP_MOVE, self, 0, 0, 0);
      } else if (ix.key->kind == fe::ExprKind::String) {
        // A local's method is looked up from the local's own slot.
        int obj = held_in(ix.object);
        if (obj < 0) {
          expr_to(ix.object, self);
          obj = self;
        }
        set_line(ix.pos.line);
        emit(OP_PREPCALLK, base, obj, 0, Kstr(ix.key->As<fe::StringLit>().value));
      } else {
        // Copied first: evaluating the key may change a local object.
        expr_to(ix.object, self);
        set_line(ix.pos.line);
        int k = alloc();
        expr_to(ix.key, k);
        emit(OP_PREPCALL, base, self, k, 0);
      }
    } else if (callee->kind == fe::ExprKind::Name && callee->As<fe::NameExpr>().binding == fe::NameKind::ThisSlot) {
      emit(OP_PREPCALLTHIS, base, 0, 0, Kstr(callee->As<fe::NameExpr>().name));
    } else if (callee->kind == fe::ExprKind::RootSlot) {
      emit(OP_LOADROOT, self, 0, 0, 0);
      emit(OP_GETK, base, self, 0, Kstr(callee->As<fe::RootSlotExpr>().name));
    } else {
      expr_to(callee, base);
      emit(OP_MOVE, self, 0, 0, 0);
    }
    freereg_ = static_cast<uint32_t>(self) + 1;
    push_args(c);
    return {base, self};
  }

  // CALL when the callee is just below `this` and the result goes elsewhere
  // than the frame's first slot, else CALLL (whose frame may take its result
  // in place).
  void emit_call(int target, const CallRegs &call, int nargs, bool drops_result) {
    if (call.callee + 1 == call.frame && (drops_result || target != call.frame))
      emit(OP_CALL, target, call.callee, nargs, drops_result ? kCallDropsResult : 0);
    else
      emit(OP_CALLL, target, call.callee, nargs, call_arg(call.frame, drops_result));
  }

  void push_args(const fe::CallExpr &c) {
    for (const fe::Expr *a : c.args) {
      int r = alloc();
      expr_to(a, r);
    }
  }

  static uint8_t arith_op(fe::AssignOp op) {
    switch (op) {
      case fe::AssignOp::Add: return OP_ADD;
      case fe::AssignOp::Sub: return OP_SUB;
      case fe::AssignOp::Mul: return OP_MUL;
      case fe::AssignOp::Div: return OP_DIV;
      default: return OP_MOD;
    }
  }

  void binary_to(const fe::BinaryExpr &b, int reg) {
    if (b.op == fe::BinaryOp::And || b.op == fe::BinaryOp::Or) {
      uint32_t saved = freereg_;
      int t = reg >= static_cast<int>(saved) || is_scratch(reg) ? reg : alloc();
      expr_to(b.lhs, t);
      size_t j = emit(b.op == fe::BinaryOp::And ? OP_JMPF : OP_JMPT, t, 0, 0, 0);
      expr_to(b.rhs, t);
      patch(j, pc());
      if (t != reg) emit(OP_MOVE, reg, t, 0, 0);
      return;
    }
    int l = operand_in(b.lhs, reg);
    if ((b.op == fe::BinaryOp::Add || b.op == fe::BinaryOp::Sub) && b.rhs->kind == fe::ExprKind::Integer) {
      set_line(b.pos.line);
      emit(OP_ADDI, reg, l, b.op == fe::BinaryOp::Sub ? 1 : 0, b.rhs->As<fe::IntegerLit>().value);
      return;
    }
    int r = any(b.rhs);
    uint8_t op;
    switch (b.op) {
      case fe::BinaryOp::Mul: op = OP_MUL; break;
      case fe::BinaryOp::Div: op = OP_DIV; break;
      case fe::BinaryOp::Mod: op = OP_MOD; break;
      case fe::BinaryOp::Add: op = OP_ADD; break;
      case fe::BinaryOp::Sub: op = OP_SUB; break;
      case fe::BinaryOp::Shl: op = OP_SHL; break;
      case fe::BinaryOp::Shr: op = OP_SHR; break;
      case fe::BinaryOp::UShr: op = OP_USHR; break;
      case fe::BinaryOp::Lt: op = OP_LT; break;
      case fe::BinaryOp::Le: op = OP_LE; break;
      case fe::BinaryOp::Gt: op = OP_GT; break;
      case fe::BinaryOp::Ge: op = OP_GE; break;
      case fe::BinaryOp::Eq: op = OP_EQ; break;
      case fe::BinaryOp::Ne: op = OP_NE; break;
      case fe::BinaryOp::Compare: op = OP_CMP3; break;
      case fe::BinaryOp::BitAnd: op = OP_BAND; break;
      case fe::BinaryOp::BitXor: op = OP_BXOR; break;
      case fe::BinaryOp::BitOr: op = OP_BOR; break;
      case fe::BinaryOp::In: op = OP_IN; break;
      default: op = OP_INSTANCEOF; break;
    }
    set_line(b.pos.line);
    emit(op, reg, l, r, 0);
  }

  // An assignable target, with its object and key evaluated once.
  struct Target {
    enum Kind { Local, Outer, This, Slot } kind;
    int slot = 0;     // Local
    int outer = 0;    // Outer
    int obj = 0;      // Slot: register of the object
    int key = -1;     // Slot: register of the key, or -1 with keyk
    int keyk = -1;    // literal index of a constant key
  };

  Target target_of(const fe::Expr *e) {
    Target t{};
    switch (e->kind) {
      case fe::ExprKind::This:
        t.kind = Target::Local;
        t.slot = 0;
        return t;
      case fe::ExprKind::Name: {
        auto &n = e->As<fe::NameExpr>();
        if (n.binding == fe::NameKind::Local) {
          t.kind = Target::Local;
          t.slot = n.local->slot;
        } else if (n.binding == fe::NameKind::Outer) {
          t.kind = Target::Outer;
          t.outer = n.outer;
        } else {
          t.kind = Target::This;
          t.obj = 0;
          t.keyk = Kstr(n.name);
        }
        return t;
      }
      case fe::ExprKind::RootSlot: {
        t.kind = Target::Slot;
        t.obj = alloc();
        emit(OP_LOADROOT, t.obj, 0, 0, 0);
        t.keyk = Kstr(e->As<fe::RootSlotExpr>().name);
        return t;
      }
      case fe::ExprKind::Index: {
        auto &ix = e->As<fe::IndexExpr>();
        t.kind = Target::Slot;
        if (ix.keyOf != nullptr) {
          // The key is kept from the object's own evaluation, which computes
          // it for ix.keyOf; it stays null if that code is skipped.
          t.key = alloc();
          emit(OP_LOADNULLS, t.key, 1, 0, 0);
          KeyCapture outer = key_capture_;
          key_capture_ = {ix.keyOf, t.key};
          t.obj = any(ix.object);
          key_capture_ = outer;
          return t;
        }
        t.obj = any(ix.object);
        if (ix.key->kind == fe::ExprKind::String) t.keyk = Kstr(ix.key->As<fe::StringLit>().value);
        else t.key = any(ix.key);
        return t;
      }
      default: fail("can't assign expression", e->pos);
    }
  }

  int key_reg(const Target &t) {
    if (t.key >= 0) return t.key;
    int k = alloc();
    emit(OP_LOADK, k, 0, 0, t.keyk);
    return k;
  }

  void load_target(const Target &t, int reg) {
    switch (t.kind) {
      case Target::Local:
        if (t.slot != reg) emit(OP_MOVE, reg, t.slot, 0, 0);
        break;
      case Target::Outer: emit(OP_GETOUTER, reg, t.outer, 0, 0); break;
      case Target::This: emit(OP_GETTHIS, reg, 0, 0, t.keyk); break;
      case Target::Slot:
        if (t.key >= 0) emit(OP_GET, reg, t.obj, t.key, 0);
        else emit(OP_GETK, reg, t.obj, 0, t.keyk);
        break;
    }
  }

  void store_target(const Target &t, int val) {
    switch (t.kind) {
      case Target::Local:
        if (t.slot != val) emit(OP_MOVE, t.slot, val, 0, 0);
        break;
      case Target::Outer: emit(OP_SETOUTER, t.outer, val, 0, 0); break;
      case Target::This: emit(OP_SETTHIS, 0, 0, val, t.keyk); break;
      case Target::Slot:
        if (t.key >= 0) emit(OP_SET, t.obj, t.key, val, 0);
        else emit(OP_SETK, t.obj, 0, val, t.keyk);
        break;
    }
  }

  void store_newslot(const fe::Expr *target, int val) {
    Target t = target_of(target);
    if (t.kind == Target::Local || t.kind == Target::Outer) fail("can't 'create' a local slot", target->pos);
    int k = key_reg(t);
    set_line(target->pos.line);
    emit(OP_NEWSLOT, t.obj, k, val, 0);
  }

  void assign(const fe::AssignExpr &a, int reg) {
    uint32_t saved = freereg_;
    set_line(a.pos.line);
    if (a.op == fe::AssignOp::NewSlot) {
      Target t = target_of(a.target);
      if (t.kind == Target::Local || t.kind == Target::Outer) fail("can't 'create' a local slot", a.pos);
      int k = key_reg(t);
      int val = any(a.value);
      set_line(a.pos.line);
      emit(OP_NEWSLOT, t.obj, k, val, 0);
      if (reg >= 0 && reg != val) emit(OP_MOVE, reg, val, 0, 0);
      freereg_ = saved;
      return;
    }
    Target t = target_of(a.target);
    if (a.op == fe::AssignOp::Assign) {
      if (t.kind == Target::Local) {
        expr_to(a.value, t.slot);
        if (reg >= 0 && reg != t.slot) emit(OP_MOVE, reg, t.slot, 0, 0);
      } else {
        int val = any(a.value);
        set_line(a.pos.line);
        store_target(t, val);
        if (reg >= 0 && reg != val) emit(OP_MOVE, reg, val, 0, 0);
      }
      freereg_ = saved;
      return;
    }
    int cur = t.kind == Target::Local ? t.slot : alloc();
    if (t.kind != Target::Local) load_target(t, cur);
    if ((a.op == fe::AssignOp::Add || a.op == fe::AssignOp::Sub) && a.value->kind == fe::ExprKind::Integer) {
      // `x += 1` is `x + 1` stored back: the same single instruction.
      set_line(a.pos.line);
      emit(OP_ADDI, cur, cur, a.op == fe::AssignOp::Sub ? 1 : 0, a.value->As<fe::IntegerLit>().value);
    } else {
      int rhs = any(a.value);
      set_line(a.pos.line);
      emit(arith_op(a.op), cur, cur, rhs, 0);
    }
    store_target(t, cur);
    if (reg >= 0 && reg != cur) emit(OP_MOVE, reg, cur, 0, 0);
    freereg_ = saved;
  }

  void incdec(const fe::IncDecExpr &e, int reg) {
    uint32_t saved = freereg_;
    Target t = target_of(e.target);
    // `x--` is `x + (-1)`: an instance's _add sees -1, a string gets "-1" appended.
    int32_t step = e.increment ? 1 : -1;
    set_line(e.pos.line);
    if (t.kind == Target::Local) {
      if (!e.prefix && reg >= 0) emit(OP_MOVE, reg, t.slot, 0, 0);
      emit(OP_ADDI, t.slot, t.slot, 0, step);
      if (e.prefix && reg >= 0 && reg != t.slot) emit(OP_MOVE, reg, t.slot, 0, 0);
      freereg_ = saved;
      return;
    }
    int cur = alloc();
    load_target(t, cur);
    if (!e.prefix && reg >= 0) {
      // The value before; `reg` may be below the temporaries, so keep a copy.
      int old = alloc();
      emit(OP_MOVE, old, cur, 0, 0);
      emit(OP_ADDI, cur, cur, 0, step);
      store_target(t, cur);
      emit(OP_MOVE, reg, old, 0, 0);
    } else {
      emit(OP_ADDI, cur, cur, 0, step);
      store_target(t, cur);
      if (reg >= 0) emit(OP_MOVE, reg, cur, 0, 0);
    }
    freereg_ = saved;
  }

  void delete_to(const fe::DeleteExpr &d, int reg) {
    Target t = target_of(d.target);
    if (t.kind == Target::Local || t.kind == Target::Outer) fail("cannot delete an (outer) local", d.pos);
    int k = key_reg(t);
    set_line(d.pos.line);
    emit(OP_DELETE, reg, t.obj, k, 0);
  }

  // The index whose key register is copied into `reg` when it is compiled
  // (see target_of).
  struct KeyCapture {
    const fe::IndexExpr *index = nullptr;
    int reg = -1;
  };
  KeyCapture key_capture_;

  SQVM *v_;
  const fe::FunctionNode *fn_;
  const bool main_;  // the script's main function
  bool is_main() const { return main_; }
  FuncProto *proto_;
  Value holder_;
  uint32_t freereg_ = 1;
  uint32_t maxreg_ = 1;
  uint32_t hwm_ = 0;  // highest register used by the current statement, plus one
  int trapdepth_ = 0;
  int line_ = 0;
  bool line_dirty_ = false;
  // Inside a table constructor or a class body the line stays the one the
  // statement began on: an error in any member reports that line.
  int line_pins_ = 0;
  struct LinePin {
    FuncState &fs;
    explicit LinePin(FuncState &s) : fs(s) { ++fs.line_pins_; }
    ~LinePin() { --fs.line_pins_; }
    LinePin(const LinePin &) = delete;
    LinePin &operator=(const LinePin &) = delete;
  };
  bool quiet_lines_ = false;  // no line event for the statement being compiled
  bool has_captured_ = false;
  fe::SourcePos cur_pos_;
  std::vector<LoopInfo> loops_;
  std::vector<size_t> open_;
  std::map<std::pair<uint32_t, uint64_t>, int> kmap_;
};

void report_compile_error(SQVM *v, const std::string &msg, const char *source, int line, int column,
                          bool raiseerror) {
  v->lasterror = new_string(v, msg.data(), static_cast<SQInteger>(msg.size()));
  if (raiseerror && v->ss->compilererror) v->ss->compilererror(v, msg.c_str(), source, line, column);
}

}  // namespace

Value compile_source(SQVM *v, const char *src, size_t len, const char *sourcename, bool raiseerror) {
  size_t n = 0;
  while (n < len && src[n]) ++n;
  VmConstTable consts(v);
  fe::Ast ast;
  fe::CompileError err;
  Value closure;
  bool failed = false;
  // Every phase recurses over the script's nesting; the error is reported
  // back on the caller's thread, where the host's handler expects it.
  auto compile = [&] {
    try {
      if (!fe::ParseAndResolve(std::string_view(src, n), consts, ast, err)) {
        failed = true;
        return;
      }
      Value source = new_string(v, sourcename ? sourcename : "");
      FuncState fs(v, source, ast.main, true);
      FuncProto *p = fs.compile();
      Value pv = make_value(p);
      release_obj(p);
      closure = make_value(new ClosureObj(v->ss, p));
    } catch (CodegenError &e) {
      err = fe::CompileError{e.message, e.line, e.column};
      failed = true;
    }
  };
  try {
    if (!fe::RunOnCompileStack(compile)) throw std::bad_alloc();
  } catch (std::bad_alloc &) {
    err = fe::CompileError{"out of memory", 0, 0};
    failed = true;
  }
  if (failed) {
    report_compile_error(v, err.message, sourcename, err.line, err.column, raiseerror);
    return Value();
  }
  return closure;
}

}  // namespace sqe
