/*
 * Exposes the inventory's item operations as plain functions over NativeObject that AddItemAnswers
 * installs into PawnWorld's item entries. Each answer first casts its object with dynamic_cast, so
 * what is no item gets nothing done, 0 or null. Only ServerInventory objects are stored, deleted
 * or released in player.db, and ItemForScript turns a script value into a registered item.
 */
#include "world/inventory/item_answers.h"

#include "world/inventory/inventory.h"

#include "script/binding/native_instance.h"

namespace {

// Null for a plain Inventory as well as for a non-item, so the three storage answers below leave
// both alone.
ServerInventory* AsServerItem(NativeObject* object) { return dynamic_cast<ServerInventory*>(object); }

}  // namespace

void SetItemOwner(NativeObject* item, std::uint64_t ownerId) {
  if (Inventory* inventory = dynamic_cast<Inventory*>(item)) inventory->SetOwnerUID(ownerId);
}

std::uint64_t ItemOwner(const NativeObject* item) {
  const Inventory* inventory = dynamic_cast<const Inventory*>(item);
  return inventory ? inventory->GetOwnerUID() : 0;
}

NativeObject* ItemForScript(const SquirrelObject& value) {
  switch (value.GetType()) {
    case OT_INTEGER:
      // The integer is taken as a vokInventory subtype; a subtype the current VM has no class for
      // gives null.
      return CreateInventoryByClassID(static_cast<int>(value.ToInteger()));
    case OT_CLASS:
      return CreateServerInventory(value);
    case OT_INSTANCE: {
      // A script-made item is not registered yet; held under id 0 it could
      // never be found again, and every such item would share that id.
      Inventory* item = GetInstance<Inventory>(value);
      // RegisterItem returns 0 both when it registers the item and when it was registered already,
      // so a known item comes back unchanged.
      return item && RegisterItem(*item, value) == 0 ? item : nullptr;
    }
    default:
      return nullptr;
  }
}

// An id of a live object that is not an item gives null through the cast.
NativeObject* FindItem(std::uint64_t id) { return dynamic_cast<Inventory*>(FindObject(id)); }

NativeObject* ItemOfInstance(const SquirrelObject& instance) { return GetInstance<Inventory>(instance); }

void StoreItem(NativeObject* item, const std::string& playerKey) {
  if (ServerInventory* stored = AsServerItem(item)) stored->Save(playerKey);
}

void DeleteStoredItem(NativeObject* item) {
  if (ServerInventory* stored = AsServerItem(item)) stored->DeleteFromDB();
}

void ReleaseStoredItem(NativeObject* item) {
  if (ServerInventory* stored = AsServerItem(item)) stored->ReleaseFromPlayer();
}

void AddItemAnswers(PawnWorld& world) {
  world.setItemOwner = &SetItemOwner;
  world.itemOwner = &ItemOwner;
  world.itemForScript = &ItemForScript;
  world.findItem = &FindItem;
  world.itemOfInstance = &ItemOfInstance;
  world.storeItem = &StoreItem;
  world.deleteStoredItem = &DeleteStoredItem;
  world.releaseStoredItem = &ReleaseStoredItem;
}
