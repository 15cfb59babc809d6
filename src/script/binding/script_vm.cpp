/*
 * Keeps the single process-wide handle state and implements ScriptVM on it. Init, AttachForeign
 * and Shutdown change which VM is current. SwitchTo/SwitchBack and ScopedVMSwitch swap it for a
 * while, setting the cached root-table object aside and restoring it afterwards. Creation helpers
 * push a value, attach a SquirrelObject to the stack top and pop it again. Compile, run, instance
 * and call operations restore the stack before throwing SquirrelError with the VM's last error
 * text. The call protocol must run in order: StartCall, then PushCallArg for each argument, then
 * FinishCall, with callState counting the parameters in between.
 */
#include "script/binding/script_vm.h"

#include "script/binding/native_guard.h"
#include "script/binding/squirrel_error.h"
#include "script/binding/type_mask.h"

#include <sqstdlib.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// All state of the handle. Constructed before every other static object of
// the program (init_priority), so it is destroyed after all of them: the VM
// families are closed last, and only after the handle detached from the
// current VM, so no static SquirrelObject ever releases into a closed VM.
struct HandleState {
  // The VM every operation acts on; null while detached.
  HSQUIRRELVM current = nullptr;
  // Holds the VM that was current before SwitchTo, one level only: a second SwitchTo before
  // SwitchBack overwrites it.
  HSQUIRRELVM saved = nullptr;
  // Owned and made on first GetRootTable; deleted whenever the current VM is left.
  SquirrelObject* rootTable = nullptr;
  SquirrelObject* savedRootTable = nullptr;
  SquirrelObject vmHolder;
  // Set by AttachForeign; while true, Detach and Shutdown leave vmHolder untouched.
  bool foreign = false;
  std::vector<HSQUIRRELVM> openedFamilies;  // newest last
  // -1 means no call is open. Otherwise it counts the parameters above the function, `this`
  // included. For example, StartCall plus two PushCallArg gives 3.
  int callState = -1;

  ~HandleState();
};

HandleState handleState __attribute__((init_priority(101)));

HandleState& State() { return handleState; }

void DeleteRootTable() {
  delete State().rootTable;
  State().rootTable = nullptr;
}

HandleState::~HandleState() {
  // Shutdown runs first, so the holder reference and the cached root table are given back while
  // the handle still works.
  ScriptVM::Shutdown();
  // Native records whose instances live until their VM closes (a map kept in
  // a script global, or every object after a start that failed before the
  // shutdown freed them) still hold handles. They are given back while their
  // VM runs, so that the release hooks of the close find them empty. A handle
  // of an older family given back here is only forgotten: that family's close
  // takes back every reference it still counts.
  if (!openedFamilies.empty()) {
    current = openedFamilies.back();
    SquirrelObject::ReleaseAllHeld();
    current = nullptr;
  }
  // Reverse iteration closes the newest family first.
  for (auto it = openedFamilies.rbegin(); it != openedFamilies.rend(); ++it) sq_close(*it);
  openedFamilies.clear();
}

[[noreturn]] void ThrowLastError(HSQUIRRELVM v) { throw SquirrelError(LastErrorText(v)); }

// For operations that throw; the creation helpers instead return an empty object when no VM is
// current.
HSQUIRRELVM RequireVM() {
  HSQUIRRELVM v = State().current;
  if (!v) throw SquirrelError("unknown error");
  return v;
}

// Steps 1 to 4 of attaching: forget the root table, give back the held
// reference (unless foreign) and leave no VM current.
void Detach() {
  // The root table is deleted before current is cleared, so it is dropped while its VM is still
  // current.
  DeleteRootTable();
  if (!State().foreign) State().vmHolder.Reset();
  State().current = nullptr;
}

// The VM is recorded in openedFamilies so the handle's destructor closes it at exit. The root
// table is pushed so the standard libraries register into it, and popped afterwards.
HSQUIRRELVM OpenVM() {
  HSQUIRRELVM v = sq_open(ScriptVM::INITIAL_STACK_SIZE);
  if (!v) return nullptr;
  State().openedFamilies.push_back(v);
  sq_setprintfunc(v, &ScriptVM::PrintFunc, &ScriptVM::PrintFunc);
  sq_pushroottable(v);
  sqstd_register_iolib(v);
  sqstd_register_bloblib(v);
  sqstd_register_mathlib(v);
  sqstd_register_stringlib(v);
  sqstd_register_systemlib(v);
  sqstd_seterrorhandlers(v);
  sq_poptop(v);
  return v;
}

