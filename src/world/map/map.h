// Map: a rectangular grid of cells, each with a tile class and the pawns
// standing on it (ascending layer, newest first within a layer), the set of
// every pawn on the map and the set of its players' sockets. It moves pawns
// with collision through the scripts' vokIsCollision, measures distances
// (wrapping maps measure to the nearest wrapped image), tests line of sight
// and reads and writes its tile and pawn files. Scripts see it as Map_Base.
//
// Every cell access checks the position against this map's own extent: a
// bounds answer cached in a Position (possibly by another map) never indexes
// the grid. On a wrapping map a position is normalised once per axis; one
// still outside after that counts as outside.
//
// Game thread only; nothing locks. See README.md for the design.
#pragma once

#include "object/geometry.h"
#include "object/native_object.h"
#include "world/map/map_cell.h"
#include "world/pawn/script_callback.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

class Pawn;
class Resource;

enum AllowedDirs : int { DIRS_CARDINAL = 0, DIRS_INTERCARDINAL = 1 };

enum MoveResult : int {
  MOVE_SUCCESS = 0,
  MOVE_FAIL = 1,
  MOVE_TILE_COLLISION = 2,
  MOVE_PAWN_COLLISION = 3,
  MOVE_LEAVES_MAP = 4,
  MOVE_TOO_FAR = 5,
  MOVE_ERROR = 6,
};

enum MoveFlags : int {
  MOVE_IGNORE_TILE_COLLISION = 1,
  MOVE_IGNORE_PAWN_COLLISIONS = 2,
  MOVE_IGNORE_DISTANCE = 4,
  MOVE_TEST = 8,
};

enum CollisionCode : int { COLLISION_NONE = 0, COLLISION_TILE = 1, COLLISION_PAWN = 2, COLLISION_OUTSIDE = 3 };

constexpr std::uint16_t NO_EXIT_MAP = 0xFFFF;
constexpr int PUBLIC_INSTANCE = 0;

class Map : public NativeObject {
 public:
  Map();
  ~Map() override = default;

  int Release() override;
  virtual int GetInstanceID() const { return PUBLIC_INSTANCE; }
  virtual std::string GetFilename() const;
  // 0 done; 1 null pawn, already listed here or on another map, or (for a
  // player's pawn) an unknown player / a player already listed.
  virtual int AddPawn(Pawn* pawn);
  // 0 done; 1 null pawn, a pawn not on this map, or an unknown player.
  virtual int RemovePawn(Pawn* pawn);
  virtual int MovePawn(Pawn* pawn, Position& target, int flags, unsigned maximum);
  // The subtype id the class registry recorded for the map's class; -1 for
  // an unrecorded class, such as one defined after the VM start.
  virtual int GetMapID() const;
  virtual int Load(const std::string& path);
  virtual int LoadPawns(const std::string& path);
  virtual void OnLoaded();
  virtual int AddPlayer(int socket);
  virtual int RemovePlayer(int socket);
  virtual int SerializeTiles(Resource& stream);
  virtual int SerializePawns(Resource& stream);

  // ---- grid ----
  // 0 inside (a wrapping map's position is normalised in place), 1 outside;
  // the answer is stored in the position's cache.
  int IsOutOfBounds(Position& position) const;
  // The cell of a position (normalised on a copy), or none when outside.
  MapCell* GetCell(const Position& position);
  const MapCell* GetCell(const Position& position) const;
  SquirrelObject GetTileClass(const Position& position) const;
  float GetTileWeight(const Position& position) const;
  // Replaces the grid by rows x columns empty cells; false (grid emptied)
  // when it cannot be allocated.
  bool ResizeGrid(std::uint16_t rows, std::uint16_t columns);
  // A map holds any number of tile classes; a position off the grid changes
  // nothing.
  void SetTileClass(int x, int y, const SquirrelObject& tileClass);
  void FreeCells();
  void WrapPosition(Position& position) const;
  bool IsWrapping() const { return wraps_; }
  void SetWrapping(bool wraps) { wraps_ = wraps; }
  std::uint16_t GetRows() const { return rows_; }
  std::uint16_t GetColumns() const { return columns_; }
  std::uint32_t GetCellCount() const { return cellCount_; }
  const std::set<std::uint64_t>& GetPawns() const { return pawns_; }
  const std::set<int>& GetPlayers() const { return players_; }
  // The same players in one block, in the same order: the walk made for every
  // packet sent to the map's players.
  const std::vector<int>& GetPlayerList() const { return playerList_; }
  bool HoldsPawn(const Pawn& pawn) const;
  // Whether AddPawn would list the pawn: it is on neither this map nor
  // another one.
  bool CanTakePawn(const Pawn& pawn) const;
  // 1 when id names no pawn, else AddPawn / RemovePawn of it.
  int AddPawnByID(std::uint64_t id);
  int RemovePawnByID(std::uint64_t id);
  // RemovePawn, then the pawn is freed and leaves the object registry.
  void RemoveAndFreePawn(Pawn* pawn);
  std::uint16_t GetExitMapID() const { return exitMapID_; }
  const Position& GetExitPosition() const { return exitPosition_; }
  void SetExit(std::uint16_t mapId, const Position& position);
  const SquirrelObject& GetBorderTile() const { return borderTile_; }
  void SetBorderTile(const SquirrelObject& tile) { borderTile_ = tile; }

