// C++ exceptions at native entry points.
//
// The engine passes no C++ exception through its frames: one that escaped a
// native would skip the script's own try/catch, reach the host and leave the
// VM stack as the native left it. Every native the binding installs therefore
// runs inside GuardNative, which turns any exception into a script error with
// its text. Natives written against the raw C API (constructors given to
// RegisterNativeClass, functions bound with CreateFunction or made with
// CreateClosure, descriptor entries, the runtime error handler) get the same
// guard through PushGuardedClosure.
//
// Runs on the thread that owns the VM.
#pragma once

#include "script/binding/squirrel_error.h"

#include <sqapi.h>

#include <cstring>
#include <exception>

namespace native_detail {

// A function pointer as the payload of a userdata (tag 0), and back from the
// free variable at position top.
template <typename Func>
void PushFunctionPayload(HSQUIRRELVM v, Func function) {
  void* payload = sq_newuserdata(v, sizeof(Func));
  std::memcpy(payload, static_cast<const void*>(&function), sizeof(Func));
}

template <typename Func>
bool ReadFunction(HSQUIRRELVM v, SQInteger top, Func* out) {
  if (top < 1 || sq_gettype(v, top) != OT_USERDATA) return false;
  SQUserPointer payload = nullptr;
  SQUserPointer tag = nullptr;
  if (SQ_FAILED(sq_getuserdata(v, top, &payload, &tag)) || tag) return false;
  if (sq_getsize(v, top) != static_cast<SQInteger>(sizeof(Func))) return false;
  std::memcpy(static_cast<void*>(out), payload, sizeof(Func));
  return true;
}

}  // namespace native_detail

// Runs body; an exception sets the stack top back to what it was and becomes
// a script error (the result of sq_throwerror) with the exception's text.
template <typename Body>
SQInteger GuardNative(HSQUIRRELVM v, Body&& body) {
  const SQInteger top = sq_gettop(v);
  try {
    return body();
  } catch (const SquirrelError& e) {
    sq_settop(v, top);
    return sq_throwerror(v, e.desc());
  } catch (const std::exception& e) {
    sq_settop(v, top);
    return sq_throwerror(v, e.what());
  } catch (...) {
    sq_settop(v, top);
    return sq_throwerror(v, "unknown error");
  }
}

// Pushes a native closure that runs function inside GuardNative. The function
// sees the stack exactly as a closure made with sq_newclosure(v, function, 0)
// would (`this`, then the arguments); type masks set on the closure apply as
// usual.
void PushGuardedClosure(HSQUIRRELVM v, SQFUNCTION function);
