// The virtual machine: one SQVM per thread of execution, sharing a
// SharedState with its family. The interpreter loop passes a script's
// `throw`, an error a native returns and a thread's suspend back as values;
// errors raised inside the core operations are C++ exceptions of type
// ScriptError (the error value is in the VM's lasterror). Neither crosses
// the C API: every entry point catches them and returns SQ_ERROR.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

#include "object.h"
#include "opcodes.h"

namespace sqe {

struct ScriptError {};

enum FrameFlags : uint16_t {
  FF_ROOT = 1,       // leaving this frame returns from the interpreter loop
  FF_NATIVE = 2,     // a native function
  FF_GENERATOR = 4,  // running a generator body
  FF_RAISE = 8,      // entry made with "raise error" (error handler applies)
  FF_CTOR = 16,      // constructor run by a class call: the result is `this`
  // A generator frame that a thread's suspend moved into the loop of the
  // frame that resumed it: its yield and its return deliver the value there
  // (to target, or with FF_FOREACH as the next item of the foreach loop
  // whose value slot is target).
  FF_RESUMED = 32,
  FF_FOREACH = 64,
  // A generator body resumed after a yield: its stack infos give the line of
  // the instruction after the current one, as scripts written for this
  // language see in their error reports.
  FF_AFTER_YIELD = 128,
  // The frame pushed a trap (or holds a resumed generator's): ntraps is
  // valid, and its return takes the general path, which drops what the frame
  // left of them. A frame without the flag has no trap.
  FF_TRAPS = 256,
  // Tail calls reused the frame while a debug hook was set: tailcalls counts
  // them (without the flag the count is stale and means none).
  FF_TAILCALLS = 512,
  // The frame's result goes to its own first slot (a call made in place):
  // its return takes the general path, which releases the slots first.
  FF_IN_PLACE = 1024,
};

// 64 bytes, so that indexing the frame stack is a shift.
struct alignas(64) CallFrame {
  Value closure;          // OT_CLOSURE or OT_NATIVECLOSURE
  FuncProto *proto = nullptr;  // the closure's prototype (script frames)
  const Instr *ip = nullptr;
  uint32_t base = 0;      // stack index of slot 0 (this)
  uint32_t top = 0;       // first slot past the frame
  int32_t target = -1;    // absolute stack index of the result, -1: none
  uint32_t ntraps = 0;    // traps of the VM when the frame started (with FF_TRAPS)
  GeneratorObj *gen = nullptr;  // with FF_GENERATOR
  uint16_t flags = 0;
  // With FF_TAILCALLS: tail calls that reused the frame while a debug hook
  // was set; its return reports one event for each call it took.
  uint16_t tailcalls = 0;
};
static_assert(sizeof(CallFrame) == 64, "a frame is one cache line");

constexpr uint32_t kMaxStack = 1u << 22;     // slots per thread
constexpr uint32_t kMaxCallDepth = 1u << 20; // frames per thread

// The call frames of a thread. Slots past size() stay constructed with a
// null closure, so a push only fills in fields and a pop only drops the
// closure: both stay small enough to be inlined into the interpreter loop,
// which std::vector's growth path is not.
class FrameStack {
 public:
  FrameStack() = default;
  FrameStack(const FrameStack &) = delete;
  FrameStack &operator=(const FrameStack &) = delete;
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  CallFrame &back() { return data_[n_ - 1]; }
  CallFrame &operator[](size_t i) { return data_[i]; }
  CallFrame *begin() { return data_; }
  CallFrame *end() { return data_ + n_; }
  void reserve(size_t n) {
    if (cap_ < n) grow(n);
  }
  // Whether push_unchecked() may be used: the storage has room and the
  // depth stays within the thread's limit.
  bool has_room() const { return n_ < limit_; }
  // A frame to fill in (every field), in storage known to have room.
  __attribute__((always_inline)) CallFrame &push_unchecked() { return data_[n_++]; }
  void push_back(CallFrame &&f) {
    if (n_ == cap_) grow(cap_ * 2);
    data_[n_++] = std::move(f);
  }
  // Only the closure is dropped: whoever pushes a frame sets every field.
  __attribute__((always_inline)) void pop_back() { data_[--n_].closure.set_null(); }
  // The same, given the innermost frame.
  __attribute__((always_inline)) void pop_innermost(CallFrame *innermost) {
    innermost->closure.set_null();
    --n_;
  }
  void swap(FrameStack &o) {
    slots_.swap(o.slots_);
    std::swap(data_, o.data_);
    std::swap(n_, o.n_);
    std::swap(cap_, o.cap_);
    std::swap(limit_, o.limit_);
  }

