// Core operations on values: indexing with delegation and metamethods,
// arithmetic, comparison, conversion, cloning, classes and iteration.
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "vm.h"

namespace sqe {

// ---------------------------------------------------------------- errors
void throw_value(SQVM *v, const Value &e) {
  // The error value goes to lasterror, where the entry points read it. Clearing error_reported
  // marks the new error as not yet reported to a resumer's entry, so an earlier report is not
  // taken to cover it.
  v->lasterror = e;
  v->error_reported = false;
  throw ScriptError();
}

// Formats the message into a 512-byte buffer. vsnprintf returns the length it would have written,
// so n is clamped to what the buffer holds: a 600-character message keeps its first 511 bytes. A
// negative result (a formatting failure) becomes the empty string.
void set_error_v(SQVM *v, const char *fmt, va_list ap) {
  char buf[512];
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  if (n < 0) n = 0;
  if (n >= static_cast<int>(sizeof buf)) n = sizeof buf - 1;
  v->lasterror = new_string(v, buf, n);
  v->error_reported = false;
}

// Same effect as throw_error, but it returns normally, so the caller can report failure by its own
// return value.
void set_error(SQVM *v, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  set_error_v(v, fmt, ap);
  va_end(ap);
}

// va_end runs before the throw, because throwing leaves the function and va_end would never run.
void throw_error(SQVM *v, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  set_error_v(v, fmt, ap);
  va_end(ap);
  throw ScriptError();
}

// Message text of a key or value: a string's bytes, an integer in decimal, a float with up to 14
// significant digits, or else the type's name. The result is cut to 50 bytes.
std::string printable(const Value &k) {
  char buf[64];
  std::string s;
  switch (k.type) {
    case OT_STRING: s.assign(str_of(k)->data, static_cast<size_t>(str_of(k)->len)); break;
    case OT_INTEGER: std::snprintf(buf, sizeof buf, "%d", k.i()); s = buf; break;
    case OT_FLOAT: std::snprintf(buf, sizeof buf, "%.14g", static_cast<double>(k.f())); s = buf; break;
    default: s = type_name(k.type);
  }
  if (s.size() > 50) s.resize(50);
  // Embedded zeros would cut the message; show what precedes them.
  return std::string(s.c_str());
}

// Every missing-key error goes through here, so all of them read the same way.
[[noreturn]] static void index_error(SQVM *v, const Value &key) {
  throw_error(v, "the index '%s' does not exist", printable(key).c_str());
}

// ---------------------------------------------------------------- objects
Value new_string(SQVM *v, const char *s, SQInteger len) { return v->ss->str(s, len); }
// The new object is handed back as a Value; the caller holds it from then on.
Value new_table(SQVM *v, uint32_t cap) { return make_value(new Table(v->ss, cap)); }
Value new_array(SQVM *v, size_t n) { return make_value(new ArrayObj(v->ss, n)); }

// Picks the family's shared delegate table for a value's type. Integers, floats and bools share
// one table. Any other type gets a null Value, so dd_lookup finds nothing for it.
Value default_delegate(SQVM *v, const Value &o) {
  SharedState *ss = v->ss;
  switch (o.type) {
    case OT_TABLE: return ss->dd_table;
    case OT_ARRAY: return ss->dd_array;
    case OT_STRING: return ss->dd_string;
    case OT_INTEGER:
    case OT_FLOAT:
    case OT_BOOL: return ss->dd_number;
    case OT_CLOSURE:
    case OT_NATIVECLOSURE: return ss->dd_closure;
    case OT_GENERATOR: return ss->dd_generator;
    case OT_THREAD: return ss->dd_thread;
    case OT_CLASS: return ss->dd_class;
    case OT_INSTANCE: return ss->dd_instance;
    case OT_WEAKREF: return ss->dd_weakref;
    default: return Value();
  }
}

// One raw lookup in the type's default delegate: no metamethods, and no delegate of that table is
// asked.
static bool dd_lookup(SQVM *v, const Value &o, const Value &key, Value &out) {
  Value dd = default_delegate(v, o);
  if (dd.type != OT_TABLE) return false;
  return dd.as<Table>()->get(key, out);
}

// Raw lookup along a delegate chain (no metamethods), used for metamethods.
static bool chain_raw_get(Table *t, const Value &key, Value &out) {
  // The guard ends the walk after 1000 tables, so a chain that loops back on itself ends as "not
  // found" instead of spinning.
  for (int guard = 0; t && guard < 1000; t = t->delegate, ++guard)
    if (t->get(key, out)) return true;
  return false;
}

// A table's or userdata's metamethods are the slots of its own delegate:
// the delegate's delegate is never asked.
bool get_metamethod(SQVM *v, const Value &obj, Metamethod mm, Value &out) {
  // Tables and userdata look up the interned metamethod name in their delegate. Instances and
  // classes read the class's metamethods array, which vm_newmember fills. An instance uses its
  // class's array. A null entry counts as absent.
  switch (obj.type) {
    case OT_TABLE: {
      Table *d = obj.as<Table>()->delegate;
      return d && d->get(v->ss->metanames[mm], out);
    }
    case OT_USERDATA: {
      Table *d = obj.as<UserDataObj>()->delegate;
      return d && d->get(v->ss->metanames[mm], out);
    }
    case OT_INSTANCE: {
      const Value &m = obj.as<InstanceObj>()->cls->metamethods[mm];
      if (m.is_null()) return false;
      out = m;
      return true;
    }
    case OT_CLASS: {
      const Value &m = obj.as<ClassObj>()->metamethods[mm];
      if (m.is_null()) return false;
      out = m;
      return true;
    }
    default: return false;
  }
}

namespace {
// Counts the metamethods in progress: a thread cannot suspend inside one.
struct MetamethodGuard {
  // The constructor counts up and the destructor counts down, so the count falls back even when
  // the call inside throws ScriptError.
  SQVM *v;
  explicit MetamethodGuard(SQVM *vm) : v(vm) { ++v->metamethods; }
  ~MetamethodGuard() { --v->metamethods; }
  MetamethodGuard(const MetamethodGuard &) = delete;
  MetamethodGuard &operator=(const MetamethodGuard &) = delete;
};
}  // namespace

// Calls a _get/_set style metamethod; a `throw null` inside means "not found".
static bool call_lookup_mm(SQVM *v, const Value &mm, const Value &obj, const Value *args, uint32_t n,
                           Value &out) {
  // obj is pushed first as `this`, then the arguments. base records the old top, so the pop below
  // removes exactly those slots plus anything the call left behind.
  uint32_t base = v->top;
  v->push(obj);
  for (uint32_t i = 0; i < n; ++i) v->push(args[i]);
  MetamethodGuard guard(v);
  // raiseerror is false, so the error handler is not run for a failure that may only mean "not
  // found".
  bool ok = vm_call(v, mm, base, n + 1, out, false);
  // The stack is restored before the result is examined, so every path, including the rethrow,
  // leaves top where it was.
  v->pop(v->top - base);
  if (ok) return true;
  // A failure whose error is null came from `throw null`, so the key counts as missing and the
  // caller goes on searching. Any other error propagates as ScriptError, with lasterror unchanged.
  if (v->lasterror.is_null()) return false;
  throw ScriptError();
}

// Unlike call_lookup_mm, any failure, `throw null` included, propagates to the caller as
// ScriptError.
Value call_metamethod(SQVM *v, const Value &mm, const Value &obj, const Value *args, uint32_t nargs) {
  uint32_t base = v->top;
  v->push(obj);
  for (uint32_t i = 0; i < nargs; ++i) v->push(args[i]);
  Value out;
  MetamethodGuard guard(v);
  bool ok = vm_call(v, mm, base, nargs + 1, out, false);
  v->pop(v->top - base);
  if (!ok) throw ScriptError();
  return out;
}

// Declared ahead because table_get and delegated_get call each other for every level of a delegate
// chain.
static bool table_get(SQVM *v, Table *t, const Value &key, Value &out, int depth);

// Reading the delegate runs its own delegate's _get for a missing slot, so
// along a chain only the last delegate's _get is asked, once.
static bool delegated_get(SQVM *v, const Value &self, Table *d, const Value &key, Value &out, int depth) {
  // A missing delegate (null d) means not found.
  if (!d) return false;
  // depth grows by one for each level, so table_get can stop a chain that is too deep.
  if (table_get(v, d, key, out, depth + 1)) return true;
  Value mm;
  // The _get is taken raw from d itself. It receives self (the table or userdata whose delegate d
  // is) as `this`, not d.
  if (d->get(v->ss->metanames[MT_GET], mm)) {
    if (call_lookup_mm(v, mm, self, &key, 1, out)) return true;
  }
  return false;
}

// Full read of a table: own slots, the delegate (read like any table), the
// delegate's _get, then the table default delegate.
static bool table_get(SQVM *v, Table *t, const Value &key, Value &out, int depth) {
  // Own slots are read first. A weak reference stored in a slot is read through to its target.
  if (t->get(key, out)) {
    if (out.type == OT_WEAKREF) out = deref_weak(out);
    return true;
  }
  // Beyond 200 levels the delegate is no longer asked, and the key counts as missing, though the
  // table's own slots were still read.
  if (depth > 200) return false;
  if (t->delegate) {
    Value self = make_value(t);
    if (delegated_get(v, self, t->delegate, key, out, depth)) return true;
  }
  // The table default delegate is the last place asked, and only when it is a table. Inside a
  // delegate's read this lookup comes before that delegate's _get.
  return v->ss->dd_table.type == OT_TABLE && v->ss->dd_table.as<Table>()->get(key, out);
}

// Integers are used as they are and floats go through float_to_int. Any other key type, bool
// included, is not an index.
static bool array_index(const Value &key, SQInteger &idx) {
  if (key.type == OT_INTEGER) {
    idx = key.i();
    return true;
  }
  if (key.type == OT_FLOAT) {
    idx = float_to_int(key.f());
    return true;
  }
  return false;
}

// Reads key from obj. raw skips delegates, _get and default delegates. rootfallback makes any miss
// also try the root table, raw. It returns false on a miss and raises nothing itself, though a
// metamethod it calls may raise.
bool vm_get(SQVM *v, const Value &obj, const Value &key, Value &out, bool raw, bool rootfallback) {
  switch (obj.type) {
    case OT_TABLE: {
      Table *t = obj.as<Table>();
      if (raw) {
        if (t->get(key, out)) {
          out = deref_weak(out);
          return true;
        }
        break;
      }
      if (table_get(v, t, key, out, 0)) return true;
      break;
    }
    case OT_ARRAY: {
      SQInteger idx;
      // An integer index out of range returns false at once without rootfallback. With
      // rootfallback the same numeric key is tried in the root table.
      if (array_index(key, idx)) {
        auto &items = obj.as<ArrayObj>()->items;
        if (idx >= 0 && static_cast<size_t>(idx) < items.size()) {
          out = deref_weak(items[static_cast<size_t>(idx)]);
          return true;
        }
        if (!rootfallback) return false;
        break;
      }
      // Non-numeric keys are looked up in the array default delegate, unless the read is raw.
      if (!raw && dd_lookup(v, obj, key, out)) return true;
      break;
    }
    case OT_STRING: {
      SQInteger idx;
      if (array_index(key, idx)) {
        StringObj *s = str_of(obj);
        // A negative index is never in range, and it falls through to the root fallback or a miss.
        if (idx >= 0 && idx < s->len) {
          // Each byte is sign-extended: a byte of value 233 reads as -23.
          out = Value::integer(static_cast<signed char>(s->data[idx]));
          return true;
        }
        break;
      }
      if (!raw && dd_lookup(v, obj, key, out)) return true;
      break;
    }
    case OT_INSTANCE: {
      InstanceObj *in = obj.as<InstanceObj>();
      Value enc;
      // The member table maps a key to an encoded integer: the index is enc >> 2 and the kind is
      // enc & 3. For example, enc 13 gives index 3 and kind 1. Fields index the instance's own
      // fields. The other kinds index the class's methods.
      if (in->cls->member_table()->get(key, enc)) {
        int32_t idx = enc.i() >> 2;
        if ((enc.i() & 3) == MK_FIELD) out = deref_weak(in->fields[static_cast<size_t>(idx)]);
        else out = deref_weak(in->cls->methods[static_cast<size_t>(idx)]);
        return true;
      }
      // A raw read stops before _get and the default delegate.
      if (raw) break;
      const Value &mm = in->cls->metamethods[MT_GET];
      // A `throw null` from _get leaves the key missing, so the instance default delegate is asked
      // next.
      if (!mm.is_null() && call_lookup_mm(v, mm, obj, &key, 1, out)) return true;
      if (dd_lookup(v, obj, key, out)) return true;
      break;
    }
    case OT_CLASS: {
      ClassObj *c = obj.as<ClassObj>();
      if (c->get_member(key, out)) {
        out = deref_weak(out);
        return true;
      }
      if (!raw && dd_lookup(v, obj, key, out)) return true;
      break;
    }
    case OT_USERDATA: {
      // Userdata have no slots of their own, so a raw read finds nothing there.
      if (raw) break;
      // A userdata is read only through its delegate, with the userdata passed as `this` to the
      // delegate's _get.
      if (delegated_get(v, obj, obj.as<UserDataObj>()->delegate, key, out, 0)) return true;
      break;
    }
    // Null and userpointer have no delegate, so only the root fallback can find the key.
    case OT_NULL:
    case OT_USERPOINTER: break;
    default:
      if (!raw && dd_lookup(v, obj, key, out)) return true;
      break;
  }
  // The root fallback is a raw read with weak references read through. It runs after any type's
  // miss, including a raw one.
  if (rootfallback && v->roottable.type == OT_TABLE) {
    if (v->roottable.as<Table>()->get(key, out)) {
      out = deref_weak(out);
      return true;
    }
  }
  return false;
}

// Assigns only to slots that already exist. A missing key goes to _set, then to the root table
// when rootfallback is set, and otherwise raises an index error. New slots are made by vm_newslot.
void vm_set(SQVM *v, const Value &obj, const Value &key, const Value &val, bool rootfallback) {
  switch (obj.type) {
    case OT_TABLE: {
      Table *t = obj.as<Table>();
      // No table can hold a null key: assigning one to an empty table is
      // silently ignored (scripts rely on it) and does not even ask its
      // _set; on a table with slots it is a missing index, as any other.
      if (key.is_null() && t->count == 0) return;
      if (t->set_existing(key, val)) return;
      // The first delegate in the chain that already holds the key takes the write. Assigning
      // through t can therefore change a slot of one of its delegates.
      for (Table *d = t->delegate; d; d = d->delegate)
        if (d->set_existing(key, val)) return;
      Value mm;
      // _set is looked up raw along the whole delegate chain, and is asked only after no table in
      // the chain holds the key.
      if (t->delegate && chain_raw_get(t->delegate, v->ss->metanames[MT_SET], mm)) {
        Value args[2] = {key, val};
        Value out;
        // A `throw null` from _set leaves the key missing. Execution falls through to the root
        // fallback or the index error.
        if (call_lookup_mm(v, mm, obj, args, 2, out)) return;
      }
      break;
    }
    case OT_ARRAY: {
      SQInteger idx;
      // Arrays never grow on assignment. Non-numeric keys and out-of-range indices both raise.
      if (!array_index(key, idx)) throw_error(v, "indexing array with %s", type_name(key.type));
      auto &items = obj.as<ArrayObj>()->items;
      if (idx < 0 || static_cast<size_t>(idx) >= items.size()) index_error(v, key);
      items[static_cast<size_t>(idx)] = val;
      return;
    }
    case OT_INSTANCE: {
      InstanceObj *in = obj.as<InstanceObj>();
      Value enc;
      // Only fields can be assigned directly. A method or static key goes to _set and, without
      // one, to an index error.
      if (in->cls->member_table()->get(key, enc) && (enc.i() & 3) == MK_FIELD) {
        in->fields[static_cast<size_t>(enc.i() >> 2)] = val;
        return;
      }
      const Value &mm = in->cls->metamethods[MT_SET];
      if (!mm.is_null()) {
        Value args[2] = {key, val};
        Value out;
        if (call_lookup_mm(v, mm, obj, args, 2, out)) return;
      }
      break;
    }
    case OT_USERDATA: {
      Value mm;
      // The _set of a userdata comes only from its own delegate.
      if (get_metamethod(v, obj, MT_SET, mm)) {
        Value args[2] = {key, val};
        Value out;
        if (call_lookup_mm(v, mm, obj, args, 2, out)) return;
      }
      break;
    }
    // Any other type cannot be assigned, and the root fallback is not tried for it.
    default: throw_error(v, "trying to set '%s'", type_name(obj.type));
  }
  // Root fallback assigns only an existing slot of the root table.
  if (rootfallback && v->roottable.type == OT_TABLE && v->roottable.as<Table>()->set_existing(key, val))
    return;
  index_error(v, key);
}

void vm_newslot(SQVM *v, const Value &obj, const Value &key, const Value &val, bool bstatic) {
  // A null key is rejected for every type, before any metamethod is asked.
  if (key.is_null()) throw_error(v, "null cannot be used as index");
  switch (obj.type) {
    case OT_TABLE: {
      Table *t = obj.as<Table>();
      // _newslot is consulted only for a key the table lacks and only when it has a delegate. An
      // existing key is overwritten directly.
      if (t->delegate && !t->find(key)) {
        Value mm;
        if (chain_raw_get(t->delegate, v->ss->metanames[MT_NEWSLOT], mm)) {
          Value args[2] = {key, val};
          // The metamethod's result is discarded. Any failure, `throw null` included, propagates.
          call_metamethod(v, mm, obj, args, 2);
          return;
        }
      }
      t->set(key, val);
      return;
    }
    case OT_INSTANCE: {
      const Value &mm = obj.as<InstanceObj>()->cls->metamethods[MT_NEWSLOT];
      if (!mm.is_null()) {
        Value args[2] = {key, val};
        call_metamethod(v, mm, obj, args, 2);
        return;
      }
      throw_error(v, "class instances do not support the new slot operator");
    }
    case OT_CLASS:
      // raw is true, so a class's own _newmember is not called by the new slot operator.
      vm_newmember(v, obj.as<ClassObj>(), key, val, Value(), bstatic, true);
      return;
    default:
      throw_error(v, "indexing %s with %s", type_name(obj.type), type_name(key.type));
  }
}

// Removes key from obj and returns the removed value, or the _delslot result when the object has
// one.
Value vm_delete(SQVM *v, const Value &obj, const Value &key) {
  switch (obj.type) {
    case OT_TABLE: {
      Value mm;
      // A table's _delslot, taken from its own delegate, replaces the deletion entirely, whether
      // or not the key exists.
      if (get_metamethod(v, obj, MT_DELSLOT, mm)) return call_metamethod(v, mm, obj, &key, 1);
      Table *t = obj.as<Table>();
      Value old;
      // Deleting a missing key raises. The value returned is the slot's old value with weak
      // references read through.
      if (!t->get(key, old)) index_error(v, key);
      t->remove(key);
      return deref_weak(old);
    }
    case OT_INSTANCE:
    case OT_USERDATA: {
      Value mm;
      if (get_metamethod(v, obj, MT_DELSLOT, mm)) return call_metamethod(v, mm, obj, &key, 1);
      throw_error(v, "cannot delete a slot from %s", type_name(obj.type));
    }
    default: throw_error(v, "attempt to delete a slot from a %s", type_name(obj.type));
  }
}

// ---------------------------------------------------------------- arithmetic
static const char kArithChar[] = {'+', '-', '*', '/', '%'};

// Declared ahead because vm_arith falls back to string concatenation for `+`.
static Value concat(SQVM *v, const Value &a, const Value &b);

// op selects add, subtract, multiply, divide or modulo (0 to 4). MT_ADD + op assumes the five
// matching metamethods are consecutive in Metamethod.
Value vm_arith(SQVM *v, int op, const Value &a, const Value &b) {
  if (a.type == OT_INTEGER && b.type == OT_INTEGER) {
    // The sum, difference and product are computed as unsigned 32-bit values, so they wrap instead
    // of overflowing: 2147483647 + 1 gives -2147483648.
    uint32_t x = static_cast<uint32_t>(a.i()), y = static_cast<uint32_t>(b.i());
    switch (op) {
      case 0: return Value::integer(static_cast<SQInteger>(x + y));
      case 1: return Value::integer(static_cast<SQInteger>(x - y));
      case 2: return Value::integer(static_cast<SQInteger>(x * y));
      case 3:
        if (b.i() == 0) throw_error(v, "division by zero");
        // INT32_MIN / -1 has no 32-bit result, so it raises instead of trapping.
        if (b.i() == -1 && a.i() == INT32_MIN) throw_error(v, "integer overflow");
        return Value::integer(a.i() / b.i());
      default:
        if (b.i() == 0) throw_error(v, "division by zero");
        if (b.i() == -1 && a.i() == INT32_MIN) throw_error(v, "integer overflow");
        // The remainder takes the dividend's sign: -7 % 3 is -1.
        return Value::integer(a.i() % b.i());
    }
  }
  // An integer mixed with a float makes both single-precision floats. No zero check applies here,
  // so 1 / 0.0 gives infinity.
  if (a.is_number() && b.is_number()) {
    float x = a.to_float(), y = b.to_float();
    switch (op) {
      case 0: return Value::flt(x + y);
      case 1: return Value::flt(x - y);
      case 2: return Value::flt(x * y);
      case 3: return Value::flt(x / y);
      default: return Value::flt(std::fmod(x, y));
    }
  }
  // Only `+` concatenates. Either operand being a string turns the other into text: "a" + 1 gives
  // "a1".
  if (op == 0 && (a.type == OT_STRING || b.type == OT_STRING)) return concat(v, a, b);
  // Only the left operand's metamethod is asked. A metamethod on the right operand alone is never
  // used.
  if (a.type == OT_TABLE || a.type == OT_USERDATA || a.type == OT_INSTANCE) {
    Value mm;
    if (get_metamethod(v, a, static_cast<Metamethod>(MT_ADD + op), mm)) return call_metamethod(v, mm, a, &b, 1);
  }
  // kArithChar has one character for each op from 0 to 4.
  throw_error(v, "arith op %c on between '%s' and '%s'", kArithChar[op], type_name(a.type), type_name(b.type));
}

// Values of one type compare with same(). An integer and a float compare as floats, so 1 == 1.0 is
// true.
bool vm_equal(const Value &a, const Value &b) {
  if (a.type == b.type) return a.same(b);
  if (a.is_number() && b.is_number()) return a.to_float() == b.to_float();
  return false;
}

// Unlike printable, a string is taken up to its first zero byte. The text is cut to 50 bytes.
static std::string cmp_operand(const Value &x) {
  std::string s;
  char buf[64];
  switch (x.type) {
    case OT_STRING: s = str_of(x)->data; break;
    case OT_INTEGER: std::snprintf(buf, sizeof buf, "%d", x.i()); s = buf; break;
    case OT_FLOAT: std::snprintf(buf, sizeof buf, "%.14g", static_cast<double>(x.f())); s = buf; break;
    default: s = type_name(x.type);
  }
  if (s.size() > 50) s.resize(50);
  return s;
}

// Returns -1, 0 or 1, except that a _cmp result is returned unchanged.
int vm_compare(SQVM *v, const Value &a, const Value &b) {
  if (a.type == OT_INTEGER && b.type == OT_INTEGER) return a.i() < b.i() ? -1 : (a.i() > b.i() ? 1 : 0);
  if (a.is_number() && b.is_number()) {
    float x = a.to_float(), y = b.to_float();
    // Two floats are equal exactly when their bits are (a NaN equals
    // itself, 0.0 and -0.0 differ); otherwise, and between an integer and a
    // float, whatever is not less (NaN on either side) counts as greater.
    if (a.type == OT_FLOAT && b.type == OT_FLOAT) {
      uint32_t xb, yb;
      std::memcpy(&xb, &x, 4);
      std::memcpy(&yb, &y, 4);
      return xb == yb ? 0 : (x < y ? -1 : 1);
    }
    // Between an integer and a float, equal values give 0: 1 against 1.0 is 0.
    return x < y ? -1 : (x == y ? 0 : 1);
  }
  if (a.type == b.type) {
    switch (a.type) {
      case OT_STRING: {
        StringObj *x = str_of(a), *y = str_of(b);
        // strcmp compares the bytes up to the first zero byte of each string.
        int r = std::strcmp(x->data, y->data);
        return r < 0 ? -1 : (r > 0 ? 1 : 0);
      }
      case OT_NULL: return 0;
      // false orders before true.
      case OT_BOOL: return a.v.boolean < b.v.boolean ? -1 : (a.v.boolean > b.v.boolean ? 1 : 0);
      case OT_TABLE:
      case OT_USERDATA:
      case OT_INSTANCE: {
        Value mm;
        if (get_metamethod(v, a, MT_CMP, mm)) {
          Value r = call_metamethod(v, mm, a, &b, 1);
          // The _cmp result must be an integer and is returned without clamping: a 5 stays 5.
          if (r.type != OT_INTEGER) throw_error(v, "_cmp must return an integer");
          return r.i();
        }
        break;
      }
      default: break;
    }
    // Without _cmp, references of one type are ordered by address. The order holds only while both
    // objects live.
    if (a.is_ref()) return a.ref() < b.ref() ? -1 : (a.ref() > b.ref() ? 1 : 0);
    if (a.type == OT_USERPOINTER)
      return a.v.userpointer < b.v.userpointer ? -1 : (a.v.userpointer > b.v.userpointer ? 1 : 0);
  }
  // Null orders before any value of another type. Two nulls already gave 0 above.
  if (a.is_null()) return -1;
  if (b.is_null()) return 1;
  // Mixed types with no ordering, such as a string and an integer, raise.
  throw_error(v, "comparison between '%s' and '%s'", cmp_operand(a).c_str(), cmp_operand(b).c_str());
}

// ---------------------------------------------------------------- conversions
// Decimal text of an integer, as "%d" writes it, without the cost of a
// formatted print (numbers are turned into text in hot loops). Returns the length.
// Two digits per step, from the end of a scratch buffer.
static int int_text(SQInteger i, char *buf) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  // 12 bytes hold the 10 digits of the largest 32-bit magnitude.
  char tmp[12];
  char *end = tmp + sizeof tmp, *p = end;
  // The magnitude is taken in unsigned arithmetic, so INT32_MIN becomes 2147483648 without
  // overflow.
  uint32_t u = i < 0 ? 0u - static_cast<uint32_t>(i) : static_cast<uint32_t>(i);
  // For u = 1234 the first step takes pair index 68 (from 34) and leaves u = 12. The branch below
  // then writes 12 from indices 24 and 25.
  while (u >= 100) {
    const uint32_t pair = (u % 100) * 2;
    u /= 100;
    *--p = kPairs[pair + 1];
    *--p = kPairs[pair];
  }
  if (u >= 10) {
    *--p = kPairs[u * 2 + 1];
    *--p = kPairs[u * 2];
  } else {
    *--p = static_cast<char>('0' + u);
  }
  // The sign comes first, then the digits. buf needs 12 bytes for "-2147483648" and its
  // terminator.
  int len = 0;
  if (i < 0) buf[len++] = '-';
  std::memcpy(buf + len, p, static_cast<size_t>(end - p));
  len += static_cast<int>(end - p);
  buf[len] = '\0';
  return len;
}

