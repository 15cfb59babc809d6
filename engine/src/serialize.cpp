// Compiled closures: the engine's own versioned format.
//
// Layout (all fields little-endian, fixed width):
//   u16 0xFAFA stream tag, 4-byte magic "VOKS", u32 format version,
//   u8 char size, u8 integer size, u8 float size, the main prototype, u32 end tag.
// A prototype: source, name, literals (each tagged with its type code),
// parameter names, captured-variable descriptors, local-variable records,
// line table, default-parameter slots, instructions, nested prototypes, stack
// size, parameter count and the varargs and generator flags.
//
// The reader checks every count against the remaining stream and verifies
// each instruction's operands (registers, literal and function indexes, jump
// targets), so a malformed file is refused instead of being run.
#include <string>

#include "vm.h"

using namespace sqe;

namespace {

// The stream tag comes first as a u16; sq_readclosure reads it with the raw callback before
// anything else and refuses the stream if the two bytes differ.
constexpr uint16_t kStreamTag = SQ_BYTECODE_STREAM_TAG;
// Compared with memcmp right after the tag; a mismatch reports an unsupported format rather than
// an invalid stream.
constexpr char kMagic[4] = {'V', 'O', 'K', 'S'};
// Bump whenever the instruction set or the layout changes.
constexpr uint32_t kFormatVersion = 5;
// Written after the main prototype; the reader refuses the stream when the four bytes that follow
// the prototype are anything else.
constexpr uint32_t kEndTag = 0x4C494154;  // "TAIL"
// Upper bound (16777216) on every element count and string length the reader accepts; a larger
// value is rejected before any loop or allocation starts.
constexpr uint32_t kMaxCount = 1u << 24;
// Bounds the reader's recursion in proto; the main function is depth 0, so at most 201 levels
// load.
constexpr int kMaxDepth = 200;

// Thrown by Writer::bytes when the callback reports fewer bytes than requested; sq_writeclosure
// turns it into an io error.
struct WriteFailure {};

// Emits fields in exactly the order Reader consumes them, so any change here must be mirrored in
// Reader::proto.
class Writer {
 public:
  Writer(SQVM *v, SQWRITEFUNC f, SQUserPointer up) : v_(v), f_(f), up_(up) {}
  // Zero-length writes skip the callback, so an empty string emits only its length.
  void bytes(const void *p, size_t n) {
    if (n == 0) return;
    if (f_(up_, p, static_cast<SQInteger>(n)) != static_cast<SQInteger>(n)) throw WriteFailure();
  }
  void u8(uint8_t x) { bytes(&x, 1); }
  // Low byte first, giving little-endian output whatever the host byte order.
  void u16(uint16_t x) {
    uint8_t b[2] = {static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8)};
    bytes(b, 2);
  }
  void u32(uint32_t x) {
    uint8_t b[4] = {static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x >> 16),
                    static_cast<uint8_t>(x >> 24)};
    bytes(b, 4);
  }
  // Any non-string, such as a null source or name, is written as the length 0xFFFFFFFF, which
  // Reader::str accepts only when allow_null is set.
  void str(const Value &s) {
    if (s.type != OT_STRING) {
      u32(0xFFFFFFFFu);
      return;
    }
    u32(static_cast<uint32_t>(str_of(s)->len));
    bytes(str_of(s)->data, static_cast<size_t>(str_of(s)->len));
  }
  // Each literal is its type code as a u32 followed by a payload; integers and floats take exactly
  // four bytes, matching the size bytes in the header, and other types raise a ScriptError that
  // sq_writeclosure catches.
  void literal(const Value &x) {
    u32(static_cast<uint32_t>(x.type));
    switch (x.type) {
      case OT_STRING: str(x); break;
      case OT_INTEGER: u32(static_cast<uint32_t>(x.i())); break;
      case OT_FLOAT: {
        uint32_t b;
        // Copies the raw float bits, so the exact bit pattern is what reaches the stream.
        std::memcpy(&b, &x.v.flt, 4);
        u32(b);
        break;
      }
      case OT_BOOL: u32(x.v.boolean); break;
      case OT_NULL: break;
      default: throw_error(v_, "cannot serialize a %s", type_name(x.type));
    }
  }
  // Nested prototypes are written at the point of their count, before stacksize, nparams and the
  // flags, so the reader sees a child before its parent's frame size.
  void proto(const FuncProto *p) {
    str(p->source);
    str(p->name);
    u32(static_cast<uint32_t>(p->literals.size()));
    for (auto &l : p->literals) literal(l);
    u32(static_cast<uint32_t>(p->params.size()));
    for (auto &n : p->params) str(n);
    u32(static_cast<uint32_t>(p->outers.size()));
    for (auto &o : p->outers) {
      str(o.name);
      u8(o.from_local ? 1 : 0);
      u32(o.index);
    }
    u32(static_cast<uint32_t>(p->locals.size()));
    for (auto &l : p->locals) {
      str(l.name);
      u32(l.start_pc);
      u32(l.end_pc);
      u32(l.slot);
    }
    u32(static_cast<uint32_t>(p->lines.size()));
    for (auto &l : p->lines) {
      u32(l.pc);
      u32(static_cast<uint32_t>(l.line));
    }
    u32(static_cast<uint32_t>(p->defaultparams.size()));
    for (uint32_t d : p->defaultparams) u32(d);
    u32(static_cast<uint32_t>(p->code.size()));
    for (auto &i : p->code) {
      // Each instruction takes 8 bytes: op, a, b and c as single bytes, then arg as a 32-bit
      // value.
      u8(i.op);
      u8(i.a);
      u8(i.b);
      u8(i.c);
      u32(static_cast<uint32_t>(i.arg));
    }
    u32(static_cast<uint32_t>(p->functions.size()));
    for (auto &f : p->functions) proto(f.as<FuncProto>());
    u32(p->stacksize);
    u32(p->nparams);
    u8(p->varargs ? 1 : 0);
    u8(p->generator ? 1 : 0);
  }

 private:
  // Used only by throw_error when a literal cannot be written.
  SQVM *v_;
  SQWRITEFUNC f_;
  SQUserPointer up_;
};

