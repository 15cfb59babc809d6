// Heap objects of the engine and the state a VM family shares.
//
// Every heap object derives from SQGCObject and is reference counted. All
// objects that can hold references to other objects (everything except
// strings) are linked into their family's object list so that the cycle
// collector (gc.cpp) and sq_close can find them. Objects are single-threaded:
// only the OS thread currently running the family may touch them.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "value.h"

namespace sqe {
struct SharedState;
struct WeakRefObj;
struct Table;

// Every family keeps an account of the memory its objects hold: objects and
// the blocks they own (string bytes, table nodes, array items, stacks) are
// charged when they are made or grow and refunded when they shrink or die.
// While the family runs code (a call, a native), a charge that takes the
// account past its cap fails with std::bad_alloc, which scripts see as the
// error "out of memory"; the host's own calls are never refused, so the
// account may stand above the cap until script code frees memory again.
void charge_memory(SharedState *ss, size_t n);
void refund_memory(SharedState *ss, size_t n) noexcept;
// Moves a charge between two accounts (either may be null: uncharged).
void transfer_memory(SharedState *from, SharedState *to, size_t n) noexcept;
}  // namespace sqe

// Visitor used by the collector to walk an object's outgoing references.
using GCVisitFn = void (*)(SQGCObject *child, void *ctx);

struct SQGCLink {
  SQGCLink *prev = nullptr;
  SQGCLink *next = nullptr;
};

struct SQGCObject : SQGCLink {
  uint32_t refcount = 0;
  SQObjectType otype;
  sqe::WeakRefObj *weak = nullptr;  // the single weak reference to this object
  int32_t gcrefs = 0;               // scratch for the collector
  bool gcmarked = false;

  explicit SQGCObject(SQObjectType t) : otype(t) {}
  SQGCObject(const SQGCObject &) = delete;
  SQGCObject &operator=(const SQGCObject &) = delete;
  virtual ~SQGCObject();
  // Calls fn for every reference-counted object this one refers to.
  virtual void traverse(GCVisitFn, void *) {}
  // Drops every outgoing reference (the collector breaks cycles with it).
  virtual void clear_refs() {}
  // Release hooks; runs once, before the weak reference is cleared.
  virtual void finalize() {}

  void link_into(sqe::SharedState *ss);
  void unlink();
};

namespace sqe {

inline void addref_obj(GCObject *o) { ++o->refcount; }
inline void release_obj(GCObject *o) {
  if (--o->refcount == 0) destroy_object(o);
}

template <class T>
Value make_value(T *o) {
  return Value::object(o->otype, o);
}

// ---------------------------------------------------------------- strings
struct StringTable;

struct StringObj final : GCObject {
  StringTable *owner;
  StringObj *chain = nullptr;  // intern bucket chain
  SQHash hash;
  SQInteger len;
  char *data;  // zero-terminated bytes, stored right after the object

  // Allocates the object and its bytes in one block.
  static StringObj *create(StringTable *t, const char *s, SQInteger n, SQHash h);
  // Allocates room for n bytes the caller writes into data before handing
  // the string to StringTable::intern_filled (joined strings are written
  // in place, without a buffer in between).
  static StringObj *create_unfilled(StringTable *t, SQInteger n);
  static void operator delete(void *p) { std::free(p); }
  ~StringObj() override;
  const char *c_str() const { return data; }

 private:
  StringObj(StringTable *t, SQInteger n, SQHash h);
};

SQHash hash_bytes(const char *s, SQInteger len);

struct StringTable {
  SharedState *ss = nullptr;  // the family the strings are charged to
  std::vector<StringObj *> buckets;
  size_t count = 0;
  StringTable() : buckets(256, nullptr) {}
  StringObj *intern(const char *s, SQInteger len);
  // Interns a string from create_unfilled: returns it, or the equal string
  // already interned (and then frees it).
  StringObj *intern_filled(StringObj *fresh);
  void remove(StringObj *s);
  void grow();

