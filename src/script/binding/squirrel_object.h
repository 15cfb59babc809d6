// SquirrelObject: a reference-counted handle on one script value.
//
// An object holding a reference-counted value owns exactly one host reference
// to it, taken in the VM that ScriptVM makes current and given back in the VM
// current at release. Every operation acts on ScriptVM's current VM and uses
// its stack only as scratch space: the stack top is the same before and after
// every operation (iteration excepted, see StartIteration). With no VM current,
// reads give their defaults and release only forgets the value (printing
// "SquirrelObject::~SquirrelObject - Cannot release" when one was held).
//
// Every object that holds a reference is listed, so that the teardown of a
// VM can give back the references still held (by native records whose
// instances live until the VM closes) while the VM still runs: the release
// hooks of the close then find those records' handles empty.
//
// Only the thread that owns the VM uses SquirrelObject.
#pragma once

#include "script/binding/value_push.h"

#include <sqapi.h>

#include <type_traits>

class SquirrelObject;
void Push(HSQUIRRELVM v, const SquirrelObject& value);

class SquirrelObject {
 public:
  SquirrelObject();
  SquirrelObject(const SquirrelObject& other);
  explicit SquirrelObject(const HSQOBJECT& handle);
  // A new script value made from a native value with the push rules of Push.
  template <typename T, typename = std::enable_if_t<!std::is_same_v<std::decay_t<T>, SquirrelObject> &&
                                                    !std::is_same_v<std::decay_t<T>, HSQOBJECT>>>
  explicit SquirrelObject(const T& value) {
    Set(value);
  }
  virtual ~SquirrelObject();

  // Gives the value back; the object is null afterwards.
  void Reset();
  // Gives back, into the current VM, every reference any object still holds;
  // each object is null afterwards. For the VM teardown at process exit only.
  static void ReleaseAllHeld();

  SquirrelObject& operator=(const SquirrelObject& other);
  SquirrelObject& operator=(const HSQOBJECT& handle);
  SquirrelObject& operator=(int value);
  template <typename T, typename = std::enable_if_t<!std::is_same_v<std::decay_t<T>, SquirrelObject> &&
                                                    !std::is_same_v<std::decay_t<T>, HSQOBJECT> &&
                                                    !std::is_same_v<std::decay_t<T>, int>>>
  SquirrelObject operator=(const T& value) {
    Set(value);
    return *this;
  }
  // Takes the pushed native value; on a failing push (a SquirrelError from an
  // instance push) the object keeps its previous value and the stack is as before.
  template <typename T>
  SquirrelObject& Set(const T& value);

  // Takes the value at a stack index of the current VM; the stack is unchanged.
  void AttachToStack(SQInteger index);

  // ---- type and conversion ----
  SQObjectType GetType() const { return handle_.type; }
  bool IsNull() const { return handle_.type == OT_NULL; }
  bool IsNumeric() const { return (handle_.type & SQOBJECT_NUMERIC) != 0; }
  // Elements of a string, array or table; 0 for every other type.
  SQInteger Len() const;
  // The text of a string value; null for any other type.
  const SQChar* ToString() const;
  SQInteger ToInteger() const;
  SQFloat ToFloat() const;
  // True when the value word is not 0, whatever the type.
  bool ToBool() const;
  bool GetTypeTag(SQUserPointer* tag) const;
  // The bound native type name of the value's type tag (root "__SqTypes").
  const SQChar* GetTypeName() const;
  const SQChar* GetTypeName(SQInteger key) const;
  const SQChar* GetTypeName(const SQChar* key) const;
  // The type name of the variable bound under name in this table or class.
  const SQChar* GetVarTypeName(const SQChar* name) const;
  // True when the VM's comparison finds the values equal; values that cannot
  // be compared are not equal (and leave the VM's last error as it was).
  bool operator==(const SquirrelObject& other) const;
  bool operator!=(const SquirrelObject& other) const { return !(*this == other); }
  bool SameHandle(const SquirrelObject& other) const;
  const HSQOBJECT& GetObjectHandle() const { return handle_; }

  // ---- slots (followed: delegates and metamethods; raw: without) ----
  SquirrelObject GetValue(SQInteger key) const;
  SquirrelObject GetValue(const SQChar* key) const;
  SQInteger GetInt(SQInteger key) const;
  SQInteger GetInt(const SQChar* key) const;
  SQFloat GetFloat(SQInteger key) const;
  SQFloat GetFloat(const SQChar* key) const;
  bool GetBool(SQInteger key) const;
  bool GetBool(const SQChar* key) const;
  // The text stays valid while the string lives in the slot.
  const SQChar* GetString(SQInteger key) const;
  const SQChar* GetString(const SQChar* key) const;
  SQUserPointer GetUserPointer(SQInteger key) const;
  SQUserPointer GetUserPointer(const SQChar* key) const;
  // True only when the slot holds a userdata; then block and tag (may be null) are set.
  bool GetUserData(const SQChar* key, SQUserPointer* block, SQUserPointer* tag) const;
  bool RawGetUserData(const SQChar* key, SQUserPointer* block, SQUserPointer* tag) const;
  bool Exists(const SQChar* key) const;
  // On success the object and the value stay pushed (pop two); on failure
  // the object stays pushed (pop one).
  bool PushSlot(const SQChar* key) const;
  bool RawPushSlot(const SQChar* key) const;

