// The class registry as the object model and the streams see it: the few
// questions they ask about script classes of native classes.
//
// By default the class registry of the current VM answers them (classes by
// id from its native class records, ids by GetClassId and GetSubtypeId,
// instances by CreateScriptInstance, names and classes by GetScriptClassName
// and GetScriptClass); tests install their own lookups with
// SetClassDirectory. Runs on the VM's thread.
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
  // The class id / subtype id of a class or an instance of it: the ids
  // recorded for that very class, -1 for every other value. A class defined
  // after the VM start inherits its parent's "__cid" / "__sid" slots, and
  // must not be taken for its parent.
  int (*classIdOf)(const SquirrelObject& value);
  int (*subtypeIdOf)(const SquirrelObject& value);
};

void SetClassDirectory(const ClassDirectory& directory);
const ClassDirectory& GetClassDirectory();

// The installed directory's classIdOf / subtypeIdOf.
int ClassIdOf(const SquirrelObject& value);
int SubtypeIdOf(const SquirrelObject& value);
// For a class or an instance its "__name" when that is a string, else
// "<null>"; for any other value the VM's type name.
std::string ScriptClassNameOf(const SquirrelObject& value);
// The class of an instance; a null object for any other value.
SquirrelObject ClassOfInstance(const SquirrelObject& value);
