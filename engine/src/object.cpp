// Object lifetime: reference-count release queue, object constructors and
// destructors, weak references, classes and instances.
#include "object.h"

#include <cstdlib>
#include <mutex>
#include <new>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

// Objects whose count reached zero wait here; draining is iterative so that a
// long chain of objects is released without deep native recursion. The queue
// is chained through the objects' own list links (a queued object has left its
// family's list), so the per-thread state is two plain words: it has no
// destructor and stays valid while static objects release at exit. Families
// on different threads each drain their own queue.
namespace {
thread_local SQGCObject *t_pending = nullptr;
thread_local bool t_draining = false;

void destroy_now(SQGCObject *x) {
  // A hook may resurrect nothing: the count stays zero while it runs.
  ++x->refcount;
  x->finalize();
  if (x->weak) {
    x->weak->target = nullptr;
    x->weak = nullptr;
  }
  --x->refcount;
  delete x;
}
}  // namespace

SQGCObject::~SQGCObject() { unlink(); }

void SQGCObject::link_into(sqe::SharedState *ss) {
  SQGCLink *head = &ss->objects;
  next = head->next;
  prev = head;
  head->next->prev = this;
  head->next = this;
}

void SQGCObject::unlink() {
  if (prev) {
    prev->next = next;
    next->prev = prev;
    prev = next = nullptr;
  }
}

namespace sqe {

void refuse_memory(SharedState *ss, size_t n) {
  ss->mem_used -= n;
  throw std::bad_alloc();
}

void destroy_object(GCObject *o) {
  if (t_draining) {
    // Strings refer to nothing, so freeing one cannot recurse.
    if (o->otype == OT_STRING) {
      destroy_now(o);
      return;
    }
    o->unlink();
    o->next = t_pending;
    t_pending = o;
    return;
  }
  t_draining = true;
  destroy_now(o);
  while (t_pending) {
    GCObject *x = t_pending;
    t_pending = static_cast<GCObject *>(x->next);
    x->next = nullptr;
    destroy_now(x);
  }
  t_draining = false;
}

const char *const kMetamethodNames[MT_COUNT] = {
    "_add", "_sub", "_mul", "_div", "_modulo", "_unm", "_typeof", "_get", "_set",
    "_newslot", "_delslot", "_tostring", "_newmember", "_inherited", "_cmp", "_call",
    "_cloned", "_nexti"};

const char *type_name(SQObjectType t) {
  switch (t) {
    case OT_NULL: return "null";
    case OT_INTEGER: return "integer";
    case OT_FLOAT: return "float";
    case OT_BOOL: return "bool";
    case OT_STRING: return "string";
    case OT_TABLE: return "table";
    case OT_ARRAY: return "array";
    case OT_USERDATA: return "userdata";
    case OT_CLOSURE: return "function";
    case OT_NATIVECLOSURE: return "function";
    case OT_GENERATOR: return "generator";
    case OT_USERPOINTER: return "userdata";
    case OT_THREAD: return "thread";
    case OT_FUNCPROTO: return "function";
    case OT_CLASS: return "class";
    case OT_INSTANCE: return "instance";
    case OT_WEAKREF: return "weakref";
    case OT_OUTER: return "outer";
  }
  return "unknown";
}

// ---------------------------------------------------------------- strings
// Mixes in the first len / step bytes, where step grows with the length, so
// a long string costs about 32 steps (every interned string is hashed).
SQHash hash_bytes(const char *s, SQInteger len) {
  const auto n = static_cast<uint32_t>(len);
  uint32_t h = n;
  const uint32_t count = n / ((n >> 5) | 1u);
  const auto *p = reinterpret_cast<const signed char *>(s);
  auto mix = [&h](signed char byte) {
    const uint32_t c = static_cast<uint16_t>(static_cast<int16_t>(byte));
    h = h ^ ((h << 5) + (h >> 2) + c);
  };
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    mix(p[i]);
    mix(p[i + 1]);
    mix(p[i + 2]);
    mix(p[i + 3]);
  }
  for (; i < count; ++i) mix(p[i]);
  return h;
}