// Holds the text sq_readclosure stores in lasterror; thrown by bytes on short reads and by bad on
// validation failures.
struct ReadFailure {
  std::string message;
};

const char *const kTruncated = "io error, read function failure, the origin stream could be corrupted/trucated";

class Reader {
 public:
  Reader(SQVM *v, SQREADFUNC f, SQUserPointer up) : v_(v), f_(f), up_(up) {}
  // Any short read, including end of stream, throws with kTruncated.
  void bytes(void *p, size_t n) {
    if (n == 0) return;
    if (f_(up_, p, static_cast<SQInteger>(n)) != static_cast<SQInteger>(n)) throw ReadFailure{kTruncated};
  }
  uint8_t u8() {
    uint8_t x;
    bytes(&x, 1);
    return x;
  }
  uint32_t u32() {
    uint8_t b[4];
    bytes(b, 4);
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
  }
  // Used for every array length in a prototype, so a corrupted count fails at once instead of
  // driving billions of reads.
  uint32_t count() {
    uint32_t n = u32();
    if (n > kMaxCount) bad("count out of range");
    return n;
  }
  // allow_null is passed only for source and name; every other string position rejects the null
  // marker.
  Value str(bool allow_null = false) {
    uint32_t n = u32();
    if (n == 0xFFFFFFFFu) {
      if (!allow_null) bad("string expected");
      return Value();
    }
    if (n > kMaxCount) bad("string too long");
    std::string s;
    // Read in chunks so that a bogus length cannot force a huge allocation.
    char buf[4096];
    while (n > 0) {
      // For n = 10000 this reads 4096, 4096, then 1808 bytes; the string grows only as bytes
      // actually arrive, so a truncated stream fails before the claimed length is ever allocated.
      uint32_t k = n < sizeof buf ? n : static_cast<uint32_t>(sizeof buf);
      bytes(buf, k);
      s.append(buf, k);
      n -= k;
    }
    return new_string(v_, s.data(), static_cast<SQInteger>(s.size()));
  }
  // Mirrors Writer::literal: each value is rebuilt from a 32-bit payload read after the type code.
  Value literal() {
    uint32_t t = u32();
    switch (t) {
      case OT_STRING: return str();
      case OT_INTEGER: return Value::integer(static_cast<SQInteger>(u32()));
      case OT_FLOAT: {
        uint32_t b = u32();
        float f;
        std::memcpy(&f, &b, 4);
        return Value::flt(f);
      }
      case OT_BOOL: return Value::boolean(u32() != 0);
      case OT_NULL: return Value();
      // bad never returns, so nothing needs to follow the default case.
      default: bad("invalid literal type");
    }
  }
  [[noreturn]] void bad(const char *why) { throw ReadFailure{std::string("invalid compiled script: ") + why}; }

