/*
 * Stores VarInfo records as tagged userdata and serves the native _get/_set handlers that read and
 * write bound storage through them. At registration BindVarInfo gets or makes the record block,
 * copies the record in, files the type name, and installs handlers on the table's delegate or on
 * the class. At run time each handler switches to the calling VM and checks the this-object.
 * FetchRecord then copies the record found by a raw lookup, the storage address is worked out, and
 * getVar or setVar dispatches on the record's kind. The record tag anchor and the set of bound
 * type names are the only file-wide state.
 */
#include "script/binding/var_binding.h"

#include "script/binding/native_guard.h"
#include "script/binding/native_instance.h"
#include "script/binding/script_vm.h"
#include "script/binding/squirrel_error.h"
#include "script/binding/stack_args.h"

#include <cstring>
#include <set>
#include <string>
#include <utility>

namespace {

// The private tag of record userdata; scripts cannot make a userdata with it.
char recordTagAnchor;
// The address of a file-local byte is unique in the program, so no userdata made elsewhere can
// carry this tag.
SQUserPointer RecordTag() { return &recordTagAnchor; }

// Built on first use and kept for the program's life; std::set nodes never move, so pointers to
// the stored strings stay valid for LookUpBoundTypeName.
std::set<std::string>& BoundTypeNames() {
  static std::set<std::string> names;
  return names;
}

// A null record is ignored. Without a root table only the name set is updated; otherwise the
// root's "__SqTypes" table, made on demand, maps the record's tag key to its type name.
void RecordTypeName(const ClassTypeBase* record) {
  if (!record) return;
  const char* name = record->GetTypeName();
  if (name) BoundTypeNames().insert(name);
  SquirrelObject root = ScriptVM::GetRootTable();
  if (root.IsNull()) return;
  SquirrelObject types = root.GetValue("__SqTypes");
  // A missing slot or one holding a non-table is replaced with a fresh table.
  if (types.GetType() != OT_TABLE) {
    types = ScriptVM::CreateTable();
    root.SetValue("__SqTypes", types);
  }
  types.SetValue(TagKey(const_cast<ClassTypeBase*>(record)), name);
}

// A block counts as a record only when it exists and carries the private tag.
bool IsRecordBlock(SQUserPointer block, SQUserPointer tag) { return block && tag == RecordTag(); }

// The record of the value at the stack top, when it is one of ours.
const VarInfo* RecordAtTop(HSQUIRRELVM v) {
  // Type, tag and byte size must all match before the block is read as a VarInfo.
  if (sq_gettype(v, -1) != OT_USERDATA) return nullptr;
  SQUserPointer block = nullptr;
  SQUserPointer tag = nullptr;
  if (SQ_FAILED(sq_getuserdata(v, -1, &block, &tag)) || !IsRecordBlock(block, tag)) return nullptr;
  if (sq_getsize(v, -1) != static_cast<SQInteger>(sizeof(VarInfo))) return nullptr;
  return static_cast<const VarInfo*>(block);
}

// Looks the record of the name at position 2 up raw in the object at position 1.
bool FetchRecord(HSQUIRRELVM v, const StackArgs& args, VarInfo* out) {
  // A missing or non-string name gives the key "_v" alone; a longer name is cut to VAR_NAME_MAX
  // characters.
  char key[VAR_KEY_BUFFER_SIZE];
  MakeVarKey(key, sizeof key, args.Count() >= 2 ? args.StringAt(2) : nullptr);
  const SQInteger top = sq_gettop(v);
  // A copy of the object at position 1 is pushed so the raw get can use -2, and the top is
  // restored on every path so the handler's arguments stay where they were. The raw lookup
  // bypasses delegates and metamethods, so the _get handler is not entered again.
  sq_push(v, 1);
  sq_pushstring(v, key, -1);
  bool found = false;
  if (SQ_SUCCEEDED(sq_rawget(v, -2))) {
    if (const VarInfo* record = RecordAtTop(v)) {
      *out = *record;
      found = true;
    }
  } else {
    // A failed raw get leaves an error on the VM; it is cleared so it cannot surface after the
    // handler returns.
    sq_reseterror(v);
  }
  sq_settop(v, top);
  return found;
}

// The type record's address doubles as the type tag of that type's instances.
SQUserPointer TagOfRecord(const VarInfo& info) { return const_cast<ClassTypeBase*>(info.typeRecord); }

// Error messages get "" when position 2 is not a string.
const char* NameAt(const StackArgs& args) {
  const char* name = args.StringAt(2);
  return name ? name : "";
}

// One- and two-byte slots are sign-extended; any other size is read as 32 bits.
std::int32_t ReadSized(const void* storage, std::int16_t size) {
  if (size == 1) return *static_cast<const std::int8_t*>(storage);
  if (size == 2) return *static_cast<const std::int16_t*>(storage);
  return *static_cast<const std::int32_t*>(storage);
}

// The value read back is returned, so the script sees what was stored: 300 written to a one-byte
// slot reads back as 44.
std::int32_t WriteSized(void* storage, std::int16_t size, std::int32_t value) {
  if (size == 1) {
    *static_cast<std::int8_t*>(storage) = static_cast<std::int8_t>(value);
  } else if (size == 2) {
    *static_cast<std::int16_t*>(storage) = static_cast<std::int16_t>(value);
  } else {
    *static_cast<std::int32_t*>(storage) = value;
  }
  return ReadSized(storage, size);
}

// Null storage and a failed view creation both throw with the type name, which may be null when
// the record has no type record.
SQInteger PushInstanceView(HSQUIRRELVM v, const VarInfo& info, void* storage, const SquirrelObject* owner) {
  const char* typeName = info.typeRecord ? info.typeRecord->GetTypeName() : nullptr;
  if (!storage || !CreateViewInstance(v, typeName, storage, TagOfRecord(info), owner)) {
    throw SquirrelError(FormatBindingMessage("getVar(): Could not create instance: %s", typeName));
  }
  return 1;
}

// Reads the variable; storage is the address, or for a constant the value.
SQInteger getVar(const StackArgs& args, const VarInfo& info, void* storage, const SquirrelObject* owner) {
  HSQUIRRELVM v = args.VM();
  const bool constant = info.IsConstant();
  const std::uintptr_t value = info.addressOrValue;
  // Without storage, a non-constant variable throws here, except a constant-text record with
  // access 0, which reaches its own, more specific error below.
  if (!constant && !storage && (info.kind != VAR_TYPE_CONST_STRING || info.access != 0)) {
    throw SquirrelError(FormatBindingMessage("getVar(): Variable has no storage: %s", NameAt(args)));
  }
  switch (info.kind) {
    case VAR_TYPE_INT:
      // Integer constants live in the low 32 bits of addressOrValue.
      return args.ReturnValue(constant ? static_cast<SQInteger>(static_cast<std::uint32_t>(value))
                                       : static_cast<SQInteger>(ReadSized(storage, info.size)));
    case VAR_TYPE_UINT:
      return args.ReturnValue(constant ? static_cast<SQInteger>(static_cast<std::uint32_t>(value))
                                       : static_cast<SQInteger>(*static_cast<const std::uint32_t*>(storage)));
    case VAR_TYPE_FLOAT: {
      SQFloat number = 0.0f;
      if (constant) {
        // A float constant is held as its bit pattern in the low 32 bits and copied back into a
        // float here.
        const std::uint32_t bits = static_cast<std::uint32_t>(value);
        std::memcpy(&number, &bits, sizeof number);
      } else {
        number = *static_cast<const SQFloat*>(storage);
      }
      return args.ReturnValue(number);
    }
    case VAR_TYPE_BOOL:
      // A bool constant is its low byte; a variable is one byte, nonzero meaning true.
      return args.ReturnValue(constant ? (value & 0xFF) != 0 : *static_cast<const unsigned char*>(storage) != 0);
    case VAR_TYPE_CONST_STRING:
      // For a constant text, addressOrValue is the address of the text itself.
      if (constant) return args.ReturnValue(reinterpret_cast<const SQChar*>(value));
      if (info.access == 0) {
        throw SquirrelError("getVar(): Invalid type+access: 'const SQChar *' without VAR_ACCESS_CONSTANT");
      }
      return args.ReturnValue(*static_cast<const SQChar* const*>(storage));
    case VAR_TYPE_STRING:
      if (constant) {
        throw SquirrelError(
            "getVar(): Invalid type+access: 'ScriptStringVarBase' with VAR_ACCESS_CONSTANT (use "
            "VAR_ACCESS_READ_ONLY instead)");
      }
      // Byte 0 of a text buffer holds its capacity, so the text starts at byte 1.
      return args.ReturnValue(reinterpret_cast<const SQChar*>(static_cast<const unsigned char*>(storage) + 1));
    case VAR_TYPE_USER_POINTER:
      // A variable yields the storage address itself, not what it holds.
      return args.ReturnValue(constant ? reinterpret_cast<SQUserPointer>(value) : storage);
    case VAR_TYPE_INSTANCE:
      // The owner lets the view instance keep the instance holding the storage alive.
      return PushInstanceView(v, info, constant ? reinterpret_cast<void*>(value) : storage, owner);
  }
  // Reached only for a kind outside the cases above.
  throw SquirrelError(FormatBindingMessage("getVar(): Invalid variable type: %s", NameAt(args)));
}

SquirrelError NoStorage(const StackArgs& args) {
  return SquirrelError(FormatBindingMessage("setVar(): Variable has no storage: %s", NameAt(args)));
}

SQInteger setVar(const VarInfo& info, const StackArgs& args, void* storage) {
  // Read-only and constant records are both refused before any kind is looked at.
  if (info.IsReadOnly()) throw SquirrelError(FormatBindingMessage("setVar(): Cannot write to constant: %s", NameAt(args)));
  // Position 3 holds the new value; when it is missing the variable is set to zero, 0.0 or false.
  const bool hasValue = args.Count() >= 3;
  switch (info.kind) {
    case VAR_TYPE_INT:
      if (!storage) throw NoStorage(args);
      // Narrowed slots return the value read back, not the value given.
      return args.ReturnValue(static_cast<SQInteger>(WriteSized(storage, info.size, hasValue ? args.IntAt(3) : 0)));
    case VAR_TYPE_UINT: {
      if (!storage) throw NoStorage(args);
      // A negative integer wraps to 32 bits: -1 stores 0xFFFFFFFF.
      const std::uint32_t stored = static_cast<std::uint32_t>(hasValue ? args.IntAt(3) : 0);
      *static_cast<std::uint32_t*>(storage) = stored;
      return args.ReturnValue(static_cast<SQInteger>(stored));
    }
    case VAR_TYPE_FLOAT: {
      if (!storage) throw NoStorage(args);
      const SQFloat stored = hasValue ? args.FloatAt(3) : 0.0f;
      *static_cast<SQFloat*>(storage) = stored;
      return args.ReturnValue(stored);
    }
    case VAR_TYPE_BOOL: {
      if (!storage) throw NoStorage(args);
      // Only a real bool true stores 1; an integer 1 stores 0.
      const bool stored = hasValue && args.BoolAt(3);
      *static_cast<unsigned char*>(storage) = stored ? 1 : 0;
      return args.ReturnValue(stored);
    }
    case VAR_TYPE_CONST_STRING:
      throw SquirrelError(FormatBindingMessage("setVar(): Cannot write to a constant text: %s", NameAt(args)));
    case VAR_TYPE_STRING: {
      // A missing or non-string value is refused after the storage check, with its own message.
      const SQChar* text = hasValue ? args.StringAt(3) : nullptr;
      if (!storage) throw NoStorage(args);
      if (!text) {
        throw SquirrelError(FormatBindingMessage("setVar(): A text variable takes a string: %s", NameAt(args)));
      }
      unsigned char* buffer = static_cast<unsigned char*>(storage);
      // Text longer than the capacity in byte 0 is cut to that many characters.
      CopyStringLimited(buffer, text);
      return args.ReturnValue(reinterpret_cast<const SQChar*>(buffer + 1));
    }
    case VAR_TYPE_USER_POINTER:
      throw SquirrelError(FormatBindingMessage("setVar(): Cannot write to an SQUserPointer: %s", NameAt(args)));
    case VAR_TYPE_INSTANCE: {
      // The value must be an instance whose class chain carries the variable's type tag; the
      // type's copy function copies its native object into storage, and nothing is pushed, so 0 is
      // returned.
      void* source = hasValue ? args.InstanceAt(3, TagOfRecord(info)) : nullptr;
      CopyFunc copy = info.typeRecord ? info.typeRecord->GetCopyFunc() : nullptr;
      if (!source || !copy || !storage) throw SquirrelError("INSTANCE type assignment mismatch");
      copy(storage, source);
      return 0;
    }
  }
  throw SquirrelError(FormatBindingMessage("setVar(): Invalid variable type: %s", NameAt(args)));
}

template <typename Body>
SQInteger RunHandler(HSQUIRRELVM v, Body&& body) {
  // The handler may be called from a coroutine: work on the calling VM and
  // leave the binding on the VM it was on.
  ScopedVMSwitch use(v);
  return GuardNative(v, std::forward<Body>(body));
}

SQInteger StaticHandler(HSQUIRRELVM v, bool write) {
  return RunHandler(v, [&]() -> SQInteger {
    StackArgs args(v);
    // Table variables are looked up in the table at position 1.
    if (args.Count() == 0 || args.TypeAt(1) != OT_TABLE) throw SquirrelError("getVarInfo: Not a table");
    VarInfo info(0, VAR_TYPE_INT, nullptr, nullptr, 0, 0);
    // A member record (an offset, not an address) is never used as a table variable.
    if (!FetchRecord(v, args, &info) || !info.IsStatic()) {
      // A missing record, or a member record reached through a table, is reported with
      // sq_throwerror's return code rather than a thrown error.
      return sq_throwerror(v, "getVarInfo: Could not retrieve UserData");
    }
    // For a static or table variable this is the address; for a constant it is the value, which
    // getVar reads as such.
    void* storage = reinterpret_cast<void*>(info.addressOrValue);
    return write ? setVar(info, args, storage) : getVar(args, info, storage, nullptr);
  });
}

SQInteger InstanceHandler(HSQUIRRELVM v, bool write) {
  return RunHandler(v, [&]() -> SQInteger {
    StackArgs args(v);
    // Instance members are looked up through the instance at position 1.
    if (args.Count() == 0 || args.TypeAt(1) != OT_INSTANCE) throw SquirrelError("getInstanceVarInfo: Not an instance");
    VarInfo info(0, VAR_TYPE_INT, nullptr, nullptr, 0, 0);
    if (!FetchRecord(v, args, &info)) return sq_throwerror(v, "getInstanceVarInfo: Could not retrieve UserData");
    void* storage = reinterpret_cast<void*>(info.addressOrValue);
    SquirrelObject owner;
    // Constants and statics bound on a class keep their address. A member's storage is its offset
    // added to the native object found with the declaring class's tag, so an instance of a derived
    // class works whenever its chain carries that tag.
    if (!info.IsStatic()) {
      void* object = InstancePointerAt(v, 1, info.ownerTag);
      if (!object) throw SquirrelError("Invalid Instance Type");
      storage = static_cast<unsigned char*>(object) + info.addressOrValue;
      // The owner refers to the instance at position 1 and is passed only for members.
      owner.AttachToStack(1);
    }
    return write ? setVar(info, args, storage) : getVar(args, info, storage, owner.IsNull() ? nullptr : &owner);
  });
}

}  // namespace

