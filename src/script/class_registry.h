// The registry of script classes that extend the native classes, and the
// generic class functions of the runtime.
//
// Both ends of a game name a script class by a pair of small numbers: the
// native class's id (the `class` table's pkey in types.db, stamped on the
// class as "__cid") and the class's subtype within it ("__sid"). The VM start
// loads the pairs from types.db, names the root classes ("__name"), finds the
// script classes that descend two or more levels below a native class and
// stamps them. A class that extends a native class directly is not recorded.
//
// Every function works on the current VM's record (vm_registry.h). Failures
// are logged at level 0 and reported by the results stated below. Runs on the
// thread that owns the VM; no locks.
#pragma once

#include "script/binding/class_type.h"
#include "script/binding/squirrel_object.h"

#include <map>
#include <string>

// The ids scripts use for the native classes (bound as vokGraphicType ..
// vokSoundType). A game's `class` table uses these values as pkeys.
enum NATIVE_TYPE : int {
  NATIVE_GRAPHIC = 1,
  NATIVE_TILE = 2,
  NATIVE_BROADCAST = 3,
  NATIVE_MAP = 4,
  NATIVE_CREATURE = 5,
  NATIVE_PORTAL = 6,
  NATIVE_WIDGET = 7,
  NATIVE_INVENTORY = 8,
  NATIVE_PROPERTY = 9,
  NATIVE_SOUND = 10,
};

// The script class slots the registry sets.
extern const char* const CLASS_NAME_SLOT;     // "__name"
extern const char* const CLASS_ID_SLOT;       // "__cid"
extern const char* const CLASS_SUBTYPE_SLOT;  // "__sid"

// One native class of one VM.
struct NativeClassInfo {
  std::map<int, SquirrelObject> subclasses;  // subtype -> registered script class
  std::map<std::string, int> subtypes;       // script class name -> subtype, from types.db
  int pkey = 0;                              // the native class's id; 0 until loaded

  // Reads the class's pkey and its subclass rows from types.db. False after a
  // logged message when the class has no row or the subclass query fails.
  bool LoadSubclasses(const std::string& name);
  // Files a script class known to types.db under its subtype and stamps it.
  // 0 registered; 1 when cls is not a class, the subtype already has a class,
  // or the name is unknown and the class mode (GetEditorClassMode: always
  // CLASS_MODE_SKIP in the server) does not add it.
  int RegisterSubclass(const std::string& name, const SquirrelObject& cls);
  int RegisterSubclass(const std::string& name, const SquirrelObject& cls, int classMode);
  // The registered class, or a null object.
  SquirrelObject GetSubclass(int subtype) const;
  // One registered class in subtype order, each equally likely, picked with
  // draws of the subclass random source (0 .. 32767); null when none is.
  // Only the first 32768 classes can be picked.
  SquirrelObject GetRandomSubclass() const;
  // The registered class whose "__name" is name (null / 0 when none).
  SquirrelObject FindSubclassByName(const std::string& name) const;
  int GetSubtypeByName(const std::string& name) const;
};

// What RegisterSubclass does with a script class types.db does not list:
// leave it unrecorded, say so at level 1, or add it to types.db.
enum ClassMode : int { CLASS_MODE_SKIP = 0, CLASS_MODE_WARN = 1, CLASS_MODE_ADD = 2 };
// The server's mode for every class: CLASS_MODE_SKIP (only an editor adds
// classes to types.db).
int GetEditorClassMode(const SquirrelObject& cls);

// The draws GetRandomSubclass makes: 0 .. 32767, the run-time library's
// generator by default (null restores it); tests set a fixed sequence.
using SubclassRandomSource = int (*)();
void SetSubclassRandomSource(SubclassRandomSource source);
constexpr int SUBCLASS_RANDOM_RANGE = 32768;

// ---- the registry of the current VM ----
NativeClassInfo* DeclareNativeClass(const std::string& name);
// vokClass, vokTile, vokBroadcast, vokCreature, vokPortal, vokWidget,
// vokInventory, vokProperty, vokMap (vmId is the VM the caller made current).
void DeclareNativeClasses(int vmId);
NativeClassInfo* GetNativeClassInfo(const std::string& name);
std::string GetNativeClassName(int pkey);
NativeClassInfo* GetNativeClassInfoById(int pkey);
// The script class of subtype recorded under the native class name; a null
// object when either is unknown.
SquirrelObject GetNativeSubclass(const std::string& name, int subtype);

// Sets "__name" on every class of the root table to its key.
void NameRootClasses();
// NameRootClasses, then the current record's RecordScriptSubclasses.
void RecordAllScriptSubclasses();
SquirrelObject FindSubclassByName(const NativeClassInfo& info, const std::string& name);

// Shortcuts over one native class of the current VM.
NativeClassInfo* GetPropertyClassInfo();
NativeClassInfo* GetBroadcastClassInfo();
SquirrelObject CreateBroadcastInstance(int subtype);
SquirrelObject GetRandomTileClass();

// ---- class functions ----
// "__name" of a class or instance ("<null>" when it is not a string); the
// type name of any other value.
std::string GetScriptClassName(const SquirrelObject& value);
// The class of an instance; the root value named by a string; else null.
SquirrelObject GetScriptClass(const SquirrelObject& value);
SquirrelObject GetBaseClass(const SquirrelObject& cls);
// The member name of an instance (its class's members included), a class or
// a table, read raw; a null object when it has none or for any other value.
// A plain lookup that misses costs the engine a C++ exception (an instance's
// _get handler first raises a script error); this one costs neither.
SquirrelObject RawMember(const SquirrelObject& object, const char* name);
// The same under a key held as a script value (a string made once).
SquirrelObject RawMember(const SquirrelObject& object, const SquirrelObject& key);
// The string key of the table or class slot that holds value; "" when none does.
std::string FindSlotName(SquirrelObject container, const SquirrelObject& value);
bool IsInstanceOf(const SquirrelObject& instance, const SquirrelObject& cls);
// The stamped pair of a class or instance; -1 when it has none, and also when
// the class only inherited the stamp of a registered class (a class defined
// after the VM start would otherwise pass for its parent on the wire).
int GetClassId(const SquirrelObject& value);
int GetSubtypeId(const SquirrelObject& value);
// Calls the class (its constructor runs); null after a logged constructor
// error or for a value that is not a class.
SquirrelObject CreateScriptInstance(const SquirrelObject& cls);

// ---- script API ----
// vokGetClass (value [, subtype]).
SquirrelObject ScriptGetClass(HSQUIRRELVM v);

// The native types of vokClass and vokBroadcast: empty objects whose script
// subclasses the registry records under those names.
struct Serializable {
  static void RegisterScriptClass();  // vokClass
};
struct Broadcast {
  static void RegisterScriptClass();  // vokBroadcast
};
VOK_BIND_CLASS_TYPE(Serializable, "Serializable");
VOK_BIND_CLASS_TYPE(Broadcast, "vokBroadcast");
