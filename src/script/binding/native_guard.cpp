#include "script/binding/native_guard.h"

namespace {

// The raw function travels in the closure's one free variable, at the top of
// the stack when the closure runs; it is popped before the function is called.
SQInteger GuardedNative(HSQUIRRELVM v) {
  SQFUNCTION function = nullptr;
  if (!native_detail::ReadFunction(v, sq_gettop(v), &function) || !function) {
    return sq_throwerror(v, "Invalid native function");
  }
  sq_poptop(v);
  return GuardNative(v, [&]() -> SQInteger { return function(v); });
}

}  // namespace

void PushGuardedClosure(HSQUIRRELVM v, SQFUNCTION function) {
  native_detail::PushFunctionPayload(v, function);
  sq_newclosure(v, &GuardedNative, 1);
}
