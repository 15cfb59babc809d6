/*
 * Keeps a map from 64-bit universal id to NativeObject, a second map of pending free requests
 * stamped with their request time, and the script functions that fetch and schedule objects by id.
 * RegisterObject adds objects. FreeObject runs OnDestroy, releases the properties, unregisters the
 * object and drops its instance reference, in that order. FlushDeferredFrees turns requests older
 * than the delay into FreeObject calls, and FreeAllObjects drains both maps at shutdown. Pawn
 * registry changes bump a stamp, and the clock and pause are function pointers tests can replace.
 */
#include "object/native_object.h"

#include "core/log.h"
#include "object/class_directory.h"
#include "script/binding/binding.h"
#include "script/script_errors.h"
#include "platform/console.h"

#include <sqlite3.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

// Deferred frees are due strictly after this many seconds.
constexpr double DEFERRED_FREE_DELAY = 2.0;
constexpr int SHUTDOWN_FREE_PAUSE_MS = 2000;

double SecondsSinceFirstUse() {
  static const auto start = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
void SqlitePause(int ms) { sqlite3_sleep(ms); }

double (*g_now)() = &SecondsSinceFirstUse;
void (*g_pause)(int) = &SqlitePause;

std::map<std::uint64_t, NativeObject*>& Registry() {
  static std::map<std::uint64_t, NativeObject*> registry;
  return registry;
}
std::map<std::uint64_t, double>& DeferredFrees() {
  static std::map<std::uint64_t, double> frees;
  return frees;
}
std::uint32_t g_lastUniqueId = 0;
// Starts at 1 and is only ever increased.
std::uint64_t g_pawnRegistryStamp = 1;

void NotePawnRegistryChange(const NativeObject& object) {
  // Only pawns bump the stamp; maps and items join and leave without making kept pawn answers
  // stale.
  if (object.GetObjectKind() == OBJECT_KIND_PAWN) ++g_pawnRegistryStamp;
}

// ---- script API ----

// An integer is the 64-bit id sign-extended; a vokUniversalID its value; an
// instance of another class raises; anything else is id 0.
SquirrelObject FetchObject(HSQUIRRELVM v) {
  StackArgs args(v);
  std::uint64_t id = 0;
  if (args.TypeAt(2) == OT_INTEGER) {
    // Example: script integer -1 becomes id 0xFFFFFFFFFFFFFFFF.
    id = static_cast<std::uint64_t>(static_cast<std::int64_t>(args.IntAt(2)));
  } else if (args.TypeAt(2) == OT_INSTANCE) {
    id = GetInstance<UniversalID>(v, 2)->Value();
  }
  NativeObject* object = FindObject(id);
  // An unknown id gives null, and so does 0, since RegisterObject refuses id 0.
  return object ? object->GetScriptInstance() : SquirrelObject();
}

void FreeObjectLater(HSQUIRRELVM v) {
  StackArgs args(v);
  if (args.TypeAt(2) != OT_INSTANCE) return;
  // Only records the request, so the object stays usable for the rest of the running script.
  ScheduleObjectFree(GetInstance<NativeObject>(v, 2));
}

}  // namespace

// ---- NativeObject ----

// GetProperty(property [, default]); no argument gives null.
SquirrelObject NativeObject::ScriptGetProperty(HSQUIRRELVM v) {
  StackArgs args(v);
  if (args.Count() < 2) return SquirrelObject();
  SquirrelObject defaultValue;
  if (args.Count() >= 3) defaultValue = SquirrelObject(args.ObjectAt(3));
  return GetPropertyByClass(SquirrelObject(args.ObjectAt(2)), defaultValue);
}

// SetProperty(property, value) with a class or an integer: 0 done, 1 failed.
int NativeObject::ScriptSetProperty(HSQUIRRELVM v) {
  StackArgs args(v);
  if (args.Count() != 3) return 1;
  const SQInteger type = args.TypeAt(2);
  if (type != OT_INTEGER && type != OT_CLASS) return 1;
  return SetPropertyByClass(SquirrelObject(args.ObjectAt(2)), SquirrelObject(args.ObjectAt(3))) ? 1 : 0;
}

UniversalID NativeObject::ScriptGetUniversalID() { return UniversalID(universalID_); }

NativeObject::NativeObject(int objectKind) : objectKind_(objectKind) {}

int NativeObject::Release() {
  properties_.clear();
  return 0;
}

SquirrelObject NativeObject::DetachScriptInstance() {
  SquirrelObject instance = scriptInstance_;
  // Resetting after the copy leaves the returned reference as the only one held through this
  // object; once it is dropped, the VM may collect the instance.
  scriptInstance_.Reset();
  return instance;
}

void NativeObject::OnDestroy() {
  if (scriptInstance_.GetType() != OT_INSTANCE) return;
  SquirrelObject method = scriptInstance_.GetValue("OnDestroy");
  if (method.GetType() != OT_CLOSURE) return;
  try {
    SquirrelFunction<void> call(scriptInstance_, method);
    call();
  } catch (const SquirrelError& e) {
    LogScriptCallFailure("OnDestroy", e.desc());
  }
}

void NativeObject::OnPropertyChanged(int, SquirrelObject, SquirrelObject) {}

bool NativeObject::AttachScriptInstance(const SquirrelObject& value) {
  // Refusing non-instances keeps scriptInstance_ either unset or an instance.
  if (value.GetType() != OT_INSTANCE) return false;
  scriptInstance_ = value;
  return true;
}

