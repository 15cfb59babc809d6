#include "object/class_directory.h"

#include "script/binding/script_vm.h"
#include "script/binding/squirrel_error.h"
#include "script/script_errors.h"
#include "core/log.h"

namespace {

SquirrelObject NoClass(int, int) { return SquirrelObject(); }
SquirrelObject NoPropertyClass(int) { return SquirrelObject(); }

SquirrelObject CallClass(const SquirrelObject& classObject) {
  if (classObject.GetType() != OT_CLASS) return SquirrelObject();
  try {
    SquirrelObject root = ScriptVM::GetRootTable();
    if (!ScriptVM::StartCall(classObject, root)) return SquirrelObject();
    SquirrelObject made = ScriptVM::FinishCall();
    return made.GetType() == OT_INSTANCE ? made : SquirrelObject();
  } catch (const SquirrelError& e) {
    WriteProgramLog(e.desc(), LOG_INFO, false);
    return SquirrelObject();
  }
}

ClassDirectory g_directory{&NoClass, &NoPropertyClass, &CallClass};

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

std::string ScriptClassNameOf(const SquirrelObject& value) {
  if (value.GetType() != OT_CLASS && value.GetType() != OT_INSTANCE) return ScriptTypeName(value);
  SquirrelObject name = value.GetValue("__name");
  return name.ToString() ? name.ToString() : "<null>";
}

SquirrelObject ClassOfInstance(const SquirrelObject& value) {
  if (value.GetType() != OT_INSTANCE) return SquirrelObject();
  HSQUIRRELVM v = ScriptVM::GetVMPtr();
  if (!v) return SquirrelObject();
  const SQInteger top = sq_gettop(v);
  ScriptVM::PushObject(value);
  SquirrelObject classObject;
  if (SQ_SUCCEEDED(sq_getclass(v, -1))) classObject.AttachToStack(-1);
  sq_settop(v, top);
  return classObject;
}
