// The stream classes as scripts see them (Resource::RegisterScriptClasses):
// vokResource (no script constructor) with isLoading, isSaving and the
// serialize methods, and vokResourceLoader / vokResourceSaver, which scripts
// construct as scratch streams. Runs on the VM's thread.
#pragma once

#include "script/binding/squirrel_object.h"

class Resource;

// A script instance over a stream that native code keeps (the argument of a
// pawn's serialize callback). When the handle goes, the instance loses its
// stream: a script that kept it gets "Invalid Instance Type" instead of a
// read through a stream that no longer exists.
class ScriptStreamHandle {
 public:
  explicit ScriptStreamHandle(Resource& stream);
  ~ScriptStreamHandle();
  ScriptStreamHandle(const ScriptStreamHandle&) = delete;
  ScriptStreamHandle& operator=(const ScriptStreamHandle&) = delete;

  // Null when the instance could not be made.
  const SquirrelObject& Instance() const { return instance_; }

 private:
  SquirrelObject instance_;
};