 private:
  StringObj *find(const char *s, SQInteger len, SQHash h) const;
  StringObj *insert(StringObj *ns);
};

// ---------------------------------------------------------------- tables
struct TableNode {
  Value key;
  Value val;
  TableNode *next = nullptr;
};

// A table with the node layout and insertion order described in the engine's
// README (power-of-two node array, chained by main position, free cursor that
// moves downward).
struct Table final : GCObject {
  SharedState *ss;  // charged for the table and its nodes
  TableNode *nodes = nullptr;
  uint32_t size = 0;
  uint32_t count = 0;
  TableNode *freecursor = nullptr;
  Table *delegate = nullptr;  // owned reference

  explicit Table(SharedState *ss, uint32_t capacity = 0);
  ~Table() override;
  void traverse(GCVisitFn fn, void *ctx) override;
  void clear_refs() override;

  TableNode *find(const Value &key) const;
  bool get(const Value &key, Value &out) const;
  // Creates or overwrites. The key must not be null.
  void set(const Value &key, const Value &val);
  // Overwrites an existing slot only.
  bool set_existing(const Value &key, const Value &val);
  bool remove(const Value &key);
  void clear();
  // Iteration: returns the next occupied node index >= from, or -1.
  int next_index(int from) const;
  Table *clone() const;  // in the same family
  void set_delegate(Table *d);

 private:
  void rebuild(uint32_t newsize);
  // Replaces the node array with n empty nodes; the old one is returned for
  // the caller to delete (with free_nodes) once the table is consistent.
  // Only a growing table's charge may be refused.
  TableNode *alloc_nodes(uint32_t n, bool growing);
  void free_nodes(TableNode *old, uint32_t n);
  TableNode *main_position(const Value &key) const;
  TableNode *take_free();
  void insert_new(const Value &key, const Value &val);
};

SQHash hash_value(const Value &v);

// ---------------------------------------------------------------- arrays
// The items of an array: a vector of values that grows with realloc. A value
// holds nothing that points into itself, so its bytes may move; realloc then
// moves a large block's pages (mremap) instead of copying them into fresh
// memory, which an array filled by appending would otherwise touch twice.
class ValueArray {
 public:
  ValueArray() = default;
  // Items charged to acct (null: uncharged, for temporary copies).
  explicit ValueArray(SharedState *acct, size_t n = 0) : acct_(acct) { resize(n); }
  ValueArray(const ValueArray &o) { append_copies(o.begin(), o.end()); }
  ValueArray(ValueArray &&o) noexcept { swap(o); }
  ValueArray &operator=(const ValueArray &o) {
    if (this != &o) assign(o.begin(), o.end());
    return *this;
  }
  ValueArray &operator=(ValueArray &&o) noexcept {
    ValueArray(std::move(o)).swap(*this);
    return *this;
  }
  ValueArray &operator=(const std::vector<Value> &o) {
    assign(o.data(), o.data() + o.size());
    return *this;
  }
  ~ValueArray();

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  SharedState *account() const { return acct_; }
  Value *data() { return data_; }
  Value *begin() { return data_; }
  Value *end() { return data_ + size_; }
  const Value *begin() const { return data_; }
  const Value *end() const { return data_ + size_; }
  Value &operator[](size_t i) { return data_[i]; }
  const Value &operator[](size_t i) const { return data_[i]; }
  Value &back() { return data_[size_ - 1]; }

  void push_back(const Value &x) {
    if (size_ == cap_) {
      Value keep = x;  // x may be an item of this array
      grow(size_ + 1);
      new (data_ + size_) Value(std::move(keep));
    } else {
      new (data_ + size_) Value(x);
    }
    ++size_;
  }
  void push_back(Value &&x) {
    if (size_ == cap_) {
      Value keep = std::move(x);
      grow(size_ + 1);
      new (data_ + size_) Value(std::move(keep));
    } else {
      new (data_ + size_) Value(std::move(x));
    }
    ++size_;
  }
  void pop_back() { data_[--size_].~Value(); }
  void clear() { truncate(0); }
  void reserve(size_t n) {
    if (n > cap_) grow(n);
  }
  void resize(size_t n);
  void assign(const Value *first, const Value *last);
  Value *insert(Value *pos, const Value &x);
  Value *insert(Value *pos, const Value *first, const Value *last);
  Value *erase(Value *pos);
  // The blocks change owners; each account is charged for what it now holds.
  void swap(ValueArray &o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    std::swap(cap_, o.cap_);
    if (acct_ != o.acct_) {
      transfer_memory(o.acct_, acct_, cap_ * sizeof(Value));
      transfer_memory(acct_, o.acct_, o.cap_ * sizeof(Value));
    }
  }

