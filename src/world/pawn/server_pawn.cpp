#include "world/pawn/server_pawn.h"

#include "world/pawn/pawn_world.h"
#include "world/pawn/script_callback.h"

#include "core/log.h"
#include "net/raw_packet.h"
#include "object/class_directory.h"
#include "object/property.h"
#include "script/binding/binding.h"
#include "script/class_registry.h"
#include "stream/packet.h"
#include "stream/packet_types.h"

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace {

// The largest fixed-size pawn update: type-specific fields after the UID.
constexpr std::uint32_t PAWN_UPDATE_CAPACITY = 32;

const char* const PAWN_CLASS_RECORDS[PAWN_TYPE_COUNT] = {"vokCreature", "vokPortal", "vokWidget"};

bool IsNonZero(const SquirrelObject& value) { return value.GetType() != OT_NULL && value.ToBool(); }

// The sync operations take a property only when its scope static is the bool
// true, where routing a change accepts any non-zero value; both are kept, as
// clients of existing games see exactly that.
bool IsBoolTrue(const SquirrelObject& value) { return value.GetType() == OT_BOOL && value.ToBool(); }

struct PropertySyncEntry {
  int priority = 0;
  int id = -1;
  SquirrelObject value;
};

// The properties whose class has the scope static set to the bool true,
// highest s_iPriority first (a priority that is not an integer counts as 0).
std::vector<PropertySyncEntry> PropertiesInScope(const NativeObject& object, const char* scope) {
  std::vector<PropertySyncEntry> entries;
  for (const auto& [id, value] : object.Properties()) {
    const SquirrelObject propertyClass = FindPropertyClass(id);
    if (!IsBoolTrue(ScriptMember(propertyClass, scope))) continue;
    const SquirrelObject priority = ScriptMember(propertyClass, "s_iPriority");
    entries.push_back({priority.GetType() == OT_INTEGER ? static_cast<int>(priority.ToInteger()) : 0, id, value});
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const PropertySyncEntry& a, const PropertySyncEntry& b) { return a.priority > b.priority; });
  return entries;
}

// A pawn update: the pawn's id, then the fields of its type.
struct PawnUpdate : Packet {
  PawnUpdate(PacketType type, std::uint64_t pawnId) : Packet(type, PAWN_UPDATE_CAPACITY) { WriteU64(pawnId); }
};

// A pawn's script class as packets name it: its subtype within its native
// class record.
std::uint32_t ClassIdOnWire(const SquirrelObject& instance) {
  return static_cast<std::uint32_t>(SubtypeIdOf(instance));
}

}  // namespace

PropertyPacket::PropertyPacket(std::uint64_t objectId, int propertyId, const SquirrelObject& value)
    : Packet(PACKET_PROPERTY_UPDATE, DEFAULT_SAVER_CAPACITY) {
  WriteU64(objectId);
  WriteU32(static_cast<std::uint32_t>(propertyId));
  WriteTaggedValue(value);
  fits_ = GetOffset() <= static_cast<std::uint32_t>(MAX_PACKET_SIZE);
  if (!fits_) {
    WriteProgramLog("Error: The update of property " + std::to_string(propertyId) + " of object " +
                        std::to_string(objectId) + " needs " + std::to_string(GetOffset()) +
                        " bytes, more than a packet holds, and was not sent",
                    LOG_ERROR, false);
  }
}

PacketScope ScopeOf(const SquirrelObject& classOrInstance) {
  PacketScope scope;
  scope.global = IsNonZero(ScriptMember(classOrInstance, "global"));
  scope.regional = IsNonZero(ScriptMember(classOrInstance, "regional"));
  scope.isPrivate = IsNonZero(ScriptMember(classOrInstance, "private"));
  scope.persistent = IsNonZero(ScriptMember(classOrInstance, "persistent"));
  return scope;
}

ServerPawn::ServerPawn() = default;
ServerPawn::~ServerPawn() = default;

// A copy has no path finder of its own: paths belong to the pawn that found
// them; nor the packets kept for newcomers, which name the original.
ServerPawn::ServerPawn(const ServerPawn& other)
    : Pawn(other), instanceID_(other.instanceID_), persistent_(other.persistent_) {
  SetPathFinder(nullptr);
}