// Text of a number into buf (at least kNumberTextSize bytes); returns the
// length, or -1 when x is not a number.
constexpr size_t kNumberTextSize = 96;
// Floats use "%g", six significant digits: 1234567.0 becomes "1.23457e+06".
static int number_text(const Value &x, char *buf) {
  if (x.type == OT_INTEGER) return int_text(x.i(), buf);
  if (x.type == OT_FLOAT) return std::snprintf(buf, kNumberTextSize, "%g", static_cast<double>(x.f()));
  return -1;
}

Value vm_tostring(SQVM *v, const Value &o) {
  char buf[kNumberTextSize];
  switch (o.type) {
    case OT_STRING: return o;
    case OT_INTEGER:
    // Both number types are written by number_text, whose length is passed on so no extra scan is
    // needed.
    case OT_FLOAT: return new_string(v, buf, number_text(o, buf));
    case OT_BOOL: return new_string(v, o.v.boolean ? "true" : "false");
    // Null has a fixed text.
    case OT_NULL: return new_string(v, "(null : 0x(nil))");
    case OT_TABLE:
    case OT_USERDATA:
    case OT_INSTANCE: {
      Value mm;
      if (get_metamethod(v, o, MT_TOSTRING, mm)) {
        Value r = call_metamethod(v, mm, o, nullptr, 0);
        // A _tostring result is used only when it is a string. Otherwise the default text below is
        // made.
        if (r.type == OT_STRING) return r;
      }
    }
      [[fallthrough]];
    default: {
      // The default text is "(type : 0xaddress)", using the object's address or the user pointer.
      const void *p = o.is_ref() ? static_cast<const void *>(o.ref()) : o.v.userpointer;
      std::snprintf(buf, sizeof buf, "(%s : 0x%p)", type_name(o.type), p);
    }
  }
  return new_string(v, buf);
}

