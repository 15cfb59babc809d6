// The base library (root table functions) and the default delegates of every
// type. These natives are engine-internal: they return their own errors
// (raise_error), which a script's `try` catches without unwinding the native
// stack; the helpers they share may still raise with throw_error.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdlib>

#include "vm.h"

namespace sqe {

namespace {

inline Value &A(SQVM *v, uint32_t i) { return v->stack[v->stackbase + i]; }
inline uint32_t NA(SQVM *v) { return v->top - v->stackbase; }
inline SQInteger ret(SQVM *v, Value x) {
  v->push(std::move(x));
  return 1;
}
SQInteger raise_error(SQVM *v, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
SQInteger raise_error(SQVM *v, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  set_error_v(v, fmt, ap);
  va_end(ap);
  return SQ_ERROR;
}

// Converts the value with vm_tostring first, so the conversion happens even when no callback is
// set. The text is then passed as the argument of a "%s" format, so any percent signs in it are
// printed as they are and not read as format directives.
void print_through(SQVM *v, SQPRINTFUNCTION fn, const Value &x) {
  Value s = vm_tostring(v, x);
  if (fn) fn(v, "%s", str_of(s)->data);
}

// print and error differ only in which shared-state callback receives the text; both return 0, so
// the call gives no value.
SQInteger base_print(SQVM *v) {
  print_through(v, v->ss->printfn, A(v, 1));
  return 0;
}
SQInteger base_error(SQVM *v) {
  print_through(v, v->ss->errorfn, A(v, 1));
  return 0;
}
SQInteger base_assert(SQVM *v) {
  // Any value that is_false counts as false fails the assertion; every other value passes and
  // nothing is returned.
  if (is_false(A(v, 1))) return raise_error(v, "assertion failed");
  return 0;
}
SQInteger base_type(SQVM *v) { return ret(v, new_string(v, type_name(A(v, 1).type))); }
SQInteger base_array(SQVM *v) {
  // The limit is 1 << 24 = 16777216 elements. NA(v) > 2 means a second script argument was given:
  // array(3, 0) has NA = 3 and gives [0, 0, 0], while array(3) leaves the slots as new_array made
  // them.
  SQInteger n = A(v, 1).to_int();
  if (n < 0) return raise_error(v, "negative size");
  if (n > (1 << 24)) return raise_error(v, "out of memory");
  Value a = new_array(v, static_cast<size_t>(n));
  if (NA(v) > 2) {
    Value fill = A(v, 2);
    for (auto &x : a.as<ArrayObj>()->items) x = fill;
  }
  return ret(v, a);
}
SQInteger base_compilestring(SQVM *v) {
  StringObj *src = str_of(A(v, 1));
  // The buffer name is optional and falls back to "unnamedbuffer" when only the source is passed.
  const char *name = NA(v) > 2 ? str_of(A(v, 2))->data : "unnamedbuffer";
  Value c = compile_source(v, src->data, static_cast<size_t>(src->len), name, false);
  // A null result from compile_source is reported as SQ_ERROR, without a message added here.
  if (c.is_null()) return SQ_ERROR;
  return ret(v, c);
}
SQInteger base_newthread(SQVM *v) {
  Value f = A(v, 1);
  SQVM *t = new_thread(v);
  Value tv = make_value(t);
  // The function goes into slot 0 of the new thread's stack, which is where thr_call reads it back
  // (t->stack[0]).
  t->push(f);
  // register_baselib returns at once for nullptr, so this only acts when the calling VM's root is
  // a table.
  register_baselib(v, v->roottable.type == OT_TABLE ? v->roottable.as<Table>() : nullptr);
  return ret(v, tv);
}
// Hands back its last argument (null without one).
SQInteger base_suspend(SQVM *v) {
  // NA(v) counts the `this` slot, so the last argument sits at NA(v) - 1: with two arguments NA is
  // 3 and slot 2 is handed back. The native returns SQ_SUSPEND_FLAG instead of a result count,
  // with the pushed value on top.
  if (NA(v) > 1) {
    Value x = A(v, NA(v) - 1);
    v->push(x);
  } else {
    v->push(Value());
  }
  return SQ_SUSPEND_FLAG;
}
// Any value is accepted; one that cannot be called clears the handler.
Value handler_or_null(const Value &h) {
  return h.type == OT_CLOSURE || h.type == OT_NATIVECLOSURE ? h : Value();
}
SQInteger base_seterrorhandler(SQVM *v) {
  v->errorhandler = handler_or_null(A(v, 1));
  return 0;
}
SQInteger base_setdebughook(SQVM *v) {
  v->set_debughook(handler_or_null(A(v, 1)), nullptr);
  return 0;
}
SQInteger base_enabledebuginfo(SQVM *v) {
  // The flag is set from the argument's truthiness, so any value that is not false turns debug
  // info on.
  v->ss->debuginfo = !is_false(A(v, 1));
  return 0;
}

// getstackinfos(level) for the VM `t`; level counted as the caller sees it.
// A negative level names no frame but still gives a table of unknowns.
Value stackinfos_table(SQVM *v, SQVM *t, SQInteger level) {
  SQStackInfos si;
  // For a negative level the placeholders stand in for sq_stackinfos. The locals loop below also
  // checks level >= 0, so such a table gets an empty locals table.
  if (level < 0) {
    si.funcname = nullptr;
    si.source = "unknown";
    si.line = 0;
  } else if (SQ_FAILED(sq_stackinfos(t, level, &si))) {
    // A level that sq_stackinfos rejects gives null, not a table of unknowns.
    return Value();
  }
  Value res = new_table(v);
  Table *r = res.as<Table>();
  // A frame without a function name reports "unknown", the same text as the negative-level case.
  r->set(v->ss->str("func"), si.funcname ? new_string(v, si.funcname) : new_string(v, "unknown"));
  r->set(v->ss->str("src"), new_string(v, si.source));
  r->set(v->ss->str("line"), Value::integer(si.line));
  Value locals = new_table(v);
  uint32_t savedtop = t->top;
  // sq_getlocal pushes the i-th local's value onto t's stack and returns its name. The value is
  // read from the top and popped at once, so t's stack ends as it began. The first nullptr name
  // ends the walk.
  for (SQUnsignedInteger i = 0; level >= 0; ++i) {
    const char *name = sq_getlocal(t, static_cast<SQUnsignedInteger>(level), i);
    if (!name) break;
    Value val = t->stack[t->top - 1];
    t->pop();
    locals.as<Table>()->set(new_string(v, name), val);
  }
  (void)savedtop;
  r->set(v->ss->str("locals"), locals);
  return res;
}

SQInteger base_getstackinfos(SQVM *v) {
  // The level is passed on unchanged, so getstackinfos(-1) gives the table of unknowns.
  SQInteger level = A(v, 1).to_int();
  return ret(v, stackinfos_table(v, v, level));
}
SQInteger base_getroottable(SQVM *v) { return ret(v, v->roottable); }
SQInteger base_setroottable(SQVM *v) {
  // Only a table is accepted. The previous root table is returned, so a caller can put it back
  // later.
  if (A(v, 1).type != OT_TABLE) return raise_error(v, "ivalid type");
  Value old = v->roottable;
  v->roottable = A(v, 1);
  return ret(v, old);
}
SQInteger base_getconsttable(SQVM *v) { return ret(v, v->ss->consttable); }
SQInteger base_setconsttable(SQVM *v) {
  // Follows the same rule as setroottable, but for the shared constant table, which affects every
  // VM using this shared state.
  if (A(v, 1).type != OT_TABLE) return raise_error(v, "ivalid type, expected table");
  Value old = v->ss->consttable;
  v->ss->consttable = A(v, 1);
  return ret(v, old);
}
SQInteger base_callee(SQVM *v) {
  // The closure comes from the second-to-last frame. With fewer than two frames there is nothing
  // to return, so this is an error rather than null.
  if (v->frames.size() < 2) return raise_error(v, "no closure in the calling stack");
  return ret(v, v->frames[v->frames.size() - 2].closure);
}
// With nullptr, collect_garbage only runs and its count is returned as an integer.
SQInteger base_collectgarbage(SQVM *v) { return ret(v, Value::integer(collect_garbage(v, nullptr))); }
SQInteger base_resurrectunreachable(SQVM *v) {
  std::vector<Value> objs;
  // Here collect_garbage fills objs. An empty result gives null rather than an empty array, and
  // otherwise the vector is moved into a new array.
  collect_garbage(v, &objs);
  if (objs.empty()) return ret(v, Value());
  Value a = new_array(v);
  a.as<ArrayObj>()->items = std::move(objs);
  return ret(v, a);
}
// Accepts the call and returns no value.
SQInteger base_dummy(SQVM *) { return 0; }

// ---------------------------------------------------------------- shared
SQInteger dd_weakref(SQVM *v) { return ret(v, get_weakref(v->ss, A(v, 0))); }
// Shared by every delegate table; the text comes from vm_tostring, the same conversion print uses.
SQInteger dd_tostring(SQVM *v) { return ret(v, vm_tostring(v, A(v, 0))); }

// ---------------------------------------------------------------- numbers
SQInteger num_tofloat(SQVM *v) {
  Value &x = A(v, 0);
  // Booleans are mapped by hand to 1.0 or 0.0; every other value goes through to_float. Results
  // are single-precision floats.
  if (x.type == OT_BOOL) return ret(v, Value::flt(x.v.boolean ? 1.0f : 0.0f));
  return ret(v, Value::flt(x.to_float()));
}
SQInteger num_tointeger(SQVM *v) { return ret(v, Value::integer(A(v, 0).to_int())); }
SQInteger num_tochar(SQVM *v) {
  // Only the low 8 bits are kept, so 321 & 0xFF = 65 gives the one-byte string "A".
  char c = static_cast<char>(A(v, 0).to_int() & 0xFF);
  return ret(v, new_string(v, &c, 1));
}
// A number is returned as itself instead of being wrapped in a weak reference.
SQInteger num_weakref(SQVM *v) { return ret(v, A(v, 0)); }

// ---------------------------------------------------------------- strings
SQInteger str_len(SQVM *v) { return ret(v, Value::integer(str_of(A(v, 0))->len)); }

// The float path is chosen when '.', 'e' or 'E' appears anywhere in the string. Only a string with
// no parsable prefix is rejected; trailing text is ignored, so "12abc" gives 12. In the integer
// path, values are clamped to the 32-bit range: "9999999999" gives 2147483647. With want_int,
// "1e3" is parsed as float 1000 and then converted by float_to_int.
bool parse_number(const char *s, Value &out, bool want_int) {
  bool isfloat = std::strpbrk(s, ".eE") != nullptr;
  char *end;
  if (isfloat) {
    double d = std::strtod(s, &end);
    if (end == s) return false;
    float f = static_cast<float>(d);
    out = want_int ? Value::integer(float_to_int(f)) : Value::flt(f);
    return true;
  }
  long long l = std::strtoll(s, &end, 10);
  if (end == s) return false;
  if (l > INT32_MAX) l = INT32_MAX;
  if (l < INT32_MIN) l = INT32_MIN;
  out = want_int ? Value::integer(static_cast<SQInteger>(l)) : Value::flt(static_cast<float>(l));
  return true;
}
SQInteger str_tointeger(SQVM *v) {
  Value out;
  // tointeger and tofloat share one parser and differ only in the type of the result.
  if (!parse_number(str_of(A(v, 0))->data, out, true)) return raise_error(v, "cannot convert the string");
  return ret(v, out);
}
SQInteger str_tofloat(SQVM *v) {
  Value out;
  if (!parse_number(str_of(A(v, 0))->data, out, false)) return raise_error(v, "cannot convert the string");
  return ret(v, out);
}

// Start defaults to 0 and end to len. Negative indexes count from the end: with len 5, slice(1,
// -1) covers 1..4 and slice(-2) covers 3..5. An end that is still negative after adjustment falls
// below start and reports "wrong indexes". These errors use throw_error and unwind.
void slice_range(SQVM *v, SQInteger len, SQInteger &start, SQInteger &end) {
  start = NA(v) > 1 ? A(v, 1).to_int() : 0;
  end = NA(v) > 2 ? A(v, 2).to_int() : len;
  if (start < 0) start += len;
  if (end < 0) end += len;
  if (start < 0) throw_error(v, "slice out of range");
  if (end < start) throw_error(v, "wrong indexes");
  if (end > len) throw_error(v, "slice out of range");
}
SQInteger str_slice(SQVM *v) {
  StringObj *s = str_of(A(v, 0));
  SQInteger a, b;
  slice_range(v, s->len, a, b);
  // b - a bytes are copied starting at offset a, so slice(2, 2) gives an empty string.
  return ret(v, new_string(v, s->data + a, b - a));
}
SQInteger str_find(SQVM *v) {
  StringObj *s = str_of(A(v, 0));
  StringObj *sub = str_of(A(v, 1));
  SQInteger start = NA(v) > 2 ? A(v, 2).to_int() : 0;
  // A bad start gives null rather than an error. start == len is allowed only for an empty string,
  // so "".find("") gives 0.
  if (start < 0 || start > s->len || (start == s->len && s->len > 0)) return ret(v, Value());
  // This is a plain byte comparison at each offset: "abcabc".find("c", 3) tries offsets 3 and 4
  // and returns 5. An empty needle matches at start.
  for (SQInteger i = start; i + sub->len <= s->len; ++i)
    if (std::memcmp(s->data + i, sub->data, static_cast<size_t>(sub->len)) == 0) return ret(v, Value::integer(i));
  return ret(v, Value());
}
// The case change works only on ASCII letters, shifting them by 32, the distance between the
// cases. All other bytes, including those above 127, are copied unchanged into the new string.
SQInteger str_case(SQVM *v, bool upper) {
  StringObj *s = str_of(A(v, 0));
  std::string r(s->data, static_cast<size_t>(s->len));
  for (char &c : r) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return ret(v, new_string(v, r.data(), static_cast<SQInteger>(r.size())));
}
SQInteger str_tolower(SQVM *v) { return str_case(v, false); }
SQInteger str_toupper(SQVM *v) { return str_case(v, true); }

// ---------------------------------------------------------------- tables
SQInteger tab_len(SQVM *v) { return ret(v, Value::integer(static_cast<SQInteger>(A(v, 0).as<Table>()->count))); }
SQInteger obj_rawget(SQVM *v) {
  Value out;
  Value o = A(v, 0), k = A(v, 1);
  // vm_get is asked for the value; when it reports none, this becomes an error rather than null.
  if (!vm_get(v, o, k, out, true, false)) return raise_error(v, "the index doesn't exist");
  return ret(v, out);
}
SQInteger obj_rawset(SQVM *v) {
  Value o = A(v, 0), k = A(v, 1), x = A(v, 2);
  // The store depends on the receiver's type. Any type without a case stores nothing and still
  // returns 0.
  switch (o.type) {
    case OT_TABLE:
      // A table key of null is rejected here before Table::set is reached.
      if (k.is_null()) return raise_error(v, "null key");
      o.as<Table>()->set(k, x);
      break;
    // For classes this matches newmember with no attributes, not static, and the raw flag set.
    case OT_CLASS: vm_newmember(v, o.as<ClassObj>(), k, x, Value(), false, true); break;
    case OT_INSTANCE: {
      InstanceObj *in = o.as<InstanceObj>();
      Value enc;
      // A member table entry is an integer whose low two bits give its kind and whose remaining
      // bits give a field index, so 13 decodes to kind 1 and index 3. Only field entries can be
      // set; methods and unknown keys are errors.
      if (!in->cls->member_table()->get(k, enc) || (enc.i() & 3) != MK_FIELD)
        return raise_error(v, "the index '%s' does not exist", printable(k).c_str());
      in->fields[static_cast<size_t>(enc.i() >> 2)] = x;
      break;
    }
    default: break;
  }
  return 0;
}
SQInteger tab_rawdelete(SQVM *v) {
  Table *t = A(v, 0).as<Table>();
  Value old;
  // A missing key gives null instead of an error.
  if (!t->get(A(v, 1), old)) return ret(v, Value());
  Value k = A(v, 1);
  t->remove(k);
  // The removed value is returned after deref_weak, so a weak reference stored under the key
  // yields its target.
  return ret(v, deref_weak(old));
}
SQInteger obj_rawin(SQVM *v) {
  Value o = A(v, 0), k = A(v, 1);
  // vm_in takes the key first and then the container.
  return ret(v, Value::boolean(vm_in(v, k, o)));
}
SQInteger tab_clear(SQVM *v) {
  Value o = A(v, 0);
  // Shared by the table and array delegates, it empties whichever of the two it gets; other types
  // are left as they are.
  if (o.type == OT_TABLE) o.as<Table>()->clear();
  else if (o.type == OT_ARRAY) o.as<ArrayObj>()->items.clear();
  return 0;
}
// The delegate functions' `this` is not in their type masks (scripts read
// the masks), so it is checked here: `call` can pass anything.
bool table_this(SQVM *v) {
  // On failure the message is set and false is returned, and callers then return SQ_ERROR.
  if (A(v, 0).type == OT_TABLE) return true;
  set_error(v, "parameter 0 has an invalid type '%s' ; expected: 'table'", type_name(A(v, 0).type));
  return false;
}
SQInteger tab_setdelegate(SQVM *v) {
  if (!table_this(v)) return SQ_ERROR;
  Value o = A(v, 0), d = A(v, 1);
  // Any non-table (its mask also admits null) clears the delegate.
  Table *dt = d.type == OT_TABLE ? d.as<Table>() : nullptr;
  // The walk starts at the new delegate and follows its chain. If this table appears anywhere in
  // it, say a.setdelegate(b) where b already delegates to a, the link is refused.
  for (Table *x = dt; x; x = x->delegate)
    if (x == o.as<Table>()) return raise_error(v, "delagate cycle");
  o.as<Table>()->set_delegate(dt);
  // The table itself is returned.
  return ret(v, o);
}
SQInteger tab_getdelegate(SQVM *v) {
  if (!table_this(v)) return SQ_ERROR;
  Table *d = A(v, 0).as<Table>()->delegate;
  return ret(v, d ? make_value(d) : Value());
}

// ---------------------------------------------------------------- arrays
ValueArray &items(SQVM *v) { return A(v, 0).as<ArrayObj>()->items; }
// The count includes weak references and nulls, since it is the raw element count.
SQInteger arr_len(SQVM *v) { return ret(v, Value::integer(static_cast<SQInteger>(items(v).size()))); }
SQInteger arr_append(SQVM *v) {
  // This serves both append and push; init_default_delegates marks both closures with
  // appends_to_array.
  items(v).push_back(A(v, 1));
  return 0;
}
SQInteger arr_extend(SQVM *v) {
  // insert copies the range first, so `a.extend(a)` is safe.
  const ValueArray &other = A(v, 1).as<ArrayObj>()->items;
  auto &it = items(v);
  it.insert(it.end(), other.begin(), other.end());
  return 0;
}
SQInteger arr_pop(SQVM *v) {
  auto &it = items(v);
  if (it.empty()) return raise_error(v, "empty array");
  // The element is returned as stored, without deref_weak, unlike remove.
  Value x = it.back();
  it.pop_back();
  return ret(v, x);
}
SQInteger arr_top(SQVM *v) {
  auto &it = items(v);
  if (it.empty()) return raise_error(v, "top() on a empty array");
  return ret(v, it.back());
}
SQInteger arr_insert(SQVM *v) {
  auto &it = items(v);
  SQInteger i = A(v, 1).to_int();
  // Index size is allowed and appends at the end, so the valid range is 0..size.
  if (i < 0 || static_cast<size_t>(i) > it.size()) return raise_error(v, "index out of range");
  it.insert(it.begin() + i, A(v, 2));
  return 0;
}
SQInteger arr_remove(SQVM *v) {
  auto &it = items(v);
  SQInteger i = A(v, 1).to_int();
  // Only existing slots, 0..size-1, can be removed; the removed value is returned after
  // deref_weak.
  if (i < 0 || static_cast<size_t>(i) >= it.size()) return raise_error(v, "idx out of range");
  Value x = deref_weak(it[static_cast<size_t>(i)]);
  it.erase(it.begin() + i);
  return ret(v, x);
}
SQInteger arr_resize(SQVM *v) {
  SQInteger n = A(v, 1).to_int();
  if (n < 0) return raise_error(v, "negative size");
  // The bounds are the same as those of array(). Shrinking drops the tail, and growing fills only
  // the new slots: [1, 2].resize(4, 0) gives [1, 2, 0, 0], and with no fill the new slots are
  // null.
  if (n > (1 << 24)) return raise_error(v, "out of memory");
  Value fill = NA(v) > 2 ? A(v, 2) : Value();
  auto &it = items(v);
  size_t old = it.size();
  it.resize(static_cast<size_t>(n));
  for (size_t i = old; i < it.size(); ++i) it[i] = fill;
  return 0;
}
SQInteger arr_reverse(SQVM *v) {
  auto &it = items(v);
  std::reverse(it.begin(), it.end());
  return 0;
}

// Heap sort with the script ordering or a compare function (not stable).
// Scripts see its exact order of comparisons and where it leaves equal
// elements (a leaderboard with ties must come out the same everywhere), so
// the heap is laid out as they expect: the children of slot i are 2i and
// 2i + 1 (slot 0 is its own first child), a tie between children picks the
// second, and a parent that is not below its larger child stays.
// The compare function (or an _cmp metamethod) may change the array, so the
// bounds are checked again before every read and swap: the sort never touches
// a slot that is gone.
int sort_cmp(SQVM *v, const Value &cmp, const Value &a, const Value &b) {
  // With no compare function, vm_compare orders the two values after weak references are resolved.
  if (cmp.is_null()) return vm_compare(v, deref_weak(a), deref_weak(b));
  Value args[3] = {Value(), deref_weak(a), deref_weak(b)};
  // The compare function is called with the root table as `this`, followed by the two elements.
  args[0] = v->roottable;
  uint32_t base = v->top;
  for (const Value &x : args) v->push(x);
  Value r;
  const bool ok = vm_call(v, cmp, base, 3, r, false);
  // Everything from base up is popped whether or not the call succeeded, which keeps this native's
  // stack balanced.
  v->pop(v->top - base);
  if (!ok) {
    // An error value that is not a message becomes the sort's own.
    if (v->lasterror.type != OT_STRING) throw_error(v, "compare func failed");
    throw ScriptError();
  }
  // Only the sign of the result matters to the sort. An integer is used as it is and a float is
  // converted with float_to_int; any other type is an error.
  if (r.type == OT_INTEGER) return r.i();
  if (r.type == OT_FLOAT) return float_to_int(r.f());
  throw_error(v, "numeric value expected as return value of the compare function");
}
ValueArray &sort_items(SQVM *v, const Value &arr, size_t needed) {
  auto &it = arr.as<ArrayObj>()->items;
  // needed is the highest index about to be used plus one. When the array has shrunk below it, the
  // sort stops with an error.
  if (needed > it.size()) throw_error(v, "array modified during sort");
  return it;
}
int sort_cmp_at(SQVM *v, const Value &arr, const Value &cmp, size_t i, size_t j) {
  auto &it = sort_items(v, arr, std::max(i, j) + 1);
  // The elements are copied out before the call because the compare may resize the array, which
  // would invalidate references to it.
  Value a = it[i], b = it[j];
  return sort_cmp(v, cmp, a, b);
}
void sort_swap(SQVM *v, const Value &arr, size_t i, size_t j) {
  auto &it = sort_items(v, arr, std::max(i, j) + 1);
  std::swap(it[i], it[j]);
}
// Sinks the value at root into the heap of slots 0..bottom. Slot 0 may be
// compared with itself; a comparator that puts a value below itself must not
// swap it with itself forever, so that comparison ends the sinking whatever
// it says.
void sift_down(SQVM *v, const Value &arr, const Value &cmp, size_t root, size_t bottom) {
  while (root * 2 <= bottom) {
    size_t child = root * 2;
    // When a second child exists (child != bottom), it is taken unless the first is strictly
    // greater, so ties go to the second child.
    if (child != bottom && sort_cmp_at(v, arr, cmp, child, child + 1) <= 0) ++child;
    // Sinking stops when the parent is not below the chosen child, or when that child is the root
    // itself (root 0).
    if (sort_cmp_at(v, arr, cmp, root, child) >= 0 || child == root) return;
    sort_swap(v, arr, root, child);
    root = child;
  }
}
SQInteger arr_sort(SQVM *v) {
  Value arr = A(v, 0);
  Value cmp = NA(v) > 1 ? A(v, 1) : Value();
  // n is a snapshot; any later shrink is caught by sort_items.
  size_t n = arr.as<ArrayObj>()->items.size();
  if (n < 2) return 0;
  // The heap is built from the top slots down. For n = 5, i runs 2, 1, 0 with bottom 4, and slot 2
  // has only child 4 because child == bottom skips the pair comparison.
  for (size_t i = n / 2 + 1; i-- > 0;) sift_down(v, arr, cmp, i, n - 1);
  for (size_t end = n - 1; end > 0; --end) {
    // Each round swaps the maximum at slot 0 into the end and sinks the new root over the slots
    // still in the heap, 0..end-1.
    sort_swap(v, arr, 0, end);
    sift_down(v, arr, cmp, 0, end - 1);
  }
  return 0;
}
SQInteger arr_slice(SQVM *v) {
  auto &it = items(v);
  SQInteger a, b;
  slice_range(v, static_cast<SQInteger>(it.size()), a, b);
  Value r = new_array(v);
  // Elements are copied as stored, with the same index rules as string slice.
  r.as<ArrayObj>()->items.assign(it.begin() + a, it.begin() + b);
  return ret(v, r);
}
// The callbacks of map, apply, reduce and filter may change the array: only
// the elements it had when the walk started are visited, each read checked
// against its current length (a shrunk array ends the walk).
bool walk_item(const Value &arr, size_t i, Value &out) {
  auto &it = arr.as<ArrayObj>()->items;
  if (i >= it.size()) return false;
  out = it[i];
  return true;
}
size_t walk_length(const Value &arr) { return arr.as<ArrayObj>()->items.size(); }
// The callback gets the array as `this` and the resolved element. Its results, one per visited
// element, make up the new array.
SQInteger arr_map(SQVM *v) {
  Value arr = A(v, 0), f = A(v, 1);
  Value r = new_array(v);
  Value el;
  for (size_t i = 0, n = walk_length(arr); i < n && walk_item(arr, i, el); ++i) {
    Value args[2] = {arr, deref_weak(el)};
    Value x = vm_call_throw(v, f, args, 2);
    r.as<ArrayObj>()->items.push_back(std::move(x));
  }
  return ret(v, r);
}
SQInteger arr_apply(SQVM *v) {
  Value arr = A(v, 0), f = A(v, 1);
  Value el;
  for (size_t i = 0, n = walk_length(arr); i < n && walk_item(arr, i, el); ++i) {
    Value args[2] = {arr, deref_weak(el)};
    Value x = vm_call_throw(v, f, args, 2);
    auto &it = arr.as<ArrayObj>()->items;
    // The result is written back only if slot i still exists after the callback ran.
    if (i < it.size()) it[i] = std::move(x);
  }
  return 0;
}
SQInteger arr_reduce(SQVM *v) {
  Value arr = A(v, 0), f = A(v, 1);
  Value el;
  // An empty array gives null. A single element is returned without calling f.
  if (!walk_item(arr, 0, el)) return ret(v, Value());
  Value acc = deref_weak(el);
  // For [1, 2, 3] with f(a, b) = a + b, the calls are f(1, 2) and then f(3, 3), giving 6.
  for (size_t i = 1, n = walk_length(arr); i < n && walk_item(arr, i, el); ++i) {
    Value args[3] = {arr, acc, deref_weak(el)};
    acc = vm_call_throw(v, f, args, 3);
  }
  return ret(v, acc);
}
SQInteger arr_filter(SQVM *v) {
  Value arr = A(v, 0), f = A(v, 1);
  Value r = new_array(v);
  Value el;
  for (size_t i = 0, n = walk_length(arr); i < n && walk_item(arr, i, el); ++i) {
    // The filter callback also gets the element's index, between the array and the element.
    Value args[3] = {arr, Value::integer(static_cast<SQInteger>(i)), deref_weak(el)};
    Value x = vm_call_throw(v, f, args, 3);
    // For a truthy result, the element is kept as it was read, without deref_weak.
    if (!is_false(x)) r.as<ArrayObj>()->items.push_back(el);
  }
  return ret(v, r);
}
SQInteger arr_find(SQVM *v) {
  auto &it = items(v);
  // The size is read again each step; the first element equal under vm_equal, after deref_weak,
  // gives its index, and no match gives null.
  for (size_t i = 0; i < it.size(); ++i)
    if (vm_equal(deref_weak(it[i]), A(v, 1))) return ret(v, Value::integer(static_cast<SQInteger>(i)));
  return ret(v, Value());
}

// ---------------------------------------------------------------- functions
SQInteger call_with(SQVM *v, const Value &f, const ValueArray &args, bool raise) {
  // args[0] is the callee's `this`. The stack is cut back to base whatever vm_call did, and only
  // then is the result pushed.
  uint32_t base = v->top;
  for (auto &a : args) v->push(a);
  Value out;
  bool ok = vm_call(v, f, base, static_cast<uint32_t>(args.size()), out, raise);
  v->pop(v->top - base);
  if (!ok) return SQ_ERROR;
  return ret(v, out);
}
SQInteger fn_call_impl(SQVM *v, bool raise) {
  ValueArray args;
  // With no arguments there is no `this` either: the call then fails on
  // the parameter count.
  for (uint32_t i = 1; i < NA(v); ++i) args.push_back(A(v, i));
  return call_with(v, A(v, 0), args, raise);
}
SQInteger fn_call(SQVM *v) { return fn_call_impl(v, true); }
SQInteger fn_pcall(SQVM *v) { return fn_call_impl(v, false); }
SQInteger fn_acall_impl(SQVM *v, bool raise) {
  // The array's first element serves as `this`, so an empty array is rejected before calling.
  ValueArray args = A(v, 1).as<ArrayObj>()->items;
  if (args.empty()) return raise_error(v, "wrong number of parameters");
  return call_with(v, A(v, 0), args, raise);
}
SQInteger fn_acall(SQVM *v) { return fn_acall_impl(v, true); }
SQInteger fn_pacall(SQVM *v) { return fn_acall_impl(v, false); }
SQInteger fn_bindenv(SQVM *v) {
  // When sq_bindenv succeeds, its result on top of the stack is returned as one value.
  if (SQ_FAILED(sq_bindenv(v, 1))) return SQ_ERROR;
  return 1;
}
SQInteger fn_getinfos(SQVM *v) {
  Value f = A(v, 0);
  Value res = new_table(v);
  Table *r = res.as<Table>();
  SharedState *ss = v->ss;
  // Anything that is not a script closure is read as a native closure; the "c" mask limits the
  // receiver to those two kinds.
  if (f.type == OT_CLOSURE) {
    FuncProto *p = f.as<ClosureObj>()->proto;
    r->set(ss->str("native"), Value::boolean(false));
    r->set(ss->str("name"), p->name);
    r->set(ss->str("src"), p->source);
    Value params = new_array(v);
    for (auto &n : p->params) params.as<ArrayObj>()->items.push_back(n);
    // A varargs function lists str_vargv and then "..." after its named parameters, and varargs is
    // reported as 1 or 0.
    if (p->varargs) {
      params.as<ArrayObj>()->items.push_back(ss->str_vargv);
      params.as<ArrayObj>()->items.push_back(ss->str("..."));
    }
    r->set(ss->str("parameters"), params);
    r->set(ss->str("varargs"), Value::integer(p->varargs ? 1 : 0));
    Value defs = new_array(v);
    defs.as<ArrayObj>()->items = f.as<ClosureObj>()->defaults;
    r->set(ss->str("defparams"), defs);
  } else {
    NativeClosureObj *n = f.as<NativeClosureObj>();
    r->set(ss->str("native"), Value::boolean(true));
    r->set(ss->str("name"), n->name);
    r->set(ss->str("paramscheck"), Value::integer(n->nparamscheck));
    Value tc;
    // Without a type check, typecheck stays null; otherwise each mask is listed as an integer.
    if (!n->typecheck.empty()) {
      tc = new_array(v);
      for (uint32_t m : n->typecheck) tc.as<ArrayObj>()->items.push_back(Value::integer(static_cast<SQInteger>(m)));
    }
    r->set(ss->str("typecheck"), tc);
  }
  return ret(v, res);
}

// ---------------------------------------------------------------- generators / threads
SQInteger gen_getstatus(SQVM *v) {
  static const char *const names[] = {"suspended", "running", "dead"};
  // The generator's state is used directly as an index into names.
  return ret(v, new_string(v, names[A(v, 0).as<GeneratorObj>()->state]));
}
SQInteger thr_call(SQVM *v) {
  SQVM *t = A(v, 0).as<SQVM>();
  Value keep = A(v, 0);
  // An empty thread stack means no function was stored when the thread was created.
  if (t->top == 0) return raise_error(v, "wrong number of parameters");
  // The thread's function was pushed when it was created.
  Value f = t->stack[0];
  uint32_t n = NA(v);
  uint32_t base = v->top;
  v->push(f);
  // The root table is pushed as `this`. start_thread gets the slots from base + 1 up: t.call(1, 2)
  // has NA 3 and pushes f, root, 1, 2, giving a count of 3.
  v->push(v->roottable);
  for (uint32_t i = 1; i < n; ++i) {
    Value x = A(v, i);
    v->push(x);
  }
  Value out;
  bool ok = start_thread(v, t, base + 1, v->top - base - 1, out);
  v->pop(v->top - base);
  if (!ok) return SQ_ERROR;
  return ret(v, out);
}
SQInteger thr_wakeup(SQVM *v) {
  SQVM *t = A(v, 0).as<SQVM>();
  Value keep = A(v, 0);
  // The value passed in is optional and defaults to null.
  Value val = NA(v) > 1 ? A(v, 1) : Value();
  Value out;
  if (!wakeup_thread(v, t, val, out, true)) return SQ_ERROR;
  return ret(v, out);
}
SQInteger thr_getstatus(SQVM *v) {
  static const char *const names[] = {"idle", "running", "suspended"};
  return ret(v, new_string(v, names[A(v, 0).as<SQVM>()->state]));
}
SQInteger thr_getstackinfos(SQVM *v) {
  SQVM *t = A(v, 0).as<SQVM>();
  // The frames are read from thread t, but the result tables are created through v.
  return ret(v, stackinfos_table(v, t, A(v, 1).to_int()));
}

// ---------------------------------------------------------------- classes / instances
SQInteger cls_getattributes(SQVM *v) {
  Value c = A(v, 0), k = A(v, 1);
  // The key is pushed for sq_getattributes, which works on the stack; its result stays on top and
  // is returned as one value.
  v->push(k);
  if (SQ_FAILED(sq_getattributes(v, 1))) return SQ_ERROR;
  return 1;
}
SQInteger cls_setattributes(SQVM *v) {
  Value k = A(v, 1), x = A(v, 2);
  // Key and value are pushed in that order for sq_setattributes, and whatever it leaves on top is
  // returned.
  v->push(k);
  v->push(x);
  if (SQ_FAILED(sq_setattributes(v, 1))) return SQ_ERROR;
  return 1;
}
SQInteger cls_instance(SQVM *v) { return ret(v, vm_create_instance(v, A(v, 0).as<ClassObj>())); }
SQInteger cls_getbase(SQVM *v) { return ret(v, A(v, 0).as<ClassObj>()->base); }
SQInteger cls_newmember_impl(SQVM *v, bool raw) {
  Value c = A(v, 0), k = A(v, 1), x = A(v, 2);
  // The attributes (fourth slot) and the static flag (fifth slot, by truthiness) are optional;
  // newmember and rawnewmember differ only in the raw flag.
  Value attrs = NA(v) > 3 ? A(v, 3) : Value();
  bool st = NA(v) > 4 && !is_false(A(v, 4));
  vm_newmember(v, c.as<ClassObj>(), k, x, attrs, st, raw);
  return 0;
}
SQInteger cls_newmember(SQVM *v) { return cls_newmember_impl(v, false); }
SQInteger cls_rawnewmember(SQVM *v) { return cls_newmember_impl(v, true); }
SQInteger inst_getclass(SQVM *v) { return ret(v, make_value(A(v, 0).as<InstanceObj>()->cls)); }
// Returns whatever the weak reference's get() gives for its target.
SQInteger weak_ref(SQVM *v) { return ret(v, A(v, 0).as<WeakRefObj>()->get()); }
SQInteger weak_weakref(SQVM *v) {
  // A new weak reference to the weak reference object itself.
  return ret(v, get_weakref(v->ss, A(v, 0)));
}

// One registration entry. nparams and mask are handed unchanged to new_native, and each table ends
// with an entry whose name is nullptr.
struct Reg {
  const char *name;
  SQFUNCTION f;
  SQInteger nparams;
  const char *mask;
};

Value make_delegate(SQVM *v, const Reg *regs) {
  // A fresh native closure is created for each entry until the nullptr name, so two names bound to
  // the same function still get separate closures.
  Value t = new_table(v);
  for (const Reg *r = regs; r->name; ++r)
    t.as<Table>()->set(v->ss->str(r->name), new_native(v, r->f, r->name, r->nparams, r->mask));
  return t;
}

const Reg kNumberDelegate[] = {
    {"tofloat", num_tofloat, 1, "n|b"}, {"tointeger", num_tointeger, 1, "n|b"}, {"tostring", dd_tostring, 1, "."},
    {"tochar", num_tochar, 1, "n|b"},   {"weakref", num_weakref, 1, nullptr},   {nullptr, nullptr, 0, nullptr}};
const Reg kStringDelegate[] = {
    {"len", str_len, 1, "s"},         {"tointeger", str_tointeger, 1, "s"}, {"tofloat", str_tofloat, 1, "s"},
    {"tostring", dd_tostring, 1, "."}, {"slice", str_slice, -1, "s n n"},    {"find", str_find, -2, "s s n"},
    {"tolower", str_tolower, 1, "s"}, {"toupper", str_toupper, 1, "s"},     {"weakref", dd_weakref, 1, nullptr},
    {nullptr, nullptr, 0, nullptr}};
const Reg kTableDelegate[] = {
    {"len", tab_len, 1, "t"},           {"rawget", obj_rawget, 2, "t"},         {"rawset", obj_rawset, 3, "t"},
    {"rawdelete", tab_rawdelete, 2, "t"}, {"rawin", obj_rawin, 2, "t"},         {"weakref", dd_weakref, 1, nullptr},
    {"tostring", dd_tostring, 1, "."},  {"clear", tab_clear, 1, "."},           {"setdelegate", tab_setdelegate, 2, ". t|o"},
    {"getdelegate", tab_getdelegate, 1, "."}, {nullptr, nullptr, 0, nullptr}};
// append and push name the same function but get separate closures, which is why
// init_default_delegates flags each by name.
const Reg kArrayDelegate[] = {
    {"len", arr_len, 1, "a"},          {"append", arr_append, 2, "a"},       {"push", arr_append, 2, "a"},
    {"extend", arr_extend, 2, "aa"},   {"pop", arr_pop, 1, "a"},             {"top", arr_top, 1, "a"},
    {"insert", arr_insert, 3, "an"},   {"remove", arr_remove, 2, "an"},      {"resize", arr_resize, -2, "an"},
    {"reverse", arr_reverse, 1, "a"},  {"sort", arr_sort, -1, "ac"},         {"slice", arr_slice, -1, "a n n"},
    {"weakref", dd_weakref, 1, nullptr}, {"tostring", dd_tostring, 1, "."},  {"clear", tab_clear, 1, "."},
    {"map", arr_map, 2, "ac"},         {"apply", arr_apply, 2, "ac"},        {"reduce", arr_reduce, 2, "ac"},
    {"filter", arr_filter, 2, "ac"},   {"find", arr_find, 2, "a."},          {nullptr, nullptr, 0, nullptr}};
const Reg kClosureDelegate[] = {
    {"call", fn_call, -1, "c"},         {"pcall", fn_pcall, -1, "c"},       {"acall", fn_acall, 2, "ca"},
    {"pacall", fn_pacall, 2, "ca"},     {"weakref", dd_weakref, 1, nullptr}, {"tostring", dd_tostring, 1, "."},
    {"bindenv", fn_bindenv, 2, "c x|y|t"}, {"getinfos", fn_getinfos, 1, "c"}, {nullptr, nullptr, 0, nullptr}};
const Reg kGeneratorDelegate[] = {{"getstatus", gen_getstatus, 1, "g"},
                                  {"weakref", dd_weakref, 1, nullptr},
                                  {"tostring", dd_tostring, 1, "."},
                                  {nullptr, nullptr, 0, nullptr}};
const Reg kThreadDelegate[] = {
    {"call", thr_call, -1, "v"},           {"wakeup", thr_wakeup, -1, "v"},     {"getstatus", thr_getstatus, 1, "v"},
    {"weakref", dd_weakref, 1, nullptr},   {"getstackinfos", thr_getstackinfos, 2, "vn"},
    {"tostring", dd_tostring, 1, "."},     {nullptr, nullptr, 0, nullptr}};
const Reg kClassDelegate[] = {
    {"getattributes", cls_getattributes, 2, "y."}, {"setattributes", cls_setattributes, 3, "y.."},
    {"rawget", obj_rawget, 2, "y"},                {"rawset", obj_rawset, 3, "y"},
    {"rawin", obj_rawin, 2, "y"},                  {"weakref", dd_weakref, 1, nullptr},
    {"tostring", dd_tostring, 1, "."},             {"instance", cls_instance, 1, "y"},
    {"getbase", cls_getbase, 1, "y"},              {"newmember", cls_newmember, -3, "y"},
    {"rawnewmember", cls_rawnewmember, -3, "y"},   {nullptr, nullptr, 0, nullptr}};
const Reg kInstanceDelegate[] = {
    {"getclass", inst_getclass, 1, "x"}, {"rawget", obj_rawget, 2, "x"},   {"rawset", obj_rawset, 3, "x"},
    {"rawin", obj_rawin, 2, "x"},        {"weakref", dd_weakref, 1, nullptr}, {"tostring", dd_tostring, 1, "."},
    {nullptr, nullptr, 0, nullptr}};
const Reg kWeakrefDelegate[] = {{"ref", weak_ref, 1, "r"},
                                {"weakref", weak_weakref, 1, "r"},
                                {"tostring", dd_tostring, 1, "."},
                                {nullptr, nullptr, 0, nullptr}};

// The masks list slot 0 first, so ".n" leaves `this` unchecked and asks for a number in slot 1,
// the slot base_array reads.
const Reg kBaseFunctions[] = {
    {"print", base_print, 2, nullptr},
    {"error", base_error, 2, nullptr},
    {"assert", base_assert, 2, nullptr},
    {"type", base_type, 2, nullptr},
    {"array", base_array, -2, ".n"},
    {"compilestring", base_compilestring, -2, ".ss"},
    {"newthread", base_newthread, 2, ".c"},
    {"suspend", base_suspend, -1, nullptr},
    {"seterrorhandler", base_seterrorhandler, 2, nullptr},
    {"setdebughook", base_setdebughook, 2, nullptr},
    {"enabledebuginfo", base_enabledebuginfo, 2, nullptr},
    {"getstackinfos", base_getstackinfos, 2, ".n"},
    {"getroottable", base_getroottable, 1, nullptr},
    {"setroottable", base_setroottable, 2, nullptr},
    {"getconsttable", base_getconsttable, 1, nullptr},
    {"setconsttable", base_setconsttable, 2, nullptr},
    {"callee", base_callee, 0, nullptr},
    {"collectgarbage", base_collectgarbage, 0, nullptr},
    {"resurrectunreachable", base_resurrectunreachable, 0, nullptr},
    {"dummy", base_dummy, 0, nullptr},
    {nullptr, nullptr, 0, nullptr}};

}  // namespace

void init_default_delegates(SQVM *v) {
  SharedState *ss = v->ss;
  // One delegate table per value type is built into the shared state, so every VM sharing it sees
  // the same tables.
  ss->dd_number = make_delegate(v, kNumberDelegate);
  ss->dd_string = make_delegate(v, kStringDelegate);
  ss->dd_table = make_delegate(v, kTableDelegate);
  ss->dd_array = make_delegate(v, kArrayDelegate);
  // Both closures are found again by name and marked with appends_to_array; a name that is missing
  // is skipped.
  for (const char *name : {"append", "push"}) {
    Value m;
    if (ss->dd_array.as<Table>()->get(ss->str(name), m)) m.as<NativeClosureObj>()->appends_to_array = true;
  }
  ss->dd_closure = make_delegate(v, kClosureDelegate);
  ss->dd_generator = make_delegate(v, kGeneratorDelegate);
  ss->dd_thread = make_delegate(v, kThreadDelegate);
  ss->dd_class = make_delegate(v, kClassDelegate);
  ss->dd_instance = make_delegate(v, kInstanceDelegate);
  ss->dd_weakref = make_delegate(v, kWeakrefDelegate);
}

void register_baselib(SQVM *v, Table *root) {
  // A null root table installs nothing.
  if (!root) return;
  SharedState *ss = v->ss;
  for (const Reg *r = kBaseFunctions; r->name; ++r)
    root->set(ss->str(r->name), new_native(v, r->f, r->name, r->nparams, r->mask));
  // The version and size constants follow the base functions. The integer and float sizes of 4
  // match the 32-bit clamp in parse_number and the single-precision floats used throughout.
  root->set(ss->str("_versionnumber_"), Value::integer(SQUIRREL_VERSION_NUMBER));
  root->set(ss->str("_version_"), ss->str(SQUIRREL_VERSION));
  root->set(ss->str("_charsize_"), Value::integer(1));
  root->set(ss->str("_intsize_"), Value::integer(4));
  root->set(ss->str("_floatsize_"), Value::integer(4));
}

}  // namespace sqe
