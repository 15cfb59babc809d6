// The server in-process for the whole-world benchmarks: a scratch copy of the
// bench game (its player.db takes the run's accounts and players), the real
// start-up up to the listening socket, the database thread, and frames run
// by the real frame loop with each frame's work timed on its own.
//
// The process's working folder becomes the scratch folder, so the logs land
// there and go with it (VOK_BENCH_KEEP set in the environment keeps it).
#pragma once

#include "core/settings.h"
#include "server/frame_loop.h"
#include "server/server.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace benchserver {

// The server's frame steps, each frame's work (the world steps, from the
// scheduler to the deferred frees) timed while recording is on. After every
// frame, outside the timed work, afterFrame runs; the frame loop ends at the
// top of the frame after it returns false.
class TimedFrameSteps : public FrameSteps {
 public:
  TimedFrameSteps(const configStruct& settings, std::function<bool()> afterFrame);

  void UpdateScheduler() override;
  void DispatchReceivedPackets() override { steps_.DispatchReceivedPackets(); }
  void SettlePendingWork() override { steps_.SettlePendingWork(); }
  void CallOnTick() override { steps_.CallOnTick(); }
  void TickMaps() override { steps_.TickMaps(); }
  void FlushDeferredFrees() override;
  // The bench prints its own figures: no title, no statistics.
  void ShowFrameCount(unsigned) override {}
  void PrintStatistics(const std::string&) override {}

  // Runs the frame loop at fps until afterFrame says stop.
  void Run(int fps);
  void SetRecording(bool recording) { recording_ = recording; }
  const std::vector<double>& FrameSeconds() const { return frameSeconds_; }

 private:
  ServerFrameSteps steps_;
  std::function<bool()> afterFrame_;
  std::atomic<bool> stop_{false};
  bool recording_ = false;
  double frameStart_ = 0.0;
  std::vector<double> frameSeconds_;
};

class BenchServer {
 public:
  BenchServer() = default;
  BenchServer(const BenchServer&) = delete;
  BenchServer& operator=(const BenchServer&) = delete;
  ~BenchServer();

  // Copies the game folder to a scratch folder, opens it and starts the
  // world and the database thread. False (with the reason on standard
  // error) when a step fails.
  bool Start(const std::string& gameFolder);
  // Listens on a free loopback port and starts the network thread; the
  // port, or 0 when listening failed.
  int StartNetwork();
  // Joins the threads, runs the server's shutdown and removes the scratch
  // folder. Called by the destructor when not called before.
  void Stop();

  const configStruct& Settings() const { return settings_; }

 private:
  configStruct settings_;
  std::string scratch_;
  std::thread network_;
  std::thread database_;
  bool started_ = false;
};

struct Spread {
  double median = 0.0;
  double p99 = 0.0;
  double max = 0.0;
};
// Of the samples; all zero when there are none.
Spread SpreadOf(std::vector<double> samples);

// The process's resident memory in bytes (0 when unknown).
std::size_t ResidentBytes();

// Raises the soft limit on open descriptors to the hard limit; the limit now
// in force.
long RaiseDescriptorLimit();

// The duration in seconds from the first argument, or fallback when there is
// none; 0 for a bad one.
double DurationArgument(int argc, char** argv, double fallback);

// One row of a two-column table on standard output.
void PrintRow(const std::string& what, const std::string& value);
// value with that many decimals; seconds as milliseconds with two.
std::string Number(double value, int decimals);
std::string Milliseconds(double seconds);

}  // namespace benchserver
