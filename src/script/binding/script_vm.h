// ScriptVM: the process-wide handle on the current script VM.
//
// Every operation of the binding layer (SquirrelObject, the class machinery,
// the dispatchers) acts on the current VM. The handle owns a reference to the
// VM it opened or attached with Init (through a thread value, the "VM holder")
// and records every VM family it opened; those families are closed at process
// exit, newest first, after the handle has detached from the current VM and
// after every other static object has been destroyed.
//
// All state is static; only the thread that owns the VM calls into it.
// Failures: Init returns false when no VM could be opened; compile, run,
// instance creation, CreateFunction and the call protocol throw SquirrelError.
#pragma once

#include "script/binding/squirrel_object.h"

#include <sqapi.h>

class ScriptVM {
 public:
  static constexpr SQInteger INITIAL_STACK_SIZE = 1024;
  static constexpr int PRINT_BUFFER_SIZE = 2048;

  // v null: opens a new VM with the standard libraries and error handlers;
  // otherwise attaches to v and holds a reference to it. v already current:
  // nothing changes.
  static bool Init(HSQUIRRELVM v = nullptr);
  // Attaches without taking a reference.
  static bool AttachForeign(HSQUIRRELVM v);
  // Detaches from the current VM (the VM itself stays open).
  static void Shutdown();
  static HSQUIRRELVM GetVMPtr();
  static bool IsVMCurrent() { return GetVMPtr() != nullptr; }
  // Temporary switch without reference changes; SwitchBack ends it.
  static HSQUIRRELVM SwitchTo(HSQUIRRELVM v);
  static HSQUIRRELVM SwitchBack();

  // The current VM's root table (a new handle on it: keep it as long as needed).
  static SquirrelObject GetRootTable();
  static void PushRootTable();
  static void PushObject(const SquirrelObject& object);
  static void Pop(SQInteger count);
  // Detaches, then attaches to the VM that holder holds (if any).
  static void SwitchToHeldVM(const SquirrelObject& holder);
  // Makes out hold the current VM the way the handle holds it.
  static void CopyVMHolder(SquirrelObject& out);

  static SquirrelObject CompileScript(const SQChar* path);
  static SquirrelObject CompileBuffer(const SQChar* text, const SQChar* sourceName);
  // Runs a closure with thisObject (null: the root table) as `this`.
  static SquirrelObject RunScript(const SquirrelObject& closure, const SquirrelObject* thisObject = nullptr);
  // An instance of the class without running its constructor.
  static SquirrelObject CreateInstance(const SquirrelObject& classObject);
  static SquirrelObject CreateTable();
  static SquirrelObject CreateString(const SQChar* text);
  static SquirrelObject CreateArray(SQInteger size);
  static SquirrelObject CreateClosure(SQFUNCTION function);
  static SquirrelObject CreateUserData(SQInteger size);

  // Binds function under name in the table or class on the stack top, with the
  // type mask of ComposeTypeMask (type_mask.h). The target stays on the stack.
  static SquirrelObject CreateFunction(SQFUNCTION function, const SQChar* name, const SQChar* typeMask);
  // The same on a given table or class object.
  static SquirrelObject CreateFunction(const SquirrelObject& target, SQFUNCTION function, const SQChar* name,
                                       const SQChar* typeMask);
  // The same on the root table.
  static SquirrelObject CreateFunctionGlobal(SQFUNCTION function, const SQChar* name, const SQChar* typeMask);

  // Call protocol: StartCall, PushCallArg for each argument, FinishCall.
  static bool StartCall(const SquirrelObject& function);
  static bool StartCall(const SquirrelObject& function, const SquirrelObject& thisObject);
  static void PushCallArg(const SquirrelObject& value);
  static void PushCallArg(const SQChar* value);
  static void PushCallArg(SQInteger value);
  static void PushCallArg(SQFloat value);
  static void PushCallArg();
  static void PushCallArg(SQUserPointer value);
  static SquirrelObject FinishCall();

  // Print and error function of the VMs Init opens: the text and a newline to
  // standard output, cut to PRINT_BUFFER_SIZE - 1 characters.
  static void PrintFunc(HSQUIRRELVM v, const SQChar* format, ...) __attribute__((format(printf, 2, 3)));
};

// Makes v the current VM for the lifetime of the guard and restores the VM
// (and its root-table object) that was current before. No reference is taken
// or given back. A null v or the current VM changes nothing.
class ScopedVMSwitch {
 public:
  explicit ScopedVMSwitch(HSQUIRRELVM v);
  ~ScopedVMSwitch();
  ScopedVMSwitch(const ScopedVMSwitch&) = delete;
  ScopedVMSwitch& operator=(const ScopedVMSwitch&) = delete;

 private:
  bool switched_ = false;
  HSQUIRRELVM previous_ = nullptr;
  SquirrelObject* previousRoot_ = nullptr;
};

// A VM as a thread value, and back. The engine represents a thread value by
// the VM object itself.
HSQOBJECT ThreadHandleOf(HSQUIRRELVM v);
HSQUIRRELVM VMOfThreadHandle(const HSQOBJECT& handle);
