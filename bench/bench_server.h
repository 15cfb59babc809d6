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
#include <cstdint>
#include <mutex>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace benchserver {

// The server's frame steps, each frame's work (the world steps, from the
// scheduler to the deferred frees) timed while recording is on. After every
// frame, outside the timed work, afterFrame runs; the frame loop ends at the
// top of the frame after it returns false, or once the process's resident
// memory has passed the cap (see SetResidentCap).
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

  // Runs the frame loop at fps until afterFrame says stop; no frame at all
  // once the resident cap has passed.
  void Run(int fps);
  void SetRecording(bool recording) { recording_ = recording; }
  const std::vector<double>& FrameSeconds() const { return frameSeconds_; }
  // The frame thread's CPU time in each recorded frame's work, beside its
  // wall time: on a shared machine the difference is time the thread waited
  // for a core.
  const std::vector<double>& FrameCpuSeconds() const { return frameCpuSeconds_; }

 private:
  ServerFrameSteps steps_;
  std::function<bool()> afterFrame_;
  std::atomic<bool> stop_{false};
  bool recording_ = false;
  double frameStart_ = 0.0;
  double frameCpuStart_ = 0.0;
  std::vector<double> frameSeconds_;
  std::vector<double> frameCpuSeconds_;
};

class BenchServer {
 public:
  BenchServer() = default;
  BenchServer(const BenchServer&) = delete;
  BenchServer& operator=(const BenchServer&) = delete;
  ~BenchServer();

  // Copies the game folder to a scratch folder, lets prepare change the
  // copy (its path given) before anything opens it, opens it and starts the
  // world and the database thread. False (with the reason on standard
  // error) when a step fails, prepare's failure included.
  bool Start(const std::string& gameFolder,
             const std::function<bool(const std::string& game)>& prepare = nullptr);
  // Listens on a free loopback port and starts the network thread; the
  // port, or 0 when listening failed.
  int StartNetwork();
  // Joins the threads, runs the server's shutdown and removes the scratch
  // folder. Called by the destructor when not called before.
  void Stop();

  const configStruct& Settings() const { return settings_; }

  // CPU seconds the network and database threads have used so far (0 when
  // the thread is not running); the network thread's count includes its
  // send helper's.
  double NetworkThreadCpuSeconds();
  double DatabaseThreadCpuSeconds();

 private:
  configStruct settings_;
  std::string scratch_;
  std::thread network_;
  std::thread database_;
  std::thread watchdog_;
  std::atomic<bool> watching_{false};
  bool started_ = false;
};

// The machine is shared: a server that cannot keep up with its clients
// would take all of its memory. Every frame loop of a bench ends once the
// process's resident memory passes the cap (3 GiB unless set; 0 for none),
// and ResidentCapPassed() then says so for good. A frame can take long and
// grow fast: a running BenchServer watches the memory between frames too and
// ends the process (exit code 3, with a line on standard error) once it is
// a gibibyte past the cap.
constexpr std::size_t DEFAULT_RESIDENT_CAP = std::size_t{3} << 30;
void SetResidentCap(std::size_t bytes);
bool ResidentCapPassed();
// "--max-resident-mib N" at argv[i] (advancing i): the cap set, true; false
// when argv[i] is something else or N is not a number.
bool TakeResidentCapOption(int argc, char** argv, int& i);

struct Spread {
  double median = 0.0;
  double p99 = 0.0;
  double max = 0.0;
};
// Of the samples; all zero when there are none.
Spread SpreadOf(std::vector<double> samples);

// The process's resident memory in bytes (0 when unknown).
std::size_t ResidentBytes();
// The largest resident memory since the last reset (or the start), in bytes;
// 0 when the system does not say. The reset is refused on some systems:
// false then, and the peak stays the process's lifetime peak.
std::size_t PeakResidentBytes();
bool ResetPeakResident();

// CPU seconds used by a running thread and by the whole process (every
// thread); the calling thread's are platform::CurrentThreadCpuSeconds.
double ThreadCpuSeconds(std::thread& thread);
double ProcessCpuSeconds();

