// The frame loop driven by a simulated clock: the rate, the pause, the step
// order, the title and statistics periods, and the statistics text.
#include "server/frame_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

// Time moves only when the loop's work or its pauses move it.
class SimulatedClock : public FrameClock {
 public:
  double now = 100.0;
  double oversleep = 0.0;  // added to every pause, as a busy system does
  std::vector<int> pauses;
  double NowSeconds() override { return now; }
  // The clock moves by exactly the pause plus oversleep, so an 80 ms pause with 0.7 ms oversleep
  // advances now by 0.0807 s.
  void SleepMilliseconds(int ms) override {
    pauses.push_back(ms);
    now += ms / 1000.0 + oversleep;
  }
};

// Each frame's work takes workSeconds (spent in the map tick); the loop is
// stopped once the simulated run has lasted runSeconds.
class RecordingSteps : public FrameSteps {
 public:
  // end_ is fixed at construction, so with runSeconds 0 the first map tick already reaches it and
  // sets quit.
  RecordingSteps(SimulatedClock& clock, std::atomic<bool>& quit, double workSeconds, double runSeconds)
      : clock_(clock), quit_(quit), work_(workSeconds), end_(clock.now + runSeconds) {}

  std::vector<std::string> calls;
  std::vector<unsigned> titles;
  std::vector<std::string> statistics;
  std::vector<double> frameStarts;
  bool record = false;

  void UpdateScheduler() override {
    frameStarts.push_back(clock_.now);
    Note("scheduler");
  }
  void DispatchReceivedPackets() override { Note("packets"); }
  void SettlePendingWork() override { Note("pending"); }
  void CallOnTick() override { Note("onTick"); }
  void TickMaps() override {
    Note("maps");
    clock_.now += work_;
    if (clock_.now >= end_) quit_ = true;
  }
  void FlushDeferredFrees() override { Note("frees"); }
  void ShowFrameCount(unsigned frames) override { titles.push_back(frames); }
  void PrintStatistics(const std::string& text) override { statistics.push_back(text); }

 private:
  void Note(const char* step) {
    if (record) calls.push_back(step);
  }
  SimulatedClock& clock_;
  std::atomic<bool>& quit_;
  double work_;
  double end_;
};

}  // namespace

TEST(FrameLoop, HoldsTheConfiguredRateWhateverTheWork) {
  struct Case {
    double workMs;
    double oversleepMs;
    int fps;
    double expectedFps;
  };
  // At 10 fps, 250 ms of work cannot fit in a 100 ms frame, so frames run back to back at 1 / 0.25
  // = 4 per second. Steady oversleep must still give the exact rate.
  const Case cases[] = {
      {0, 0, 10, 10.0},    {20, 0, 10, 10.0},   {20, 0.7, 10, 10.0}, {250, 0, 10, 4.0},
      {3, 0.3, 60, 60.0},  {99, 0, 10, 10.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.workMs << " ms of work, " << c.oversleepMs << " ms oversleep, fps "
                                    << c.fps);
    SimulatedClock clock;
    clock.oversleep = c.oversleepMs / 1000.0;
    std::atomic<bool> quit{false};
    RecordingSteps steps(clock, quit, c.workMs / 1000.0, 60.0);
    RunFrameLoop(c.fps, quit, steps, clock);
    // N scheduler starts span N - 1 frames, so the rate counts the gaps between starts.
    const double span = steps.frameStarts.back() - steps.frameStarts.front();
    const double rate = (steps.frameStarts.size() - 1) / span;
    EXPECT_NEAR(rate, c.expectedFps, c.expectedFps * 0.01);
  }
}

TEST(FrameLoop, PausesForTheRestOfTheFrameOnly) {
  SimulatedClock clock;
  std::atomic<bool> quit{false};
  RecordingSteps steps(clock, quit, 0.020, 1.0);
  RunFrameLoop(10, quit, steps, clock);
  ASSERT_GE(clock.pauses.size(), 3u);
  // 20 ms of work in a 100 ms frame leaves an 80 ms pause, so oversleep is absent here.
  for (int pause : clock.pauses) EXPECT_NEAR(pause, 80, 1);
}

