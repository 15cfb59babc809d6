/*
 * Implements SquirrelObject's reference handling and slot access on whichever VM ScriptVM makes
 * current at the moment of each call. Every assignment path ends in TakeHandle, which adds the new
 * reference before Reset gives the old one back. TakeHandle also links each holder of a
 * reference-counted value into one static doubly linked list, which ReleaseAllHeld drains from its
 * head. Most operations push the held value, call the VM API and let a TopRestore put the stack
 * top back, and a failed get or set clears the VM's error. PushSlot, RawPushSlot and the iteration
 * trio are the exceptions: they leave values pushed for the caller to pop.
 */
#include "script/binding/squirrel_object.h"

#include "script/binding/script_vm.h"
#include "script/binding/squirrel_error.h"
#include "script/binding/var_binding.h"

#include <cstdio>
#include <cstring>

namespace {

// Zeroes the whole value union, not just one member, so every union reading in ValueWordIsZero and
// SameHandle sees 0 for a null handle.
HSQOBJECT NullHandle() {
  HSQOBJECT handle;
  sq_resetobject(&handle);
  handle.type = OT_NULL;
  std::memset(&handle.value, 0, sizeof handle.value);
  return handle;
}

// Reads only the union member that matches the type. A float is tested by its bits, so 0.0f is
// zero but -0.0f is not. Holding integer 5 without a VM makes Reset print its message, while
// holding 0 stays silent.
bool ValueWordIsZero(const HSQOBJECT& handle) {
  switch (handle.type) {
    case OT_NULL:
      return true;
    case OT_INTEGER:
      return handle.value.integer == 0;
    case OT_FLOAT: {
      unsigned int bits = 0;
      std::memcpy(&bits, &handle.value.flt, sizeof bits);
      return bits == 0;
    }
    case OT_BOOL:
      return handle.value.boolean == 0;
    case OT_USERPOINTER:
      return handle.value.userpointer == nullptr;
    default:
      return handle.value.ref == nullptr;
  }
}

// Restores the stack top of v when it goes out of scope.
class TopRestore {
 public:
  // Captures the top at construction, and the destructor runs on every return path, including a
  // throw, so scratch pushes never accumulate on the stack.
  explicit TopRestore(HSQUIRRELVM v) : v_(v), top_(sq_gettop(v)) {}
  ~TopRestore() { sq_settop(v_, top_); }
  TopRestore(const TopRestore&) = delete;
  TopRestore& operator=(const TopRestore&) = delete;

 private:
  HSQUIRRELVM v_;
  SQInteger top_;
};

}  // namespace

// The head of the holder list, shared by all objects. The newest holder is at the front.
SquirrelObject* SquirrelObject::firstHeld_ = nullptr;

// Asked again on each call, so an object acts on whatever VM is current at that moment;
// ScopedVMSwitch below relies on this.
HSQUIRRELVM SquirrelObject::VM() { return ScriptVM::GetVMPtr(); }

// Puts this object at the head. It is called right after TakeHandle's Reset has unlinked any
// earlier entry, so the object appears in the list at most once.
void SquirrelObject::LinkHeld() {
  previousHeld_ = nullptr;
  nextHeld_ = firstHeld_;
  if (firstHeld_) firstHeld_->previousHeld_ = this;
  firstHeld_ = this;
}

// Removal in constant time: with no predecessor the object is the head, so the head moves to its
// successor.
void SquirrelObject::UnlinkHeld() {
  if (previousHeld_) {
    previousHeld_->nextHeld_ = nextHeld_;
  } else {
    firstHeld_ = nextHeld_;
  }
  if (nextHeld_) nextHeld_->previousHeld_ = previousHeld_;
  previousHeld_ = nullptr;
  nextHeld_ = nullptr;
}

// A release may free an instance whose release hook destroys more objects;
// each of them leaves the list as it goes, so the list is taken from its head.
void SquirrelObject::ReleaseAllHeld() {
  while (firstHeld_) firstHeld_->Reset();
}

SquirrelObject::SquirrelObject() : handle_(NullHandle()) {}

// Starting from a null handle means TakeHandle's Reset has nothing to give back.
SquirrelObject::SquirrelObject(const SquirrelObject& other) : handle_(NullHandle()) {
  TakeHandle(other.handle_);
}

