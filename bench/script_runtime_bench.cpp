// The script runtime's per-frame costs: one onTick call from the frame loop
// into a script that does nothing (ns per call), and one scheduler update that
// runs 10,000 due calls (ms per frame, ns per call).
#include <chrono>
#include <cstdio>

#include "script/binding/script_vm.h"
#include "script/scheduler.h"
#include "script/script_errors.h"

namespace {

using BenchClock = std::chrono::steady_clock;

// The scheduler reads time from this value, so the bench sets the clock by hand and decides when
// the scheduled calls fall due.
double fakeNow = 0.0;
double FakeClock() { return fakeNow; }

double ElapsedNs(BenchClock::time_point start) {
  return std::chrono::duration<double, std::nano>(BenchClock::now() - start).count();
}

void BenchOnTick() {
  constexpr int CALLS = 200000;
  // A thousand untimed warm-up calls keep the costs of the first calls out of the figure.
  for (int i = 0; i < 1000; ++i) CallScriptFunctionWithClock("onTick");
  const auto start = BenchClock::now();
  for (int i = 0; i < CALLS; ++i) CallScriptFunctionWithClock("onTick");
  std::printf("onTick call (empty script function): %.0f ns per call\n", ElapsedNs(start) / CALLS);
}

void BenchScheduledCalls() {
  constexpr int CALLS = 10000;
  constexpr int FRAMES = 50;
  Scheduler scheduler(&FakeClock);
  SquirrelObject target = ScriptVM::GetRootTable().GetValue("target");
  SquirrelObject method = target.GetValue("ring");
  double totalNs = 0.0;
  for (int frame = 0; frame < FRAMES; ++frame) {
    for (int i = 0; i < CALLS; ++i) {
      // The delays stay under a millisecond (call 5000 gets 0.0005), so after the one-second step
      // of fakeNow below, all 10,000 are due in a single Update.
      scheduler.Add(MakeWeakRef(target), MakeWeakRef(method), 0.001 * i / CALLS, SquirrelObject(), false);
    }
    fakeNow += 1.0;
    // Only Update is timed; queueing the calls stays outside the measurement.
    const auto start = BenchClock::now();
    scheduler.Update();
    totalNs += ElapsedNs(start);
  }
  // The total over FRAMES frames is divided by FRAMES for the time per frame, and then by CALLS
  // for the time per call.
  std::printf("10,000 scheduled calls in one frame: %.2f ms per frame (%.0f ns per call)\n",
              totalNs / FRAMES / 1e6, totalNs / FRAMES / CALLS);
}

}  // namespace

int main() {
  if (!ScriptVM::Init()) return 1;
  InstallScriptHandlers(ScriptVM::GetVMPtr());
  // Both benches look up onTick and target by name, so this script must run before either of them.
  ScriptVM::RunScript(ScriptVM::CompileBuffer(
      "function onTick(t) {}\n"
      "class Target { rings = 0; function ring() { ++rings; } }\n"
      "target <- Target();\n",
      "bench"));
  BenchOnTick();
  BenchScheduledCalls();
  return 0;
}