// The returned pointer points into the userdata block, so it stays valid only while that slot
// keeps the block.
const VarInfo* FindVarInfo(const SquirrelObject& target, const SQChar* name) {
  char key[VAR_KEY_BUFFER_SIZE];
  SQUserPointer block = nullptr;
  SQUserPointer tag = nullptr;
  if (!target.RawGetUserData(MakeVarKey(key, sizeof key, name), &block, &tag)) return nullptr;
  return IsRecordBlock(block, tag) ? static_cast<const VarInfo*>(block) : nullptr;
}

VarInfo* GetOrCreateVarInfo(SquirrelObject& target, const SQChar* name, SQUserPointer ownerTag) {
  // A derived class holds the very record block of its base under the same
  // key: only a record of the same declaring class may be written over.
  VarInfo* existing = const_cast<VarInfo*>(FindVarInfo(target, name));
  if (existing && existing->ownerTag == ownerTag) return existing;
  char key[VAR_KEY_BUFFER_SIZE];
  // The new block replaces the slot in the target only; a base class keeps its own record.
  target.NewUserData(MakeVarKey(key, sizeof key, name), sizeof(VarInfo), RecordTag());
  // The lookup after creation yields the block's address; when it finds nothing, registration
  // fails with a throw.
  if (VarInfo* made = const_cast<VarInfo*>(FindVarInfo(target, name))) return made;
  throw SquirrelError("Could not create UserData.");
}