ServerPawn& ServerPawn::operator=(const ServerPawn& other) {
  if (this == &other) return *this;
  Pawn::operator=(other);
  instanceID_ = other.instanceID_;
  persistent_ = other.persistent_;
  SetPathFinder(nullptr);
  kept_.reset();
  return *this;
}

bool ServerPawn::PersistsForPlayer() const {
  return IsOwned() && persistent_ && GetPawnWorld().isPlayerRegistered(GetPlayerSocket());
}

void ServerPawn::SendByScope(Packet& packet, const PacketScope& scope) const {
  const PawnWorld& world = GetPawnWorld();
  if (scope.global) {
    world.sendToAllPlayers(packet);
  } else if (scope.regional) {
    SendToMap(packet);
  } else if (IsOwned() && scope.isPrivate && world.isPlayerRegistered(GetPlayerSocket())) {
    world.sendToPlayer(GetPlayerSocket(), packet);
  }
}

void ServerPawn::SendPropertyByScope(std::uint64_t objectId, int propertyId, const SquirrelObject& value,
                                     const PacketScope& scope) const {
  if (!scope.global && !scope.regional && !scope.isPrivate) return;
  PropertyPacket packet(objectId, propertyId, value);
  if (packet.Fits()) SendByScope(packet, scope);
}

void ServerPawn::SendToMap(Packet& packet, int exceptSocket) const {
  if (GetMapID() == NO_MAP_ID) return;
  GetPawnWorld().sendToMap(GetMapID(), instanceID_, packet, exceptSocket);
}

void ServerPawn::OnPropertyChanged(int id, SquirrelObject propertyClass, SquirrelObject value) {
  if (propertyClass.GetType() != OT_CLASS) return;
  const PacketScope scope = ScopeOf(propertyClass);
  SendPropertyByScope(GetUniversalID(), id, value, scope);
  if (scope.persistent && IsOwned() && persistent_) {
    GetPawnWorld().savePlayerProperty(GetPlayerSocket(), id, propertyClass, value);
  }
  Pawn::OnPropertyChanged(id, propertyClass, value);
}

// ---- items ----

namespace {

// Packet 18: an item arrived at (or left) a pawn.
struct ItemPacket : Packet {
  ItemPacket(std::uint64_t pawnId, const NativeObject& item, bool added)
      : Packet(PACKET_INVENTORY_ITEM, PAWN_UPDATE_CAPACITY) {
    WriteU64(pawnId);
    WriteU64(item.GetUniversalID());
    WriteU32(ClassIdOnWire(item.GetScriptInstance()));
    WriteU8(added ? 1 : 0);
  }
};

}  // namespace

int ServerPawn::AddInventory(NativeObject* item) {
  if (!item) return 1;
  const bool heldBefore = HoldsItem(item);
  const int result = Pawn::AddInventory(item);
  const SquirrelObject instance = item->GetScriptInstance();
  if (instance.GetType() != OT_INSTANCE) return 1;
  // Clients are told of every add, also of an item the pawn held already.
  const PacketScope scope = ScopeOf(instance);
  ItemPacket packet(GetUniversalID(), *item, true);
  SendByScope(packet, scope);
  // The stored rows follow the holder, whatever order a script gives and
  // takes in: to this player (an item it held already was stored when it
  // came), or, for a pawn of no player, away from the player that held it
  // last, which must not get it back at its next login.
  if (!heldBefore && HoldsItem(item) && scope.persistent) {
    if (PersistsForPlayer()) {
      GetPawnWorld().storeItem(item, GetPawnWorld().playerKey(GetPlayerSocket()));
    } else if (!IsOwned()) {
      GetPawnWorld().releaseStoredItem(item);
    }
  }
  return result;
}

