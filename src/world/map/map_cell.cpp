#include "world/map/map_cell.h"

#include <algorithm>

void MapCell::AddPawn(int layer, std::uint64_t pawn) {
  if (!pawns) pawns = std::make_shared<CellPawnList>();
  auto at = std::find_if(pawns->begin(), pawns->end(), [layer](const CellEntry& e) { return e.layer >= layer; });
  pawns->insert(at, CellEntry{layer, pawn});
}

bool MapCell::RemovePawn(std::uint64_t pawn) {
  if (!pawns) return false;
  auto at = std::find_if(pawns->begin(), pawns->end(), [pawn](const CellEntry& e) { return e.pawn == pawn; });
  if (at == pawns->end()) return false;
  pawns->erase(at);
  return true;
}

bool MapCell::HoldsPawn(std::uint64_t pawn) const {
  return pawns && std::any_of(pawns->begin(), pawns->end(), [pawn](const CellEntry& e) { return e.pawn == pawn; });
}

void MapCell::RotateForward() {
  if (PawnCount() >= 2) std::rotate(pawns->begin(), pawns->begin() + 1, pawns->end());
}

void MapCell::RotateBackward() {
  if (PawnCount() >= 2) std::rotate(pawns->begin(), pawns->end() - 1, pawns->end());
}

const std::shared_ptr<CellPawnList>& MapCell::SharedPawns() {
  if (!pawns) pawns = std::make_shared<CellPawnList>();
  return pawns;
}

std::vector<std::uint64_t> MapCell::PawnIds() const {
  std::vector<std::uint64_t> ids;
  if (!pawns) return ids;
  ids.reserve(pawns->size());
  for (const CellEntry& entry : *pawns) ids.push_back(entry.pawn);
  return ids;
}
