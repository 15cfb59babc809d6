#include "script/scheduler.h"

#include "core/log.h"
#include "core/server_clock.h"
#include "script/binding/native_dispatch.h"
#include "script/binding/script_vm.h"
#include "script/binding/squirrel_error.h"
#include "script/class_registry.h"
#include "script/script_errors.h"
#include "script/vm_registry.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace {

// The slot of a table or class that holds value; "unknown" when none does.
std::string SlotNameOf(const SquirrelObject& container, const SquirrelObject& value) {
  const std::string name = FindSlotName(container, value);
  return name.empty() ? "unknown" : name;
}

// The target's class name for the failure line: its "__name", or else its
// root-table name (a class that had instances before the names were given
// carries none).
std::string TargetName(const SquirrelObject& target) {
  const std::string name = GetScriptClassName(target);
  if (name != "<null>") return name;
  return SlotNameOf(ScriptVM::GetRootTable(), GetScriptClass(target));
}

// The name a target's class gives the function, for the failure line.
std::string FunctionName(const SquirrelObject& target, const SquirrelObject& function) {
  SquirrelObject cls = GetScriptClass(target);
  return cls.GetType() == OT_CLASS ? SlotNameOf(cls, function) : "unknown";
}

// A function literal written into the call: its argument slot is its only
// reference, so it is gone as soon as the call returns.
bool HeldByTheCallAlone(HSQUIRRELVM v, SQInteger position) {
  HSQOBJECT function;
  sq_resetobject(&function);
  return SQ_SUCCEEDED(sq_getstackobj(v, position, &function)) && sq_getobjrefcount(&function) <= 1;
}

// vokSchedule: `this` is position 1, the arguments start at position 2.
bool ScriptSchedule(HSQUIRRELVM v) {
  const SQInteger top = sq_gettop(v);
  SquirrelObject target;
  target.AttachToStack(1);
  SQInteger position = 2;
  if (position <= top && sq_gettype(v, position) == OT_INSTANCE) target.AttachToStack(position++);
  if (position > top || sq_gettype(v, position) != OT_CLOSURE) return false;
  const bool heldAlone = HeldByTheCallAlone(v, position);
  SquirrelObject function;
  function.AttachToStack(position++);
  if (position > top) return false;
  const SQObjectType delayType = sq_gettype(v, position);
  if (delayType != OT_INTEGER && delayType != OT_FLOAT) return false;
  SQFloat delay = 0;
  sq_getfloat(v, position++, &delay);
  SquirrelObject argument;
  const bool hasArgument = position <= top;
  if (hasArgument) argument.AttachToStack(position);
  if (target.GetType() == OT_INSTANCE) target = MakeWeakRef(target);
  // A call refused for its arguments says nothing; only one that was taken
  // is worth the warning.
  if (!GetScheduler().Add(target, MakeWeakRef(function), delay, argument, hasArgument)) return false;
  if (heldAlone) {
    WriteProgramLog("Warning: vokSchedule was given a function that nothing else holds; calls hold their "
                    "function weakly, so this one will never run",
                    LOG_WARNING, false);
  }
  return true;
}

}  // namespace

Scheduler::Scheduler(Clock clock) { SetClock(clock); }

void Scheduler::SetClock(Clock clock) { clock_ = clock ? clock : &GetSecondsSinceStart; }

bool Scheduler::Add(const SquirrelObject& target, const SquirrelObject& function, double delay,
                    const SquirrelObject& argument, bool hasArgument) {
  if (target.GetType() != OT_WEAKREF || function.GetType() != OT_WEAKREF) return false;
  // Not a time at all: it would never come due, or break the order of the
  // queue for every other call. Refused like any other wrong argument,
  // without a message.
  if (!std::isfinite(delay)) return false;
  auto call = std::make_unique<ScheduledCall>();
  call->target = target;
  call->function = function;
  call->argument = argument;
  call->hasArgument = hasArgument;
  call->vmId = GetCurrentVMId();
  call->due = clock_() + delay;
  if (updating_) {
    pending_.push_back(std::move(call));
  } else {
    Push(std::move(call));
  }
  return true;
}

void Scheduler::Push(CallPtr call) {
  queue_.push_back(std::move(call));
  std::push_heap(queue_.begin(), queue_.end(), LaterFirst());
}

