/*
 * Creates script classes and tables in the VM's root table, either for native types or from
 * descriptor lists of functions and constants. CreateClass pushes the root table, the name and an
 * optional base, makes and tags the class, and stores it under the name. DefineClassTag wraps
 * CreateClass with the VM switch, the optional constructor and the class-side type tables. The
 * descriptor functions install each listed native through a guarded closure. Each function here
 * resets the stack top to its value on entry, on success and on failure.
 */
#include "script/binding/class_def.h"

#include "script/binding/native_guard.h"

// Stack while building: root, name, then base (if any) and class; sq_newslot at -3 stores the
// class into the root and pops the name and class.
bool CreateClass(HSQUIRRELVM v, SquirrelObject& classObject, SQUserPointer typeTag, const SQChar* name,
                 const SQChar* baseName) {
  const SQInteger top = sq_gettop(v);
  sq_pushroottable(v);
  sq_pushstring(v, name, -1);
  if (baseName) {
    sq_pushstring(v, baseName, -1);
    // Looks up baseName in the root table; an unknown base fails before any class is made.
    if (SQ_FAILED(sq_get(v, -3))) {
      sq_settop(v, top);
      return false;
    }
  }
  // With a base on the stack, sq_newclass takes it as the base and fails if it is not a class.
  if (SQ_FAILED(sq_newclass(v, baseName ? SQTrue : SQFalse))) {
    sq_settop(v, top);
    return false;
  }
  // The handle is taken now because sq_newslot pops the class from the stack.
  classObject.AttachToStack(-1);
  sq_settypetag(v, -1, typeTag);
  const bool stored = SQ_SUCCEEDED(sq_newslot(v, -3, SQFalse));
  sq_settop(v, top);
  if (!stored) {
    // Without a root slot, the caller gets a null object rather than an unreachable class.
    classObject.Reset();
    return false;
  }
  return true;
}

void SetUpClassTypeTables(SquirrelObject classObject) {
  // "__ot" is added only when Exists reports it absent.
  if (!classObject.Exists("__ot")) classObject.SetValue("__ot", ScriptVM::CreateTable());
  SquirrelObject classes = classObject.GetValue("__ca");
  // An existing array is appended to in place; otherwise a new array is stored on this class.
  if (classes.GetType() != OT_ARRAY) {
    classes = ScriptVM::CreateArray(0);
    classObject.SetValue("__ca", classes);
  }
  classes.ArrayAppend(classObject);
}

SquirrelObject DefineClassTag(HSQUIRRELVM v, SQUserPointer typeTag, const SQChar* name, const SQChar* baseName,
                              SQFUNCTION constructor) {
  SquirrelObject result;
  if (!v || !name) return result;
  const SQInteger top = sq_gettop(v);
  // CreateFunction and CreateTable act on the current VM, so v must be current while they run.
  ScopedVMSwitch use(v);
  if (CreateClass(v, result, typeTag, name, baseName)) {
    if (constructor) ScriptVM::CreateFunction(result, constructor, "constructor", nullptr);
    SetUpClassTypeTables(result);
  }
  sq_settop(v, top);
  return result;
}

SquirrelObject RegisterNativeClass(HSQUIRRELVM v, const SQChar* name, SQUserPointer typeTag, SQFUNCTION constructor) {
  SquirrelObject result;
  if (!v || !name) return result;
  ScopedVMSwitch use(v);
  const SQInteger top = sq_gettop(v);
  sq_pushroottable(v);
  sq_pushstring(v, name, -1);
  if (SQ_FAILED(sq_newclass(v, SQFalse))) {
    sq_settop(v, top);
    return result;
  }
  result.AttachToStack(-1);
  sq_settypetag(v, -1, typeTag);
  // A failed store is cleared and ignored: the class object is still returned.
  if (SQ_FAILED(sq_newslot(v, -3, SQFalse))) sq_reseterror(v);
  sq_settop(v, top);
  if (constructor) ScriptVM::CreateFunction(result, constructor, "constructor", nullptr);
  sq_settop(v, top);
  return result;
}

namespace {

// Adds the listed functions to the table or class on the stack top.
void AddFunctionEntries(HSQUIRRELVM v, const NativeFunctionEntry* entries) {
  // A null list or an entry with a null name ends the loop.
  for (const NativeFunctionEntry* entry = entries; entry && entry->name; ++entry) {
    const SQInteger top = sq_gettop(v);
    sq_pushstring(v, entry->name, -1);
    // The type mask and parameter check apply to the closure now on the stack top.
    PushGuardedClosure(v, entry->function);
    sq_setparamscheck(v, entry->paramsCheck, entry->typeMask);
    sq_setnativeclosurename(v, -1, entry->name);
    if (SQ_FAILED(sq_newslot(v, -3, SQFalse))) sq_reseterror(v);
    sq_settop(v, top);
  }
}

void AddConstantEntries(HSQUIRRELVM v, const ConstantEntry* entries) {
  for (const ConstantEntry* entry = entries; entry && entry->name; ++entry) {
    const SQInteger top = sq_gettop(v);
    sq_pushstring(v, entry->name, -1);
    switch (entry->type) {
      case OT_INTEGER:
        sq_pushinteger(v, entry->value.integer);
        break;
      case OT_FLOAT:
        sq_pushfloat(v, entry->value.flt);
        break;
      case OT_STRING:
        sq_pushstring(v, entry->value.text, -1);
        break;
      default:
        // An unsupported type drops the pushed name and skips the entry.
        sq_settop(v, top);
        continue;
    }
    if (SQ_FAILED(sq_newslot(v, -3, SQFalse))) sq_reseterror(v);
    sq_settop(v, top);
  }
}

}  // namespace

SQInteger RegisterStaticTable(HSQUIRRELVM v, const StaticTableDesc& desc) {
  const SQInteger top = sq_gettop(v);
  sq_pushroottable(v);
  sq_pushstring(v, desc.name, -1);
  sq_newtable(v);
  AddFunctionEntries(v, desc.functions);
  AddConstantEntries(v, desc.constants);
  if (desc.delegateFunctions) {
    sq_newtable(v);
    AddFunctionEntries(v, desc.delegateFunctions);
    // On success sq_setdelegate pops the delegate; on failure it is popped here, so the new table
    // is back at -1 for the store at -3.
    if (SQ_FAILED(sq_setdelegate(v, -2))) sq_poptop(v);
  }
  if (SQ_FAILED(sq_newslot(v, -3, SQFalse))) sq_reseterror(v);
  sq_settop(v, top);
  // 1 whatever the store's outcome.
  return 1;
}

SQInteger RegisterStaticClass(HSQUIRRELVM v, const StaticClassDesc& desc) {
  const SQInteger top = sq_gettop(v);
  sq_pushroottable(v);
  sq_pushstring(v, desc.name, -1);
  if (desc.baseName) {
    sq_pushstring(v, desc.baseName, -1);
    if (SQ_FAILED(sq_get(v, -3))) {
      sq_settop(v, top);
      return 0;
    }
  }
  if (SQ_FAILED(sq_newclass(v, desc.baseName ? SQTrue : SQFalse))) {
    sq_settop(v, top);
    return 0;
  }
  // The descriptor's address becomes the tag, so each descriptor tags its class distinctly.
  sq_settypetag(v, -1, const_cast<StaticClassDesc*>(&desc));
  AddFunctionEntries(v, desc.functions);
  const bool stored = SQ_SUCCEEDED(sq_newslot(v, -3, SQFalse));
  sq_settop(v, top);
  return stored ? 1 : 0;
}