int ServerPawn::RemoveInventory(NativeObject* item) {
  if (!item || item->GetScriptInstance().GetType() != OT_INSTANCE) return 1;
  // Clients are told of every removal, also of an item the pawn did not hold.
  const PacketScope scope = ScopeOf(item->GetScriptInstance());
  ItemPacket packet(GetUniversalID(), *item, false);
  SendByScope(packet, scope);
  // Only the holder's removal takes the item from its player: the row stops
  // naming the player, or the item would come back at the next login while
  // its next holder keeps it too. A pawn that merely lists an item given on
  // since (or never had it) changes no row.
  if (HoldsItem(item) && scope.persistent && PersistsForPlayer()) GetPawnWorld().releaseStoredItem(item);
  return Pawn::RemoveInventory(item);
}

int ServerPawn::DeleteInventory(NativeObject* item) {
  if (!item || item->GetScriptInstance().GetType() != OT_INSTANCE) return 1;
  // Deleting frees the item: one the pawn does not list must not be freed
  // (nor its owner's rows deleted) through this one, and one it lists but
  // has given on since only leaves its list (Pawn::DeleteInventory).
  if (GetInventory().count(item->GetUniversalID()) == 0) return 1;
  if (HoldsItem(item) && ScopeOf(item->GetScriptInstance()).persistent && PersistsForPlayer()) {
    GetPawnWorld().deleteStoredItem(item);
  }
  return Pawn::DeleteInventory(item);
}

// ---- state ----

void ServerPawn::SetLightRange(int range) {
  if (range == GetLightRange()) return;
  Pawn::SetLightRange(range);
  PawnUpdate packet(PACKET_PAWN_LIGHT_RANGE, GetUniversalID());
  packet.WriteU16(static_cast<std::uint16_t>(range));
  SendToMap(packet);
}

int ServerPawn::SetPosition(int x, int y) {
  const int result = Pawn::SetPosition(x, y);
  PawnUpdate packet(PACKET_PAWN_POSITION, GetUniversalID());
  packet.WriteU16(static_cast<std::uint16_t>(x));
  packet.WriteU16(static_cast<std::uint16_t>(y));
  SendToMap(packet);
  if (PersistsForPlayer()) GetPawnWorld().countPlayerMove(GetPlayerSocket(), x, y);
  CallScriptCallback(GetScriptInstance(), "onPositionChanged", "onPositionChanged", GetPosition());
  return result;
}

void ServerPawn::SetVisibility(bool visible) {
  if (visible == IsVisible()) return;
  Pawn::SetVisibility(visible);
  PawnUpdate packet(PACKET_PAWN_VISIBILITY, GetUniversalID());
  packet.WriteU8(visible ? 1 : 0);
  SendToMap(packet);
}

void ServerPawn::SetMoveType(int moveType) {
  if (moveType == GetMoveType()) return;
  Pawn::SetMoveType(moveType);
  PawnUpdate packet(PACKET_PAWN_MOVE_TYPE, GetUniversalID());
  packet.WriteU16(static_cast<std::uint16_t>(moveType));
  SendToMap(packet);
}

void ServerPawn::SetState(int state) {
  if (state == GetState()) return;
  Pawn::SetState(state);
  PawnUpdate packet(PACKET_PAWN_STATE, GetUniversalID());
  packet.WriteU16(static_cast<std::uint16_t>(state));
  SendToMap(packet);
}

NativeObject* ServerPawn::GetMap() const { return GetPawnWorld().findMap(GetMapID(), instanceID_); }

SquirrelObject ServerPawn::GetMapScriptObject() const {
  NativeObject* map = GetMap();
  return map ? map->GetScriptInstance() : SquirrelObject();
}

void ServerPawn::SetMapID(int mapId) {
  Pawn::SetMapID(mapId);
  if (PersistsForPlayer()) GetPawnWorld().savePlayerMap(GetPlayerSocket(), mapId);
}

// ---- what clients are sent ----

