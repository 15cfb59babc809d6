/*
 * Implements a pawn's inventory bookkeeping, its setters that call back into the script instance,
 * its record in a pawn file and the queue of pawns waiting to be freed. A pawn lists item ids in
 * inventory_, while the pawn world records each item's single holder; AddInventory,
 * RemoveInventory and DeleteInventory keep the two in step and decide when an item is freed. Each
 * setter returns early on an unchanged value. Member lookups go through ScriptName, which builds
 * its key string once, and ClassMemberPresence, which remembers per class whether a member exists.
 */
#include "world/pawn/pawn.h"

#include "world/pawn/pawn_world.h"
#include "world/pawn/script_callback.h"

#include "core/log.h"
#include "script/class_registry.h"
#include "stream/resource.h"

#include <algorithm>
#include <vector>

namespace {

// Holds universal ids rather than pointers; the function-local static is built on first use.
std::vector<std::uint64_t>& ReleaseQueue() {
  static std::vector<std::uint64_t> queue;
  return queue;
}

}  // namespace

SquirrelObject ScriptMember(const SquirrelObject& object, const char* name) { return RawMember(object, name); }

SquirrelObject ScriptMember(const SquirrelObject& object, const ScriptName& name) {
  return RawMember(object, name.Key());
}

const SquirrelObject& ScriptName::Key() const {
  // Built on first use and kept in key_, so later lookups reuse one VM string instead of making a
  // new one on each call.
  if (key_.GetType() != OT_STRING) key_ = ScriptVM::CreateString(text_);
  return key_;
}

bool ClassHasMember(const SquirrelObject& classObject, const ScriptName& name) {
  HSQUIRRELVM v = ScriptVM::GetVMPtr();
  if (!v || classObject.GetType() != OT_CLASS) return false;
  const SquirrelObject& key = name.Key();
  // The saved top is restored on every path, so the lookup leaves the VM stack as it found it.
  const SQInteger top = sq_gettop(v);
  sq_pushobject(v, classObject.GetObjectHandle());
  sq_pushobject(v, key.GetObjectHandle());
  // On a miss sq_rawget leaves an error set in the VM; it is reset so it does not show up in a
  // later call.
  const bool present = SQ_SUCCEEDED(sq_rawget(v, -2));
  if (!present) sq_reseterror(v);
  sq_settop(v, top);
  return present;
}

bool ClassMemberPresence::MayHave(const SquirrelObject& instance) {
  HSQUIRRELVM v = ScriptVM::GetVMPtr();
  // When there is no VM, or the instance's class cannot be read, the answer is true, so a member
  // that may exist is never ruled out.
  if (!v) return true;
  const SquirrelObject& key = name_.Key();
  const SQInteger top = sq_gettop(v);
  sq_pushobject(v, instance.GetObjectHandle());
  HSQOBJECT classHandle;
  if (SQ_FAILED(sq_getclass(v, -1)) || SQ_FAILED(sq_getstackobj(v, -1, &classHandle))) {
    sq_reseterror(v);
    sq_settop(v, top);
    return true;
  }
  for (std::size_t i = 0; i < count_; ++i) {
    // Classes are matched by the identity of their handle's reference; a class seen before answers
    // from the cache without the key being pushed.
    if (known_[i].classHandle.value.ref == classHandle.value.ref) {
      sq_settop(v, top);
      return known_[i].present;
    }
  }
  sq_pushobject(v, key.GetObjectHandle());
  const bool present = SQ_SUCCEEDED(sq_rawget(v, -2));
  if (!present) sq_reseterror(v);
  sq_settop(v, top);
  // Only the first KEPT classes are cached; any class after that pays a raw get on every call.
  if (count_ < KEPT) known_[count_++] = Known{classHandle, present};
  return present;
}

Pawn::Pawn() : NativeObject(OBJECT_KIND_PAWN) {}

int Pawn::Release() {
  // The loop walks a local set, so nothing done while an item is freed can change the set being
  // iterated.
  const std::set<std::uint64_t> listed = std::move(inventory_);
  inventory_.clear();
  // An item given on to another pawn goes on with that pawn.
  for (std::uint64_t id : listed) {
    if (!ItemHeldElsewhere(FindObject(id))) FreeObjectById(id, true);
  }
  return NativeObject::Release();
}

SquirrelObject Pawn::DetachScriptInstance() {
  CallScriptCallback(GetScriptInstance(), "OnObjectReleased", "OnObjectReleased");
  return NativeObject::DetachScriptInstance();
}

void Pawn::OnPropertyChanged(int, SquirrelObject propertyClass, SquirrelObject value) {
  CallScriptCallback(GetScriptInstance(), "OnPropertyUpdated", "OnPropertyUpdated", propertyClass, value);
}

int Pawn::AddInventory(NativeObject* item) {
  if (!item) return 1;
  if (!inventory_.insert(item->GetUniversalID()).second) {
    // Listed already, but given on since (or let go by the one it was given
    // to): given here again, it is this pawn's to hold once more.
    if (!HoldsItem(item)) GetPawnWorld().setItemOwner(item, GetUniversalID());
    return 1;
  }
  GetPawnWorld().setItemOwner(item, GetUniversalID());
  CallScriptCallback(GetScriptInstance(), "OnInventoryAdded", "OnInventoryAdded", item->GetScriptInstance());
  return 0;
}

int Pawn::RemoveInventory(NativeObject* item) {
  if (!item) return 1;
  if (HoldsItem(item)) GetPawnWorld().setItemOwner(item, 0);
  // The instance is read before the erase; OnInventoryRemoved gets it after the id has left the
  // list. A pawn that never listed the item still gets the callback and 0.
  SquirrelObject instance = item->GetScriptInstance();
  inventory_.erase(item->GetUniversalID());
  CallScriptCallback(GetScriptInstance(), "OnInventoryRemoved", "OnInventoryRemoved", instance);
  return 0;
}

