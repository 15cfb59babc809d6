/*
 * Implements the grid of cells and its tile classes, a map's life cycle, and which pawns and
 * players a map lists. Positions become cell indices through CellIndex; NormalisedInside gives a
 * wrapping map one shift per axis first, and GetCell, IsOutOfBounds and the tile lookups all go
 * through it. Each distinct tile class is stored once in tileClasses_, and cells keep only its
 * index. AddPawn lists a pawn in pawns_, tells the pawn its map, places it in its cell and then
 * enters its player's socket in players_ and the sorted playerList_. RemovePawn undoes those
 * steps, and Release frees the pawns that have no player and empties everything.
 */
#include "world/map/map.h"

#include "world/map/world_directory.h"
#include "world/pawn/pawn.h"
#include "world/pawn/script_callback.h"

#include "core/log.h"
#include "object/class_directory.h"

#include <algorithm>
#include <iostream>
#include <new>

// Slot 0 of tileClasses_ is an empty object that stands for "no class", which is why TileIndexOf
// searches from 1.
Map::Map() : NativeObject(OBJECT_KIND_MAP), tileClasses_(1) {}

// ---- grid ----

long Map::CellIndex(int x, int y) const {
  // With 10 columns, x = 10 is already outside and gives -1.
  if (x < 0 || y < 0 || x >= columns_ || y >= rows_) return -1;
  // y is widened before the multiply, so the product is not formed in int. Example: 10 columns,
  // (4, 3) gives 34.
  return static_cast<long>(y) * columns_ + x;
}

bool Map::NormalisedInside(Position& position) const {
  if (CellIndex(position.x, position.y) >= 0) return true;
  if (!wraps_) return false;
  // Only one shift per axis. On 10 columns, x = -3 becomes 7, but x = -13 becomes -3 and stays
  // outside.
  if (position.x < 0) position.x += columns_;
  else if (position.x >= columns_) position.x -= columns_;
  if (position.y < 0) position.y += rows_;
  else if (position.y >= rows_) position.y -= rows_;
  // More than one extent away: still outside after the single step.
  return CellIndex(position.x, position.y) >= 0;
}

int Map::IsOutOfBounds(Position& position) const {
  // The cache may come from another map; the answer is always made here.
  position.boundsCache = NormalisedInside(position) ? 0 : 1;
  return position.boundsCache;
}

MapCell* Map::GetCell(const Position& position) {
  // The copy leaves the caller's position as it was.
  Position copy = position;
  if (!NormalisedInside(copy)) return nullptr;
  return &cells_[static_cast<std::size_t>(CellIndex(copy.x, copy.y))];
}

// This is safe to cast away const because the non-const overload writes only to its local copy.
const MapCell* Map::GetCell(const Position& position) const { return const_cast<Map*>(this)->GetCell(position); }

SquirrelObject Map::GetTileClass(const Position& position) const {
  const MapCell* cell = GetCell(position);
  return cell ? tileClasses_[cell->tile] : SquirrelObject();
}

float Map::GetTileWeight(const Position& position) const {
  SquirrelObject tile = GetTileClass(position);
  // The empty class in slot 0, any other non-class, and a non-numeric s_fWeight all give a weight
  // of 0.
  if (tile.GetType() != OT_CLASS) return 0.0f;
  SquirrelObject weight = ScriptMember(tile, "s_fWeight");
  return weight.IsNumeric() ? static_cast<float>(weight.ToFloat()) : 0.0f;
}

bool Map::ResizeGrid(std::uint16_t rows, std::uint16_t columns) {
  // FreeCells runs first, so a failed allocation leaves a map with no extent, and CellIndex then
  // rejects every position.
  FreeCells();
  try {
    cells_.resize(static_cast<std::size_t>(rows) * columns);
  } catch (const std::bad_alloc&) {
    cells_.clear();
    return false;
  }
  rows_ = rows;
  columns_ = columns;
  // This cannot overflow, because 65535 × 65535 is below 2^32.
  cellCount_ = static_cast<std::uint32_t>(rows) * columns;
  return true;
}

std::uint32_t Map::TileIndexOf(const SquirrelObject& tileClass) {
  if (tileClass.GetType() != OT_CLASS) return 0;
  // Classes are compared by handle, so the same class is never added twice. The first class added
  // to an empty list gets index 1.
  for (std::size_t i = 1; i < tileClasses_.size(); ++i) {
    if (tileClasses_[i].SameHandle(tileClass)) return static_cast<std::uint32_t>(i);
  }
  tileClasses_.push_back(tileClass);
  return static_cast<std::uint32_t>(tileClasses_.size() - 1);
}

void Map::SetTileClass(int x, int y, const SquirrelObject& tileClass) {
  const long index = CellIndex(x, y);
  if (index >= 0) cells_[static_cast<std::size_t>(index)].tile = TileIndexOf(tileClass);
}

void Map::FreeCells() {
  cells_.clear();
  cells_.shrink_to_fit();
  // Resizing to 1 keeps the "no class" slot.
  tileClasses_.resize(1);
  rows_ = 0;
  columns_ = 0;
  cellCount_ = 0;
}

void Map::WrapPosition(Position& position) const {
  // This shifts by one extent whether or not the map wraps, and does not check the result.
  if (position.x < 0) position.x += columns_;
  else if (position.x >= columns_) position.x -= columns_;
  if (position.y < 0) position.y += rows_;
  else if (position.y >= rows_) position.y -= rows_;
}

void Map::SetExit(std::uint16_t mapId, const Position& position) {
  exitMapID_ = mapId;
  exitPosition_ = position;
}

// ---- identity and life cycle ----

int Map::GetMapID() const { return SubtypeIdOf(GetScriptInstance()); }

