/*
 * Walks a snapshot of a pawn's item ids taken at construction and at each Reset; the GetFirst
 * variants reset and then step, the GetNext variants step on from current_, and currentObject_
 * holds the last value yielded.
 */
#include "world/pawn/inventory_iterator.h"

#include "world/pawn/pawn.h"

#include "script/binding/binding.h"
#include "script/class_registry.h"

InventoryIterator::InventoryIterator(const Pawn& pawn) : pawnId_(pawn.GetUniversalID()) { Reset(); }

void InventoryIterator::Reset() {
  current_ = 0;
  // A pawn id of 0 skips the refresh; from the default constructor ids_ is empty, so such an
  // iterator stays stopped.
  if (pawnId_ == 0) return;
  ids_.clear();
  if (const Pawn* pawn = FindPawn(pawnId_)) ids_.assign(pawn->GetInventory().begin(), pawn->GetInventory().end());
}

SquirrelObject InventoryIterator::GetNextObject() {
  currentObject_.Reset();
  if (Stopped()) return currentObject_;
  // An id whose object is no longer registered yields a null object, but the position still moves
  // past it.
  if (NativeObject* item = FindObject(ids_[current_])) currentObject_ = item->GetScriptInstance();
  ++current_;
  return currentObject_;
}

SquirrelObject InventoryIterator::GetNext(const SquirrelObject& classObject) {
  if (classObject.GetType() != OT_CLASS || Stopped()) return SquirrelObject();
  // Items that are not instances of the class are stepped over; when none is left the iterator
  // ends stopped and null comes back.
  while (!Stopped()) {
    if (IsInstanceOf(GetNextObject(), classObject)) return currentObject_;
  }
  return SquirrelObject();
}

SquirrelObject InventoryIterator::GetFirstObject() {
  Reset();
  return GetNextObject();
}

SquirrelObject InventoryIterator::GetFirst(const SquirrelObject& classObject) {
  Reset();
  return GetNext(classObject);
}

void InventoryIterator::RegisterScriptClass() {
  ClassDef<InventoryIterator> def("InventoryIterator");
  def.AddMember(&InventoryIterator::GetFirstObject, "GetFirstObject")
      .AddMember(&InventoryIterator::GetFirst, "GetFirst")
      .AddMember(&InventoryIterator::GetNextObject, "GetNextObject")
      .AddMember(&InventoryIterator::GetNext, "GetNext")
      .AddMember(&InventoryIterator::GetNumObjects, "GetNumObjects")
      .AddMember(&InventoryIterator::Stop, "Stop")
      .AddMember(&InventoryIterator::Reset, "Reset")
      .AddMember(&InventoryIterator::Stopped, "Stopped");
}
