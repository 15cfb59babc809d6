// Native instances across the boundary: script instances whose native pointer
// is a native object, how they are made, and how native code gets the object
// back with its type checked.
//
// Ownership: an instance made by a native constructor or by a push by copy
// owns its object (its release hook deletes it); an instance made by a push by
// pointer owns nothing. A view of a member variable holds the instance that
// owns the storage (as the view's host value, which the cycle collector
// follows) for as long as the view lives. A pointer lent to one script call
// (BorrowedInstanceScope) is taken back from its instance when the call ends.
//
// Type checks walk the instance's own class chain, so an instance of a script
// class derived from a bound class passes as that class and an instance of an
// unrelated class never does. An instance without a native object (made by
// instance(), a rejected constructor form, or freed) never passes.
//
// Runs on the thread that owns the VM. Failures raise SquirrelError with the
// texts given below; nothing here logs.
#pragma once

#include "script/binding/class_type.h"
#include "script/binding/script_vm.h"
#include "script/binding/squirrel_error.h"
#include "script/binding/squirrel_object.h"

#include <cstddef>
#include <type_traits>
#include <vector>

template <typename T>
SQInteger ReleaseHook(SQUserPointer pointer, SQInteger) {
  delete static_cast<T*>(pointer);
  return 0;
}

// The native pointer of the instance at idx when its class chain carries tag
// (0: any class) and the pointer is not null; null otherwise, no error left.
SQUserPointer InstancePointerAt(HSQUIRRELVM v, SQInteger idx, SQUserPointer tag);

// Gives the instance its own "__ot" table: tag and the tag of every class of
// its own class chain, each mapped to pointer.
void SetInstanceTypeTableTag(HSQUIRRELVM v, const SquirrelObject& instance, SQUserPointer tag,
                             SQUserPointer pointer);

// Binds pointer and hook to the new instance at position 1 and returns 1 (the
// constructor's result, which the VM ignores). Refuses when position 1 is not
// an instance, already has a native object, or belongs to a class whose
// nearest native class is not the one of tag: frees pointer through hook and
// throws SquirrelError "Invalid Instance Type" (natives run by the dispatchers
// and ScriptConstructor turn it into a script error).
SQInteger BindNativeInstanceTag(HSQUIRRELVM v, SQUserPointer tag, SQUserPointer pointer, SQRELEASEHOOK hook);

// Calls the root class className with the root table as `this`; on success the
// new instance is on the stack top, on failure the stack is as before.
bool ConstructScriptInstance(HSQUIRRELVM v, const SQChar* className);

// An instance of the root class className over pointer, without constructor;
// on success it is on the stack top, on failure the stack is as before.
bool CreateNativeInstance(HSQUIRRELVM v, const SQChar* className, SQUserPointer pointer, SQRELEASEHOOK hook);

// As CreateNativeInstance, also failing when the nearest native class of the
// class is not the one of requiredTag (a root name a script has rebound to
// another class). With an owner (an instance holding the storage), the new
// instance holds it; a view of a lent instance is lent with it.
bool CreateViewInstance(HSQUIRRELVM v, const SQChar* className, SQUserPointer pointer, SQUserPointer requiredTag,
                        const SquirrelObject* owner);

// The native objects a script call's pointer arguments are made over are
// only lent for the call. When the scope ends, every pointer instance pushed
// through it, and every view made over one of them, has its native pointer
// cleared: a script that kept one gets the error of an instance without a
// native object ("Invalid Instance Type") instead of reaching an object the
// native side may have freed. Scopes nest with the calls.
class BorrowedInstanceScope {
 public:
  explicit BorrowedInstanceScope(HSQUIRRELVM v);
  ~BorrowedInstanceScope();
  BorrowedInstanceScope(const BorrowedInstanceScope&) = delete;
  BorrowedInstanceScope& operator=(const BorrowedInstanceScope&) = delete;

  // Pushes pointer as Push<T*> does and lends it for this scope.
  template <typename T>
  void PushLent(HSQUIRRELVM v, T* pointer);

  // When owner is lent by an active scope, lends the view at the stack top
  // with it.
  static void LendViewOf(HSQUIRRELVM v, const SquirrelObject& owner);

 private:
  static constexpr std::size_t kFirstPrune = 16;
  // Lends the instance at the stack top (kept as a weak reference).
  void Lend(HSQUIRRELVM v);