  // ---- movement and collision ----
  int MovePawn(Pawn* pawn, int x, int y, int flags, unsigned maximum);
  int MovePawn(Pawn* pawn, const Vector& by, int flags, unsigned maximum);
  int CheckCollision(const Position& position, Pawn* pawn, int flags);
  bool TestTileCollision(const Position& position, Pawn* pawn);
  bool TestPawnCollision(const Position& position, Pawn* mover);
  // Takes the pawn from the map it stands on (which need not be this one;
  // a pawn on no map is only placed) to position on the map of (mapId,
  // instanceId), created when missing; onto the map it stands on it is moved
  // without collision or distance tests. 0 done, 1 failure (no pawn, no such
  // map, a refused removal); otherwise the target's AddPawn result.
  int TransferPawn(Pawn* pawn, int mapId, int instanceId, const Position& position);
  bool IsPositionHarmful(const Position& position, Pawn* pawn);

  // ---- distances and line of sight ----
  // The wrapped images of a position, nearest candidates first; one entry on
  // a map that does not wrap.
  int GetImages(const Position& position, Point images[9]) const;
  unsigned GetTileDistance(const Position& from, const Position& to, int mode) const;
  float GetDistance(const Position& from, const Position& to) const;
  bool IsWithinTileDistance(const Position& from, const Position& to, unsigned maximum, int mode) const;
  bool IsWithinRadius(const Position& from, const Position& to, float radius) const;
  bool HasLineOfSight(const Position& from, const Position& to) const;
  bool BlocksLOS(const Position& position) const;
  bool TestLOS(const Position& from, const Position& to, unsigned maximum, int mode) const;
  Vector GetDirectionVector(const Position& from, const Position& to) const;
  // The socket of the nearest player's pawn, or 0 when none qualifies.
  int GetNearestPlayer(const Position& position, unsigned maximum, int mode, bool lineOfSight) const;
  std::vector<Pawn*> GetMapPawns(const Position& position, unsigned maximum, bool lineOfSight) const;
  std::vector<Pawn*> GetMapPlayers(const Position& position, unsigned maximum, bool lineOfSight) const;

  // Map_Base with its members, vokMapCellIterator, vokGetMapClass and the
  // movement constants.
  static void RegisterScriptAPI();

 protected:
  // Called once a pawn is listed here, before anything tells of its arrival
  // (OnAddedToMap, the player's entry): the pawn learns which map it is on.
  virtual void AssignPawn(Pawn& pawn);
  // Called once a pawn is no longer listed here, before its player leaves
  // (vokPlayerLeavingMap): the pawn learns it is on no map.
  virtual void UnassignPawn(Pawn& pawn);

 private:
  // Index of (x, y) in cells_, or -1 when outside the grid.
  long CellIndex(int x, int y) const;
  bool NormalisedInside(Position& position) const;
  // The plain coordinates on one axis at which GetCell finds a cell:
  // [lo, hi); false when the map has no cells.
  bool ReachOf(bool xAxis, std::int64_t& lo, std::int64_t& hi) const;
  // The class's index in tileClasses_ (added when new; 0 for no class).
  std::uint32_t TileIndexOf(const SquirrelObject& tileClass);
  bool IsListedElsewhere(const Pawn& pawn) const;
  int ReadTiles(Resource& stream, std::uint16_t rows, std::uint16_t columns);
  int ReadPawns(Resource& stream);
  int WritePawns(Resource& stream);

  std::uint16_t rows_ = 0;
  std::uint16_t columns_ = 0;
  std::uint32_t cellCount_ = 0;
  bool wraps_ = false;
  std::uint16_t exitMapID_ = NO_EXIT_MAP;
  Position exitPosition_;
  std::vector<MapCell> cells_;
  // The tile classes of the cells: a cell holds an index into this list;
  // index 0 is "no class".
  std::vector<SquirrelObject> tileClasses_;
  SquirrelObject borderTile_;
  std::set<std::uint64_t> pawns_;
  std::set<int> players_;
  std::vector<int> playerList_;  // players_, kept in step by AddPlayer, RemovePlayer and Release
  // Names looked up on every move and sight test.
  ScriptName collisionName_{"vokIsCollision"};
  ScriptName blocksSightName_{"s_bBlocksLOS"};
};

VOK_BIND_CLASS_TYPE(Map, "Map_Base");

// The pawn file that goes with a tile file: its path with the extension
// replaced by ".pwn".
std::string PawnFilePath(const std::string& tilePath);

// A game file by name: the name itself when a file exists there, else the
// full path the project path cache finds for its last component ("/" and
// "\" both separate). False when neither.
bool FindGameFile(const std::string& name, std::string& path);

// The map a pawn is on, from the map registry; none when it is on none.
Map* GetPawnMap(const Pawn& pawn);