  // Raw sets; true when the set succeeded.
  bool SetValue(SQInteger key, const SquirrelObject& value);
  bool SetValue(SQInteger key, SQInteger value);
  bool SetValue(SQInteger key, SQFloat value);
  bool SetValue(SQInteger key, const SQChar* value);
  bool SetValue(SQInteger key, bool value);
  bool SetValue(SQInteger key, SQUserPointer value);
  bool SetValue(const SQChar* key, const SquirrelObject& value);
  bool SetValue(const SQChar* key, SQInteger value);
  bool SetValue(const SQChar* key, SQFloat value);
  bool SetValue(const SQChar* key, const SQChar* value);
  bool SetValue(const SQChar* key, bool value);
  bool SetValue(const SQChar* key, SQUserPointer value);
  bool SetValue(const SquirrelObject& key, const SquirrelObject& value);
  // Slot [name] becomes a new userdata of size bytes, tagged when tag is not 0.
  bool NewUserData(const SQChar* name, SQInteger size, SQUserPointer tag);

  // ---- arrays ----
  void ArrayAppend(const SquirrelObject& value);
  template <typename T>
  void ArrayAppend(const T& value) {
    ArrayAppend(SquirrelObject(value));
  }
  bool ArrayResize(SQInteger newSize);
  bool ArrayExtend(SQInteger count);
  bool ArrayReverse();
  SquirrelObject ArrayPop(bool wantValue = true);

  // ---- instances, classes, delegates ----
  // The native pointer when the instance's class chain carries tag (0: any);
  // null otherwise, with the VM's error cleared.
  SQUserPointer GetInstanceUP(SQUserPointer tag) const;
  bool SetInstanceUP(SQUserPointer pointer);
  // Null for a null value; else GetInstance<T> (native_instance.h), which
  // throws "GetInstance: Invalid argument type".
  template <typename P>
  P GetNativePointer() const;
  SquirrelObject GetAttributes(const SQChar* member = nullptr) const;
  SquirrelObject GetBase() const;
  SquirrelObject Clone() const;
  bool SetDelegate(const SquirrelObject& delegate);
  SquirrelObject GetDelegate() const;

  // ---- iteration: StartIteration, NextSlot until false, EndIteration.
  // The object and the iterator stay pushed meanwhile; nothing else may use
  // the stack in between.
  bool StartIteration();
  bool NextSlot(SquirrelObject& key, SquirrelObject& value);
  void EndIteration();

  // ---- objects that hold a VM ----
  // Holds v as a thread value (null: gives the value back).
  void HoldVM(HSQUIRRELVM v);
  // The same with v made the current VM for the moment.
  void HoldVMAsCurrent(HSQUIRRELVM v);
  // The VM held as a thread value; null when the object holds no thread.
  HSQUIRRELVM GetVMHandle() const;
  // Assigns source while the VM that source holds is current.
  void AssignVMObject(const SquirrelObject& source);
  // Gives the value back while the held VM is current.
  void ReleaseVMObject();

 private:
  static HSQUIRRELVM VM();
  // Pushes this object then the key; false (nothing pushed) without a VM.
  bool PushSelfAndKey(HSQUIRRELVM v, const SQChar* key) const;
  bool PushSelfAndKey(HSQUIRRELVM v, SQInteger key) const;
  template <typename K>
  bool FetchFollowed(const K& key, HSQOBJECT* out) const;
  template <typename K, typename V>
  bool RawSet(const K& key, const V& value);
  void TakeHandle(const HSQOBJECT& handle);
  // The list of objects holding a reference: an object is in it exactly
  // while its handle is of a reference-counted type.
  void LinkHeld();
  void UnlinkHeld();

  static SquirrelObject* firstHeld_;
  HSQOBJECT handle_{OT_NULL, {nullptr}};
  SquirrelObject* previousHeld_ = nullptr;
  SquirrelObject* nextHeld_ = nullptr;
};

inline void Push(HSQUIRRELVM v, const SquirrelObject& value) { sq_pushobject(v, value.GetObjectHandle()); }
inline void Push(HSQUIRRELVM v, const HSQOBJECT& value) { sq_pushobject(v, value); }

template <typename T>
SquirrelObject& SquirrelObject::Set(const T& value) {
  HSQUIRRELVM v = VM();
  if (!v) return *this;
  const SQInteger top = sq_gettop(v);
  try {
    Push(v, value);
  } catch (...) {
    sq_settop(v, top);
    throw;
  }
  AttachToStack(-1);
  sq_settop(v, top);
  return *this;
}
