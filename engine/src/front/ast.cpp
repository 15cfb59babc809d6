/*
 * Renders syntax tree nodes as parenthesised prefix text, such as "(+ a b)", by appending to one
 * string buffer. The Dumper walks expressions, statements and functions through the mutually
 * recursive E, S and Function methods. When built with resolved set, it also prints what name
 * resolution attached: local slots, captured markers, outer indices and name bindings. Each Dump
 * overload builds a fresh Dumper, starts the walk at the matching entry point and returns the
 * accumulated text. LastOperand is separate: it follows the right-hand side of an expression down
 * to its innermost trailing operand.
 */
#include "ast.h"

#include <cstdio>

namespace vok::engine::front {
namespace {

// Maps each binary operator to its source spelling so the dump reads like the language.
const char* BinaryText(BinaryOp op) {
  switch (op) {
    case BinaryOp::Mul: return "*";
    case BinaryOp::Div: return "/";
    case BinaryOp::Mod: return "%";
    case BinaryOp::Add: return "+";
    case BinaryOp::Sub: return "-";
    case BinaryOp::Shl: return "<<";
    case BinaryOp::Shr: return ">>";
    case BinaryOp::UShr: return ">>>";
    case BinaryOp::Lt: return "<";
    case BinaryOp::Le: return "<=";
    case BinaryOp::Gt: return ">";
    case BinaryOp::Ge: return ">=";
    case BinaryOp::Eq: return "==";
    case BinaryOp::Ne: return "!=";
    case BinaryOp::Compare: return "<=>";
    case BinaryOp::BitAnd: return "&";
    case BinaryOp::BitXor: return "^";
    case BinaryOp::BitOr: return "|";
    case BinaryOp::And: return "&&";
    case BinaryOp::Or: return "||";
    case BinaryOp::In: return "in";
    case BinaryOp::InstanceOf: return "instanceof";
  }
  // Reached only when op holds a value not named in the switch; "?" marks it instead of leaving
  // the output empty.
  return "?";
}

const char* UnaryText(UnaryOp op) {
  switch (op) {
    case UnaryOp::Negate: return "-";
    case UnaryOp::Not: return "!";
    case UnaryOp::BitNot: return "~";
    case UnaryOp::Typeof: return "typeof";
    case UnaryOp::Clone: return "clone";
    case UnaryOp::Resume: return "resume";
  }
  return "?";
}

const char* AssignText(AssignOp op) {
  switch (op) {
    case AssignOp::Assign: return "=";
    case AssignOp::NewSlot: return "<-";
    case AssignOp::Add: return "+=";
    case AssignOp::Sub: return "-=";
    case AssignOp::Mul: return "*=";
    case AssignOp::Div: return "/=";
    case AssignOp::Mod: return "%=";
  }
  return "?";
}

// Holds the output in the public out field, which the Dump functions read after one walk.
// resolved_ is fixed at construction and decides whether resolution data is printed.
class Dumper {
 public:
  explicit Dumper(bool resolved) : resolved_(resolved) {}

  std::string out;