namespace {

// A packet of exactly another's bytes, to keep: a property packet is built
// in a buffer of a mebibyte.
struct PacketCopy : Packet {
  explicit PacketCopy(const Packet& built) : Packet(built.Data()[2], built.GetOffset()) {
    WriteBytes(built.Data() + PACKET_HEADER_SIZE, built.GetOffset() - PACKET_HEADER_SIZE);
  }
};

// A state packet kept with the value it carries.
struct KeptUpdate {
  int value = 0;
  std::unique_ptr<Packet> packet;
};

// A property packet kept with the value it carries; no packet when the value
// is too large for one (the refusal was logged when it was built).
struct KeptProperty {
  bool built = false;
  SquirrelObject value;
  std::unique_ptr<Packet> packet;
};

// Values whose bytes change only with the value itself: what the script can
// change in place (a table, an array, an instance) is never kept.
bool IsPlainValue(const SquirrelObject& value) {
  switch (value.GetType()) {
    case OT_NULL:
    case OT_BOOL:
    case OT_INTEGER:
    case OT_FLOAT:
    case OT_STRING:
      return true;
    default:
      return false;
  }
}

}  // namespace

struct ServerPawn::KeptView {
  std::uint64_t pawnId = 0;  // everything kept names this id
  // The class the class id was read for: the pawn's instance's class (the
  // instance itself is not held, since it holds the pawn).
  SquirrelObject scriptClass;
  std::uint32_t classId = 0;
  KeptUpdate visibility;
  KeptUpdate state;
  KeptUpdate lightRange;
  std::map<int, KeptProperty> properties;

  std::uint32_t ClassIdOf(const ServerPawn& pawn) {
    // Read in place: a copy of the instance handle costs a reference count
    // update, paid for every pawn a newcomer is sent.
    const SquirrelObject& instance = pawn.GetScriptInstanceRef();
    const SquirrelObject current = ClassOfInstance(instance);
    if (current.IsNull()) return ClassIdOnWire(instance);
    if (!scriptClass.SameHandle(current)) {
      classId = ClassIdOnWire(instance);
      scriptClass = current;
    }
    return classId;
  }

  // The kept state packet of that type for value, built again when the value
  // changed.
  Packet& Update(KeptUpdate& kept, PacketType type, int value, bool oneByte) {
    if (!kept.packet || kept.value != value) {
      auto packet = std::make_unique<PawnUpdate>(type, pawnId);
      if (oneByte) {
        packet->WriteU8(static_cast<std::uint8_t>(value));
      } else {
        packet->WriteU16(static_cast<std::uint16_t>(value));
      }
      kept.packet = std::move(packet);
      kept.value = value;
    }
    return *kept.packet;
  }

  // Visibility, state and light range, in the order clients expect them.
  template <typename Send>
  void SendState(const ServerPawn& pawn, Send send) {
    send(Update(visibility, PACKET_PAWN_VISIBILITY, pawn.IsVisible() ? 1 : 0, true));
    send(Update(state, PACKET_PAWN_STATE, pawn.GetState(), false));
    send(Update(lightRange, PACKET_PAWN_LIGHT_RANGE, pawn.GetLightRange(), false));
  }

  // The properties of the scope as the statics say now, highest priority
  // first; a plain value's packet is kept while the value stays.
  template <typename Send>
  void SendProperties(const ServerPawn& pawn, const char* scope, Send send) {
    for (const PropertySyncEntry& entry : PropertiesInScope(pawn, scope)) {
      if (!IsPlainValue(entry.value)) {
        PropertyPacket packet(pawnId, entry.id, entry.value);
        if (packet.Fits()) send(packet);
        continue;
      }
      KeptProperty& kept = properties[entry.id];
      if (!kept.built || !kept.value.SameHandle(entry.value)) {
        PropertyPacket packet(pawnId, entry.id, entry.value);
        kept.packet = packet.Fits() ? std::make_unique<PacketCopy>(packet) : nullptr;
        kept.value = entry.value;
        kept.built = true;
      }
      if (kept.packet) send(*kept.packet);
    }
  }
};

ServerPawn::KeptView& ServerPawn::Kept() const {
  if (!kept_ || kept_->pawnId != GetUniversalID()) {
    kept_ = std::make_unique<KeptView>();
    kept_->pawnId = GetUniversalID();
  }
  return *kept_;
}

void ServerPawn::WritePawnRecord(Packet& packet) const {
  packet.WriteU64(GetUniversalID());
  packet.WriteU8(static_cast<std::uint8_t>(GetPawnType()));
  packet.WriteU32(Kept().ClassIdOf(*this));
  packet.WriteU16(static_cast<std::uint16_t>(GetPosition().x));
  packet.WriteU16(static_cast<std::uint16_t>(GetPosition().y));
  packet.WriteU8(IsVisible() ? 1 : 0);
  packet.WriteU16(static_cast<std::uint16_t>(GetMoveType()));
  packet.WriteU16(static_cast<std::uint16_t>(GetLightRange()));
  packet.WriteU16(static_cast<std::uint16_t>(GetState()));
}