// One operand of a concatenation as bytes: a number's text in buf, or a
// string (the operand or what vm_tostring makes of it) kept alive in hold,
// since the other operand's _tostring may run script that drops it.
namespace {
// The bytes of one concatenation operand: where they start and how many there are.
struct ConcatText {
  const char *data;
  size_t len;
};
}  // namespace

static ConcatText concat_text(SQVM *v, const Value &x, char *buf, Value &hold) {
  // A string is used in place, by its length, so embedded zero bytes are kept.
  if (x.type == OT_STRING) return {str_of(x)->data, static_cast<size_t>(str_of(x)->len)};
  int n = number_text(x, buf);
  if (n >= 0) return {buf, static_cast<size_t>(n)};
  hold = vm_tostring(v, x);
  const StringObj *s = str_of(hold);
  return {s->data, static_cast<size_t>(s->len)};
}

// Joins the texts of a and b. Short results (keys built in loops, often
// already interned) are joined on the stack; longer ones are written straight
// into the new string, so building a long string copies each byte once.
static Value concat(SQVM *v, const Value &a, const Value &b) {
  // a's text is made before b's. holda and holdb keep any converted string alive until the copy is
  // done.
  char bufa[kNumberTextSize], bufb[kNumberTextSize];
  Value holda, holdb;
  ConcatText x = concat_text(v, a, bufa, holda), y = concat_text(v, b, bufb, holdb);
  // A total above 2^30 bytes raises before anything is allocated.
  if (x.len + y.len > (1u << 30)) throw_error(v, "out of memory");
  size_t n = x.len + y.len;
  char small[128];
  StringTable &table = v->ss->strings;
  StringObj *fresh = nullptr;
  char *out = small;
  // Results above 128 bytes are written directly into an unfilled string, then interned. For
  // example, 100 + 50 bytes makes a fresh string. Shorter ones go through the stack buffer to
  // new_string.
  if (n > sizeof small) {
    fresh = StringObj::create_unfilled(&table, static_cast<SQInteger>(n));
    out = fresh->data;
  }
  std::memcpy(out, x.data, x.len);
  std::memcpy(out + x.len, y.data, y.len);
  if (fresh) return make_value(table.intern_filled(fresh));
  return new_string(v, out, static_cast<SQInteger>(n));
}