SquirrelObject::SquirrelObject(const HSQOBJECT& handle) : handle_(NullHandle()) { TakeHandle(handle); }

// The destructor goes through Reset, so a destroyed holder leaves the list and returns its
// reference to the VM current at destruction.
SquirrelObject::~SquirrelObject() { Reset(); }

// The handle is taken out before it is given back: the release may free an
// instance whose release hook destroys the native record that holds this
// very object.
void SquirrelObject::Reset() {
  HSQOBJECT held = handle_;
  // Unlinks by the old type, because list membership follows the type of handle_.
  if (ISREFCOUNTED(held.type)) UnlinkHeld();
  handle_ = NullHandle();
  HSQUIRRELVM v = VM();
  if (v) {
    sq_release(v, &held);
  } else if (!ValueWordIsZero(held)) {
    std::fputs("SquirrelObject::~SquirrelObject - Cannot release\n", stdout);
  }
}

// Adds the new reference before giving the old one back, so taking the value
// already held is safe.
void SquirrelObject::TakeHandle(const HSQOBJECT& handle) {
  HSQUIRRELVM v = VM();
  // A local copy is needed because handle may be this object's own handle_, which Reset clears.
  HSQOBJECT incoming = handle;
  if (v) {
    sq_addref(v, &incoming);
  } else if (ISREFCOUNTED(incoming.type)) {
    // Without a VM no reference can be taken; holding the value anyway would
    // give back a reference that was never added.
    incoming = NullHandle();
  }
  // Under self-assignment the count first went from 1 to 2, and this release brings it back to 1.
  Reset();
  handle_ = incoming;
  if (ISREFCOUNTED(handle_.type)) LinkHeld();
}

SquirrelObject& SquirrelObject::operator=(const SquirrelObject& other) {
  TakeHandle(other.handle_);
  return *this;
}

SquirrelObject& SquirrelObject::operator=(const HSQOBJECT& handle) {
  TakeHandle(handle);
  return *this;
}

// Lets the VM build the integer handle through the stack. Without a VM the old value is kept.
SquirrelObject& SquirrelObject::operator=(int value) {
  HSQUIRRELVM v = VM();
  if (!v) return *this;
  sq_pushinteger(v, value);
  AttachToStack(-1);
  sq_poptop(v);
  return *this;
}

// If sq_getstackobj fails, the old value is kept. sq_getstackobj only reads, so the stack stays
// unchanged.
void SquirrelObject::AttachToStack(SQInteger index) {
  HSQUIRRELVM v = VM();
  if (!v) return;
  HSQOBJECT handle;
  sq_resetobject(&handle);
  if (SQ_FAILED(sq_getstackobj(v, index, &handle))) return;
  TakeHandle(handle);
}

// Asks sq_getsize on a pushed copy; for example, an array of three elements gives 3. An instance
// or a number gives 0 without calling the VM.
SQInteger SquirrelObject::Len() const {
  HSQUIRRELVM v = VM();
  if (!v) return 0;
  if (handle_.type != OT_STRING && handle_.type != OT_ARRAY && handle_.type != OT_TABLE) return 0;
  TopRestore restore(v);
  sq_pushobject(v, handle_);
  return sq_getsize(v, -1);
}

// The text belongs to the string value and stays valid only while something still references that
// string.
const SQChar* SquirrelObject::ToString() const {
  return handle_.type == OT_STRING ? sq_objtostring(&handle_) : nullptr;
}

// A float is truncated toward zero by the cast: 2.9 gives 2 and -2.9 gives -2. Non-numbers give 0.
SQInteger SquirrelObject::ToInteger() const {
  if (handle_.type == OT_INTEGER) return handle_.value.integer;
  if (handle_.type == OT_FLOAT) return static_cast<SQInteger>(handle_.value.flt);
  return 0;
}

SQFloat SquirrelObject::ToFloat() const {
  if (handle_.type == OT_FLOAT) return handle_.value.flt;
  if (handle_.type == OT_INTEGER) return static_cast<SQFloat>(handle_.value.integer);
  return 0.0f;
}

// Any non-null reference counts as true, so an empty table or an empty string reads true.
bool SquirrelObject::ToBool() const { return !ValueWordIsZero(handle_); }

