// ServerMap: one loaded instance of a map script class. The same class can be
// loaded several times, each copy under its own instance id; instance 0
// (vokPUBLIC_INSTANCE) is the public one. The process-wide map registry keys
// the instances by (map id, instance id) and is walked in that order; it does
// not own them (each belongs to the object registry from its creation).
//
// An instance accepts players only once loaded. When its last player leaves
// it counts down UNLOAD_DELAY_SECONDS on the server's monotonic clock (unless
// the script's vokNeverUnload says otherwise) and Tick then takes it out of
// the registry and frees it (it leaves the object registry too, and goes once
// nothing else holds its script instance); a player entering in time stops
// the count.
//
// Game thread only; nothing locks.
#pragma once

#include "world/map/map.h"

#include "stream/packet.h"

#include <optional>
#include <string>
#include <vector>


constexpr double UNLOAD_DELAY_SECONDS = 300.0;

enum MapLoadState : int { MAP_NOT_LOADED = 0, MAP_LOADING = 1, MAP_LOADED = 2, MAP_LOAD_FAILED = 3 };

class ServerMap : public Map {
 public:
  ServerMap() = default;

  // Logs the unload line, leaves the map registry, then releases the map's
  // contents.
  int Release() override;
  int GetInstanceID() const override { return instanceID_; }
  void SetInstanceID(int instanceId) { instanceID_ = instanceId; }
  int GetLoadState() const { return loadState_; }
  bool IsUnloadPending() const { return unloadPending_; }

  // 0 loaded (tiles read, pawn file read when there is one, onInit run);
  // 1 when the tile file is missing or broken.
  int Load(const std::string& path) override;
  int LoadPawns(const std::string& path) override;
  // Map::AddPawn, then a server pawn that clients may see is announced to
  // the map's players (packet 20) with its state (except to its own player).
  int AddPawn(Pawn* pawn) override;
  // Tells the map's players (packet 19), then takes the pawn off without
  // storing its map (none) for its player; what the player's leaving runs is
  // stored as usual. 1 for a pawn that is not a server pawn on this map.
  int RemovePawn(Pawn* pawn) override;
  // 0 entered (or refused because the map is not loaded); 1 when the socket
  // is already on the map. Stops the unload countdown, tells every player
  // (packet 16) and sends the newcomer the map's pawns.
  int AddPlayer(int socket) override;
  // Starts the countdown when the last player has left.
  int RemovePlayer(int socket) override;
  // A change of a map property reaches every player when its class is
  // global, the map's players when it is private and not regional; regional
  // ones and the rest are not sent.
  void OnPropertyChanged(int id, SquirrelObject propertyClass, SquirrelObject value) override;

  // Sends the packet to every player of the map in ascending socket order,
  // except exceptSocket (-1 for none). 0.
  int SendToPlayers(Packet& packet, int exceptSocket) const;
  // Every pawn of the map that clients may see (packet 20, split so that no
  // packet passes the frame limit), then the state of each but the
  // socket's own player's pawn. 0.
  int SendPawnsToSocket(int socket) const;

  // ---- the map registry ----
  static ServerMap* FindMap(int mapId, int instanceId);
  // 0 inserted, 1 when the key is already taken.
  static int InsertMap(ServerMap* map);
  // A new loaded and registered instance of a map class, or none (logged).
  static ServerMap* CreateMap(const SquirrelObject& mapClass, int instanceId);
  // Creates the instance of the class recorded for mapId; callers look in
  // the registry first.
  static ServerMap* GetOrCreateMapByID(int mapId, int instanceId);
  static SquirrelObject GetMapScriptObject(int mapId, int instanceId);
  // Creates instance 0 of every class whose static vokLoadOnInit is true, in
  // ascending subtype order. mapClasses are the script classes recorded
  // under the native class vokMap, none when there is no such record. 0
  // done, 1 without the record or when one of the classes fails to load.
  static int Init(const std::optional<std::vector<SquirrelObject>>& mapClasses);
  // Once per frame: unloads every instance whose countdown has passed, then
  // frees the pawns released during the frame.
  static void Tick();
  // At shutdown: frees every registered instance and empties the registry.
  static void UnloadAll();
  static std::size_t RegisteredMapCount();
  // Map_Base and its API, vokGetOrCreateMap and the class vokMap (vokExit,
  // vokSendRegional).
  static void RegisterScriptClass();

 protected:
  // A server pawn takes the instance id together with the map id, so
  // callbacks and lookups during its arrival already find this instance.
  void AssignPawn(Pawn& pawn) override;
  // The pawn's map becomes none without being stored for its player: only
  // that store waits, so what vokPlayerLeavingMap changes right after is
  // stored like any other change.
  void UnassignPawn(Pawn& pawn) override;

 private:
  std::string Describe() const;
  void StartUnloadCountdown();
  void StopUnloadCountdown();

  int loadState_ = MAP_NOT_LOADED;
  bool unloadPending_ = false;
  double unloadStart_ = 0.0;
  int instanceID_ = PUBLIC_INSTANCE;
};

VOK_BIND_CLASS_TYPE(ServerMap, "vokMap");

// Packet 16: the player of socket stands on the map, where its pawn is
// (at (0, 0) without a pawn). The map's id is read from its script class,
// which costs a lookup: a caller writing many of these for one map may read
// it once and pass it.
class PlayerOnMapPacket : public Packet {
 public:
  PlayerOnMapPacket(int socket, const Map& map, const Pawn* pawn);
  PlayerOnMapPacket(int socket, int mapId, const Map& map, const Pawn* pawn);
};

// The registry's answers for the world directory (the map of an id, created
// when missing) and for the pawns (their map, and sending to its players).
Map* FindOrCreateServerMap(int mapId, int instanceId);
// The map class of an id recorded under vokMap in the current VM (a null
// object when none), and every recorded map class (none without the record).
SquirrelObject GetMapClass(int mapId);
std::optional<std::vector<SquirrelObject>> RecordedMapClasses();
NativeObject* FindServerMapObject(int mapId, int instanceId);
void SendToServerMapPlayers(int mapId, int instanceId, Packet& packet, int exceptSocket);

// The clock of the unload countdown: GetSecondsSinceStart unless a test
// installs another; nullptr restores it.
void SetMapClock(double (*secondsSinceStart)());
