// Pushes of native scalar values as script values (the result and argument
// rules shared by SquirrelObject, SquirrelFunction<T> and the dispatchers).
// Bound classes and pointers to them are pushed by native_instance.h.
#pragma once

#include "script/binding/class_type.h"

#include <sqapi.h>

#include <type_traits>

inline void Push(HSQUIRRELVM v, int value) { sq_pushinteger(v, value); }
// The same 32 bits: values from 2147483648 up arrive as negative integers.
inline void Push(HSQUIRRELVM v, unsigned int value) { sq_pushinteger(v, static_cast<SQInteger>(value)); }
inline void Push(HSQUIRRELVM v, float value) { sq_pushfloat(v, value); }
inline void Push(HSQUIRRELVM v, double value) { sq_pushfloat(v, static_cast<SQFloat>(value)); }
inline void Push(HSQUIRRELVM v, bool value) { sq_pushbool(v, value ? SQTrue : SQFalse); }
// A null pointer pushes null.
inline void Push(HSQUIRRELVM v, const char* value) {
  if (value) {
    sq_pushstring(v, value, -1);
  } else {
    sq_pushnull(v);
  }
}
inline void Push(HSQUIRRELVM v, char* value) { Push(v, static_cast<const char*>(value)); }
inline void Push(HSQUIRRELVM v, SQUserPointer value) { sq_pushuserpointer(v, value); }
// A pointer to a class that was never bound (VOK_BIND_CLASS_TYPE) has no
// script class to become an instance of: refused at compile time rather than
// pushed as a plain user pointer that no native could take back.
template <typename T, typename Bare = std::remove_cv_t<T>,
          typename std::enable_if_t<std::is_class_v<Bare> && !ClassTypeTraits<Bare>::bound, int> = 0>
void Push(HSQUIRRELVM v, T* pointer) = delete;
inline void Push(HSQUIRRELVM v, decltype(nullptr)) { sq_pushnull(v); }

template <typename E, typename std::enable_if_t<std::is_enum_v<E>, int> = 0>
void Push(HSQUIRRELVM v, E value) {
  sq_pushinteger(v, static_cast<SQInteger>(value));
}
