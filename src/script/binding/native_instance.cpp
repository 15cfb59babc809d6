#include "script/binding/native_instance.h"

#include <algorithm>
#include <vector>

namespace {

// The scopes of the script calls running now, innermost last.
std::vector<BorrowedInstanceScope*>& ActiveScopes() {
  static auto* scopes = new std::vector<BorrowedInstanceScope*>();
  return *scopes;
}

// What the weak reference held by entry names (no reference taken): the
// instance, or a null handle once it is gone.
HSQOBJECT TargetOf(HSQUIRRELVM v, const SquirrelObject& entry) {
  const SQInteger top = sq_gettop(v);
  HSQOBJECT target;
  sq_resetobject(&target);
  sq_pushobject(v, entry.GetObjectHandle());
  if (SQ_SUCCEEDED(sq_getweakrefval(v, -1))) {
    sq_getstackobj(v, -1, &target);
  } else {
    sq_reseterror(v);
  }
  sq_settop(v, top);
  if (target.type != OT_INSTANCE) sq_resetobject(&target);
  return target;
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
    // The view holds its owner as the instance's host value: the owner lives
    // as long as the view, and the collector still sees a cycle through the
    // view (a script field holding a view of its own instance's storage).
    sq_pushobject(v, owner->GetObjectHandle());
    if (SQ_FAILED(sq_setinstancehostvalue(v, -2))) {
      sq_settop(v, top);
      return false;
    }
    BorrowedInstanceScope::LendViewOf(v, *owner);
  }
  return true;
}

bool CreateNativeInstance(HSQUIRRELVM v, const SQChar* className, SQUserPointer pointer, SQRELEASEHOOK hook) {
  ScopedVMSwitch use(v);
  if (!CreateViewInstance(v, className, pointer, nullptr, nullptr)) return false;
  sq_setreleasehook(v, -1, hook);
  return true;
}

BorrowedInstanceScope::BorrowedInstanceScope(HSQUIRRELVM v) : vm_(v) { ActiveScopes().push_back(this); }

BorrowedInstanceScope::~BorrowedInstanceScope() {
  auto& scopes = ActiveScopes();
  scopes.erase(std::remove(scopes.begin(), scopes.end(), this), scopes.end());
  if (!vm_) return;
  for (const SquirrelObject& entry : lent_) {
    const HSQOBJECT target = TargetOf(vm_, entry);
    if (target.type != OT_INSTANCE) continue;
    sq_pushobject(vm_, target);
    sq_setinstanceup(vm_, -1, nullptr);
    sq_poptop(vm_);
  }
}

void BorrowedInstanceScope::Lend(HSQUIRRELVM v) {
  if (lent_.size() >= pruneAt_) {
    // Views a script made and dropped need no clearing: forget them, so a
    // script reading views in a loop cannot grow the list without end.
    lent_.erase(std::remove_if(lent_.begin(), lent_.end(),
                               [v](const SquirrelObject& entry) { return TargetOf(v, entry).type != OT_INSTANCE; }),
                lent_.end());
    pruneAt_ = std::max<std::size_t>(kFirstPrune, 2 * lent_.size());
  }
  sq_weakref(v, -1);
  HSQOBJECT weak;
  sq_getstackobj(v, -1, &weak);
  lent_.emplace_back(weak);
  sq_poptop(v);
}

void BorrowedInstanceScope::LendViewOf(HSQUIRRELVM v, const SquirrelObject& owner) {
  for (BorrowedInstanceScope* scope : ActiveScopes()) {
    for (const SquirrelObject& entry : scope->lent_) {
      if (TargetOf(v, entry).value.ref == owner.GetObjectHandle().value.ref) {
        scope->Lend(v);
        return;
      }
    }
  }
}
