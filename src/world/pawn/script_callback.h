// Calls of an object's optional script callbacks: the member is called only
// when the instance has a closure of that name, with the instance as this; a
// script error is logged ("Error: Call to script function <name>() failed: ")
// and the native operation goes on. Game thread only.
#pragma once

#include "script/binding/script_function.h"
#include "script/binding/squirrel_error.h"
#include "script/script_errors.h"

#include <cstddef>
#include <string>

// A member name made a script string once, for the lookups made on every
// move and sight test: looking it up neither interns nor hashes the text
// again. The string is made in the VM current at the first use; a holder
// must forget it before that VM closes (a map does when it is released).
class ScriptName {
 public:
  explicit ScriptName(const char* text) : text_(text) {}
  ScriptName(const ScriptName&) = delete;
  ScriptName& operator=(const ScriptName&) = delete;
  const char* Text() const { return text_; }
  const SquirrelObject& Key() const;
  // Drops the string (made again at the next use), for a holder whose VM
  // may close before the holder goes.
  void Forget() { key_.Reset(); }

 private:
  const char* text_;
  mutable SquirrelObject key_;
};

// The member name of a class or instance (its class's members included), or
// a null object when it has none. The world reads statics and callbacks on
// every move and sight test; a plain lookup of a missing member costs the
// engine an exception, this one does not.
SquirrelObject ScriptMember(const SquirrelObject& object, const char* name);
SquirrelObject ScriptMember(const SquirrelObject& object, const ScriptName& name);

// Whether a class (its bases included) has a member of that name, whatever
// its value: an instance may still hold another value for a field.
bool ClassHasMember(const SquirrelObject& classObject, const ScriptName& name);

inline bool IsCallable(const SquirrelObject& value) {
  const SQObjectType type = value.GetType();
  return type == OT_CLOSURE || type == OT_NATIVECLOSURE;
}

// True when instance is an instance whose member name is a closure.
inline bool HasScriptCallback(const SquirrelObject& instance, const char* name) {
  return instance.GetType() == OT_INSTANCE && IsCallable(ScriptMember(instance, name));
}

// Whether the classes of instances have a member of one name, each class
// asked once. An instance has exactly the members of its class (it can add
// none), so a class without the member answers for all its instances; the
// value of a member it has may still differ per instance. A class gains or
// changes members only while script code runs: a holder that runs script
// code between two questions calls Forget in between. Game thread only.
class ClassMemberPresence {
 public:
  explicit ClassMemberPresence(const ScriptName& name) : name_(name) {}
  // False when instance (an instance) belongs to a class without the member.
  bool MayHave(const SquirrelObject& instance);
  void Forget() { count_ = 0; }

 private:
  static constexpr std::size_t KEPT = 8;  // classes remembered; more are asked each time
  struct Known {
    HSQOBJECT classHandle;
    bool present;
  };
  const ScriptName& name_;
  Known known_[KEPT] = {};
  std::size_t count_ = 0;
};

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