// After sq_call the closure stays below the result, and after sq_createinstance the class stays
// below the instance. So callers pass 2 to remove both.
SquirrelObject TakeTopAndPop(HSQUIRRELVM v, SQInteger pop) {
  SquirrelObject result;
  result.AttachToStack(-1);
  sq_pop(v, pop);
  return result;
}

}  // namespace

// Here rather than beside the error's other constructors: it needs the VM,
// and the rest of the error stays free of the engine.
SquirrelError::SquirrelError() : text_(LastErrorText(ScriptVM::GetVMPtr())) {}

// Any error that is not a string (null, a table) yields "unknown error". The stack is always put
// back to its previous height.
std::string LastErrorText(HSQUIRRELVM v) {
  if (!v) return "unknown error";
  const SQInteger top = sq_gettop(v);
  sq_getlasterror(v);
  const SQChar* text = nullptr;
  std::string result = "unknown error";
  if (sq_gettype(v, -1) == OT_STRING && SQ_SUCCEEDED(sq_getstring(v, -1, &text)) && text) {
    result = text;
  }
  sq_settop(v, top);
  return result;
}

bool ScriptVM::Init(HSQUIRRELVM v) {
  // Returning early here avoids detaching and taking a second reference on the VM already held.
  if (v && v == State().current) return true;
  Detach();
  if (!v) {
    v = OpenVM();
    // Detach has already run, so a failed open leaves no VM current.
    if (!v) return false;
  }
  State().foreign = false;
  State().current = v;
  State().vmHolder.HoldVM(v);
  return true;
}

bool ScriptVM::AttachForeign(HSQUIRRELVM v) {
  // A null v still returns true, leaving no VM current.
  if (v && v == State().current) return true;
  Detach();
  State().foreign = true;
  State().current = v;
  return true;
}

void ScriptVM::Shutdown() {
  DeleteRootTable();
  if (!State().foreign) State().vmHolder.Reset();
  State().current = nullptr;
}

HSQUIRRELVM ScriptVM::GetVMPtr() { return State().current; }

// The root table pointer is moved aside, so GetRootTable builds a fresh one for v instead of
// returning the old VM's table.
HSQUIRRELVM ScriptVM::SwitchTo(HSQUIRRELVM v) {
  HandleState& state = State();
  state.saved = state.current;
  state.savedRootTable = state.rootTable;
  state.rootTable = nullptr;
  state.current = v;
  return state.saved;
}

HSQUIRRELVM ScriptVM::SwitchBack() {
  HandleState& state = State();
  // Deletes the root table made during the switch while v is still current, before the saved
  // pointer is put back.
  DeleteRootTable();
  state.current = state.saved;
  state.rootTable = state.savedRootTable;
  state.saved = nullptr;
  state.savedRootTable = nullptr;
  return state.current;
}

// The previous VM is kept in the guard itself, so guards nest, unlike the single saved slot of
// SwitchTo.
ScopedVMSwitch::ScopedVMSwitch(HSQUIRRELVM v) {
  HandleState& state = State();
  if (!v || v == state.current) return;
  switched_ = true;
  previous_ = state.current;
  previousRoot_ = state.rootTable;
  state.rootTable = nullptr;
  state.current = v;
}

ScopedVMSwitch::~ScopedVMSwitch() {
  if (!switched_) return;
  HandleState& state = State();
  DeleteRootTable();
  state.current = previous_;
  state.rootTable = previousRoot_;
}

SquirrelObject ScriptVM::GetRootTable() {
  HandleState& state = State();
  if (!state.current) return SquirrelObject();
  if (!state.rootTable) {
    sq_pushroottable(state.current);
    state.rootTable = new SquirrelObject();
    state.rootTable->AttachToStack(-1);
    sq_poptop(state.current);
  }
  // Returns a copy of the cached object; the cache is rebuilt after each detach or switch.
  return *state.rootTable;
}

void ScriptVM::PushRootTable() {
  if (State().current) sq_pushroottable(State().current);
}

void ScriptVM::PushObject(const SquirrelObject& object) {
  if (State().current) sq_pushobject(State().current, object.GetObjectHandle());
}

void ScriptVM::Pop(SQInteger count) {
  if (State().current) sq_pop(State().current, count);
}

void ScriptVM::SwitchToHeldVM(const SquirrelObject& holder) {
  // The VM is read from holder before Shutdown gives back the handle's own reference. Init then
  // takes a new one. A holder without a VM leaves nothing current.
  HSQUIRRELVM held = holder.GetVMHandle();
  Shutdown();
  if (held) Init(held);
}