// Only classes, instances and userdata carry tags. For any other type, tag is left untouched and
// the result is false.
bool SquirrelObject::GetTypeTag(SQUserPointer* tag) const {
  if (handle_.type != OT_CLASS && handle_.type != OT_INSTANCE && handle_.type != OT_USERDATA) return false;
  return SQ_SUCCEEDED(sq_getobjtypetag(&handle_, tag));
}

// Goes from the tag to root __SqTypes[TagKey(tag)], then maps that text through
// LookUpBoundTypeName. A null tag, a missing table or a non-string entry each give null.
const SQChar* SquirrelObject::GetTypeName() const {
  SQUserPointer tag = nullptr;
  if (!GetTypeTag(&tag) || !tag) return nullptr;
  SquirrelObject types = ScriptVM::GetRootTable().GetValue("__SqTypes");
  if (types.GetType() != OT_TABLE) return nullptr;
  SquirrelObject name = types.GetValue(TagKey(tag));
  // The name texts are the program's constants, so the pointer outlives the
  // script string it was read from.
  const SQChar* text = name.ToString();
  return text ? LookUpBoundTypeName(text) : nullptr;
}

// Null when the slot is missing or holds null; otherwise the slot value's own type name.
const SQChar* SquirrelObject::GetTypeName(SQInteger key) const {
  SquirrelObject slot = GetValue(key);
  return slot.IsNull() ? nullptr : slot.GetTypeName();
}

const SQChar* SquirrelObject::GetTypeName(const SQChar* key) const {
  SquirrelObject slot = GetValue(key);
  return slot.IsNull() ? nullptr : slot.GetTypeName();
}

// Null when FindVarInfo has no record for name, or the record has no typeRecord.
const SQChar* SquirrelObject::GetVarTypeName(const SQChar* name) const {
  const VarInfo* info = FindVarInfo(*this, name);
  return info && info->typeRecord ? info->typeRecord->GetTypeName() : nullptr;
}

// Checks identity, not equality. Floats compare by bits, so 0.0f and -0.0f differ while equal-bit
// NaNs match, and reference types match only when they point to the same object.
bool SquirrelObject::SameHandle(const SquirrelObject& other) const {
  if (handle_.type != other.handle_.type) return false;
  switch (handle_.type) {
    case OT_NULL:
      return true;
    case OT_INTEGER:
      return handle_.value.integer == other.handle_.value.integer;
    case OT_FLOAT:
      return std::memcmp(&handle_.value.flt, &other.handle_.value.flt, sizeof(SQFloat)) == 0;
    case OT_BOOL:
      return handle_.value.boolean == other.handle_.value.boolean;
    case OT_USERPOINTER:
      return handle_.value.userpointer == other.handle_.value.userpointer;
    default:
      return handle_.value.ref == other.handle_.value.ref;
  }
}

// Identical handles answer true without touching the VM. Otherwise the stack becomes saved error,
// a, b; the VM's error is cleared first so that a non-null error after sq_cmp means the compare
// itself failed.
bool SquirrelObject::operator==(const SquirrelObject& other) const {
  if (SameHandle(other)) return true;
  HSQUIRRELVM v = VM();
  if (!v) return false;
  TopRestore restore(v);
  sq_getlasterror(v);  // kept to restore afterwards
  sq_reseterror(v);
  sq_pushobject(v, handle_);
  sq_pushobject(v, other.handle_);
  const SQInteger order = sq_cmp(v);
  sq_getlasterror(v);
  const bool comparable = sq_gettype(v, -1) == OT_NULL;
  // Pops the new error and both operands, leaving the saved error on top; sq_throwobject pops it
  // and restores it as the last error.
  sq_pop(v, 3);
  sq_throwobject(v);  // the earlier last error again
  return comparable && order == 0;
}

// Returns true in every case. The GetValue, GetUserData and Exists text forms check key before
// calling.
bool SquirrelObject::PushSelfAndKey(HSQUIRRELVM v, const SQChar* key) const {
  sq_pushobject(v, handle_);
  Push(v, key);
  return true;
}

bool SquirrelObject::PushSelfAndKey(HSQUIRRELVM v, SQInteger key) const {
  sq_pushobject(v, handle_);
  sq_pushinteger(v, key);
  return true;
}

