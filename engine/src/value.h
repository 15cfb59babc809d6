// Value: the engine's 16-byte tagged value, layout-compatible with SQObject.
//
// A Value owns one reference when it holds a reference-counted object: copying
// adds a reference, destruction and overwrite drop one. Objects whose count
// drops to zero are queued and destroyed iteratively (see object.cpp), so
// releasing a long chain of objects never recurses deeply.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>

#include "sqapi.h"

struct SQGCObject;

namespace sqe {

using GCObject = SQGCObject;

void destroy_object(GCObject *o);  // refcount reached zero

struct Value;
inline void addref_obj(GCObject *o);
inline void release_obj(GCObject *o);

struct Value {
  SQObjectType type;
  SQObjectValue v;

  Value() : type(OT_NULL) { v.ref = nullptr; }
  Value(const Value &o) : type(o.type), v(o.v) {
    if (is_ref()) addref_obj(v.ref);
  }
  Value(Value &&o) noexcept : type(o.type), v(o.v) {
    o.type = OT_NULL;
    o.v.ref = nullptr;
  }
  ~Value() {
    if (is_ref()) release_obj(v.ref);
  }
  Value &operator=(const Value &o) {
    if (o.is_ref()) addref_obj(o.v.ref);
    SQObjectType ot = type;
    SQObjectValue ov = v;
    type = o.type;
    v = o.v;
    if (ot & SQOBJECT_REF_COUNTED) release_obj(ov.ref);
    return *this;
  }
  Value &operator=(Value &&o) noexcept {
    if (this != &o) {
      SQObjectType ot = type;
      SQObjectValue ov = v;
      type = o.type;
      v = o.v;
      o.type = OT_NULL;
      o.v.ref = nullptr;
      if (ot & SQOBJECT_REF_COUNTED) release_obj(ov.ref);
    }
    return *this;
  }

  // Scalars are written as one 64-bit payload so that later 8-byte reads of
  // the value are forwarded from a single store.
  static Value integer(SQInteger i) {
    Value r;
    r.type = OT_INTEGER;
    r.set_payload(static_cast<uint32_t>(i));
    return r;
  }
  static Value flt(SQFloat f) {
    Value r;
    r.type = OT_FLOAT;
    uint32_t b;
    std::memcpy(&b, &f, 4);
    r.set_payload(b);
    return r;
  }
  static Value boolean(bool b) {
    Value r;
    r.type = OT_BOOL;
    r.set_payload(b ? 1u : 0u);
    return r;
  }
  void set_payload(uint64_t bits) { std::memcpy(&v, &bits, sizeof bits); }
  void set_scalar(SQObjectType t, uint64_t bits) {
    if (is_ref()) {
      GCObject *o = v.ref;
      type = t;
      set_payload(bits);
      release_obj(o);
    } else {
      type = t;
      set_payload(bits);
    }
  }
  void set_int(SQInteger i) { set_scalar(OT_INTEGER, static_cast<uint32_t>(i)); }
  void set_bool(bool b) { set_scalar(OT_BOOL, b ? 1u : 0u); }
  void set_float(SQFloat f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    set_scalar(OT_FLOAT, b);
  }
  static Value userpointer(void *p) {
    Value r;
    r.type = OT_USERPOINTER;
    r.v.userpointer = p;
    return r;
  }
  // Takes a new reference to o, whose type code is t.
  static Value object(SQObjectType t, GCObject *o) {
    Value r;
    r.type = t;
    r.v.ref = o;
    addref_obj(o);
    return r;
  }
  // Takes a new reference to o into a value known to be null, which needs
  // nothing released.
  void init_ref(SQObjectType t, GCObject *o) {
    type = t;
    v.ref = o;
    addref_obj(o);
  }
  static Value from_handle(const SQObject &o) {
    Value r;
    r.type = o.type;
    r.v = o.value;
    if (r.is_ref()) addref_obj(r.v.ref);
    return r;
  }
  SQObject handle() const {
    SQObject o;
    o.type = type;
    o.value = v;
    return o;
  }

  bool is_ref() const { return (type & SQOBJECT_REF_COUNTED) != 0; }
  bool is_null() const { return type == OT_NULL; }
  bool is_number() const { return (type & SQOBJECT_NUMERIC) != 0; }
  unsigned raw() const { return static_cast<unsigned>(type) & _RT_MASK; }
  GCObject *ref() const { return v.ref; }
  template <class T>
  T *as() const {
    return static_cast<T *>(v.ref);
  }
  SQInteger i() const { return v.integer; }
  SQFloat f() const { return v.flt; }
  SQFloat to_float() const { return type == OT_INTEGER ? static_cast<SQFloat>(v.integer) : v.flt; }
  SQInteger to_int() const;

  void set_null() {
    if (is_ref()) {
      GCObject *o = v.ref;
      type = OT_NULL;
      v.ref = nullptr;
      release_obj(o);
    } else {
      type = OT_NULL;
      v.ref = nullptr;
    }
  }
  bool same(const Value &o) const {
    if (type != o.type) return false;
    switch (type) {
      case OT_NULL: return true;
      case OT_INTEGER: return v.integer == o.v.integer;
      case OT_BOOL: return v.boolean == o.v.boolean;
      case OT_FLOAT: {
        uint32_t a, b;
        std::memcpy(&a, &v.flt, 4);
        std::memcpy(&b, &o.v.flt, 4);
        return a == b;
      }
      default: return v.ref == o.v.ref;
    }
  }
};

static_assert(sizeof(Value) == sizeof(SQObject), "Value must match SQObject");

// Float to integer as the language defines it: truncation toward zero, and the
// lowest integer for NaN or anything outside the 32-bit range.
inline SQInteger float_to_int(SQFloat f) {
  if (!(f >= -2147483648.0f && f < 2147483648.0f)) return INT32_MIN;
  return static_cast<SQInteger>(f);
}

inline SQInteger Value::to_int() const {
  if (type == OT_INTEGER) return v.integer;
  if (type == OT_FLOAT) return float_to_int(v.flt);
  if (type == OT_BOOL) return v.boolean ? 1 : 0;
  return 0;
}

inline bool is_false(const Value &x) {
  switch (x.type) {
    case OT_NULL: return true;
    case OT_INTEGER: return x.v.integer == 0;
    case OT_FLOAT: return x.v.flt == 0.0f;
    case OT_BOOL: return x.v.boolean == 0;
    default: return false;
  }
}

}  // namespace sqe
