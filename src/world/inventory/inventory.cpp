// The item classes, their creation from script classes and their script
// registration.
#include "world/inventory/inventory.h"

#include "object/class_directory.h"
#include "script/binding/binding.h"
#include "script/class_registry.h"
#include "core/text_util.h"

namespace {

const char* const ITEM_NATIVE_CLASS = "vokInventory";

bool IsRegistered(const NativeObject& object) {
  return object.GetUniversalID() != 0 && FindObject(object.GetUniversalID()) == &object;
}

// An instance whose native object is not an item was made for nothing: the
// object's hold on its instance is dropped (without its release callbacks,
// as it never lived) so the VM can collect both.
void Abandon(const SquirrelObject& instance) {
  if (NativeObject* object = GetInstance<NativeObject>(instance)) object->NativeObject::DetachScriptInstance();
}

}  // namespace

int RegisterItem(Inventory& item, const SquirrelObject& instance) {
  if (IsRegistered(item)) return 0;
  item.AttachScriptInstance(instance);
  if (RegisterObject(&item, NewServerUniversalID()) == 0) return 0;
  item.NativeObject::DetachScriptInstance();
  return 1;
}

int Inventory::Init() { return 0; }

void Inventory::RegisterScriptClass() { ClassDef<Inventory> def("Inventory_Base", "NativeObject_Base"); }

ServerInventory::ServerInventory(const ServerInventory& other) : Inventory(other) {}

ServerInventory& ServerInventory::operator=(const ServerInventory& other) {
  Inventory::operator=(other);
  return *this;
}

int ServerInventory::GetStorageID() const { return LeadingDecimal(key_.c_str()); }

void ServerInventory::RegisterScriptClass() {
  Inventory::RegisterScriptClass();
  ClassDef<ServerInventory> def(ITEM_NATIVE_CLASS, "Inventory_Base");
  def.AddMember(&ServerInventory::GetStorageID, "vokGetStorageID");
}

ServerInventory* CreateServerInventory(const SquirrelObject& classOrInstance) {
  const SQObjectType type = classOrInstance.GetType();
  if (type != OT_CLASS && type != OT_INSTANCE) return nullptr;
  const SquirrelObject instance = type == OT_CLASS ? CreateScriptObject(classOrInstance) : classOrInstance;
  ServerInventory* item = GetInstance<ServerInventory>(instance);
  if (!item) {
    if (type == OT_CLASS) Abandon(instance);
    return nullptr;
  }
  return RegisterItem(*item, instance) == 0 ? item : nullptr;
}

SquirrelObject GetInventoryClass(int classId) {
  const NativeClassInfo* info = GetNativeClassInfo(ITEM_NATIVE_CLASS);
  return info ? info->GetSubclass(classId) : SquirrelObject();
}

ServerInventory* CreateInventoryByClassID(int classId) {
  const SquirrelObject itemClass = GetInventoryClass(classId);
  return itemClass.GetType() == OT_CLASS ? CreateServerInventory(itemClass) : nullptr;
}
