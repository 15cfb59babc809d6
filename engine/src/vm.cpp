// The interpreter loop, calls, captured variables, generators and threads.
//
// Script-to-script calls push a CallFrame and stay in the same loop; natives,
// metamethods and generator resumes nest the loop (counted against the native
// nesting limit). A script's `throw`, an error a native returns and a
// thread's suspend are outcomes the loop and the calls pass back as values;
// errors raised deeper (by indexing, arithmetic, the library's helpers) are
// C++ exceptions (ScriptError) caught by execute(). Either way the error
// looks for a trap of the same entry before unwinding it.
#include "vm.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

namespace sqe {

// How a run of the loop, a native's call or a generator's resume ends.
enum Outcome : int {
  OUT_OK = 0,
  OUT_ERROR = 1,    // lasterror holds the error
  OUT_SUSPEND = 2,  // the thread suspended: its frames stay in place
};

static int run(SQVM *v, size_t entry, Value &result);

}  // namespace sqe

using namespace sqe;

SQVM::SQVM(SharedState *s) : SQGCObject(OT_THREAD), ss(s) {
  charge_memory(ss, sizeof(SQVM));
  charged = sizeof(SQVM);
  try {
    ensure(256);
    frames.reserve(32);
  } catch (std::bad_alloc &) {
    refund_memory(ss, charged);
    throw;
  }
  link_into(s);
}

SQVM::~SQVM() {
  close_outers(this, 0);
  refund_memory(ss, charged);
}

void SQVM::traverse(GCVisitFn fn, void *ctx) {
  for (auto &x : stack)
    if (x.is_ref()) fn(x.ref(), ctx);
  for (auto &f : frames)
    if (f.closure.is_ref()) fn(f.closure.ref(), ctx);
  for (Value *x : {&roottable, &errorhandler, &debughook, &lasterror, &suspendval})
    if (x->is_ref()) fn(x->ref(), ctx);
}

void SQVM::clear_refs() {
  close_outers(this, 0);
  std::vector<Value> s;
  s.swap(stack);
  refund_memory(ss, charged - sizeof(SQVM));
  charged = sizeof(SQVM);
  stack_slots = 0;
  FrameStack f;
  f.swap(frames);
  traps.clear();
  top = stackbase = 0;
  roottable.set_null();
  errorhandler.set_null();
  set_debughook(Value(), nullptr);
  lasterror.set_null();
  suspendval.set_null();
}

void SQVM::ensure(uint32_t n) {
  if (n <= stack.size()) return;
  size_t ns = stack.size() * 2;
  if (ns < n) ns = n;
  size_t more = (ns - stack.size()) * sizeof(Value);
  try {
    charge_memory(ss, more);
  } catch (std::bad_alloc &) {
    // Near the cap the stack grows by what is needed (the error report
    // still gets its few slots), not by doubling.
    ns = static_cast<size_t>(n) + 64;
    more = (ns - stack.size()) * sizeof(Value);
    charge_memory(ss, more);
  }
  try {
    stack.resize(ns);
  } catch (std::bad_alloc &) {
    refund_memory(ss, more);
    throw;
  }
  charged += more;
  stack_slots = static_cast<uint32_t>(ns);
}

void SQVM::trim_stack() {
  constexpr size_t kTrimAbove = 1 << 16;  // slots (1 MiB)
  const size_t keep = std::max<size_t>(size_t{top} * 2, 4096);
  if (stack.size() <= kTrimAbove || stack.size() <= keep) return;
  const size_t less = (stack.size() - keep) * sizeof(Value);
  std::vector<Value> kept(std::make_move_iterator(stack.begin()), std::make_move_iterator(stack.begin() + keep));
  stack.swap(kept);
  stack_slots = static_cast<uint32_t>(keep);
  refund_memory(ss, less);
  charged -= less;
}

// ---------------------------------------------------------------- outers
OuterObj::OuterObj(SharedState *ss, SQVM *v, int32_t idx) : GCObject(OT_OUTER), vm(v), stackidx(idx) {
  link_into(ss);
}

OuterObj::~OuterObj() {
  if (open) {
    for (OuterObj **pp = &vm->openouters; *pp; pp = &(*pp)->next_open) {
      if (*pp == this) {
        *pp = next_open;
        break;
      }
    }
  }
}

Value &OuterObj::ref() { return open ? vm->stack[static_cast<size_t>(stackidx)] : closed; }

void OuterObj::traverse(GCVisitFn fn, void *ctx) {
  if (!open && closed.is_ref()) fn(closed.ref(), ctx);
}
void OuterObj::clear_refs() { closed.set_null(); }

