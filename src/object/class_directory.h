// The class registry as the object model and the streams see it: the few
// questions they ask about script classes of native classes.
//
// The class registry of the script runtime answers them: instances are made
// with CreateScriptInstance, names and classes come from GetScriptClassName
// and GetScriptClass. Classes by id are found once VM start installs the
// registry's lookups with SetClassDirectory (until then none is found; tests
// install their own). Runs on the VM's thread.
#pragma once

#include "script/binding/squirrel_object.h"

#include <string>

struct ClassDirectory {
  // The script class of subtype subtypeId in the native class record with id
  // classId; a null object when either is unknown.
  SquirrelObject (*classById)(int classId, int subtypeId);
  // The property class with that id (subtype of the "vokProperty" record).
  SquirrelObject (*propertyClass)(int propertyId);
  // Calls the class with no arguments (its constructor runs) and gives the
  // new instance; a failure is logged and gives a null object.
  SquirrelObject (*createInstance)(const SquirrelObject& classObject);
};

void SetClassDirectory(const ClassDirectory& directory);
const ClassDirectory& GetClassDirectory();

// The slot "__cid" / "__sid" of a class or instance when it is an integer;
// -1 otherwise (also for every other value).
int ClassIdOf(const SquirrelObject& value);
int SubtypeIdOf(const SquirrelObject& value);
// For a class or an instance its "__name" when that is a string, else
// "<null>"; for any other value the VM's type name.
std::string ScriptClassNameOf(const SquirrelObject& value);
// The class of an instance; a null object for any other value.
SquirrelObject ClassOfInstance(const SquirrelObject& value);