// _typeof is asked only for tables, userdata and instances. Its result is returned whatever its
// type.
Value vm_typeof(SQVM *v, const Value &o) {
  if (o.type == OT_TABLE || o.type == OT_USERDATA || o.type == OT_INSTANCE) {
    Value mm;
    if (get_metamethod(v, o, MT_TYPEOF, mm)) return call_metamethod(v, mm, o, nullptr, 0);
  }
  return new_string(v, type_name(o.type));
}

// _cloned runs on the copy, with the original as its argument.
Value vm_clone(SQVM *v, const Value &o) {
  switch (o.type) {
    case OT_TABLE: {
      Value r = make_value(o.as<Table>()->clone());
      Value mm;
      if (get_metamethod(v, r, MT_CLONED, mm)) call_metamethod(v, mm, r, &o, 1);
      return r;
    }
    case OT_ARRAY: {
      ArrayObj *a = new ArrayObj(v->ss);
      Value r = make_value(a);
      // The item vector is copied, so the new array holds the same values. Referenced objects are
      // shared, not cloned.
      a->items = o.as<ArrayObj>()->items;
      return r;
    }
    case OT_INSTANCE: {
      InstanceObj *src = o.as<InstanceObj>();
      // vm_create_instance locks the class. The source's field values then overwrite the defaults.
      Value r = vm_create_instance(v, src->cls);
      r.as<InstanceObj>()->fields = src->fields;
      Value mm;
      if (get_metamethod(v, r, MT_CLONED, mm)) call_metamethod(v, mm, r, &o, 1);
      return r;
    }
    // Any other type, strings and numbers included, cannot be cloned.
    default: throw_error(v, "cloning a %s", type_name(o.type));
  }
}

