// Pawn: anything that stands on a map (creature, portal, widget). It keeps
// its position, visibility, the id of the map it is on, move type, owning
// player's socket, state, light range and the ids of the inventory items it
// holds; its setters tell the script instance through callbacks
// (OnPositionUpdated and its like). Scripts see it as Pawn_Base.
//
// Also here: the pawn release queue (pawns removed by scripts, freed after the
// frame's map tick) and the hook through which a pawn finds its map in the
// map registry. Pawns are touched only by the game thread (the thread that
// owns the VM); nothing locks.
#pragma once

#include "object/geometry.h"
#include "object/native_object.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>

class PathFinder;
class Resource;

enum PawnType : int { PAWN_TYPE_CREATURE = 0, PAWN_TYPE_PORTAL = 1, PAWN_TYPE_WIDGET = 2 };
constexpr int PAWN_TYPE_COUNT = 3;
constexpr int NO_MAP_ID = -1;

class Pawn : public NativeObject {
 public:
  Pawn();
  Pawn(const Pawn&) = default;
  Pawn& operator=(const Pawn&) = default;
  ~Pawn() override = default;

  int Release() override;
  SquirrelObject DetachScriptInstance() override;
  void OnPropertyChanged(int id, SquirrelObject propertyClass, SquirrelObject value) override;

  virtual int GetLayer() const { return 0; }
  virtual int GetPawnType() const = 0;
  virtual int GetInstanceID() const { return 0; }
  // An item is held by one pawn, its owner, and listed by every pawn that
  // took it and has not let it go: a pawn given an item another one holds
  // becomes its holder, and the other still lists it until it removes it.
  // Only the holder takes an item away: a removal by any other pawn drops
  // the item from that pawn's list (when it is there) and changes nothing
  // else.
  //
  // 0 done (the pawn now lists and holds the item), 1 no item or already
  // listed; an item listed already is held by this pawn afterwards too.
  virtual int AddInventory(NativeObject* item);
  // The item leaves the pawn's list, then 0; its holder loses it only when
  // that is this pawn. 1 for no item.
  virtual int RemoveInventory(NativeObject* item);
  // RemoveInventory, then the item is freed unless another pawn holds it.
  virtual int DeleteInventory(NativeObject* item);
  // Whether the item names this pawn as its holder.
  bool HoldsItem(const NativeObject* item) const;
  // Whether another (registered) pawn holds it.
  bool ItemHeldElsewhere(const NativeObject* item) const;
  // The same for the item registered under id; 1 when the pawn does not
  // hold id.
  int DeleteInventoryByID(std::uint64_t id);
  int RemoveInventoryByID(std::uint64_t id);
  virtual void SetLightRange(int range);
  virtual int SetPosition(const Position& position) { return SetPosition(position.x, position.y); }
  virtual int SetPosition(int x, int y);
  virtual void SetVisibility(bool visible);
  virtual void SetMoveType(int moveType) { moveType_ = moveType; }
  virtual void SetState(int state);
  // The map the pawn is on, from the map registry (world/map's GetPawnMap
  // gives it as a Map); none when the pawn is on no map.
  virtual NativeObject* GetMap() const;
  virtual SquirrelObject GetMapScriptObject() const;
  virtual void SetMapID(int mapId) { mapID_ = mapId; }
  virtual std::string GetDescription() const;
  // The pawn's record in a pawn file, either direction: x and y as u16, then
  // the script's onSerialize(stream). 0 done, 1 no instance or no working
  // onSerialize.
  virtual int Serialize(Resource& stream);

  // onInitialized() of the instance, when it has one.
  void CallOnInitialized();
  // The pawn of the nearest player on this pawn's map (the pawn's own player
  // is a candidate like any other), within maximum tile distance in mode and,
  // when asked, in line of sight; none on no map or when none qualifies.
  Pawn* GetNearestPlayer(unsigned maximum, bool lineOfSight, int mode) const;

  const Position& GetPosition() const { return position_; }
  bool IsVisible() const { return visible_; }
  int GetMapID() const { return mapID_; }
  int GetMoveType() const { return moveType_; }
  int GetPlayerSocket() const { return playerSocket_; }
  void SetPlayerSocket(int socket) { playerSocket_ = socket; }
  int GetState() const { return state_; }
  int GetLightRange() const { return lightRange_; }
  const std::set<std::uint64_t>& GetInventory() const { return inventory_; }

  // The pawn's path finder (world/map), made at its first search.
  const std::shared_ptr<PathFinder>& GetPathFinder() const { return pathFinder_; }
  void SetPathFinder(std::shared_ptr<PathFinder> finder) { pathFinder_ = std::move(finder); }

  // Script-facing copies of the getters above.
  Position ScriptGetPos() const { return position_; }
  int ScriptGetNumInventoryItems() const { return static_cast<int>(inventory_.size()); }

 private:
  Position position_;
  bool visible_ = true;
  int mapID_ = NO_MAP_ID;
  int moveType_ = 0;
  int playerSocket_ = 0;
  int state_ = 0;
  int lightRange_ = 0;
  std::set<std::uint64_t> inventory_;
  std::shared_ptr<PathFinder> pathFinder_;
};

VOK_BIND_CLASS_TYPE(Pawn, "Pawn_Base");

// The registered object of id when it is a pawn; none otherwise.
Pawn* FindPawn(std::uint64_t id);

// The map registry as pawns see it (PawnWorld::findMap): the map of (map id,
// instance id), or none.
NativeObject* LookUpMap(int mapId, int instanceId);

// The nearest player's pawn (or none) from a pawn's position on its map, for
// Pawn::GetNearestPlayer; the map module installs it.
using NearestPlayerFinder = Pawn* (*)(const Pawn& pawn, unsigned maximum, bool lineOfSight, int mode);
void SetNearestPlayerFinder(NearestPlayerFinder finder);

// ---- the pawn release queue ----
// Pawns taken off their map by a script, freed after the frame's map tick.
// Nothing for a null pawn.
void QueuePawnRelease(Pawn* pawn);
// The same by universal id.
void QueuePawnReleaseById(std::uint64_t id);
// The pawn was put on a map again: its queued release is dropped, so a pawn
// on a map is never freed through the queue.
void CancelPawnRelease(std::uint64_t id);
// Frees every queued pawn in queue order (removed from the object registry),
// then empties the queue. The map tick runs it once per frame.
void FlushPawnReleases();

// Pawn_Base and its members; the server pawn registration calls it.
void RegisterPawnScriptAPI();