  // Wraps s in double quotes and escapes it. Iterating as unsigned char keeps bytes at or above
  // 128 from comparing as negative. Control bytes and every byte from 127 up become "\xHH", so a
  // two-byte UTF-8 character prints as two escapes, and byte 7 prints as "\x07".
  void Quoted(const std::string& s) {
    out += '"';
    for (unsigned char c : s) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 32 || c >= 127) {
            char buf[8];
            // Eight bytes hold the four visible characters "\xHH" plus the terminator with room to
            // spare.
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
          } else {
            out += static_cast<char>(c);
          }
      }
    }
    out += '"';
  }

  void Float(float f) {
    char buf[32];
    // Nine significant digits are enough to tell any two float values apart. For example, 0.1f
    // prints as "0.100000001f", with the 'f' suffix added below.
    std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(f));
    out += buf;
    out += 'f';
  }

  // Prints folded constant values. Table and Other kinds print fixed placeholders, not their
  // contents.
  void Value(const ConstValue& v) {
    switch (v.kind) {
      case ConstValue::Kind::Null: out += "null"; break;
      case ConstValue::Kind::Bool: out += v.boolean ? "true" : "false"; break;
      case ConstValue::Kind::Integer: out += std::to_string(v.integer); break;
      case ConstValue::Kind::Float: Float(v.real); break;
      case ConstValue::Kind::String: Quoted(v.text); break;
      case ConstValue::Kind::Table: out += "<table>"; break;
      case ConstValue::Kind::Other: out += "<other>"; break;
    }
  }

  // An empty name prints as "_". In resolved mode a variable with a record gains "@slot", plus '*'
  // when captured, so a captured x in slot 3 prints "x@3*".
  void Var(const std::string& name, const LocalVar* var) {
    out += name.empty() ? "_" : name;
    if (resolved_ && var != nullptr) {
      out += '@';
      out += std::to_string(var->slot);
      if (var->captured) out += '*';
    }
  }

  // Writes no space after head. Callers either put the space in head (as in "call ") or call Sp,
  // and every Open needs a matching Close.
  void Open(const char* head) {
    out += '(';
    out += head;
  }
  void Sp() { out += ' '; }
  void Close() { out += ')'; }

  // An absent optional expression prints as "_" so later positions in the form stay aligned.
  void Opt(const Expr* e) {
    if (e == nullptr) {
      out += '_';
    } else {
      E(*e);
    }
  }

  // Each slot prints as "(key value)"; both key and value are dereferenced, so neither may be
  // null.
  void Table(const TableExpr& t, const char* head) {
    Open(head);
    for (const TableSlot& s : t.slots) {
      out += " (";
      E(*s.key);
      Sp();
      E(*s.value);
      Close();
    }
    Close();
  }

  // Layout is "(function name [generator] (params [...]) [(outers ...)] body)". A parameter with a
  // default prints as "(name default)", so "function f(a, b = 1, ...)" gives "(function f (a (b 1)
  // ...) body)".
  void Function(const FunctionNode& f) {
    Open(f.isLambda ? "lambda " : "function ");
    out += f.name.empty() ? "_" : f.name;
    if (f.isGenerator) out += " generator";
    out += " (";
    bool first = true;
    for (const Param& p : f.params) {
      if (!first) Sp();
      first = false;
      if (p.defaultValue != nullptr) {
        out += '(';
        Var(p.name, p.var);
        Sp();
        E(*p.defaultValue);
        Close();
      } else {
        Var(p.name, p.var);
      }
    }
    // The space before "..." appears only when a parameter was printed: "(a ...)" versus "(...)".
    if (f.varargs) out += first ? "..." : " ...";
    Close();
    // Outers appear only in resolved mode. Each one shows whether it comes from a parent local
    // slot (-1 when that local record is null) or from the parent's own outer list by index.
    if (resolved_ && !f.outers.empty()) {
      out += " (outers";
      for (const OuterVar& o : f.outers) {
        out += " (" + o.name;
        if (o.fromParentLocal) {
          out += " local " + std::to_string(o.parentLocal != nullptr ? o.parentLocal->slot : -1);
        } else {
          out += " outer " + std::to_string(o.parentOuter);
        }
        Close();
      }
      Close();
    }
    Sp();
    S(*f.body);
    Close();
  }

  // Prints the optional base and class attributes, then each member as "(static key value)" or
  // "(member key value)" with optional member attributes.
  void Class(const ClassExpr& c) {
    Open("class");
    if (c.base != nullptr) {
      out += " (extends ";
      E(*c.base);
      Close();
    }
    if (c.attributes != nullptr) {
      Sp();
      Table(*c.attributes, "attrs");
    }
    for (const ClassMember& m : c.members) {
      out += m.isStatic ? " (static " : " (member ";
      E(*m.key);
      Sp();
      E(*m.value);
      if (m.attributes != nullptr) {
        Sp();
        Table(*m.attributes, "attrs");
      }
      Close();
    }
    Close();
  }

  // Unresolved names, and every name when not in resolved mode, print bare. Local names print with
  // their slot and outer names with their index. Any other binding prints as "(this name)".
  void Name(const NameExpr& n) {
    if (!resolved_ || n.binding == NameKind::Unresolved) {
      out += n.name;
      return;
    }
    switch (n.binding) {
      case NameKind::Local:
        out += "(local " + n.name + " " + std::to_string(n.local != nullptr ? n.local->slot : -1) + ")";
        break;
      case NameKind::Outer:
        out += "(outer " + n.name + " " + std::to_string(n.outer) + ")";
        break;
      default:
        out += "(this " + n.name + ")";
        break;
    }
  }

  // Dispatches on kind; each As<T> cast depends on kind matching the node's real type.
  void E(const Expr& e) {
    switch (e.kind) {
      case ExprKind::Null: out += "null"; break;
      case ExprKind::Bool: out += e.As<BoolLit>().value ? "true" : "false"; break;
      case ExprKind::Integer: out += std::to_string(e.As<IntegerLit>().value); break;
      case ExprKind::Float: Float(e.As<FloatLit>().value); break;
      case ExprKind::String: Quoted(e.As<StringLit>().value); break;
      case ExprKind::Name: Name(e.As<NameExpr>()); break;
      case ExprKind::This: out += "this"; break;
      case ExprKind::Base: out += "base"; break;
      case ExprKind::RootSlot: out += "::" + e.As<RootSlotExpr>().name; break;
      case ExprKind::Table: Table(e.As<TableExpr>(), "table"); break;
      case ExprKind::Array: {
        Open("array");
        for (const Expr* item : e.As<ArrayExpr>().items) {
          Sp();
          E(*item);
        }
        Close();
        break;
      }
      case ExprKind::Function: Function(*e.As<FunctionExpr>().function); break;
      case ExprKind::Class: Class(e.As<ClassExpr>()); break;
      case ExprKind::Index: {
        const auto& i = e.As<IndexExpr>();
        Open(i.dot ? ". " : "[] ");
        E(*i.object);
        Sp();
        // A key-of form takes precedence. Dot access prints the key's string raw, with no quotes,
        // so the key must be a StringLit when dot is set.
        if (i.keyOf != nullptr) {
          Open("key-of ");
          E(*i.keyOf->key);
          Close();
        } else if (i.dot) {
          out += i.key->As<StringLit>().value;
        } else {
          E(*i.key);
        }
        Close();
        break;
      }
      case ExprKind::Call: {
        const auto& c = e.As<CallExpr>();
        Open("call ");
        E(*c.callee);
        for (const Expr* a : c.args) {
          Sp();
          E(*a);
        }
        Close();
        break;
      }
      case ExprKind::Unary: {
        const auto& u = e.As<UnaryExpr>();
        Open(UnaryText(u.op));
        Sp();
        E(*u.operand);
        Close();
        break;
      }
      case ExprKind::Delete:
        Open("delete ");
        E(*e.As<DeleteExpr>().target);
        Close();
        break;
      case ExprKind::IncDec: {
        const auto& i = e.As<IncDecExpr>();
        // Builds heads such as "pre++ " or "post-- ", which already carry the separating space.
        Open(i.prefix ? "pre" : "post");
        out += i.increment ? "++ " : "-- ";
        E(*i.target);
        Close();
        break;
      }
      case ExprKind::Binary: {
        const auto& b = e.As<BinaryExpr>();
        Open(BinaryText(b.op));
        Sp();
        E(*b.lhs);
        Sp();
        E(*b.rhs);
        Close();
        break;
      }
      case ExprKind::Conditional: {
        const auto& c = e.As<ConditionalExpr>();
        Open("? ");
        E(*c.condition);
        Sp();
        E(*c.then);
        Sp();
        E(*c.otherwise);
        Close();
        break;
      }
      case ExprKind::Assign: {
        const auto& a = e.As<AssignExpr>();
        Open(AssignText(a.op));
        Sp();
        // Prints target when it is set and falls back to left otherwise, so one of them must be
        // non-null.
        E(a.target != nullptr ? *a.target : *a.left);
        Sp();
        E(*a.value);
        Close();
        break;
      }
      case ExprKind::Comma: {
        Open(",");
        for (const Expr* item : e.As<CommaExpr>().items) {
          Sp();
          E(*item);
        }
        Close();
        break;
      }
    }
  }

  // An implicit block holding exactly one statement prints just that statement, with no "(block
  // ...)" wrapper. An implicit block with zero or several statements still gets the wrapper.
  void Block(const BlockStmt& b) {
    if (b.implicit && b.stmts.size() == 1) {
      S(*b.stmts[0]);
      return;
    }
    Open("block");
    for (const Stmt* s : b.stmts) {
      Sp();
      S(*s);
    }
    Close();
  }

  void S(const Stmt& s) {
    switch (s.kind) {
      case StmtKind::Empty: out += "(empty)"; break;
      case StmtKind::Block: Block(s.As<BlockStmt>()); break;
      case StmtKind::Expr: E(*s.As<ExprStmt>().expr); break;
      // Each declaration prints as a bare variable, or as "(var init)" when it has an initialiser.
      case StmtKind::Local: {
        Open("local");
        for (const LocalDecl& d : s.As<LocalStmt>().decls) {
          Sp();
          if (d.init != nullptr) {
            out += '(';
            Var(d.name, d.var);
            Sp();
            E(*d.init);
            Close();
          } else {
            Var(d.name, d.var);
          }
        }
        Close();
        break;
      }
      case StmtKind::LocalFunction: {
        const auto& l = s.As<LocalFunctionStmt>();
        Open("local-function ");
        Var(l.name, l.var);
        Sp();
        E(*l.function);
        Close();
        break;
      }
      case StmtKind::If: {
        const auto& i = s.As<IfStmt>();
        Open("if ");
        E(*i.condition);
        Sp();
        Block(*i.then);
        if (i.otherwise != nullptr) {
          Sp();
          Block(*i.otherwise);
        }
        Close();
        break;
      }
      case StmtKind::While: {
        const auto& w = s.As<WhileStmt>();
        Open("while ");
        E(*w.condition);
        Sp();
        Block(*w.body);
        Close();
        break;
      }
      case StmtKind::DoWhile: {
        const auto& d = s.As<DoWhileStmt>();
        Open("do ");
        Block(*d.body);
        Sp();
        E(*d.condition);
        Close();
        break;
      }
      // A missing init, condition or step prints as "_", so "for (;;) {}" dumps as "(for _ _ _
      // (block))".
      case StmtKind::For: {
        const auto& f = s.As<ForStmt>();
        Open("for ");
        if (f.init != nullptr) {
          S(*f.init);
        } else {
          out += '_';
        }
        Sp();
        Opt(f.condition);
        Sp();
        Opt(f.step);
        Sp();
        Block(*f.body);
        Close();
        break;
      }
      case StmtKind::Foreach: {
        const auto& f = s.As<ForeachStmt>();
        Open("foreach ");
        // The key prints as "_" only when it has no name and, in resolved mode, no key variable
        // either. In resolved mode with a key variable, the name is taken from that variable's
        // record.
        if (f.keyName.empty() && !(resolved_ && f.keyVar != nullptr)) {
          out += '_';
        } else {
          Var(f.keyVar != nullptr && resolved_ ? f.keyVar->name : f.keyName, f.keyVar);
        }
        Sp();
        Var(f.valueName, f.valueVar);
        Sp();
        E(*f.container);
        Sp();
        Block(*f.body);
        Close();
        break;
      }
      case StmtKind::Switch: {
        const auto& w = s.As<SwitchStmt>();
        Open("switch ");
        E(*w.subject);
        // Case and default bodies are listed inline, without the "(block ...)" wrapper Block would
        // add.
        for (const SwitchCase& c : w.cases) {
          out += " (case ";
          E(*c.label);
          for (const Stmt* st : c.body->stmts) {
            Sp();
            S(*st);
          }
          Close();
        }
        if (w.defaultBody != nullptr) {
          out += " (default";
          for (const Stmt* st : w.defaultBody->stmts) {
            Sp();
            S(*st);
          }
          Close();
        }
        Close();
        break;
      }
      case StmtKind::Break: out += "(break)"; break;
      case StmtKind::Continue: out += "(continue)"; break;
      case StmtKind::Return:
      case StmtKind::Yield: {
        // Return and yield share one layout; a missing value gives "(return)" or "(yield)".
        const Expr* v = s.kind == StmtKind::Return ? s.As<ReturnStmt>().value : s.As<YieldStmt>().value;
        Open(s.kind == StmtKind::Return ? "return" : "yield");
        if (v != nullptr) {
          Sp();
          E(*v);
        }
        Close();
        break;
      }
      case StmtKind::Throw:
        Open("throw ");
        E(*s.As<ThrowStmt>().value);
        Close();
        break;
      case StmtKind::Try: {
        const auto& t = s.As<TryStmt>();
        Open("try ");
        Block(*t.body);
        Sp();
        Var(t.catchName, t.catchVar);
        Sp();
        Block(*t.handler);
        Close();
        break;
      }
      case StmtKind::ClassDecl: {
        const auto& c = s.As<ClassDeclStmt>();
        Open("class-decl ");
        E(*c.target);
        Sp();
        Class(*c.cls);
        Close();
        break;
      }
      case StmtKind::Const: {
        const auto& c = s.As<ConstStmt>();
        Open("const ");
        out += c.name;
        Sp();
        Value(c.value);
        Close();
        break;
      }
      case StmtKind::Enum: {
        const auto& en = s.As<EnumStmt>();
        Open("enum ");
        out += en.name;
        for (const EnumMember& m : en.members) {
          out += " (" + m.name + " ";
          Value(m.value);
          Close();
        }
        Close();
        break;
      }
    }
  }

 private:
  bool resolved_;
};

}  // namespace

