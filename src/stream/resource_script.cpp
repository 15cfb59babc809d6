#include "stream/resource_script.h"

#include "script/binding/binding.h"
#include "stream/resource.h"

void Resource::RegisterScriptClasses() {
  if (!ScriptVM::GetVMPtr()) return;
  {
    ClassDef<Resource, false> def("vokResource");
    def.AddMember(&Resource::isLoading, "isLoading")
        .AddMember(&Resource::isSaving, "isSaving")
        .AddMember(&Resource::serialize, "serialize")
        .AddMember(&Resource::serializeBool, "serializeBool")
        .AddMember(&Resource::serializeFloat, "serializeFloat")
        .AddMember(&Resource::serializeInt, "serializeInt")
        .AddMember(&Resource::serializeString, "serializeString");
  }
  ClassDef<ResourceLoader> loader("vokResourceLoader", "vokResource");
  ClassDef<ResourceSaver> saver("vokResourceSaver", "vokResource");
}

ScriptStreamHandle::ScriptStreamHandle(Resource& stream) {
  try {
    instance_ = SquirrelObject(&stream);
  } catch (const SquirrelError&) {
    instance_.Reset();
  }
}

ScriptStreamHandle::~ScriptStreamHandle() {
  if (instance_.GetType() == OT_INSTANCE) instance_.SetInstanceUP(nullptr);
}