// Checks whether key is a member of obj, with no delegates and no metamethods asked.
bool vm_in(SQVM *v, const Value &key, const Value &obj) {
  (void)v;
  switch (obj.type) {
    // Only the table's own slots count. Delegates are not searched.
    case OT_TABLE: return obj.as<Table>()->find(key) != nullptr;
    // Instances test their class's member keys, fields and methods alike, not the instance's
    // values.
    case OT_INSTANCE: return obj.as<InstanceObj>()->cls->member_table()->find(key) != nullptr;
    case OT_CLASS: return obj.as<ClassObj>()->member_table()->find(key) != nullptr;
    case OT_ARRAY: {
      SQInteger idx;
      return array_index(key, idx) && idx >= 0 && static_cast<size_t>(idx) < obj.as<ArrayObj>()->items.size();
    }
    case OT_STRING: {
      SQInteger idx;
      // A number whose magnitude is below the length is "in" a string, a
      // negative one too (scripts written for the reference behaviour see
      // it so), though reading it raises.
      if (!array_index(key, idx)) return false;
      // The magnitude is taken in 64 bits. For "abc", -2 is in and 3 is not.
      const int64_t magnitude = idx < 0 ? -static_cast<int64_t>(idx) : idx;
      return magnitude < str_of(obj)->len;
    }
    default: return false;
  }
}