 private:
  __attribute__((noinline)) void grow(size_t n) {
    slots_.resize(n < 32 ? 32 : n);
    data_ = slots_.data();
    cap_ = slots_.size();
    limit_ = cap_ < kMaxCallDepth ? cap_ : kMaxCallDepth;
  }
  std::vector<CallFrame> slots_;
  CallFrame *data_ = nullptr;
  size_t n_ = 0;
  size_t cap_ = 0;
  size_t limit_ = 0;
};

// Interrupting a host call from another thread. The interpreter tests one
// process-wide count of pending requests at every call and every backward
// jump, a single load while nothing is pending; when some request is
// pending, check_interrupt raises the error in the call it names (and drops a
// request whose call has ended).
extern std::atomic<int> g_pending_interrupts;
inline bool interrupt_pending() { return g_pending_interrupts.load(std::memory_order_relaxed) != 0; }
void check_interrupt(SQVM *v);
// Stores the request for the call with that serial; false when it no longer runs.
bool request_interrupt(SharedState *ss, uint32_t serial);
// The family's host call begins or ends (its nesting leaves or returns to 0).
void begin_host_call(SharedState *ss);
void end_host_call(SharedState *ss);

constexpr int kMaxNativeNesting = 100;
// Each thread counts its own nesting, but they all share the native stack:
// threads calling or waking threads are bounded by the family's total.
constexpr int kMaxFamilyNesting = 300;

}  // namespace sqe

// SQGCObject stays the only base: the C API promises hosts that a thread
// value's reference and the VM handle are the same address.
struct SQVM final : SQGCObject {
  sqe::SharedState *ss;
  std::vector<sqe::Value> stack;
  uint32_t stack_slots = 0;  // stack.size(), kept for the call's room check
  size_t charged = 0;        // bytes charged to the family for the thread and its stack
  uint32_t top = 0;        // first free slot
  uint32_t stackbase = 0;  // base of the current API frame
  sqe::FrameStack frames;
  std::vector<sqe::TrapInfo> traps;
  sqe::Value roottable;
  sqe::Value errorhandler;
  sqe::Value debughook;
  SQDEBUGHOOK nativedebughook = nullptr;
  bool has_hook = false;  // either hook is set: tested on every call and return
  sqe::Value lasterror;
  bool error_reported = false;  // a generator's loop reported lasterror to its resumer's entry
  sqe::OuterObj *openouters = nullptr;  // sorted by stack index, highest first
  SQUserPointer foreignptr = nullptr;
  int nesting = 0;  // active natives + nested interpreter loops
  int generator_loops = 0;  // the nested loops that run generator bodies
  int metamethods = 0;      // metamethod calls in progress
  int state = SQ_VMSTATE_IDLE;
  bool in_debughook = false;
  // Suspension bookkeeping for threads.
  int32_t suspend_target = -1;  // where the value passed to wakeup goes
  uint32_t suspend_entry_frames = 0;
  uint32_t suspend_restore_top = 0;  // stack top once the suspended entry returns
  sqe::Value suspendval;  // value handed out by suspend()

  SQVM(sqe::SharedState *s);
  ~SQVM() override;
  void traverse(GCVisitFn fn, void *ctx) override;
  void clear_refs() override;

  sqe::Value &at(SQInteger idx) {
    return idx >= 0 ? stack[stackbase + static_cast<uint32_t>(idx) - 1] : stack[top + idx];
  }
  uint32_t abs_index(SQInteger idx) const {
    return idx >= 0 ? stackbase + static_cast<uint32_t>(idx) - 1 : static_cast<uint32_t>(static_cast<SQInteger>(top) + idx);
  }
  void ensure(uint32_t n);  // at least n slots in the vector
  // After a host call: a stack a deep recursion left large shrinks back, so
  // its memory returns to the family's account.
  void trim_stack();
  void set_debughook(const sqe::Value &script_hook, SQDEBUGHOOK native_hook) {
    debughook = script_hook;
    nativedebughook = native_hook;
    has_hook = !debughook.is_null() || nativedebughook;
  }
  void push(const sqe::Value &v) {
    if (top >= stack.size()) ensure(top + 1);
    stack[top++] = v;
  }
  void push(sqe::Value &&v) {
    if (top >= stack.size()) ensure(top + 1);
    stack[top++] = std::move(v);
  }
  void pop(uint32_t n = 1) {
    while (n-- && top > 0) stack[--top].set_null();
  }
};

