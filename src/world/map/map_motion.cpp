// Moves, collision tests through the scripts' vokIsCollision, transfers
// between maps and the harm test of path finding.
#include "world/map/map.h"

#include "world/map/world_directory.h"
#include "world/pawn/pawn.h"
#include "world/pawn/script_callback.h"

namespace {

SquirrelObject InstanceOf(Pawn* pawn) { return pawn ? pawn->GetScriptInstance() : SquirrelObject(); }

}  // namespace

int Map::MovePawn(Pawn* pawn, Position& target, int flags, unsigned maximum) {
  if (!pawn || !HoldsPawn(*pawn)) return MOVE_ERROR;
  if (!(flags & MOVE_IGNORE_DISTANCE) && GetTileDistance(pawn->GetPosition(), target, DIRS_INTERCARDINAL) > maximum) {
    return MOVE_TOO_FAR;
  }
  if (IsOutOfBounds(target)) return MOVE_LEAVES_MAP;
  switch (CheckCollision(target, pawn, flags)) {
    case COLLISION_TILE: return MOVE_TILE_COLLISION;
    case COLLISION_PAWN: return MOVE_PAWN_COLLISION;
    case COLLISION_OUTSIDE: return MOVE_ERROR;
    default: break;
  }
  if (flags & MOVE_TEST) return MOVE_SUCCESS;
  // The collision scripts may have moved or removed the pawn.
  if (!HoldsPawn(*pawn)) return MOVE_ERROR;
  MapCell* to = GetCell(target);
  if (!to) return MOVE_ERROR;
  MapCell* from = GetCell(pawn->GetPosition());
  to->AddPawn(pawn->GetLayer(), pawn->GetUniversalID());
  if (from) from->RemovePawn(pawn->GetUniversalID());
  pawn->SetPosition(target);
  return MOVE_SUCCESS;
}

int Map::MovePawn(Pawn* pawn, int x, int y, int flags, unsigned maximum) {
  Position target(x, y);
  return MovePawn(pawn, target, flags, maximum);
}

int Map::MovePawn(Pawn* pawn, const Vector& by, int flags, unsigned maximum) {
  if (!pawn) return MOVE_ERROR;
  Position target(pawn->GetPosition().x + by.x, pawn->GetPosition().y + by.y);
  return MovePawn(pawn, target, flags, maximum);
}

int Map::CheckCollision(const Position& position, Pawn* pawn, int flags) {
  Position copy = position;
  if (IsOutOfBounds(copy)) return COLLISION_OUTSIDE;
  if (!(flags & MOVE_IGNORE_TILE_COLLISION) && TestTileCollision(copy, pawn)) return COLLISION_TILE;
  if (!(flags & MOVE_IGNORE_PAWN_COLLISIONS) && TestPawnCollision(copy, pawn)) return COLLISION_PAWN;
  return COLLISION_NONE;
}

bool Map::TestTileCollision(const Position& position, Pawn* pawn) {
  const MapCell* cell = GetCell(position);
  if (!cell) return true;
  // A missing class or function fails the call: logged, and it blocks.
  const SquirrelObject& tile = tileClasses_[cell->tile];
  const SquirrelObject test = tile.GetType() == OT_CLASS ? ScriptMember(tile, collisionName_) : SquirrelObject();
  return AskScriptCallback(tile, test, collisionName_.Text(), true, InstanceOf(pawn));
}

// Each visible pawn of the cell with a vokIsCollision closure is asked, in
// list order, until one blocks. A cell keeps the classes of its pawns, so a
// crowded cell none of whose classes has the callback is answered without a
// walk. Otherwise the walk reads the cell in place and asks each class once
// whether it has the callback at all; a callback may change the cell or any
// class, so after each call the walk keeps the cell's ids as they were and
// asks the classes again.
bool Map::TestPawnCollision(const Position& position, Pawn* mover) {
  const MapCell* cell = GetCell(position);
  if (!cell || cell->PawnCount() == 0 || !cell->pawns->MayHoldMember(collisionName_)) return false;
  const SquirrelObject moverInstance = InstanceOf(mover);
  ClassMemberPresence withCallback(collisionName_);
  CellWalk walk(*cell);
  std::uint64_t id = 0;
  while (walk.Next(id)) {
    const Pawn* other = FindPawn(id);
    if (!other || !other->IsVisible()) continue;
    const SquirrelObject& held = other->GetScriptInstanceRef();
    if (held.GetType() != OT_INSTANCE || !withCallback.MayHave(held)) continue;
    const SquirrelObject test = ScriptMember(held, collisionName_);
    if (!IsCallable(test)) continue;
    // The call may free the pawn's hold on its instance.
    const SquirrelObject instance = held;
    const bool blocks = AskScriptCallback(instance, test, collisionName_.Text(), true, moverInstance);
    withCallback.Forget();
    if (blocks) return true;
  }
  return false;
}

// Any map's member may transfer a pawn: it leaves the map it stands on,
// whichever that is (a pawn on no map is only placed), so no map ever lists
// a pawn that stands elsewhere.
int Map::TransferPawn(Pawn* pawn, int mapId, int instanceId, const Position& position) {
  if (!pawn) return MOVE_FAIL;
  Map* from = GetPawnMap(*pawn);
  if (from && !from->HoldsPawn(*pawn)) from = nullptr;
  if (from && pawn->GetMapID() == mapId && pawn->GetInstanceID() == instanceId) {
    Position target = position;
    return from->MovePawn(pawn, target, MOVE_IGNORE_TILE_COLLISION | MOVE_IGNORE_PAWN_COLLISIONS | MOVE_IGNORE_DISTANCE,
                          0) == MOVE_SUCCESS
               ? 0
               : MOVE_FAIL;
  }
  Map* target = GetWorldDirectory().findOrCreateMap(mapId, instanceId);
  if (!target || (from && from->RemovePawn(pawn) != 0)) return MOVE_FAIL;
  pawn->SetPosition(position);
  return target->AddPawn(pawn);
}

bool Map::IsPositionHarmful(const Position& position, Pawn* pawn) {
  if (!pawn) return false;
  Position copy = position;
  if (IsOutOfBounds(copy)) return false;
  const SquirrelObject instance = pawn->GetScriptInstance();
  if (!HasScriptCallback(instance, "IsPositionHarmful")) return false;
  return AskScriptCallback(instance, ScriptMember(instance, "IsPositionHarmful"), "IsPositionHarmful", false, position);
}
