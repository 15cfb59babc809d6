/*
 * Keeps a registry, for each VM, of native script classes and of the script classes that derive
 * from them, keyed by subtype numbers kept in the types database. DeclareNativeClasses makes the
 * entries and LoadAllSubclasses loads each class's key and its known subclass names. After the
 * scripts have run, RecordAllScriptSubclasses names the root classes and files each derived class
 * under its native ancestor, stamping the class id and subtype on it. Lookups go by name, id,
 * subtype or random draw; class and subtype ids count only when the registry holds that very
 * class. The helpers below work on the VM stack and always restore its top.
 */
#include "script/class_registry.h"

#include "core/log.h"
#include "db/database.h"
#include "script/binding/class_def.h"
#include "script/binding/class_type.h"
#include "script/binding/native_dispatch.h"
#include "script/binding/script_vm.h"
#include "script/binding/squirrel_error.h"
#include "script/script_errors.h"
#include "script/vm_registry.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <utility>
#include <vector>

// These are the names of the raw class slots that hold the class name, the native class key and
// the subtype.
const char* const CLASS_NAME_SLOT = "__name";
const char* const CLASS_ID_SLOT = "__cid";
const char* const CLASS_SUBTYPE_SLOT = "__sid";

namespace {

// DeclareNativeClasses makes a registry entry for each of these nine names.
const char* const NATIVE_CLASS_NAMES[] = {"vokClass", "vokTile",      "vokBroadcast", "vokCreature", "vokPortal",
                                          "vokWidget", "vokInventory", "vokProperty",  "vokMap"};

// This is the default draw source; SetSubclassRandomSource can replace it.
int DrawFromRuntimeGenerator() { return std::rand() % SUBCLASS_RANDOM_RANGE; }

SubclassRandomSource g_randomSource = &DrawFromRuntimeGenerator;

// A null result and a result carrying an error both count as failure.
bool Succeeded(const DBresultPtr& result) { return result && !result->HasError(); }

// Files the class in types.db under the native class's next free subtype, in
// one transaction; the new subtype, or -1 when any step failed.
int AddToTypesDatabase(int pkey, const std::string& name) {
  // A failed BEGIN leaves nothing to roll back.
  if (!Succeeded(QueryDatabase(DB_TYPES, "BEGIN"))) return -1;
  DBresultPtr added;
  // The steps short-circuit, so added is set only when the insert and update succeeded, and done
  // is true only with a row holding a non-null type. The subtype comes from keys.next_index, which
  // is bumped in the same transaction.
  const bool done =
      Succeeded(QueryDatabase(DB_TYPES, "INSERT INTO subclass (fkey, type, name) SELECT fkey, next_index, ? FROM keys "
                                        "WHERE fkey=?",
                              {name, pkey})) &&
      Succeeded(QueryDatabase(DB_TYPES, "UPDATE keys SET next_index=next_index+1 WHERE fkey=?", {pkey})) &&
      Succeeded(added = QueryDatabase(DB_TYPES, "SELECT type FROM subclass WHERE fkey=? AND name=?", {pkey, name})) &&
      added->GetRowCount() > 0 && added->GetString(0, 0) != nullptr;
  // Any failed step, including COMMIT, ends in ROLLBACK and -1.
  if (done && Succeeded(QueryDatabase(DB_TYPES, "COMMIT"))) return added->GetInt(0, 0);
  QueryDatabase(DB_TYPES, "ROLLBACK");
  return -1;
}

// This is a snapshot of the root table's key/value pairs, so callers may set slots while looping
// over it.
std::vector<std::pair<SquirrelObject, SquirrelObject>> RootSlots() { return CollectSlots(ScriptVM::GetRootTable()); }

// The name a class is filed by: its "__name", or else its root-table key. A
// class that had instances before the names were given (a native class, once
// any of its subclasses was instantiated during init.nut) cannot take the
// slot, and would otherwise hide every class below it.
std::string ClassNameForWalk(const SquirrelObject& cls) {
  // GetScriptClassName gives "<null>" when no string "__name" is set; the root key is used then,
  // unless the class is not found in root.
  const std::string name = GetScriptClassName(cls);
  if (name != "<null>") return name;
  const std::string rootName = FindSlotName(ScriptVM::GetRootTable(), cls);
  return rootName.empty() ? name : rootName;
}

// Raw sets on a class; the VM refuses them once the class has instances.
void StampClass(SquirrelObject cls, SQInteger cid, SQInteger sid, const std::string& name) {
  // When the id cannot be set, the subtype is not tried; either failure is logged as a warning and
  // the class stays unstamped.
  if (!cls.SetValue(CLASS_ID_SLOT, cid) || !cls.SetValue(CLASS_SUBTYPE_SLOT, sid)) {
    WriteProgramLog("Warning: The script class '" + name + "' already has instances and cannot be registered",
                    LOG_WARNING, false);
  }
}

int SlotInteger(const SquirrelObject& value, const char* slot) {
  // Anything but a class or instance gives -1, as does a slot that is missing or not an integer.
  if (value.GetType() != OT_CLASS && value.GetType() != OT_INSTANCE) return -1;
  // The ids of every class that the registry never stamped (a game's Player
  // class among them) are looked up for each pawn record sent.
  const SquirrelObject stamp = RawMember(value, slot);
  return stamp.GetType() == OT_INTEGER ? stamp.ToInteger() : -1;
}

// The class a class or instance stands for.
SquirrelObject ClassOf(const SquirrelObject& value) {
  // A class is returned as it is; any other type goes through GetScriptClass, which gives a null
  // object for it.
  return value.GetType() == OT_INSTANCE ? GetScriptClass(value) : value;
}

// True when the registry holds this very class under its stamped pair.
bool HoldsOwnStamp(const SquirrelObject& value) {
  // A class that reads the same slots without being the filed class, such as one derived from it,
  // gets false here, so it never reports another class's ids.
  const int cid = SlotInteger(value, CLASS_ID_SLOT);
  const int sid = SlotInteger(value, CLASS_SUBTYPE_SLOT);
  const NativeClassInfo* info = cid >= 0 ? GetNativeClassInfoById(cid) : nullptr;
  return info != nullptr && info->GetSubclass(sid).SameHandle(ClassOf(value));
}

}  // namespace