StringObj::StringObj(StringTable *t, SQInteger n, SQHash h) : GCObject(OT_STRING), owner(t), hash(h), len(n) {
  data = reinterpret_cast<char *>(this + 1);
}

StringObj *StringObj::create_unfilled(StringTable *t, SQInteger n) {
  const size_t bytes = sizeof(StringObj) + static_cast<size_t>(n) + 1;
  charge_memory(t->ss, bytes);
  void *mem = std::malloc(bytes);
  if (!mem) {
    refund_memory(t->ss, bytes);
    throw std::bad_alloc();
  }
  StringObj *o = new (mem) StringObj(t, n, 0);
  o->data[n] = 0;
  return o;
}

StringObj *StringObj::create(StringTable *t, const char *s, SQInteger n, SQHash h) {
  StringObj *o = create_unfilled(t, n);
  if (n) std::memcpy(o->data, s, static_cast<size_t>(n));
  o->hash = h;
  return o;
}

StringObj::~StringObj() {
  owner->remove(this);
  refund_memory(owner->ss, sizeof(StringObj) + static_cast<size_t>(len) + 1);
}

StringObj *StringTable::find(const char *s, SQInteger len, SQHash h) const {
  for (StringObj *x = buckets[h & (buckets.size() - 1)]; x; x = x->chain) {
    if (x->hash == h && x->len == len && std::memcmp(x->data, s, static_cast<size_t>(len)) == 0)
      return x;
  }
  return nullptr;
}

StringObj *StringTable::insert(StringObj *ns) {
  size_t b = ns->hash & (buckets.size() - 1);
  ns->chain = buckets[b];
  buckets[b] = ns;
  if (++count > buckets.size()) grow();
  return ns;
}

StringObj *StringTable::intern(const char *s, SQInteger len) {
  SQHash h = hash_bytes(s, len);
  if (StringObj *x = find(s, len, h)) return x;
  return insert(StringObj::create(this, s, len, h));
}

StringObj *StringTable::intern_filled(StringObj *fresh) {
  SQHash h = hash_bytes(fresh->data, fresh->len);
  if (StringObj *x = find(fresh->data, fresh->len, h)) {
    delete fresh;  // never linked, so its removal from the buckets finds nothing
    return x;
  }
  fresh->hash = h;
  return insert(fresh);
}

void StringTable::remove(StringObj *s) {
  size_t b = s->hash & (buckets.size() - 1);
  for (StringObj **pp = &buckets[b]; *pp; pp = &(*pp)->chain) {
    if (*pp == s) {
      *pp = s->chain;
      --count;
      return;
    }
  }
}

void StringTable::grow() {
  std::vector<StringObj *> nb(buckets.size() * 2, nullptr);
  for (StringObj *x : buckets) {
    while (x) {
      StringObj *n = x->chain;
      size_t b = x->hash & (nb.size() - 1);
      x->chain = nb[b];
      nb[b] = x;
      x = n;
    }
  }
  buckets.swap(nb);
}

// ---------------------------------------------------------------- arrays
ValueArray::~ValueArray() {
  truncate(0);
  std::free(data_);
  refund_memory(acct_, cap_ * sizeof(Value));
}

void ValueArray::grow(size_t at_least) {
  size_t cap = cap_ < 4 ? 4 : size_t{cap_} * 2;
  if (cap < at_least) cap = at_least;
  if (cap > UINT32_MAX) cap = UINT32_MAX;
  if (cap < at_least) throw std::bad_alloc();
  const size_t more = (cap - cap_) * sizeof(Value);
  charge_memory(acct_, more);
  // The items' bytes move with the block (see the class comment).
  void *block = std::realloc(static_cast<void *>(data_), cap * sizeof(Value));
  if (!block) {
    refund_memory(acct_, more);
    throw std::bad_alloc();
  }
  data_ = static_cast<Value *>(block);
  cap_ = static_cast<uint32_t>(cap);
}