// Keeps the calling thread, and the threads it starts later, on these
// cores; an empty list leaves them where they are. False (with the reason on
// standard error) when the system refuses.
bool PinToCores(const std::vector<int>& cores);
// "0,1" or "0-1,4" as core numbers; empty for a bad list.
std::vector<int> ParseCores(const std::string& text);
// Every core the calling thread may run on, as the system has it now (a
// container or taskset may allow fewer than the machine has).
std::vector<int> AllowedCores();
// Every core the process may run on that is not in taken.
std::vector<int> OtherCores(const std::vector<int>& taken);
// "0-3,6" for 0,1,2,3,6; "none" for no core.
std::string CoresText(const std::vector<int>& cores);

// Where each side of a bench runs: the server on --server-cores (0 and 1
// unless given), the clients on --client-cores (every other core the
// process may use unless given).
struct CorePlan {
  std::vector<int> server{0, 1};
  std::vector<int> clients;  // empty: the default

  // Takes "--server-cores LIST" or "--client-cores LIST" at argv[i]
  // (advancing i): true when it was one of them; bad is set for a list that
  // is not one.
  bool TakeOption(int argc, char** argv, int& i, bool& bad);
  std::vector<int> Clients() const { return clients.empty() ? OtherCores(server) : clients; }
};

// A set of cores, fit for the pipe between the two processes.
struct CoreSet {
  std::uint64_t bits[4] = {};
  void Add(int core);
  void Merge(const CoreSet& other);
  std::vector<int> Cores() const;
};

// While it lives, notes every tenth of a second which core each thread of
// the process last ran on: the cores the process really used, whatever it
// asked for.
class CoreWatch {
 public:
  CoreWatch();
  ~CoreWatch();
  CoreWatch(const CoreWatch&) = delete;
  CoreWatch& operator=(const CoreWatch&) = delete;
  // The cores seen so far (a look is taken now too).
  CoreSet Seen();

 private:
  void Look();
  std::mutex mutex_;
  CoreSet seen_;
  std::atomic<bool> watching_{true};
  std::thread thread_;
};

// An account with the given password and a player of the same name,
// written straight into player.db before the server opens it, so that a
// run starts with its players made. map -1 (with x, y -1) is a player that
// has never stood on a map; otherwise the map id and tile it left from.
struct SeededPlayer {
  std::string name;
  int map = -1;
  int x = -1;
  int y = -1;
};
bool SeedPlayers(const std::string& playerDb, const std::vector<SeededPlayer>& players,
                 const std::string& password);

// Forks the client process before anything else starts, so that the
// server's memory and CPU hold nothing of the clients': the child runs
// clients(down, up) and exits with its result, the parent runs
// server(down, up) (down: pipe to the clients, up: from them). Then the
// clients get the farewell byte and the end of their pipe, and are waited
// for. The server's result, or 1 when the pipes or the fork failed.
int RunServerAndClients(const std::function<int(int down, int up)>& server,
                        const std::function<int(int down, int up)>& clients, char farewell);

// The server's port, handed from the server to the clients first thing.
bool SendPort(int down, int port);
int ReceivePort(int down);  // 0 when none came

// Runs the server's frames at fps until a byte comes on fd (or the resident
// cap ends the loop); that byte, closed when the pipe closed, 0 for the cap.
// With frames, each frame's work (wall time) is appended there, and with
// frameCpu too, the frame thread's CPU time in it.
char RunFramesUntilByte(const configStruct& settings, int fps, int fd, char closed,
                        std::vector<double>* frames = nullptr, std::vector<double>* frameCpu = nullptr);

// The pipes between a bench's server and its client process: whole writes
// and reads of plain values.
bool WriteAll(int fd, const void* data, std::size_t size);
bool ReadAll(int fd, void* data, std::size_t size);
// The next byte on fd when one comes within timeoutMs, else 0; closed
// (the other process has gone) when the pipe is closed.
char PollByte(int fd, int timeoutMs, char closed);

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
