/*
 * Walks the objects of one map cell for scripts. The constructor keeps a weak reference to the
 * cell's shared pawn list, and Reset copies the pawn ids in it. Each step passes over ids that
 * have since left the live list, looks the next one up with FindObject and keeps that object's
 * script instance in currentObject_ as the latest answer. The GetFirst methods reset and then
 * step; the GetNext methods go on from the current position.
 */
#include "world/map/cell_iterator.h"

#include "world/pawn/pawn.h"

#include "object/native_object.h"
#include "script/binding/binding.h"

#include "object/class_directory.h"

#include <algorithm>

namespace {

// Whether instance's class is classObject or derives from it.
bool IsInstanceOfClass(const SquirrelObject& instance, const SquirrelObject& classObject) {
  // Climbs from the instance's class through GetBase; SameHandle matches the very class object,
  // not one that merely looks alike.
  for (SquirrelObject cls = ClassOfInstance(instance); cls.GetType() == OT_CLASS; cls = cls.GetBase()) {
    if (cls.SameHandle(classObject)) return true;
  }
  return false;
}

}  // namespace

MapCellIterator::MapCellIterator(MapCell* cell, const SquirrelObject& tile) {
  if (!cell) return;
  hasCell_ = true;
  tile_ = tile;
  // Held weakly: once the cell drops its list, Reset copies no ids and StillInCell fails for every
  // remaining one.
  list_ = cell->SharedPawns();
  Reset();
}

void MapCellIterator::Reset() {
  ids_.clear();
  current_ = 0;
  const std::shared_ptr<CellPawnList> list = list_.lock();
  if (!list) return;
  // A copy, so pawns that enter the cell after this are not visited until the next Reset.
  for (const CellEntry& entry : list->entries) ids_.push_back(entry.pawn);
}

bool MapCellIterator::StillInCell(std::uint64_t id) const {
  const std::shared_ptr<CellPawnList> list = list_.lock();
  return list && std::any_of(list->entries.begin(), list->entries.end(),
                             [id](const CellEntry& e) { return e.pawn == id; });
}

int MapCellIterator::GetNumObjects() const {
  const std::shared_ptr<CellPawnList> list = list_.lock();
  // Counts the live list, not the copied ids, so it can differ from how many steps are left.
  return list ? static_cast<int>(list->entries.size()) : 0;
}

bool MapCellIterator::Step(NativeObject*& object) {
  currentObject_.Reset();
  object = nullptr;
  // Entries that left the cell since the iterator took them are passed over.
  while (!Stopped() && !StillInCell(ids_[current_])) ++current_;
  if (Stopped()) return false;
  // An id still in the cell that FindObject cannot find still uses up a step: object stays null,
  // currentObject_ stays null, and Step returns true.
  object = FindObject(ids_[current_]);
  if (object) currentObject_ = object->GetScriptInstance();
  ++current_;
  return true;
}

SquirrelObject MapCellIterator::GetNextObject() {
  NativeObject* object = nullptr;
  Step(object);
  // Null both at the end and for an id FindObject could not resolve; Stopped tells them apart.
  return currentObject_;
}

Pawn* MapCellIterator::GetNextPawn() {
  NativeObject* object = nullptr;
  // A non-pawn uses up its step and gives null, so one call does not search further.
  if (!Step(object) || !object || object->GetObjectKind() != OBJECT_KIND_PAWN) {
    currentObject_.Reset();
    return nullptr;
  }
  return static_cast<Pawn*>(object);
}

Pawn* MapCellIterator::GetNextPawnOfType(int pawnType) {
  // A null from GetNextPawn does not end the search; only Stopped does.
  while (!Stopped()) {
    Pawn* pawn = GetNextPawn();
    if (pawn && pawn->GetPawnType() == pawnType) return pawn;
  }
  currentObject_.Reset();
  return nullptr;
}

SquirrelObject MapCellIterator::GetNext(const SquirrelObject& classObject) {
  if (classObject.GetType() != OT_CLASS || Stopped()) {
    currentObject_.Reset();
    return SquirrelObject();
  }
  NativeObject* object = nullptr;
  while (Step(object)) {
    // A step that found no instance, or one of another class, is passed over.
    if (currentObject_.GetType() == OT_INSTANCE && IsInstanceOfClass(currentObject_, classObject)) return currentObject_;
  }
  currentObject_.Reset();
  return SquirrelObject();
}

SquirrelObject MapCellIterator::GetFirstObject() {
  Reset();
  return GetNextObject();
}

SquirrelObject MapCellIterator::GetFirst(const SquirrelObject& classObject) {
  Reset();
  return GetNext(classObject);
}

void MapCellIterator::RegisterScriptClass() {
  ClassDef<MapCellIterator> def("vokMapCellIterator");
  def.AddMember(&MapCellIterator::GetFirstObject, "GetFirstObject")
      .AddMember(&MapCellIterator::GetFirst, "GetFirst")
      .AddMember(&MapCellIterator::GetNextObject, "GetNextObject")
      .AddMember(&MapCellIterator::GetNext, "GetNext")
      .AddMember(&MapCellIterator::GetNumObjects, "GetNumObjects")
      .AddMember(&MapCellIterator::GetTile, "GetTile")
      .AddMember(&MapCellIterator::Stop, "Stop")
      .AddMember(&MapCellIterator::Reset, "Reset")
      .AddMember(&MapCellIterator::Stopped, "Stopped");
}