void ValueArray::truncate(size_t n) {
  // Items are destroyed from the end, each after leaving the array, so a
  // release hook that reads the array sees only live items.
  while (size_ > n) data_[--size_].~Value();
}

void ValueArray::append_copies(const Value *first, const Value *last) {
  reserve(size_ + static_cast<size_t>(last - first));
  for (; first != last; ++first) new (data_ + size_++) Value(*first);
}

void ValueArray::resize(size_t n) {
  if (n <= size_) {
    truncate(n);
    return;
  }
  reserve(n);
  while (size_ < n) new (data_ + size_++) Value();
}

void ValueArray::assign(const Value *first, const Value *last) {
  ValueArray copy(acct_);
  copy.append_copies(first, last);
  swap(copy);
}

Value *ValueArray::insert(Value *pos, const Value &x) {
  size_t at = static_cast<size_t>(pos - data_);
  Value keep = x;
  reserve(size_ + 1);
  std::memmove(static_cast<void *>(data_ + at + 1), static_cast<const void *>(data_ + at),
               (size_ - at) * sizeof(Value));
  new (data_ + at) Value(std::move(keep));
  ++size_;
  return data_ + at;
}

Value *ValueArray::insert(Value *pos, const Value *first, const Value *last) {
  size_t at = static_cast<size_t>(pos - data_);
  ValueArray copies;
  copies.append_copies(first, last);
  size_t n = copies.size_;
  reserve(size_ + n);
  std::memmove(static_cast<void *>(data_ + at + n), static_cast<const void *>(data_ + at),
               (size_ - at) * sizeof(Value));
  std::memcpy(static_cast<void *>(data_ + at), static_cast<const void *>(copies.data_), n * sizeof(Value));
  size_ += n;
  copies.size_ = 0;  // their bytes now belong to this array
  return data_ + at;
}

Value *ValueArray::erase(Value *pos) {
  size_t at = static_cast<size_t>(pos - data_);
  Value gone = std::move(data_[at]);
  data_[at].~Value();
  std::memmove(static_cast<void *>(data_ + at), static_cast<const void *>(data_ + at + 1),
               (size_ - at - 1) * sizeof(Value));
  --size_;
  return data_ + at;  // `gone` is released last, when the array is consistent
}

ArrayObj::ArrayObj(SharedState *ss, size_t n) : GCObject(OT_ARRAY), items(ss, n) {
  charge_memory(ss, sizeof(ArrayObj));
  link_into(ss);
}

ArrayObj::~ArrayObj() { refund_memory(items.account(), sizeof(ArrayObj)); }

void ArrayObj::traverse(GCVisitFn fn, void *ctx) {
  for (auto &v : items)
    if (v.is_ref()) fn(v.ref(), ctx);
}
void ArrayObj::clear_refs() {
  ValueArray tmp;
  tmp.swap(items);
}

// ---------------------------------------------------------------- userdata
UserDataObj::UserDataObj(SharedState *s, SQInteger sz) : GCObject(OT_USERDATA), ss(s), size(sz) {
  charge_memory(ss, sizeof(UserDataObj) + static_cast<size_t>(sz) + 1);
  try {
    payload = static_cast<unsigned char *>(::operator new(static_cast<size_t>(sz) + 1, std::align_val_t(8)));
  } catch (std::bad_alloc &) {
    refund_memory(ss, sizeof(UserDataObj) + static_cast<size_t>(sz) + 1);
    throw;
  }
  std::memset(payload, 0, static_cast<size_t>(sz) + 1);
  link_into(ss);
}
UserDataObj::~UserDataObj() {
  if (delegate) release_obj(delegate);
  ::operator delete(payload, std::align_val_t(8));
  refund_memory(ss, sizeof(UserDataObj) + static_cast<size_t>(size) + 1);
}
void UserDataObj::traverse(GCVisitFn fn, void *ctx) {
  if (delegate) fn(delegate, ctx);
}
void UserDataObj::clear_refs() {
  if (delegate) {
    Table *d = delegate;
    delegate = nullptr;
    release_obj(d);
  }
}
void UserDataObj::finalize() {
  if (hook) {
    SQRELEASEHOOK h = hook;
    hook = nullptr;
    h(payload, size);
  }
}

