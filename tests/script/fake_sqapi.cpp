/*
 * Implements the engine's C API calls over one process-wide FakeVM, so binding code can run
 * without the engine. Every call ignores the handle it is given and works on the instance Fake
 * returns. Stack indices follow the API's convention: positive ones count from the bottom starting
 * at 1, negative ones from the top. Natives are recorded through sq_newclosure and sq_newslot, and
 * FakeCall then runs one on a fresh stack of this, the arguments and the free variables, restoring
 * the caller's stack afterwards. Failures go through Fail, which sets the flag and message that
 * sq_getlasterror and FakeCall report.
 */
#include "fake_sqapi.h"

#include <sqstdlib.h>

#include <algorithm>
#include <cstring>

namespace {

// Turns an index into a 1-based position from the bottom. With three values, -1 gives 3 and -3
// gives 1; positive indices pass through unchanged, and 0 stays 0, which At treats as out of
// range.
SQInteger Position(SQInteger idx) {
  const SQInteger size = static_cast<SQInteger>(Fake().stack.size());
  return idx < 0 ? size + idx + 1 : idx;
}

// Returns null for any position outside the stack, so callers can treat a missing value as a
// failed type check instead of indexing past the vector.
FakeValue* At(SQInteger idx) {
  auto& stack = Fake().stack;
  const SQInteger position = Position(idx);
  if (position < 1 || position > static_cast<SQInteger>(stack.size())) return nullptr;
  return &stack[static_cast<std::size_t>(position - 1)];
}

// Records the message as the last error and returns SQ_ERROR, so failing calls can return its
// result directly.
SQRESULT Fail(const char* message) {
  Fake().hasError = true;
  Fake().lastError = message;
  return SQ_ERROR;
}

void PushValue(FakeValue value) { Fake().stack.push_back(std::move(value)); }

}  // namespace

// A function-local static gives one VM shared by every call in the process; nothing in this file
// ever clears its slots or closures.
FakeVM& Fake() {
  static FakeVM vm;
  return vm;
}

// The handle is just the FakeVM's address, and no call here dereferences it.
HSQUIRRELVM FakeHandle() { return reinterpret_cast<HSQUIRRELVM>(&Fake()); }

// Fails with "no such native" unless the name was recorded by sq_newslot with a native closure as
// its value.
FakeCallResult FakeCall(const std::string& name, const FakeValue& self, const std::vector<FakeValue>& arguments) {
  FakeVM& vm = Fake();
  FakeCallResult result;
  auto slot = vm.slots.find(name);
  if (slot == vm.slots.end() || slot->second.type != OT_NATIVECLOSURE) {
    result.error = "no such native";
    return result;
  }
  // The closure is copied out, so a closure created during the call cannot leave this reference
  // dangling when the closures vector grows.
  const FakeClosure closure = vm.closures[static_cast<std::size_t>(slot->second.integer)];
  // The caller's stack is saved, and the native sees this, then the arguments, then the free
  // variables. With two arguments and one free variable, topAtCall is 4.
  const std::vector<FakeValue> saved = vm.stack;
  vm.stack.clear();
  vm.stack.push_back(self);
  vm.stack.insert(vm.stack.end(), arguments.begin(), arguments.end());
  vm.stack.insert(vm.stack.end(), closure.freeVariables.begin(), closure.freeVariables.end());
  result.topAtCall = static_cast<SQInteger>(vm.stack.size());
  vm.hasError = false;
  result.returned = closure.function(FakeHandle());
  // A positive return takes the stack top as the value, a negative one takes the last error
  // message, and zero leaves both empty.
  if (result.returned > 0 && !vm.stack.empty()) result.value = vm.stack.back();
  if (result.returned < 0) result.error = vm.lastError;
  // Restoring the saved stack drops whatever the native pushed or left behind.
  vm.stack = saved;
  return result;
}