namespace sqe {

static Value find_outer(SQVM *v, uint32_t idx) {
  OuterObj **pp = &v->openouters;
  while (*pp && static_cast<uint32_t>((*pp)->stackidx) > idx) pp = &(*pp)->next_open;
  if (*pp && static_cast<uint32_t>((*pp)->stackidx) == idx) return make_value(*pp);
  OuterObj *o = new OuterObj(v->ss, v, static_cast<int32_t>(idx));
  o->next_open = *pp;
  *pp = o;
  return make_value(o);
}

void close_outers(SQVM *v, uint32_t from) {
  while (v->openouters && static_cast<uint32_t>(v->openouters->stackidx) >= from) {
    OuterObj *o = v->openouters;
    v->openouters = o->next_open;
    o->next_open = nullptr;
    o->closed = v->stack[static_cast<size_t>(o->stackidx)];
    o->open = false;
  }
}

// A suspended generator's captured locals stay shared with the closures that
// captured them: each open cell over the generator's frame is closed over the
// current value and kept by the generator, and resuming reopens it over the
// slot in its new place, so writes on either side keep reaching the other.
static void park_outers(SQVM *v, GeneratorObj *g, uint32_t base) {
  while (v->openouters && static_cast<uint32_t>(v->openouters->stackidx) >= base) {
    OuterObj *o = v->openouters;
    v->openouters = o->next_open;
    o->next_open = nullptr;
    o->closed = v->stack[static_cast<size_t>(o->stackidx)];
    o->open = false;
    o->stackidx -= static_cast<int32_t>(base);
    g->outers.push_back(make_value(o));  // highest slot first
  }
}

// The resumed frame lies above every other open cell of v, so the cells go
// to the front of the list, which stays sorted highest first.
static void unpark_outers(SQVM *v, GeneratorObj *g, uint32_t fbase) {
  for (auto it = g->outers.rbegin(); it != g->outers.rend(); ++it) {
    OuterObj *o = it->as<OuterObj>();
    uint32_t idx = fbase + static_cast<uint32_t>(o->stackidx);
    v->stack[idx] = std::move(o->closed);
    o->closed.set_null();
    o->vm = v;
    o->stackidx = static_cast<int32_t>(idx);
    o->open = true;
    o->next_open = v->openouters;
    v->openouters = o;
  }
  g->outers.clear();
}

Value make_closure(SQVM *v, FuncProto *p, const CallFrame &f, uint32_t defbase) {
  ClosureObj *c = new ClosureObj(v->ss, p);
  Value cv = make_value(c);
  ClosureObj *parent = f.closure.type == OT_CLOSURE ? f.closure.as<ClosureObj>() : nullptr;
  c->outers.reserve(p->outers.size());
  for (auto &oi : p->outers) {
    if (oi.from_local) c->outers.push_back(find_outer(v, f.base + oi.index));
    else if (parent && oi.index < parent->outers.size()) c->outers.push_back(parent->outers[oi.index]);
    else c->outers.push_back(Value());
  }
  c->defaults.reserve(p->defaultparams.size());
  for (size_t i = 0; i < p->defaultparams.size(); ++i)
    c->defaults.push_back(v->stack[f.base + defbase + i]);
  return cv;
}

// ---------------------------------------------------------------- interrupts
std::atomic<int> g_pending_interrupts{0};

// Takes back a request (the one for `serial`, or any when 0).
static void drop_interrupt(SharedState *ss, uint32_t serial) {
  uint32_t asked = serial ? serial : ss->interrupt_call.load();
  if (asked && ss->interrupt_call.compare_exchange_strong(asked, 0)) g_pending_interrupts.fetch_sub(1);
}

bool request_interrupt(SharedState *ss, uint32_t serial) {
  if (serial == 0 || ss->running_call.load() != serial) return false;
  uint32_t none = 0;
  if (ss->interrupt_call.compare_exchange_strong(none, serial)) g_pending_interrupts.fetch_add(1);
  // The call may have ended meanwhile: its request is then dropped by the
  // next check or host call of the family.
  return true;
}

void begin_host_call(SharedState *ss) {
  if (++ss->last_call_serial == 0) ss->last_call_serial = 1;
  ss->running_call.store(ss->last_call_serial);
  if (ss->interrupt_call.load() != 0) drop_interrupt(ss, 0);  // left over from an ended call
}

void end_host_call(SharedState *ss) {
  ss->running_call.store(0);
  if (ss->interrupt_call.load() != 0) drop_interrupt(ss, 0);
}

void check_interrupt(SQVM *v) {
  SharedState *ss = v->ss;
  const uint32_t asked = ss->interrupt_call.load();
  if (asked == 0) return;  // a request to another family
  if (asked != ss->running_call.load()) {
    drop_interrupt(ss, asked);
    return;
  }
  // The error handler reports the error to its end; the next call or jump
  // of the script raises it again.
  if (v->in_debughook) return;
  throw_error(v, "interrupted");
}

// ---------------------------------------------------------------- natives
static uint32_t typemask_bit(char ch) {
  switch (ch) {
    case 'o': return _RT_NULL;
    case 'i': return _RT_INTEGER;
    case 'f': return _RT_FLOAT;
    case 'n': return _RT_INTEGER | _RT_FLOAT;
    case 's': return _RT_STRING;
    case 't': return _RT_TABLE;
    case 'a': return _RT_ARRAY;
    case 'u': return _RT_USERDATA;
    case 'c': return _RT_CLOSURE | _RT_NATIVECLOSURE;
    case 'g': return _RT_GENERATOR;
    case 'p': return _RT_USERPOINTER;
    case 'v': return _RT_THREAD;
    case 'x': return _RT_INSTANCE;
    case 'y': return _RT_CLASS;
    case 'b': return _RT_BOOL;
    case 'r': return _RT_WEAKREF;
    case '.': return 0xFFFFFFFFu;
    default: return 0;
  }
}

bool compile_typemask(const char *mask, std::vector<uint32_t> &out) {
  out.clear();
  if (!mask) return true;
  uint32_t cur = 0;
  bool have = false, afterbar = false;
  for (const char *p = mask; *p; ++p) {
    if (*p == ' ') continue;
    if (*p == '|') {
      if (!have || afterbar) return false;
      afterbar = true;
      continue;
    }
    uint32_t bit = typemask_bit(*p);
    if (!bit) return false;
    if (have && !afterbar) {
      out.push_back(cur);
      cur = 0;
    }
    cur |= bit;
    have = true;
    afterbar = false;
  }
  if (afterbar) return false;
  if (have) out.push_back(cur);
  return true;
}

Value new_native(SQVM *v, SQFUNCTION f, const char *name, SQInteger nparams, const char *mask) {
  NativeClosureObj *nc = new NativeClosureObj(v->ss, f);
  Value r = make_value(nc);
  nc->name = new_string(v, name);
  if (mask) compile_typemask(mask, nc->typecheck);
  nc->nparamscheck = nparams == SQ_MATCHTYPEMASKSTRING ? static_cast<SQInteger>(nc->typecheck.size()) : nparams;
  return r;
}

static std::string mask_names(uint32_t m) {
  static const std::pair<uint32_t, const char *> names[] = {
      {_RT_NULL, "null"},         {_RT_INTEGER, "integer"},   {_RT_FLOAT, "float"},
      {_RT_BOOL, "bool"},         {_RT_STRING, "string"},     {_RT_TABLE, "table"},
      {_RT_ARRAY, "array"},       {_RT_USERDATA, "userdata"}, {_RT_CLOSURE, "function"},
      {_RT_NATIVECLOSURE, "function"}, {_RT_GENERATOR, "generator"},
      {_RT_USERPOINTER, "userpointer"}, {_RT_THREAD, "thread"}, {_RT_FUNCPROTO, "function"},
      {_RT_CLASS, "class"},       {_RT_INSTANCE, "instance"}, {_RT_WEAKREF, "weakref"}};
  std::string s;
  for (auto &n : names) {
    if (m & n.first) {
      if (!s.empty()) s += '|';
      s += n.second;
    }
  }
  return s;
}

static bool native_params_ok(SQVM *v, NativeClosureObj *nc, uint32_t base, uint32_t nargs) {
  SQInteger n = nc->nparamscheck;
  if ((n > 0 && static_cast<SQInteger>(nargs) != n) || (n < 0 && static_cast<SQInteger>(nargs) < -n)) {
    set_error(v, "wrong number of parameters");
    return false;
  }
  size_t nt = nc->typecheck.size() < nargs ? nc->typecheck.size() : nargs;
  const uint32_t *masks = nc->typecheck.data();
  const Value *args = v->stack.data() + base;
  for (size_t i = 0; i < nt; ++i) {
    uint32_t m = masks[i];
    const Value &a = args[i];
    if (!(a.raw() & m)) {
      set_error(v, "parameter %d has an invalid type '%s' ; expected: '%s'", static_cast<int>(i),
                type_name(a.type), mask_names(m).c_str());
      return false;
    }
  }
  return true;
}

namespace {
struct NestingGuard {
  SQVM *v;
  explicit NestingGuard(SQVM *vm) : v(vm) {
    if (v->nesting >= kMaxNativeNesting || v->ss->nesting >= kMaxFamilyNesting) {
      v = nullptr;
      // A thread's stack starts small and cannot grow inside a metamethod,
      // so there runaway metamethod recursion (a name that `_get` itself
      // looks up on `this`) fails on the stack first, as scripts see.
      if (vm->metamethods > 0 && vm != vm->ss->rootvm)
        throw_error(vm, "stack overflow, cannot resize stack while in  a metamethod");
      throw_error(vm, "Native stack overflow");
    }
    ++v->nesting;
    if (v->ss->nesting++ == 0) begin_host_call(v->ss);
  }
  ~NestingGuard() {
    if (v) {
      --v->nesting;
      if (--v->ss->nesting == 0) end_host_call(v->ss);
    }
  }
};

// Restores the API frame and pops the native's call frame however the call ends.
struct NativeFrameGuard {
  SQVM *v;
  uint32_t oldbase, oldtop, fbase;
  ~NativeFrameGuard() {
    // Releasing a value runs no script, so the stack stays where it is meanwhile.
    uint32_t end = v->top < v->stack.size() ? v->top : static_cast<uint32_t>(v->stack.size());
    Value *slots = v->stack.data();
    for (uint32_t i = fbase; i < end; ++i) slots[i].set_null();
    v->stackbase = oldbase;
    v->top = oldtop;
    v->frames.pop_back();
  }
};
}  // namespace

// Runs a native function with its arguments at stack[fbase..fbase+nargs);
// its result goes to ret. An error it returns and a suspend are outcomes.
// Only a native the loop calls itself may suspend (may_suspend): one called
// through vm_call (a metamethod, a native constructor) has a C++ caller
// waiting for its result, so its suspend is refused as any other made
// through a native call.
static int call_native(SQVM *v, const Value &fn, uint32_t fbase, uint32_t nargs, int32_t target, Value &ret,
                       bool may_suspend = true) {
  NativeClosureObj *nc = fn.as<NativeClosureObj>();
  NestingGuard ng(v);
  if (!native_params_ok(v, nc, fbase, nargs)) return OUT_ERROR;
  if (!v->frames.has_room()) {
    if (v->frames.size() >= kMaxCallDepth) throw_error(v, "stack overflow");
    v->frames.reserve(v->frames.size() * 2 + 1);
  }
  // Filled in place: natives are called in the hottest loops (array appends).
  CallFrame &fr = v->frames.push_unchecked();
  fr.closure = fn;
  fr.ip = nullptr;
  fr.base = fbase;
  fr.top = 0;
  fr.flags = FF_NATIVE;
  fr.target = target;
  SQInteger r;
  {
    NativeFrameGuard g{v, v->stackbase, v->top, fbase};
    v->stackbase = fbase;
    v->top = fbase + nargs;
    if (nc->env.type == OT_WEAKREF && nargs > 0) v->stack[fbase] = nc->env.as<WeakRefObj>()->get();
    uint32_t need = v->top + static_cast<uint32_t>(nc->freevars.size()) + 32;
    if (need > v->stack.size()) v->ensure(need);
    for (auto &fv : nc->freevars) v->stack[v->top++] = fv;
    r = nc->fn(v);
    if ((r > 0 || r == SQ_SUSPEND_FLAG) && v->top > v->stackbase) ret = v->stack[v->top - 1];
    else ret.set_null();
  }
  if (r == SQ_SUSPEND_FLAG) {
    // Only the thread's entry, the loops of generators it resumed and this
    // native may be between the thread's start and the suspend.
    if (!may_suspend || v->nesting - v->generator_loops != 2) {
      set_error(v, "cannot suspend through native calls/metamethods");
      return OUT_ERROR;
    }
    v->suspendval = std::move(ret);
    v->suspend_target = target;
    v->state = SQ_VMSTATE_SUSPENDED;
    return OUT_SUSPEND;
  }
  return r < 0 ? OUT_ERROR : OUT_OK;
}

// ---------------------------------------------------------------- frames
static void setup_frame_slow(SQVM *v, const Value &closure, uint32_t fbase, uint32_t nargs, int32_t target,
                             uint16_t flags, Value *genout);

// Slots every script frame keeps free past its top, up to the stack's end.
constexpr uint32_t kFrameMargin = 8;

// Whether calling cl with nargs arguments in place at fbase needs nothing
// beyond a new frame: no varargs, defaults, generator or bound environment,
// and room on the stack and in the frame stack.
static inline bool plain_call(SQVM *v, const ClosureObj *cl, uint32_t fbase, uint32_t nargs) {
  return cl->plain_nargs == nargs && fbase + cl->proto->stacksize + kFrameMargin <= v->stack_slots &&
         v->frames.has_room();
}

// Pushes the frame of a plain call. The callee's slots past its arguments
// keep what the caller left there: code writes every slot before reading it,
// an overwrite releases the old value, and the callee's return releases
// whatever is left.
static inline __attribute__((always_inline)) CallFrame &push_plain_frame(SQVM *v, ClosureObj *cl, uint32_t fbase,
                                                                         int32_t target, uint16_t flags) {
  FuncProto *p = cl->proto;
  CallFrame &fr = v->frames.push_unchecked();
  fr.closure.init_ref(OT_CLOSURE, cl);
  fr.proto = p;
  fr.ip = p->code.data();
  fr.base = fbase;
  fr.top = fbase + p->stacksize;
  fr.target = target;
  fr.flags = flags;
  v->top = fr.top;
  return fr;
}

// Pushes the frame of a script closure whose arguments are in place (or
// makes the generator of a generator function).
static inline void setup_frame(SQVM *v, const Value &closure, uint32_t fbase, uint32_t nargs, int32_t target,
                               uint16_t flags, Value *genout) {
  if (target == static_cast<int32_t>(fbase)) flags |= FF_IN_PLACE;
  ClosureObj *cl = closure.as<ClosureObj>();
  if (plain_call(v, cl, fbase, nargs))
    push_plain_frame(v, cl, fbase, target, flags);
  else
    setup_frame_slow(v, closure, fbase, nargs, target, flags, genout);
}

static void setup_frame_slow(SQVM *v, const Value &closure_ref, uint32_t fbase, uint32_t nargs, int32_t target,
                             uint16_t flags, Value *genout) {
  Value closure = closure_ref;  // the stack may move below
  ClosureObj *cl = closure.as<ClosureObj>();
  FuncProto *p = cl->proto;
  uint32_t np = p->nparams;
  if (p->varargs) {
    if (nargs < np) throw_error(v, "wrong number of parameters");
  } else {
    uint32_t ndef = static_cast<uint32_t>(cl->defaults.size());
    if (nargs > np || nargs + ndef < np) throw_error(v, "wrong number of parameters");
  }
  if (static_cast<uint64_t>(fbase) + p->stacksize + kFrameMargin > kMaxStack || v->frames.size() >= kMaxCallDepth)
    throw_error(v, "stack overflow");
  v->ensure(fbase + p->stacksize + kFrameMargin);
  Value *S = v->stack.data() + fbase;
  if (cl->env.type == OT_WEAKREF) S[0] = cl->env.as<WeakRefObj>()->get();
  if (p->varargs) {
    uint32_t extra = nargs - np;
    ArrayObj *va = new ArrayObj(v->ss, extra);
    Value vav = make_value(va);
    for (uint32_t i = 0; i < extra; ++i) va->items[i] = std::move(S[np + i]);
    S[np] = std::move(vav);
    nargs = np + 1;
  } else if (nargs < np) {
    uint32_t ndef = static_cast<uint32_t>(cl->defaults.size());
    for (uint32_t i = nargs; i < np; ++i) S[i] = cl->defaults[i - (np - ndef)];
    nargs = np;
  }
  for (uint32_t i = fbase + nargs; i < fbase + p->stacksize; ++i) v->stack[i].set_null();
  if (p->generator) {
    GeneratorObj *g = new GeneratorObj(v->ss, closure);
    Value gv = make_value(g);
    g->stack.resize(p->stacksize);
    for (uint32_t i = 0; i < p->stacksize; ++i) g->stack[i] = std::move(v->stack[fbase + i]);
    *genout = std::move(gv);
    return;
  }
  CallFrame fr;
  fr.closure = closure;
  fr.proto = p;
  fr.ip = p->code.data();
  fr.base = fbase;
  fr.top = fbase + p->stacksize;
  fr.target = target;
  fr.flags = flags;
  fr.ntraps = static_cast<uint32_t>(v->traps.size());
  v->frames.push_back(std::move(fr));
  v->top = fbase + p->stacksize;
}

// Drops the references held in n slots. Only references need releasing;
// stale scalars above the top are harmless because code always writes a slot
// before reading it.
static inline void release_slots(Value *S, uint32_t n) {
#pragma GCC unroll 4
  for (uint32_t i = 0; i < n; ++i)
    if (S[i].is_ref()) S[i].set_null();
}

// The same for a script frame being left, in groups of four without a
// remainder: up to three slots past the frame are released too, which the
// margin every frame keeps below the stack's end allows (kFrameMargin). Past
// the innermost frame's top there are only unused slots and dead
// temporaries of its caller, so releasing them early changes nothing.
static inline __attribute__((always_inline)) void release_frame_slots(Value *S, uint32_t n) {
  static_assert(kFrameMargin >= 3, "a group of four may pass the frame by three slots");
  // Slot 0, `this`, nearly always holds a reference; the rest is tested
  // four slots at a time, since most hold numbers. Every frame has two slots
  // at least, and most fewer than ten.
  auto release_four = [](Value *g) {
    if (!((g[0].type | g[1].type | g[2].type | g[3].type) & SQOBJECT_REF_COUNTED)) return;
    for (int k = 0; k < 4; ++k)
      if (g[k].is_ref()) g[k].set_null();
  };
  if (S[0].is_ref()) S[0].set_null();
  release_four(S + 1);
  if (n <= 5) return;
  release_four(S + 5);
  for (uint32_t i = 9; i < n; i += 4) release_four(S + i);
}

// Pops the innermost frame, releasing its slots.
static void pop_frame(SQVM *v) {
  CallFrame &f = v->frames.back();
  if (v->openouters) close_outers(v, f.base);
  if ((f.flags & FF_TRAPS) && v->traps.size() > f.ntraps) v->traps.resize(f.ntraps);
  uint32_t end = f.top;
  if (end > v->stack.size()) end = static_cast<uint32_t>(v->stack.size());
  if (end > f.base) release_slots(v->stack.data() + f.base, end - f.base);
  if ((f.flags & FF_GENERATOR) && f.gen) f.gen->state = GEN_DEAD;
  if (f.flags & FF_RESUMED) v->stack[f.base - 1].set_null();
  v->frames.pop_back();
  if (!v->frames.empty() && !(v->frames.back().flags & FF_NATIVE)) v->top = v->frames.back().top;
}

// ---------------------------------------------------------------- debug hook
static inline bool hooked(SQVM *v) { return v->has_hook; }

static void debug_hook_event_of(SQVM *v, int type, const FuncProto *p, int line);

// Reports a debug hook event ('l' line, 'c' call, 'r' return) for the innermost frame.
static void debug_hook_event(SQVM *v, int type, int line) {
  if (v->in_debughook || !hooked(v)) return;
  debug_hook_event_of(v, type, v->frames.back().closure.as<ClosureObj>()->proto, line);
}

// The return events of the innermost (script) frame: one for each call it
// took, tail calls included, each naming the function that returns.
static void report_returns(SQVM *v, int line) {
  const CallFrame &f = v->frames.back();
  const uint32_t calls = 1u + ((f.flags & FF_TAILCALLS) ? f.tailcalls : 0u);
  for (uint32_t i = 0; i < calls; ++i) debug_hook_event(v, 'r', line);
}

// The return events of the innermost frame as an exception unwinds it;
// the error being raised is kept whatever the hook does.
static void report_unwound(SQVM *v) {
  if (!hooked(v) || v->in_debughook || (v->frames.back().flags & FF_NATIVE)) return;
  const CallFrame &f = v->frames.back();
  const int line = f.proto->line_at(static_cast<uint32_t>(f.ip - f.proto->code.data()));
  Value error = v->lasterror;
  try {
    report_returns(v, line);
  } catch (std::bad_alloc &) {
    // No room for the hook: the error still unwinds as it should.
  }
  v->lasterror = std::move(error);
}

static void debug_hook_event_of(SQVM *v, int type, const FuncProto *p, int line) {
  if (v->in_debughook || !hooked(v)) return;
  const char *src = p->source.type == OT_STRING ? str_of(p->source)->data : "";
  const char *fname = p->name.type == OT_STRING ? str_of(p->name)->data : nullptr;
  v->in_debughook = true;
  if (v->nativedebughook) {
    v->nativedebughook(v, type, src, line, fname);
  } else {
    uint32_t base = v->top;
    v->push(v->roottable);
    v->push(Value::integer(type));
    v->push(p->source);
    v->push(Value::integer(line));
    v->push(p->name);
    Value out;
    Value h = v->debughook;
    vm_call(v, h, base, 5, out, false);
    v->pop(v->top - base);
  }
  v->in_debughook = false;
}

static int first_line(const FuncProto *p) { return p->lines.empty() ? 0 : p->lines[0].line; }

// A generator function's call makes the generator and returns at once: the
// hook sees both.
static void report_generator_made(SQVM *v, const Value &fn) {
  if (!v->has_hook) return;
  const FuncProto *p = fn.as<ClosureObj>()->proto;
  debug_hook_event_of(v, 'c', p, first_line(p));
  debug_hook_event_of(v, 'r', p, first_line(p));
}


void call_error_handler(SQVM *v, const Value &err) {
  if (v->errorhandler.is_null() || v->in_debughook) return;
  Value h = v->errorhandler;
  uint32_t base = v->top;
  Value saved = v->lasterror;
  v->in_debughook = true;
  const bool reporting = v->ss->mem_reporting;
  v->ss->mem_reporting = true;
  try {
    v->push(v->roottable);
    v->push(err);
    Value out;
    vm_call(v, h, base, 2, out, false);
  } catch (std::bad_alloc &) {
    // No room for the report: the error still unwinds as it should.
  }
  v->ss->mem_reporting = reporting;
  v->in_debughook = false;
  v->pop(v->top > base ? v->top - base : 0);
  v->lasterror = saved;
}

// A generator body runs in a loop of its own but belongs to the entry that
// resumed it: that entry's traps and "raise error" flag decide whether the
// handler sees the error, and it must see it while the generator's frame is
// still in place. Returns the first frame of the deciding entry.
static size_t deciding_entry(SQVM *v, size_t entry) {
  while (entry > 0 && entry < v->frames.size() && (v->frames[entry].flags & FF_GENERATOR)) {
    --entry;
    while (entry > 0 && !(v->frames[entry].flags & FF_ROOT)) --entry;
  }
  return entry;
}

// Finds a trap of this entry for the pending error; unwinds to it. Returns
// false when the error leaves the entry (frames of the entry are popped).
// The handler sees the error once in every entry it reaches (once more in
// the entry of a `call` that passes it on), except that a generator's loop
// and the entry that resumed it count as one.
static bool handle_error(SQVM *v, size_t entry) {
  const bool seen = v->error_reported;
  v->error_reported = false;
  bool reported = seen;
  if (v->ss->notifyall && !reported) {
    call_error_handler(v, v->lasterror);
    reported = true;
  }
  if (!v->traps.empty() && v->traps.back().ncalls > entry) {
    TrapInfo t = v->traps.back();
    v->traps.pop_back();
    while (v->frames.size() > t.ncalls) {
      report_unwound(v);
      pop_frame(v);
    }
    CallFrame &f = v->frames.back();
    close_outers(v, f.base + t.exreg);
    FuncProto *p = f.closure.as<ClosureObj>()->proto;
    f.ip = p->code.data() + t.target_pc;
    v->top = f.top;
    v->stack[f.base + t.exreg] = v->lasterror;
    return true;
  }
  size_t decider = deciding_entry(v, entry);
  bool caught_by_resumer = decider != entry && !v->traps.empty() && v->traps.back().ncalls > decider;
  if (!caught_by_resumer && v->frames.size() > decider && (v->frames[decider].flags & FF_RAISE) &&
      !reported) {
    call_error_handler(v, v->lasterror);
    reported = true;
  }
  v->error_reported = reported && decider != entry;
  while (v->frames.size() > entry) {
    report_unwound(v);
    pop_frame(v);
  }
  return false;
}

// Runs the entry's frames to their end, an uncaught error or a suspend.
static int execute(SQVM *v, size_t entry, Value &result) {
  for (;;) {
    try {
      return run(v, entry, result);
    } catch (ScriptError &) {
      if (!handle_error(v, entry)) return OUT_ERROR;
    } catch (std::bad_alloc &) {
      v->lasterror = v->ss->str_out_of_memory;
      v->error_reported = false;
      if (!handle_error(v, entry)) return OUT_ERROR;
    }
  }
}

namespace {
struct GeneratorLoopGuard {
  SQVM *v;
  explicit GeneratorLoopGuard(SQVM *vm) : v(vm) { ++v->generator_loops; }
  ~GeneratorLoopGuard() { --v->generator_loops; }
};
}  // namespace

// A foreach loop over a generator counts the items in its index, which is
// advanced before the generator runs: while it produces item n the index is
// already n and the value still item n - 1 (null for the first).
static void advance_generator_index(Value *key) {
  const Value &state = key[2];
  key[0].set_int(state.type == OT_INTEGER ? state.i() : 0);
}

static void store_generator_item(Value *key, Value &&item) {
  key[1] = std::move(item);
  key[2].set_int(key[0].i() + 1);
}

// A thread suspends inside the generator resumed by the frame below `entry`:
// the generator's frame stays in place and from the wakeup on runs in the
// resumer's loop, so its yield or return must deliver the value as RESUME
// (to `target`) or FOREACH (value slot `target`) would have. The slot below
// the frame keeps the generator alive meanwhile.
static void move_into_resumer(SQVM *v, size_t entry, int32_t target, bool foreach, Value &&generator) {
  CallFrame &gf = v->frames[entry];
  gf.flags = static_cast<uint16_t>((gf.flags & ~FF_ROOT) | FF_RESUMED | (foreach ? FF_FOREACH : 0));
  gf.target = target;
  v->stack[gf.base - 1] = std::move(generator);
}

// The yield or return of a frame moved by move_into_resumer; the frame is
// popped and the resumer's frame is the innermost again.
static void deliver_to_resumer(SQVM *v, uint16_t flags, int32_t target, Value &&value, bool yielded) {
  Value *slot = v->stack.data() + target;
  if (!(flags & FF_FOREACH)) {
    *slot = std::move(value);
    return;
  }
  if (yielded) {
    store_generator_item(slot - 1, std::move(value));
    return;
  }
  // The loop ends: the foreach instruction's jump, taken from past it.
  slot->set_null();
  CallFrame &loop = v->frames.back();
  loop.ip += (loop.ip - 1)->arg;
}

// Runs the generator in a loop of its own until it yields or returns; the
// value is delivered to `target` (RESUME) or as a foreach item.
static int resume_generator(SQVM *v, GeneratorObj *g, Value &result, int32_t target, bool foreach) {
  if (g->state == GEN_RUNNING) throw_error(v, "resuming active generator");
  if (g->state == GEN_DEAD) throw_error(v, "resuming dead generator");
  NestingGuard ng(v);
  GeneratorLoopGuard loop_guard(v);
  Value gkeep = make_value(g);
  ClosureObj *cl = g->closure.as<ClosureObj>();
  FuncProto *p = cl->proto;
  uint32_t fbase = v->top + 1;
  if (static_cast<uint64_t>(fbase) + p->stacksize + kFrameMargin > kMaxStack) throw_error(v, "stack overflow");
  v->ensure(fbase + p->stacksize + kFrameMargin);
  for (uint32_t i = 0; i < p->stacksize && i < g->stack.size(); ++i) v->stack[fbase + i] = std::move(g->stack[i]);
  unpark_outers(v, g, fbase);
  size_t entry = v->frames.size();
  uint32_t savedtop = v->top;
  CallFrame fr;
  fr.closure = g->closure;
  fr.proto = p;
  fr.ip = p->code.data() + g->pc;
  fr.base = fbase;
  fr.top = fbase + p->stacksize;
  fr.flags = static_cast<uint16_t>(FF_ROOT | FF_GENERATOR | FF_TRAPS | (g->pc > 0 ? FF_AFTER_YIELD : 0));
  fr.gen = g;
  fr.ntraps = static_cast<uint32_t>(v->traps.size());
  for (auto &t : g->traps) {
    TrapInfo nt = t;
    nt.stackbase = fbase;
    nt.ncalls = static_cast<uint32_t>(entry + 1);
    v->traps.push_back(nt);
  }
  g->traps.clear();
  v->frames.push_back(std::move(fr));
  v->top = fbase + p->stacksize;
  g->state = GEN_RUNNING;
  if (hooked(v)) debug_hook_event(v, 'c', p->line_at(g->pc));
  const int outcome = execute(v, entry, result);
  if (outcome == OUT_SUSPEND) {
    move_into_resumer(v, entry, target, foreach, std::move(gkeep));
    return OUT_SUSPEND;
  }
  v->top = savedtop;
  if (outcome == OUT_ERROR) g->state = GEN_DEAD;
  return outcome;
}

// Starts a call of fn from inside the loop, its `this` and arguments at
// fbase. Script closures get a new frame in the same loop; everything else
// runs to completion here. Returns an Outcome.
static int do_call(SQVM *v, Value fn, uint32_t fbase, uint32_t nargs, int32_t target, int depth = 0) {
  switch (fn.type) {
    case OT_CLOSURE: {
      Value gen;
      bool isgen = fn.as<ClosureObj>()->proto->generator;
      setup_frame(v, fn, fbase, nargs, target, 0, &gen);
      if (!isgen) return OUT_OK;
      report_generator_made(v, fn);
      if (target >= 0) v->stack[static_cast<size_t>(target)] = std::move(gen);
      return OUT_OK;
    }
    case OT_NATIVECLOSURE: {
      Value r;
      const int outcome = call_native(v, fn, fbase, nargs, target, r);
      if (outcome == OUT_OK && target >= 0) v->stack[static_cast<size_t>(target)] = std::move(r);
      return outcome;
    }
    case OT_CLASS: {
      ClassObj *c = fn.as<ClassObj>();
      Value inst = vm_create_instance(v, c);
      v->stack[fbase] = inst;
      if (c->ctor_index >= 0) {
        Value ctor = c->methods[static_cast<size_t>(c->ctor_index)];
        if (ctor.type == OT_CLOSURE) {
          Value gen;
          setup_frame(v, ctor, fbase, nargs, target, FF_CTOR, &gen);
          return OUT_OK;
        }
        Value out;
        if (!vm_call(v, ctor, fbase, nargs, out, false)) return OUT_ERROR;
      }
      if (target >= 0) v->stack[static_cast<size_t>(target)] = inst;
      return OUT_OK;
    }
    case OT_TABLE:
    case OT_USERDATA:
    case OT_INSTANCE: {
      Value mm;
      if (depth < 16 && get_metamethod(v, fn, MT_CALL, mm)) {
        // _call(original_this, args...) with this = the object.
        v->ensure(fbase + nargs + 9);
        for (uint32_t i = nargs; i > 0; --i) v->stack[fbase + i] = std::move(v->stack[fbase + i - 1]);
        v->stack[fbase] = fn;
        if (v->top < fbase + nargs + 1) v->top = fbase + nargs + 1;
        return do_call(v, std::move(mm), fbase, nargs + 1, target, depth + 1);
      }
      break;
    }
    default: break;
  }
  throw_error(v, "attempt to call '%s'", type_name(fn.type));
}

bool vm_call(SQVM *v, const Value &func, uint32_t argbase, uint32_t nargs, Value &result, bool raiseerror) {
  try {
    switch (func.type) {
      case OT_CLOSURE: {
        NestingGuard ng(v);
        size_t entry = v->frames.size();
        uint32_t savedtop = v->top;
        Value gen;
        try {
          setup_frame(v, func, argbase, nargs, -1, static_cast<uint16_t>(FF_ROOT | (raiseerror ? FF_RAISE : 0)),
                      &gen);
        } catch (ScriptError &) {
          // A closure that cannot start is reported only in a VM that runs
          // nothing yet (a thread's first call), whatever raiseerror says;
          // elsewhere the running code that made the call reports it.
          if (v->frames.empty()) call_error_handler(v, v->lasterror);
          return false;
        }
        if (func.as<ClosureObj>()->proto->generator) {
          report_generator_made(v, func);
          result = std::move(gen);
          return true;
        }
        // Entries from the host or a native report their call like script
        // calls do, so a hook sees every return matched by a call.
        if (v->has_hook) debug_hook_event(v, 'c', first_line(func.as<ClosureObj>()->proto));
        const int outcome = execute(v, entry, result);
        if (outcome == OUT_SUSPEND) {
          v->suspend_entry_frames = static_cast<uint32_t>(entry);
          v->suspend_restore_top = savedtop;
          result = v->suspendval;
          return true;
        }
        v->top = savedtop;
        return outcome == OUT_OK;
      }
      case OT_NATIVECLOSURE:
        // A native called here cannot suspend: its caller waits for the result.
        return call_native(v, func, argbase, nargs, -1, result, false) == OUT_OK;
      case OT_CLASS: {
        ClassObj *c = func.as<ClassObj>();
        Value inst = vm_create_instance(v, c);
        v->stack[argbase] = inst;
        if (c->ctor_index >= 0) {
          Value out;
          if (!vm_call(v, c->methods[static_cast<size_t>(c->ctor_index)], argbase, nargs, out, raiseerror))
            return false;
        }
        result = inst;
        return true;
      }
      case OT_TABLE:
      case OT_USERDATA:
      case OT_INSTANCE: {
        Value mm;
        if (get_metamethod(v, func, MT_CALL, mm)) {
          v->ensure(argbase + nargs + 2);
          for (uint32_t i = nargs; i > 0; --i) v->stack[argbase + i] = std::move(v->stack[argbase + i - 1]);
          v->stack[argbase] = func;
          if (v->top < argbase + nargs + 1) v->top = argbase + nargs + 1;
          NestingGuard ng(v);  // bounds chains of _call objects
          return vm_call(v, mm, argbase, nargs + 1, result, raiseerror);
        }
        break;
      }
      default: break;
    }
    throw_error(v, "attempt to call '%s'", type_name(func.type));
  } catch (ScriptError &) {
    // Natives and values that cannot be called: the caller sees the error.
    return false;
  } catch (std::bad_alloc &) {
    v->lasterror = v->ss->str_out_of_memory;
    return false;
  }
}

Value vm_call_throw(SQVM *v, const Value &func, const Value *args, uint32_t nargs) {
  uint32_t base = v->top;
  for (uint32_t i = 0; i < nargs; ++i) v->push(args[i]);
  Value out;
  bool ok = vm_call(v, func, base, nargs, out, false);
  v->pop(v->top > base ? v->top - base : 0);
  if (!ok) throw ScriptError();
  return out;
}

// ---------------------------------------------------------------- threads
SQVM *new_thread(SQVM *friendvm) {
  SQVM *t = new SQVM(friendvm->ss);
  t->roottable = friendvm->roottable;
  t->errorhandler = friendvm->errorhandler;
  t->set_debughook(friendvm->debughook, nullptr);
  return t;
}

bool start_thread(SQVM *caller, SQVM *t, uint32_t argbase, uint32_t nargs, Value &result) {
  if (t->state != SQ_VMSTATE_IDLE) {
    caller->lasterror.set_null();
    return false;
  }
  Value func = caller->stack[argbase - 1];
  (void)func;
  uint32_t tb = t->top;
  t->push(caller->stack[argbase - 1]);
  uint32_t targ = t->top;
  for (uint32_t i = 0; i < nargs; ++i) t->push(caller->stack[argbase + i]);
  t->state = SQ_VMSTATE_RUNNING;
  Value f = t->stack[tb];
  bool ok = vm_call(t, f, targ, nargs, result, false);
  if (ok && t->state == SQ_VMSTATE_SUSPENDED) {
    t->suspend_restore_top = tb;  // keeps the thread's function for the next call
    return true;
  }
  t->state = SQ_VMSTATE_IDLE;
  t->pop(t->top - tb);
  if (!ok) {
    caller->lasterror = t->lasterror;
    caller->error_reported = false;
    return false;
  }
  return true;
}

bool wakeup_thread(SQVM *caller, SQVM *t, const Value &val, Value &result, bool raiseerror) {
  if (t->state == SQ_VMSTATE_IDLE) {
    caller->lasterror = new_string(caller, "cannot wakeup a idle thread");
    return false;
  }
  if (t->state == SQ_VMSTATE_RUNNING) {
    caller->lasterror = new_string(caller, "cannot wakeup a running thread");
    return false;
  }
  size_t entry = t->suspend_entry_frames;
  if (t->suspend_target >= 0) t->stack[static_cast<size_t>(t->suspend_target)] = val;
  if (t->frames.size() > entry) {
    if (raiseerror) t->frames[entry].flags |= FF_RAISE;
    else t->frames[entry].flags &= static_cast<uint16_t>(~FF_RAISE);
  }
  t->state = SQ_VMSTATE_RUNNING;
  int outcome = OUT_ERROR;
  try {
    NestingGuard ng(t);
    outcome = execute(t, entry, result);
  } catch (ScriptError &) {
    // Only the nesting limit raises here.
  }
  if (outcome == OUT_SUSPEND) {
    result = t->suspendval;
    return true;
  }
  const bool ok = outcome == OUT_OK;
  t->state = SQ_VMSTATE_IDLE;
  if (t->frames.size() <= entry) {
    // The entry's function returned: leave the stack as the call that
    // started it would have left it.
    if (t->top > t->suspend_restore_top) t->pop(t->top - t->suspend_restore_top);
  }
  if (!ok) {
    caller->lasterror = t->lasterror;
    caller->error_reported = false;
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- the loop
[[noreturn]] static void index_error_k(SQVM *v, const Value &key) {
  throw_error(v, "the index '%s' does not exist", printable(key).c_str());
}

static inline bool fast_get_string(const Value &obj, const Value &key, Value &out) {
  if (obj.type == OT_TABLE) {
    TableNode *n = obj.as<Table>()->find(key);
    if (n && n->val.type != OT_WEAKREF) {
      out = n->val;
      return true;
    }
    return false;
  }
  if (obj.type == OT_INSTANCE) {
    InstanceObj *in = obj.as<InstanceObj>();
    TableNode *n = in->cls->member_table()->find(key);
    if (!n) return false;
    int32_t e = n->val.i();
    const Value &x = (e & 3) == MK_FIELD ? in->fields[static_cast<size_t>(e >> 2)] : in->cls->methods[static_cast<size_t>(e >> 2)];
    if (x.type == OT_WEAKREF) return false;
    out = x;
    return true;
  }
  return false;
}

// Instance member lookup through the instruction's cache.
static inline bool cached_member(FuncProto *p, const Instr *ip, InstanceObj *in, const Value &key, int32_t &enc) {
  MemberCache &c = p->icache[static_cast<size_t>(ip - 1 - p->code.data())];
  ClassObj *k = in->cls;
  if (c.serial == k->serial) {
    enc = c.enc;
    return true;
  }
  TableNode *n = k->member_table()->find(key);
  if (!n) return false;
  c.serial = k->serial;
  c.enc = n->val.i();
  enc = c.enc;
  return true;
}

// Table slot lookup through the instruction's cache: the cached node index is
// trusted only while it is inside the node array and still holds the key.
// Table entries carry the top bit so they never match a class serial.
static inline const Value *cached_table_slot(FuncProto *p, const Instr *ip, Table *t, const Value &key) {
  MemberCache &c = p->icache[static_cast<size_t>(ip - 1 - p->code.data())];
  uint64_t tag = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(t)) | (1ull << 63);
  uint32_t idx = static_cast<uint32_t>(c.enc);
  if (c.serial == tag && idx < t->size && t->nodes[idx].key.type == OT_STRING && t->nodes[idx].key.v.ref == key.v.ref)
    return &t->nodes[idx].val;
  TableNode *n = t->find(key);
  if (!n) return nullptr;
  c.serial = tag;
  c.enc = static_cast<int32_t>(n - t->nodes);
  return &n->val;
}

static inline const Value *instance_member(InstanceObj *in, int32_t enc) {
  return (enc & 3) == MK_FIELD ? &in->fields[static_cast<size_t>(enc >> 2)] : &in->cls->methods[static_cast<size_t>(enc >> 2)];
}


// Whether an integer compare-and-jump jumps, without a second dispatch on its
// kind: the outcome (0 less, 1 equal, 2 greater) selects one of the bits
// jump_outcomes gives for the comparison c & 15. JCMP and JCMPI carry those
// bits in c; STEPJCMP, whose c holds its own flags there, looks them up.
static inline unsigned outcome_of(SQInteger x, SQInteger y) { return (x > y) + (x >= y); }
static inline bool int_jumps(int c, SQInteger x, SQInteger y) {
  constexpr uint64_t kRows = [] {
    uint64_t rows = 0;
    for (unsigned k = 0; k < 16; ++k) rows |= static_cast<uint64_t>(jump_outcomes(k)) << (k * 3);
    return rows;
  }();
  return (kRows >> ((c & 15) * 3 + outcome_of(x, y))) & 1u;
}
static inline bool int_jumps_carried(int c, SQInteger x, SQInteger y) {
  return (static_cast<unsigned>(c) >> (4 + outcome_of(x, y))) & 1u;
}

// The general case of a fused compare-and-jump, kept out of the loop so that
// the integer case stays small. May run metamethods (the stack can move).
static __attribute__((noinline)) bool compare_values(SQVM *v, int kind, const Value &x, const Value &y) {
  if (kind >= 4) return vm_equal(x, y) == (kind == 4);
  Value a = x, b = y;
  int c = vm_compare(v, a, b);
  return kind == 0 ? c < 0 : kind == 1 ? c <= 0 : kind == 2 ? c > 0 : c >= 0;
}

// The general case of STEPJCMP: the increment and the comparison as the
// separate instructions would run them (metamethods may move the stack).
static __attribute__((noinline)) bool step_compare(SQVM *v, uint32_t base, Instr ins) {
  Value a = v->stack[base + ins.a];
  Value n = ins.c & 64 ? vm_arith(v, 0, a, Value::integer(-1)) : vm_arith(v, ins.c & 16 ? 1 : 0, a, Value::integer(1));
  v->stack[base + ins.a] = std::move(n);
  Value x = v->stack[base + ins.a];
  Value y = ins.c & 32 ? Value::integer(static_cast<int8_t>(ins.b)) : v->stack[base + ins.b];
  return compare_values(v, ins.c & 7, x, y);
}

// Labels as values are a GNU extension, used for the dispatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
static int run(SQVM *v, size_t entry, Value &result) {
  CallFrame *f;
  Value *R;
  const Instr *ip;
  // The cached frame pointers must be refreshed after anything that can push
  // frames or grow the stack (calls, metamethods, hooks).
#define RELOAD() (f = &v->frames.back(), R = v->stack.data() + f->base)
#define NEWFRAME() (RELOAD(), ip = f->ip)
#define SYNC_IP() (f->ip = ip)
  // Threaded dispatch: each instruction's code ends in a jump through this
  // table to the next one's (GCC's labels as values; the compiler copies the
  // jump into every case), which the processor predicts per instruction.
  // Compiled and loaded code is verified, so every opcode has an entry.
  static const void *const kDispatch[OP_COUNT_] = {
#define SQE_LABEL(name) &&L_##name,
      SQE_OPCODES(SQE_LABEL)
#undef SQE_LABEL
  };
#define OPCASE(name) \
  case OP_##name:    \
  L_##name:
  // The current instruction is the one before ip, read field by field where
  // used: a copy in registers would be loaded whole at every jump site, and
  // the loop's state (v, f, R, ip) fits the registers that calls
  // preserve. Every case reads its fields before it moves ip.
#define ins (ip[-1])
#define DISPATCH() (++ip)
  // Calls and backward jumps test for a pending interrupt (a single load
  // while none is pending), so a loop or a recursion cannot run past one. A
  // jump's slow path dispatches on its own rather than rejoin the fast path,
  // whose code then has no jump target (and no alignment padding) in it.
#define CHECK_INTERRUPT()                           \
  do {                                              \
    if (__builtin_expect(interrupt_pending(), 0)) { \
      SYNC_IP();                                    \
      check_interrupt(v);                           \
    }                                               \
  } while (0)
#define JUMP_CHECKED(backward)                                           \
  do {                                                                   \
    const int32_t offset = ins.arg;                                      \
    ip += offset;                                                        \
    if ((backward) && __builtin_expect(interrupt_pending(), 0)) {        \
      f->ip = ip - offset;                                               \
      check_interrupt(v);                                                \
      DISPATCH();                                                        \
      goto *kDispatch[ins.op];                                           \
    }                                                                    \
  } while (0)
#define JUMP() JUMP_CHECKED(offset < 0)
#define BACKJUMP() JUMP_CHECKED(true)  // a loop's step: always backward
  // The body of CALL and CALLL, which differ in where the callee's frame
  // starts (FRAME), in how the argument says the result is dropped (DROPS)
  // and in the flags of the callee's frame (FLAGS, which may read target and
  // fbase). The common call, a script closure that needs no preparation, no
  // hook and no interrupt check, enters its frame here; the other calls of
  // script code test for an interrupt first; a native runs to completion
  // and leaves no frame behind (the array's append runs in place, with the
  // checks of its parameter mask, its argument slots left cleared as the
  // native's frame would leave them).
  // A call that did not complete: a suspend leaves the loop with the frames
  // in place (the wakeup runs it on from the next instruction); an error
  // goes to the entry's trap or leaves the entry.
#define OUTCOME_EXIT(outcome)                      \
  do {                                             \
    if ((outcome) == OUT_SUSPEND) return OUT_SUSPEND; \
    goto raise;                                    \
  } while (0)
#define CALL_BODY(FRAME, DROPS, FLAGS)                                                \
  {                                                                                   \
    const uint32_t frame = (FRAME);                                                   \
    if (R[ins.b].type == OT_CLOSURE) {                                                \
      ClosureObj *ncl = R[ins.b].as<ClosureObj>();                                    \
      uint32_t fbase = f->base + frame;                                               \
      if (plain_call(v, ncl, fbase, ins.c) && !hooked(v) && !interrupt_pending()) {   \
        int32_t target = (DROPS) ? -1 : static_cast<int32_t>(f->base + ins.a);        \
        f = &push_plain_frame(v, ncl, fbase, target, (FLAGS));                        \
        R = v->stack.data() + fbase;                                                  \
        ip = f->ip;                                                                   \
        break;                                                                        \
      }                                                                               \
    }                                                                                 \
    if (R[ins.b].type == OT_NATIVECLOSURE) {                                          \
      const NativeClosureObj *nc = R[ins.b].as<NativeClosureObj>();                   \
      if (nc->appends_to_array && ins.c == 2 && R[frame].type == OT_ARRAY) {          \
        R[frame].as<ArrayObj>()->items.push_back(std::move(R[frame + 1]));            \
        R[frame].set_null();                                                          \
        if (!(DROPS)) R[ins.a].set_null();                                            \
        break;                                                                        \
      }                                                                               \
      int32_t target = (DROPS) ? -1 : static_cast<int32_t>(f->base + ins.a);          \
      Value r;                                                                        \
      const int outcome = call_native(v, R[ins.b], f->base + frame, ins.c, target, r); \
      if (outcome != OUT_OK) OUTCOME_EXIT(outcome);                                   \
      RELOAD();                                                                       \
      if (target >= 0) v->stack[static_cast<size_t>(target)] = std::move(r);          \
      break;                                                                          \
    }                                                                                 \
    CHECK_INTERRUPT();                                                                \
    uint32_t fbase = f->base + frame;                                                 \
    size_t depth = v->frames.size();                                                  \
    int32_t target = (DROPS) ? -1 : static_cast<int32_t>(f->base + ins.a);            \
    if (R[ins.b].type == OT_CLOSURE && !R[ins.b].as<ClosureObj>()->proto->generator) { \
      setup_frame(v, R[ins.b], fbase, ins.c, target, 0, nullptr);                     \
    } else {                                                                          \
      const int outcome = do_call(v, R[ins.b], fbase, ins.c, target);                 \
      if (outcome != OUT_OK) OUTCOME_EXIT(outcome);                                   \
    }                                                                                 \
    NEWFRAME();                                                                       \
    if (v->frames.size() > depth && hooked(v)) {                                      \
      debug_hook_event(v, 'c', first_line(f->proto));                                 \
      RELOAD();                                                                       \
    }                                                                                 \
    break;                                                                            \
  }

  NEWFRAME();
  DISPATCH();
  goto *kDispatch[ins.op];
  for (;;) {
    // The frame's ip is stored by every instruction that can raise, call,
    // run a hook or leave the loop (SYNC_IP), so errors and nested calls see
    // the current instruction; the integer fast paths skip the store.
    switch (ins.op) {
      OPCASE(LOADNULLS)
        for (int i = 0; i < ins.b; ++i) R[ins.a + i].set_null();
        break;
      OPCASE(LOADK) R[ins.a] = f->proto->literals[static_cast<size_t>(ins.arg)]; break;
      OPCASE(LOADINT) R[ins.a].set_int(ins.arg); break;
      OPCASE(LOADFLOAT) {
        float fl;
        int32_t bits = ins.arg;
        std::memcpy(&fl, &bits, 4);
        R[ins.a].set_float(fl);
        break;
      }
      OPCASE(LOADBOOL) R[ins.a].set_bool(ins.b != 0); break;
      OPCASE(MOVE) R[ins.a] = R[ins.b]; break;
      OPCASE(LOADROOT) R[ins.a] = v->roottable; break;
      OPCASE(LOADCALLEE) R[ins.a] = f->closure; break;
      OPCASE(GETOUTER) SYNC_IP(); {
        Value x = f->closure.as<ClosureObj>()->outers[ins.b].as<OuterObj>()->ref();
        R[ins.a] = std::move(x);
        break;
      }
      OPCASE(SETOUTER) SYNC_IP(); {
        Value x = R[ins.b];
        f->closure.as<ClosureObj>()->outers[ins.a].as<OuterObj>()->ref() = std::move(x);
        break;
      }
      OPCASE(GET) {
        // An array's item by an integer index in range, as in `a[i][k]`.
        if (R[ins.b].type == OT_ARRAY && R[ins.c].type == OT_INTEGER) {
          const ValueArray &items = R[ins.b].as<ArrayObj>()->items;
          const auto at = static_cast<uint32_t>(R[ins.c].i());
          if (at < items.size() && items[at].type != OT_WEAKREF) {
            R[ins.a] = items[at];  // the old value goes after the copy, if it was the array
            break;
          }
        }
        SYNC_IP();
        Value out;
        if (R[ins.c].type == OT_STRING && fast_get_string(R[ins.b], R[ins.c], out)) {
          R[ins.a] = std::move(out);
          break;
        }
        Value o = R[ins.b], k = R[ins.c];
        if (!vm_get(v, o, k, out, false, false)) index_error_k(v, k);
        RELOAD();
        R[ins.a] = std::move(out);
        break;
      }
      OPCASE(GETK) SYNC_IP(); {
        const Value &k = f->proto->literals[static_cast<size_t>(ins.arg)];
        int32_t enc;
        if (R[ins.b].type == OT_INSTANCE && cached_member(f->proto, ip, R[ins.b].as<InstanceObj>(), k, enc)) {
          const Value *x = instance_member(R[ins.b].as<InstanceObj>(), enc);
          if (x->type != OT_WEAKREF) {
            R[ins.a] = *x;
            break;
          }
        } else if (R[ins.b].type == OT_TABLE) {
          const Value *x = cached_table_slot(f->proto, ip, R[ins.b].as<Table>(), k);
          if (x && x->type != OT_WEAKREF) {
            R[ins.a] = *x;
            break;
          }
        }
        Value out;
        if (fast_get_string(R[ins.b], k, out)) {
          R[ins.a] = std::move(out);
          break;
        }
        Value o = R[ins.b];
        if (!vm_get(v, o, k, out, false, false)) index_error_k(v, k);
        RELOAD();
        R[ins.a] = std::move(out);
        break;
      }
      OPCASE(PREPCALLTHIS) SYNC_IP(); R[ins.a + 1] = R[0];
        [[fallthrough]];
      OPCASE(GETTHIS) SYNC_IP(); {
        const Value &k = f->proto->literals[static_cast<size_t>(ins.arg)];
        int32_t enc;
        if (R[0].type == OT_INSTANCE && cached_member(f->proto, ip, R[0].as<InstanceObj>(), k, enc)) {
          const Value *x = instance_member(R[0].as<InstanceObj>(), enc);
          if (x->type != OT_WEAKREF) {
            R[ins.a] = *x;
            break;
          }
        } else if (R[0].type == OT_TABLE) {
          const Value *x = cached_table_slot(f->proto, ip, R[0].as<Table>(), k);
          if (x && x->type != OT_WEAKREF) {
            R[ins.a] = *x;
            break;
          }
        }
        Value out;
        if (fast_get_string(R[0], k, out)) {
          R[ins.a] = std::move(out);
          break;
        }
        Value o = R[0];
        if (!vm_get(v, o, k, out, false, true)) index_error_k(v, k);
        RELOAD();
        R[ins.a] = std::move(out);
        break;
      }
      OPCASE(SET) {
        if (R[ins.a].type == OT_ARRAY && R[ins.b].type == OT_INTEGER) {
          ValueArray &items = R[ins.a].as<ArrayObj>()->items;
          const auto at = static_cast<uint32_t>(R[ins.b].i());
          if (at < items.size()) {
            items[at] = R[ins.c];
            break;
          }
        }
        SYNC_IP();
        Value o = R[ins.a], k = R[ins.b], x = R[ins.c];
        vm_set(v, o, k, x, false);
        RELOAD();
        break;
      }
      OPCASE(SETK) SYNC_IP(); {
        const Value &k = f->proto->literals[static_cast<size_t>(ins.arg)];
        int32_t enc;
        if (R[ins.a].type == OT_INSTANCE && cached_member(f->proto, ip, R[ins.a].as<InstanceObj>(), k, enc) &&
            (enc & 3) == MK_FIELD) {
          R[ins.a].as<InstanceObj>()->fields[static_cast<size_t>(enc >> 2)] = R[ins.c];
          break;
        }
        Value o = R[ins.a], x = R[ins.c];
        vm_set(v, o, k, x, false);
        RELOAD();
        break;
      }
      OPCASE(SETTHIS) SYNC_IP(); {
        const Value &k = f->proto->literals[static_cast<size_t>(ins.arg)];
        int32_t enc;
        if (R[0].type == OT_INSTANCE && cached_member(f->proto, ip, R[0].as<InstanceObj>(), k, enc) && (enc & 3) == MK_FIELD) {
          R[0].as<InstanceObj>()->fields[static_cast<size_t>(enc >> 2)] = R[ins.c];
          break;
        }
        Value o = R[0], x = R[ins.c];
        vm_set(v, o, k, x, true);
        RELOAD();
        break;
      }
      OPCASE(NEWSLOT) SYNC_IP(); {
        Value o = R[ins.a], k = R[ins.b], x = R[ins.c];
        vm_newslot(v, o, k, x, false);
        RELOAD();
        break;
      }
      OPCASE(NEWMEMBER) SYNC_IP(); {
        Value o = R[ins.a], k = R[ins.b], x = R[ins.c];
        Value attrs = (ins.arg & kMemberHasAttrs) ? R[ins.arg & 0xFF] : Value();
        if (o.type != OT_CLASS) throw_error(v, "trying to set '%s'", type_name(o.type));
        vm_newmember(v, o.as<ClassObj>(), k, x, attrs, (ins.arg & kMemberStatic) != 0, false);
        RELOAD();
        break;
      }
      OPCASE(DELETE) SYNC_IP(); {
        Value o = R[ins.b], k = R[ins.c];
        Value r = vm_delete(v, o, k);
        RELOAD();
        R[ins.a] = std::move(r);
        break;
      }
      OPCASE(ADD)
        if (R[ins.b].type == OT_INTEGER && R[ins.c].type == OT_INTEGER) {
          R[ins.a].set_int(static_cast<SQInteger>(static_cast<uint32_t>(R[ins.b].i()) + static_cast<uint32_t>(R[ins.c].i())));
          break;
        }
        goto arith;
      OPCASE(SUB)
        if (R[ins.b].type == OT_INTEGER && R[ins.c].type == OT_INTEGER) {
          R[ins.a].set_int(static_cast<SQInteger>(static_cast<uint32_t>(R[ins.b].i()) - static_cast<uint32_t>(R[ins.c].i())));
          break;
        }
        goto arith;
      OPCASE(MUL)
        if (R[ins.b].type == OT_INTEGER && R[ins.c].type == OT_INTEGER) {
          R[ins.a].set_int(static_cast<SQInteger>(static_cast<uint32_t>(R[ins.b].i()) * static_cast<uint32_t>(R[ins.c].i())));
          break;
        }
        goto arith;
      OPCASE(DIV)
      OPCASE(MOD)
      arith : SYNC_IP(); {
        Value a = R[ins.b], b = R[ins.c];
        Value r = vm_arith(v, ins.op - OP_ADD, a, b);
        RELOAD();
        R[ins.a] = std::move(r);
        break;
      }
      OPCASE(ADDI) {
        if (R[ins.b].type == OT_INTEGER) {
          uint32_t x = static_cast<uint32_t>(R[ins.b].i()), y = static_cast<uint32_t>(ins.arg);
          R[ins.a].set_int(static_cast<SQInteger>(ins.c ? x - y : x + y));
          break;
        }
        SYNC_IP();
        Value a = R[ins.b];
        Value r = vm_arith(v, ins.c ? 1 : 0, a, Value::integer(ins.arg));
        RELOAD();
        R[ins.a] = std::move(r);
        break;
      }
      OPCASE(BAND)
      OPCASE(BOR)
      OPCASE(BXOR)
      OPCASE(SHL)
      OPCASE(SHR)
      OPCASE(USHR) SYNC_IP(); {
        const Value &a = R[ins.b], &b = R[ins.c];
        if (a.type != OT_INTEGER || b.type != OT_INTEGER)
          throw_error(v, "bitwise op between '%s' and '%s'", type_name(a.type), type_name(b.type));
        uint32_t x = static_cast<uint32_t>(a.i()), y = static_cast<uint32_t>(b.i());
        int32_t r;
        switch (ins.op) {
          case OP_BAND: r = static_cast<int32_t>(x & y); break;
          case OP_BOR: r = static_cast<int32_t>(x | y); break;
          case OP_BXOR: r = static_cast<int32_t>(x ^ y); break;
          case OP_SHL: r = static_cast<int32_t>(x << (y & 31)); break;
          case OP_SHR: r = a.i() >> (y & 31); break;
          default: r = static_cast<int32_t>(x >> (y & 31)); break;
        }
        R[ins.a].set_int(r);
        break;
      }
      OPCASE(NEG) SYNC_IP(); {
        const Value &a = R[ins.b];
        if (a.type == OT_INTEGER) {
          R[ins.a].set_int(static_cast<SQInteger>(0u - static_cast<uint32_t>(a.i())));
          break;
        }
        if (a.type == OT_FLOAT) {
          R[ins.a].set_float(-a.f());
          break;
        }
        Value x = a, mm;
        if (get_metamethod(v, x, MT_UNM, mm)) {
          Value r = call_metamethod(v, mm, x, nullptr, 0);
          RELOAD();
          R[ins.a] = std::move(r);
          break;
        }
        throw_error(v, "attempt to negate a %s", type_name(x.type));
      }
      OPCASE(NOT) R[ins.a].set_bool(is_false(R[ins.b])); break;
      OPCASE(BNOT) SYNC_IP(); {
        const Value &a = R[ins.b];
        if (a.type != OT_INTEGER) throw_error(v, "attempt to perform a bitwise op on a %s", type_name(a.type));
        R[ins.a].set_int(~a.i());
        break;
      }
      OPCASE(EQ) SYNC_IP(); R[ins.a].set_bool(vm_equal(R[ins.b], R[ins.c])); break;
      OPCASE(NE) SYNC_IP(); R[ins.a].set_bool(!vm_equal(R[ins.b], R[ins.c])); break;
      OPCASE(LT)
      OPCASE(LE)
      OPCASE(GT)
      OPCASE(GE)
      OPCASE(CMP3) SYNC_IP(); {
        const Value &a0 = R[ins.b], &b0 = R[ins.c];
        int c;
        if (a0.type == OT_INTEGER && b0.type == OT_INTEGER) {
          c = a0.i() < b0.i() ? -1 : (a0.i() > b0.i() ? 1 : 0);
        } else {
          Value a = a0, b = b0;
          c = vm_compare(v, a, b);
          RELOAD();
        }
        Value r;
        switch (ins.op) {
          case OP_LT: r = Value::boolean(c < 0); break;
          case OP_LE: r = Value::boolean(c <= 0); break;
          case OP_GT: r = Value::boolean(c > 0); break;
          case OP_GE: r = Value::boolean(c >= 0); break;
          default: r = Value::integer(c); break;
        }
        R[ins.a] = std::move(r);
        break;
      }
      OPCASE(JMP) JUMP(); break;
      OPCASE(JMPF) SYNC_IP();
        if (is_false(R[ins.a])) JUMP();
        break;
      OPCASE(JMPT) SYNC_IP();
        if (!is_false(R[ins.a])) JUMP();
        break;
      OPCASE(JCMP) {
        const Value &x = R[ins.a], &y = R[ins.b];
        if (x.type == OT_INTEGER && y.type == OT_INTEGER) {
          if (int_jumps_carried(ins.c, x.i(), y.i())) JUMP();
          break;
        }
        SYNC_IP();
        bool r = compare_values(v, ins.c & 7, x, y);
        RELOAD();
        if (r == (((ins.c >> 3) & 1) != 0)) JUMP();
        break;
      }
      OPCASE(JCMPI) {
        const Value &x = R[ins.a];
        SQInteger yi = static_cast<int8_t>(ins.b);
        if (x.type == OT_INTEGER) {
          if (int_jumps_carried(ins.c, x.i(), yi)) JUMP();
          break;
        }
        SYNC_IP();
        bool r = compare_values(v, ins.c & 7, x, Value::integer(yi));
        RELOAD();
        if (r == (((ins.c >> 3) & 1) != 0)) JUMP();
        break;
      }
      OPCASE(STEPJCMP) {
        // A counted loop's step and test in one dispatch. The usual loop,
        // "i < n; i++" with integers, is tested first on its own.
        Value &x = R[ins.a];
        if (ins.c == 8 && x.type == OT_INTEGER && R[ins.b].type == OT_INTEGER) {
          SQInteger xi = static_cast<SQInteger>(static_cast<uint32_t>(x.i()) + 1u);
          x.set_payload(static_cast<uint32_t>(xi));
          if (xi < R[ins.b].i()) BACKJUMP();
          break;
        }
        if (x.type == OT_INTEGER && (ins.c & 32 || R[ins.b].type == OT_INTEGER)) {
          uint32_t xi = static_cast<uint32_t>(x.i());
          xi = ins.c & 16 ? xi - 1u : xi + 1u;
          x.set_payload(xi);
          SQInteger yi = ins.c & 32 ? static_cast<int8_t>(ins.b) : R[ins.b].i();
          if (int_jumps(ins.c, static_cast<SQInteger>(xi), yi)) BACKJUMP();
          break;
        }
        SYNC_IP();
        bool r = step_compare(v, f->base, ins);
        RELOAD();
        if (r == ((ins.c >> 3 & 1) != 0)) BACKJUMP();
        break;
      }
      OPCASE(NEWTABLE) SYNC_IP(); R[ins.a] = new_table(v, static_cast<uint32_t>(ins.arg)); break;
      OPCASE(NEWARRAY) SYNC_IP(); {
        Value a = new_array(v);
        a.as<ArrayObj>()->items.reserve(static_cast<size_t>(ins.arg));
        R[ins.a] = std::move(a);
        break;
      }
      OPCASE(APPEND) SYNC_IP();
        // Only a damaged compiled file can append to something else.
        if (R[ins.a].type != OT_ARRAY) throw_error(v, "invalid compiled script: append to a %s", type_name(R[ins.a].type));
        R[ins.a].as<ArrayObj>()->items.push_back(R[ins.b]);
        break;
      OPCASE(CLOSURE) SYNC_IP(); {
        FuncProto *np = f->proto->functions[static_cast<size_t>(ins.arg)].as<FuncProto>();
        Value c = make_closure(v, np, *f, ins.b);
        R[ins.a] = std::move(c);
        break;
      }
      OPCASE(CALL) SYNC_IP();
        CALL_BODY(ins.b + 1u, ins.arg == kCallDropsResult, 0)
      OPCASE(CALLL) SYNC_IP();
        CALL_BODY(call_frame(ins.arg), call_drops_result(ins.arg), target == static_cast<int32_t>(fbase) ? FF_IN_PLACE : 0)
      OPCASE(TAILCALL) SYNC_IP(); {
        CHECK_INTERRUPT();
        const Value &fn = R[ins.b];
        if (fn.type == OT_CLOSURE && !fn.as<ClosureObj>()->proto->generator && !(f->flags & (FF_GENERATOR | FF_CTOR)) &&
            (!(f->flags & FF_TRAPS) || v->traps.size() == f->ntraps)) {
          // Reuse the frame: move `this` and the arguments down to its base.
          uint32_t base = f->base;
          uint32_t src = base + call_frame(ins.arg);
          uint32_t nargs = ins.c;
          close_outers(v, base);
          Value fnv = fn;
          for (uint32_t i = 0; i < nargs; ++i) v->stack[base + i] = std::move(v->stack[src + i]);
          for (uint32_t i = base + nargs; i < f->top; ++i) v->stack[i].set_null();
          int32_t target = f->target;
          auto flags = static_cast<uint16_t>(f->flags & ~(FF_TRAPS | FF_TAILCALLS));
          const uint16_t calls = (f->flags & FF_TAILCALLS) ? f->tailcalls : 0;
          v->frames.pop_back();
          Value gen;
          setup_frame(v, fnv, base, nargs, target, flags, &gen);
          NEWFRAME();
          if (hooked(v)) {
            f->flags |= FF_TAILCALLS;
            f->tailcalls = calls == UINT16_MAX ? calls : static_cast<uint16_t>(calls + 1);
            debug_hook_event(v, 'c', first_line(f->proto));
            RELOAD();
          }
          break;
        }
        // Not reusable: a plain call into the frame's `this` slot, which the
        // RETURN that follows returns.
        const uint32_t fbase = f->base + call_frame(ins.arg);
        const int outcome = do_call(v, fn, fbase, ins.c, static_cast<int32_t>(fbase));
        if (outcome != OUT_OK) OUTCOME_EXIT(outcome);
        NEWFRAME();
        break;
      }
      OPCASE(PREPCALLK) SYNC_IP(); {
        int32_t enc;
        const Value &k = f->proto->literals[static_cast<size_t>(ins.arg)];
        const Value *x = nullptr;
        if (R[ins.b].type == OT_INSTANCE && cached_member(f->proto, ip, R[ins.b].as<InstanceObj>(), k, enc))
          x = instance_member(R[ins.b].as<InstanceObj>(), enc);
        else if (R[ins.b].type == OT_TABLE)
          x = cached_table_slot(f->proto, ip, R[ins.b].as<Table>(), k);
        else if (k.type == OT_STRING &&
                 (R[ins.b].type == OT_ARRAY || R[ins.b].type == OT_STRING || R[ins.b].type == OT_THREAD)) {
          // Methods of arrays, strings and threads (append, len, wakeup)
          // come from their default delegate.
          const Value &dd = R[ins.b].type == OT_ARRAY    ? v->ss->dd_array
                            : R[ins.b].type == OT_STRING ? v->ss->dd_string
                                                         : v->ss->dd_thread;
          if (dd.type == OT_TABLE) x = cached_table_slot(f->proto, ip, dd.as<Table>(), k);
        }
        if (x && x->type != OT_WEAKREF) {
          Value m = *x;
          R[ins.a + 1] = R[ins.b];
          R[ins.a] = std::move(m);
          break;
        }
      }
        [[fallthrough]];
      OPCASE(PREPCALL) SYNC_IP(); {
        Value k = ins.op == OP_PREPCALLK ? f->proto->literals[static_cast<size_t>(ins.arg)] : R[ins.c];
        Value o = R[ins.b];
        Value out;
        if (!(k.type == OT_STRING && fast_get_string(o, k, out))) {
          if (!vm_get(v, o, k, out, false, false)) index_error_k(v, k);
          RELOAD();
        }
        R[ins.a + 1] = std::move(o);
        R[ins.a] = std::move(out);
        break;
      }
      OPCASE(RETURN) SYNC_IP(); {
        if (!(f->flags & (FF_ROOT | FF_CTOR | FF_RESUMED | FF_TRAPS | FF_IN_PLACE)) && !v->openouters && !hooked(v)) {
          // Returning to a script frame of this loop with nothing to close,
          // unwind or report: resume the caller here. The target is a slot
          // of the caller below this frame (a call made in place, whose
          // target is the frame's first slot, takes the general path), so
          // the value moves straight there.
          if (f->target >= 0) {
            Value &to = v->stack[static_cast<size_t>(f->target)];
            if (ins.b) to = std::move(R[ins.a]);
            else to.set_null();
          }
          release_frame_slots(R, f->top - f->base);
          // Frames are contiguous: the caller's is the one below, which
          // spares the loop a reload of the frame stack's end.
          v->frames.pop_innermost(f);
          --f;
          v->top = f->top;
          R = v->stack.data() + f->base;
          ip = f->ip;
          break;
        }
        if (hooked(v)) {
          report_returns(v, f->proto->line_at(static_cast<uint32_t>(f->ip - f->proto->code.data() - 1)));
          RELOAD();
        }
        Value ret;
        // The frame is discarded: the value can be moved out unless a captured
        // cell still has to be closed over that slot.
        if (f->flags & FF_CTOR) ret = R[0];
        else if (ins.b) ret = v->openouters ? R[ins.a] : std::move(R[ins.a]);
        const uint16_t flags = f->flags;
        int32_t target = f->target;
        pop_frame(v);
        if (flags & FF_ROOT) {
          result = std::move(ret);
          return OUT_OK;
        }
        if (flags & FF_RESUMED) deliver_to_resumer(v, flags, target, std::move(ret), false);
        else if (target >= 0) v->stack[static_cast<size_t>(target)] = std::move(ret);
        NEWFRAME();
        break;
      }
      OPCASE(YIELD) SYNC_IP(); {
        GeneratorObj *g = (f->flags & FF_GENERATOR) ? f->gen : nullptr;
        if (!g) throw_error(v, "trying to yield a '%s',only genenerator can be yielded", type_name(f->closure.type));
        if (hooked(v)) {
          debug_hook_event(v, 'r', f->proto->line_at(static_cast<uint32_t>(f->ip - f->proto->code.data() - 1)));
          RELOAD();
        }
        Value ret;
        if (ins.b) ret = R[ins.a];
        uint32_t base = f->base;
        park_outers(v, g, base);
        g->stack.resize(f->proto->stacksize);
        for (uint32_t i = 0; i < f->proto->stacksize; ++i) g->stack[i] = std::move(v->stack[base + i]);
        g->pc = static_cast<uint32_t>(f->ip - f->proto->code.data());
        g->traps.assign(v->traps.begin() + f->ntraps, v->traps.end());
        v->traps.resize(f->ntraps);
        g->state = GEN_SUSPENDED;
        f->gen = nullptr;
        const uint16_t flags = f->flags;
        int32_t target = f->target;
        pop_frame(v);
        if (!(flags & FF_RESUMED)) {
          result = std::move(ret);
          return OUT_OK;
        }
        deliver_to_resumer(v, flags, target, std::move(ret), true);
        NEWFRAME();
        break;
      }
      OPCASE(RESUME) SYNC_IP(); {
        Value gv = R[ins.b];
        if (gv.type != OT_GENERATOR)
          throw_error(v, "trying to resume a '%s',only genenerator can be resumed", type_name(gv.type));
        Value out;
        const int outcome = resume_generator(v, gv.as<GeneratorObj>(), out, static_cast<int32_t>(f->base + ins.a), false);
        if (outcome != OUT_OK) OUTCOME_EXIT(outcome);
        RELOAD();
        R[ins.a] = std::move(out);
        break;
      }
      OPCASE(FOREACH) SYNC_IP(); {
        Value c = R[ins.a];
        if (c.type == OT_GENERATOR) {
          GeneratorObj *g = c.as<GeneratorObj>();
          if (g->state == GEN_DEAD) {
            ip += ins.arg;
            break;
          }
          Value out;
          advance_generator_index(R + ins.a + 1);
          const int outcome = resume_generator(v, g, out, static_cast<int32_t>(f->base + ins.a + 2), true);
          if (outcome != OUT_OK) OUTCOME_EXIT(outcome);
          RELOAD();
          if (g->state == GEN_DEAD) {
            // The loop's value variable outlives the loop in the closures
            // that captured it: it ends as null.
            R[ins.a + 2].set_null();
            ip += ins.arg;
            break;
          }
          store_generator_item(R + ins.a + 1, std::move(out));
          break;
        }
        Value it = R[ins.a + 3], k, val;
        bool more = vm_next(v, c, it, k, val);
        RELOAD();
        if (!more) {
          ip += ins.arg;
          break;
        }
        R[ins.a + 1] = std::move(k);
        R[ins.a + 2] = std::move(val);
        R[ins.a + 3] = std::move(it);
        break;
      }
      OPCASE(TYPEOF) SYNC_IP(); {
        Value x = R[ins.b];
        Value r = vm_typeof(v, x);
        RELOAD();
        R[ins.a] = std::move(r);
        break;
      }
      OPCASE(CLONE) SYNC_IP(); {
        Value x = R[ins.b];
        Value r = vm_clone(v, x);
        RELOAD();
        R[ins.a] = std::move(r);
        break;
      }
      OPCASE(INSTANCEOF) SYNC_IP(); {
        const Value &obj = R[ins.b], &c = R[ins.c];
        if (c.type != OT_CLASS)
          throw_error(v, "cannot apply instanceof between a %s and a %s", type_name(c.type), type_name(obj.type));
        bool r = obj.type == OT_INSTANCE && obj.as<InstanceObj>()->instance_of(c.as<ClassObj>());
        R[ins.a].set_bool(r);
        break;
      }
      OPCASE(IN) SYNC_IP(); R[ins.a].set_bool(vm_in(v, R[ins.b], R[ins.c])); break;
      OPCASE(CLASS) SYNC_IP(); {
        const bool has_base = (ins.arg & kClassHasBase) != 0;
        Value base = has_base ? R[ins.b] : Value();
        Value attrs = (ins.arg & kClassHasAttrs) ? R[ins.c] : Value();
        // A base expression that evaluates to null is an error too, not "no base".
        if (has_base && base.type != OT_CLASS) throw_error(v, "trying to inherit from a %s", type_name(base.type));
        ClassObj *c = vm_new_class(v, base.is_null() ? nullptr : base.as<ClassObj>(), attrs);
        Value cv = make_value(c);
        release_obj(c);
        RELOAD();
        R[ins.a] = std::move(cv);
        break;
      }
      OPCASE(THROW) SYNC_IP();
        v->lasterror = R[ins.a];
        v->error_reported = false;
        goto raise;
      OPCASE(PUSHTRAP) SYNC_IP(); {
        TrapInfo t;
        t.stackbase = f->base;
        t.target_pc = static_cast<uint32_t>((f->ip - f->proto->code.data()) + ins.arg);
        t.exreg = ins.a;
        t.ncalls = static_cast<uint32_t>(v->frames.size());
        if (!(f->flags & FF_TRAPS)) {
          f->ntraps = static_cast<uint32_t>(v->traps.size());
          f->flags |= FF_TRAPS;
        }
        v->traps.push_back(t);
        break;
      }
      OPCASE(POPTRAP) SYNC_IP();
        // Only the frame's own traps: ntraps is set by its first PUSHTRAP.
        if (!(f->flags & FF_TRAPS)) break;
        for (int i = 0; i < ins.b && v->traps.size() > f->ntraps; ++i) v->traps.pop_back();
        break;
      OPCASE(CLOSE) SYNC_IP(); close_outers(v, f->base + ins.a); break;
      OPCASE(GETBASE) R[ins.a] = f->closure.as<ClosureObj>()->base; break;
      OPCASE(LINE) SYNC_IP();
        debug_hook_event(v, 'l', ins.arg);
        RELOAD();
        break;
      default:
        // Compiled and loaded code is verified: no other opcode reaches here.
        __builtin_unreachable();
    }
    DISPATCH();
    goto *kDispatch[ins.op];
  }
raise:
  // The error in lasterror, raised by the instruction at the frame's ip: it
  // resumes at a trap of this entry or leaves it.
  if (!handle_error(v, entry)) return OUT_ERROR;
  NEWFRAME();
  DISPATCH();
  goto *kDispatch[ins.op];
#undef ins
#undef OPCASE
#undef DISPATCH
#undef CHECK_INTERRUPT
#undef JUMP_CHECKED
#undef JUMP
#undef BACKJUMP
#undef CALL_BODY
#undef OUTCOME_EXIT
#undef RELOAD
#undef NEWFRAME
#undef SYNC_IP
}
#pragma GCC diagnostic pop

}  // namespace sqe
