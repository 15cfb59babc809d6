// The script-value slots of ResourceSaver: the tagged form of script values.
// A value is written only until the data passes the saver's largest size, so
// a value of shared parts (an array holding one array twice, nested twenty
// deep) costs no more than that size to refuse.
#include "stream/resource.h"

#include "object/class_directory.h"
#include "script/binding/script_vm.h"
#include "script/script_errors.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

bool IsContainer(SQObjectType type) { return type == OT_ARRAY || type == OT_TABLE || type == OT_INSTANCE; }

const void* Identity(const SquirrelObject& value) { return value.GetObjectHandle().value.ref; }

// Instance members that are never written.
bool SkippedMemberName(const char* name) {
  if (!name) return true;
  return std::strcmp(name, "constructor") == 0 || std::strcmp(name, "equals") == 0 ||
         std::strncmp(name, "__", 2) == 0;
}

using Slots = std::vector<std::pair<SquirrelObject, SquirrelObject>>;

// The names of the members an instance of the class writes, in the class's
// slot order.
std::vector<std::string> MemberNames(SquirrelObject classObject) {
  std::vector<std::string> names;
  if (!classObject.StartIteration()) return names;
  SquirrelObject key;
  SquirrelObject value;
  while (classObject.NextSlot(key, value)) {
    if (!SkippedMemberName(key.ToString())) names.emplace_back(key.ToString());
  }
  classObject.EndIteration();
  return names;
}

// Marks a container as being written for the life of the guard.
class WritingGuard {
 public:
  WritingGuard(std::vector<const void*>& writing, const SquirrelObject& value) : writing_(writing) {
    writing_.push_back(Identity(value));
  }
  ~WritingGuard() { writing_.pop_back(); }
  WritingGuard(const WritingGuard&) = delete;
  WritingGuard& operator=(const WritingGuard&) = delete;

 private:
  std::vector<const void*>& writing_;
};

}  // namespace

std::uint32_t ResourceSaver::TagForWriting(SquirrelObject& value) const {
  if (IsContainer(value.GetType())) {
    const bool repeated = std::find(writing_.begin(), writing_.end(), Identity(value)) != writing_.end();
    if (repeated || writing_.size() >= static_cast<std::size_t>(MAX_VALUE_DEPTH)) value.Reset();
  }
  return TagOf(value);
}

void ResourceSaver::WriteTaggedElement(const SquirrelObject& value) {
  if (PastMaxSize()) return;
  SquirrelObject written = value;
  WriteU32(TagForWriting(written));
  serialize(written);
}

void ResourceSaver::WriteTaggedValue(const SquirrelObject& value) { WriteTaggedElement(value); }

SquirrelObject ResourceSaver::SerializeNull(const SquirrelObject&) { return SquirrelObject(); }

SquirrelObject ResourceSaver::serializeBool(const SquirrelObject& value) {
  const bool truth = value.ToBool();
  WriteU8(truth ? 1 : 0);
  return SquirrelObject(truth);
}

SquirrelObject ResourceSaver::serializeInt(const SquirrelObject& value) {
  const int number = static_cast<int>(value.ToInteger());
  WriteU32(static_cast<std::uint32_t>(number));
  return SquirrelObject(number);
}

SquirrelObject ResourceSaver::serializeFloat(const SquirrelObject& value) {
  float number = static_cast<float>(value.ToFloat());
  SerializeNativeFloat(number);
  return SquirrelObject(number);
}

// A value that is not a string is written as its text form.
SquirrelObject ResourceSaver::serializeString(const SquirrelObject& value) {
  const std::string text = value.ToString() ? std::string(value.ToString()) : ScriptValueToString(value);
  WriteCString(text.c_str());
  return SquirrelObject(text.c_str());
}

// The directory's ids, not the slots: a class defined after the VM start
// carries its parent's slots, and a receiver would build the parent.
SquirrelObject ResourceSaver::SerializeClassRef(const SquirrelObject& value) {
  WriteU32(static_cast<std::uint32_t>(ClassIdOf(value)));
  WriteU32(static_cast<std::uint32_t>(SubtypeIdOf(value)));
  return value;
}

SquirrelObject ResourceSaver::SerializeArray(const SquirrelObject& value) {
  if (value.GetType() != OT_ARRAY) return SquirrelObject();
  WritingGuard guard(writing_, value);
  const SQInteger length = value.Len();
  WriteU32(static_cast<std::uint32_t>(length));
  for (SQInteger i = 0; i < length && !PastMaxSize(); ++i) WriteTaggedElement(value.GetValue(i));
  return value;
}

SquirrelObject ResourceSaver::SerializeTable(const SquirrelObject& value) {
  if (value.GetType() != OT_TABLE) return SquirrelObject();
  WritingGuard guard(writing_, value);
  // Collected first, so the writes never run inside an iteration.
  const Slots pairs = CollectSlots(value);
  WriteU32(static_cast<std::uint32_t>(pairs.size()));
  for (const auto& pair : pairs) {
    if (PastMaxSize()) break;
    WriteTaggedElement(pair.first);
    WriteTaggedElement(pair.second);
  }
  return value;
}

SquirrelObject ResourceSaver::SerializeInstance(const SquirrelObject& value) {
  const SquirrelObject classObject = ClassOfInstance(value);
  if (classObject.GetType() != OT_CLASS) return value;
  WritingGuard guard(writing_, value);
  SerializeClassRef(classObject);
  for (const std::string& name : MemberNames(classObject)) {
    if (PastMaxSize()) return value;
    SquirrelObject member = value.GetValue(name.c_str());
    WriteU32(TagForWriting(member));
    WriteCString(name.c_str());
    serialize(member);
  }
  WriteU32(0);
  return value;
}