  HSQUIRRELVM vm_;
  std::vector<SquirrelObject> lent_;
  std::size_t pruneAt_ = kFirstPrune;
};

template <typename T>
void SetInstanceTypeTable(HSQUIRRELVM v, const SquirrelObject& instance, T* pointer) {
  SetInstanceTypeTableTag(v, instance, TypeTagOf<T>(), pointer);
}

template <typename T>
SQInteger BindNativeInstance(HSQUIRRELVM v, T* pointer, SQRELEASEHOOK hook) {
  return BindNativeInstanceTag(v, TypeTagOf<T>(), pointer, hook);
}

// The default native constructor of a bound class: a default T for `this`.
// Installed with ScriptVM::CreateFunction, whose guard turns a refusal into
// a script error.
template <typename T>
SQInteger ScriptConstructor(HSQUIRRELVM v) {
  return BindNativeInstance<T>(v, new T(), &ReleaseHook<T>);
}

template <typename T>
bool CreateCopyInstance(HSQUIRRELVM v, const SQChar* className, const T& value) {
  const SQInteger top = sq_gettop(v);
  if (!ConstructScriptInstance(v, className)) return false;
  T* object = static_cast<T*>(InstancePointerAt(v, -1, TypeTagOf<T>()));
  CopyFunc copy = ClassType<T>::Get().GetCopyFunc();
  if (!object || !copy) {
    sq_settop(v, top);
    return false;
  }
  copy(object, &value);
  return true;
}

// Push of a bound value by copy: a new instance of its script class.
template <typename T, typename std::enable_if_t<ClassTypeTraits<T>::bound, int> = 0>
void Push(HSQUIRRELVM v, const T& value) {
  if (!CreateCopyInstance<T>(v, ClassType<T>::GetTypeNameOf(), value)) {
    throw SquirrelError("Push(): could not create INSTANCE copy (check registration name)");
  }
}

// Push of a native object the caller keeps: null, or an instance over it with
// no release hook.
template <typename T, typename std::enable_if_t<ClassTypeTraits<std::remove_cv_t<T>>::bound, int> = 0>
void Push(HSQUIRRELVM v, T* pointer) {
  using Bare = std::remove_cv_t<T>;
  if (!pointer) {
    sq_pushnull(v);
    return;
  }
  if (!CreateViewInstance(v, ClassType<Bare>::GetTypeNameOf(), const_cast<Bare*>(pointer), TypeTagOf<Bare>(),
                          nullptr)) {
    throw SquirrelError("Push(): could not create INSTANCE (check registration name)");
  }
}

template <typename T>
void BorrowedInstanceScope::PushLent(HSQUIRRELVM v, T* pointer) {
  Push(v, pointer);
  if (pointer) Lend(v);
}

template <typename T>
T* TryGetInstance(HSQUIRRELVM v, SQInteger idx) {
  return static_cast<T*>(InstancePointerAt(v, idx, TypeTagOf<T>()));
}

// Throws "GetInstance: Invalid argument type" for anything but an instance of
// T's class (or a class derived from it) with a native object.
template <typename T>
T* GetInstance(HSQUIRRELVM v, SQInteger idx) {
  T* object = TryGetInstance<T>(v, idx);
  if (!object) throw SquirrelError("GetInstance: Invalid argument type");
  return object;
}

// The `this` of a method that takes the VM and reads its own arguments: the
// same test as the method dispatcher's, raising its error "Invalid Instance
// Type" for anything but an instance of T's class (or of a class derived from
// it) with a native object.
template <typename T>
T& GetSelf(HSQUIRRELVM v) {
  T* self = TryGetInstance<T>(v, 1);
  if (!self) throw SquirrelError("Invalid Instance Type");
  return *self;
}

// Null for anything but such an instance; never raises.
template <typename T>
T* GetInstance(const SquirrelObject& object) {
  return static_cast<T*>(object.GetInstanceUP(TypeTagOf<T>()));
}

template <typename P>
P SquirrelObject::GetNativePointer() const {
  using T = std::remove_cv_t<std::remove_pointer_t<P>>;
  if (IsNull()) return nullptr;
  T* object = GetInstance<T>(*this);
  if (!object) throw SquirrelError("GetInstance: Invalid argument type");
  return object;
}
