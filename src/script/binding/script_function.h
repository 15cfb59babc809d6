// SquirrelFunction<T>: how native code calls a script function.
//
// Made right before a call and destroyed after it; it records the current VM,
// the this-object and the function. The call operator pushes the arguments
// (int, float, bool, const char*, SquirrelObject, bound values by copy,
// pointers to bound classes as instances without release hook, lent for the
// call only: when it returns, a script that kept one finds it without a
// native object, see BorrowedInstanceScope), calls with
// errors raised (so the VM's runtime error handler reports a script error
// first) and fetches a result of type T: void, int or bool.
//
// Every failure throws SquirrelError ("SquirrelFunction<> call failed", "sq_get*()
// failed (type error)", or a push message) and leaves the VM stack as it was.
// The VM recorded at construction must stay current until destruction.
#pragma once

#include "script/binding/native_instance.h"
#include "script/binding/script_vm.h"
#include "script/binding/squirrel_error.h"
#include "script/binding/squirrel_object.h"

#include <sqapi.h>

#include <type_traits>

template <typename T>
class SquirrelFunction {
  static_assert(std::is_void_v<T> || std::is_same_v<T, int> || std::is_same_v<T, bool>,
                "script calls give void, int or bool");

 public:
  // The root function of that name (delegates followed); null when missing.
  explicit SquirrelFunction(const SQChar* name)
      : vm_(ScriptVM::GetVMPtr()), object_(ScriptVM::GetRootTable()), func_(object_.GetValue(name)) {}
  SquirrelFunction(const SquirrelObject& object, const SQChar* name)
      : vm_(ScriptVM::GetVMPtr()), object_(object), func_(object.GetValue(name)) {}
  SquirrelFunction(const SquirrelObject& object, const SquirrelObject& function)
      : vm_(ScriptVM::GetVMPtr()), object_(object), func_(function) {}
  ~SquirrelFunction() {
    func_.Reset();
    object_.Reset();
  }
  SquirrelFunction(const SquirrelFunction&) = delete;
  SquirrelFunction& operator=(const SquirrelFunction&) = delete;

  const SquirrelObject& GetFunction() const { return func_; }
  const SquirrelObject& GetThisObject() const { return object_; }

  template <typename... A>
  T operator()(const A&... args) {
    HSQUIRRELVM v = vm_;
    if (!v) throw SquirrelError("SquirrelFunction<> call failed");
    const SQInteger top = sq_gettop(v);
    BorrowedInstanceScope lent(v);
    try {
      sq_pushobject(v, func_.GetObjectHandle());
      sq_pushobject(v, object_.GetObjectHandle());
      (PushArgument(v, lent, args), ...);
      if (SQ_FAILED(sq_call(v, static_cast<SQInteger>(sizeof...(A)) + 1, SQTrue, SQTrue))) {
        throw SquirrelError("SquirrelFunction<> call failed");
      }
      if constexpr (std::is_void_v<T>) {
        sq_settop(v, top);
      } else {
        const T result = ReadResult(v);
        sq_settop(v, top);
        return result;
      }
    } catch (...) {
      sq_settop(v, top);
      throw;
    }
  }

 private:
  template <typename A>
  static void PushArgument(HSQUIRRELVM v, BorrowedInstanceScope& lent, const A& arg) {
    if constexpr (std::is_pointer_v<A> && ClassTypeTraits<std::remove_cv_t<std::remove_pointer_t<A>>>::bound) {
      lent.PushLent(v, arg);
    } else {
      Push(v, arg);
    }
  }

  static T ReadResult(HSQUIRRELVM v) {
    if constexpr (std::is_same_v<T, int>) {
      SQInteger value = 0;
      if (SQ_FAILED(sq_getinteger(v, -1, &value))) throw SquirrelError("sq_get*() failed (type error)");
      return value;
    } else if constexpr (std::is_same_v<T, bool>) {
      switch (sq_gettype(v, -1)) {
        case OT_BOOL: {
          SQBool value = SQFalse;
          if (SQ_FAILED(sq_getbool(v, -1, &value))) throw SquirrelError("sq_get*() failed (type error)");
          return value != SQFalse;
        }
        case OT_INTEGER:
        case OT_FLOAT: {
          SQFloat value = 0.0f;
          if (SQ_FAILED(sq_getfloat(v, -1, &value))) throw SquirrelError("sq_get*() failed (type error)");
          return value != 0.0f;
        }
        case OT_NULL:
          return false;
        default:
          return true;
      }
    }
  }

  HSQUIRRELVM vm_;
  SquirrelObject object_;
  SquirrelObject func_;
};