std::string Map::GetFilename() const {
  SquirrelObject instance = GetScriptInstance();
  if (instance.GetType() != OT_INSTANCE) return "";
  SquirrelObject name = ScriptMember(instance, "s_strFilename");
  if (name.GetType() == OT_STRING) return name.ToString();
  WriteProgramLog("Error: Map " + ScriptClassNameOf(instance) +
                      " did not provide required filename variable 's_strFilename'",
                  LOG_INFO, false);
  return "";
}

// s_bWraps is applied before onInit runs, so the script already sees the wrapping. A value that is
// not a bool leaves wraps_ unchanged.
void Map::OnLoaded() {
  SquirrelObject instance = GetScriptInstance();
  if (instance.GetType() != OT_INSTANCE) return;
  SquirrelObject wraps = ScriptMember(instance, "s_bWraps");
  if (wraps.GetType() == OT_BOOL) wraps_ = wraps.ToBool();
  CallScriptCallback(instance, "onInit", "onInit");
}

int Map::Release() {
  CallScriptCallback(GetScriptInstance(), "onMapUnload", "onMapUnload");
  // The loop walks a copy, so changes that freeing makes to pawns_ cannot disturb it. Pawns with a
  // player socket are only dropped from the lists, not freed.
  const std::set<std::uint64_t> pawns = pawns_;
  for (std::uint64_t id : pawns) {
    Pawn* pawn = FindPawn(id);
    if (pawn && pawn->GetPlayerSocket() == 0) FreeObjectById(id, true);
  }
  pawns_.clear();
  players_.clear();
  playerList_.clear();
  FreeCells();
  collisionName_.Forget();
  blocksSightName_.Forget();
  return NativeObject::Release();
}

// ---- pawns and players ----

bool Map::HoldsPawn(const Pawn& pawn) const { return pawns_.count(pawn.GetUniversalID()) != 0; }

bool Map::IsListedElsewhere(const Pawn& pawn) const {
  if (pawn.GetMapID() == NO_MAP_ID) return false;
  NativeObject* other = LookUpMap(pawn.GetMapID(), pawn.GetInstanceID());
  // A listing on this same map does not count as "elsewhere".
  return other && other != this && static_cast<Map*>(other)->HoldsPawn(pawn);
}

bool Map::CanTakePawn(const Pawn& pawn) const { return !HoldsPawn(pawn) && !IsListedElsewhere(pawn); }

int Map::AddPawn(Pawn* pawn) {
  if (!pawn || !CanTakePawn(*pawn)) return 1;
  pawns_.insert(pawn->GetUniversalID());
  // A pawn removed earlier in the frame and back on a map must not be freed.
  CancelPawnRelease(pawn->GetUniversalID());
  AssignPawn(*pawn);
  Position place = pawn->GetPosition();
  // A pawn outside the map stays listed but gets no cell and no OnAddedToMap. On a 10x10 wrapping
  // map, (12, 3) is written back as (2, 3).
  if (IsOutOfBounds(place) == 0) {
    if (place != pawn->GetPosition()) pawn->SetPosition(place);
    if (MapCell* cell = GetCell(place)) cell->AddPawn(pawn->GetLayer(), pawn->GetUniversalID());
    CallScriptCallback(pawn->GetScriptInstance(), "OnAddedToMap", "OnAddedToMap");
  }
  const int socket = pawn->GetPlayerSocket();
  if (socket == 0) return 0;
  // An unknown socket returns 1, but the pawn stays listed.
  return GetWorldDirectory().hasPlayer(socket) ? AddPlayer(socket) : 1;
}

void Map::AssignPawn(Pawn& pawn) { pawn.SetMapID(GetMapID()); }

void Map::UnassignPawn(Pawn& pawn) { pawn.SetMapID(NO_MAP_ID); }

int Map::RemovePawn(Pawn* pawn) {
  if (!pawn || !HoldsPawn(*pawn)) return 1;
  // The pawn is removed from the cell at its current position; a pawn off the grid skips this
  // step.
  if (MapCell* cell = GetCell(pawn->GetPosition())) cell->RemovePawn(pawn->GetUniversalID());
  pawns_.erase(pawn->GetUniversalID());
  UnassignPawn(*pawn);
  const int socket = pawn->GetPlayerSocket();
  if (socket == 0) return 0;
  return GetWorldDirectory().hasPlayer(socket) ? RemovePlayer(socket) : 1;
}

int Map::AddPawnByID(std::uint64_t id) {
  Pawn* pawn = FindPawn(id);
  return pawn ? AddPawn(pawn) : 1;
}

int Map::RemovePawnByID(std::uint64_t id) {
  Pawn* pawn = FindPawn(id);
  return pawn ? RemovePawn(pawn) : 1;
}

void Map::RemoveAndFreePawn(Pawn* pawn) {
  if (!pawn) return;
  RemovePawn(pawn);
  FreeObject(pawn, true);
}

int Map::AddPlayer(int socket) {
  const bool inserted = players_.insert(socket).second;
  // Only new sockets are inserted, at their sorted place: [3, 7] plus 5 gives [3, 5, 7].
  if (inserted) playerList_.insert(std::lower_bound(playerList_.begin(), playerList_.end(), socket), socket);
  std::cout << "Map has " << players_.size() << " player(s)" << std::endl;
  return inserted ? 0 : 1;
}

int Map::RemovePlayer(int socket) {
  if (players_.erase(socket) != 0) {
    // The socket is known to be present, because playerList_ mirrors players_.
    playerList_.erase(std::lower_bound(playerList_.begin(), playerList_.end(), socket));
  }
  return 0;
}

Map* GetPawnMap(const Pawn& pawn) { return static_cast<Map*>(pawn.GetMap()); }
