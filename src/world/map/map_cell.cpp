#include "world/map/map_cell.h"

#include <algorithm>

void CellPawnList::BeforeChange() {
  if (walks.empty()) return;
  std::vector<CellWalk*> told;
  told.swap(walks);
  for (CellWalk* walk : told) walk->TakeRest();
}

void MapCell::AddPawn(int layer, std::uint64_t pawn) {
  CellPawnList& list = *SharedPawns();
  list.BeforeChange();
  auto at = std::find_if(list.entries.begin(), list.entries.end(),
                         [layer](const CellEntry& e) { return e.layer >= layer; });
  list.entries.insert(at, CellEntry{layer, pawn});
}

bool MapCell::RemovePawn(std::uint64_t pawn) {
  if (!pawns) return false;
  std::vector<CellEntry>& entries = pawns->entries;
  auto at = std::find_if(entries.begin(), entries.end(), [pawn](const CellEntry& e) { return e.pawn == pawn; });
  if (at == entries.end()) return false;
  pawns->BeforeChange();
  entries.erase(at);
  return true;
}

bool MapCell::HoldsPawn(std::uint64_t pawn) const {
  return pawns && std::any_of(pawns->entries.begin(), pawns->entries.end(),
                              [pawn](const CellEntry& e) { return e.pawn == pawn; });
}

void MapCell::RotateForward() {
  if (PawnCount() < 2) return;
  pawns->BeforeChange();
  std::rotate(pawns->entries.begin(), pawns->entries.begin() + 1, pawns->entries.end());
}

void MapCell::RotateBackward() {
  if (PawnCount() < 2) return;
  pawns->BeforeChange();
  std::rotate(pawns->entries.begin(), pawns->entries.end() - 1, pawns->entries.end());
}

std::vector<std::uint64_t> MapCell::PawnIds() const {
  std::vector<std::uint64_t> ids;
  if (!pawns) return ids;
  ids.reserve(pawns->entries.size());
  for (const CellEntry& entry : pawns->entries) ids.push_back(entry.pawn);
  return ids;
}

const std::shared_ptr<CellPawnList>& MapCell::SharedPawns() {
  if (!pawns) pawns = std::make_shared<CellPawnList>();
  return pawns;
}

// ---- CellWalk ----

CellWalk::CellWalk(const MapCell& cell) : list_(cell.pawns) {
  if (list_) list_->walks.push_back(this);
}

CellWalk::~CellWalk() {
  if (!list_) return;
  std::vector<CellWalk*>& walks = list_->walks;
  auto at = std::find(walks.begin(), walks.end(), this);
  if (at != walks.end()) walks.erase(at);
}

bool CellWalk::Next(std::uint64_t& id) {
  if (list_) {
    if (next_ >= list_->entries.size()) return false;
    id = list_->entries[next_++].pawn;
    return true;
  }
  if (next_ >= rest_.size()) return false;
  id = rest_[next_++];
  return true;
}

void CellWalk::TakeRest() {
  const std::vector<CellEntry>& entries = list_->entries;
  for (std::size_t i = next_; i < entries.size(); ++i) rest_.push_back(entries[i].pawn);
  next_ = 0;
  list_.reset();
}
