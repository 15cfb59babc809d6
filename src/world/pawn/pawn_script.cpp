// Pawn_Base: the members scripts call on every pawn.
#include "world/pawn/pawn.h"

#include "core/log.h"
#include "script/binding/binding.h"

#include <limits>

namespace {

SquirrelObject NoNearestPlayer(const Pawn&, unsigned, bool, int) { return SquirrelObject(); }
NearestPlayerFinder g_nearestPlayer = &NoNearestPlayer;

// [maximum = no limit [, line of sight = false [, mode = 1]]]; a negative
// maximum is logged and means no limit.
SquirrelObject GetNearestPlayer(HSQUIRRELVM v) {
  StackArgs args(v);
  const Pawn* pawn = GetInstance<Pawn>(v, 1);
  const SQInteger given = (args.TypeAt(2) & SQOBJECT_NUMERIC) ? args.IntAt(2) : 0;
  SQInteger maximum = args.InRange(2) ? given : std::numeric_limits<std::int32_t>::max();
  if (maximum < 0) {
    WriteProgramLog("Warning: Pawn::vokGetNearestPlayer was given a negative value for MaxDistance", LOG_WARNING,
                    false);
    maximum = std::numeric_limits<std::int32_t>::max();
  }
  const bool sight = args.TypeAt(3) == OT_BOOL && args.BoolAt(3);
  const int mode = args.InRange(4) ? static_cast<int>((args.TypeAt(4) & SQOBJECT_NUMERIC) ? args.IntAt(4) : 0) : 1;
  return g_nearestPlayer(*pawn, static_cast<unsigned>(maximum), sight, mode);
}

}  // namespace

void SetNearestPlayerFinder(NearestPlayerFinder finder) { g_nearestPlayer = finder ? finder : &NoNearestPlayer; }

void RegisterPawnScriptAPI() {
  ClassDef<Pawn, false> def("Pawn_Base", "NativeObject_Base");
  def.AddMember(&Pawn::SetMoveType, "vokSetMoveType")
      .AddMember(&Pawn::GetMoveType, "vokGetMoveType")
      .AddMember(&Pawn::ScriptGetPos, "getPos")
      .AddMember(&Pawn::GetMapScriptObject, "vokGetMap")
      .AddMember(&Pawn::GetMapID, "vokGetMapID")
      .AddStatic(&GetNearestPlayer, "vokGetNearestPlayer")
      .AddMember(&Pawn::IsVisible, "isVisible")
      .AddMember(&Pawn::GetState, "vokGetState")
      .AddMember(&Pawn::SetState, "vokSetState")
      .AddMember(&Pawn::SetVisibility, "setVisibility")
      .AddMember(&Pawn::ScriptGetNumInventoryItems, "vokGetNumInventoryItems")
      .AddMember(&Pawn::GetLightRange, "vokGetLightRange")
      .AddMember(&Pawn::SetLightRange, "vokSetLightRange");
}
