// Class definition: script classes for native types.
//
// DefineClass<T> makes a root-table class tagged with T's type tag, gives it
// the default native constructor (which accepts `this` only) and the class-side
// "__ot" table and "__ca" array shared by a native hierarchy. ClassDef<T> is
// the holder a registration function starts from; members are then added with
// AddMember / AddMethod / AddStatic and variables with BindInstanceVariable.
//
// Failures are silent, as the registration functions expect: a base name that
// is missing or not a class leaves no root slot and a null class object, on
// which later registrations bind nothing. The stack is always left as found.
#pragma once

#include "script/binding/class_type.h"
#include "script/binding/native_dispatch.h"
#include "script/binding/native_instance.h"
#include "script/binding/script_vm.h"
#include "script/binding/squirrel_object.h"

#include <sqapi.h>

bool CreateClass(HSQUIRRELVM v, SquirrelObject& classObject, SQUserPointer typeTag, const SQChar* name,
                 const SQChar* baseName);

// "__ot" (unless inherited) and the hierarchy's "__ca" array with the class appended.
void SetUpClassTypeTables(SquirrelObject classObject);

SquirrelObject DefineClassTag(HSQUIRRELVM v, SQUserPointer typeTag, const SQChar* name, const SQChar* baseName,
                              SQFUNCTION constructor);

template <typename T>
SquirrelObject DefineClass(HSQUIRRELVM v, const SQChar* name, const SQChar* baseName) {
  return DefineClassTag(v, TypeTagOf<T>(), name, baseName, &ScriptConstructor<T>);
}

// Scripts cannot construct it: calling the class makes an instance without a
// native object.
template <typename T>
SquirrelObject DefineClassNoConstructor(HSQUIRRELVM v, const SQChar* name, const SQChar* baseName) {
  return DefineClassTag(v, TypeTagOf<T>(), name, baseName, nullptr);
}

// WithConstructor false: the class is defined with DefineClassNoConstructor.
template <typename T, bool WithConstructor = true>
class ClassDef {
 public:
  explicit ClassDef(const SQChar* name = nullptr, const SQChar* baseName = nullptr)
      : vm_(ScriptVM::GetVMPtr()), name_(name ? name : ClassType<T>::GetTypeNameOf()), baseName_(baseName) {
    if (!vm_) return;
    if constexpr (WithConstructor) {
      classObject_ = DefineClass<T>(vm_, name_, baseName_);
    } else {
      classObject_ = DefineClassNoConstructor<T>(vm_, name_, baseName_);
    }
  }
  ClassDef(const ClassDef&) = delete;
  ClassDef& operator=(const ClassDef&) = delete;

  template <typename Func>
  ClassDef& AddMember(Func function, const SQChar* name) {
    if (vm_) RegisterMemberNative<T>(vm_, classObject_, function, name);
    return *this;
  }
  // A function that takes the VM and reads its own arguments, as a method:
  // its `this` is tested as every method's is.
  template <typename Func>
  ClassDef& AddMethod(Func function, const SQChar* name) {
    if (vm_) RegisterMethodNative<T>(vm_, classObject_, function, name);
    return *this;
  }
  template <typename Func>
  ClassDef& AddStatic(Func function, const SQChar* name) {
    if (vm_) RegisterNative(vm_, classObject_, function, name);
    return *this;
  }

  HSQUIRRELVM GetVM() const { return vm_; }
  const SQChar* GetName() const { return name_; }
  const SQChar* GetBaseName() const { return baseName_; }
  // Null when the definition failed.
  SquirrelObject& GetClassObject() { return classObject_; }

 private:
  HSQUIRRELVM vm_;
  const SQChar* name_;
  SquirrelObject classObject_;
  const SQChar* baseName_;
};

// ---- descriptor-driven registration ----
struct NativeFunctionEntry {
  const SQChar* name;  // null ends a list
  SQFUNCTION function;
  SQInteger paramsCheck;
  const SQChar* typeMask;
};

struct ConstantEntry {
  const SQChar* name;  // null ends a list
  SQObjectType type;   // OT_INTEGER, OT_FLOAT or OT_STRING; other entries are skipped
  union {
    SQInteger integer;
    SQFloat flt;
    const SQChar* text;
  } value;
};

struct StaticTableDesc {
  const SQChar* name;
  const NativeFunctionEntry* functions;
  const ConstantEntry* constants;
  const NativeFunctionEntry* delegateFunctions;  // may be null
};

struct StaticClassDesc {
  const SQChar* name;
  const SQChar* baseName;                  // may be null
  const NativeFunctionEntry* functions;    // may be null
};

// A root class tagged with typeTag whose constructor is the given native.
SquirrelObject RegisterNativeClass(HSQUIRRELVM v, const SQChar* name, SQUserPointer typeTag, SQFUNCTION constructor);
// Root table desc.name with the functions, constants and delegate. Returns 1.
SQInteger RegisterStaticTable(HSQUIRRELVM v, const StaticTableDesc& desc);
// Root class desc.name tagged with the descriptor's address. 1, or 0 on failure.
SQInteger RegisterStaticClass(HSQUIRRELVM v, const StaticClassDesc& desc);