// ---------------------------------------------------------------- weak refs
WeakRefObj::WeakRefObj(SharedState *ss, GCObject *t) : GCObject(OT_WEAKREF), target(t), ttype(t->otype) {
  link_into(ss);
}
WeakRefObj::~WeakRefObj() {
  if (target && target->weak == this) target->weak = nullptr;
}

Value get_weakref(SharedState *ss, const Value &v) {
  if (!v.is_ref()) return v;
  GCObject *o = v.ref();
  if (!o->weak) {
    o->weak = new WeakRefObj(ss, o);
  }
  return make_value(o->weak);
}

// ---------------------------------------------------------------- functions
FuncProto::FuncProto(SharedState *s) : GCObject(OT_FUNCPROTO), ss(s) {
  charge_memory(ss, sizeof(FuncProto));
  link_into(ss);
}

FuncProto::~FuncProto() { refund_memory(ss, sizeof(FuncProto)); }

void FuncProto::traverse(GCVisitFn fn, void *ctx) {
  for (auto &v : literals)
    if (v.is_ref()) fn(v.ref(), ctx);
  for (auto &v : functions)
    if (v.is_ref()) fn(v.ref(), ctx);
}
void FuncProto::clear_refs() {
  std::vector<Value> a, b;
  a.swap(literals);
  b.swap(functions);
}

