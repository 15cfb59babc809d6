// MapCell: one cell of a map, its tile (an index into the map's tile classes)
// and the pawns standing on it, kept ascending by layer with the most
// recently added first among equal layers. The pawn list is shared with the
// cell iterators that walk it, so an iterator never reads a list that is gone.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct CellEntry {
  int layer;
  std::uint64_t pawn;
};

using CellPawnList = std::vector<CellEntry>;

struct MapCell {
  // Inserts before the first entry whose layer is >= layer.
  void AddPawn(int layer, std::uint64_t pawn);
  // Removes the first entry of pawn; false when there is none.
  bool RemovePawn(std::uint64_t pawn);
  bool HoldsPawn(std::uint64_t pawn) const;
  void RotateForward();
  void RotateBackward();
  std::size_t PawnCount() const { return pawns ? pawns->size() : 0; }
  // The ids in list order (a copy, safe across script calls that move pawns).
  std::vector<std::uint64_t> PawnIds() const;
  // The pawn list, made (empty) when the cell has never held a pawn, so that
  // an iterator refers to the list that later pawns join.
  const std::shared_ptr<CellPawnList>& SharedPawns();

  std::uint8_t tile = 0;
  std::shared_ptr<CellPawnList> pawns;
};
