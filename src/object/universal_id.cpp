#include "object/universal_id.h"

#include "script/binding/binding.h"

namespace {

// A value that is not a number reads as 0.
int NumberAt(const StackArgs& args, SQInteger i) {
  const SQInteger type = args.TypeAt(i);
  return type == OT_INTEGER || type == OT_FLOAT ? static_cast<int>(args.IntAt(i)) : 0;
}

// (): (0, 0); (creation type, unique id); any other count leaves the instance
// without a native value.
SQInteger Construct(HSQUIRRELVM v) {
  StackArgs args(v);
  UniversalID* id = nullptr;
  if (args.Count() == 1) {
    id = new UniversalID();
  } else if (args.Count() == 3) {
    id = new UniversalID(NumberAt(args, 2), NumberAt(args, 3));
  } else {
    return 0;
  }
  return BindNativeInstance<UniversalID>(v, id, &ReleaseHook<UniversalID>);
}

}  // namespace

void UniversalID::RegisterScriptClass() {
  ClassDef<UniversalID> def("vokUniversalID");
  def.AddStatic(&Construct, "constructor")
      .AddMember(&UniversalID::Equals, "equals")
      .AddMember(&UniversalID::CreationType, "vokGetCreationType")
      .AddMember(&UniversalID::UniqueID, "vokGetUniqueID");
  BindConstant(static_cast<int>(OBJECT_CREATION_SERVER), "vokObjectCreationType_Server");
  BindConstant(static_cast<int>(OBJECT_CREATION_CLIENT), "vokObjectCreationType_Client");
}
