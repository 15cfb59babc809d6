// Native function registration and call dispatch.
//
// A native (plain function, static, or member function of a bound class) is
// bound under a script name as a native closure whose one free variable is a
// userdata holding the function pointer. No type mask is set: the dispatcher
// generated for the signature tests each argument itself (arg_convert.h),
// raising "Incorrect function argument" for a failed test or a missing
// argument, and "Invalid Instance Type" when a method's `this` is not an
// instance of its class (or of a class derived from it) with a native object.
// Extra arguments are ignored. A native's result is the value the script gets.
//
// Every C++ exception a native throws (SquirrelError or any other) becomes a
// script error with its text; none unwinds through the VM.
//
// Registration leaves the stack as it was and reports nothing; a target that
// is neither table nor class binds nothing. Runs on the VM's thread.
#pragma once

#include "script/binding/arg_convert.h"
#include "script/binding/native_guard.h"
#include "script/binding/native_instance.h"
#include "script/binding/script_vm.h"
#include "script/binding/squirrel_object.h"

#include <sqapi.h>

#include <tuple>
#include <type_traits>
#include <utility>

namespace dispatch_detail {

template <typename R, typename Call>
SQInteger CallAndPush(HSQUIRRELVM v, Call&& call) {
  if constexpr (std::is_void_v<R>) {
    call();
    return 0;
  } else {
    decltype(auto) result = call();
    Push(v, result);
    return 1;
  }
}

template <typename... A, std::size_t... I>
bool AllMatch(HSQUIRRELVM v, std::index_sequence<I...>) {
  (void)v;
  return (ArgMatches<A>(v, static_cast<SQInteger>(2 + I)) && ...);
}

// Tests, reads and passes the arguments (the first at position 2), calls and
// pushes the result. top counts this, the arguments and the free variable.
template <typename R, typename... A, typename Invoke, std::size_t... I>
SQInteger CallWithArgs(HSQUIRRELVM v, SQInteger top, Invoke&& invoke, std::index_sequence<I...> seq) {
  const SQInteger argumentCount = top - 2;
  if (argumentCount < static_cast<SQInteger>(sizeof...(A)) || !AllMatch<A...>(v, seq)) {
    return sq_throwerror(v, "Incorrect function argument");
  }
  return GuardNative(v, [&]() -> SQInteger {
    std::tuple<typename ArgConvert<A>::Holder...> held{ArgValue<A>(v, static_cast<SQInteger>(2 + I))...};
    (void)held;
    return CallAndPush<R>(v, [&]() -> decltype(auto) { return invoke(ArgConvert<A>::Pass(std::get<I>(held))...); });
  });
}

template <typename Func>
struct Signature;

template <typename R, typename... A>
struct Signature<R (*)(A...)> {
  using Result = R;
  static constexpr bool takesVM = sizeof...(A) == 1 && (std::is_same_v<A, HSQUIRRELVM> && ...);
  template <typename Invoke>
  static SQInteger Call(HSQUIRRELVM v, SQInteger top, Invoke&& invoke) {
    return CallWithArgs<R, A...>(v, top, invoke, std::index_sequence_for<A...>{});
  }
};

template <typename R, typename C, typename... A>
struct Signature<R (C::*)(A...)> : Signature<R (*)(A...)> {
  using Class = C;
};

template <typename R, typename C, typename... A>
struct Signature<R (C::*)(A...) const> : Signature<R (*)(A...)> {
  using Class = C;
};

}  // namespace dispatch_detail

template <typename Func>
SQInteger NativeFunctionDispatcher(HSQUIRRELVM v) {
  using Sig = dispatch_detail::Signature<Func>;
  const SQInteger top = sq_gettop(v);
  Func function = nullptr;
  if (!native_detail::ReadFunction(v, top, &function)) return sq_throwerror(v, "Incorrect function argument");
  if constexpr (Sig::takesVM) {
    sq_poptop(v);
    return GuardNative(
        v, [&]() -> SQInteger { return dispatch_detail::CallAndPush<typename Sig::Result>(v, [&]() -> decltype(auto) { return function(v); }); });
  } else {
    return Sig::Call(v, top, [&](auto&&... args) -> decltype(auto) {
      return function(std::forward<decltype(args)>(args)...);
    });
  }
}

// The native object and the function a method call runs on.
template <typename T, typename Func>
struct MemberCallTarget {
  T* instance = nullptr;
  Func* function = nullptr;
};