 private:
  void grow(size_t at_least);   // capacity for at_least items (doubling)
  void truncate(size_t n);      // destroys the items from n on
  void append_copies(const Value *first, const Value *last);

  Value *data_ = nullptr;
  uint32_t size_ = 0;  // an array holds at most 2^32 - 1 items
  uint32_t cap_ = 0;
  SharedState *acct_ = nullptr;
};

struct ArrayObj final : GCObject {
  ValueArray items;
  explicit ArrayObj(SharedState *ss, size_t n = 0);
  ~ArrayObj() override;
  void traverse(GCVisitFn fn, void *ctx) override;
  void clear_refs() override;
};

// ---------------------------------------------------------------- userdata
struct UserDataObj final : GCObject {
  SharedState *ss;
  Table *delegate = nullptr;
  SQUserPointer typetag = nullptr;
  SQRELEASEHOOK hook = nullptr;
  SQInteger size;
  alignas(8) unsigned char *payload;
  UserDataObj(SharedState *ss, SQInteger sz);
  ~UserDataObj() override;
  void traverse(GCVisitFn fn, void *ctx) override;
  void clear_refs() override;
  void finalize() override;
};

// ---------------------------------------------------------------- weak refs
struct WeakRefObj final : GCObject {
  GCObject *target;      // not owned; cleared when the target dies
  SQObjectType ttype;    // type code of the target
  WeakRefObj(SharedState *ss, GCObject *t);
  ~WeakRefObj() override;
  Value get() const {
    if (!target) return Value();
    return Value::object(ttype, target);
  }
};

// Returns the object's weak reference (created on first use).
Value get_weakref(SharedState *ss, const Value &v);

// A weak reference stored in a slot, element or field reads as its target.
inline Value deref_weak(const Value &x) {
  if (x.type == OT_WEAKREF) return x.as<WeakRefObj>()->get();
  return x;
}

// ---------------------------------------------------------------- functions
struct Instr {
  uint8_t op;
  uint8_t a;
  uint8_t b;
  uint8_t c;
  int32_t arg;
};

struct LocalVarInfo {
  Value name;
  uint32_t start_pc;  // first instruction where the variable is live
  uint32_t end_pc;    // one past the last
  uint32_t slot;
};

struct LineInfo {
  uint32_t pc;
  int32_t line;
};

// How a closure obtains one captured variable when it is created.
struct OuterInfo {
  Value name;
  bool from_local;  // true: a stack slot of the creating frame; false: its outer
  uint32_t index;
};

// Per-instruction cache of an instance member lookup: valid while the
// class's serial is unchanged.
struct MemberCache {
  uint64_t serial = 0;
  int32_t enc = 0;
};

struct FuncProto final : GCObject {
  SharedState *ss;  // charged for the prototype and for the closures made of it
  std::vector<Instr> code;
  std::vector<MemberCache> icache;  // one entry per instruction
  std::vector<Value> literals;
  std::vector<Value> functions;  // nested prototypes (OT_FUNCPROTO)
  std::vector<Value> params;     // parameter names, "this" first
  std::vector<OuterInfo> outers;
  std::vector<LocalVarInfo> locals;
  std::vector<LineInfo> lines;
  std::vector<uint32_t> defaultparams;  // parameter slots that have defaults
  Value name;
  Value source;
  uint32_t nparams = 1;  // including this (and vargv if varargs)
  uint32_t stacksize = 2;
  bool varargs = false;
  bool generator = false;