// sq_get follows delegates and metamethods. out receives a handle with no reference added, valid
// only while the container still holds the value.
template <typename K>
bool SquirrelObject::FetchFollowed(const K& key, HSQOBJECT* out) const {
  HSQUIRRELVM v = VM();
  if (!v) return false;
  TopRestore restore(v);
  PushSelfAndKey(v, key);
  if (SQ_FAILED(sq_get(v, -2))) {
    sq_reseterror(v);
    return false;
  }
  sq_getstackobj(v, -1, out);
  return true;
}

// A missing key and a slot holding null both give a null object, and a failed get also clears the
// VM's error. The reference is taken by AttachToStack before TopRestore pops the copy.
SquirrelObject SquirrelObject::GetValue(SQInteger key) const {
  HSQUIRRELVM v = VM();
  SquirrelObject result;
  if (!v) return result;
  TopRestore restore(v);
  PushSelfAndKey(v, key);
  if (SQ_SUCCEEDED(sq_get(v, -2))) {
    result.AttachToStack(-1);
  } else {
    sq_reseterror(v);
  }
  return result;
}

// The same as the integer-key form, except that a null key returns a null object before the VM is
// touched.
SquirrelObject SquirrelObject::GetValue(const SQChar* key) const {
  HSQUIRRELVM v = VM();
  SquirrelObject result;
  if (!v || !key) return result;
  TopRestore restore(v);
  PushSelfAndKey(v, key);
  if (SQ_SUCCEEDED(sq_get(v, -2))) {
    result.AttachToStack(-1);
  } else {
    sq_reseterror(v);
  }
  return result;
}

// Generates both key forms of each typed getter. A missing or null slot gives FALLBACK; any other
// value goes through READ.
#define VOK_SLOT_GETTER(NAME, RESULT, FALLBACK, READ)                   \
  RESULT SquirrelObject::NAME(SQInteger key) const {                    \
    SquirrelObject slot = GetValue(key);                                \
    return slot.IsNull() ? FALLBACK : READ(slot);                       \
  }                                                                     \
  RESULT SquirrelObject::NAME(const SQChar* key) const {                \
    SquirrelObject slot = GetValue(key);                                \
    return slot.IsNull() ? FALLBACK : READ(slot);                       \
  }

namespace {
SQInteger SlotInt(const SquirrelObject& slot) { return slot.ToInteger(); }
SQFloat SlotFloat(const SquirrelObject& slot) { return slot.ToFloat(); }
// Only a real bool counts, so an integer 1 in the slot reads false, unlike ToBool.
bool SlotBool(const SquirrelObject& slot) {
  return slot.GetType() == OT_BOOL && slot.GetObjectHandle().value.boolean != 0;
}
// Any slot that is not a userpointer gives null.
SQUserPointer SlotUserPointer(const SquirrelObject& slot) {
  return slot.GetType() == OT_USERPOINTER ? slot.GetObjectHandle().value.userpointer : nullptr;
}
}  // namespace

// GetInt and GetFloat convert between integer and float, so a slot holding 2.7 gives GetInt 2. A
// string slot gives 0.
VOK_SLOT_GETTER(GetInt, SQInteger, 0, SlotInt)
VOK_SLOT_GETTER(GetFloat, SQFloat, 0.0f, SlotFloat)
VOK_SLOT_GETTER(GetBool, bool, false, SlotBool)
VOK_SLOT_GETTER(GetUserPointer, SQUserPointer, nullptr, SlotUserPointer)
#undef VOK_SLOT_GETTER

// The text belongs to the string value, which the slot keeps alive.
const SQChar* SquirrelObject::GetString(SQInteger key) const { return GetValue(key).ToString(); }
const SQChar* SquirrelObject::GetString(const SQChar* key) const { return GetValue(key).ToString(); }

namespace {

// Reads the value a successful get left on top. A value that is not userdata gives false with
// block and tag untouched, and either output may be null.
bool ReadUserData(HSQUIRRELVM v, SQUserPointer* block, SQUserPointer* tag) {
  if (sq_gettype(v, -1) != OT_USERDATA) return false;
  SQUserPointer foundBlock = nullptr;
  SQUserPointer foundTag = nullptr;
  if (SQ_FAILED(sq_getuserdata(v, -1, &foundBlock, &foundTag))) return false;
  if (block) *block = foundBlock;
  if (tag) *tag = foundTag;
  return true;
}

}  // namespace