int FuncProto::line_at(uint32_t pc) const {
  int line = lines.empty() ? 0 : lines[0].line;
  // Lines are sorted by pc; take the last entry at or before pc.
  size_t lo = 0, hi = lines.size();
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (lines[mid].pc <= pc) {
      line = lines[mid].line;
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return line;
}

// A closure is charged for the captured variables and defaults its prototype
// gives it, whatever its vectors hold at the moment.
static size_t closure_bytes(const FuncProto *p) {
  return sizeof(ClosureObj) + (p->outers.size() + p->defaultparams.size()) * sizeof(Value);
}

ClosureObj::ClosureObj(SharedState *ss, FuncProto *p)
    : GCObject(OT_CLOSURE), proto(p), plain_nargs(p->varargs || p->generator ? 0 : p->nparams) {
  charge_memory(p->ss, closure_bytes(p));
  addref_obj(p);
  link_into(ss);
}
ClosureObj::~ClosureObj() {
  refund_memory(proto->ss, closure_bytes(proto));
  release_obj(proto);
}
void ClosureObj::traverse(GCVisitFn fn, void *ctx) {
  if (proto) fn(proto, ctx);
  for (auto &v : outers)
    if (v.is_ref()) fn(v.ref(), ctx);
  for (auto &v : defaults)
    if (v.is_ref()) fn(v.ref(), ctx);
  if (env.is_ref()) fn(env.ref(), ctx);
  if (base.is_ref()) fn(base.ref(), ctx);
}
void ClosureObj::clear_refs() {
  std::vector<Value> a, b;
  a.swap(outers);
  b.swap(defaults);
  env.set_null();
  base.set_null();
}

NativeClosureObj::NativeClosureObj(SharedState *s, SQFUNCTION f) : GCObject(OT_NATIVECLOSURE), ss(s), fn(f) {
  charge_memory(ss, sizeof(NativeClosureObj));
  link_into(ss);
}
NativeClosureObj::~NativeClosureObj() { refund_memory(ss, sizeof(NativeClosureObj)); }
void NativeClosureObj::traverse(GCVisitFn f, void *ctx) {
  for (auto &v : freevars)
    if (v.is_ref()) f(v.ref(), ctx);
  if (env.is_ref()) f(env.ref(), ctx);
}
void NativeClosureObj::clear_refs() {
  std::vector<Value> a;
  a.swap(freevars);
  env.set_null();
}

// ---------------------------------------------------------------- classes
ClassObj::ClassObj(SharedState *s, ClassObj *basecls) : GCObject(OT_CLASS), ss(s), serial(s->next_class_serial++) {
  charge_memory(ss, sizeof(ClassObj));
  link_into(ss);
  if (basecls) {
    base = make_value(basecls);
    members = make_value(basecls->member_table()->clone());
    defaults = basecls->defaults;
    field_attrs = basecls->field_attrs;
    methods = basecls->methods;
    method_attrs = basecls->method_attrs;
    for (int i = 0; i < MT_COUNT; ++i) metamethods[i] = basecls->metamethods[i];
    udsize = basecls->udsize;
    typetag = nullptr;
    ctor_index = basecls->ctor_index;
  } else {
    members = make_value(new Table(ss));
  }
}

ClassObj::~ClassObj() { refund_memory(ss, sizeof(ClassObj)); }

void ClassObj::traverse(GCVisitFn fn, void *ctx) {
  if (base.is_ref()) fn(base.ref(), ctx);
  if (members.is_ref()) fn(members.ref(), ctx);
  for (auto *vec : {&defaults, &field_attrs, &methods, &method_attrs})
    for (auto &v : *vec)
      if (v.is_ref()) fn(v.ref(), ctx);
  for (auto &v : metamethods)
    if (v.is_ref()) fn(v.ref(), ctx);
  if (attributes.is_ref()) fn(attributes.ref(), ctx);
}

void ClassObj::members_changed() { serial = ss->next_class_serial++; }

void ClassObj::clear_refs() {
  serial = UINT64_MAX;  // never cached: the member table is empty from now on
  base.set_null();
  // Keep an empty member table: natives may still look members up.
  if (members.is_ref()) members.as<Table>()->clear();
  std::vector<Value> a, b, c, d;
  a.swap(defaults);
  b.swap(field_attrs);
  c.swap(methods);
  d.swap(method_attrs);
  for (auto &v : metamethods) v.set_null();
  attributes.set_null();
}

void ClassObj::finalize() {
  if (hook) {
    SQRELEASEHOOK h = hook;
    hook = nullptr;
    h(typetag, 0);
  }
}

bool ClassObj::get_member(const Value &key, Value &out) const {
  Value enc;
  if (!member_table()->get(key, enc)) return false;
  int32_t idx = enc.i() >> 2;
  int kind = enc.i() & 3;
  out = kind == MK_FIELD ? defaults[static_cast<size_t>(idx)] : methods[static_cast<size_t>(idx)];
  return true;
}

void ClassObj::lock() {
  for (ClassObj *c = this; c && !c->locked; c = c->base.is_null() ? nullptr : c->base.as<ClassObj>())
    c->locked = true;
}

// An instance is charged for itself and its user data; its fields are
// charged while it holds them (the collector may take them first).
static size_t instance_bytes(const ClassObj *c) { return sizeof(InstanceObj) + static_cast<size_t>(c->udsize); }

InstanceObj::InstanceObj(SharedState *ss, ClassObj *c) : GCObject(OT_INSTANCE), cls(c), fields(c->defaults) {
  charge_memory(c->ss, instance_bytes(c) + fields.capacity() * sizeof(Value));
  addref_obj(c);
  if (c->udsize > 0) {
    try {
      udmem = static_cast<unsigned char *>(::operator new(static_cast<size_t>(c->udsize), std::align_val_t(8)));
    } catch (std::bad_alloc &) {
      refund_memory(c->ss, instance_bytes(c) + fields.capacity() * sizeof(Value));
      release_obj(c);
      throw;
    }
    std::memset(udmem, 0, static_cast<size_t>(c->udsize));
    up = udmem;
  }
  link_into(ss);
}
InstanceObj::~InstanceObj() {
  // The class's user-data size cannot change once it has instances (it is locked).
  refund_memory(cls->ss, instance_bytes(cls) + fields.capacity() * sizeof(Value));
  release_obj(cls);
  if (udmem) ::operator delete(udmem, std::align_val_t(8));
}
void InstanceObj::traverse(GCVisitFn fn, void *ctx) {
  if (cls) fn(cls, ctx);
  for (auto &v : fields)
    if (v.is_ref()) fn(v.ref(), ctx);
  if (hostvalue.is_ref()) fn(hostvalue.ref(), ctx);
}
void InstanceObj::clear_refs() {
  refund_memory(cls->ss, fields.capacity() * sizeof(Value));
  std::vector<Value> a;
  a.swap(fields);
  hostvalue.set_null();
  // The class stays referenced: the instance may still be asked for it.
}
void InstanceObj::finalize() {
  if (hook) {
    SQRELEASEHOOK h = hook;
    hook = nullptr;
    h(up, 0);
  }
}
bool InstanceObj::instance_of(const ClassObj *c) const {
  for (const ClassObj *k = cls; k; k = k->base.is_null() ? nullptr : k->base.as<ClassObj>())
    if (k == c) return true;
  return false;
}

// ---------------------------------------------------------------- generators
GeneratorObj::GeneratorObj(SharedState *s, const Value &cl)
    : GCObject(OT_GENERATOR),
      ss(s),
      charged(sizeof(GeneratorObj) + cl.as<ClosureObj>()->proto->stacksize * sizeof(Value)),
      closure(cl) {
  charge_memory(ss, charged);
  link_into(ss);
}
GeneratorObj::~GeneratorObj() { refund_memory(ss, charged); }
void GeneratorObj::traverse(GCVisitFn fn, void *ctx) {
  if (closure.is_ref()) fn(closure.ref(), ctx);
  for (auto &v : stack)
    if (v.is_ref()) fn(v.ref(), ctx);
  for (auto &v : outers) fn(v.ref(), ctx);
}
void GeneratorObj::clear_refs() {
  closure.set_null();
  std::vector<Value> a;
  a.swap(stack);
  std::vector<Value> o;
  o.swap(outers);
  state = GEN_DEAD;
}

// ---------------------------------------------------------------- shared state
// Scripts free and ask again for the same memory in every cycle of their
// loops: a table's nodes, an array's items, the strings of a concatenation.
// glibc by default gives the top of its heap back to the system as soon as
// 128 KiB there are free and serves blocks from 128 KiB up (a 10,000-element
// array) with fresh mappings, so each cycle pays for system calls and page
// faults on memory it has just returned. The heap keeps up to kTrimThreshold
// of free memory for reuse instead, and only blocks from kMmapThreshold up
// (arrays of 64K elements and more) get mappings of their own, which go back
// to the system the moment they are freed, so a large array's old items do
// not stay on the heap after it grows. Process-wide, set once by the first
// family; under the sanitizers their own allocator is in charge instead.
namespace {
constexpr int kTrimThreshold = 16 << 20;
constexpr int kMmapThreshold = 1 << 20;

void keep_freed_memory() {
#if defined(__GLIBC__)
  static std::once_flag once;
  std::call_once(once, [] {
    mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
    mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  });
#endif
}
}  // namespace

SharedState::SharedState() {
  keep_freed_memory();
  strings.ss = this;
  objects.prev = objects.next = &objects;
  for (int i = 0; i < MT_COUNT; ++i) metanames[i] = str(kMetamethodNames[i]);
  str_constructor = str("constructor");
  str_this = str("this");
  str_vargv = str("vargv");
  str_out_of_memory = str("out of memory");
}

SharedState::~SharedState() = default;

}  // namespace sqe