void ScriptVM::CopyVMHolder(SquirrelObject& out) { out.AssignVMObject(State().vmHolder); }

SquirrelObject ScriptVM::CompileScript(const SQChar* path) {
  HSQUIRRELVM v = RequireVM();
  const SQInteger top = sq_gettop(v);
  if (SQ_FAILED(sqstd_loadfile(v, path, SQTrue))) {
    sq_settop(v, top);
    ThrowLastError(v);
  }
  return TakeTopAndPop(v, 1);
}

SquirrelObject ScriptVM::CompileBuffer(const SQChar* text, const SQChar* sourceName) {
  HSQUIRRELVM v = RequireVM();
  const SQInteger top = sq_gettop(v);
  // A null text compiles as an empty buffer of length 0.
  const SQInteger length = text ? static_cast<SQInteger>(std::strlen(text)) : 0;
  if (SQ_FAILED(sq_compilebuffer(v, text ? text : "", length, sourceName, SQTrue))) {
    sq_settop(v, top);
    ThrowLastError(v);
  }
  return TakeTopAndPop(v, 1);
}

SquirrelObject ScriptVM::RunScript(const SquirrelObject& closure, const SquirrelObject* thisObject) {
  HSQUIRRELVM v = RequireVM();
  const SQInteger top = sq_gettop(v);
  sq_pushobject(v, closure.GetObjectHandle());
  if (thisObject) {
    sq_pushobject(v, thisObject->GetObjectHandle());
  } else {
    sq_pushroottable(v);
  }
  // One parameter: only `this`.
  if (SQ_FAILED(sq_call(v, 1, SQTrue, SQTrue))) {
    sq_settop(v, top);
    ThrowLastError(v);
  }
  SquirrelObject result = TakeTopAndPop(v, 2);
  sq_settop(v, top);
  return result;
}

SquirrelObject ScriptVM::CreateInstance(const SquirrelObject& classObject) {
  HSQUIRRELVM v = RequireVM();
  const SQInteger top = sq_gettop(v);
  sq_pushobject(v, classObject.GetObjectHandle());
  if (SQ_FAILED(sq_createinstance(v, -1))) {
    sq_settop(v, top);
    ThrowLastError(v);
  }
  SquirrelObject result = TakeTopAndPop(v, 2);
  return result;
}

SquirrelObject ScriptVM::CreateTable() {
  HSQUIRRELVM v = State().current;
  if (!v) return SquirrelObject();
  sq_newtable(v);
  return TakeTopAndPop(v, 1);
}

SquirrelObject ScriptVM::CreateString(const SQChar* text) {
  HSQUIRRELVM v = State().current;
  if (!v) return SquirrelObject();
  sq_pushstring(v, text, -1);
  return TakeTopAndPop(v, 1);
}

SquirrelObject ScriptVM::CreateArray(SQInteger size) {
  HSQUIRRELVM v = State().current;
  if (!v) return SquirrelObject();
  // A negative size is clamped to 0.
  sq_newarray(v, size < 0 ? 0 : size);
  return TakeTopAndPop(v, 1);
}

SquirrelObject ScriptVM::CreateClosure(SQFUNCTION function) {
  HSQUIRRELVM v = State().current;
  if (!v) return SquirrelObject();
  PushGuardedClosure(v, function);
  return TakeTopAndPop(v, 1);
}

SquirrelObject ScriptVM::CreateUserData(SQInteger size) {
  HSQUIRRELVM v = State().current;
  if (!v) return SquirrelObject();
  sq_newuserdata(v, static_cast<SQUnsignedInteger>(size < 0 ? 0 : size));
  return TakeTopAndPop(v, 1);
}

SquirrelObject ScriptVM::CreateFunction(SQFUNCTION function, const SQChar* name, const SQChar* typeMask) {
  HSQUIRRELVM v = RequireVM();
  // The mask is composed first, so a refused mask leaves nothing pushed.
  const NativeTypeMask mask = ComposeTypeMask(typeMask);
  const SQInteger top = sq_gettop(v);
  // Name and closure sit above the target, which is why sq_newslot addresses it at -3.
  sq_pushstring(v, name, -1);
  PushGuardedClosure(v, function);
  SquirrelObject closure;
  closure.AttachToStack(-1);
  if (mask.checked && SQ_FAILED(sq_setparamscheck(v, SQ_MATCHTYPEMASKSTRING, mask.mask.c_str()))) {
    sq_settop(v, top);
    ThrowLastError(v);
  }
  if (SQ_FAILED(sq_newslot(v, -3, SQFalse))) sq_reseterror(v);
  sq_settop(v, top);
  return closure;
}

