// The script-value slots of ResourceLoader: reading the tagged form back,
// bounded by the bytes that are there.
#include "stream/resource.h"

#include "object/class_directory.h"
#include "script/binding/script_vm.h"

#include <algorithm>
#include <string>

namespace {

// The fewest bytes one element of a container takes: its tag (arrays, member
// lists), or the tags of key and value (tables).
constexpr std::uint32_t MIN_ELEMENT_BYTES = 4;
constexpr std::uint32_t MIN_PAIR_BYTES = 8;

// The root classes a client's value may not instantiate, with everything
// that extends them: the world's objects are made by the server alone.
constexpr const char* WORLD_CLASS_NAMES[] = {"vokMap",       "vokCreature", "vokPortal",
                                             "vokWidget",    "vokInventory", "vokTile",
                                             "vokProperty",  "Player",      "NativeObject_Base"};

// Counts the nesting of a container being read. The outermost container of
// a value starts the value's budget: the bytes left then are all its
// elements, at every level together, can have.
class DepthGuard {
 public:
  DepthGuard(int& depth, std::uint32_t& budget, std::uint32_t bytesLeft) : depth_(depth) {
    if (depth_ == 0) budget = bytesLeft;
    ++depth_;
  }
  ~DepthGuard() { --depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  bool TooDeep() const { return depth_ > MAX_VALUE_DEPTH; }

 private:
  int& depth_;
};

}  // namespace

SquirrelObject Resource::ReadTaggedValue() {
  if (!isLoading()) return SquirrelObject();
  auto& loader = static_cast<ResourceLoader&>(*this);
  return loader.ReadTagged();
}

SquirrelObject ResourceLoader::ReadTagged() { return ReadValueOfTag(ReadTag()); }

namespace {

// The tags whose records carry a value to read.
bool CarriesValue(std::uint32_t tag) {
  switch (tag) {
    case TAG_NULL:
    case TAG_BOOL:
    case TAG_INTEGER:
    case TAG_FLOAT:
    case TAG_STRING:
    case TAG_ARRAY:
    case TAG_CLASS:
    case TAG_TABLE:
    case TAG_INSTANCE: return true;
    default: return false;
  }
}

}  // namespace

SquirrelObject ResourceLoader::ReadValueOfTag(std::uint32_t tag) {
  switch (tag) {
    case TAG_NULL: return SerializeNull(SquirrelObject());
    case TAG_BOOL: return serializeBool(SquirrelObject());
    case TAG_INTEGER: return serializeInt(SquirrelObject());
    case TAG_FLOAT: return serializeFloat(SquirrelObject());
    case TAG_STRING: return serializeString(SquirrelObject());
    case TAG_ARRAY: return SerializeArray(SquirrelObject());
    case TAG_CLASS: return SerializeClassRef(SquirrelObject());
    case TAG_TABLE: return SerializeTable(SquirrelObject());
    case TAG_INSTANCE: return SerializeInstance(SquirrelObject());
    default: return SquirrelObject();
  }
}

void ResourceLoader::EndValue() { read_ = buffer_ + size_; }

SquirrelObject ResourceLoader::SerializeNull(const SquirrelObject&) { return SquirrelObject(); }

SquirrelObject ResourceLoader::serializeBool(const SquirrelObject&) {
  bool value = false;
  SerializeNativeBool(value);
  return SquirrelObject(value);
}

SquirrelObject ResourceLoader::serializeInt(const SquirrelObject&) {
  std::uint32_t value = 0;
  SerializeU32(value);
  return SquirrelObject(static_cast<int>(value));
}

SquirrelObject ResourceLoader::serializeFloat(const SquirrelObject&) {
  float value = 0.0f;
  SerializeNativeFloat(value);
  return SquirrelObject(value);
}

SquirrelObject ResourceLoader::serializeString(const SquirrelObject&) {
  std::string value;
  SerializeStdString(value);
  return SquirrelObject(value.c_str());
}

// Both ids are always consumed.
SquirrelObject ResourceLoader::SerializeClassRef(const SquirrelObject&) {
  std::uint32_t classId = 0;
  std::uint32_t subtypeId = 0;
  SerializeU32(classId).SerializeU32(subtypeId);
  SquirrelObject found =
      GetClassDirectory().classById(static_cast<int>(classId), static_cast<int>(subtypeId));
  return found.GetType() == OT_CLASS ? found : SquirrelObject();
}

// Each element needs at least minBytesEach bytes of its own, so the counts of
// one value, summed over all its containers, never claim more slots than its
// bytes could fill.
bool ResourceLoader::ReadCount(std::uint32_t& count, std::uint32_t minBytesEach, bool tooDeep) {
  SerializeU32(count);
  const std::uint32_t bytesForElements = std::min(Remaining(), elementBudget_);
  if (!tooDeep && count <= bytesForElements / minBytesEach) {
    elementBudget_ -= count * minBytesEach;
    return true;
  }
  EndValue();
  return false;
}

SquirrelObject ResourceLoader::SerializeArray(const SquirrelObject&) {
  DepthGuard depth(depth_, elementBudget_, Remaining());
  std::uint32_t count = 0;
  if (!ReadCount(count, MIN_ELEMENT_BYTES, depth.TooDeep())) return SquirrelObject();
  SquirrelObject array = ScriptVM::CreateArray(static_cast<SQInteger>(count));
  for (std::uint32_t i = 0; i < count && !Exhausted(); ++i) {
    const std::uint32_t tag = ReadTag();
    array.SetValue(static_cast<SQInteger>(i), tag == 0 ? SquirrelObject(0) : ReadValueOfTag(tag));
  }
  return array;
}

SquirrelObject ResourceLoader::SerializeTable(const SquirrelObject&) {
  DepthGuard depth(depth_, elementBudget_, Remaining());
  std::uint32_t count = 0;
  if (!ReadCount(count, MIN_PAIR_BYTES, depth.TooDeep())) return SquirrelObject();
  SquirrelObject table = ScriptVM::CreateTable();
  for (std::uint32_t i = 0; i < count && !Exhausted(); ++i) {
    SquirrelObject key = ReadTagged();
    SquirrelObject value = ReadTagged();
    if (!key.IsNull()) table.SetValue(key, value);
  }
  return table;
}

// An instance of a class this server does not know (or cannot create) reads
// as null; its member records are read through without constructing anything.
SquirrelObject ResourceLoader::SerializeInstance(const SquirrelObject&) {
  DepthGuard depth(depth_, elementBudget_, Remaining());
  const SquirrelObject classObject = SerializeClassRef(SquirrelObject());
  if (depth.TooDeep()) {
    EndValue();
    return SquirrelObject();
  }
  SquirrelObject instance;
  if (skipping_ == 0 && IsRefusedClass(classObject)) {
    if (refusedClass_.empty()) refusedClass_ = ScriptClassNameOf(classObject);
  } else if (skipping_ == 0 && classObject.GetType() == OT_CLASS) {
    instance = GetClassDirectory().createInstance(classObject);
    if (instance.GetType() != OT_INSTANCE) instance.Reset();
  }
  if (instance.IsNull()) ++skipping_;
  ReadMembers(instance);
  if (instance.IsNull()) --skipping_;
  return instance;
}

void ResourceLoader::AcceptClientValuesOnly() {
  refusedClasses_.clear();
  const SquirrelObject root = ScriptVM::GetRootTable();
  for (const char* name : WORLD_CLASS_NAMES) {
    SquirrelObject found = root.GetValue(name);
    if (found.GetType() == OT_CLASS) refusedClasses_.push_back(found);
  }
}

bool ResourceLoader::IsRefusedClass(const SquirrelObject& classObject) const {
  if (refusedClasses_.empty() || classObject.GetType() != OT_CLASS) return false;
  for (SquirrelObject walk = classObject; walk.GetType() == OT_CLASS; walk = walk.GetBase()) {
    for (const SquirrelObject& refused : refusedClasses_) {
      if (walk.SameHandle(refused)) return true;
    }
  }
  return false;
}

void ResourceLoader::ReadMembers(SquirrelObject& instance) {
  while (true) {
    const std::uint32_t tag = ReadTag();
    if (tag == 0 || Exhausted()) return;
    std::string name;
    SerializeStdString(name);
    // A closure or an unknown tag has no value: the member keeps its own.
    if (!CarriesValue(tag)) continue;
    SquirrelObject value = ReadValueOfTag(tag);
    // A raw set: only fields take it; a method, static or unknown name drops it.
    if (!instance.IsNull()) instance.SetValue(name.c_str(), value);
  }
}
