// The fixed-rate frame loop, its pacing and its statistics.
//
// The loop runs on the thread that runs the server and owns the script VM and
// the world while it runs. The work of a frame, the clock and the console are
// reached through the two interfaces below, so the loop can be driven by a
// simulated clock.
#pragma once

#include <atomic>
#include <string>

// The work of one frame, in the order the loop calls it, and the loop's
// console output.
class FrameSteps {
 public:
  virtual ~FrameSteps() = default;
  virtual void UpdateScheduler() = 0;
  virtual void DispatchReceivedPackets() = 0;
  virtual void SettlePendingWork() = 0;  // player creations, logouts, account creations
  virtual void CallOnTick() = 0;         // the script's onTick; failures are logged inside
  virtual void TickMaps() = 0;
  virtual void FlushDeferredFrees() = 0;
  virtual void ShowFrameCount(unsigned frames) = 0;        // once a second
  virtual void PrintStatistics(const std::string& text) = 0;  // every 15 s
};

class FrameClock {
 public:
  virtual ~FrameClock() = default;
  virtual double NowSeconds() = 0;          // monotonic
  virtual void SleepMilliseconds(int ms) = 0;
};

// The pause at the end of each frame. A frame lasts 1/fps seconds: the pause
// is what the work left of it, less any oversleep of the previous pause (the
// carry). Only oversleep is carried, never work time, so the rate holds for
// any amount of work below the frame time. A frame whose work overran gets no
// pause and clears the carry: the next frame starts at once, without trying
// to catch up.
class FramePacer {
 public:
  explicit FramePacer(int fps);
  double FrameTime() const { return frameTime_; }
  double Carry() const { return carry_; }

  // The frame's work took workSeconds; returns the pause to take in whole
  // milliseconds, or -1 for none.
  int PlanPause(double workSeconds);

  // After a planned pause: the frame's whole length (work and pause).
  void PauseTaken(double frameSeconds);

 private:
  double frameTime_;
  double carry_ = 0.0;
  double plannedWork_ = 0.0;
  double plannedPause_ = 0.0;
};

// Sums over one statistics period.
struct FrameStatistics {
  unsigned frames = 0;   // frames in the period
  double elapsed = 0.0;  // the period's length in seconds
  double busy = 0.0;     // seconds of frame work (all steps)
  double sched = 0.0;    // seconds in the scheduler
  double network = 0.0;  // seconds in the packet dispatch
  double maptick = 0.0;  // seconds in the map tick
  int fps = 0;           // the target rate
};

// The statistics text: an empty line, then
//   "FPS: f/fps | Busy: b.bbbs p.p% | Idle: i.iiis p.p%"
//   "Sched: s.ssss p.p% | Network: ... | MapTick: ..."
// where the seconds are per second of the period and the percentages the
// share of the period.
std::string FormatFrameStatistics(const FrameStatistics& stats);

constexpr double STATISTICS_PERIOD = 15.0;
constexpr double TITLE_PERIOD = 1.0;

// Writes the loop's preamble lines (sleep granularity, statistics period).
void PrintFrameLoopPreamble();

// Runs frames at fps until quit is found set at the top of a frame; a frame in
// progress always completes, pause included.
void RunFrameLoop(int fps, const std::atomic<bool>& quit, FrameSteps& steps, FrameClock& clock);