void ServerPawn::SendGlobalPropertiesToSocket(int socket) const {
  Kept().SendProperties(*this, "global", [socket](Packet& packet) { GetPawnWorld().sendToPlayer(socket, packet); });
}

void ServerPawn::SendGlobalPropertiesToAll() const {
  Kept().SendProperties(*this, "global", [](Packet& packet) { GetPawnWorld().sendToAllPlayers(packet); });
}

void ServerPawn::SendStateToSocket(int socket) const {
  auto send = [socket](Packet& packet) { GetPawnWorld().sendToPlayer(socket, packet); };
  KeptView& kept = Kept();
  kept.SendState(*this, send);
  kept.SendProperties(*this, "regional", send);
}

void ServerPawn::SendStateToMap(bool exceptOwner) const {
  if (!GetMap()) return;
  const bool leaveOut = exceptOwner && IsOwned() && GetPawnWorld().isPlayerRegistered(GetPlayerSocket());
  const int except = leaveOut ? GetPlayerSocket() : -1;
  auto send = [this, except](Packet& packet) { SendToMap(packet, except); };
  KeptView& kept = Kept();
  kept.SendState(*this, send);
  kept.SendProperties(*this, "regional", send);
}

int ServerPawn::Init() { return 0; }

void ServerPawn::RegisterScriptClasses(std::initializer_list<MemberRegistrar> memberSets) {
  RegisterPawnScriptAPI();
  ClassDef<ServerPawn, false> pawn("Pawn", "Pawn_Base");
  for (MemberRegistrar addMembers : memberSets) addMembers(pawn.GetClassObject());
  ClassDef<ServerCreature> creature("vokCreature", "Pawn");
  ClassDef<ServerPortal> portal("vokPortal", "Pawn");
  ClassDef<ServerWidget> widget("vokWidget", "Pawn");
}

// ---- creation and lookup ----

ServerPawn* CreateServerPawn(const SquirrelObject& classOrInstance, std::uint64_t id) {
  const bool made = classOrInstance.GetType() == OT_CLASS;
  const SquirrelObject instance = made ? CreateScriptObject(classOrInstance) : classOrInstance;
  ServerPawn* pawn = GetInstance<ServerPawn>(instance);
  if (!pawn) {
    // An instance made here for nothing holds itself through its native
    // object; let the VM collect it now rather than at its close.
    if (NativeObject* other = made ? GetInstance<NativeObject>(instance) : nullptr) {
      other->NativeObject::DetachScriptInstance().Reset();
    }
    return nullptr;
  }
  // A pawn that is registered already stays what it is.
  if (pawn->GetUniversalID() != 0 && FindObject(pawn->GetUniversalID()) == pawn) return pawn;
  if (!made) pawn->AttachScriptInstance(instance);
  if (pawn->GetPawnType() == PAWN_TYPE_WIDGET) {
    const SquirrelObject serverOnly = ScriptMember(instance, "s_bServerOnly");
    if (serverOnly.GetType() == OT_BOOL) pawn->SetServerOnly(serverOnly.ToBool());
  }
  if (RegisterObject(pawn, id != 0 ? id : NewServerUniversalID()) != 0) {
    // An unregistered pawn could never be found or freed: drop its hold on
    // its instance so the VM collects both.
    pawn->NativeObject::DetachScriptInstance().Reset();
    return nullptr;
  }
  return pawn;
}

ServerPawn* FindServerPawn(std::uint64_t id) { return dynamic_cast<ServerPawn*>(FindPawn(id)); }

SquirrelObject GetPawnClass(int pawnType, int subtype) {
  if (pawnType < 0 || pawnType >= PAWN_TYPE_COUNT) return SquirrelObject();
  return GetNativeSubclass(PAWN_CLASS_RECORDS[pawnType], subtype);
}
