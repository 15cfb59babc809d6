// Map_Base as scripts see it, vokMapCellIterator, vokGetMapClass and the
// movement constants. Members that read their own arguments take a number
// for an integer (a float is truncated; any other value counts as 0) and a
// vokPos instance for a position (anything else stays (0, 0)).
#include "world/map/map.h"

#include "world/map/cell_iterator.h"
#include "world/map/world_directory.h"
#include "world/pawn/pawn.h"

#include "core/log.h"
#include "object/class_directory.h"
#include "script/binding/binding.h"

#include <initializer_list>
#include <limits>

namespace {

// The maximum used when a script gives none. It fits both SQInteger and unsigned, so the casts
// below keep its value.
constexpr SQInteger NO_TILE_LIMIT = std::numeric_limits<std::int32_t>::max();
// Tile distances are unsigned: the largest is no limit at all.
constexpr unsigned NO_DISTANCE_LIMIT = std::numeric_limits<unsigned>::max();
// A variable holding PUBLIC_INSTANCE, because BindVariable takes an address rather than a value.
unsigned g_publicInstance = PUBLIC_INSTANCE;

Map& SelfMap(HSQUIRRELVM v) { return GetSelf<Map>(v); }

// Integers and floats both pass the numeric mask and are read through IntAt; any other type reads
// as 0.
SQInteger NumberAt(const StackArgs& args, SQInteger i) {
  return (args.TypeAt(i) & SQOBJECT_NUMERIC) != 0 ? args.IntAt(i) : 0;
}

// Copies the vokPos at index i; if the argument there is no vokPos, the result is a default
// Position.
Position PositionAt(const StackArgs& args, SQInteger i) {
  const auto* position = static_cast<const Position*>(args.InstanceAt(i, TypeTagOf<Position>()));
  return position ? *position : Position();
}

// Null when the argument is not a pawn instance.
Pawn* PawnAt(const StackArgs& args, SQInteger i) {
  return static_cast<Pawn*>(args.InstanceAt(i, TypeTagOf<Pawn>()));
}

// The members bound with typed arguments refuse other types as the binding's
// typed natives do.
void RequireTypes(const StackArgs& args, std::initializer_list<int> kinds) {
  // Starts at index 2, the first script argument, because index 1 holds the Map the member was
  // called on.
  SQInteger i = 2;
  for (int kind : kinds) {
    // OT_INSTANCE in the list accepts only a vokPos instance, not just any instance.
    const bool ok = kind == OT_INSTANCE ? args.InstanceAt(i, TypeTagOf<Position>()) != nullptr
                                        : args.TypeAt(i) == kind;
    if (!ok) throw SquirrelError("Incorrect function argument");
    ++i;
  }
}

// A maximum tile distance from a script (NO_TILE_LIMIT when not given); a
// negative one is logged as message at level and gives whenNegative.
unsigned MaximumAt(const StackArgs& args, SQInteger i, const char* message, LogLevel level, unsigned whenNegative) {
  // A missing argument means no limit. A non-number reads as 0, which is a valid maximum of zero
  // tiles rather than an error.
  if (!args.InRange(i)) return static_cast<unsigned>(NO_TILE_LIMIT);
  const SQInteger maximum = NumberAt(args, i);
  if (maximum >= 0) return static_cast<unsigned>(maximum);
  WriteProgramLog(message, level, false);
  return whenNegative;
}

// Defaults to DIRS_INTERCARDINAL; any number a script gives is passed on unchecked.
int ModeAt(const StackArgs& args, SQInteger i) {
  return args.InRange(i) ? static_cast<int>(NumberAt(args, i)) : DIRS_INTERCARDINAL;
}

// GetNearestPlayer returns socket 0 when no player qualifies, so 0 maps to null without a lookup.
Pawn* PawnOfPlayer(int socket) { return socket ? GetWorldDirectory().playerPawn(socket) : nullptr; }

SquirrelObject InstanceOf(const Pawn* pawn) { return pawn ? pawn->GetScriptInstance() : SquirrelObject(); }

// Every pawn in the vector must be non-null. GetMapPawns and GetMapPlayers keep only pawns they
// found.
SquirrelObject InstancesOf(const std::vector<Pawn*>& pawns) {
  SquirrelObject array = ScriptVM::CreateArray(0);
  for (Pawn* pawn : pawns) array.ArrayAppend(pawn->GetScriptInstance());
  return array;
}

// ---- members ----
namespace members {

int GetNumColumns(HSQUIRRELVM v) { return SelfMap(v).GetColumns(); }
int GetNumRows(HSQUIRRELVM v) { return SelfMap(v).GetRows(); }
int GetExitMapID(HSQUIRRELVM v) { return SelfMap(v).GetExitMapID(); }
// The class is looked up by the exit id on every call, so it follows any change to that id.
SquirrelObject GetExitMapClass(HSQUIRRELVM v) { return GetWorldDirectory().mapClass(SelfMap(v).GetExitMapID()); }
Position GetExitPos(HSQUIRRELVM v) { return SelfMap(v).GetExitPosition(); }
int GetMapID(HSQUIRRELVM v) { return SelfMap(v).GetMapID(); }
SquirrelObject GetBorderTile(HSQUIRRELVM v) { return SelfMap(v).GetBorderTile(); }

void SetBorderTile(HSQUIRRELVM v) {
  StackArgs args(v);
  SelfMap(v).SetBorderTile(SquirrelObject(args.ObjectAt(2)));
}

// The array is sized for every listed id, but the slot index advances only for pawns FindPawn
// still finds, so the found pawns sit at the front in list order.
SquirrelObject GetAllMapPawns(HSQUIRRELVM v) {
  const Map& map = SelfMap(v);
  SquirrelObject array = ScriptVM::CreateArray(static_cast<SQInteger>(map.GetPawns().size()));
  SQInteger slot = 0;
  for (std::uint64_t id : map.GetPawns()) {
    if (Pawn* pawn = FindPawn(id)) array.SetValue(slot++, pawn->GetScriptInstance());
  }
  return array;
}

// Same packing as vokGetAllMapPawns, for the sockets whose player pawn the directory finds.
SquirrelObject GetAllMapPlayers(HSQUIRRELVM v) {
  const Map& map = SelfMap(v);
  SquirrelObject array = ScriptVM::CreateArray(static_cast<SQInteger>(map.GetPlayers().size()));
  SQInteger slot = 0;
  for (int socket : map.GetPlayers()) {
    if (Pawn* pawn = GetWorldDirectory().playerPawn(socket)) array.SetValue(slot++, pawn->GetScriptInstance());
  }
  return array;
}

SquirrelObject GetMapPawns(HSQUIRRELVM v) {
  StackArgs args(v);
  // All three arguments are required and typed, and a mismatch raises a script error before the
  // map is queried.
  RequireTypes(args, {OT_INSTANCE, OT_INTEGER, OT_BOOL});
  return InstancesOf(
      SelfMap(v).GetMapPawns(PositionAt(args, 2), static_cast<unsigned>(NumberAt(args, 3)), args.BoolAt(4)));
}

SquirrelObject GetMapPlayers(HSQUIRRELVM v) {
  StackArgs args(v);
  RequireTypes(args, {OT_INSTANCE, OT_INTEGER, OT_BOOL});
  return InstancesOf(
      SelfMap(v).GetMapPlayers(PositionAt(args, 2), static_cast<unsigned>(NumberAt(args, 3)), args.BoolAt(4)));
}

// Both arguments must be vokPos instances. The result is the straight-line distance to the nearest
// image.
float GetDistance(HSQUIRRELVM v) {
  StackArgs args(v);
  RequireTypes(args, {OT_INSTANCE, OT_INSTANCE});
  return SelfMap(v).GetDistance(PositionAt(args, 2), PositionAt(args, 3));
}

Vector GetDirectionVector(HSQUIRRELVM v) {
  StackArgs args(v);
  RequireTypes(args, {OT_INSTANCE, OT_INSTANCE});
  return SelfMap(v).GetDirectionVector(PositionAt(args, 2), PositionAt(args, 3));
}

int GetTileDistance(HSQUIRRELVM v) {
  StackArgs args(v);
  // The first position must be a vokPos, otherwise the result is 0. The second is read as it
  // comes, so anything other than a vokPos there counts as a default Position.
  if (args.Count() < 3) {
    WriteProgramLog("Error: Map::vokGetTileDistance expects at least two parameters", LOG_ERROR, false);
    return 0;
  }
  if (!args.InstanceAt(2, TypeTagOf<Position>())) return 0;
  return static_cast<int>(SelfMap(v).GetTileDistance(PositionAt(args, 2), PositionAt(args, 3), ModeAt(args, 4)));
}

SquirrelObject GetNearestPlayer(HSQUIRRELVM v) {
  StackArgs args(v);
  if (args.Count() < 2) {
    WriteProgramLog("Error: Map::vokGetNearestPlayer expects at least one parameter", LOG_ERROR, false);
    return SquirrelObject();
  }
  // A negative MaxTileDistance only logs a warning and then means no limit at all.
  const unsigned maximum =
      MaximumAt(args, 3, "Warning: Map::vokGetNearestPlayer was given a negative value for MaxTileDistance",
                LOG_WARNING, NO_DISTANCE_LIMIT);
  // Line of sight is asked only when the argument is a real bool set to true; a number there
  // counts as false.
  const bool sight = args.TypeAt(4) == OT_BOOL && args.BoolAt(4);
  // Returns the nearest player's instance, or the empty object when none qualifies.
  return InstanceOf(PawnOfPlayer(SelfMap(v).GetNearestPlayer(PositionAt(args, 2), maximum, ModeAt(args, 5), sight)));
}

// A test of two positions with an optional maximum and mode, as vokTestLOS
// and vokIsWithinTileDistance read them (each with its own messages).
using SpanTest = bool (Map::*)(const Position&, const Position&, unsigned, int) const;
// The member function pointer lets two members share the same argument reading. A negative maximum
// logs an error and then falls back to NO_TILE_LIMIT.
bool TestSpan(HSQUIRRELVM v, SpanTest test, const char* tooFew, const char* negative) {
  StackArgs args(v);
  if (args.Count() < 3) {
    WriteProgramLog(tooFew, LOG_ERROR, false);
    return false;
  }
  const unsigned maximum = MaximumAt(args, 4, negative, LOG_ERROR, static_cast<unsigned>(NO_TILE_LIMIT));
  return (SelfMap(v).*test)(PositionAt(args, 2), PositionAt(args, 3), maximum, ModeAt(args, 5));
}

bool TestLOS(HSQUIRRELVM v) {
  return TestSpan(v, &Map::TestLOS, "Error: Map::vokFindPath expects at least two parameters",
                  "Error: Map::vokIsWithinDistance was given a negative value for MaxTileDistance");
}

// Needs three arguments. The radius is read as a float, so fractions count. A non-number radius is
// 0, which passes only at zero distance.
bool IsWithinRadius(HSQUIRRELVM v) {
  StackArgs args(v);
  if (args.Count() < 4) {
    WriteProgramLog("Error: Map::vokIsWithinRadius expects three parameters", LOG_ERROR, false);
    return false;
  }
  const float radius = (args.TypeAt(4) & SQOBJECT_NUMERIC) ? static_cast<float>(args.FloatAt(4)) : 0.0f;
  return SelfMap(v).IsWithinRadius(PositionAt(args, 2), PositionAt(args, 3), radius);
}

bool IsWithinTileDistance(HSQUIRRELVM v) {
  return TestSpan(v, &Map::IsWithinTileDistance, "Error: Map::vokIsWithinDistance expects at least two parameters",
                  "Error: Map::vokIsWithinTileDistance was given a negative value for MaxTileDistance");
}

// Takes either one vokPos or two numbers; any other argument count gives an empty iterator.
MapCellIterator GetMapCell(HSQUIRRELVM v) {
  StackArgs args(v);
  Map& map = SelfMap(v);
  Position where;
  if (args.Count() == 2 && args.InstanceAt(2, TypeTagOf<Position>())) {
    where = PositionAt(args, 2);
  } else if (args.Count() == 3) {
    // x and y read as every member reads its numbers.
    where = Position(static_cast<int>(NumberAt(args, 2)), static_cast<int>(NumberAt(args, 3)));
  } else {
    return MapCellIterator();
  }
  // The iterator is built from the cell and tile class looked up now, and GetCell may give null
  // for a position outside the map.
  return MapCellIterator(map.GetCell(where), map.GetTileClass(where));
}

// vokPawnAdd(pawn or pawn class, vokPos). A pawn the map refuses (on this
// map or another one already) is left as it was: 1.
int PawnAdd(HSQUIRRELVM v) {
  // The position is checked first, so a bad position never creates a new pawn. A class argument
  // becomes a fresh pawn. Any other value that is not a pawn gives 1.
  StackArgs args(v);
  const auto* at = static_cast<const Position*>(args.InstanceAt(3, TypeTagOf<Position>()));
  if (!at) throw SquirrelError("Incorrect function argument");
  const Position place = *at;
  Map& map = SelfMap(v);
  Pawn* pawn = PawnAt(args, 2);
  if (!pawn && args.TypeAt(2) == OT_CLASS) pawn = GetWorldDirectory().createPawn(SquirrelObject(args.ObjectAt(2)));
  // CanTakePawn is asked before SetPosition, so a pawn the map refuses keeps its place.
  if (!pawn || !map.CanTakePawn(*pawn)) return 1;
  const int placed = pawn->SetPosition(place);
  // A nonzero result from SetPosition goes back to the script unchanged, and the pawn is not
  // added.
  if (placed != 0) return placed;
  const int result = map.AddPawn(pawn);
  // Runs whether or not AddPawn succeeded, and the result of AddPawn is what the script gets.
  pawn->CallOnInitialized();
  return result;
}

// vokPawnRemove(pawn): a pawn that is not on this map stays where it is and
// is not released: 1.
int PawnRemove(HSQUIRRELVM v) {
  StackArgs args(v);
  Pawn* pawn = PawnAt(args, 2);
  Map& map = SelfMap(v);
  // Checked against this map, so a call on one map cannot remove a pawn that stands on another.
  if (!pawn || !map.HoldsPawn(*pawn)) return 1;
  const int result = map.RemovePawn(pawn);
  // Queued for release after RemovePawn, and the result of RemovePawn is returned.
  QueuePawnRelease(pawn);
  return result;
}

int PawnMove(HSQUIRRELVM v) {
  StackArgs args(v);
  Map& map = SelfMap(v);
  Pawn* pawn = PawnAt(args, 2);
  // Accepts two call shapes: (pawn, vokPos or Vector, flags?, maximum?) and (pawn, x, y, flags,
  // maximum?).
  if (args.TypeAt(3) == OT_INSTANCE) {
    const int flags = args.InRange(4) ? static_cast<int>(NumberAt(args, 4)) : 0;
    // With no maximum given, a move may cover one tile; MOVE_IGNORE_DISTANCE skips the distance
    // test entirely.
    const unsigned maximum = args.InRange(5) ? static_cast<unsigned>(NumberAt(args, 5)) : 1;
    // The script's own vokPos: a wrapping map normalises it in place.
    if (auto* target = static_cast<Position*>(args.InstanceAt(3, TypeTagOf<Position>()))) {
      return map.MovePawn(pawn, *target, flags, maximum);
    }
    if (auto* by = static_cast<Vector*>(args.InstanceAt(3, TypeTagOf<Vector>()))) {
      return map.MovePawn(pawn, *by, flags, maximum);
    }
    // An instance that is neither a vokPos nor a Vector fails with MOVE_ERROR.
    return MOVE_ERROR;
  }
  // In the x, y form, flags are required: pawn, x, y and flags plus the map make five stack slots.
  if (args.Count() < 5) return MOVE_ERROR;
  const unsigned maximum = args.InRange(6) ? static_cast<unsigned>(NumberAt(args, 6)) : 1;
  return map.MovePawn(pawn, static_cast<int>(NumberAt(args, 3)), static_cast<int>(NumberAt(args, 4)),
                      static_cast<int>(NumberAt(args, 5)), maximum);
}

// Takes the pawn, the map as a class, an instance or an integer id, the instance id, and a vokPos.
// Fewer than four arguments fail at once.
int PawnTransfer(HSQUIRRELVM v) {
  StackArgs args(v);
  if (args.Count() < 5) return MOVE_FAIL;
  int mapId = -1;
  if (args.TypeAt(3) == OT_CLASS || args.TypeAt(3) == OT_INSTANCE) {
    // A map class or instance is turned into its id through SubtypeIdOf.
    mapId = SubtypeIdOf(SquirrelObject(args.ObjectAt(3)));
  } else if (args.TypeAt(3) == OT_INTEGER) {
    mapId = static_cast<int>(args.IntAt(3));
  } else {
    return MOVE_FAIL;
  }
  const auto* position = static_cast<const Position*>(args.InstanceAt(5, TypeTagOf<Position>()));
  if (!position) return MOVE_FAIL;
  // A null pawn is passed on, and TransferPawn answers MOVE_FAIL for it.
  return SelfMap(v).TransferPawn(PawnAt(args, 2), mapId, static_cast<int>(NumberAt(args, 4)), *position);
}

}  // namespace members

SquirrelObject GetMapClass(HSQUIRRELVM v) {
  StackArgs args(v);
  // A non-number id reads as 0.
  return GetWorldDirectory().mapClass(static_cast<int>(NumberAt(args, 2)));
}

Pawn* NearestPlayerOfPawn(const Pawn& pawn, unsigned maximum, bool lineOfSight, int mode) {
  const Map* map = GetPawnMap(pawn);
  // A pawn on no map asks for socket 0, which PawnOfPlayer turns into null. The mode and
  // line-of-sight arguments arrive in a different order from GetNearestPlayer's.
  return PawnOfPlayer(map ? map->GetNearestPlayer(pawn.GetPosition(), maximum, mode, lineOfSight) : 0);
}

void RegisterMoveConstants() {
  BindConstant(static_cast<int>(DIRS_CARDINAL), "vokDIRS_CARDINAL");
  BindConstant(static_cast<int>(DIRS_INTERCARDINAL), "vokDIRS_INTERCARDINAL");
  BindConstant(static_cast<int>(MOVE_SUCCESS), "vokMOVE_SUCCESS");
  BindConstant(static_cast<int>(MOVE_TILE_COLLISION), "vokMOVE_TILE_COLLISION");
  BindConstant(static_cast<int>(MOVE_PAWN_COLLISION), "vokMOVE_PAWN_COLLISION");
  BindConstant(static_cast<int>(MOVE_LEAVES_MAP), "vokMOVE_LEAVES_MAP");
  BindConstant(static_cast<int>(MOVE_FAIL), "vokMOVE_FAIL");
  BindConstant(static_cast<int>(MOVE_ERROR), "vokMOVE_ERROR");
  BindConstant(static_cast<int>(MOVE_IGNORE_TILE_COLLISION), "vokMOVE_IGNORE_TILE_COLLISION");
  BindConstant(static_cast<int>(MOVE_IGNORE_PAWN_COLLISIONS), "vokMOVE_IGNORE_PAWN_COLLISIONS");
  BindConstant(static_cast<int>(MOVE_IGNORE_DISTANCE), "vokMOVE_IGNORE_DISTANCE");
  BindConstant(static_cast<int>(MOVE_TEST), "vokMOVE_TEST");
  // Bound as a variable, unlike the move constants above, which are bound as constants.
  BindVariable(&g_publicInstance, "vokPUBLIC_INSTANCE");
}

}  // namespace

