#include "script/binding/native_instance.h"

#include <map>

namespace {

// Views of member variables keep the instance owning their storage alive:
// one entry per storage address with the number of live views on it and a
// reference to the outermost owner (the one instance whose native object
// contains the address).
struct ViewOwner {
  int views = 0;
  HSQOBJECT root;
};

// Never destroyed: views die when their VM family is closed, after every
// ordinary static object is gone.
std::map<SQUserPointer, ViewOwner>& ViewOwners() {
  static auto* owners = new std::map<SQUserPointer, ViewOwner>();
  return *owners;
}

SQInteger ViewReleaseHook(SQUserPointer storage, SQInteger) {
  // While the families close, every owner goes with them anyway.
  if (ScriptVMIsClosing()) return 0;
  auto& owners = ViewOwners();
  auto it = owners.find(storage);
  if (it == owners.end()) return 0;
  if (--it->second.views > 0) return 0;
  HSQOBJECT root = it->second.root;
  owners.erase(it);
  if (HSQUIRRELVM v = ScriptVM::GetVMPtr()) sq_release(v, &root);
  return 0;
}

void AddViewOwner(HSQUIRRELVM v, SQUserPointer storage, const SquirrelObject& owner) {
  auto& owners = ViewOwners();
  auto existing = owners.find(storage);
  if (existing != owners.end()) {
    ++existing->second.views;
    return;
  }
  HSQOBJECT root = owner.GetObjectHandle();
  // An owner that is itself a view hands on its own outermost owner.
  auto outer = owners.find(owner.GetInstanceUP(nullptr));
  if (outer != owners.end()) root = outer->second.root;
  sq_addref(v, &root);
  owners[storage] = ViewOwner{1, root};
}

// The tag of the nearest class of the instance's class chain that has one:
// the native type its object must have, so that every native member of the
// chain finds an object of its own type or a derived one.
SQUserPointer NearestNativeTag(HSQUIRRELVM v, SQInteger idx) {
  const SQInteger top = sq_gettop(v);
  SQUserPointer found = nullptr;
  sq_push(v, idx);
  if (SQ_SUCCEEDED(sq_getclass(v, -1))) {
    while (sq_gettype(v, -1) == OT_CLASS) {
      SQUserPointer tag = nullptr;
      if (SQ_SUCCEEDED(sq_gettypetag(v, -1, &tag)) && tag) {
        found = tag;
        break;
      }
      if (SQ_FAILED(sq_getbase(v, -1))) break;
      sq_remove(v, -2);
    }
  }
  sq_reseterror(v);
  sq_settop(v, top);
  return found;
}

bool PushRootSlot(HSQUIRRELVM v, const SQChar* name) {
  if (!name) return false;
  sq_pushroottable(v);
  sq_pushstring(v, name, -1);
  if (SQ_FAILED(sq_rawget(v, -2))) {
    sq_reseterror(v);
    return false;
  }
  return true;
}

}  // namespace

SQUserPointer InstancePointerAt(HSQUIRRELVM v, SQInteger idx, SQUserPointer tag) {
  if (sq_gettype(v, idx) != OT_INSTANCE) return nullptr;
  SQUserPointer pointer = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, idx, &pointer, tag))) {
    // The pointer is written before the tag check fails: never use it.
    sq_reseterror(v);
    return nullptr;
  }
  return pointer;
}

void SetInstanceTypeTableTag(HSQUIRRELVM v, const SquirrelObject& instance, SQUserPointer tag,
                             SQUserPointer pointer) {
  SquirrelObject table = ScriptVM::CreateTable();
  table.SetValue(TagKey(tag), pointer);
  const SQInteger top = sq_gettop(v);
  sq_pushobject(v, instance.GetObjectHandle());
  if (SQ_SUCCEEDED(sq_getclass(v, -1))) {
    while (sq_gettype(v, -1) == OT_CLASS) {
      SQUserPointer classTag = nullptr;
      if (SQ_SUCCEEDED(sq_gettypetag(v, -1, &classTag)) && classTag && classTag != tag) {
        table.SetValue(TagKey(classTag), pointer);
      }
      if (SQ_FAILED(sq_getbase(v, -1))) break;
      sq_remove(v, -2);
    }
  }
  sq_settop(v, top);
  SquirrelObject(instance).SetValue("__ot", table);
}

SQInteger BindNativeInstanceTag(HSQUIRRELVM v, SQUserPointer tag, SQUserPointer pointer, SQRELEASEHOOK hook) {
  SQUserPointer bound = nullptr;
  const bool freshInstance = sq_gettop(v) >= 1 && sq_gettype(v, 1) == OT_INSTANCE &&
                             SQ_SUCCEEDED(sq_getinstanceup(v, 1, &bound, nullptr)) && !bound &&
                             NearestNativeTag(v, 1) == tag;
  if (!freshInstance) {
    // Binding over a live object would leak it and leave its registries
    // pointing at the wrong object; a table or class cannot hold one at all;
    // and an instance whose class expects another native type (a constructor
    // called with another class's instance) would run that type's methods on
    // this object.
    if (pointer && hook) hook(pointer, 0);
    throw SquirrelError("Invalid Instance Type");
  }
  HSQOBJECT handle;
  sq_getstackobj(v, 1, &handle);
  SquirrelObject instance(handle);
  SetInstanceTypeTableTag(v, instance, tag, pointer);
  sq_setinstanceup(v, 1, pointer);
  sq_setreleasehook(v, 1, hook);
  return 1;
}

bool ConstructScriptInstance(HSQUIRRELVM v, const SQChar* className) {
  const SQInteger top = sq_gettop(v);
  if (!PushRootSlot(v, className)) {
    sq_settop(v, top);
    return false;
  }
  sq_remove(v, -2);
  sq_pushroottable(v);
  if (SQ_FAILED(sq_call(v, 1, SQTrue, SQTrue))) {
    sq_settop(v, top);
    return false;
  }
  sq_remove(v, -2);
  return true;
}

bool CreateViewInstance(HSQUIRRELVM v, const SQChar* className, SQUserPointer pointer, SQUserPointer requiredTag,
                        const SquirrelObject* owner) {
  ScopedVMSwitch use(v);
  const SQInteger top = sq_gettop(v);
  if (!PushRootSlot(v, className) || SQ_FAILED(sq_createinstance(v, -1))) {
    sq_reseterror(v);
    sq_settop(v, top);
    return false;
  }
  if (requiredTag && NearestNativeTag(v, -1) != requiredTag) {
    sq_settop(v, top);
    return false;
  }
  HSQOBJECT handle;
  sq_getstackobj(v, -1, &handle);
  SetInstanceTypeTableTag(v, SquirrelObject(handle), TypeTagOf<void>(), pointer);
  sq_remove(v, -2);
  sq_remove(v, -2);
  if (SQ_FAILED(sq_setinstanceup(v, -1, pointer))) {
    sq_settop(v, top);
    return false;
  }
  if (owner && pointer) {
    AddViewOwner(v, pointer, *owner);
    sq_setreleasehook(v, -1, &ViewReleaseHook);
  }
  return true;
}

bool CreateNativeInstance(HSQUIRRELVM v, const SQChar* className, SQUserPointer pointer, SQRELEASEHOOK hook) {
  ScopedVMSwitch use(v);
  if (!CreateViewInstance(v, className, pointer, nullptr, nullptr)) return false;
  sq_setreleasehook(v, -1, hook);
  return true;
}