  // parent_stack and parent_outers bound this prototype's captures: a from_local index must be
  // below the enclosing stack size, any other index below the enclosing outer count. The main
  // function is read with both set to zero, so any capture it declares is refused.
  Value proto(int depth, uint32_t parent_stack, uint32_t parent_outers) {
    if (depth > kMaxDepth) bad("functions nested too deeply");
    FuncProto *p = new FuncProto(v_->ss);
    Value pv = make_value(p);
    p->source = str(true);
    p->name = str(true);
    for (uint32_t i = 0, n = count(); i < n; ++i) p->literals.push_back(literal());
    for (uint32_t i = 0, n = count(); i < n; ++i) p->params.push_back(str());
    for (uint32_t i = 0, n = count(); i < n; ++i) {
      OuterInfo o;
      o.name = str();
      o.from_local = u8() != 0;
      o.index = u32();
      // Example: with parent_stack 10, a from_local capture of index 10 is refused and index 9 is
      // accepted.
      if (o.from_local ? o.index >= parent_stack : o.index >= parent_outers) bad("captured variable out of range");
      p->outers.push_back(std::move(o));
    }
    for (uint32_t i = 0, n = count(); i < n; ++i) {
      LocalVarInfo l;
      l.name = str();
      l.start_pc = u32();
      l.end_pc = u32();
      l.slot = u32();
      p->locals.push_back(std::move(l));
    }
    for (uint32_t i = 0, n = count(); i < n; ++i) {
      LineInfo l;
      l.pc = u32();
      l.line = static_cast<int32_t>(u32());
      p->lines.push_back(l);
    }
    for (uint32_t i = 0, n = count(); i < n; ++i) p->defaultparams.push_back(u32());
    for (uint32_t i = 0, n = count(); i < n; ++i) {
      Instr ins;
      ins.op = u8();
      ins.a = u8();
      ins.b = u8();
      ins.c = u8();
      ins.arg = static_cast<int32_t>(u32());
      p->code.push_back(ins);
    }
    uint32_t nfuncs = count();
    // Nested prototypes need this one's stack size: read it after them, so
    // check their captures once the size is known.
    std::vector<Value> funcs;
    // The enclosing stack size is read only after the children, so they get the loosest bounds
    // here: 256 is the largest stack size verify allows, and 0xFFFFFFFF lets any outer index pass.
    // verify re-checks each capture once the real values are known.
    for (uint32_t i = 0; i < nfuncs; ++i) funcs.push_back(proto(depth + 1, 256, 0xFFFFFFFFu));
    p->functions = std::move(funcs);
    p->stacksize = u32();
    p->nparams = u32();
    p->varargs = u8() != 0;
    p->generator = u8() != 0;
    // Runs only after every field is read, because its checks compare the code with stacksize,
    // nparams, the literals and the nested functions.
    verify(p);
    // icache gets one entry per instruction.
    p->icache.resize(p->code.size());
    return pv;
  }