FakeValue FakeNull() { return FakeValue(); }
FakeValue FakeInt(SQInteger value) {
  FakeValue v;
  v.type = OT_INTEGER;
  v.integer = value;
  return v;
}
FakeValue FakeFloat(SQFloat value) {
  FakeValue v;
  v.type = OT_FLOAT;
  v.number = value;
  return v;
}
FakeValue FakeBool(bool value) {
  FakeValue v;
  v.type = OT_BOOL;
  v.boolean = value;
  return v;
}
FakeValue FakeString(const char* text) {
  FakeValue v;
  v.type = OT_STRING;
  v.text = text;
  return v;
}
FakeValue FakeTable() {
  FakeValue v;
  v.type = OT_TABLE;
  return v;
}
// The chain lists the class tags the instance counts as; sq_getinstanceup searches it when given a
// tag.
FakeValue FakeInstance(SQUserPointer pointer, std::vector<SQUserPointer> chain) {
  FakeValue v;
  v.type = OT_INSTANCE;
  v.pointer = pointer;
  v.chain = std::move(chain);
  return v;
}
// Such userdata has no payload, so sq_getuserdata hands back the given pointer itself and
// sq_getsize reports 0.
FakeValue FakeUserData(SQUserPointer payload, SQUserPointer tag) {
  FakeValue v;
  v.type = OT_USERDATA;
  v.pointer = payload;
  v.tag = tag;
  return v;
}

