/*
 * Turns each server packet into lines a player reads, while keeping a record per pawn of its name,
 * map, cell and four small values. Describe picks a handler by packet type; each handler decodes
 * through a Decode function and Valid, so a packet that fails to decode gives one "malformed" line
 * and changes nothing. The handlers share state: pawnBySocket_ links sockets to pawns from player
 * info, maps_ collects map objects from arrivals so property updates of a map can be told apart,
 * and selfPawn_ and selfMap_ decide "You" wording and which pawns count as on the map. SetSelf has
 * to come before the own player info, or that info is never taken as the client's own.
 */
#include "support/client/world_view.h"

#include "support/client/demo_messages.h"

namespace vokclient {

namespace {

using Lines = std::vector<std::string>;

std::string At(int x, int y) { return "(" + std::to_string(x) + ", " + std::to_string(y) + ")"; }

// Only the low 32 bits are printed, so id 0x100000005 shows as "5"; ids that differ only above bit
// 31 look alike.
std::string ShortId(std::uint64_t id) { return std::to_string(id & 0xFFFFFFFFu); }

Lines Malformed(const Packet& packet) { return {"A malformed packet of type " + std::to_string(packet.type)}; }

template <typename Value, typename Text>
Lines Valid(const Packet& packet, const std::optional<Value>& value, Text text) {
  // The callback runs only on a decoded value, so every state change a handler makes happens for
  // well-formed packets only.
  return value ? text(*value) : Malformed(packet);
}

// The slot of a pawn value packet in Pawn::values.
std::size_t ValueSlot(std::uint8_t type) {
  // Only the four pawn value types reach this through Describe; the order matches the value fields
  // PawnsAdded fills.
  switch (type) {
    case PACKET_PAWN_LIGHT_RANGE: return 0;
    case PACKET_PAWN_MOVE_TYPE: return 1;
    case PACKET_PAWN_STATE: return 2;
    default: return 3;  // visibility
  }
}

}  // namespace

void WorldView::SetSelf(std::uint16_t socket, const std::string& name) {
  selfSocket_ = socket;
  selfName_ = name;
}

// operator[] creates a default Pawn for an unknown id (no name, not a player, off the map), so
// even Name and a removal add entries.
WorldView::Pawn& WorldView::PawnOf(std::uint64_t id) { return pawns_[id]; }

std::string WorldView::Name(std::uint64_t id) {
  const Pawn& pawn = PawnOf(id);
  // With no name known the pawn reads as "pawn " and its short id, e.g. "pawn 7".
  return pawn.name.empty() ? "pawn " + ShortId(id) : pawn.name;
}

bool WorldView::IsCreature(std::uint64_t id) const {
  const auto found = pawns_.find(id);
  // An id with no record counts as a creature, as does any pawn PlayerInfo has not marked as a
  // player.
  return found == pawns_.end() || !found->second.player;
}

Lines WorldView::Describe(const Packet& packet) {
  switch (packet.type) {
    case PACKET_PLAYER_INFO: return PlayerInfo(packet);
    case PACKET_PLAYER_ON_MAP: return PlayerOnMap(packet);
    case PACKET_PROPERTY_UPDATE: return Property(packet);
    case PACKET_INVENTORY_ITEM: return Item(packet);
    case PACKET_PAWNS_REMOVED: return PawnRemoved(packet);
    case PACKET_PAWNS_ADDED: return PawnsAdded(packet);
    case PACKET_PAWN_POSITION: return PawnPosition(packet);
    case PACKET_PAWN_LIGHT_RANGE:
    case PACKET_PAWN_MOVE_TYPE:
    case PACKET_PAWN_STATE:
    case PACKET_PAWN_VISIBILITY: return PawnValue(packet);
    case PACKET_SCRIPT_OBJECT: return ScriptObject(packet);
    case PACKET_LOGOUT_DONE: return {"Logged out"};
    default:
      // Unhandled types show their number and payload size, e.g. "Packet 42 (10 bytes)".
      return {"Packet " + std::to_string(packet.type) + " (" + std::to_string(packet.payload.size()) + " bytes)"};
  }
}

std::optional<Cell> WorldView::SelfAt() const {
  if (!selfPawn_) return std::nullopt;
  const auto pawn = pawns_.find(*selfPawn_);
  // Both are needed: the own pawn id from player info, and that pawn still marked on the map;
  // after the own removal this gives nothing.
  if (pawn == pawns_.end() || !pawn->second.onMap) return std::nullopt;
  return Cell{pawn->second.x, pawn->second.y};
}

std::string WorldView::DescribeSelf() const {
  const std::optional<Cell> at = SelfAt();
  if (!at) return "You are on no map";
  return "You are on map " + std::to_string(selfMapId_) + " at " + At(at->x, at->y);
}

Lines WorldView::PlayerInfo(const Packet& packet) {
  return Valid(packet, DecodePlayerInfo(packet), [&](const vokclient::PlayerInfo& info) -> Lines {
    // A socket that is reported again is relinked to the newer pawn.
    pawnBySocket_[info.socket] = info.pawn;
    Pawn& pawn = PawnOf(info.pawn);
    pawn.name = info.name;
    pawn.player = true;
    // Without SetSelf first this never matches, and the own login prints like anyone else's; once
    // matched, later packets about this pawn say "You".
    if (selfSocket_ && info.socket == *selfSocket_) {
      selfPawn_ = info.pawn;
      return {};
    }
    // Before the client stands on a map, the server lists who is playing.
    return {info.name + (selfMap_ ? " logged in" : " is playing")};
  });
}

Lines WorldView::PlayerOnMap(const Packet& packet) {
  return Valid(packet, DecodePlayerOnMap(packet), [&](const vokclient::PlayerOnMap& onMap) -> Lines {
    // Recorded so that Property can tell an update addressed to this map by its object id.
    maps_.insert(onMap.map);
    const std::string where = "map " + std::to_string(onMap.mapId) + " at " + At(onMap.x, onMap.y);
    const bool self = selfSocket_ && onMap.socket == *selfSocket_;
    if (self) {
      // What stood on the map the client left is not on this one.
      if (selfMap_ != onMap.map) {
        // Also runs on the first arrival, since an empty selfMap_ differs from any map: pawns
        // announced before then stay on only if recorded on this map.
        for (auto& entry : pawns_) entry.second.onMap = entry.second.onMap && entry.second.map == onMap.map;
      }
      selfMap_ = onMap.map;
      selfMapId_ = onMap.mapId;
    }
    const auto player = pawnBySocket_.find(onMap.socket);
    // A socket with no player info yet gets a line by its number and no pawn is changed.
    if (player == pawnBySocket_.end()) return {"The player of socket " + std::to_string(onMap.socket) + " is on " + where};
    Pawn& pawn = PawnOf(player->second);
    pawn.map = onMap.map;
    // selfMap_ is already updated for the own arrival, so the own pawn is always on; another
    // player counts as on only when the client has no map yet or shares this one.
    pawn.onMap = !selfMap_ || *selfMap_ == onMap.map;
    pawn.x = onMap.x;
    pawn.y = onMap.y;
    return {self ? "You are on " + where : pawn.name + " is on " + where};
  });
}

Lines WorldView::PawnsAdded(const Packet& packet) {
  return Valid(packet, DecodePawnsAdded(packet), [&](const std::vector<PawnRecord>& records) -> Lines {
    static const char* const KINDS[] = {"creature", "portal", "widget"};
    Lines lines;
    for (const PawnRecord& record : records) {
      Pawn& pawn = PawnOf(record.pawn);
      // A name is given only once, from the kind: 0 creature, 1 portal, 2 widget, else "pawn";
      // kind 1 with id 9 gives "portal 9". A player's name from player info is kept.
      if (pawn.name.empty()) pawn.name = std::string(record.kind < 3 ? KINDS[record.kind] : "pawn") + " " + ShortId(record.pawn);
      // A repeat announcement at the same cell gives no line, but the values below are still
      // overwritten, so a changed value in it goes unreported.
      const bool known = pawn.onMap && pawn.x == record.x && pawn.y == record.y;
      pawn.onMap = true;
      // The pawn is put on the client's own map, or 0 before any own arrival.
      pawn.map = selfMap_.value_or(0);
      pawn.x = record.x;
      pawn.y = record.y;
      pawn.values[0] = record.lightRange;
      pawn.values[1] = record.moveType;
      pawn.values[2] = record.state;
      pawn.values[3] = record.visible ? 1 : 0;
      if (known) continue;
      std::string line = (IsSelf(record.pawn) ? std::string("You appear") : pawn.name + " appears") + " at " +
                         At(record.x, record.y);
      if (!record.visible) line += " (hidden)";
      // State 0 is left out of the line.
      if (record.state != 0) line += ", state " + std::to_string(record.state);
      lines.push_back(line);
    }
    return lines;
  });
}

Lines WorldView::PawnRemoved(const Packet& packet) {
  return Valid(packet, DecodePawnRemoved(packet), [&](std::uint64_t id) -> Lines {
    // The record is kept, so its name and values are still known if it is added again.
    PawnOf(id).onMap = false;
    return {IsSelf(id) ? std::string("You left the map") : Name(id) + " left the map"};
  });
}

Lines WorldView::PawnPosition(const Packet& packet) {
  return Valid(packet, DecodePawnPosition(packet), [&](const vokclient::PawnPosition& position) -> Lines {
    Pawn& pawn = PawnOf(position.pawn);
    pawn.x = position.x;
    pawn.y = position.y;
    // The cell is stored even when quiet hides the line; players' moves are always shown.
    if (quiet_ && IsCreature(position.pawn)) return {};
    const std::string to = " moved to " + At(position.x, position.y);
    return {IsSelf(position.pawn) ? "You" + to : Name(position.pawn) + to};
  });
}

Lines WorldView::PawnValue(const Packet& packet) {
  return Valid(packet, DecodePawnValue(packet), [&](const vokclient::PawnValue& value) -> Lines {
    // Each slot starts empty, so the first value of each kind is always reported.
    std::optional<std::uint16_t>& known = PawnOf(value.pawn).values[ValueSlot(packet.type)];
    // An empty optional never equals a value, so only a repeat of a known value is dropped.
    if (known == value.value) return {};
    known = value.value;
    const std::string who = IsSelf(value.pawn) ? selfName_ : Name(value.pawn);
    switch (packet.type) {
      case PACKET_PAWN_VISIBILITY: return {who + (value.value ? " is visible" : " is hidden")};
      case PACKET_PAWN_STATE: return {who + " has state " + std::to_string(value.value)};
      case PACKET_PAWN_MOVE_TYPE: return {who + " has move type " + std::to_string(value.value)};
      default: return {who + " has light range " + std::to_string(value.value)};
    }
  });
}

Lines WorldView::Property(const Packet& packet) {
  // The first eight bytes name the object; a map's update has another form.
  PayloadReader in(packet.payload);
  // The object id is peeked from a separate reader; the whole packet is then decoded in the form
  // chosen by whether that id is a known map.
  const bool ofMap = maps_.count(in.U64()) > 0;
  return Valid(packet, DecodePropertyUpdate(packet, ofMap), [&](const PropertyUpdate& update) -> Lines {
    // Map updates name "the map"; the own pawn goes by selfName_ rather than "You".
    const std::string owner = ofMap ? "the map" : IsSelf(update.object) ? selfName_ : Name(update.object);
    return {"Property " + std::to_string(update.property) + " of " + owner + " is " +
            vokclient::Describe(update.value)};
  });
}

Lines WorldView::Item(const Packet& packet) {
  return Valid(packet, DecodeInventoryItem(packet), [&](const InventoryItem& item) -> Lines {
    const std::string who = IsSelf(item.pawn) ? selfName_ : Name(item.pawn);
    // The item id is shortened like pawn ids.
    return {who + (item.added ? " got item " : " lost item ") + ShortId(item.item) + " of class " +
            std::to_string(item.itemClass)};
  });
}

Lines WorldView::ScriptObject(const Packet& packet) {
  return Valid(packet, DecodeScriptObject(packet), [](const ScriptValue& value) -> Lines {
    // A recognised demo message prints as its own text; the lambda captures nothing and touches no
    // view state.
    if (std::optional<std::string> text = DescribeDemoMessage(value)) return {*text};
    return {"Script object: " + vokclient::Describe(value)};
  });
}

}  // namespace vokclient