// ---------------------------------------------------------------- NativeClassInfo

bool NativeClassInfo::LoadSubclasses(const std::string& name) {
  // A class missing from the class table, or a failed query, returns false and leaves pkey
  // unchanged.
  DBresultPtr classRow = QueryDatabase(DB_TYPES, "SELECT pkey FROM class WHERE name=? LIMIT 1", {name});
  if (!classRow || classRow->HasError() || classRow->GetRowCount() < 1) {
    WriteProgramLog("The class '" + name + "' could not be found in the types database", LOG_INFO, false);
    return false;
  }
  // The pkey-to-name pair is also filed on the current VM struct so that GetNativeClassInfoById
  // can map stamped ids back to this entry.
  pkey = classRow->GetInt(0, 0);
  if (VMStruct* record = GetCurrentVMStruct()) record->classNames.emplace(pkey, name);
  DBresultPtr rows = QueryDatabase(DB_TYPES, "SELECT name, type FROM subclass WHERE fkey=? ORDER BY type", {pkey});
  if (!rows || rows->HasError()) {
    WriteProgramLog("Error encountered while fetching subclass items for class: " + name, LOG_INFO, false);
    return false;
  }
  // An empty subclass list is only logged; loading still succeeds.
  if (rows->GetRowCount() < 1) {
    WriteProgramLog("Warning: No subclasses exist for class '" + name + "'", LOG_INFO, false);
  }
  for (int row = 0; row < rows->GetRowCount(); ++row) {
    const char* subclassName = rows->GetString(row, 0);
    // Rows with a null name are skipped; for a duplicate name the first row, the lowest type, is
    // kept.
    if (subclassName) subtypes.emplace(subclassName, rows->GetInt(row, 1));
  }
  return true;
}

int NativeClassInfo::RegisterSubclass(const std::string& name, const SquirrelObject& cls) {
  // The mode comes from GetEditorClassMode, which gives CLASS_MODE_SKIP for every class.
  return RegisterSubclass(name, cls, GetEditorClassMode(cls));
}

