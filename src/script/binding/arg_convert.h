// Argument conversion for the dispatchers: per native parameter type, the test
// (ArgMatches<P>) and the read (ArgValue<P>) of a value on the VM stack.
//
// int and enumerations take exactly an integer, const char* and std::string
// exactly a string, a bound class (by reference or pointer) an instance of it
// or of a class derived from it with a native object; bool and SquirrelObject
// take any value. Reads after a passing test cannot fail; a read without the
// test raises SquirrelError "sq_get*() failed (type error)" or
// "GetInstance: Invalid argument type".
#pragma once

#include "script/binding/native_instance.h"
#include "script/binding/squirrel_error.h"
#include "script/binding/squirrel_object.h"

#include <sqapi.h>

#include <cmath>
#include <string>
#include <type_traits>

template <typename P, typename Enable = void>
struct ArgConvert;

// Truth value of a script value: null false, bool as it is, numbers when not
// 0 (NaN counts as true), everything else true.
bool TruthValueAt(HSQUIRRELVM v, SQInteger idx);

template <typename P>
struct ArgConvert<P, std::enable_if_t<std::is_same_v<std::decay_t<P>, int> || std::is_enum_v<std::decay_t<P>>>> {
  using Holder = std::decay_t<P>;
  static bool Matches(HSQUIRRELVM v, SQInteger idx) { return sq_gettype(v, idx) == OT_INTEGER; }
  static Holder Read(HSQUIRRELVM v, SQInteger idx) {
    SQInteger value = 0;
    if (SQ_FAILED(sq_getinteger(v, idx, &value))) throw SquirrelError("sq_get*() failed (type error)");
    return static_cast<Holder>(value);
  }
  static Holder Pass(Holder value) { return value; }
};

template <typename P>
struct ArgConvert<P, std::enable_if_t<std::is_same_v<std::decay_t<P>, bool>>> {
  using Holder = bool;
  static bool Matches(HSQUIRRELVM, SQInteger) { return true; }
  static bool Read(HSQUIRRELVM v, SQInteger idx) { return TruthValueAt(v, idx); }
  static bool Pass(bool value) { return value; }
};

template <typename P>
struct ArgConvert<P, std::enable_if_t<std::is_same_v<std::decay_t<P>, const char*>>> {
  using Holder = const char*;
  static bool Matches(HSQUIRRELVM v, SQInteger idx) { return sq_gettype(v, idx) == OT_STRING; }
  static const char* Read(HSQUIRRELVM v, SQInteger idx) {
    const SQChar* text = nullptr;
    if (SQ_FAILED(sq_getstring(v, idx, &text))) throw SquirrelError("sq_get*() failed (type error)");
    return text;
  }
  static const char* Pass(const char* value) { return value; }
};

// An owned string: the native gets a copy of the text.
template <typename P>
struct ArgConvert<P, std::enable_if_t<std::is_same_v<std::decay_t<P>, std::string>>> {
  using Holder = std::string;
  static bool Matches(HSQUIRRELVM v, SQInteger idx) { return sq_gettype(v, idx) == OT_STRING; }
  static std::string Read(HSQUIRRELVM v, SQInteger idx) {
    const SQChar* text = nullptr;
    if (SQ_FAILED(sq_getstring(v, idx, &text))) throw SquirrelError("sq_get*() failed (type error)");
    return std::string(text, static_cast<std::size_t>(sq_getsize(v, idx)));
  }
  static const std::string& Pass(const std::string& value) { return value; }
};

template <typename P>
struct ArgConvert<P, std::enable_if_t<std::is_same_v<std::decay_t<P>, SquirrelObject>>> {
  using Holder = SquirrelObject;
  static bool Matches(HSQUIRRELVM, SQInteger) { return true; }
  static SquirrelObject Read(HSQUIRRELVM v, SQInteger idx) {
    HSQOBJECT handle;
    sq_resetobject(&handle);
    sq_getstackobj(v, idx, &handle);
    return SquirrelObject(handle);
  }
  static SquirrelObject& Pass(SquirrelObject& value) { return value; }
};

// A bound class taken by (const) reference.
template <typename P>
struct ArgConvert<P, std::enable_if_t<std::is_reference_v<P> && ClassTypeTraits<std::decay_t<P>>::bound>> {
  using T = std::decay_t<P>;
  using Holder = T*;
  static bool Matches(HSQUIRRELVM v, SQInteger idx) { return TryGetInstance<T>(v, idx) != nullptr; }
  static T* Read(HSQUIRRELVM v, SQInteger idx) { return GetInstance<T>(v, idx); }
  static T& Pass(T* value) { return *value; }
};

// A pointer to a bound class: null for a null value.
template <typename P>
struct ArgConvert<P, std::enable_if_t<std::is_pointer_v<P> &&
                                      ClassTypeTraits<std::remove_cv_t<std::remove_pointer_t<P>>>::bound>> {
  using T = std::remove_cv_t<std::remove_pointer_t<P>>;
  using Holder = T*;
  static bool Matches(HSQUIRRELVM v, SQInteger idx) {
    return sq_gettype(v, idx) == OT_NULL || TryGetInstance<T>(v, idx) != nullptr;
  }
  static T* Read(HSQUIRRELVM v, SQInteger idx) {
    return sq_gettype(v, idx) == OT_NULL ? nullptr : GetInstance<T>(v, idx);
  }
  static T* Pass(T* value) { return value; }
};

template <typename P>
bool ArgMatches(HSQUIRRELVM v, SQInteger idx) {
  return ArgConvert<P>::Matches(v, idx);
}

template <typename P>
typename ArgConvert<P>::Holder ArgValue(HSQUIRRELVM v, SQInteger idx) {
  return ArgConvert<P>::Read(v, idx);
}