  // Every operand must stay inside the frame, the literal pool, the nested
  // functions and the code, so that the VM never reads out of bounds.
  void verify(FuncProto *p) {
    uint32_t ss = p->stacksize;
    // Register operands are single bytes, so 256 slots is the most any operand can address.
    if (ss < 2 || ss > 256) bad("stack size out of range");
    // Needs at least one parameter; varargs needs one more slot. Example: stacksize 3 with nparams
    // 3 and varargs needs 4 slots and is refused.
    if (p->nparams < 1 || p->nparams + (p->varargs ? 1u : 0u) > ss) bad("parameter count out of range");
    // Defaults must cover fewer parameters than nparams; nparams 3 allows at most 2 defaults.
    if (p->defaultparams.size() >= p->nparams) bad("too many default parameters");
    // The final OP_RETURN means straight-line execution cannot run past the end of the code array.
    if (p->code.empty() || p->code.back().op != OP_RETURN) bad("code must end with a return");
    for (auto &l : p->locals)
      if (l.slot >= ss) bad("local slot out of range");
    // Finishes the capture check deferred in proto, using this prototype's real stack size and
    // outer count.
    for (auto &f : p->functions)
      for (auto &o : f.as<FuncProto>()->outers)
        if (o.from_local ? o.index >= ss : o.index >= p->outers.size()) bad("captured variable out of range");
    size_t n = p->code.size();
    // Checks a run of width registers starting at r. With ss 10, r 8 and width 2 pass, but width 3
    // fails.
    auto reg = [&](uint32_t r, uint32_t width = 1) {
      if (r + width > ss) bad("register out of range");
    };
    auto lit = [&](int32_t k) {
      if (k < 0 || static_cast<size_t>(k) >= p->literals.size()) bad("literal index out of range");
    };
    // Offsets are relative to the next instruction: at pc 5, offset -6 targets 0. The target must
    // be an existing instruction.
    auto jump = [&](size_t at, int32_t off) {
      int64_t t = static_cast<int64_t>(at) + 1 + off;
      if (t < 0 || t >= static_cast<int64_t>(n)) bad("jump out of range");
    };
    for (size_t pc = 0; pc < n; ++pc) {
      const Instr &i = p->code[pc];
      switch (i.op) {
        // b is the number of registers from a.
        case OP_LOADNULLS: reg(i.a, i.b); break;
        case OP_LOADK: reg(i.a); lit(i.arg); break;
        case OP_LOADINT: case OP_LOADFLOAT: case OP_LOADBOOL: case OP_LOADROOT: case OP_LOADCALLEE:
        case OP_GETBASE: case OP_THROW: reg(i.a); break;
        case OP_NEWTABLE: case OP_NEWARRAY:
          // The size hint preallocates: every item takes an instruction, so a
          // larger hint can only come from a damaged file.
          reg(i.a);
          // Example: in a 20-instruction function, a hint of 21 is refused.
          if (i.arg < 0 || static_cast<size_t>(i.arg) > n) bad("size hint out of range");
          break;
        case OP_LINE: break;
        case OP_MOVE: case OP_NEG: case OP_NOT: case OP_BNOT: case OP_TYPEOF: case OP_CLONE: case OP_RESUME:
        case OP_APPEND: reg(i.a); reg(i.b); break;
        case OP_GETOUTER:
          reg(i.a);
          if (i.b >= p->outers.size()) bad("outer index out of range");
          break;
        // Operand roles are the reverse of OP_GETOUTER: a indexes the outer list and b is the
        // register.
        case OP_SETOUTER:
          reg(i.b);
          if (i.a >= p->outers.size()) bad("outer index out of range");
          break;
        case OP_GET: case OP_SET: case OP_NEWSLOT: case OP_DELETE: case OP_ADD: case OP_SUB: case OP_MUL:
        case OP_DIV: case OP_MOD: case OP_BAND: case OP_BOR: case OP_BXOR: case OP_SHL: case OP_SHR:
        case OP_USHR: case OP_EQ: case OP_NE: case OP_LT: case OP_LE: case OP_GT: case OP_GE: case OP_CMP3:
        case OP_INSTANCEOF: case OP_IN: reg(i.a); reg(i.b); reg(i.c); break;
        case OP_GETK: reg(i.a); reg(i.b); lit(i.arg); break;
        case OP_GETTHIS: reg(i.a); lit(i.arg); break;
        // a starts a pair of registers.
        case OP_PREPCALLTHIS: reg(i.a, 2); lit(i.arg); break;
        case OP_SETK: reg(i.a); reg(i.c); lit(i.arg); break;
        case OP_SETTHIS: reg(i.c); lit(i.arg); break;
        case OP_NEWMEMBER:
          reg(i.a); reg(i.b); reg(i.c);
          // When kMemberHasAttrs is set, the low byte of arg names one more register.
          if (i.arg & kMemberHasAttrs) reg(static_cast<uint32_t>(i.arg & 0xFF));
          // Only the static and attribute flags plus the low byte may be set; negative args are
          // refused.
          if (i.arg < 0 || i.arg > (kMemberStatic | kMemberHasAttrs | 0xFF)) bad("invalid member flags");
          break;
        case OP_ADDI:
          reg(i.a); reg(i.b);
          // c selects one of two immediate forms, 0 or 1.
          if (i.c > 1) bad("invalid immediate operation");
          break;
        case OP_JCMPI:
          reg(i.a); jump(pc, i.arg);
          // The low three bits pick one of six comparisons. The high nibble must equal
          // jump_outcomes of the low nibble, so the encoded outcome agrees with the comparison.
          if ((i.c & 7) > 5 || i.c >> 4 != jump_outcomes(i.c & 15)) bad("invalid comparison");
          break;
        case OP_STEPJCMP:
          reg(i.a); jump(pc, i.arg);
          // b is a register only when the bit with value 32 in c is clear; c must also stay below
          // 128.
          if (!(i.c & 32)) reg(i.b);
          if ((i.c & 7) > 5 || i.c > 127) bad("invalid comparison");
          break;
        case OP_JMP: jump(pc, i.arg); break;
        case OP_JMPF: case OP_JMPT: reg(i.a); jump(pc, i.arg); break;
        case OP_JCMP:
          reg(i.a); reg(i.b); jump(pc, i.arg);
          if ((i.c & 7) > 5 || i.c >> 4 != jump_outcomes(i.c & 15)) bad("invalid comparison");
          break;
        case OP_CLOSURE: {
          reg(i.a);
          if (i.arg < 0 || static_cast<size_t>(i.arg) >= p->functions.size()) bad("function index out of range");
          // b starts one register per default parameter of the nested function.
          reg(i.b, static_cast<uint32_t>(p->functions[static_cast<size_t>(i.arg)].as<FuncProto>()->defaultparams.size()));
          break;
        }
        case OP_CALL:
          // arg is either 0, meaning the result goes to a, or kCallDropsResult, in which case a is
          // not checked.
          if (i.arg != 0 && i.arg != kCallDropsResult) bad("invalid call flags");
          if (i.arg == 0) reg(i.a);
          // With a result, a == b + 1 is the register layout CALLL uses, and OP_CALL refuses it.
          if (i.arg == 0 && i.a == i.b + 1) bad("a call's result in its own frame");  // CALLL's form
          if (i.c < 1) bad("call without this");
          // b holds the callee followed by c arguments. With b 5 and c 3, registers 5 through 8
          // are used, so stacksize must be at least 9.
          reg(i.b, 1u + i.c);
          break;
        case OP_CALLL:
        case OP_TAILCALL:
          // arg packs a frame start, read by call_frame, with a drop-result flag, read by
          // call_drops_result. A frame beyond 255 cannot be a register.
          if (i.arg < 0 || call_frame(i.arg) > 255) bad("invalid call operands");
          if (i.c < 1) bad("call without this");
          reg(i.b);
          reg(call_frame(i.arg), i.c);
          if (i.op == OP_CALLL) {
            if (!call_drops_result(i.arg)) reg(i.a);
          } else if (call_drops_result(i.arg) || pc + 1 >= n || p->code[pc + 1].op != OP_RETURN) {
            bad("tail call without return");
          }
          break;
        case OP_PREPCALL: reg(i.a, 2); reg(i.b); reg(i.c); break;
        case OP_PREPCALLK: reg(i.a, 2); reg(i.b); lit(i.arg); break;
        case OP_RETURN: case OP_YIELD: reg(i.a); break;
        // Uses four consecutive registers from a.
        case OP_FOREACH: reg(i.a, 4); jump(pc, i.arg); break;
        case OP_CLASS:
          reg(i.a);
          // Only the base and attribute flags may be set.
          if (i.arg & ~(kClassHasBase | kClassHasAttrs)) bad("invalid class flags");
          if (i.arg & kClassHasBase) reg(i.b);
          if (i.arg & kClassHasAttrs) reg(i.c);
          break;
        case OP_PUSHTRAP: reg(i.a); jump(pc, i.arg); break;
        case OP_POPTRAP: break;
        case OP_CLOSE: reg(i.a); break;
        // Any opcode not listed is refused, so a new instruction needs a case here before files
        // that use it can load.
        default: bad("unknown instruction");
      }
    }
  }

