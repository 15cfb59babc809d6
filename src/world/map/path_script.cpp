// The path members of the server pawn class: vokFollowPath, vokForgetPath,
// vokGetPathPosition, vokHasPath and vokFindPath.
#include "world/map/path_script.h"

#include "world/map/map.h"
#include "world/map/path_finder.h"
#include "world/pawn/pawn.h"

#include "core/log.h"
#include "script/binding/binding.h"

#include <memory>

namespace {

Pawn& SelfPawn(HSQUIRRELVM v) { return GetSelf<Pawn>(v); }

SQInteger NumberAt(const StackArgs& args, SQInteger i) {
  return (args.TypeAt(i) & SQOBJECT_NUMERIC) != 0 ? args.IntAt(i) : 0;
}

bool FindPath(HSQUIRRELVM v) {
  StackArgs args(v);
  if (args.Count() < 2) WriteProgramLog("Error: FindPath expects at least one parameter", LOG_ERROR, false);
  const auto* target = static_cast<const Position*>(args.InstanceAt(2, TypeTagOf<Position>()));
  if (!target) {
    WriteProgramLog("Error: Invalid type for FindPath parameter 1", LOG_ERROR, false);
    return false;
  }
  SQInteger maximum = args.InRange(3) ? NumberAt(args, 3) : DEFAULT_PATH_DISTANCE;
  if (maximum < 0) maximum = DEFAULT_PATH_DISTANCE;
  const int mode = args.InRange(4) ? static_cast<int>(NumberAt(args, 4)) : DIRS_INTERCARDINAL;
  return FindPawnPath(SelfPawn(v), *target, static_cast<unsigned>(maximum), mode);
}

bool HasPath(HSQUIRRELVM v) {
  const auto& finder = SelfPawn(v).GetPathFinder();
  return finder && finder->HasCursor();
}

Position GetPathPosition(HSQUIRRELVM v) {
  const auto& finder = SelfPawn(v).GetPathFinder();
  return finder ? finder->GetCursorPosition() : Position();
}

Position FollowPath(HSQUIRRELVM v) {
  const auto& finder = SelfPawn(v).GetPathFinder();
  return finder ? finder->FollowPath() : Position();
}

void ForgetPath(HSQUIRRELVM v) {
  if (const auto& finder = SelfPawn(v).GetPathFinder()) finder->Reset();
}

}  // namespace

bool FindPawnPath(Pawn& pawn, const Position& target, unsigned maximum, int mode) {
  if (!pawn.GetPathFinder()) pawn.SetPathFinder(std::make_shared<PathFinder>());
  return pawn.GetPathFinder()->FindPath(pawn, target, GetPawnMap(pawn), maximum, mode);
}

void RegisterPathScriptMembers(const SquirrelObject& pawnClass) {
  HSQUIRRELVM v = ScriptVM::GetVMPtr();
  if (!v || pawnClass.GetType() != OT_CLASS) return;
  RegisterMethodNative<Pawn>(v, pawnClass, &FollowPath, "vokFollowPath");
  RegisterMethodNative<Pawn>(v, pawnClass, &ForgetPath, "vokForgetPath");
  RegisterMethodNative<Pawn>(v, pawnClass, &GetPathPosition, "vokGetPathPosition");
  RegisterMethodNative<Pawn>(v, pawnClass, &HasPath, "vokHasPath");
  RegisterMethodNative<Pawn>(v, pawnClass, &FindPath, "vokFindPath");
}