// Follows binary right-hand sides and unary operands downward. It stops at a parenthesised node,
// an instanceof, a clone or resume unary, or any other kind, and returns that node. For "a + -b"
// it returns b; for "a + (b * c)" it returns the parenthesised product.
Expr* LastOperand(Expr* e) {
  for (;;) {
    if (e->parenthesised) return e;
    if (e->kind == ExprKind::Binary) {
      auto& b = e->As<BinaryExpr>();
      if (b.op == BinaryOp::InstanceOf) return e;
      e = b.rhs;
    } else if (e->kind == ExprKind::Unary) {
      auto& u = e->As<UnaryExpr>();
      if (u.op == UnaryOp::Clone || u.op == UnaryOp::Resume) return e;
      e = u.operand;
    } else {
      return e;
    }
  }
}

// Each overload uses a fresh Dumper, so no output or mode carries over between calls.
std::string Dump(const FunctionNode& function, bool resolved) {
  Dumper d(resolved);
  d.Function(function);
  return d.out;
}

std::string Dump(const Stmt& stmt, bool resolved) {
  Dumper d(resolved);
  d.S(stmt);
  return d.out;
}

std::string Dump(const Expr& expr, bool resolved) {
  Dumper d(resolved);
  d.E(expr);
  return d.out;
}

}  // namespace vok::engine::front