SquirrelObject ScriptVM::CreateFunction(const SquirrelObject& target, SQFUNCTION function, const SQChar* name,
                                        const SQChar* typeMask) {
  HSQUIRRELVM v = RequireVM();
  const SQInteger top = sq_gettop(v);
  // The target is pushed so the one-argument CreateFunction finds it below the name and closure.
  // The catch pops it again when that throws.
  sq_pushobject(v, target.GetObjectHandle());
  try {
    SquirrelObject closure = CreateFunction(function, name, typeMask);
    sq_settop(v, top);
    return closure;
  } catch (...) {
    sq_settop(v, top);
    throw;
  }
}

SquirrelObject ScriptVM::CreateFunctionGlobal(SQFUNCTION function, const SQChar* name, const SQChar* typeMask) {
  return CreateFunction(GetRootTable(), function, name, typeMask);
}

// This overload reports a missing VM or an open call by returning false. The one below throws
// instead.
bool ScriptVM::StartCall(const SquirrelObject& function) {
  HSQUIRRELVM v = State().current;
  if (!v || State().callState != -1) return false;
  State().callState = 1;
  sq_pushobject(v, function.GetObjectHandle());
  sq_pushroottable(v);
  return true;
}

bool ScriptVM::StartCall(const SquirrelObject& function, const SquirrelObject& thisObject) {
  HSQUIRRELVM v = RequireVM();
  if (State().callState != -1) throw SquirrelError("call already initialized");
  State().callState = 1;
  sq_pushobject(v, function.GetObjectHandle());
  sq_pushobject(v, thisObject.GetObjectHandle());
  return true;
}

namespace {

// Each argument push increments the parameter count that FinishCall passes to sq_call.
HSQUIRRELVM CallInProgressVM() {
  if (State().callState == -1 || !State().current) throw SquirrelError("call not initialized");
  ++State().callState;
  return State().current;
}

}  // namespace

void ScriptVM::PushCallArg(const SquirrelObject& value) { sq_pushobject(CallInProgressVM(), value.GetObjectHandle()); }
void ScriptVM::PushCallArg(const SQChar* value) { sq_pushstring(CallInProgressVM(), value, -1); }
void ScriptVM::PushCallArg(SQInteger value) { sq_pushinteger(CallInProgressVM(), value); }
void ScriptVM::PushCallArg(SQFloat value) { sq_pushfloat(CallInProgressVM(), value); }
void ScriptVM::PushCallArg() { sq_pushnull(CallInProgressVM()); }
void ScriptVM::PushCallArg(SQUserPointer value) { sq_pushuserpointer(CallInProgressVM(), value); }

SquirrelObject ScriptVM::FinishCall() {
  HSQUIRRELVM v = State().current;
  if (!v || State().callState == -1) return SquirrelObject();
  const SQInteger count = State().callState;
  State().callState = -1;
  // With count 3, base is the top minus 4, the height before the function was pushed. Restoring
  // base also removes leftovers on failure.
  const SQInteger base = sq_gettop(v) - count - 1;
  if (SQ_FAILED(sq_call(v, count, SQTrue, SQTrue))) {
    sq_settop(v, base);
    ThrowLastError(v);
  }
  SquirrelObject result = TakeTopAndPop(v, 2);
  sq_settop(v, base);
  return result;
}

void ScriptVM::PrintFunc(HSQUIRRELVM, const SQChar* format, ...) {
  char buffer[PRINT_BUFFER_SIZE];
  va_list args;
  va_start(args, format);
  // vsnprintf truncates to PRINT_BUFFER_SIZE - 1 characters and always terminates the buffer.
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  std::fputs(buffer, stdout);
  std::fputc('\n', stdout);
}

HSQOBJECT ThreadHandleOf(HSQUIRRELVM v) {
  HSQOBJECT handle;
  // The object is zeroed first, then typed as a thread whose reference is the VM pointer itself.
  // No reference is taken.
  sq_resetobject(&handle);
  handle.type = OT_THREAD;
  handle.value.ref = reinterpret_cast<SQGCObject*>(v);
  return handle;
}

HSQUIRRELVM VMOfThreadHandle(const HSQOBJECT& handle) {
  // Any handle that is not a thread yields null.
  return handle.type == OT_THREAD ? reinterpret_cast<HSQUIRRELVM>(handle.value.ref) : nullptr;
}

