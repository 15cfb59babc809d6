// ServerPawn: every pawn the server creates, in one of three kinds
// (ServerCreature, ServerPortal, ServerWidget). A server pawn tells the
// clients about itself: each change of its visible state, position,
// properties and items becomes a packet to the players who may see it,
// chosen by the map instance it stands on and by the scope statics of the
// property or item class (`global` every player, `regional` the players of
// its map, `private` its own player). A pawn that belongs to a player also
// persists its map, position, `persistent` properties and items through the
// player (world/pawn/pawn_world.h says how pawns reach players, maps and
// items), except while its persistence flag is clear (while the player's
// saved state loads at login, and while a map sets the pawn's map to none as
// it takes the pawn off).
//
// Unique ids of server pawns come from the object model's never-reused
// counter. Game thread only; nothing locks.
#pragma once

#include "world/pawn/pawn.h"

#include "stream/packet.h"

#include <cstdint>
#include <initializer_list>
#include <memory>


// Packet 20 carries one record per pawn of this many bytes.
constexpr std::uint32_t PAWN_RECORD_SIZE = 24;

// The scope statics of a property or item class that route its packets.
struct PacketScope {
  bool global = false;
  bool regional = false;
  bool isPrivate = false;
  bool persistent = false;
};

// The scopes of a class (or of an instance, through its class); a static
// counts as set when it is non-zero, a missing one as clear.
PacketScope ScopeOf(const SquirrelObject& classOrInstance);

// Packet 17 of a pawn's or an item's property: the object's universal id,
// the property id and the value. The value travels whole, so one too large
// for a frame cannot be split: such a packet is refused once, with a logged
// error naming the object and property, and Fits() is false.
class PropertyPacket : public Packet {
 public:
  PropertyPacket(std::uint64_t objectId, int propertyId, const SquirrelObject& value);
  bool Fits() const { return fits_; }

 private:
  bool fits_;
};

class ServerPawn : public Pawn {
 public:
  ServerPawn();
  ~ServerPawn() override;
  ServerPawn(const ServerPawn& other);
  ServerPawn& operator=(const ServerPawn& other);

  // Routes the change by its class's scopes, stores a persistent one for the
  // pawn's player, then the script's OnPropertyUpdated.
  void OnPropertyChanged(int id, SquirrelObject propertyClass, SquirrelObject value) override;
  int GetInstanceID() const override { return instanceID_; }
  void SetInstanceID(int instanceId) { instanceID_ = instanceId; }
  int AddInventory(NativeObject* item) override;
  int DeleteInventory(NativeObject* item) override;
  int RemoveInventory(NativeObject* item) override;
  void SetLightRange(int range) override;
  int SetPosition(int x, int y) override;
  using Pawn::SetPosition;
  void SetVisibility(bool visible) override;
  void SetMoveType(int moveType) override;
  void SetState(int state) override;
  // The map instance of (map id, instance id).
  NativeObject* GetMap() const override;
  SquirrelObject GetMapScriptObject() const override;
  // Stores the map id; a persistent player's pawn also stores it for its
  // player.
  void SetMapID(int mapId) override;
  virtual bool IsServerOnly() const { return false; }
  virtual void SetServerOnly(bool) {}

  bool IsPersistent() const { return persistent_; }
  void SetPersistent(bool persistent) { persistent_ = persistent; }
  // A pawn is owned when it has a player socket.
  bool IsOwned() const { return GetPlayerSocket() != 0; }

  // Sends the packet by the scopes: every player when global, else the
  // pawn's map when regional, else the owner when owned and private.
  void SendByScope(Packet& packet, const PacketScope& scope) const;
  // Packet 17 for a property of objectId (the pawn or an item it holds), by
  // the scopes; a property of no scope costs no packet.
  void SendPropertyByScope(std::uint64_t objectId, int propertyId, const SquirrelObject& value,
                           const PacketScope& scope) const;
  // Sends the packet to the players of the pawn's map except exceptSocket.
  void SendToMap(Packet& packet, int exceptSocket = -1) const;

  // Appends the pawn's record of packet 20.
  void WritePawnRecord(Packet& packet) const;
  // What these send about the pawn (its record's class id, its state, its
  // scoped properties) is built once and kept: every newcomer is sent the
  // kept packets, each checked against the pawn's values of the moment (a
  // packet whose value changed is built again) and chosen by the scope
  // statics of the moment. Values that can change without a property change
  // (tables, arrays, instances) are written afresh for each newcomer.
  // The global properties, highest s_iPriority first, to one socket / to
  // every registered player.
  void SendGlobalPropertiesToSocket(int socket) const;
  void SendGlobalPropertiesToAll() const;
  // Visibility, state, light range, then the regional properties by
  // priority: to one socket / to the pawn's map (leaving out the owner's
  // socket when asked and the owner's player is registered).
  void SendStateToSocket(int socket) const;
  void SendStateToMap(bool exceptOwner) const;

  // Does nothing, as there is nothing to prepare; 0.
  static int Init();
  // Pawn_Base and its members, the class Pawn with the members each
  // registrar adds (path finding, players), then vokCreature, vokPortal and
  // vokWidget, which must be made after Pawn has all its members.
  using MemberRegistrar = void (*)(const SquirrelObject& pawnClass);
  static void RegisterScriptClasses(std::initializer_list<MemberRegistrar> memberSets);

 private:
  // Owned, persistence set and the owner's player registered: the pawn's
  // changes are stored for its player.
  bool PersistsForPlayer() const;

  // The packets kept for newcomers (see WritePawnRecord); a copy of the
  // pawn starts without any.
  struct KeptView;
  KeptView& Kept() const;

  int instanceID_ = 0;
  bool persistent_ = true;
  mutable std::unique_ptr<KeptView> kept_;
};

class ServerCreature : public ServerPawn {
 public:
  int GetPawnType() const override { return PAWN_TYPE_CREATURE; }
};

class ServerPortal : public ServerPawn {
 public:
  int GetPawnType() const override { return PAWN_TYPE_PORTAL; }
};

class ServerWidget : public ServerPawn {
 public:
  int GetPawnType() const override { return PAWN_TYPE_WIDGET; }
  bool IsServerOnly() const override { return serverOnly_; }
  void SetServerOnly(bool serverOnly) override { serverOnly_ = serverOnly; }

 private:
  bool serverOnly_ = false;
};

VOK_BIND_CLASS_TYPE(ServerPawn, "Pawn");
VOK_BIND_CLASS_TYPE(ServerCreature, "vokCreature");
VOK_BIND_CLASS_TYPE(ServerPortal, "vokPortal");
VOK_BIND_CLASS_TYPE(ServerWidget, "vokWidget");

// A registered server pawn of a pawn class (instantiated here) or over a
// given instance of one, under id (a new one when 0); none when the instance
// holds no server pawn or the id is refused. A pawn that is registered
// already is given back as it is. A widget class's bool s_bServerOnly sets
// its flag.
ServerPawn* CreateServerPawn(const SquirrelObject& classOrInstance, std::uint64_t id = 0);

// The registered object of id when it is a server pawn; none otherwise.
ServerPawn* FindServerPawn(std::uint64_t id);

// The script class of a pawn type and subtype in the current VM (from the
// class records of vokCreature, vokPortal and vokWidget), or a null object.
SquirrelObject GetPawnClass(int pawnType, int subtype);
