// A change of an item's property: packet 17 to the clients that may see the
// item, by the item class's scopes through the pawn that holds it, and the
// stored value of a `persistent` property of a player's item.
#include "world/inventory/inventory.h"

#include "world/pawn/server_pawn.h"

void ServerInventory::OnPropertyChanged(int id, SquirrelObject propertyClass, SquirrelObject value) {
  if (propertyClass.GetType() != OT_CLASS) return;
  const ServerPawn* holder = FindServerPawn(GetOwnerUID());
  if (!holder) return;
  holder->SendPropertyByScope(GetUniversalID(), id, value, ScopeOf(GetScriptInstance()));
  if (holder->IsOwned() && !loading_ && !key_.empty() && ScopeOf(propertyClass).persistent) {
    StoreProperty(id, value);
  }
}