extern "C" {

// ---- the calls dispatch and StackArgs make, as documented ----
SQInteger sq_gettop(HSQUIRRELVM) { return static_cast<SQInteger>(Fake().stack.size()); }
// A negative target clamps to an empty stack, and a larger one pads with default values of type
// OT_NULL.
void sq_settop(HSQUIRRELVM, SQInteger newtop) { Fake().stack.resize(static_cast<std::size_t>(std::max(newtop, 0))); }
// Going through sq_settop means popping more values than the stack holds simply empties it.
void sq_pop(HSQUIRRELVM v, SQInteger n) { sq_settop(v, sq_gettop(v) - n); }
void sq_poptop(HSQUIRRELVM v) { sq_pop(v, 1); }
// An index out of range is ignored.
void sq_remove(HSQUIRRELVM, SQInteger idx) {
  auto& stack = Fake().stack;
  const SQInteger position = Position(idx);
  if (position >= 1 && position <= static_cast<SQInteger>(stack.size())) {
    stack.erase(stack.begin() + (position - 1));
  }
}
// Copies the value at idx to the top; an invalid index pushes nothing.
void sq_push(HSQUIRRELVM, SQInteger idx) {
  if (FakeValue* value = At(idx)) PushValue(*value);
}

// An invalid index reads as OT_NULL.
SQObjectType sq_gettype(HSQUIRRELVM, SQInteger idx) {
  FakeValue* value = At(idx);
  return value ? value->type : OT_NULL;
}

// Floats convert by truncation, so 2.9 reads as 2. Any other type or a bad index fails without
// recording an error message.
SQRESULT sq_getinteger(HSQUIRRELVM, SQInteger idx, SQInteger* i) {
  FakeValue* value = At(idx);
  if (!value) return SQ_ERROR;
  if (value->type == OT_INTEGER) {
    *i = value->integer;
  } else if (value->type == OT_FLOAT) {
    *i = static_cast<SQInteger>(value->number);
  } else {
    return SQ_ERROR;
  }
  return SQ_OK;
}

// Integers widen to float; other types fail without recording an error message.
SQRESULT sq_getfloat(HSQUIRRELVM, SQInteger idx, SQFloat* f) {
  FakeValue* value = At(idx);
  if (!value) return SQ_ERROR;
  if (value->type == OT_FLOAT) {
    *f = value->number;
  } else if (value->type == OT_INTEGER) {
    *f = static_cast<SQFloat>(value->integer);
  } else {
    return SQ_ERROR;
  }
  return SQ_OK;
}

SQRESULT sq_getbool(HSQUIRRELVM, SQInteger idx, SQBool* b) {
  FakeValue* value = At(idx);
  // Only a real bool is accepted; integers are not converted.
  if (!value || value->type != OT_BOOL) return SQ_ERROR;
  *b = value->boolean ? SQTrue : SQFalse;
  return SQ_OK;
}

SQRESULT sq_getstring(HSQUIRRELVM, SQInteger idx, const SQChar** c) {
  FakeValue* value = At(idx);
  // Unlike the number getters, this failure records "wrong argument type" as the last error.
  if (!value || value->type != OT_STRING) return Fail("wrong argument type");
  *c = value->text.c_str();
  return SQ_OK;
}

// Strings report their length and userdata its payload size, with 0 for userdata made without a
// payload. Every other type, and a bad index, gives -1.
SQInteger sq_getsize(HSQUIRRELVM, SQInteger idx) {
  FakeValue* value = At(idx);
  if (!value) return -1;
  if (value->type == OT_STRING) return static_cast<SQInteger>(value->text.size());
  if (value->type == OT_USERDATA) return value->payload ? static_cast<SQInteger>(value->payload->size()) : 0;
  return -1;
}

void sq_resetobject(HSQOBJECT* po) {
  po->type = OT_NULL;
  // The whole value union is zeroed, so no bits remain from an earlier use of the object.
  std::memset(&po->value, 0, sizeof po->value);
}

// The object is reset even for an invalid index. Only integer, float and bool values get their
// contents copied; other types keep just their type.
SQRESULT sq_getstackobj(HSQUIRRELVM, SQInteger idx, HSQOBJECT* po) {
  FakeValue* value = At(idx);
  sq_resetobject(po);
  if (!value) return SQ_ERROR;
  po->type = value->type;
  if (value->type == OT_INTEGER) po->value.integer = value->integer;
  if (value->type == OT_FLOAT) po->value.flt = value->number;
  if (value->type == OT_BOOL) po->value.boolean = value->boolean;
  return SQ_OK;
}

// The pointer is written even when the tag check then fails.
SQRESULT sq_getinstanceup(HSQUIRRELVM, SQInteger idx, SQUserPointer* p, SQUserPointer typetag) {
  FakeValue* value = At(idx);
  if (!value || value->type != OT_INSTANCE) return Fail("the object is not a class instance");
  *p = value->pointer;
  // A null tag skips the check. Otherwise the tag only has to appear somewhere in the chain, so an
  // instance passes a check for any class its chain lists.
  if (typetag && std::find(value->chain.begin(), value->chain.end(), typetag) == value->chain.end()) {
    return Fail("invalid type tag");
  }
  return SQ_OK;
}

// Clears both the flag and the message.
void sq_reseterror(HSQUIRRELVM) {
  Fake().hasError = false;
  Fake().lastError.clear();
}

SQRESULT sq_getuserdata(HSQUIRRELVM, SQInteger idx, SQUserPointer* p, SQUserPointer* typetag) {
  FakeValue* value = At(idx);
  if (!value || value->type != OT_USERDATA) return Fail("wrong argument type");
  *p = value->payload ? value->payload->data() : value->pointer;
  if (typetag) *typetag = value->tag;
  return SQ_OK;
}

// A null string pushes null. A negative length measures the text with strlen; otherwise exactly
// len bytes are taken, embedded zeros included.
void sq_pushstring(HSQUIRRELVM, const SQChar* s, SQInteger len) {
  if (!s) {
    PushValue(FakeNull());
    return;
  }
  FakeValue value = FakeString("");
  value.text.assign(s, len < 0 ? std::strlen(s) : static_cast<std::size_t>(len));
  PushValue(value);
}
void sq_pushfloat(HSQUIRRELVM, SQFloat f) { PushValue(FakeFloat(f)); }
void sq_pushinteger(HSQUIRRELVM, SQInteger n) { PushValue(FakeInt(n)); }
void sq_pushbool(HSQUIRRELVM, SQBool b) { PushValue(FakeBool(b != 0)); }
void sq_pushnull(HSQUIRRELVM) { PushValue(FakeNull()); }
void sq_pushuserpointer(HSQUIRRELVM, SQUserPointer p) {
  FakeValue v;
  v.type = OT_USERPOINTER;
  v.pointer = p;
  PushValue(v);
}
// Each call pushes a new empty table value, unrelated to any earlier push.
void sq_pushroottable(HSQUIRRELVM) { PushValue(FakeTable()); }
// Mirrors sq_getstackobj: only integer, float and bool objects bring their contents back onto the
// stack.
void sq_pushobject(HSQUIRRELVM, HSQOBJECT obj) {
  FakeValue v;
  v.type = obj.type;
  if (obj.type == OT_INTEGER) v.integer = obj.value.integer;
  if (obj.type == OT_FLOAT) v.number = obj.value.flt;
  if (obj.type == OT_BOOL) v.boolean = obj.value.boolean != 0;
  PushValue(v);
}

SQUserPointer sq_newuserdata(HSQUIRRELVM, SQUnsignedInteger size) {
  FakeValue v;
  v.type = OT_USERDATA;
  // The bytes live in a shared buffer held by the pushed value, so every copy of that value shares
  // the storage, and the returned pointer stays valid while any copy exists.
  v.payload = std::make_shared<std::vector<unsigned char>>(size);
  PushValue(v);
  return v.payload->data();
}

// The free variables appear after the arguments, the last pushed first.
void sq_newclosure(HSQUIRRELVM v, SQFUNCTION func, SQUnsignedInteger nfreevars) {
  FakeClosure closure;
  closure.function = func;
  auto& stack = Fake().stack;
  // If the stack holds fewer values than nfreevars, the loop stops once the stack is empty.
  for (SQUnsignedInteger i = 0; i < nfreevars && !stack.empty(); ++i) {
    closure.freeVariables.push_back(stack.back());
    stack.pop_back();
  }
  Fake().closures.push_back(closure);
  FakeValue value;
  value.type = OT_NATIVECLOSURE;
  // The closure is identified by its index in closures, kept in the integer field, which is how
  // FakeCall finds it again.
  value.integer = static_cast<SQInteger>(Fake().closures.size() - 1);
  PushValue(value);
  (void)v;
}

// Records the value under the string key at -2, whatever table lies below them. Non-string keys
// are dropped, both values are popped either way, and a later slot with the same key replaces the
// earlier one.
SQRESULT sq_newslot(HSQUIRRELVM v, SQInteger, SQBool) {
  FakeValue* key = At(-2);
  FakeValue* value = At(-1);
  if (key && value && key->type == OT_STRING) Fake().slots[key->text] = *value;
  sq_pop(v, 2);
  return SQ_OK;
}

SQRESULT sq_throwerror(HSQUIRRELVM, const SQChar* err) { return Fail(err); }

// References are not counted: addref does nothing and release always reports success.
void sq_addref(HSQUIRRELVM, HSQOBJECT*) {}
SQBool sq_release(HSQUIRRELVM, HSQOBJECT*) { return SQTrue; }

// ---- linked by the binding, never reached by these tests ----
HSQUIRRELVM sq_open(SQInteger) { return nullptr; }
void sq_close(HSQUIRRELVM) {}
void sq_setprintfunc(HSQUIRRELVM, SQPRINTFUNCTION, SQPRINTFUNCTION) {}
SQRESULT sq_compilebuffer(HSQUIRRELVM, const SQChar*, SQInteger, const SQChar*, SQBool) { return Fail("stub"); }
SQRESULT sq_call(HSQUIRRELVM, SQInteger, SQBool, SQBool) { return Fail("stub"); }
SQInteger sq_cmp(HSQUIRRELVM) { return 0; }
// The key is popped before failing, so the stack loses the pushed key just as on a failed lookup.
SQRESULT sq_get(HSQUIRRELVM v, SQInteger) {
  sq_poptop(v);
  return Fail("stub");
}
SQRESULT sq_rawget(HSQUIRRELVM v, SQInteger) {
  sq_poptop(v);
  return Fail("stub");
}
SQRESULT sq_rawset(HSQUIRRELVM, SQInteger) { return Fail("stub"); }
SQRESULT sq_createinstance(HSQUIRRELVM, SQInteger) { return Fail("stub"); }
SQRESULT sq_setinstanceup(HSQUIRRELVM, SQInteger, SQUserPointer) { return Fail("stub"); }
SQRESULT sq_setinstancehostvalue(HSQUIRRELVM, SQInteger) { return Fail("stub"); }
// Pushes null so callers still find one new value on top.
void sq_weakref(HSQUIRRELVM, SQInteger) { PushValue(FakeNull()); }
SQRESULT sq_getweakrefval(HSQUIRRELVM, SQInteger) { return Fail("stub"); }
void sq_setreleasehook(HSQUIRRELVM, SQInteger, SQRELEASEHOOK) {}
SQRESULT sq_settypetag(HSQUIRRELVM, SQInteger, SQUserPointer) { return Fail("stub"); }
SQRESULT sq_gettypetag(HSQUIRRELVM, SQInteger, SQUserPointer*) { return Fail("stub"); }
SQRESULT sq_getobjtypetag(const HSQOBJECT*, SQUserPointer*) { return SQ_ERROR; }
SQRESULT sq_getclass(HSQUIRRELVM, SQInteger) { return Fail("stub"); }
SQRESULT sq_getbase(HSQUIRRELVM, SQInteger) { return Fail("stub"); }
SQRESULT sq_newclass(HSQUIRRELVM, SQBool) { return Fail("stub"); }
// Tables and arrays are pushed as empty values, and the array calls below fail on them.
void sq_newtable(HSQUIRRELVM) { PushValue(FakeTable()); }
void sq_newarray(HSQUIRRELVM, SQInteger) {
  FakeValue v;
  v.type = OT_ARRAY;
  PushValue(v);
}
SQRESULT sq_arrayappend(HSQUIRRELVM, SQInteger) { return Fail("stub"); }
SQRESULT sq_arraypop(HSQUIRRELVM, SQInteger, SQBool) { return Fail("stub"); }
SQRESULT sq_arrayresize(HSQUIRRELVM, SQInteger, SQInteger) { return Fail("stub"); }
SQRESULT sq_arrayreverse(HSQUIRRELVM, SQInteger) { return Fail("stub"); }
SQRESULT sq_clone(HSQUIRRELVM, SQInteger) { return Fail("stub"); }
SQRESULT sq_getattributes(HSQUIRRELVM, SQInteger) { return Fail("stub"); }
SQRESULT sq_getdelegate(HSQUIRRELVM, SQInteger) { return Fail("stub"); }
SQRESULT sq_setdelegate(HSQUIRRELVM, SQInteger) { return Fail("stub"); }
SQRESULT sq_next(HSQUIRRELVM, SQInteger) { return SQ_ERROR; }
const SQChar* sq_objtostring(const HSQOBJECT*) { return nullptr; }
// Pushes the message only while the error flag is set, otherwise null.
void sq_getlasterror(HSQUIRRELVM) {
  if (Fake().hasError) {
    PushValue(FakeString(Fake().lastError.c_str()));
  } else {
    PushValue(FakeNull());
  }
}
// Pops the thrown object without recording it, so the last error stays as it was.
SQRESULT sq_throwobject(HSQUIRRELVM v) {
  sq_poptop(v);
  return SQ_ERROR;
}
// Parameter masks and closure names are accepted and ignored, so no argument check runs before a
// native does.
SQRESULT sq_setparamscheck(HSQUIRRELVM, SQInteger, const SQChar*) { return SQ_OK; }
SQRESULT sq_setnativeclosurename(HSQUIRRELVM, SQInteger, const SQChar*) { return SQ_OK; }

// Loading a file always fails, while each library registration succeeds without doing anything.
SQRESULT sqstd_loadfile(HSQUIRRELVM, const SQChar*, SQBool) { return Fail("stub"); }
SQRESULT sqstd_register_iolib(HSQUIRRELVM) { return SQ_OK; }
SQRESULT sqstd_register_bloblib(HSQUIRRELVM) { return SQ_OK; }
SQRESULT sqstd_register_mathlib(HSQUIRRELVM) { return SQ_OK; }
SQRESULT sqstd_register_stringlib(HSQUIRRELVM) { return SQ_OK; }
SQRESULT sqstd_register_systemlib(HSQUIRRELVM) { return SQ_OK; }
void sqstd_seterrorhandlers(HSQUIRRELVM) {}

}  // extern "C"