 private:
  SQVM *v_;
  SQREADFUNC f_;
  SQUserPointer up_;
};

}  // namespace

// Serializes the closure on top of the stack without popping it. Closures with bound outer
// variables are refused because the format has no place for captured values.
SQRESULT sq_writeclosure(HSQUIRRELVM v, SQWRITEFUNC writef, SQUserPointer up) {
  if (v->top <= v->stackbase) {
    v->lasterror = new_string(v, "closure expected");
    return SQ_ERROR;
  }
  Value c = v->at(-1);
  if (c.type != OT_CLOSURE) {
    v->lasterror = new_string(v, "closure expected");
    return SQ_ERROR;
  }
  if (!c.as<ClosureObj>()->outers.empty()) {
    v->lasterror = new_string(v, "a closure with free variables bound cannot be serialized");
    return SQ_ERROR;
  }
  try {
    Writer w(v, writef, up);
    w.u16(kStreamTag);
    w.bytes(kMagic, 4);
    w.u32(kFormatVersion);
    // The size bytes are char 1, integer 4 and float 4, and sq_readclosure demands exactly these
    // values.
    w.u8(1);
    w.u8(4);
    w.u8(4);
    w.proto(c.as<ClosureObj>()->proto);
    w.u32(kEndTag);
  } catch (WriteFailure &) {
    v->lasterror = new_string(v, "io error (write function failure)");
    return SQ_ERROR;
  } catch (ScriptError &) {
    // A ScriptError comes from an unserializable literal, and this path returns without setting
    // lasterror.
    return SQ_ERROR;
  }
  return SQ_OK;
}

