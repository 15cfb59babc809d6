/*
 * Sends the object model's class questions through one table of function pointers, g_directory,
 * which starts out pointing at the VM's class registry. SetClassDirectory overwrites the whole
 * table by value. ClassIdOf and SubtypeIdOf ask the installed table. ScriptClassNameOf and
 * ClassOfInstance always ask the registry directly.
 */
#include "object/class_directory.h"

#include "script/class_registry.h"

namespace {

SquirrelObject RegisteredClass(int classId, int subtypeId) {
  const NativeClassInfo* info = GetNativeClassInfoById(classId);
  // An unknown class id gives a null object before any subtype is looked up.
  return info ? info->GetSubclass(subtypeId) : SquirrelObject();
}

SquirrelObject RegisteredPropertyClass(int propertyId) {
  const NativeClassInfo* info = GetPropertyClassInfo();
  return info ? info->GetSubclass(propertyId) : SquirrelObject();
}

ClassDirectory g_directory{&RegisteredClass, &RegisteredPropertyClass, &CreateScriptInstance, &GetClassId,
                           &GetSubtypeId};

}  // namespace

void SetClassDirectory(const ClassDirectory& directory) { g_directory = directory; }
const ClassDirectory& GetClassDirectory() { return g_directory; }

int ClassIdOf(const SquirrelObject& value) { return g_directory.classIdOf(value); }
int SubtypeIdOf(const SquirrelObject& value) { return g_directory.subtypeIdOf(value); }

std::string ScriptClassNameOf(const SquirrelObject& value) { return GetScriptClassName(value); }

SquirrelObject ClassOfInstance(const SquirrelObject& value) {
  return value.GetType() == OT_INSTANCE ? GetScriptClass(value) : SquirrelObject();
}
