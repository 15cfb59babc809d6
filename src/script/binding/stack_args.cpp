/*
 * Reads a native call's arguments from the VM stack through type-checked accessors, each guarded
 * by InRange. A wrong type or a failed read gives a default instead of raising an error. It also
 * pushes a single return value and raises script errors. count_ is the stack top at construction.
 */
#include "script/binding/stack_args.h"

// A null VM gives a count of 0.
StackArgs::StackArgs(HSQUIRRELVM v) : v_(v), count_(v ? sq_gettop(v) : 0) {}

SQInteger StackArgs::TypeAt(SQInteger i) const {
  if (!InRange(i)) return -1;
  return static_cast<SQInteger>(sq_gettype(v_, i));
}

// A float argument is converted by sq_getinteger, so 2.9 gives 2. Any other type gives 0.
SQInteger StackArgs::IntAt(SQInteger i) const {
  if (!InRange(i)) return 0;
  const SQObjectType type = sq_gettype(v_, i);
  if (type != OT_INTEGER && type != OT_FLOAT) return 0;
  SQInteger value = 0;
  return SQ_SUCCEEDED(sq_getinteger(v_, i, &value)) ? value : 0;
}

SQFloat StackArgs::FloatAt(SQInteger i) const {
  if (!InRange(i)) return 0.0f;
  const SQObjectType type = sq_gettype(v_, i);
  if (type != OT_INTEGER && type != OT_FLOAT) return 0.0f;
  SQFloat value = 0.0f;
  return SQ_SUCCEEDED(sq_getfloat(v_, i, &value)) ? value : 0.0f;
}

bool StackArgs::BoolAt(SQInteger i) const {
  if (!InRange(i) || sq_gettype(v_, i) != OT_BOOL) return false;
  SQBool value = SQFalse;
  return SQ_SUCCEEDED(sq_getbool(v_, i, &value)) && value != SQFalse;
}

const SQChar* StackArgs::StringAt(SQInteger i) const {
  if (!InRange(i) || sq_gettype(v_, i) != OT_STRING) return nullptr;
  const SQChar* text = nullptr;
  return SQ_SUCCEEDED(sq_getstring(v_, i, &text)) ? text : nullptr;
}

HSQOBJECT StackArgs::ObjectAt(SQInteger i) const {
  HSQOBJECT handle;
  sq_resetobject(&handle);
  if (InRange(i)) sq_getstackobj(v_, i, &handle);
  return handle;
}

SQUserPointer StackArgs::InstanceAt(SQInteger i, SQUserPointer tag) const {
  if (!InRange(i) || sq_gettype(v_, i) != OT_INSTANCE) return nullptr;
  SQUserPointer pointer = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v_, i, &pointer, tag))) {
    // The pointer is written before the tag check: never hand it out.
    sq_reseterror(v_);
    return nullptr;
  }
  return pointer;
}

// The tag must match exactly, so an untagged userdata matches only a null tag. A mismatch returns
// null without raising an error.
SQUserPointer StackArgs::UserDataAt(SQInteger i, SQUserPointer tag) const {
  if (!InRange(i) || sq_gettype(v_, i) != OT_USERDATA) return nullptr;
  SQUserPointer payload = nullptr;
  SQUserPointer found = nullptr;
  if (SQ_FAILED(sq_getuserdata(v_, i, &payload, &found)) || found != tag) return nullptr;
  return payload;
}

// Each form pushes one value and returns 1, the result count a native hands back to the VM.
SQInteger StackArgs::ReturnValue(const SQChar* value) const {
  sq_pushstring(v_, value, -1);
  return 1;
}

SQInteger StackArgs::ReturnValue(SQFloat value) const {
  sq_pushfloat(v_, value);
  return 1;
}

SQInteger StackArgs::ReturnValue(SQInteger value) const {
  sq_pushinteger(v_, value);
  return 1;
}

SQInteger StackArgs::ReturnValue(bool value) const {
  sq_pushbool(v_, value ? SQTrue : SQFalse);
  return 1;
}

SQInteger StackArgs::ReturnValue(SQUserPointer value) const {
  sq_pushuserpointer(v_, value);
  return 1;
}

// Returns sq_throwerror's result so that a native can return it directly.
SQInteger StackArgs::RaiseError(const SQChar* text) const { return sq_throwerror(v_, text); }
