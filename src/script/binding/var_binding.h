// Variable and constant binding: native constants, variables and members that
// scripts read and write as plain slots.
//
// Each bound name has a VarInfo record stored as a userdata under "_v" + name
// in the table or class; the table's delegate (or the class) gets native
// "_get"/"_set" handlers that find the record and read or write the native
// storage. Records carry a private type tag and are checked on every access,
// so a slot a script put under such a key is never taken for a record, and a
// member record is never used as a table variable. A member of an instance
// without a native object raises "Invalid Instance Type". Reading a member of
// a bound class type gives a view instance over the native storage, which
// keeps the instance owning that storage alive.
//
// Registration runs on the VM's thread before scripts run; it throws
// SquirrelError "Could not create UserData." when a record cannot be stored.
// Storage bound by address must outlive the VM.
#pragma once

#include "script/binding/class_def.h"
#include "script/binding/class_type.h"
#include "script/binding/squirrel_object.h"
#include "script/binding/var_info.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

// The checked record under "_v" + name of a table or class (raw lookup); null
// when missing or not a record of the binding.
const VarInfo* FindVarInfo(const SquirrelObject& target, const SQChar* name);

// The record block under "_v" + name of the target itself (raw lookup) when
// it is a record of the same declaring class (ownerTag); otherwise a new block
// stored there, so a record a derived class shares with its base is never
// overwritten.
VarInfo* GetOrCreateVarInfo(SquirrelObject& target, const SQChar* name, SQUserPointer ownerTag);

void InstallStaticVarHandlers(SquirrelObject& table);
void InstallInstanceVarHandlers(SquirrelObject& classObject);

// Stores info under name and installs the handlers (static ones on a table,
// instance ones on a class when instanceHandlers is set).
void BindVarInfo(SquirrelObject& target, const SQChar* name, const VarInfo& info, bool instanceHandlers);

// The program's own copy of a type name recorded in root "__SqTypes"; null
// for a text no record carries.
const SQChar* LookUpBoundTypeName(const SQChar* text);

SQInteger StaticVarSetHandler(HSQUIRRELVM v);
SQInteger StaticVarGetHandler(HSQUIRRELVM v);
SQInteger InstanceVarSetHandler(HSQUIRRELVM v);
SQInteger InstanceVarGetHandler(HSQUIRRELVM v);

template <typename T>
void BindConstant(SquirrelObject& table, T value, const SQChar* name) {
  static_assert(std::is_same_v<T, int> || std::is_enum_v<T>, "integer and enumeration constants only");
  const VarInfo info(static_cast<std::uintptr_t>(static_cast<std::uint32_t>(static_cast<int>(value))),
                     VAR_TYPE_INT, nullptr, &ClassType<T>::Get(), 4, VAR_ACCESS_CONSTANT);
  BindVarInfo(table, name, info, false);
}

// The text must outlive the VM (a program constant).
inline void BindConstant(SquirrelObject& table, const SQChar* text, const SQChar* name) {
  const VarInfo info(reinterpret_cast<std::uintptr_t>(text), VAR_TYPE_CONST_STRING, nullptr,
                     &ClassType<const char*>::Get(), 4, VAR_ACCESS_CONSTANT);
  BindVarInfo(table, name, info, false);
}

template <typename T>
void BindConstant(T value, const SQChar* name) {
  SquirrelObject root = ScriptVM::GetRootTable();
  BindConstant(root, value, name);
}

// A variable of a table at a native address (unsigned int, or a bound class
// such as Color).
template <typename T>
void BindVariable(SquirrelObject& table, T* address, const SQChar* name, int access = VAR_ACCESS_READ_WRITE) {
  const VarInfo info(reinterpret_cast<std::uintptr_t>(address), VarTypeInfo<T>::kind, nullptr,
                     &ClassType<T>::Get(), static_cast<std::int16_t>(sizeof(T)), static_cast<std::int16_t>(access));
  BindVarInfo(table, name, info, false);
}

template <typename T>
void BindVariable(T* address, const SQChar* name, int access = VAR_ACCESS_READ_WRITE) {
  SquirrelObject root = ScriptVM::GetRootTable();
  BindVariable(root, address, name, access);
}

// A member at offset within the native object of the class tagged ownerTag.
template <typename V>
void BindInstanceVariable(SquirrelObject& classObject, SQUserPointer ownerTag, std::size_t offset,
                          const SQChar* name, int access = VAR_ACCESS_READ_WRITE) {
  const VarInfo info(static_cast<std::uintptr_t>(offset), VarTypeInfo<V>::kind, ownerTag, &ClassType<V>::Get(),
                     static_cast<std::int16_t>(sizeof(V)), static_cast<std::int16_t>(access));
  BindVarInfo(classObject, name, info, true);
}

// The member-variable form of the class-definition holder.
template <typename V, typename T, bool C>
void BindMemberVariable(ClassDef<T, C>& def, std::size_t offset, const SQChar* name,
                        int access = VAR_ACCESS_READ_WRITE) {
  BindInstanceVariable<V>(def.GetClassObject(), TypeTagOf<T>(), offset, name, access);
}
