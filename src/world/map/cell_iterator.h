// MapCellIterator: a script's walk over the pawns of one map cell, in the
// cell's list order, optionally only those of a class, and the cell's tile.
//
// The iterator refers to the cell's list (made for it when the cell has
// never held a pawn, so pawns that come later are seen from the next Reset)
// and takes the list's entries when it is made and again on Reset. It keeps
// only a weak hold on the list: an entry whose pawn has left the cell since
// is skipped, and once the list is gone (the map freed its cells) the walk
// ends. So an iterator that a script keeps never reads freed entries.
// Scripts see it as vokMapCellIterator. Game thread only.
#pragma once

#include "world/map/map_cell.h"

#include "script/binding/class_type.h"
#include "script/binding/squirrel_object.h"

#include <cstdint>
#include <memory>
#include <vector>

class NativeObject;
class Pawn;

class MapCellIterator {
 public:
  MapCellIterator() = default;
  // Over a cell (none: an empty iterator); tile is the cell's tile class.
  MapCellIterator(MapCell* cell, const SquirrelObject& tile);

  SquirrelObject GetNextObject();
  SquirrelObject GetNext(const SquirrelObject& classObject);
  SquirrelObject GetFirstObject();
  SquirrelObject GetFirst(const SquirrelObject& classObject);
  void Reset();
  void Stop() { current_ = ids_.size(); }
  bool Stopped() const { return current_ >= ids_.size(); }
  int GetNumObjects() const;
  SquirrelObject GetTile() const { return tile_; }
  // The step of GetNextObject for native callers: the next entry's pawn
  // (its instance becomes the current object), none when the entry names no
  // pawn or the walk has ended.
  Pawn* GetNextPawn();
  // GetNextPawn until a pawn of that pawn type comes, or none when the walk
  // ends without one.
  Pawn* GetNextPawnOfType(int pawnType);

  static void RegisterScriptClass();

 private:
  // The step of GetNextObject; false when nothing was left. The object of
  // the entry taken (none when its id names no object) is in object.
  bool Step(NativeObject*& object);
  bool StillInCell(std::uint64_t id) const;

  std::weak_ptr<CellPawnList> list_;
  bool hasCell_ = false;
  std::vector<std::uint64_t> ids_;
  std::size_t current_ = 0;
  SquirrelObject tile_;
  SquirrelObject currentObject_;
};

VOK_BIND_CLASS_TYPE(MapCellIterator, "vokMapCellIterator");