void NativeObject::RegisterScriptClass() {
  HSQUIRRELVM v = ScriptVM::GetVMPtr();
  if (!v) return;
  RegisterGlobalNative(v, &FetchObject, "vokFetchObject");
  RegisterGlobalNative(v, &FreeObjectLater, "vokFreeObject");
  ClassDef<NativeObject, false> def("NativeObject_Base");
  def.AddMember(&NativeObject::ScriptGetProperty, "GetProperty")
      .AddMember(&NativeObject::ScriptSetProperty, "SetProperty")
      .AddMember(&NativeObject::ScriptGetUniversalID, "vokGetUniversalID");
}

// ---- registry ----

std::uint64_t NewServerUniversalID() {
  // The check comes before the increment, so the counter never wraps back to reuse ids; the last
  // id handed out is UINT32_MAX, and every call after that gives 0.
  if (g_lastUniqueId == UINT32_MAX) return 0;
  ++g_lastUniqueId;
  return UniversalID(OBJECT_CREATION_SERVER, static_cast<int>(g_lastUniqueId)).Value();
}

int RegisterObject(NativeObject* object, std::uint64_t id) {
  if (!object || id == 0) return 1;
  // emplace leaves an existing entry untouched, so on a duplicate the first object stays
  // registered and the new one gets no id.
  if (Registry().emplace(id, object).second) {
    object->SetUniversalID(id);
    NotePawnRegistryChange(*object);
    return 0;
  }
  std::string text = "Error: Object ";
  const SquirrelObject instance = object->GetScriptInstance();
  if (instance.GetType() == OT_INSTANCE) text += ScriptClassNameOf(instance) + " ";
  text += "with uid " + std::to_string(static_cast<std::int64_t>(id)) + " already exists";
  WriteProgramLog(text, LOG_INFO, false);
  return 1;
}

NativeObject* FindObject(std::uint64_t id) {
  auto found = Registry().find(id);
  return found == Registry().end() ? nullptr : found->second;
}

int FreeObject(NativeObject* object, bool unregister) {
  if (!object) return 1;
  const std::uint64_t id = object->GetUniversalID();
  object->OnDestroy();
  object->Release();
  if (unregister) {
    auto found = Registry().find(id);
    // The entry is erased only while it still names this object, so freeing an object whose
    // registration was refused leaves the id's first owner registered.
    if (found != Registry().end() && found->second == object) {
      Registry().erase(found);
      NotePawnRegistryChange(*object);
    }
  }
  // Last step: once this reference is reset, the VM may collect the instance and delete the
  // object, so nothing after this line may touch object.
  object->DetachScriptInstance().Reset();
  return 0;
}

int FreeObjectById(std::uint64_t id, bool unregister) {
  NativeObject* object = FindObject(id);
  return object ? FreeObject(object, unregister) : 1;
}

SquirrelObject CreateScriptObject(const SquirrelObject& classObject) {
  SquirrelObject instance = GetClassDirectory().createInstance(classObject);
  if (instance.GetType() != OT_INSTANCE) return instance;
  if (NativeObject* object = GetInstance<NativeObject>(instance)) object->AttachScriptInstance(instance);
  return instance;
}

void ScheduleObjectFree(NativeObject* object) {
  if (object) DeferredFrees().emplace(object->GetUniversalID(), g_now());
}

void FlushDeferredFrees() {
  // Due entries leave the map before any OnDestroy runs, so a script that
  // frees further objects from there only adds entries for a later frame.
  std::vector<std::uint64_t> due;
  auto& frees = DeferredFrees();
  for (auto it = frees.begin(); it != frees.end();) {
    // Strictly greater: a request made at 10.0 s is due at a flush at 12.1 s but not at 12.0 s.
    if (g_now() - it->second > DEFERRED_FREE_DELAY) {
      due.push_back(it->first);
      it = frees.erase(it);
    } else {
      ++it;
    }
  }
  // An object already freed and unregistered gives null here; FreeObject then returns 1 and does
  // nothing.
  for (std::uint64_t id : due) FreeObject(FindObject(id), true);
}

void FreeAllObjects() {
  // The pause lets every waiting request come due; with none waiting it
  // would only hold up the shutdown.
  if (!DeferredFrees().empty()) {
    g_pause(SHUTDOWN_FREE_PAUSE_MS);
    FlushDeferredFrees();
  }
  if (!Registry().empty()) {
    platform::WriteConsoleLine("------------- FREEING OBJECTS LEFT IN MEMORY ------------- ");
    std::vector<std::uint64_t> ids;
    // The ids are copied first because each FreeObject erases from the map being walked.
    for (const auto& entry : Registry()) ids.push_back(entry.first);
    // Each object leaves the registry as it is freed: freeing one frees what
    // it holds (a pawn its items), which must not be found again afterwards,
    // as its native object may already be gone with its instance.
    for (std::uint64_t id : ids) FreeObject(FindObject(id), true);
    platform::WriteConsoleLine(std::string(58, '-') + " ");
  }
  // Any entry still present after the loop is dropped without being freed.
  Registry().clear();
  ++g_pawnRegistryStamp;
  // Requests made by OnDestroy scripts during shutdown are discarded.
  DeferredFrees().clear();
}

std::uint64_t PawnRegistryStamp() { return g_pawnRegistryStamp; }

std::size_t RegisteredObjectCount() { return Registry().size(); }

void SetObjectRegistryClock(double (*secondsNow)(), void (*pauseMilliseconds)(int)) {
  // Passing null restores the default, so a test can undo its replacement.
  g_now = secondsNow ? secondsNow : &SecondsSinceFirstUse;
  g_pause = pauseMilliseconds ? pauseMilliseconds : &SqlitePause;
}