// A followed lookup. The block stays usable only while the userdata lives in the slot, because the
// stack copy is popped on return.
bool SquirrelObject::GetUserData(const SQChar* key, SQUserPointer* block, SQUserPointer* tag) const {
  HSQUIRRELVM v = VM();
  if (!v || !key) return false;
  TopRestore restore(v);
  PushSelfAndKey(v, key);
  if (SQ_FAILED(sq_get(v, -2))) {
    sq_reseterror(v);
    return false;
  }
  return ReadUserData(v, block, tag);
}

// The same through sq_rawget, so delegates and metamethods are skipped.
bool SquirrelObject::RawGetUserData(const SQChar* key, SQUserPointer* block, SQUserPointer* tag) const {
  HSQUIRRELVM v = VM();
  if (!v || !key) return false;
  TopRestore restore(v);
  PushSelfAndKey(v, key);
  if (SQ_FAILED(sq_rawget(v, -2))) {
    sq_reseterror(v);
    return false;
  }
  return ReadUserData(v, block, tag);
}

// A slot that holds null still counts as existing, which GetValue cannot show. A null key gives
// false.
bool SquirrelObject::Exists(const SQChar* key) const {
  HSQOBJECT found;
  return key && FetchFollowed(key, &found);
}

// There is no TopRestore here: the caller owns what stays pushed and must pop it. Without a VM
// nothing is pushed.
bool SquirrelObject::PushSlot(const SQChar* key) const {
  HSQUIRRELVM v = VM();
  if (!v) return false;
  PushSelfAndKey(v, key);
  if (SQ_SUCCEEDED(sq_get(v, -2))) return true;
  sq_reseterror(v);
  return false;
}

bool SquirrelObject::RawPushSlot(const SQChar* key) const {
  HSQUIRRELVM v = VM();
  if (!v) return false;
  PushSelfAndKey(v, key);
  if (SQ_SUCCEEDED(sq_rawget(v, -2))) return true;
  sq_reseterror(v);
  return false;
}

// The stack is object, key, value. sq_rawset works at -3, and TopRestore removes whatever it
// leaves behind.
template <typename K, typename V>
bool SquirrelObject::RawSet(const K& key, const V& value) {
  HSQUIRRELVM v = VM();
  if (!v) return false;
  TopRestore restore(v);
  sq_pushobject(v, handle_);
  Push(v, key);
  Push(v, value);
  const bool ok = SQ_SUCCEEDED(sq_rawset(v, -3));
  if (!ok) sq_reseterror(v);
  return ok;
}

bool SquirrelObject::SetValue(SQInteger key, const SquirrelObject& value) { return RawSet(key, value); }
bool SquirrelObject::SetValue(SQInteger key, SQInteger value) { return RawSet(key, value); }
bool SquirrelObject::SetValue(SQInteger key, SQFloat value) { return RawSet(key, value); }
bool SquirrelObject::SetValue(SQInteger key, const SQChar* value) { return RawSet(key, value); }
bool SquirrelObject::SetValue(SQInteger key, bool value) { return RawSet(key, value); }
bool SquirrelObject::SetValue(SQInteger key, SQUserPointer value) { return RawSet(key, value); }
// For the text-key forms, a null key returns false before the VM is touched.
bool SquirrelObject::SetValue(const SQChar* key, const SquirrelObject& value) { return key && RawSet(key, value); }
bool SquirrelObject::SetValue(const SQChar* key, SQInteger value) { return key && RawSet(key, value); }
bool SquirrelObject::SetValue(const SQChar* key, SQFloat value) { return key && RawSet(key, value); }
bool SquirrelObject::SetValue(const SQChar* key, const SQChar* value) { return key && RawSet(key, value); }
bool SquirrelObject::SetValue(const SQChar* key, bool value) { return key && RawSet(key, value); }
bool SquirrelObject::SetValue(const SQChar* key, SQUserPointer value) { return key && RawSet(key, value); }
bool SquirrelObject::SetValue(const SquirrelObject& key, const SquirrelObject& value) { return RawSet(key, value); }

