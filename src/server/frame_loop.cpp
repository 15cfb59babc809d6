/*
 * Paces a fixed-rate frame loop and sums and formats its timing statistics. Each frame,
 * RunFrameLoop calls the six FrameSteps in order and times them with a lap clock into
 * FrameStatistics. It shows the frame count every TITLE_PERIOD and prints the formatted sums every
 * STATISTICS_PERIOD. It then asks FramePacer for the pause. FramePacer keeps its carry between
 * PlanPause and PauseTaken, so a planned pause must be followed by PauseTaken once the sleep ends.
 */
#include "server/frame_loop.h"

#include <iomanip>
#include <iostream>
#include <sstream>

#include "core/text_util.h"
#include "platform/clock.h"
#include "platform/console.h"

// An fps at or below 0 is treated as 1, giving a one-second frame instead of a division by zero.
FramePacer::FramePacer(int fps) : frameTime_(1.0 / (fps > 0 ? fps : 1)) {}

int FramePacer::PlanPause(double workSeconds) {
  // At 50 fps the frame time is 0.02 s; work 0.005 s and carry 0.001 s leave a pause of 0.014 s,
  // returned as 14 ms after truncation.
  const double pause = frameTime_ - workSeconds - carry_;
  if (pause <= 0.0) {
    carry_ = 0.0;
    return -1;
  }
  plannedWork_ = workSeconds;
  plannedPause_ = pause;
  return static_cast<int>(pause * 1000.0);
}

void FramePacer::PauseTaken(double frameSeconds) {
  // What the pause really lasted beyond what was asked (negative when the
  // whole-millisecond pause fell short): the next pause makes up for it.
  carry_ = (frameSeconds - plannedWork_) - plannedPause_;
  // A carry beyond one frame time either way is dropped rather than taken out of the next pause.
  if (carry_ > frameTime_ || carry_ < -frameTime_) carry_ = 0.0;
}

namespace {

// "x.xxxs y.y%" for a per-second share of the period.
void PutShare(std::ostream& out, double perSecond) {
  // The fixed notation set by the caller makes these precisions decimal places: three for seconds,
  // one for the percentage.
  out << std::setprecision(3) << perSecond << "s " << std::setprecision(1) << 100.0 * perSecond << "%";
}

}  // namespace

std::string FormatFrameStatistics(const FrameStatistics& stats) {
  // An elapsed of 0 counts as one second, so nothing is divided by zero.
  const double period = stats.elapsed > 0.0 ? stats.elapsed : 1.0;
  const double busy = stats.busy / period;
  std::ostringstream out;
  out << std::fixed << "\n";
  out << "FPS: " << std::setprecision(1) << stats.frames / period << "/" << stats.fps;
  out << " | Busy: ";
  PutShare(out, busy);
  out << " | Idle: ";
  PutShare(out, 1.0 - busy);
  out << "\nSched: ";
  PutShare(out, stats.sched / period);
  out << " | Network: ";
  PutShare(out, stats.network / period);
  out << " | MapTick: ";
  PutShare(out, stats.maptick / period);
  return out.str();
}

void PrintFrameLoopPreamble() {
  std::lock_guard<std::recursive_mutex> lock(platform::ConsoleMutex());
  platform::SetConsoleColour(2);
  platform::WriteConsoleLine(std::string("Shortest sleep granularity: ") +
                             LongToText(platform::SleepGranularityMilliseconds(), 10) + "ms");
  std::ostringstream period;
  period << STATISTICS_PERIOD;
  platform::WriteConsoleLine("Frame info displayed every: " + period.str() + "s");
  platform::SetConsoleColour(7);
}

void RunFrameLoop(int fps, const std::atomic<bool>& quit, FrameSteps& steps, FrameClock& clock) {
  FramePacer pacer(fps);
  double titleStart = clock.NowSeconds();
  double statisticsStart = titleStart;
  unsigned titleFrames = 0;
  FrameStatistics stats;
  stats.fps = fps;

  while (!quit.load()) {
    const double frameStart = clock.NowSeconds();
    double stepStart = frameStart;
    // Returns the time since the previous lap and restarts it, so each step is measured without
    // the steps before it.
    auto lap = [&clock, &stepStart]() {
      const double now = clock.NowSeconds();
      const double step = now - stepStart;
      stepStart = now;
      return step;
    };

    steps.UpdateScheduler();
    stats.sched += lap();
    steps.DispatchReceivedPackets();
    stats.network += lap();
    steps.SettlePendingWork();
    // Settling and onTick are lapped only to restart the timer; their time counts in busy but in
    // no named share.
    lap();
    steps.CallOnTick();
    lap();
    steps.TickMaps();
    stats.maptick += lap();
    steps.FlushDeferredFrees();

    ++titleFrames;
    ++stats.frames;
    if (clock.NowSeconds() - titleStart >= TITLE_PERIOD) {
      titleStart = clock.NowSeconds();
      steps.ShowFrameCount(titleFrames);
      titleFrames = 0;
    }
    const double work = clock.NowSeconds() - frameStart;
    stats.busy += work;
    stats.elapsed = clock.NowSeconds() - statisticsStart;
    // After printing, the sums restart from zero and keep only the target rate.
    if (stats.elapsed >= STATISTICS_PERIOD) {
      statisticsStart = clock.NowSeconds();
      steps.PrintStatistics(FormatFrameStatistics(stats));
      stats = FrameStatistics();
      stats.fps = fps;
    }

    // The pause is planned from all the work up to here, the title and statistics output included.
    const int pause = pacer.PlanPause(clock.NowSeconds() - frameStart);
    if (pause >= 0) {
      clock.SleepMilliseconds(pause);
      // PauseTaken is reached only after a planned sleep, so the carry it derives uses the work
      // and pause just planned.
      pacer.PauseTaken(clock.NowSeconds() - frameStart);
    }
  }
}
