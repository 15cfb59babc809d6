// InventoryIterator: a script's walk over the items a pawn holds, in
// ascending universal id, optionally only those of a class.
//
// The iterator names its pawn by universal id and takes the pawn's item ids
// when it is made (and again on Reset), so it never reads a set that changed
// or a pawn that was freed after it was made: an id whose item is gone yields
// null, and a pawn that is gone leaves nothing to walk. One made by the
// script constructor has no pawn and is always stopped. Scripts see it as
// InventoryIterator. Game thread only.
#pragma once

#include "script/binding/class_type.h"
#include "script/binding/squirrel_object.h"

#include <cstdint>
#include <vector>

class Pawn;

class InventoryIterator {
 public:
  InventoryIterator() = default;
  explicit InventoryIterator(const Pawn& pawn);

  SquirrelObject GetFirstObject();
  SquirrelObject GetFirst(const SquirrelObject& classObject);
  SquirrelObject GetNextObject();
  SquirrelObject GetNext(const SquirrelObject& classObject);
  int GetNumObjects() const { return static_cast<int>(ids_.size()); }
  void Stop() { current_ = ids_.size(); }
  void Reset();
  bool Stopped() const { return current_ >= ids_.size(); }

  static void RegisterScriptClass();

 private:
  std::uint64_t pawnId_ = 0;
  std::vector<std::uint64_t> ids_;
  std::size_t current_ = 0;
  SquirrelObject currentObject_;
};

VOK_BIND_CLASS_TYPE(InventoryIterator, "InventoryIterator");
