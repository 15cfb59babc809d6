#include "object/class_directory.h"

#include "script/class_registry.h"

namespace {

SquirrelObject NoClass(int, int) { return SquirrelObject(); }
SquirrelObject NoPropertyClass(int) { return SquirrelObject(); }

ClassDirectory g_directory{&NoClass, &NoPropertyClass, &CreateScriptInstance};

int IntegerSlot(const SquirrelObject& value, const char* name) {
  if (value.GetType() != OT_CLASS && value.GetType() != OT_INSTANCE) return -1;
  SquirrelObject slot = value.GetValue(name);
  return slot.GetType() == OT_INTEGER ? static_cast<int>(slot.ToInteger()) : -1;
}

}  // namespace

void SetClassDirectory(const ClassDirectory& directory) { g_directory = directory; }
const ClassDirectory& GetClassDirectory() { return g_directory; }

int ClassIdOf(const SquirrelObject& value) { return IntegerSlot(value, "__cid"); }
int SubtypeIdOf(const SquirrelObject& value) { return IntegerSlot(value, "__sid"); }

std::string ScriptClassNameOf(const SquirrelObject& value) { return GetScriptClassName(value); }

SquirrelObject ClassOfInstance(const SquirrelObject& value) {
  return value.GetType() == OT_INSTANCE ? GetScriptClass(value) : SquirrelObject();
}