template <typename T, typename Func>
SQInteger MemberFunctionDispatcher(HSQUIRRELVM v) {
  using Sig = dispatch_detail::Signature<Func>;
  const SQInteger top = sq_gettop(v);
  Func stored = nullptr;
  MemberCallTarget<T, Func> target;
  // Resolved through the instance's own class chain: only an instance of T's
  // class or of a class derived from it, with a live native object, passes.
  target.instance = static_cast<T*>(InstancePointerAt(v, 1, TypeTagOf<T>()));
  if (native_detail::ReadFunction(v, top, &stored)) target.function = &stored;
  if (!target.instance || !target.function) return sq_throwerror(v, "Invalid Instance Type");
  T* self = target.instance;
  if constexpr (Sig::takesVM) {
    sq_poptop(v);
    return GuardNative(v, [&]() -> SQInteger {
      return dispatch_detail::CallAndPush<typename Sig::Result>(v, [&]() -> decltype(auto) { return (self->*stored)(v); });
    });
  } else {
    return Sig::Call(v, top, [&](auto&&... args) -> decltype(auto) {
      return (self->*stored)(std::forward<decltype(args)>(args)...);
    });
  }
}

template <typename Func>
void PushNativeClosure(HSQUIRRELVM v, Func function, SQUnsignedInteger extraFreeVariables = 0) {
  native_detail::PushFunctionPayload(v, function);
  sq_newclosure(v, &NativeFunctionDispatcher<Func>, extraFreeVariables + 1);
}

template <typename T, typename Func>
void PushMemberClosure(HSQUIRRELVM v, Func function, SQUnsignedInteger extraFreeVariables = 0) {
  native_detail::PushFunctionPayload(v, function);
  sq_newclosure(v, &MemberFunctionDispatcher<T, Func>, extraFreeVariables + 1);
}

namespace dispatch_detail {
inline void NewSlotAndRestore(HSQUIRRELVM v, SQInteger top) {
  if (SQ_FAILED(sq_newslot(v, -3, SQFalse))) sq_reseterror(v);
  sq_settop(v, top);
}
}  // namespace dispatch_detail

// Expects a table or class on the stack top, which stays there.
template <typename Func>
void SetNativeSlot(HSQUIRRELVM v, Func function, const SQChar* name) {
  const SQInteger top = sq_gettop(v);
  sq_pushstring(v, name, -1);
  PushNativeClosure(v, function);
  dispatch_detail::NewSlotAndRestore(v, top);
}

template <typename Func>
void RegisterNative(HSQUIRRELVM v, const SquirrelObject& target, Func function, const SQChar* name) {
  const SQInteger top = sq_gettop(v);
  sq_pushobject(v, target.GetObjectHandle());
  SetNativeSlot(v, function, name);
  sq_settop(v, top);
}

template <typename Func>
void RegisterGlobalNative(HSQUIRRELVM v, Func function, const SQChar* name) {
  const SQInteger top = sq_gettop(v);
  sq_pushroottable(v);
  SetNativeSlot(v, function, name);
  sq_settop(v, top);
}

template <typename Func>
void RegisterGlobalNative(Func function, const SQChar* name) {
  if (HSQUIRRELVM v = ScriptVM::GetVMPtr()) RegisterGlobalNative(v, function, name);
}

template <typename T, typename Func>
void RegisterMemberNative(HSQUIRRELVM v, const SquirrelObject& classObject, Func function, const SQChar* name) {
  const SQInteger top = sq_gettop(v);
  sq_pushobject(v, classObject.GetObjectHandle());
  sq_pushstring(v, name, -1);
  PushMemberClosure<T>(v, function);
  dispatch_detail::NewSlotAndRestore(v, top);
}

// A plain function that takes the VM, bound as a method of T: the closure
// tests `this` as the method dispatcher does ("Invalid Instance Type" for
// anything but an instance of T's class, or of a class derived from it, with
// a native object) before the function runs and reads its own arguments.
template <typename T, typename Func>
SQInteger SelfTestedDispatcher(HSQUIRRELVM v) {
  static_assert(dispatch_detail::Signature<Func>::takesVM, "a method bound this way reads its own arguments");
  if (!InstancePointerAt(v, 1, TypeTagOf<T>())) return sq_throwerror(v, "Invalid Instance Type");
  return NativeFunctionDispatcher<Func>(v);
}

template <typename T, typename Func>
void RegisterMethodNative(HSQUIRRELVM v, const SquirrelObject& classObject, Func function, const SQChar* name) {
  const SQInteger top = sq_gettop(v);
  sq_pushobject(v, classObject.GetObjectHandle());
  sq_pushstring(v, name, -1);
  native_detail::PushFunctionPayload(v, function);
  sq_newclosure(v, &SelfTestedDispatcher<T, Func>, 1);
  dispatch_detail::NewSlotAndRestore(v, top);
}
