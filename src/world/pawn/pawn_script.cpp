// Pawn_Base: the members scripts call on every pawn.
#include "world/pawn/pawn.h"

#include "script/binding/binding.h"

void RegisterPawnScriptAPI() {
  ClassDef<Pawn, false> def("Pawn_Base", "NativeObject_Base");
  def.AddMember(&Pawn::SetMoveType, "vokSetMoveType")
      .AddMember(&Pawn::GetMoveType, "vokGetMoveType")
      .AddMember(&Pawn::ScriptGetPos, "getPos")
      .AddMember(&Pawn::GetMapScriptObject, "vokGetMap")
      .AddMember(&Pawn::GetMapID, "vokGetMapID")
      .AddMember(&Pawn::IsVisible, "isVisible")
      .AddMember(&Pawn::GetState, "vokGetState")
      .AddMember(&Pawn::SetState, "vokSetState")
      .AddMember(&Pawn::SetVisibility, "setVisibility")
      .AddMember(&Pawn::ScriptGetNumInventoryItems, "vokGetNumInventoryItems")
      .AddMember(&Pawn::GetLightRange, "vokGetLightRange")
      .AddMember(&Pawn::SetLightRange, "vokSetLightRange");
}