TEST(FrameLoop, AnOverlongFrameIsFollowedAtOnceAndCarriesNothing) {
  FramePacer pacer(10);
  // 250 ms of work overruns the 100 ms frame, so no pause is planned (-1) and the carry is reset
  // to zero.
  EXPECT_EQ(pacer.PlanPause(0.250), -1);
  EXPECT_EQ(pacer.Carry(), 0.0);
  EXPECT_EQ(pacer.PlanPause(0.020), 80);
  // 0.103 s against the 100 ms frame leaves a 3 ms carry, which the next plan takes off: 100 - 20
  // - 3 = 77.
  pacer.PauseTaken(0.103);  // the pause overslept by 3 ms
  EXPECT_NEAR(pacer.Carry(), 0.003, 1e-9);
  EXPECT_EQ(pacer.PlanPause(0.020), 77);
}

TEST(FrameLoop, RunsTheStepsInOrderAndStopsOnlyAtTheTopOfAFrame) {
  SimulatedClock clock;
  std::atomic<bool> quit{false};
  RecordingSteps steps(clock, quit, 0.010, 0.0);  // quit is set inside the first frame
  steps.record = true;
  // quit is seen only at the top of a frame, so the frame whose map tick set it still runs every
  // later step and its pause.
  RunFrameLoop(10, quit, steps, clock);
  const std::vector<std::string> oneFrame = {"scheduler", "packets", "pending", "onTick", "maps", "frees"};
  EXPECT_EQ(steps.calls, oneFrame);
  EXPECT_EQ(clock.pauses.size(), 1u) << "the frame in progress completes its pause";
}

TEST(FrameLoop, ShowsTheFrameCountEverySecondAndStatisticsEveryFifteen) {
  SimulatedClock clock;
  std::atomic<bool> quit{false};
  RecordingSteps steps(clock, quit, 0.005, 31.0);  // all work in the map tick
  RunFrameLoop(10, quit, steps, clock);
  // 31 simulated seconds give about 30 one-second titles of about 10 frames each, and two
  // 15-second reports.
  ASSERT_GE(steps.titles.size(), 27u);
  for (unsigned frames : steps.titles) EXPECT_NEAR(frames, 10u, 1u);
  ASSERT_EQ(steps.statistics.size(), 2u);
  for (const std::string& text : steps.statistics) {
    EXPECT_EQ(text.rfind("\nFPS: 10.", 0), 0u) << text;
    // 5 ms of work per 100 ms frame is 0.050 s busy per second, 5% of the period.
    EXPECT_NE(text.find("/10 | Busy: 0.050s 5.0% | Idle: 0.950s 95.0%\n"), std::string::npos) << text;
    EXPECT_NE(text.find("| MapTick: 0.050s 5.0%"), std::string::npos) << text;
  }
}

TEST(FrameStatisticsText, ShowsSecondsPerSecondAndShareOfThePeriod) {
  FrameStatistics stats;
  stats.frames = 150;
  stats.elapsed = 15.0;
  stats.busy = 1.5;
  stats.sched = 0.75;
  stats.network = 0.15;
  stats.maptick = 0.015;
  stats.fps = 10;
  // Each time is divided by the 15 s elapsed, so busy is 1.5 / 15 = 0.100 s (10.0%) and idle is
  // the rest, 0.900 s. Likewise maptick is 0.015 / 15 = 0.001 s, and FPS is 150 / 15 = 10.0
  // against the target of 10.
  EXPECT_EQ(FormatFrameStatistics(stats),
            "\nFPS: 10.0/10 | Busy: 0.100s 10.0% | Idle: 0.900s 90.0%\n"
            "Sched: 0.050s 5.0% | Network: 0.010s 1.0% | MapTick: 0.001s 0.1%");
}
