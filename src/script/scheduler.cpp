#include "script/scheduler.h"

#include "core/server_clock.h"
#include "script/binding/native_dispatch.h"
#include "script/binding/script_function.h"
#include "script/binding/script_vm.h"
#include "script/binding/squirrel_error.h"
#include "script/class_registry.h"
#include "script/script_errors.h"
#include "script/vm_registry.h"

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

// vokSchedule: `this` is position 1, the arguments start at position 2.
bool ScriptSchedule(HSQUIRRELVM v) {
  const SQInteger top = sq_gettop(v);
  SquirrelObject target;
  target.AttachToStack(1);
  SQInteger position = 2;
  if (position <= top && sq_gettype(v, position) == OT_INSTANCE) target.AttachToStack(position++);
  if (position > top || sq_gettype(v, position) != OT_CLOSURE) return false;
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
  return GetScheduler().Add(target, MakeWeakRef(function), delay, argument, hasArgument);
}

}  // namespace

Scheduler::Scheduler(Clock clock) { SetClock(clock); }

void Scheduler::SetClock(Clock clock) { clock_ = clock ? clock : &GetSecondsSinceStart; }

bool Scheduler::Add(const SquirrelObject& target, const SquirrelObject& function, double delay,
                    const SquirrelObject& argument, bool hasArgument) {
  if (target.GetType() != OT_WEAKREF || function.GetType() != OT_WEAKREF) return false;
  ScheduledCall call;
  call.target = target;
  call.function = function;
  call.argument = argument;
  call.hasArgument = hasArgument;
  call.vmId = GetCurrentVMId();
  call.due = clock_() + delay;
  if (updating_) {
    pending_.push_back(std::move(call));
  } else {
    queue_.push(std::move(call));
  }
  return true;
}

void Scheduler::SwitchToCallVM(const ScheduledCall& call) {
  if (call.vmId != GetCurrentVMId()) SwitchVirtualMachine(call.vmId);
}

void Scheduler::Run(const ScheduledCall& call) {
  SquirrelObject target = ResolveWeakRef(call.target);
  if (target.GetType() != OT_INSTANCE) return;
  SquirrelObject function = ResolveWeakRef(call.function);
  if (function.GetType() != OT_CLOSURE) return;
  try {
    SquirrelFunction<void> scripted(target, function);
    if (call.hasArgument) {
      scripted(call.argument);
    } else {
      scripted();
    }
  } catch (const SquirrelError& e) {
    LogScriptCallFailure(TargetName(target) + "::" + FunctionName(target, function), e.desc());
  }
}

void Scheduler::Update() {
  updating_ = true;
  const double now = clock_();
  while (!queue_.empty()) {
    SwitchToCallVM(queue_.top());
    if (now < queue_.top().due) break;
    // The call leaves the queue before it runs: what it schedules goes to
    // pending, and nothing it does can touch the entry being run.
    ScheduledCall call = queue_.top();
    queue_.pop();
    Run(call);
  }
  while (!pending_.empty()) {
    queue_.push(std::move(pending_.front()));
    pending_.pop_front();
  }
  updating_ = false;
}

void Scheduler::Clear() {
  pending_.clear();
  while (!queue_.empty()) {
    SwitchToCallVM(queue_.top());
    queue_.pop();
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