// Returns 0 once the class is filed and stamped, and 1 when cls is not a class, its subtype
// already holds a class, or the name is unknown and not added.
int NativeClassInfo::RegisterSubclass(const std::string& name, const SquirrelObject& cls, int classMode) {
  if (cls.GetType() != OT_CLASS) return 1;
  auto known = subtypes.find(name);
  if (known != subtypes.end()) {
    // The first class filed under a subtype wins; a later one is refused and left unstamped.
    if (!subclasses.emplace(known->second, cls).second) return 1;
    StampClass(cls, pkey, known->second, name);
    return 0;
  }
  if (classMode == CLASS_MODE_WARN) {
    WriteProgramLog("Encountered script class '" + name + "' not saved in the types database. Registration skipped. ",
                    LOG_WARNING, false);
  }
  // Only CLASS_MODE_ADD goes on to add an unknown name to the database.
  if (classMode != CLASS_MODE_ADD) return 1;
  const int subtype = AddToTypesDatabase(pkey, name);
  if (subtype < 0) {
    WriteProgramLog("Error: Failed to add '" + name + "' to the types database", LOG_INFO, false);
    return 1;
  }
  subtypes.emplace(name, subtype);
  // The name is now in subtypes, so this call takes the known-name path above and does not recurse
  // again.
  return RegisterSubclass(name, cls, classMode);
}

SquirrelObject NativeClassInfo::GetSubclass(int subtype) const {
  auto it = subclasses.find(subtype);
  // An unknown subtype gives a null object.
  return it == subclasses.end() ? SquirrelObject() : it->second;
}

// Draws are spread over the classes in equal steps and a draw past the last
// whole step is drawn again, so every class is equally likely.
SquirrelObject NativeClassInfo::GetRandomSubclass() const {
  if (subclasses.empty()) return SquirrelObject();
  // The count is capped at the range, so every position can be reached and step is at least 1. As
  // an example, a range of 16 and 3 classes give step 5; draws 0 to 14 map to positions 0 to 2,
  // and draw 15 gives 3, which is drawn again.
  const int count = static_cast<int>(std::min<std::size_t>(subclasses.size(), SUBCLASS_RANDOM_RANGE));
  const int step = SUBCLASS_RANDOM_RANGE / count;
  int position = count;
  while (position >= count) position = (g_randomSource() & (SUBCLASS_RANDOM_RANGE - 1)) / step;
  // The map is ordered by subtype, so position counts classes in rising subtype order.
  auto it = subclasses.begin();
  std::advance(it, position);
  return it->second;
}

SquirrelObject NativeClassInfo::FindSubclassByName(const std::string& name) const {
  return ::FindSubclassByName(*this, name);
}

// The first class in subtype order whose "__name" matches wins; 0 is returned when none matches.
int NativeClassInfo::GetSubtypeByName(const std::string& name) const {
  for (const auto& [subtype, cls] : subclasses) {
    if (GetScriptClassName(cls) == name) return subtype;
  }
  return 0;
}

SquirrelObject FindSubclassByName(const NativeClassInfo& info, const std::string& name) {
  for (const auto& entry : info.subclasses) {
    if (GetScriptClassName(entry.second) == name) return entry.second;
  }
  return SquirrelObject();
}

// The parameter is ignored and every class gets CLASS_MODE_SKIP.
int GetEditorClassMode(const SquirrelObject&) { return CLASS_MODE_SKIP; }

void SetSubclassRandomSource(SubclassRandomSource source) {
  // A null source restores the default draw.
  g_randomSource = source ? source : &DrawFromRuntimeGenerator;
}

// ---------------------------------------------------------------- VMStruct

bool VMStruct::LoadAllSubclasses() {
  // Stops at the first native class that fails to load, so later classes stay unloaded.
  for (auto& [name, info] : nativeClasses) {
    if (!info.LoadSubclasses(name)) return false;
  }
  return true;
}

void VMStruct::RecordScriptSubclasses() {
  for (const auto& [key, value] : RootSlots()) {
    // Non-string keys are skipped; a value that is not a class gets a null base, and the walk does
    // nothing for it.
    if (key.GetType() != OT_STRING) continue;
    RecordScriptSubclass(key.ToString(), value, GetBaseClass(value));
  }
}

void VMStruct::RecordScriptSubclass(const std::string& name, const SquirrelObject& cls, SquirrelObject base) {
  // Each step looks up the class above base by its walk name, and the first one naming a native
  // class gets cls. The walk ends, with nothing filed, when the chain runs out of classes.
  while (base.GetType() == OT_CLASS) {
    SquirrelObject above = GetBaseClass(base);
    if (above.GetType() != OT_CLASS) return;
    auto native = nativeClasses.find(ClassNameForWalk(above));
    if (native != nativeClasses.end()) {
      native->second.RegisterSubclass(name, cls);
      return;
    }
    base = above;
  }
}

// ---------------------------------------------------------------- registry

NativeClassInfo* DeclareNativeClass(const std::string& name) {
  VMStruct* record = GetCurrentVMStruct();
  // operator[] makes the entry on first use, so declaring a name twice gives the same entry;
  // without a current VM struct it gives null.
  return record ? &record->nativeClasses[name] : nullptr;
}

