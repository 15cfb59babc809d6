// MapCell: one cell of a map, its tile (an index into the map's tile classes)
// and the pawns standing on it, kept ascending by layer with the most
// recently added first among equal layers. The pawn list is shared with the
// cell iterators that walk it, so an iterator never reads a list that is gone,
// and with the walks under way (CellWalk), which see it as it was when they
// began.
#pragma once

#include "script/binding/squirrel_object.h"

#include <cstdint>
#include <memory>
#include <vector>

struct CellEntry {
  int layer;
  std::uint64_t pawn;
};

class CellWalk;
class ScriptName;

struct CellClassCount {
  SquirrelObject classObject;
  std::size_t entries;
};

struct CellPawnList {
  CellPawnList() = default;
  CellPawnList(const CellPawnList&) = delete;
  CellPawnList& operator=(const CellPawnList&) = delete;

  // Every change of entries goes through here first: the walks under way
  // take the part they have not walked yet.
  void BeforeChange();

  // False when no pawn the entries name has a class with a member of that
  // name, so a walk asking each pawn for it would find nothing: the classes
  // are asked, not the pawns. True when one has, or when that is unknown.
  bool MayHoldMember(const ScriptName& name);
  // Keeps the classes in step with an entry about to be added or just
  // removed.
  void NoteAdded(std::uint64_t pawn);
  void NoteRemoved(std::uint64_t pawn);

  std::vector<CellEntry> entries;
  // The walks under way over this list; each holds the list, so a list with
  // walks is never freed under them.
  std::vector<CellWalk*> walks;

 private:
  // Builds classes from the entries; false when a pawn's class is unknown.
  bool CountClasses();
  void ForgetClasses();

  // The classes of the pawns the entries name (the registry's pawn under
  // the id, its script instance), with the number of entries of each. A
  // pawn's class never changes (its instance is its own, or gone), and what
  // an id names changes only when a pawn joins or leaves the registry, so
  // the counts hold while classesStamp equals PawnRegistryStamp(); 0 when
  // they are not kept.
  std::vector<CellClassCount> classes;
  std::uint64_t classesStamp = 0;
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

  // Wide enough for every class a map may hold; it shares its word with
  // nothing but padding.
  std::uint32_t tile = 0;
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
