// MapCell: one cell of a map, its tile (an index into the map's tile classes)
// and the pawns standing on it, kept ascending by layer with the most
// recently added first among equal layers. The pawn list is shared with the
// cell iterators that walk it, so an iterator never reads a list that is gone,
// and with the walks under way (CellWalk), which see it as it was when they
// began.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct CellEntry {
  int layer;
  std::uint64_t pawn;
};

class CellWalk;

struct CellPawnList {
  CellPawnList() = default;
  CellPawnList(const CellPawnList&) = delete;
  CellPawnList& operator=(const CellPawnList&) = delete;

  // Every change of entries goes through here first: the walks under way
  // take the part they have not walked yet.
  void BeforeChange();

  std::vector<CellEntry> entries;
  // The walks under way over this list; each holds the list, so a list with
  // walks is never freed under them.
  std::vector<CellWalk*> walks;
};

struct MapCell {
  // Inserts before the first entry whose layer is >= layer.
  void AddPawn(int layer, std::uint64_t pawn);
  // Removes the first entry of pawn; false when there is none.
  bool RemovePawn(std::uint64_t pawn);
  bool HoldsPawn(std::uint64_t pawn) const;
  void RotateForward();
  void RotateBackward();
  std::size_t PawnCount() const { return pawns ? pawns->entries.size() : 0; }
  // The ids in list order (a copy, safe across script calls that move pawns).
  std::vector<std::uint64_t> PawnIds() const;
  // The pawn list, made (empty) when the cell has never held a pawn, so that
  // an iterator refers to the list that later pawns join.
  const std::shared_ptr<CellPawnList>& SharedPawns();

  std::uint8_t tile = 0;
  std::shared_ptr<CellPawnList> pawns;
};

// A walk over the ids of a cell's pawns that may run script code between its
// steps: it yields the ids the cell held when the walk began, in list order,
// even when that code changes the cell, moves the map's cells or frees them.
// The list is read in place; only when it is about to change does the walk
// copy the ids it has not reached yet, so a walk during which nothing changes
// copies nothing. Walks may nest. Game thread only.
class CellWalk {
 public:
  explicit CellWalk(const MapCell& cell);
  ~CellWalk();
  CellWalk(const CellWalk&) = delete;
  CellWalk& operator=(const CellWalk&) = delete;

  // The next id; false when the walk is over.
  bool Next(std::uint64_t& id);

 private:
  friend struct CellPawnList;
  // The list is about to change (or go): keep the ids not walked yet.
  void TakeRest();

  std::shared_ptr<CellPawnList> list_;  // null once the rest is taken
  std::size_t next_ = 0;
  std::vector<std::uint64_t> rest_;
};