SquirrelObject GetNativeSubclass(const std::string& name, int subtype) {
  const NativeClassInfo* record = GetNativeClassInfo(name);
  return record ? record->GetSubclass(subtype) : SquirrelObject();
}

// The integer argument is not used.
void DeclareNativeClasses(int) {
  for (const char* name : NATIVE_CLASS_NAMES) DeclareNativeClass(name);
}

NativeClassInfo* GetNativeClassInfo(const std::string& name) {
  VMStruct* record = GetCurrentVMStruct();
  if (!record) return nullptr;
  auto it = record->nativeClasses.find(name);
  return it == record->nativeClasses.end() ? nullptr : &it->second;
}

std::string GetNativeClassName(int pkey) {
  VMStruct* record = GetCurrentVMStruct();
  if (!record) return std::string();
  auto it = record->classNames.find(pkey);
  return it == record->classNames.end() ? std::string() : it->second;
}

// This goes through the pkey-to-name map that LoadSubclasses fills, then looks the name up.
NativeClassInfo* GetNativeClassInfoById(int pkey) { return GetNativeClassInfo(GetNativeClassName(pkey)); }

// Every class held in root gets its root key as "__name". A class held under two keys ends with
// the later key in slot order, and a class that already has instances refuses the set.
void NameRootClasses() {
  for (auto& [key, value] : RootSlots()) {
    if (value.GetType() == OT_CLASS) value.SetValue(CLASS_NAME_SLOT, key);
  }
}

// Names are set first because the walk and the name lookups read "__name".
void RecordAllScriptSubclasses() {
  NameRootClasses();
  if (VMStruct* record = GetCurrentVMStruct()) record->RecordScriptSubclasses();
}

NativeClassInfo* GetPropertyClassInfo() { return GetNativeClassInfo("vokProperty"); }
NativeClassInfo* GetBroadcastClassInfo() { return GetNativeClassInfo("vokBroadcast"); }

SquirrelObject CreateBroadcastInstance(int subtype) {
  NativeClassInfo* info = GetBroadcastClassInfo();
  // A missing broadcast entry or an unfiled subtype gives a null object; CreateScriptInstance then
  // refuses it.
  return info ? CreateScriptInstance(info->GetSubclass(subtype)) : SquirrelObject();
}

SquirrelObject GetRandomTileClass() {
  NativeClassInfo* info = GetNativeClassInfo("vokTile");
  return info ? info->GetRandomSubclass() : SquirrelObject();
}

// ---------------------------------------------------------------- class functions

namespace {

// The member of object under the key that pushKey pushes, or a null object.
template <typename PushKey>
SquirrelObject RawMemberByKey(const SquirrelObject& object, PushKey pushKey) {
  SquirrelObject member;
  HSQUIRRELVM v = ScriptVM::GetVMPtr();
  const SQObjectType type = object.GetType();
  // Only instances, classes and tables are looked into; anything else, or no VM, gives a null
  // object.
  if (!v || (type != OT_INSTANCE && type != OT_CLASS && type != OT_TABLE)) return member;
  const SQInteger top = sq_gettop(v);
  sq_pushobject(v, object.GetObjectHandle());
  pushKey(v);
  // A raw get skips delegates and _get, and a miss has its error cleared so no error is left
  // behind.
  if (SQ_SUCCEEDED(sq_rawget(v, -2))) {
    member.AttachToStack(-1);
  } else {
    sq_reseterror(v);
  }
  sq_settop(v, top);
  return member;
}

}  // namespace

SquirrelObject RawMember(const SquirrelObject& object, const char* name) {
  return RawMemberByKey(object, [name](HSQUIRRELVM v) { sq_pushstring(v, name, -1); });
}

SquirrelObject RawMember(const SquirrelObject& object, const SquirrelObject& key) {
  return RawMemberByKey(object, [&key](HSQUIRRELVM v) { sq_pushobject(v, key.GetObjectHandle()); });
}

std::string FindSlotName(SquirrelObject container, const SquirrelObject& value) {
  // The first string key whose slot is this very object wins; no match gives an empty name.
  for (const auto& [key, slot] : CollectSlots(container)) {
    if (key.GetType() == OT_STRING && slot.SameHandle(value)) return key.ToString();
  }
  return std::string();
}