Scheduler::CallPtr Scheduler::PopEarliest() {
  std::pop_heap(queue_.begin(), queue_.end(), LaterFirst());
  CallPtr call = std::move(queue_.back());
  queue_.pop_back();
  return call;
}

void Scheduler::SwitchToCallVM(const ScheduledCall& call) {
  if (call.vmId != GetCurrentVMId()) SwitchVirtualMachine(call.vmId);
}

namespace {

// Pushes what a weak reference points to; false (nothing pushed) when it is
// not a weak reference.
bool PushWeakTarget(HSQUIRRELVM v, const SquirrelObject& weak) {
  if (weak.GetType() != OT_WEAKREF) return false;
  sq_pushobject(v, weak.GetObjectHandle());
  if (SQ_FAILED(sq_getweakrefval(v, -1))) {
    sq_poptop(v);
    return false;
  }
  return true;
}

}  // namespace

// Works on the stack alone: a frame of due calls takes no host references.
void Scheduler::Run(const ScheduledCall& call) {
  HSQUIRRELVM v = ScriptVM::GetVMPtr();
  if (!v) return;
  const SQInteger top = sq_gettop(v);
  if (!PushWeakTarget(v, call.target) || sq_gettype(v, -1) != OT_INSTANCE) {
    sq_settop(v, top);
    return;
  }
  const SQInteger targetIndex = sq_gettop(v);
  if (!PushWeakTarget(v, call.function) || sq_gettype(v, -1) != OT_CLOSURE) {
    sq_settop(v, top);
    return;
  }
  const SQInteger functionIndex = sq_gettop(v);
  sq_push(v, functionIndex);
  sq_push(v, targetIndex);
  if (call.hasArgument) sq_pushobject(v, call.argument.GetObjectHandle());
  if (SQ_FAILED(sq_call(v, call.hasArgument ? 2 : 1, SQFalse, SQTrue))) {
    SquirrelObject target;
    SquirrelObject function;
    target.AttachToStack(targetIndex);
    function.AttachToStack(functionIndex);
    LogScriptCallFailure(TargetName(target) + "::" + FunctionName(target, function), LastErrorText(v).c_str());
  }
  sq_settop(v, top);
}

void Scheduler::Update() {
  updating_ = true;
  const double now = clock_();
  while (!queue_.empty()) {
    SwitchToCallVM(*queue_.front());
    if (now < queue_.front()->due) break;
    // The call leaves the queue before it runs: what it schedules goes to
    // pending, and nothing it does can touch the entry being run.
    CallPtr call = PopEarliest();
    Run(*call);
  }
  while (!pending_.empty()) {
    Push(std::move(pending_.front()));
    pending_.pop_front();
  }
  updating_ = false;
}

void Scheduler::Clear() {
  pending_.clear();
  while (!queue_.empty()) {
    SwitchToCallVM(*queue_.front());
    PopEarliest();
  }
}

Scheduler& GetScheduler() {
  static Scheduler* scheduler = new Scheduler();
  return *scheduler;
}

void UpdateScheduler() { GetScheduler().Update(); }
void ClearScheduler() { GetScheduler().Clear(); }

void RegisterScheduleFunction() { RegisterGlobalNative(&ScriptSchedule, "vokSchedule"); }

SquirrelObject MakeWeakRef(const SquirrelObject& value) {
  HSQUIRRELVM v = ScriptVM::GetVMPtr();
  if (!v || !ISREFCOUNTED(value.GetType())) return SquirrelObject();
  const SQInteger top = sq_gettop(v);
  sq_pushobject(v, value.GetObjectHandle());
  sq_weakref(v, -1);
  SquirrelObject weak;
  weak.AttachToStack(-1);
  sq_settop(v, top);
  return weak;
}

SquirrelObject ResolveWeakRef(const SquirrelObject& value) {
  HSQUIRRELVM v = ScriptVM::GetVMPtr();
  if (!v || value.GetType() != OT_WEAKREF) return SquirrelObject();
  const SQInteger top = sq_gettop(v);
  sq_pushobject(v, value.GetObjectHandle());
  SquirrelObject resolved;
  if (SQ_SUCCEEDED(sq_getweakrefval(v, -1))) resolved.AttachToStack(-1);
  sq_settop(v, top);
  return resolved;
}