int Pawn::DeleteInventory(NativeObject* item) {
  // Asked after the removal: its callback may have handed the item on.
  if (RemoveInventory(item) == 0 && !ItemHeldElsewhere(item)) FreeObject(item, true);
  return 0;
}

bool Pawn::HoldsItem(const NativeObject* item) const {
  return item && GetUniversalID() != 0 && GetPawnWorld().itemOwner(item) == GetUniversalID();
}

bool Pawn::ItemHeldElsewhere(const NativeObject* item) const {
  if (!item) return false;
  const std::uint64_t owner = GetPawnWorld().itemOwner(item);
  // A holder that is gone holds nothing.
  return owner != 0 && owner != GetUniversalID() && FindPawn(owner) != nullptr;
}

int Pawn::DeleteInventoryByID(std::uint64_t id) {
  // Only a listed id reaches the item; when FindObject then finds nothing, the null item makes the
  // inner call return 1.
  return inventory_.count(id) != 0 ? DeleteInventory(FindObject(id)) : 1;
}

int Pawn::RemoveInventoryByID(std::uint64_t id) {
  return inventory_.count(id) != 0 ? RemoveInventory(FindObject(id)) : 1;
}

void Pawn::SetLightRange(int range) {
  // As in the other setters, an unchanged value returns before the callback, so scripts hear only
  // of real changes.
  if (range == lightRange_) return;
  lightRange_ = range;
  CallScriptCallback(GetScriptInstance(), "OnLightRangeUpdated", "OnLightRangeUpdated", range);
}

int Pawn::SetPosition(int x, int y) {
  if (x == position_.x && y == position_.y) return 0;
  position_.x = x;
  position_.y = y;
  CallScriptCallback(GetScriptInstance(), "OnPositionUpdated", "OnPositionUpdated", x, y);
  return 0;
}

void Pawn::SetVisibility(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  // The log keeps the name the system has always written.
  CallScriptCallback(GetScriptInstance(), "OnVisibilityUpdated", "OnVisiblityUpdated", visible);
}

void Pawn::SetState(int state) {
  if (state == state_) return;
  state_ = state;
  CallScriptCallback(GetScriptInstance(), "OnStateUpdated", "OnStateUpdated", state);
}

NativeObject* Pawn::GetMap() const { return LookUpMap(mapID_, 0); }

SquirrelObject Pawn::GetMapScriptObject() const {
  NativeObject* map = GetMap();
  return map ? map->GetScriptInstance() : SquirrelObject();
}

std::string Pawn::GetDescription() const {
  SquirrelObject instance = GetScriptInstance();
  if (instance.GetType() == OT_INSTANCE) {
    SquirrelObject text = ScriptMember(instance, "s_strDescription");
    if (text.GetType() == OT_STRING) return text.ToString();
  }
  return "unknown pawn";
}

int Pawn::Serialize(Resource& stream) {
  // Only the low 16 bits travel; reading keeps the high bits of the field.
  std::uint16_t x = static_cast<std::uint16_t>(position_.x);
  std::uint16_t y = static_cast<std::uint16_t>(position_.y);
  stream.SerializeU16(x).SerializeU16(y);
  if (stream.isLoading()) {
    // For example a field of 0x00012345 reading 0x0007 becomes 0x00010007.
    position_.x = static_cast<int>((static_cast<std::uint32_t>(position_.x) & 0xFFFF0000u) | x);
    position_.y = static_cast<int>((static_cast<std::uint32_t>(position_.y) & 0xFFFF0000u) | y);
    // The position changed without SetPosition, so the cached bounds result is marked untested and
    // no OnPositionUpdated runs.
    position_.boundsCache = Position::BOUNDS_UNTESTED;
  }
  SquirrelObject instance = GetScriptInstance();
  // The position has already been written or read when a missing instance makes this return 1.
  if (instance.GetType() != OT_INSTANCE) return 1;
  // The stream is lent to the script for this call only.
  Resource* lent = &stream;
  return CallScriptCallback(instance, "onSerialize", "onSerialize", lent) == 0 ? 0 : 1;
}

void Pawn::CallOnInitialized() { CallScriptCallback(GetScriptInstance(), "onInitialized", "onInitialized"); }

Pawn* FindPawn(std::uint64_t id) {
  NativeObject* object = FindObject(id);
  // The kind check makes a non-pawn object under that id answer none instead of being cast to a
  // pawn.
  return object && object->GetObjectKind() == OBJECT_KIND_PAWN ? static_cast<Pawn*>(object) : nullptr;
}

NativeObject* LookUpMap(int mapId, int instanceId) { return GetPawnWorld().findMap(mapId, instanceId); }

void QueuePawnRelease(Pawn* pawn) {
  if (pawn) QueuePawnReleaseById(pawn->GetUniversalID());
}

void QueuePawnReleaseById(std::uint64_t id) { ReleaseQueue().push_back(id); }

void CancelPawnRelease(std::uint64_t id) {
  std::vector<std::uint64_t>& queue = ReleaseQueue();
  // Every queued copy of the id is dropped, so a pawn queued twice is not freed by a later flush.
  queue.erase(std::remove(queue.begin(), queue.end(), id), queue.end());
}

void FlushPawnReleases() {
  std::vector<std::uint64_t> queued;
  // The queue is swapped out first, so ids queued while freeing land in the emptied queue and wait
  // for the next flush.
  queued.swap(ReleaseQueue());
  for (std::uint64_t id : queued) FreeObjectById(id, true);
}