// The stack is object, name, new userdata; the tag is set on the userdata at -1 before sq_rawset
// stores it under name. A negative size is refused, since the cast would turn -1 into a huge
// unsigned count.
bool SquirrelObject::NewUserData(const SQChar* name, SQInteger size, SQUserPointer tag) {
  HSQUIRRELVM v = VM();
  if (!v || !name || size < 0) return false;
  TopRestore restore(v);
  sq_pushobject(v, handle_);
  sq_pushstring(v, name, -1);
  sq_newuserdata(v, static_cast<SQUnsignedInteger>(size));
  if (tag) sq_settypetag(v, -1, tag);
  const bool ok = SQ_SUCCEEDED(sq_rawset(v, -3));
  if (!ok) sq_reseterror(v);
  return ok;
}

void SquirrelObject::ArrayAppend(const SquirrelObject& value) {
  HSQUIRRELVM v = VM();
  if (!v || handle_.type != OT_ARRAY) return;
  TopRestore restore(v);
  sq_pushobject(v, handle_);
  sq_pushobject(v, value.handle_);
  sq_arrayappend(v, -2);
}

bool SquirrelObject::ArrayResize(SQInteger newSize) {
  HSQUIRRELVM v = VM();
  if (!v || handle_.type != OT_ARRAY) return false;
  TopRestore restore(v);
  sq_pushobject(v, handle_);
  const bool ok = SQ_SUCCEEDED(sq_arrayresize(v, -1, newSize));
  if (!ok) sq_reseterror(v);
  return ok;
}

// Grows from the current length: a length of 3 with count 2 resizes to 5. For a non-array, Len
// gives 0 and ArrayResize refuses, so the result is false.
bool SquirrelObject::ArrayExtend(SQInteger count) { return ArrayResize(Len() + count); }

bool SquirrelObject::ArrayReverse() {
  HSQUIRRELVM v = VM();
  if (!v || handle_.type != OT_ARRAY) return false;
  TopRestore restore(v);
  sq_pushobject(v, handle_);
  return SQ_SUCCEEDED(sq_arrayreverse(v, -1));
}

// An empty array is caught by Len before the VM call. With wantValue false, the element is dropped
// and the result stays null.
SquirrelObject SquirrelObject::ArrayPop(bool wantValue) {
  HSQUIRRELVM v = VM();
  SquirrelObject result;
  if (!v || handle_.type != OT_ARRAY || Len() == 0) return result;
  TopRestore restore(v);
  sq_pushobject(v, handle_);
  if (SQ_SUCCEEDED(sq_arraypop(v, -1, wantValue ? SQTrue : SQFalse)) && wantValue) {
    result.AttachToStack(-1);
  }
  return result;
}

// A tag mismatch makes sq_getinstanceup fail, and its error is cleared so the VM's error state is
// left as the caller had it.
SQUserPointer SquirrelObject::GetInstanceUP(SQUserPointer tag) const {
  HSQUIRRELVM v = VM();
  if (!v || handle_.type != OT_INSTANCE) return nullptr;
  TopRestore restore(v);
  sq_pushobject(v, handle_);
  SQUserPointer pointer = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, -1, &pointer, tag))) {
    sq_reseterror(v);
    return nullptr;
  }
  return pointer;
}

bool SquirrelObject::SetInstanceUP(SQUserPointer pointer) {
  HSQUIRRELVM v = VM();
  if (!v || handle_.type != OT_INSTANCE) return false;
  TopRestore restore(v);
  sq_pushobject(v, handle_);
  return SQ_SUCCEEDED(sq_setinstanceup(v, -1, pointer));
}

// sq_getattributes replaces the key with the attributes, which are then read at -1.
SquirrelObject SquirrelObject::GetAttributes(const SQChar* member) const {
  HSQUIRRELVM v = VM();
  SquirrelObject result;
  if (!v || handle_.type != OT_CLASS) return result;
  TopRestore restore(v);
  sq_pushobject(v, handle_);
  Push(v, member);
  if (SQ_SUCCEEDED(sq_getattributes(v, -2))) {
    result.AttachToStack(-1);
  } else {
    sq_reseterror(v);
  }
  return result;
}

// Only a class can have a base; for any other value the result stays null.
SquirrelObject SquirrelObject::GetBase() const {
  HSQUIRRELVM v = VM();
  SquirrelObject result;
  if (!v || handle_.type != OT_CLASS) return result;
  TopRestore restore(v);
  sq_pushobject(v, handle_);
  if (SQ_SUCCEEDED(sq_getbase(v, -1))) result.AttachToStack(-1);
  return result;
}