  explicit FuncProto(SharedState *ss);
  ~FuncProto() override;
  void traverse(GCVisitFn fn, void *ctx) override;
  void clear_refs() override;
  int line_at(uint32_t pc) const;
};

struct OuterObj final : GCObject {
  SQVM *vm;          // owner of the stack slot while open
  int32_t stackidx;  // index into vm's stack while open
  Value closed;
  bool open = true;
  OuterObj *next_open = nullptr;
  OuterObj(SharedState *ss, SQVM *v, int32_t idx);
  ~OuterObj() override;
  Value &ref();
  void traverse(GCVisitFn fn, void *ctx) override;
  void clear_refs() override;
};

struct ClassObj;

struct ClosureObj final : GCObject {
  FuncProto *proto;  // owned reference
  std::vector<Value> outers;    // OT_OUTER values
  std::vector<Value> defaults;  // evaluated default parameter values
  Value env;                    // weak ref to the bound `this`, or null
  Value base;                   // class the method was defined in (for `base`)
  // The argument count (this included) of a call that needs no preparation
  // beyond a new frame: no varargs, defaults, generator or bound environment.
  // 0 when every call needs preparing.
  uint32_t plain_nargs;
  ClosureObj(SharedState *ss, FuncProto *p);
  void bind_env(const Value &weak_env) {
    env = weak_env;
    plain_nargs = 0;
  }
  ~ClosureObj() override;
  void traverse(GCVisitFn fn, void *ctx) override;
  void clear_refs() override;
};

struct NativeClosureObj final : GCObject {
  SharedState *ss;
  SQFUNCTION fn;
  std::vector<Value> freevars;
  std::vector<uint32_t> typecheck;  // raw type bit masks per parameter
  SQInteger nparamscheck = 0;
  Value name;
  Value env;
  // The array default method append (push): CALL runs it in place, since it
  // sits in the hottest loops. Never set on a copy (`sq_bindenv` makes
  // one), so such a closure has no environment.
  bool appends_to_array = false;
  NativeClosureObj(SharedState *ss, SQFUNCTION f);
  ~NativeClosureObj() override;
  void traverse(GCVisitFn fn, void *ctx) override;
  void clear_refs() override;
};

// ---------------------------------------------------------------- classes
enum Metamethod {
  MT_ADD, MT_SUB, MT_MUL, MT_DIV, MT_MODULO, MT_UNM, MT_TYPEOF, MT_GET, MT_SET,
  MT_NEWSLOT, MT_DELSLOT, MT_TOSTRING, MT_NEWMEMBER, MT_INHERITED, MT_CMP, MT_CALL,
  MT_CLONED, MT_NEXTI, MT_COUNT
};
extern const char *const kMetamethodNames[MT_COUNT];

// Member table entries are integers: index << 2 | kind.
enum MemberKind { MK_FIELD = 1, MK_METHOD = 2, MK_STATIC = 3 };

struct ClassObj final : GCObject {
  SharedState *ss;  // charged for the class and for its instances
  Value base;     // OT_CLASS or null
  Value members;  // OT_TABLE: name -> encoded member
  std::vector<Value> defaults;       // field default values
  std::vector<Value> field_attrs;
  std::vector<Value> methods;        // methods and statics
  std::vector<Value> method_attrs;
  Value metamethods[MT_COUNT];
  Value attributes;
  SQUserPointer typetag = nullptr;
  SQRELEASEHOOK hook = nullptr;
  SQInteger udsize = 0;
  bool locked = false;
  int32_t ctor_index = -1;  // index into methods, or -1
  uint64_t serial;          // changes whenever the member table changes