// ---------------------------------------------------------------- classes
static bool is_function(const Value &x) { return x.type == OT_CLOSURE || x.type == OT_NATIVECLOSURE; }

// _inherited runs with the new class as `this` and attrs as its argument.
ClassObj *vm_new_class(SQVM *v, ClassObj *base, const Value &attrs) {
  ClassObj *c = new ClassObj(v->ss, base);
  Value cv = make_value(c);
  c->attributes = attrs;
  if (base && !base->metamethods[MT_INHERITED].is_null()) {
    uint32_t b = v->top;
    v->push(cv);
    v->push(attrs);
    Value out;
    // A failing _inherited is ignored and its error cleared, so creating the class still succeeds.
    if (!vm_call(v, base->metamethods[MT_INHERITED], b, 2, out, false)) v->lasterror.set_null();
    v->pop(v->top - b);
  }
  addref_obj(c);  // survives cv's release; the caller adopts this reference
  return c;
}

void vm_newmember(SQVM *v, ClassObj *c, const Value &key, const Value &val, const Value &attrs, bool bstatic,
                  bool raw) {
  if (key.is_null()) throw_error(v, "null cannot be used as index");
  // Unless raw, a class's _newmember replaces the whole operation. It gets key, value, attributes
  // and the static flag.
  if (!raw && !c->metamethods[MT_NEWMEMBER].is_null()) {
    Value args[4] = {key, val, attrs, Value::boolean(bstatic)};
    call_metamethod(v, c->metamethods[MT_NEWMEMBER], make_value(c), args, 4);
    return;
  }
  // A function stored under a metamethod name (compared as interned strings) goes to the
  // metamethods array only, not the member table. A non-function under such a name becomes an
  // ordinary member.
  if (key.type == OT_STRING && is_function(val)) {
    for (int i = 0; i < MT_COUNT; ++i) {
      if (key.ref() == v->ss->metanames[i].ref()) {
        c->metamethods[i] = val;
        return;
      }
    }
  }
  bool func = is_function(val);
  // Once the class is locked by its first instance, only methods and statics can be added or
  // replaced.
  if (c->locked && !func && !bstatic)
    throw_error(v, "trying to modify a class that has already been instantiated");
  // A script closure stored in a class with a base records that base class in the closure.
  if (val.type == OT_CLOSURE && c->base.type == OT_CLASS) val.as<ClosureObj>()->base = c->base;
  Table *mt = c->member_table();
  Value enc;
  // An existing field takes a new default, and an existing method or static takes a new value.
  // When the kinds do not match, nothing here runs, and the code below appends a new entry and
  // remaps the key.
  if (mt->get(key, enc)) {
    int32_t idx = enc.i() >> 2;
    int kind = enc.i() & 3;
    size_t ui = static_cast<size_t>(idx);
    if (kind == MK_FIELD && !func && !bstatic) {
      c->defaults[ui] = val;
      if (!attrs.is_null()) c->field_attrs[ui] = attrs;
      return;
    }
    if (kind != MK_FIELD && (func || bstatic)) {
      c->methods[ui] = val;
      if (!attrs.is_null()) c->method_attrs[ui] = attrs;
      if (bstatic && kind == MK_METHOD) {
        // A method redefined as static keeps its index and changes only its kind bits.
        mt->set(key, Value::integer((idx << 2) | MK_STATIC));
        c->members_changed();
      }
      return;
    }
  }
  if (func || bstatic) {
    int32_t idx = static_cast<int32_t>(c->methods.size());
    c->methods.push_back(val);
    c->method_attrs.push_back(attrs);
    // The key maps to (index << 2) | kind. The fourth method added as a plain method has index 3.
    mt->set(key, Value::integer((idx << 2) | (bstatic ? MK_STATIC : MK_METHOD)));
    c->members_changed();
    // The constructor's method index is kept, so a class call can find it directly.
    if (key.ref() == v->ss->str_constructor.ref()) c->ctor_index = idx;
  } else {
    int32_t idx = static_cast<int32_t>(c->defaults.size());
    c->defaults.push_back(val);
    c->field_attrs.push_back(attrs);
    // The field's index refers to defaults, which each new instance copies as its own fields.
    mt->set(key, Value::integer((idx << 2) | MK_FIELD));
    c->members_changed();
  }
}