// Only tables and arrays are cloned; any other value gives null.
SquirrelObject SquirrelObject::Clone() const {
  HSQUIRRELVM v = VM();
  SquirrelObject result;
  if (!v || (handle_.type != OT_TABLE && handle_.type != OT_ARRAY)) return result;
  TopRestore restore(v);
  sq_pushobject(v, handle_);
  if (SQ_SUCCEEDED(sq_clone(v, -1))) result.AttachToStack(-1);
  return result;
}

// A null delegate is accepted and passed on; the target must be a table or userdata.
bool SquirrelObject::SetDelegate(const SquirrelObject& delegate) {
  HSQUIRRELVM v = VM();
  if (!v) return false;
  if (delegate.handle_.type != OT_TABLE && delegate.handle_.type != OT_NULL) return false;
  if (handle_.type != OT_TABLE && handle_.type != OT_USERDATA) return false;
  TopRestore restore(v);
  sq_pushobject(v, handle_);
  sq_pushobject(v, delegate.handle_);
  const bool ok = SQ_SUCCEEDED(sq_setdelegate(v, -2));
  if (!ok) sq_reseterror(v);
  return ok;
}

SquirrelObject SquirrelObject::GetDelegate() const {
  HSQUIRRELVM v = VM();
  SquirrelObject result;
  if (!v || (handle_.type != OT_TABLE && handle_.type != OT_USERDATA)) return result;
  TopRestore restore(v);
  sq_pushobject(v, handle_);
  if (SQ_SUCCEEDED(sq_getdelegate(v, -1))) result.AttachToStack(-1);
  return result;
}

// Leaves two values pushed, the object and a null iterator, on purpose; EndIteration pops them.
// The null iterator makes sq_next start at the first slot.
bool SquirrelObject::StartIteration() {
  HSQUIRRELVM v = VM();
  if (!v || (handle_.type != OT_TABLE && handle_.type != OT_ARRAY && handle_.type != OT_CLASS)) return false;
  sq_pushobject(v, handle_);
  sq_pushnull(v);
  return true;
}

// sq_next at -2 addresses the object below the iterator, pushes the key and value, and advances
// the iterator in place. Both are taken and popped, so between steps the stack holds only the
// object and the iterator.
bool SquirrelObject::NextSlot(SquirrelObject& key, SquirrelObject& value) {
  HSQUIRRELVM v = VM();
  if (!v) return false;
  if (SQ_FAILED(sq_next(v, -2))) return false;
  key.AttachToStack(-2);
  value.AttachToStack(-1);
  sq_pop(v, 2);
  return true;
}

// Pops exactly the two values that a successful StartIteration pushed.
void SquirrelObject::EndIteration() {
  HSQUIRRELVM v = VM();
  if (v) sq_pop(v, 2);
}

// The target's thread object is pushed on the current VM and attached there. A null target or no
// current VM releases the value instead.
void SquirrelObject::HoldVM(HSQUIRRELVM target) {
  HSQUIRRELVM v = VM();
  if (!target || !v) {
    Reset();
    return;
  }
  TopRestore restore(v);
  sq_pushobject(v, ThreadHandleOf(target));
  AttachToStack(-1);
}

// ScopedVMSwitch makes target current for this call, so the reference is added in target itself.
void SquirrelObject::HoldVMAsCurrent(HSQUIRRELVM target) {
  ScopedVMSwitch use(target);
  HoldVM(target);
}

HSQUIRRELVM SquirrelObject::GetVMHandle() const {
  return handle_.type == OT_THREAD ? VMOfThreadHandle(handle_) : nullptr;
}

// When source holds a thread, its VM is current both while the new reference is added and while
// the old one is given back.
void SquirrelObject::AssignVMObject(const SquirrelObject& source) {
  HSQUIRRELVM held = source.GetVMHandle();
  if (!held) {
    *this = source;
    return;
  }
  ScopedVMSwitch use(held);
  *this = source;
}

// The held VM is read before Reset clears the handle, so the release happens in that VM.
void SquirrelObject::ReleaseVMObject() {
  HSQUIRRELVM held = GetVMHandle();
  if (!held) {
    Reset();
    return;
  }
  ScopedVMSwitch use(held);
  Reset();
}