void InstallStaticVarHandlers(SquirrelObject& table) {
  // The handlers go on the table's delegate. A delegate that already has _set is kept as it is;
  // any other delegate is replaced by the new handler table.
  SquirrelObject delegate = table.GetDelegate();
  if (delegate.Exists("_set")) return;
  SquirrelObject handlers = ScriptVM::CreateTable();
  // Each mask follows the "t|y|x" prefix: the getter takes a string name, and the setter takes a
  // name and then a number, bool or string.
  ScriptVM::CreateFunction(handlers, &StaticVarSetHandler, "_set", "sn|b|s");
  ScriptVM::CreateFunction(handlers, &StaticVarGetHandler, "_get", "s");
  table.SetDelegate(handlers);
}

void InstallInstanceVarHandlers(SquirrelObject& classObject) {
  // The handlers go on the class itself, and a class that already has _set is left unchanged; the
  // instance setter's mask also lets an instance through for class-typed members.
  if (classObject.Exists("_set")) return;
  ScriptVM::CreateFunction(classObject, &InstanceVarSetHandler, "_set", "sn|b|s|x");
  ScriptVM::CreateFunction(classObject, &InstanceVarGetHandler, "_get", "s");
}

void BindVarInfo(SquirrelObject& target, const SQChar* name, const VarInfo& info, bool instanceHandlers) {
  VarInfo* block = GetOrCreateVarInfo(target, name, info.ownerTag);
  // The whole record is copied over the block, whether it is reused or new.
  std::memcpy(static_cast<void*>(block), &info, sizeof info);
  RecordTypeName(info.typeRecord);
  if (instanceHandlers) {
    InstallInstanceVarHandlers(target);
  } else {
    InstallStaticVarHandlers(target);
  }
}

// The pointer returned points into the name set rather than at the caller's text.
const SQChar* LookUpBoundTypeName(const SQChar* text) {
  if (!text) return nullptr;
  auto it = BoundTypeNames().find(text);
  return it == BoundTypeNames().end() ? nullptr : it->c_str();
}

// These are the entry points the Install functions register; the flag chooses setVar or getVar.
SQInteger StaticVarSetHandler(HSQUIRRELVM v) { return StaticHandler(v, true); }
SQInteger StaticVarGetHandler(HSQUIRRELVM v) { return StaticHandler(v, false); }
SQInteger InstanceVarSetHandler(HSQUIRRELVM v) { return InstanceHandler(v, true); }
SQInteger InstanceVarGetHandler(HSQUIRRELVM v) { return InstanceHandler(v, false); }
