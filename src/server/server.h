// Process entry, the server run and the shutdown sequence.
//
// ServerMain is main's body. It must be entered before any other thread
// starts (the console signals are blocked first, for every later thread).
#pragma once

#include "core/settings.h"
#include "server/frame_loop.h"

#include <string>

// The whole process: settings, logs, databases, the run, the shutdown.
// 0 after a normal end; 1 when start-up fails, for help or a refused command
// line, and after -install / -uninstall.
int ServerMain(int argc, char** argv);

// The game folder of the settings: path cache, game file, databases and the
// game's identity (title, uuid). 0, or 1 with the failure logged.
int OpenGameFolder(configStruct& settings);

// RunServer's steps up to the listening socket: the VM, the world's Init
// steps and the script's onInit. 0, or 1 with the failed step's message
// logged.
int StartWorld(configStruct& settings);

// The frame loop's work in the running server: the world's steps, the
// received packets dispatched by type, the title and the statistics on the
// console. What each step sends goes onto the outgoing queue in one batch
// (net/packet_queue.h) when the step is done.
class ServerFrameSteps : public FrameSteps {
 public:
  explicit ServerFrameSteps(const configStruct& settings);
  void UpdateScheduler() override;
  void DispatchReceivedPackets() override;
  void SettlePendingWork() override;
  void CallOnTick() override;
  void TickMaps() override;
  void FlushDeferredFrees() override;
  void ShowFrameCount(unsigned frames) override;
  void PrintStatistics(const std::string& text) override;

 private:
  const configStruct& settings_;
};

// The server's clock; pauses go through SQLite's sleep, like every pause of
// the server.
class ServerFrameClock : public FrameClock {
 public:
  double NowSeconds() override;
  void SleepMilliseconds(int ms) override;
};

// Starts the VM and the world, listens, starts the network and database
// threads and runs the frame loop until ServerQuitFlag is set, then joins the
// threads. 0 after the loop; 1 when a start-up step fails (logged), with
// nothing undone.
int RunServer(configStruct& settings);

// Releases the world, the network, the VM and the databases on the main
// thread, after RunServer has returned 0. Safe on an idle server.
void ShutdownServer();