std::string GetScriptClassName(const SquirrelObject& value) {
  // A value other than a class or instance is described by its script type name instead.
  if (value.GetType() != OT_CLASS && value.GetType() != OT_INSTANCE) return ScriptTypeName(value);
  SquirrelObject name = value.GetValue(CLASS_NAME_SLOT);
  return name.GetType() == OT_STRING ? name.ToString() : "<null>";
}

SquirrelObject GetScriptClass(const SquirrelObject& value) {
  // A string is looked up by name in the root table, not only among classes.
  if (value.GetType() == OT_STRING) return ScriptVM::GetRootTable().GetValue(value.ToString());
  HSQUIRRELVM v = ScriptVM::GetVMPtr();
  if (!v || value.GetType() != OT_INSTANCE) return SquirrelObject();
  const SQInteger top = sq_gettop(v);
  sq_pushobject(v, value.GetObjectHandle());
  SquirrelObject cls;
  // A failed class lookup leaves cls null; the top is restored either way.
  if (SQ_SUCCEEDED(sq_getclass(v, -1))) cls.AttachToStack(-1);
  sq_settop(v, top);
  return cls;
}

SquirrelObject GetBaseClass(const SquirrelObject& cls) {
  if (cls.GetType() != OT_CLASS) return SquirrelObject();
  SquirrelObject base = cls.GetBase();
  // A class without a base gives a null object.
  return base.GetType() == OT_CLASS ? base : SquirrelObject();
}

bool IsInstanceOf(const SquirrelObject& instance, const SquirrelObject& cls) {
  HSQUIRRELVM v = ScriptVM::GetVMPtr();
  // Anything but an instance and a class gives false without touching the stack.
  if (!v || instance.GetType() != OT_INSTANCE || cls.GetType() != OT_CLASS) return false;
  const SQInteger top = sq_gettop(v);
  sq_pushobject(v, cls.GetObjectHandle());
  sq_pushobject(v, instance.GetObjectHandle());
  const bool result = sq_instanceof(v) == SQTrue;
  sq_settop(v, top);
  return result;
}

int GetClassId(const SquirrelObject& value) {
  // Gives -1 unless the registry holds this class under its own stamp.
  return HoldsOwnStamp(value) ? SlotInteger(value, CLASS_ID_SLOT) : -1;
}

int GetSubtypeId(const SquirrelObject& value) {
  return HoldsOwnStamp(value) ? SlotInteger(value, CLASS_SUBTYPE_SLOT) : -1;
}

SquirrelObject CreateScriptInstance(const SquirrelObject& cls) {
  HSQUIRRELVM v = ScriptVM::GetVMPtr();
  if (!v || cls.GetType() != OT_CLASS) return SquirrelObject();
  const SQInteger top = sq_gettop(v);
  sq_pushobject(v, cls.GetObjectHandle());
  sq_pushroottable(v);
  SquirrelObject instance;
  // The class is called with the root table as its this-object and no further arguments; a failing
  // constructor is logged and gives a null object.
  if (SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQTrue))) {
    instance.AttachToStack(-1);
  } else {
    WriteProgramLog(LastErrorText(v), LOG_INFO, false);
  }
  sq_settop(v, top);
  return instance;
}

// ---------------------------------------------------------------- script API

SquirrelObject ScriptGetClass(HSQUIRRELVM v) {
  const SQInteger top = sq_gettop(v);
  // Position 1 is the this-object, so at least one argument means a top of 2.
  if (top < 2) {
    WriteProgramLog("Error: script::GetClass expects at least one parameter", LOG_ERROR, false);
    return SquirrelObject();
  }
  SquirrelObject value;
  value.AttachToStack(2);
  if (value.GetType() == OT_INSTANCE || value.GetType() == OT_STRING) return GetScriptClass(value);
  if (value.GetType() == OT_INTEGER) {
    SQInteger subtype = 0;
    // The subtype at position 3 is optional; when it is missing or not an integer it stays 0.
    if (top >= 3) sq_getinteger(v, 3, &subtype);
    NativeClassInfo* info = GetNativeClassInfoById(value.ToInteger());
    // An unknown class id or an unfiled subtype gives a null object.
    return info ? info->GetSubclass(subtype) : SquirrelObject();
  }
  WriteProgramLog("Error: script::GetClass provided unexpected parameter type", LOG_ERROR, false);
  return SquirrelObject();
}

// The holder is made only for its constructor, which binds the class under its script name;
// nothing further is bound here.
void Serializable::RegisterScriptClass() { ClassDef<Serializable> def("vokClass"); }

void Broadcast::RegisterScriptClass() { ClassDef<Broadcast> def("vokBroadcast"); }
