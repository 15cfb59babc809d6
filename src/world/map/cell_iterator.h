// MapCellIterator: a script's walk over the pawns of one map cell, in the
// cell's list order, optionally only those of a class, and the cell's tile.
//
// The iterator takes the cell's entries when it is made (and again on Reset)
// and keeps only a weak hold on the cell's list: an entry whose pawn has left
// the cell since is skipped, and once the cell's list is gone (the map freed
// its cells) the walk ends. So an iterator that a script keeps never reads
// freed entries. Scripts see it as vokMapCellIterator. Game thread only.
#pragma once

#include "world/map/map_cell.h"

#include "script/binding/class_type.h"
#include "script/binding/squirrel_object.h"

#include <cstdint>
#include <memory>
#include <vector>

class MapCellIterator {
 public:
  MapCellIterator() = default;
  // Over a cell (none: an empty iterator); tile is the cell's tile class.
  MapCellIterator(const MapCell* cell, const SquirrelObject& tile);

  SquirrelObject GetNextObject();
  SquirrelObject GetNext(const SquirrelObject& classObject);
  SquirrelObject GetFirstObject();
  SquirrelObject GetFirst(const SquirrelObject& classObject);
  void Reset();
  void Stop() { current_ = ids_.size(); }
  bool Stopped() const { return current_ >= ids_.size(); }
  int GetNumObjects() const;
  SquirrelObject GetTile() const { return tile_; }

  static void RegisterScriptClass();

 private:
  // The step of GetNextObject; false when nothing was left.
  bool Step();
  bool StillInCell(std::uint64_t id) const;

  std::weak_ptr<CellPawnList> list_;
  bool hasCell_ = false;
  std::vector<std::uint64_t> ids_;
  std::size_t current_ = 0;
  SquirrelObject tile_;
  SquirrelObject currentObject_;
};

VOK_BIND_CLASS_TYPE(MapCellIterator, "vokMapCellIterator");
