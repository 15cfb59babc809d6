/*
 * Keeps each cell's ordered pawn entries and per-class counts, which let a member lookup skip a
 * cell. It also makes walks copy the ids they have not reached yet when the cell changes. Every
 * change to a cell calls BeforeChange first, then edits the entries, then updates the counts
 * through NoteAdded or NoteRemoved. The counts are trusted only while classesStamp equals
 * PawnRegistryStamp(). Any doubt sets the stamp to 0, and MayHoldMember rebuilds the counts when
 * it next needs them.
 */
#include "world/map/map_cell.h"

#include "object/class_directory.h"
#include "world/pawn/pawn.h"
#include "world/pawn/script_callback.h"

#include <algorithm>

namespace {

enum class PawnClass { NO_PAWN, NO_INSTANCE, FOUND, UNKNOWN };

// The class of the pawn an id names.
PawnClass ClassOfPawn(std::uint64_t id, SquirrelObject& classObject) {
  const Pawn* pawn = FindPawn(id);
  if (!pawn) return PawnClass::NO_PAWN;
  const SquirrelObject& instance = pawn->GetScriptInstanceRef();
  if (instance.GetType() != OT_INSTANCE) return PawnClass::NO_INSTANCE;
  classObject = ClassOfInstance(instance);
  return classObject.GetType() == OT_CLASS ? PawnClass::FOUND : PawnClass::UNKNOWN;
}

bool SameObject(const SquirrelObject& a, const SquirrelObject& b) {
  // Script objects are treated as the same when their handles hold the same reference.
  return a.GetObjectHandle().value.ref == b.GetObjectHandle().value.ref;
}

}  // namespace

void CellPawnList::BeforeChange() {
  if (walks.empty()) return;
  // The walks are emptied before TakeRest runs. Each walk then has a null list_, so its destructor
  // does not search walks.
  std::vector<CellWalk*> told;
  told.swap(walks);
  for (CellWalk* walk : told) walk->TakeRest();
}

bool CellPawnList::MayHoldMember(const ScriptName& name) {
  // Stale counts are rebuilt. If the rebuild meets an unknown class, the answer is "maybe" (true).
  if (classesStamp != PawnRegistryStamp() && !CountClasses()) return true;
  return std::any_of(classes.begin(), classes.end(),
                     [&name](const CellClassCount& counted) { return ClassHasMember(counted.classObject, name); });
}

bool CellPawnList::CountClasses() {
  classes.clear();
  // The stamp is set before counting so NoteAdded counts the entries. A 0 afterwards means
  // NoteAdded dropped the counts.
  classesStamp = PawnRegistryStamp();
  for (const CellEntry& entry : entries) {
    NoteAdded(entry.pawn);
    if (classesStamp == 0) return false;
  }
  return true;
}

void CellPawnList::ForgetClasses() {
  classes.clear();
  classesStamp = 0;
}

void CellPawnList::NoteAdded(std::uint64_t pawn) {
  if (classesStamp == 0) return;
  // The registry has changed since the counts were made, so the ids may now name other pawns.
  if (classesStamp != PawnRegistryStamp()) return ForgetClasses();
  SquirrelObject classObject;
  switch (ClassOfPawn(pawn, classObject)) {
    case PawnClass::NO_PAWN:
    // Pawns that are missing or have no instance are not counted, since they bring no class.
    case PawnClass::NO_INSTANCE: return;
    case PawnClass::UNKNOWN: return ForgetClasses();
    case PawnClass::FOUND: break;
  }
  for (CellClassCount& counted : classes) {
    // Two pawns of class A and one of class B give {A: 2, B: 1}.
    if (SameObject(counted.classObject, classObject)) {
      ++counted.entries;
      return;
    }
  }
  classes.push_back(CellClassCount{classObject, 1});
}

// A pawn without an instance may have had one when it was counted: the
// counts are dropped rather than guessed.
void CellPawnList::NoteRemoved(std::uint64_t pawn) {
  if (classesStamp == 0) return;
  if (classesStamp != PawnRegistryStamp()) return ForgetClasses();
  SquirrelObject classObject;
  switch (ClassOfPawn(pawn, classObject)) {
    case PawnClass::NO_PAWN: return;
    case PawnClass::NO_INSTANCE:
    case PawnClass::UNKNOWN: return ForgetClasses();
    case PawnClass::FOUND: break;
  }
  auto counted = std::find_if(classes.begin(), classes.end(),
                              [&classObject](const CellClassCount& c) { return SameObject(c.classObject, classObject); });
  // The class was never counted, so the counts cannot be trusted.
  if (counted == classes.end()) return ForgetClasses();
  // A count that reaches 0 is erased, so classes holds only classes that still have entries.
  if (--counted->entries == 0) classes.erase(counted);
}

void MapCell::AddPawn(int layer, std::uint64_t pawn) {
  CellPawnList& list = *SharedPawns();
  // Walks take their copy first, and the count is noted while the pawn is about to be added.
  list.BeforeChange();
  list.NoteAdded(pawn);
  auto at = std::find_if(list.entries.begin(), list.entries.end(),
                         [layer](const CellEntry& e) { return e.layer >= layer; });
  list.entries.insert(at, CellEntry{layer, pawn});
}

bool MapCell::RemovePawn(std::uint64_t pawn) {
  // A cell with no list returns without creating one.
  if (!pawns) return false;
  std::vector<CellEntry>& entries = pawns->entries;
  auto at = std::find_if(entries.begin(), entries.end(), [pawn](const CellEntry& e) { return e.pawn == pawn; });
  if (at == entries.end()) return false;
  // Walks copy their ids only when a matching entry will actually be erased.
  pawns->BeforeChange();
  entries.erase(at);
  pawns->NoteRemoved(pawn);
  return true;
}

bool MapCell::HoldsPawn(std::uint64_t pawn) const {
  return pawns && std::any_of(pawns->entries.begin(), pawns->entries.end(),
                              [pawn](const CellEntry& e) { return e.pawn == pawn; });
}

void MapCell::RotateForward() {
  if (PawnCount() < 2) return;
  pawns->BeforeChange();
  // Forward rotation turns [a, b, c] into [b, c, a]; backward rotation turns it into [c, a, b].
  // Layer order is not re-checked.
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
  // A cell with no list gives a walk that yields nothing.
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
    // While the list is unchanged, the walk reads it in place by index.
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
  // With 5 entries and next_ at 2, rest_ takes entries 2 to 4 and the walk restarts at 0 on the
  // copy.
  for (std::size_t i = next_; i < entries.size(); ++i) rest_.push_back(entries[i].pawn);
  next_ = 0;
  // Dropping the share may free the list if nothing else holds it.
  list_.reset();
}
