// A change of an item's property: packet 17 to the clients that may see the
// item, by the item class's scopes through the pawn that holds it, and the
// stored value of a `persistent` property of a player's item.
#include "world/inventory/inventory.h"

#include "world/pawn/server_pawn.h"

namespace {

void SendUpdate(const ServerPawn& holder, const ServerInventory& item, int id, const SquirrelObject& value) {
  PropertyPacket packet(item.GetUniversalID(), id, value);
  if (packet.Fits()) holder.SendByScope(packet, ScopeOf(item.GetScriptInstance()));
}

}  // namespace

void ServerInventory::OnPropertyChanged(int id, SquirrelObject propertyClass, SquirrelObject value) {
  if (propertyClass.GetType() != OT_CLASS) return;
  const ServerPawn* holder = FindServerPawn(GetOwnerUID());
  if (!holder) return;
  SendUpdate(*holder, *this, id, value);
  if (holder->IsOwned() && !loading_ && !key_.empty() && ScopeOf(propertyClass).persistent) {
    StoreProperty(id, value);
  }
}