  ClassObj(SharedState *ss, ClassObj *basecls);
  ~ClassObj() override;
  void traverse(GCVisitFn fn, void *ctx) override;
  void clear_refs() override;
  void finalize() override;
  Table *member_table() const { return members.as<Table>(); }
  void members_changed();
  // Reads a member as seen from the class (fields give their default).
  bool get_member(const Value &key, Value &out) const;
  void lock();
};

struct InstanceObj final : GCObject {
  ClassObj *cls;  // owned reference
  std::vector<Value> fields;
  SQUserPointer up = nullptr;
  SQRELEASEHOOK hook = nullptr;
  unsigned char *udmem = nullptr;
  Value hostvalue;  // held for the host (sq_setinstancehostvalue); not a field
  InstanceObj(SharedState *ss, ClassObj *c);
  ~InstanceObj() override;
  void traverse(GCVisitFn fn, void *ctx) override;
  void clear_refs() override;
  void finalize() override;
  bool instance_of(const ClassObj *c) const;
};

// ---------------------------------------------------------------- generators
struct CallFrame;
struct TrapInfo {
  uint32_t stackbase;  // frame base when the trap was set
  uint32_t target_pc;
  uint8_t exreg;
  uint32_t ncalls;  // call-stack depth at push
};

enum GeneratorState { GEN_SUSPENDED, GEN_RUNNING, GEN_DEAD };

struct GeneratorObj final : GCObject {
  SharedState *ss;
  size_t charged;             // bytes charged for the generator and its saved frame
  Value closure;              // OT_CLOSURE
  std::vector<Value> stack;   // saved frame slots (slot 0 = this)
  std::vector<TrapInfo> traps;
  // Cells of its locals that closures captured, closed while it is suspended
  // (their stackidx then is the slot within the frame); reopened on resume.
  std::vector<Value> outers;
  uint32_t pc = 0;
  GeneratorState state = GEN_SUSPENDED;
  GeneratorObj(SharedState *ss, const Value &closure);
  ~GeneratorObj() override;
  void traverse(GCVisitFn fn, void *ctx) override;
  void clear_refs() override;
};

// ---------------------------------------------------------------- shared state
struct SharedState {
  // The memory account (first, so that it outlives every other member, whose
  // strings are refunded as they go).
  size_t mem_used = 0;
  size_t mem_limit = SIZE_MAX;
  // Set while the error handler reports an error: it may go past the cap by
  // an eighth, so that the report of an "out of memory" can be made.
  bool mem_reporting = false;
  SQGCLink objects;  // sentinel of the collectable object list
  StringTable strings;
  Value registry;
  Value consttable;
  Value metanames[MT_COUNT];
  Value str_constructor;
  Value str_this;
  Value str_vargv;
  Value str_out_of_memory;  // made in advance: reporting the error allocates nothing
  // Default delegates by type.
  Value dd_table, dd_array, dd_string, dd_number, dd_closure, dd_generator, dd_thread,
      dd_class, dd_instance, dd_weakref;
  SQPRINTFUNCTION printfn = nullptr;
  SQPRINTFUNCTION errorfn = nullptr;
  SQCOMPILERERROR compilererror = nullptr;
  bool debuginfo = false;
  bool notifyall = false;
  bool closing = false;
  int nesting = 0;  // nested loops and natives of all the family's VMs together
  // A call the host makes while the family runs nothing gets a serial number,
  // published while it runs (0: none runs) so that another thread may ask it
  // to stop (interrupt_call: the serial asked, 0: none). See vm.h.
  std::atomic<uint32_t> running_call{0};
  std::atomic<uint32_t> interrupt_call{0};
  uint32_t last_call_serial = 0;
  std::unordered_map<GCObject *, uint32_t> hostrefs;
  SQVM *rootvm = nullptr;
  std::vector<char> scratch;
  uint64_t next_class_serial = 1;

  SharedState();
  ~SharedState();
  Value str(const char *s, SQInteger len = -1) {
    if (len < 0) len = static_cast<SQInteger>(std::strlen(s));
    return make_value(strings.intern(s, len));
  }
};

inline StringObj *str_of(const Value &v) { return v.as<StringObj>(); }

[[noreturn]] void refuse_memory(SharedState *ss, size_t n);

inline void charge_memory(SharedState *ss, size_t n) {
  if (!ss) return;
  ss->mem_used += n;
  if (__builtin_expect(ss->mem_used > ss->mem_limit, 0) && ss->nesting > 0) {
    const size_t reporting_margin = ss->mem_reporting ? ss->mem_limit / 8 : 0;
    if (ss->mem_used - ss->mem_limit > reporting_margin) refuse_memory(ss, n);
  }
}

inline void refund_memory(SharedState *ss, size_t n) noexcept {
  if (ss) ss->mem_used -= n < ss->mem_used ? n : ss->mem_used;
}

inline void transfer_memory(SharedState *from, SharedState *to, size_t n) noexcept {
  refund_memory(from, n);
  if (to) to->mem_used += n;
}

const char *type_name(SQObjectType t);

}  // namespace sqe
