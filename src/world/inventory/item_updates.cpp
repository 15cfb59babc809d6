// A change of an item's property: packet 17 to the clients that may see the
// item, by the item class's scopes through the pawn that holds it, and the
// stored value of a `persistent` property of a player's item.
#include "world/inventory/inventory.h"

#include "core/log.h"
#include "net/raw_packet.h"
#include "stream/packet.h"
#include "stream/packet_types.h"
#include "world/pawn/server_pawn.h"

namespace {

// Packet 17 carries one value whole; a value too large for one frame cannot
// be split, so the update is refused once here rather than once per player.
void SendUpdate(const ServerPawn& holder, const ServerInventory& item, int id, const SquirrelObject& value) {
  Packet packet(PACKET_PROPERTY_UPDATE, DEFAULT_SAVER_CAPACITY);
  packet.WriteU64(item.GetUniversalID());
  packet.WriteU32(static_cast<std::uint32_t>(id));
  packet.WriteTaggedValue(value);
  if (packet.GetOffset() > static_cast<std::uint32_t>(MAX_PACKET_SIZE)) {
    WriteProgramLog("Error: The update of property " + std::to_string(id) + " of inventory item " +
                        std::to_string(item.GetUniversalID()) + " needs " + std::to_string(packet.GetOffset()) +
                        " bytes, more than a packet holds, and was not sent",
                    LOG_ERROR, false);
    return;
  }
  holder.SendByScope(packet, ScopeOf(item.GetScriptInstance()));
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
