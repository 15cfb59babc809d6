// Timed calls of script methods (vokSchedule), run at the start of every frame.
//
// A call holds its target instance and its function only weakly: scheduling
// keeps nothing alive, and a call whose target or function has gone by its
// due time is dropped without a word. Calls run in due-time order, each at
// most once, in the first update at or after its due time; calls added while
// an update runs wait for the next update, even with a delay of 0. A function
// literal that nothing but the vokSchedule call holds would be gone at once:
// such a call is still scheduled, with a logged warning that it will never run.
//
// Thread: the frame-loop thread owns the process-wide scheduler and every
// call in it (adds, updates and the clear at shutdown); no locks.
#pragma once

#include "script/binding/squirrel_object.h"

#include <deque>
#include <memory>
#include <vector>

struct ScheduledCall {
  SquirrelObject target;    // weak reference to the instance that is `this`
  SquirrelObject function;  // weak reference to the closure
  SquirrelObject argument;  // passed when hasArgument is set
  double due = 0.0;         // seconds since program start
  int vmId = -1;            // the VM that was current when it was scheduled
  bool hasArgument = false;
};

class Scheduler {
 public:
  using Clock = double (*)();
  // clock: the seconds since program start (the server clock by default).
  explicit Scheduler(Clock clock = nullptr);

  // False (nothing logged) when target or function is not a weak reference
  // or the delay is not a finite number.
  bool Add(const SquirrelObject& target, const SquirrelObject& function, double delay,
           const SquirrelObject& argument, bool hasArgument);
  // Runs the due calls; a failing call is logged and the others still run.
  void Update();
  // Drops every call, each in its own VM.
  void Clear();
  std::size_t PendingCount() const { return queue_.size() + pending_.size(); }
  // Replaces the clock (null: the server clock); for tests that step time.
  void SetClock(Clock clock);

 private:
  // The queue is a heap of owned calls: reordering it moves pointers, never
  // the calls' script references.
  using CallPtr = std::unique_ptr<ScheduledCall>;
  struct LaterFirst {
    bool operator()(const CallPtr& a, const CallPtr& b) const { return a->due > b->due; }
  };
  void Push(CallPtr call);
  CallPtr PopEarliest();
  static void SwitchToCallVM(const ScheduledCall& call);
  static void Run(const ScheduledCall& call);

  Clock clock_;
  bool updating_ = false;
  std::vector<CallPtr> queue_;  // a heap, earliest due first
  std::deque<CallPtr> pending_;
};

// The process-wide scheduler.
Scheduler& GetScheduler();
void UpdateScheduler();
void ClearScheduler();
// Registers vokSchedule ([instance,] function, delay [, argument]) -> bool.
void RegisterScheduleFunction();

// A weak reference to a reference-counted value; null for other values.
SquirrelObject MakeWeakRef(const SquirrelObject& value);
// The value a weak reference points to; null when it is gone or value is not
// a weak reference.
SquirrelObject ResolveWeakRef(const SquirrelObject& value);
