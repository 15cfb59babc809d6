// Pawn_Base: the members scripts call on every pawn.
#include "world/pawn/pawn.h"

#include "world/pawn/inventory_iterator.h"
#include "world/pawn/pawn_world.h"
#include "world/pawn/server_pawn.h"

#include "core/log.h"
#include "object/universal_id.h"
#include "script/binding/binding.h"

#include <limits>

namespace {

Pawn* NoNearestPlayer(const Pawn&, unsigned, bool, int) { return nullptr; }
NearestPlayerFinder g_nearestPlayer = &NoNearestPlayer;

// [maximum = 2147483647 [, line of sight = false [, mode = 1]]]; a negative
// maximum is logged and means no limit at all.
SquirrelObject GetNearestPlayer(HSQUIRRELVM v) {
  StackArgs args(v);
  const Pawn& pawn = GetSelf<Pawn>(v);
  const SQInteger given = (args.TypeAt(2) & SQOBJECT_NUMERIC) ? args.IntAt(2) : 0;
  unsigned maximum = args.InRange(2) ? static_cast<unsigned>(given) : std::numeric_limits<std::int32_t>::max();
  if (given < 0) {
    WriteProgramLog("Warning: Pawn::vokGetNearestPlayer was given a negative value for MaxDistance", LOG_WARNING,
                    false);
    maximum = std::numeric_limits<unsigned>::max();
  }
  const bool sight = args.TypeAt(3) == OT_BOOL && args.BoolAt(3);
  const int mode = args.InRange(4) ? static_cast<int>((args.TypeAt(4) & SQOBJECT_NUMERIC) ? args.IntAt(4) : 0) : 1;
  const Pawn* nearest = pawn.GetNearestPlayer(maximum, sight, mode);
  return nearest ? nearest->GetScriptInstance() : SquirrelObject();
}

// The item an argument names: a vokUniversalID (the item registered under
// it) or an item instance; none for anything else.
NativeObject* NamedItem(const StackArgs& args, SQInteger i) {
  if (!args.InRange(i)) return nullptr;
  if (const auto* id = static_cast<const UniversalID*>(args.InstanceAt(i, TypeTagOf<UniversalID>()))) {
    return GetPawnWorld().findItem(id->Value());
  }
  return GetPawnWorld().itemOfInstance(SquirrelObject(args.ObjectAt(i)));
}

// addItem (item): exactly one argument; an item subtype or class makes a new
// item, an item instance gives its own. 1 for no item.
int AddItem(HSQUIRRELVM v) {
  StackArgs args(v);
  if (args.Count() != 2) return 1;
  NativeObject* item = GetPawnWorld().itemForScript(SquirrelObject(args.ObjectAt(2)));
  return item ? GetSelf<Pawn>(v).AddInventory(item) : 1;
}

bool DeleteInventory(HSQUIRRELVM v) {
  NativeObject* item = NamedItem(StackArgs(v), 2);
  return item && GetSelf<Pawn>(v).DeleteInventory(item) == 0;
}

bool RemoveInventory(HSQUIRRELVM v) {
  NativeObject* item = NamedItem(StackArgs(v), 2);
  return item && GetSelf<Pawn>(v).RemoveInventory(item) == 0;
}

// The item's instance when the pawn holds it.
SquirrelObject GetInventoryItem(HSQUIRRELVM v) {
  NativeObject* item = NamedItem(StackArgs(v), 2);
  const Pawn& pawn = GetSelf<Pawn>(v);
  if (!item || pawn.GetInventory().count(item->GetUniversalID()) == 0) return SquirrelObject();
  return item->GetScriptInstance();
}

InventoryIterator GetInventoryIterator(HSQUIRRELVM v) { return InventoryIterator(GetSelf<Pawn>(v)); }

// The text lives until the next call, which the script's copy outlasts.
const char* GetPlayerName(HSQUIRRELVM v) {
  static std::string name;
  const int socket = GetSelf<Pawn>(v).GetPlayerSocket();
  name = socket == 0 ? std::string() : GetPawnWorld().playerName(socket);
  return name.c_str();
}

// vokCreatePawn (class or instance [, id]): an integer id is sign-extended
// and used as the pawn's universal id; any other value counts as none.
SquirrelObject CreatePawn(HSQUIRRELVM v) {
  StackArgs args(v);
  if (args.Count() < 2) return SquirrelObject();
  const SQInteger type = args.TypeAt(2);
  if (type != OT_CLASS && type != OT_INSTANCE) return SquirrelObject();
  const std::uint64_t id =
      args.TypeAt(3) == OT_INTEGER ? static_cast<std::uint64_t>(static_cast<std::int64_t>(args.IntAt(3))) : 0;
  ServerPawn* pawn = CreateServerPawn(SquirrelObject(args.ObjectAt(2)), id);
  return pawn ? pawn->GetScriptInstance() : SquirrelObject();
}

}  // namespace

void SetNearestPlayerFinder(NearestPlayerFinder finder) { g_nearestPlayer = finder ? finder : &NoNearestPlayer; }

Pawn* Pawn::GetNearestPlayer(unsigned maximum, bool lineOfSight, int mode) const {
  return g_nearestPlayer(*this, maximum, lineOfSight, mode);
}

void RegisterPawnScriptAPI() {
  InventoryIterator::RegisterScriptClass();
  RegisterGlobalNative(&CreatePawn, "vokCreatePawn");
  ClassDef<Pawn, false> def("Pawn_Base", "NativeObject_Base");
  def.AddMember(&Pawn::SetMoveType, "vokSetMoveType")
      .AddMember(&Pawn::GetMoveType, "vokGetMoveType")
      .AddMember(&Pawn::ScriptGetPos, "getPos")
      .AddMember(&Pawn::GetMapScriptObject, "vokGetMap")
      .AddMember(&Pawn::GetMapID, "vokGetMapID")
      .AddMethod(&GetNearestPlayer, "vokGetNearestPlayer")
      .AddMember(&Pawn::IsVisible, "isVisible")
      .AddMember(&Pawn::GetState, "vokGetState")
      .AddMember(&Pawn::SetState, "vokSetState")
      .AddMember(&Pawn::SetVisibility, "setVisibility")
      .AddMethod(&AddItem, "addItem")
      .AddMethod(&DeleteInventory, "vokDeleteInventory")
      .AddMethod(&GetInventoryIterator, "vokGetInventory")
      .AddMember(&Pawn::ScriptGetNumInventoryItems, "vokGetNumInventoryItems")
      .AddMethod(&GetInventoryItem, "vokGetInventoryItem")
      .AddMethod(&RemoveInventory, "vokRemoveInventory")
      .AddMember(&Pawn::GetLightRange, "vokGetLightRange")
      .AddMember(&Pawn::SetLightRange, "vokSetLightRange")
      .AddMethod(&GetPlayerName, "vokGetPlayerName");
}
