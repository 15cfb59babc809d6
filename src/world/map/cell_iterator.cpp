#include "world/map/cell_iterator.h"

#include "object/native_object.h"
#include "script/binding/binding.h"

#include "object/class_directory.h"

#include <algorithm>

namespace {

// Whether instance's class is classObject or derives from it.
bool IsInstanceOfClass(const SquirrelObject& instance, const SquirrelObject& classObject) {
  for (SquirrelObject cls = ClassOfInstance(instance); cls.GetType() == OT_CLASS; cls = cls.GetBase()) {
    if (cls.SameHandle(classObject)) return true;
  }
  return false;
}

}  // namespace

MapCellIterator::MapCellIterator(const MapCell* cell, const SquirrelObject& tile) {
  if (!cell) return;
  hasCell_ = true;
  tile_ = tile;
  list_ = cell->pawns;
  Reset();
}

void MapCellIterator::Reset() {
  ids_.clear();
  current_ = 0;
  const std::shared_ptr<CellPawnList> list = list_.lock();
  if (!list) return;
  for (const CellEntry& entry : *list) ids_.push_back(entry.pawn);
}

bool MapCellIterator::StillInCell(std::uint64_t id) const {
  const std::shared_ptr<CellPawnList> list = list_.lock();
  return list && std::any_of(list->begin(), list->end(), [id](const CellEntry& e) { return e.pawn == id; });
}

int MapCellIterator::GetNumObjects() const {
  const std::shared_ptr<CellPawnList> list = list_.lock();
  return list ? static_cast<int>(list->size()) : 0;
}

bool MapCellIterator::Step() {
  currentObject_.Reset();
  // Entries that left the cell since the iterator took them are passed over.
  while (!Stopped() && !StillInCell(ids_[current_])) ++current_;
  if (Stopped()) return false;
  if (NativeObject* object = FindObject(ids_[current_])) currentObject_ = object->GetScriptInstance();
  ++current_;
  return true;
}

SquirrelObject MapCellIterator::GetNextObject() {
  Step();
  return currentObject_;
}

SquirrelObject MapCellIterator::GetNext(const SquirrelObject& classObject) {
  if (classObject.GetType() != OT_CLASS || Stopped()) {
    currentObject_.Reset();
    return SquirrelObject();
  }
  while (Step()) {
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