void Map::RegisterScriptAPI() {
  // Registered before Map_Base, whose vokGetMapCell returns a MapCellIterator.
  MapCellIterator::RegisterScriptClass();
  ClassDef<Map, false> def("Map_Base", "NativeObject_Base");
  def.AddMethod(&members::GetNumColumns, "vokGetNumColumns")
      .AddMethod(&members::GetNumRows, "vokGetNumRows")
      .AddMethod(&members::GetDistance, "vokGetDistance")
      .AddMethod(&members::GetExitMapID, "vokGetExitMapID")
      .AddMethod(&members::GetExitMapClass, "vokGetExitMapClass")
      .AddMethod(&members::GetExitPos, "vokGetExitPos")
      .AddMethod(&members::GetMapID, "vokGetMapID")
      .AddMethod(&members::GetBorderTile, "vokGetBorderTile")
      .AddMethod(&members::SetBorderTile, "vokSetBorderTile")
      .AddMethod(&members::GetDirectionVector, "vokGetDirectionVector")
      .AddMethod(&members::GetAllMapPawns, "vokGetAllMapPawns")
      .AddMethod(&members::GetAllMapPlayers, "vokGetAllMapPlayers")
      .AddMethod(&members::GetMapPawns, "vokGetMapPawns")
      .AddMethod(&members::GetMapPlayers, "vokGetMapPlayers")
      .AddMethod(&members::GetTileDistance, "vokGetTileDistance")
      .AddMethod(&members::GetNearestPlayer, "vokGetNearestPlayer")
      .AddMethod(&members::TestLOS, "vokTestLOS")
      .AddMethod(&members::IsWithinRadius, "vokIsWithinRadius")
      .AddMethod(&members::IsWithinTileDistance, "vokIsWithinTileDistance")
      .AddMethod(&members::GetMapCell, "vokGetMapCell")
      .AddMethod(&members::PawnAdd, "vokPawnAdd")
      .AddMethod(&members::PawnRemove, "vokPawnRemove")
      .AddMethod(&members::PawnMove, "vokPawnMove")
      .AddMethod(&members::PawnTransfer, "vokPawnTransfer");
  RegisterGlobalNative(&GetMapClass, "vokGetMapClass");
  RegisterMoveConstants();
  SetNearestPlayerFinder(&NearestPlayerOfPawn);
}
