// The stream classes as scripts see them. A native stream handed to a script
// call (a pawn's serialize callback) is lent for that call only by the
// binding's call protocol: a script that keeps it cannot read through it
// after the stream is gone.
#include "stream/resource.h"

#include "script/binding/binding.h"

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