namespace sqe {

// ---- errors
[[noreturn]] void throw_error(SQVM *v, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void throw_value(SQVM *v, const Value &e);
// Sets the error as throw_error does, for code that returns it instead.
void set_error(SQVM *v, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void set_error_v(SQVM *v, const char *fmt, va_list ap) __attribute__((format(printf, 2, 0)));
std::string printable(const Value &v);  // key/value text of index and compare errors

// ---- core operations (may throw ScriptError)
bool vm_get(SQVM *v, const Value &obj, const Value &key, Value &out, bool raw, bool rootfallback);
void vm_set(SQVM *v, const Value &obj, const Value &key, const Value &val, bool rootfallback);
void vm_newslot(SQVM *v, const Value &obj, const Value &key, const Value &val, bool bstatic);
Value vm_delete(SQVM *v, const Value &obj, const Value &key);
Value vm_arith(SQVM *v, int op, const Value &a, const Value &b);
int vm_compare(SQVM *v, const Value &a, const Value &b);  // <0, 0, >0
bool vm_equal(const Value &a, const Value &b);
Value vm_tostring(SQVM *v, const Value &o);
Value vm_typeof(SQVM *v, const Value &o);
Value vm_clone(SQVM *v, const Value &o);
bool vm_in(SQVM *v, const Value &key, const Value &obj);
void vm_newmember(SQVM *v, ClassObj *c, const Value &key, const Value &val, const Value &attrs,
                  bool bstatic, bool raw);
Value vm_create_instance(SQVM *v, ClassObj *c);
ClassObj *vm_new_class(SQVM *v, ClassObj *base, const Value &attrs);
bool get_metamethod(SQVM *v, const Value &obj, Metamethod mm, Value &out);
// Iteration step for foreach and sq_next: `iter` is the state (null to start).
bool vm_next(SQVM *v, const Value &obj, Value &iter, Value &key, Value &val);
Value default_delegate(SQVM *v, const Value &o);

// ---- calls
// Calls func with nargs values at stack[argbase..] (this first). Returns false
// on error (lasterror holds it). The result goes to `result`.
bool vm_call(SQVM *v, const Value &func, uint32_t argbase, uint32_t nargs, Value &result,
             bool raiseerror);
// Like vm_call but raises the error into the running interpreter.
Value vm_call_throw(SQVM *v, const Value &func, const Value *args, uint32_t nargs);
// Calls a metamethod with this = obj and the given arguments.
Value call_metamethod(SQVM *v, const Value &mm, const Value &obj, const Value *args, uint32_t nargs);
void call_error_handler(SQVM *v, const Value &err);
Value make_closure(SQVM *v, FuncProto *p, const CallFrame &f, uint32_t defbase);
void close_outers(SQVM *v, uint32_t from);
bool wakeup_thread(SQVM *caller, SQVM *thread, const Value &val, Value &result, bool raiseerror);
bool start_thread(SQVM *caller, SQVM *thread, uint32_t argbase, uint32_t nargs, Value &result);

// ---- objects
Value new_string(SQVM *v, const char *s, SQInteger len = -1);
Value new_table(SQVM *v, uint32_t cap = 0);
Value new_array(SQVM *v, size_t n = 0);
Value new_native(SQVM *v, SQFUNCTION f, const char *name, SQInteger nparams, const char *mask);
bool compile_typemask(const char *mask, std::vector<uint32_t> &out);
SQVM *new_thread(SQVM *friendvm);

// ---- libraries and tools
void register_baselib(SQVM *v, Table *root);
void init_default_delegates(SQVM *v);
// Compiles source text; pushes nothing. Returns null Value on failure with
// lasterror set (and the compiler handler called if raiseerror).
Value compile_source(SQVM *v, const char *src, size_t len, const char *sourcename, bool raiseerror);

// ---- collector
SQInteger collect_garbage(SQVM *v, std::vector<Value> *resurrect);
void close_family(SQVM *v);

}  // namespace sqe
