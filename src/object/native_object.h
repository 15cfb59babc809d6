// NativeObject, the base of every native world object that scripts see as an
// instance (maps, pawns, inventory items), and the object registry that names
// each registered object by its 64-bit universal id.
//
// A native object lives as long as its script instance: the instance's
// release hook deletes it when the VM collects the instance. Freeing here
// never deletes an object; it calls OnDestroy and Release and drops the
// object's own reference to its instance. vokFreeObject only records the
// object; FlushDeferredFrees frees it in the first frame more than two
// seconds later, so script code still running keeps valid objects.
//
// The registry does not own its objects. Only the thread that owns the VM
// touches objects, the registry and the deferred frees; there are no locks.
#pragma once

#include "object/universal_id.h"
#include "script/binding/class_type.h"
#include "script/binding/squirrel_object.h"

#include <cstdint>
#include <map>

enum NativeObjectKind : int { OBJECT_KIND_MAP = 0, OBJECT_KIND_PAWN = 1, OBJECT_KIND_INVENTORY_ITEM = 3 };

class NativeObject {
 public:
  explicit NativeObject(int objectKind);
  NativeObject(const NativeObject& other) = default;
  NativeObject& operator=(const NativeObject& other) = default;
  virtual ~NativeObject() = default;

  // Properties (values by property id); see object/property.h.
  virtual SquirrelObject GetProperty(int id, SquirrelObject defaultValue);
  // 0 done (also when nothing changed), 1 when no property class has the id.
  virtual int SetProperty(int id, SquirrelObject value);
  virtual int ReservedQuery() { return 0; }
  // Empties the property map; derived classes release what they own. 0.
  virtual int Release();
  // A reference to the script instance; the object drops its own.
  virtual SquirrelObject DetachScriptInstance();
  // Calls the instance's script method OnDestroy when it is a closure.
  virtual void OnDestroy();
  // Every stored property change; the world classes override it.
  virtual void OnPropertyChanged(int id, SquirrelObject propertyClass, SquirrelObject value);

  // Finds the property class of id and calls OnPropertyChanged.
  void NotifyPropertyChanged(int id, SquirrelObject value);
  void NotifyPropertyChangedByClass(const SquirrelObject& propertyClass, SquirrelObject value);
  // True when setting failed (logged); false when done.
  bool SetPropertyByClass(const SquirrelObject& property, SquirrelObject value);
  SquirrelObject GetPropertyByClass(const SquirrelObject& property, SquirrelObject defaultValue);

  SquirrelObject GetScriptInstance() const { return scriptInstance_; }
  // The same without a reference of its own, for walks over many objects;
  // valid until the object's instance changes.
  const SquirrelObject& GetScriptInstanceRef() const { return scriptInstance_; }
  // Takes value when it is an instance; false (nothing changed) otherwise.
  bool AttachScriptInstance(const SquirrelObject& value);
  void SetUniversalID(std::uint64_t id) { universalID_ = id; }
  std::uint64_t GetUniversalID() const { return universalID_; }
  int GetObjectKind() const { return objectKind_; }
  const std::map<int, SquirrelObject>& Properties() const { return properties_; }

  // vokFetchObject, vokFreeObject and NativeObject_Base with its methods.
  static void RegisterScriptClass();

 private:
  SquirrelObject ScriptGetProperty(HSQUIRRELVM v);
  int ScriptSetProperty(HSQUIRRELVM v);
  UniversalID ScriptGetUniversalID();

  unsigned char flag_ = 0;
  SquirrelObject scriptInstance_;
  std::map<int, SquirrelObject> properties_;
  int objectKind_;
  int reserved_ = -1;
  std::uint64_t universalID_ = 0;
};

VOK_BIND_CLASS_TYPE(NativeObject, "NativeObject_Base");

// ---- the object registry ---------------------------------------------------

// A new server universal id (creation type 1) whose unique id comes from a
// 32-bit counter that starts at 1 and never hands out a value twice; after
// the last one, 0 (which RegisterObject refuses).
std::uint64_t NewServerUniversalID();

// 0 registered (the id is stored in the object), 1 refused: a null object,
// id 0, or an id in use (logged at level 0; the first registration stays).
int RegisterObject(NativeObject* object, std::uint64_t id);
NativeObject* FindObject(std::uint64_t id);
// Changes whenever a pawn joins or leaves the registry (never 0), so an
// answer kept about which pawns a set of ids names can tell it is stale.
std::uint64_t PawnRegistryStamp();
// OnDestroy, Release, optionally unregister, then drop the instance
// reference. 1 for a null object, else 0.
int FreeObject(NativeObject* object, bool unregister);
// 1 when no object has the id.
int FreeObjectById(std::uint64_t id, bool unregister);
// An instance of the class (its constructor runs) stored as its native
// object's script instance; what creation gave otherwise.
SquirrelObject CreateScriptObject(const SquirrelObject& classObject);
// Records the object for freeing; an id already waiting keeps its time.
void ScheduleObjectFree(NativeObject* object);
// Frees every recorded object whose request is more than 2.0 s old.
void FlushDeferredFrees();
// Shutdown: when frees are waiting, pauses two seconds and frees them; then
// frees every object left (with a console banner) and empties the registry.
void FreeAllObjects();
std::size_t RegisteredObjectCount();

// The clock of the deferred frees, in seconds; by default the monotonic clock
// from the first use of the registry. The pause of FreeAllObjects is made
// through pause (SQLite's sleep by default). Tests replace both.
void SetObjectRegistryClock(double (*secondsNow)(), void (*pauseMilliseconds)(int));