// On success, pushes one new closure. On a ReadFailure or bad_alloc, nothing is pushed and
// lasterror describes the failure.
SQRESULT sq_readclosure(HSQUIRRELVM v, SQREADFUNC readf, SQUserPointer up) {
  try {
    Reader r(v, readf, up);
    uint8_t tag[2];
    // The tag goes through the raw callback, so a short read here reports "io error" rather than
    // the truncation message.
    if (readf(up, tag, 2) != 2) throw ReadFailure{"io error"};
    // The two tag bytes are assembled low byte first.
    if ((tag[0] | tag[1] << 8) != kStreamTag) throw ReadFailure{"invalid stream"};
    char magic[4];
    r.bytes(magic, 4);
    if (std::memcmp(magic, kMagic, 4) != 0) throw ReadFailure{"unsupported compiled script format"};
    uint32_t version = r.u32();
    if (version != kFormatVersion)
      throw ReadFailure{"unsupported compiled script version " + std::to_string(version)};
    uint8_t cs = r.u8(), is = r.u8(), fs = r.u8();
    if (cs != 1) throw ReadFailure{"compiled script has character size " + std::to_string(cs) + ", expected 1"};
    if (is != 4) throw ReadFailure{"compiled script has integer size " + std::to_string(is) + ", expected 4"};
    if (fs != 4) throw ReadFailure{"compiled script has float size " + std::to_string(fs) + ", expected 4"};
    Value pv = r.proto(0, 0, 0);
    if (!pv.as<FuncProto>()->outers.empty()) r.bad("the main function cannot capture variables");
    if (r.u32() != kEndTag) r.bad("missing end tag");
    // The closure is built only after the end tag matches, so a stream that fails any check leaves
    // the stack unchanged.
    ClosureObj *c = new ClosureObj(v->ss, pv.as<FuncProto>());
    v->push(make_value(c));
    return SQ_OK;
  } catch (ReadFailure &e) {
    v->lasterror = new_string(v, e.message.c_str());
    return SQ_ERROR;
  } catch (ScriptError &) {
    return SQ_ERROR;
  } catch (std::bad_alloc &) {
    // Reuses the shared out-of-memory string instead of allocating a new message while memory is
    // short.
    v->lasterror = v->ss->str_out_of_memory;
    return SQ_ERROR;
  }
}
