// The path members of the server pawn class: vokFollowPath, vokForgetPath,
// vokGetPathPosition, vokHasPath and vokFindPath.
#include "world/map/path_script.h"

#include "world/map/map.h"
#include "world/map/path_finder.h"
#include "world/pawn/pawn.h"

#include "core/log.h"
#include "script/binding/binding.h"

#include <memory>
#include <string>

namespace {

// GetSelf gives the Pawn that this member was called on.
Pawn& SelfPawn(HSQUIRRELVM v) { return GetSelf<Pawn>(v); }

// A member that would change the pawn's finder, called while the pawn's own
// search asks its scripts about a cell: refused, and logged once per search.
bool RefusedDuringSearch(const std::shared_ptr<PathFinder>& finder, const char* member) {
  // A pawn with no finder, or one not searching, lets the call through.
  if (!finder || !finder->Searching()) return false;
  if (finder->NoteRefusal()) {
    WriteProgramLog(std::string("Error: ") + member +
                        " was called on a pawn whose path search is under way; the call was refused",
                    LOG_ERROR, false);
  }
  return true;
}

SQInteger NumberAt(const StackArgs& args, SQInteger i) {
  // Any non-numeric argument reads as 0, so a maximum given as a string gives a zero distance.
  return (args.TypeAt(i) & SQOBJECT_NUMERIC) != 0 ? args.IntAt(i) : 0;
}

bool FindPath(HSQUIRRELVM v) {
  StackArgs args(v);
  // Only logged: the missing argument then fails the instance check below, which logs again and
  // returns false.
  if (args.Count() < 2) WriteProgramLog("Error: FindPath expects at least one parameter", LOG_ERROR, false);
  const auto* target = static_cast<const Position*>(args.InstanceAt(2, TypeTagOf<Position>()));
  if (!target) {
    WriteProgramLog("Error: Invalid type for FindPath parameter 1", LOG_ERROR, false);
    return false;
  }
  SQInteger maximum = args.InRange(3) ? NumberAt(args, 3) : DEFAULT_PATH_DISTANCE;
  // A negative maximum falls back to the default of 11 instead of wrapping to a huge unsigned
  // limit.
  if (maximum < 0) maximum = DEFAULT_PATH_DISTANCE;
  // Any mode other than DIRS_INTERCARDINAL, including the 0 from a non-number, leaves Expand
  // without diagonal steps.
  const int mode = args.InRange(4) ? static_cast<int>(NumberAt(args, 4)) : DIRS_INTERCARDINAL;
  Pawn& pawn = SelfPawn(v);
  // Checked here so the refusal is logged once per search; the finder's FindPath would also
  // refuse, but without a log line.
  if (RefusedDuringSearch(pawn.GetPathFinder(), "vokFindPath")) return false;
  return FindPawnPath(pawn, *target, static_cast<unsigned>(maximum), mode);
}

bool HasPath(HSQUIRRELVM v) {
  const auto& finder = SelfPawn(v).GetPathFinder();
  // A pawn that has never searched has no finder and reports no path.
  return finder && finder->HasCursor();
}

Position GetPathPosition(HSQUIRRELVM v) {
  const auto& finder = SelfPawn(v).GetPathFinder();
  return finder ? finder->GetCursorPosition() : Position();
}

Position FollowPath(HSQUIRRELVM v) {
  const auto& finder = SelfPawn(v).GetPathFinder();
  if (RefusedDuringSearch(finder, "vokFollowPath")) return Position();
  return finder ? finder->FollowPath() : Position();
}

void ForgetPath(HSQUIRRELVM v) {
  const auto& finder = SelfPawn(v).GetPathFinder();
  // ForgetPath does nothing for a pawn that has no finder.
  if (finder && !RefusedDuringSearch(finder, "vokForgetPath")) finder->Reset();
}

}  // namespace

bool FindPawnPath(Pawn& pawn, const Position& target, unsigned maximum, int mode) {
  // The finder is created on the first search and kept on the pawn for later calls.
  if (!pawn.GetPathFinder()) pawn.SetPathFinder(std::make_shared<PathFinder>());
  // Held here: the scripts the search runs must not take the finder away
  // from under it.
  const std::shared_ptr<PathFinder> finder = pawn.GetPathFinder();
  // GetPawnMap may be null, in which case FindPath returns false and the earlier path stays.
  return finder->FindPath(pawn, target, GetPawnMap(pawn), maximum, mode);
}

void RegisterPathScriptMembers(const SquirrelObject& pawnClass) {
  HSQUIRRELVM v = ScriptVM::GetVMPtr();
  // Registration is skipped when there is no VM or pawnClass is not a class.
  if (!v || pawnClass.GetType() != OT_CLASS) return;
  RegisterMethodNative<Pawn>(v, pawnClass, &FollowPath, "vokFollowPath");
  RegisterMethodNative<Pawn>(v, pawnClass, &ForgetPath, "vokForgetPath");
  RegisterMethodNative<Pawn>(v, pawnClass, &GetPathPosition, "vokGetPathPosition");
  RegisterMethodNative<Pawn>(v, pawnClass, &HasPath, "vokHasPath");
  RegisterMethodNative<Pawn>(v, pawnClass, &FindPath, "vokFindPath");
}