Value vm_create_instance(SQVM *v, ClassObj *c) {
  // Locking comes first, so adding fields to c raises from then on.
  c->lock();
  return make_value(new InstanceObj(v->ss, c));
}

// ---------------------------------------------------------------- iteration
bool vm_next(SQVM *v, const Value &obj, Value &iter, Value &key, Value &val) {
  // iter is null to start. A false return means the iteration is over, and key and val are then
  // left unchanged.
  switch (obj.type) {
    case OT_TABLE: {
      Table *t = obj.as<Table>();
      int from = iter.is_null() ? 0 : iter.i();
      int i = t->next_index(from);
      if (i < 0) return false;
      key = t->nodes[i].key;
      val = deref_weak(t->nodes[i].val);
      // The state is the node index plus one, so the next call searches from the following node.
      iter = Value::integer(i + 1);
      return true;
    }
    case OT_ARRAY: {
      auto &items = obj.as<ArrayObj>()->items;
      SQInteger i = iter.is_null() ? 0 : iter.i();
      // The size is checked on every step, so an array that shrinks during iteration ends early.
      if (i < 0 || static_cast<size_t>(i) >= items.size()) return false;
      key = Value::integer(i);
      val = deref_weak(items[static_cast<size_t>(i)]);
      iter = Value::integer(i + 1);
      return true;
    }
    case OT_STRING: {
      StringObj *s = str_of(obj);
      SQInteger i = iter.is_null() ? 0 : iter.i();
      if (i < 0 || i >= s->len) return false;
      key = Value::integer(i);
      // Each byte is sign-extended, as in vm_get.
      val = Value::integer(static_cast<signed char>(s->data[i]));
      iter = Value::integer(i + 1);
      return true;
    }
    case OT_CLASS: {
      ClassObj *c = obj.as<ClassObj>();
      Table *t = c->member_table();
      int from = iter.is_null() ? 0 : iter.i();
      int i = t->next_index(from);
      if (i < 0) return false;
      key = t->nodes[i].key;
      // The class's value comes from get_member, read through weak references.
      c->get_member(key, val);
      val = deref_weak(val);
      iter = Value::integer(i + 1);
      return true;
    }
    case OT_INSTANCE:
    case OT_USERDATA: {
      Value mm;
      // Instances and userdata iterate only through _nexti.
      if (!get_metamethod(v, obj, MT_NEXTI, mm)) throw_error(v, "_nexti failed");
      // _nexti gets the previous state (null at the start). It returns the next key, which also
      // serves as the next state. Null ends the iteration.
      Value idx = call_metamethod(v, mm, obj, &iter, 1);
      if (idx.is_null()) return false;
      iter = idx;
      key = idx;
      // The value is read with a full vm_get and no root fallback, so _get may supply it.
      if (!vm_get(v, obj, idx, val, false, false)) throw_error(v, "_nexti returned an invalid idx");
      return true;
    }
    // Any other type raises instead of ending the iteration.
    default: throw_error(v, "cannot iterate %s", type_name(obj.type));
  }
}

}  // namespace sqe
