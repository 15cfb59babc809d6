// Calls of an object's optional script callbacks: the member is called only
// when the instance has a closure of that name, with the instance as this; a
// script error is logged ("Error: Call to script function <name>() failed: ")
// and the native operation goes on. Game thread only.
#pragma once

#include "script/binding/script_function.h"
#include "script/binding/squirrel_error.h"
#include "script/script_errors.h"

#include <string>

// The member name of a class or instance (its class's members included), or
// a null object when it has none. The world reads statics and callbacks on
// every move and sight test; a plain lookup of a missing member costs the
// engine an exception, this one does not.
SquirrelObject ScriptMember(const SquirrelObject& object, const char* name);

// True when instance is an instance whose member name is a closure.
inline bool HasScriptCallback(const SquirrelObject& instance, const char* name) {
  if (instance.GetType() != OT_INSTANCE) return false;
  const SQObjectType type = ScriptMember(instance, name).GetType();
  return type == OT_CLOSURE || type == OT_NATIVECLOSURE;
}

// 0 called, 1 no such callback, 2 the call failed (logged under logName).
template <typename... A>
int CallScriptCallback(const SquirrelObject& instance, const char* name, const char* logName, const A&... args) {
  if (!HasScriptCallback(instance, name)) return 1;
  try {
    SquirrelFunction<void> call(instance, ScriptMember(instance, name));
    call(args...);
    return 0;
  } catch (const SquirrelError& error) {
    LogScriptCallFailure(logName, error.desc());
    return 2;
  }
}

// The bool a callback returns; fallback when it is missing or fails.
template <typename... A>
bool AskScriptCallback(const SquirrelObject& self, const SquirrelObject& function, const char* logName,
                       bool onFailure, const A&... args) {
  try {
    SquirrelFunction<bool> call(self, function);
    return call(args...);
  } catch (const SquirrelError& error) {
    LogScriptCallFailure(logName, error.desc());
    return onFailure;
  }
}
