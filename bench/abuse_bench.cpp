// bench_abuse [PHASE...] [--server-cores LIST] [--max-resident-mib N]: what
// hostile or merely busy clients make the server hold and how long they make
// everyone wait.
//
// Phases (all of them, in this order, when none is named):
//   passwords    one socket sends 3,000 account logins with a wrong password
//                at once and reads the answers for PASSWORD_ANSWER_SECONDS
//                (or until all have come), then closes: a server that settles
//                a socket's checks one at a time owes it answers long after;
//   password-crowd  300 sockets on one address each keep a wrong-password
//                account login in flight (a new one as soon as one is
//                refused) for CROWD_SECONDS, while an honest client on another
//                address of the loopback range logs in with the right
//                password every HONEST_LOGIN_INTERVAL_SECONDS, each time on a
//                new connection, and times each answer;
//   logins-200   800 players playing (logged in calmly, then moving once a
//                second), then 200 more log in at once;
//   logins-1000  1,000 players log in at once on an idle server;
//   non-readers  24 clients that never read each send 1,000,000 requests for
//                the patch information (whose 16-byte answers stay under a
//                client's 16 MiB send bound) and hold on for HOLD_SECONDS
//                (past the 30 s after which a server may close a client
//                that does not read), then leave;
//   move-flood   200 players playing, four of which send 10,000 moves a
//                second each for FLOOD_SECONDS.
//
// Each phase runs in a fresh pair of processes, forked before anything
// starts: the server (the demo game for the phases without players on a
// map, else the bench game, bench/game; in-process as in
// bench_server.h, its player.db seeded with the phase's accounts and players,
// on two cores) and the clients (on the other cores). A probe client, logged
// in nowhere, asks for the patch information (packet 1) every PROBE_INTERVAL
// and times each answer (packet 2) while the phase runs.
//
// The server runs frames at 10 per second throughout. When the phase's
// players are ready, the measured window opens: the resident memory there is
// the start; the burst follows; once it is over (the answers in or their
// time up, the arrivals in, the flood or the hold over; a login burst ends at
// the latest after BURST_TIMEOUT_SECONDS) the window stays open AFTER seconds
// more, and the resident memory at its end is the after-burst figure. Peak
// resident memory is the largest within the window (the system's high-water
// mark, or, where it cannot be reset, the largest seen after a frame); frame
// work and probe round trips are those of the window.
#include "bench_server.h"
#include "load_client.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/signals.h"
#include "support/client/client_packets.h"

namespace {

using benchserver::Milliseconds;
using benchserver::Number;
using benchserver::PrintRow;

constexpr int FRAMES_PER_SECOND = 10;
constexpr double MOVE_PERIOD_SECONDS = 1.0;
constexpr double PROBE_INTERVAL_SECONDS = 0.05;
constexpr double PROBE_DRAIN_SECONDS = 120.0;
constexpr int CALM_LOGINS_IN_FLIGHT = 20;
constexpr int AT_ONCE = 1 << 30;
constexpr double SETUP_TIMEOUT_SECONDS = 600.0;
constexpr double BURST_TIMEOUT_SECONDS = 300.0;

constexpr int WRONG_PASSWORDS = 3000;
// Long enough for the probe to meet the checks many times over, short of the
// minutes a server needs that settles a socket's checks one a frame.
constexpr double PASSWORD_ANSWER_SECONDS = 20.0;
constexpr int CROWD_SOCKETS = 300;
constexpr double CROWD_SECONDS = 10.0;
constexpr double HONEST_LOGIN_INTERVAL_SECONDS = 0.5;
constexpr const char* CROWD_ADDRESS = "127.0.0.1";
constexpr const char* HONEST_ADDRESS = "127.0.0.2";
// An honest login is given up on after this long.
constexpr double HONEST_LOGIN_TIMEOUT_SECONDS = 30.0;
constexpr int NON_READERS = 24;
constexpr int REQUESTS_PER_NON_READER = 1000000;
constexpr double HOLD_SECONDS = 40.0;
constexpr int FLOODERS = 4;
constexpr double FLOOD_MOVES_PER_SECOND = 10000.0;
constexpr double FLOOD_SECONDS = 10.0;

constexpr double MIB = 1024.0 * 1024.0;

// The bytes on the pipes between the two processes.
constexpr char READY = 'R';       // up: the phase's players are in place
constexpr char GO = 'G';          // down: the window is open, burst now
constexpr char BURST_DONE = 'B';  // up: the burst is over
constexpr char REPORT = 'D';      // up: the window is closed; ClientReport follows
constexpr char STOP = 'S';        // down: end the burst and report now
constexpr char GONE = 'X';        // either way: the other side failed or left

enum class Kind { Passwords, PasswordCrowd, Logins, NonReaders, MoveFlood };

// The game folder a phase serves: the demo as shipped where the phase needs
// nothing of the bench game (no players on a map), which places its players
// by name on maps of its own.
constexpr const char* DEMO_GAME = VOK_DEMO_GAME_DIR;
constexpr const char* BENCH_GAME = VOK_BENCH_GAME_DIR;

struct Phase {
  const char* name;
  const char* title;
  Kind kind;
  const char* game;
  int calm;      // players logged in calmly before the window opens
  int atOnce;    // players logging in at once as the burst
  double after;  // seconds the window stays open after the burst
};

const Phase PHASES[] = {
    {"passwords", "3,000 wrong passwords from one socket", Kind::Passwords, DEMO_GAME, 0, 0, 3.0},
    {"password-crowd", "an honest login beside 300 sockets of one address checking wrong passwords",
     Kind::PasswordCrowd, DEMO_GAME, 0, 0, 3.0},
    {"logins-200", "200 logins at once with 800 playing", Kind::Logins, BENCH_GAME, 800, 200, 3.0},
    {"logins-1000", "1,000 logins at once", Kind::Logins, BENCH_GAME, 0, 1000, 5.0},
    {"non-readers", "24 non-reading clients", Kind::NonReaders, DEMO_GAME, 0, 0, 15.0},
    {"move-flood", "four players sending 10,000 moves a second to 200 players", Kind::MoveFlood, BENCH_GAME, 200,
     0, 5.0},
};

std::string PlayerName(int index) { return "square-0-" + std::to_string(index); }
constexpr const char* VICTIM = "victim";
constexpr const char* HONEST = "honest";

// What the clients saw, from the child to the parent.
struct ClientReport {
  std::uint64_t probes = 0;
  double probeMedian = 0.0;
  double probeMax = 0.0;
  double burstSeconds = 0.0;
  std::uint64_t answers = 0;  // passwords, password-crowd: refusals received; logins: arrivals
  double lastAnswerSeconds = 0.0;  // passwords: from the send to the last refusal
  std::uint64_t honestLogins = 0;  // password-crowd: the honest client's logins answered with success
  double honestMedian = 0.0;       // and the seconds from its request to its answer
  double honestMax = 0.0;
  int failed = 0;             // players refused or closed
  std::uint64_t moves = 0;    // the players' moves (floods included) and what they received, in the window
  std::uint64_t packetsIn = 0;
  benchserver::CoreSet coresSeen;
};

struct Options {
  std::vector<const Phase*> phases;
  benchserver::CorePlan cores;
};

// ---- the clients (child process) -------------------------------------------

// The server's word on the pipe: once it says anything (STOP, or its end),
// every wait of the clients ends early.
class ServerWord {
 public:
  explicit ServerWord(int down) : down_(down) {}
  bool Said() {
    if (!said_) said_ = benchserver::PollByte(down_, 0, GONE) != 0;
    return said_;
  }
  // Waits the seconds, or less when the server says something.
  void Wait(double seconds) {
    const double end = benchclient::Now() + seconds;
    while (benchclient::Now() < end && !Said()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

 private:
  int down_;
  bool said_ = false;
};

// Asks for the patch information every PROBE_INTERVAL and times the answers
// while measuring is set; one request at a time. A stall must not end
// unseen with the window: Stop waits for the answer still owed, up to the
// seconds given, and an answer that never came counts with the time it was
// waited for.
class Probe {
 public:
  bool Start(int port) {
    if (!connection_.Connect(port, 30.0)) return false;
    thread_ = std::thread([this] { Run(); });
    return true;
  }
  ~Probe() { Stop(0.0); }
  void Stop(double drainSeconds) {
    drainUntil_ = benchclient::Now() + drainSeconds;
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::atomic<bool> measuring{false};
  // Valid after Stop.
  const benchclient::Histogram& RoundTrips() const { return roundTrips_; }

 private:
  void Run() {
    const vokclient::Packet request{PACKET_PATCH_INFO_REQUEST, {}};
    while (!stop_) {
      const double sent = benchclient::Now();
      if (!connection_.Send(request)) return;
      bool answered = false;
      while (!answered && (!stop_ || benchclient::Now() < drainUntil_)) {
        pollfd entry{connection_.Descriptor(), POLLIN, 0};
        poll(&entry, 1, 10);
        if (!connection_.Read(4096, [&](const benchclient::PacketView& packet) {
              answered = answered || packet.type == PACKET_PATCH_INFO;
            })) {
          return;
        }
      }
      const double now = benchclient::Now();
      if (measuring) roundTrips_.Add(now - sent);
      const double wait = sent + PROBE_INTERVAL_SECONDS - now;
      if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    }
  }

  benchclient::Connection connection_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<double> drainUntil_{0.0};
  benchclient::Histogram roundTrips_;
};

// The players of a phase, spread over the client threads; the first
// phase.calm log in calmly, the rest when asked.
class Players {
 public:
  Players(int port, int count, int threads, const benchclient::PlayerHooks& hooks) {
    for (int t = 0; t < threads; ++t) {
      threads_.push_back(std::make_unique<benchclient::PlayerThread>(port, MOVE_PERIOD_SECONDS, hooks));
    }
    for (int i = 0; i < count; ++i) {
      threads_[static_cast<std::size_t>(i % threads)]->Add(i, PlayerName(i), std::fmod(i * 0.6180339887, 1.0));
    }
    for (auto& thread : threads_) thread->Start();
  }
  ~Players() { Stop(); }
  void Stop() {
    for (auto& thread : threads_) thread->Stop();
  }
  // The first total players are to log in, window at a time over all.
  void LogIn(int total, int window) {
    const int count = static_cast<int>(threads_.size());
    for (int t = 0; t < count; ++t) {
      const int share = total / count + (t < total % count ? 1 : 0);
      threads_[static_cast<std::size_t>(t)]->LogIn(static_cast<std::size_t>(share),
                                                   std::max(1, window == AT_ONCE ? AT_ONCE : window / count));
    }
  }
  // Waits until total players have arrived; false when one failed, time
  // ran out or the server said something.
  bool AwaitArrivals(int total, double timeoutSeconds, ServerWord& server) const {
    const double deadline = benchclient::Now() + timeoutSeconds;
    while (benchclient::Now() < deadline && !server.Said()) {
      const benchclient::Traffic traffic = benchclient::TrafficOf(threads_);
      if (traffic.failed > 0) return false;
      if (traffic.arrived >= total) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  benchclient::Traffic Traffic() const { return benchclient::TrafficOf(threads_); }

 private:
  std::vector<std::unique_ptr<benchclient::PlayerThread>> threads_;
};

// One socket, 3,000 wrong passwords in one write, the answers read for
// PASSWORD_ANSWER_SECONDS or until all have come; then the socket closes
// with the rest still owed.
bool WrongPasswords(int port, ClientReport& report, ServerWord& server) {
  benchclient::Connection connection;
  if (!connection.Connect(port, 30.0)) return false;
  vokclient::Bytes burst;
  const vokclient::Bytes frame = vokclient::Frame(vokclient::LoginAccountPacket(VICTIM, "wrong"));
  for (int i = 0; i < WRONG_PASSWORDS; ++i) burst.insert(burst.end(), frame.begin(), frame.end());
  const double sent = benchclient::Now();
  if (!connection.SendFrame(burst)) return false;
  const double deadline = sent + PASSWORD_ANSWER_SECONDS;
  while (report.answers < WRONG_PASSWORDS && benchclient::Now() < deadline && !server.Said()) {
    pollfd entry{connection.Descriptor(), POLLIN, 0};
    poll(&entry, 1, 10);
    if (!connection.Flush()) return false;
    const std::uint64_t before = report.answers;
    const bool open = connection.Read(65536, [&](const benchclient::PacketView& packet) {
      if (packet.type == PACKET_ACCOUNT_LOGIN_RESULT && packet.size >= 1 && packet.payload[0] != 0) ++report.answers;
    });
    if (report.answers != before) report.lastAnswerSeconds = benchclient::Now() - sent;
    if (!open) return false;
  }
  // Fewer answers in the time are the server's pace, not a failure; the
  // table says how many came.
  return true;
}

// The honest client of the password crowd: a login on a new connection from
// HONEST_ADDRESS every HONEST_LOGIN_INTERVAL_SECONDS, each timed from its
// request to its answer (one not answered counts with the time waited).
class HonestLogins {
 public:
  // Starts a login when one is due and none is under way; reads its answer.
  // False when a connection failed.
  bool Turn(int port, double now, ClientReport& report) {
    if (!connection_.Open()) {
      if (now < nextAt_) return true;
      if (!connection_.Connect(port, 30.0, HONEST_ADDRESS) ||
          !connection_.Send(vokclient::LoginAccountPacket(HONEST, benchclient::SEEDED_PASSWORD))) {
        return false;
      }
      sentAt_ = benchclient::Now();
      nextAt_ = sentAt_ + HONEST_LOGIN_INTERVAL_SECONDS;
      return true;
    }
    int code = -1;
    const bool open = connection_.Read(4096, [&](const benchclient::PacketView& packet) {
      if (packet.type == PACKET_ACCOUNT_LOGIN_RESULT && packet.size >= 1) code = packet.payload[0];
    });
    if (code < 0 && open && now - sentAt_ < HONEST_LOGIN_TIMEOUT_SECONDS) return open;
    times_.Add(now - sentAt_);
    if (code == 0) ++report.honestLogins;
    connection_.Close();
    return code == 0;
  }
  // A login still under way when the phase ends counts with its time so far.
  void Finish(ClientReport& report) {
    if (connection_.Open()) times_.Add(benchclient::Now() - sentAt_);
    connection_.Close();
    report.honestMedian = times_.Quantile(0.5);
    report.honestMax = times_.Max();
  }
  int Descriptor() const { return connection_.Descriptor(); }

 private:
  benchclient::Connection connection_;
  double sentAt_ = 0.0;
  double nextAt_ = 0.0;
  benchclient::Histogram times_;
};

// CROWD_SOCKETS sockets from CROWD_ADDRESS, each with one wrong password
// being checked at all times, and the honest client, for CROWD_SECONDS.
bool PasswordCrowd(int port, ClientReport& report, ServerWord& server) {
  const vokclient::Bytes wrong = vokclient::Frame(vokclient::LoginAccountPacket(VICTIM, "wrong"));
  std::vector<std::unique_ptr<benchclient::Connection>> crowd;
  for (int i = 0; i < CROWD_SOCKETS; ++i) {
    auto client = std::make_unique<benchclient::Connection>();
    if (!client->Connect(port, 30.0, CROWD_ADDRESS) || !client->SendFrame(wrong)) return false;
    crowd.push_back(std::move(client));
  }
  HonestLogins honest;
  bool ok = true;
  const double end = benchclient::Now() + CROWD_SECONDS;
  std::vector<pollfd> ready;
  while (benchclient::Now() < end && !server.Said()) {
    ready.clear();
    for (const auto& client : crowd) ready.push_back(pollfd{client->Descriptor(), POLLIN, 0});
    if (honest.Descriptor() >= 0) ready.push_back(pollfd{honest.Descriptor(), POLLIN, 0});
    poll(ready.data(), ready.size(), 5);
    for (std::size_t i = 0; i < crowd.size(); ++i) {
      if ((ready[i].revents & POLLIN) == 0) continue;
      benchclient::Connection& client = *crowd[i];
      std::uint64_t refused = 0;
      const bool open = client.Read(4096, [&](const benchclient::PacketView& packet) {
        if (packet.type == PACKET_ACCOUNT_LOGIN_RESULT && packet.size >= 1 && packet.payload[0] != 0) ++refused;
      });
      report.answers += refused;
      // The next wrong password as soon as the last one was refused.
      for (; refused > 0; --refused) {
        if (!client.SendFrame(wrong)) return false;
      }
      if (!open) return false;
    }
    if (!honest.Turn(port, benchclient::Now(), report)) {
      ++report.failed;
      ok = false;
    }
  }
  honest.Finish(report);
  return ok;
}

// 24 clients sending patch-information requests without ever reading, for
// HOLD_SECONDS, then closing.
void NonReaders(int port, ClientReport& report, ServerWord& server) {
  const vokclient::Bytes request = vokclient::Frame(vokclient::Packet{PACKET_PATCH_INFO_REQUEST, {}});
  vokclient::Bytes requests;
  for (int i = 0; i < REQUESTS_PER_NON_READER; ++i) requests.insert(requests.end(), request.begin(), request.end());
  std::vector<std::unique_ptr<benchclient::Connection>> clients;
  for (int i = 0; i < NON_READERS; ++i) {
    auto client = std::make_unique<benchclient::Connection>();
    if (!client->Connect(port, 30.0) || !client->SendFrame(requests)) ++report.failed;
    clients.push_back(std::move(client));
  }
  const double end = benchclient::Now() + HOLD_SECONDS;
  while (benchclient::Now() < end && !server.Said()) {
    for (auto& client : clients) {
      if (client->Open() && client->Unsent() > 0 && !client->Flush()) {
        ++report.failed;  // closed by the server
        client->Close();
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (auto& client : clients) {
    if (client->Open()) report.answers += REQUESTS_PER_NON_READER - client->Unsent() / request.size();
    client->Close();
  }
}

// The moves of players 0 to 3 beyond their one a second: each owes
// FLOOD_MOVES_PER_SECOND from the flood's start, sent as they fall due. A
// flooder's count is touched only by the thread that owns the flooder.
struct Flood {
  std::atomic<double> start{0.0};
  std::atomic<bool> on{false};
  benchclient::MoveFrames frames;
  std::uint64_t sent[FLOODERS] = {};

  void Turn(benchclient::PlayerThread& thread, double now) {
    if (!on) return;
    const auto owed = static_cast<std::uint64_t>((now - start) * FLOOD_MOVES_PER_SECOND);
    for (std::size_t i = 0; i < thread.Players(); ++i) {
      benchclient::SimPlayer& player = thread.Player(i);
      if (player.index >= FLOODERS || player.stage != benchclient::Stage::Playing) continue;
      std::uint64_t& count = sent[player.index];
      vokclient::Bytes batch;
      for (; count < owed; ++count) {
        const vokclient::Bytes& frame = frames.Frame(count % 2 == 0 ? 1 : -1);
        batch.insert(batch.end(), frame.begin(), frame.end());
      }
      if (!batch.empty() && !player.connection.SendFrame(batch)) thread.Fail(player, "flood send failed");
    }
  }
};

int RunClients(const Phase& phase, const Options& options, int down, int up) {
  benchserver::RaiseDescriptorLimit();
  benchserver::PinToCores(options.cores.Clients());
  benchserver::CoreWatch watch;
  const int port = benchserver::ReceivePort(down);
  if (port == 0) return 1;
  const auto gone = [up] {
    benchserver::WriteAll(up, &GONE, 1);
    return 1;
  };
  Probe probe;
  if (!probe.Start(port)) return gone();

  Flood flood;
  benchclient::PlayerHooks hooks;
  if (phase.kind == Kind::MoveFlood) {
    hooks.turn = [&flood](benchclient::PlayerThread& thread, double now) { flood.Turn(thread, now); };
  }
  const int threads = std::max(1, std::min<int>(6, static_cast<int>(options.cores.Clients().size()) - 1));
  Players players(port, phase.calm + phase.atOnce, threads, hooks);
  players.LogIn(phase.calm, CALM_LOGINS_IN_FLIGHT);
  ServerWord setup(down);
  if (!players.AwaitArrivals(phase.calm, SETUP_TIMEOUT_SECONDS, setup)) return gone();
  setup.Wait(2.0);  // the last arrivals' views go out
  if (setup.Said()) return gone();

  benchserver::WriteAll(up, &READY, 1);
  if (benchserver::PollByte(down, 60000, GONE) != GO) return gone();
  ServerWord server(down);
  probe.measuring = true;
  ClientReport report;
  const benchclient::Traffic before = players.Traffic();
  const double burstStart = benchclient::Now();
  bool ok = true;
  switch (phase.kind) {
    case Kind::Passwords:
      ok = WrongPasswords(port, report, server);
      break;
    case Kind::PasswordCrowd:
      ok = PasswordCrowd(port, report, server);
      break;
    case Kind::Logins:
      players.LogIn(phase.calm + phase.atOnce, AT_ONCE);
      ok = players.AwaitArrivals(phase.calm + phase.atOnce, BURST_TIMEOUT_SECONDS, server);
      report.answers = static_cast<std::uint64_t>(players.Traffic().arrived - phase.calm);
      break;
    case Kind::NonReaders:
      NonReaders(port, report, server);
      break;
    case Kind::MoveFlood:
      flood.start = benchclient::Now();
      flood.on = true;
      server.Wait(FLOOD_SECONDS);
      flood.on = false;
      break;
  }
  report.burstSeconds = benchclient::Now() - burstStart;
  if (!ok && !server.Said()) std::cerr << phase.name << ": the burst did not complete\n";
  benchserver::WriteAll(up, &BURST_DONE, 1);
  server.Wait(phase.after);
  // A server that has stopped its frames (past its memory cap) answers no more.
  probe.Stop(server.Said() ? 0.0 : PROBE_DRAIN_SECONDS);
  players.Stop();
  const benchclient::Traffic during = players.Traffic() - before;
  report.failed += during.failed;
  report.moves = during.moves + (flood.sent[0] + flood.sent[1] + flood.sent[2] + flood.sent[3]);
  report.packetsIn = during.packetsIn;
  report.probes = probe.RoundTrips().Count();
  report.probeMedian = probe.RoundTrips().Quantile(0.5);
  report.probeMax = probe.RoundTrips().Max();
  report.coresSeen = watch.Seen();
  benchserver::WriteAll(up, &REPORT, 1);
  benchserver::WriteAll(up, &report, sizeof report);
  return 0;
}

// ---- the server (parent process) -------------------------------------------

struct ServerFigures {
  std::vector<double> frames;
  double start = 0.0;  // resident bytes when the window opened
  double peak = 0.0;
  double afterBurst = 0.0;
  double backWithin64 = -1.0;  // seconds from the burst's end until resident was within 64 MiB of the start
  double networkCores = 0.0;   // the network thread's CPU over the window, and the whole server's
  double serverCores = 0.0;
  benchserver::CoreSet coresSeen;
};

std::string Mebibytes(double bytes) { return Number(bytes / MIB, 1) + " MiB"; }

void GoalRow(const std::string& what, const std::string& value, const std::string& goal, bool met, bool& all) {
  all = all && met;
  PrintRow(what, value + std::string(value.size() < 24 ? 24 - value.size() : 1, ' ') + "goal " + goal +
                     (met ? "  met" : "  NOT met"));
}

void PrintTable(const Phase& phase, const Options& options, const ServerFigures& server, const ClientReport& clients) {
  const benchserver::Spread work = benchserver::SpreadOf(server.frames);
  const std::string workText = Milliseconds(work.median) + " / " + Milliseconds(work.p99) + " / " +
                               Milliseconds(work.max);
  const std::string probeText = Milliseconds(clients.probeMedian) + " / " + Milliseconds(clients.probeMax);
  bool all = true;
  std::cout << "\nbench_abuse " << phase.name << ": " << phase.title << "\n";
  PrintRow("server cores, asked / ran on", benchserver::CoresText(options.cores.server) + " / " +
                                               benchserver::CoresText(server.coresSeen.Cores()));
  PrintRow("client cores, asked / ran on", benchserver::CoresText(options.cores.Clients()) + " / " +
                                               benchserver::CoresText(clients.coresSeen.Cores()));
  PrintRow("resident at the start", Mebibytes(server.start));
  const std::string peakText = Mebibytes(server.peak);
  if (phase.kind == Kind::NonReaders || phase.kind == Kind::MoveFlood) {
    GoalRow("resident, peak", peakText, "< 512 MiB", server.peak < 512 * MIB, all);
  } else {
    PrintRow("resident, peak", peakText);
  }
  const std::string afterText = Mebibytes(server.afterBurst) + " (" + Number(phase.after, 0) + " s after)";
  if (phase.kind == Kind::Logins && phase.calm == 0) {
    GoalRow("resident, after the burst", afterText, "< start + 128 MiB", server.afterBurst - server.start < 128 * MIB,
            all);
  } else if (phase.kind == Kind::NonReaders) {
    GoalRow("resident, after the burst", afterText, "< start + 64 MiB", server.afterBurst - server.start < 64 * MIB,
            all);
  } else {
    PrintRow("resident, after the burst", afterText);
  }
  if (phase.kind == Kind::NonReaders) {
    PrintRow("back within 64 MiB of the start",
             server.backWithin64 < 0 ? "not in the window" : Number(server.backWithin64, 1) + " s after the burst");
  }
  if (phase.kind == Kind::Logins) {
    const double limit = phase.calm > 0 ? 0.100 : 0.200;
    GoalRow("frame work, median / p99 / max", workText, "max < " + Number(limit * 1000, 0) + " ms", work.max < limit,
            all);
  } else {
    PrintRow("frame work, median / p99 / max", workText);
  }
  if (phase.kind == Kind::Passwords || phase.kind == Kind::MoveFlood) {
    const double limit = phase.kind == Kind::Passwords ? 0.3 : 0.5;
    GoalRow("probe round trip, median / max", probeText, "max < " + Number(limit, 1) + " s", clients.probeMax < limit,
            all);
  } else {
    PrintRow("probe round trip, median / max", probeText);
  }
  PrintRow("probes timed", std::to_string(clients.probes));
  if (phase.kind == Kind::PasswordCrowd) {
    GoalRow("honest login answer, median / max",
            Milliseconds(clients.honestMedian) + " / " + Milliseconds(clients.honestMax), "max < 1 s",
            clients.honestLogins > 0 && clients.honestMax < 1.0, all);
    PrintRow("honest logins, crowd refusals",
             std::to_string(clients.honestLogins) + ", " + std::to_string(clients.answers));
  }
  PrintRow("network thread, whole server", Number(server.networkCores, 2) + " core, " +
                                               Number(server.serverCores, 2) + " core");
  std::string burst = Number(clients.burstSeconds, 1) + " s";
  if (phase.kind == Kind::Passwords) {
    burst += ", " + std::to_string(clients.answers) + " of " + std::to_string(WRONG_PASSWORDS) + " refusals received";
    if (clients.answers > 0) burst += ", the last " + Number(clients.lastAnswerSeconds, 1) + " s after the send";
  }
  if (phase.kind == Kind::Logins) burst += ", " + std::to_string(clients.answers) + " arrived";
  if (phase.kind == Kind::NonReaders) burst += ", " + std::to_string(clients.answers) + " requests written";
  PrintRow("burst", burst);
  PrintRow("clients refused or closed", std::to_string(clients.failed));
  PrintRow("frames in the window", std::to_string(server.frames.size()));
  if (phase.calm + phase.atOnce > 0) {
    PrintRow("players' moves, packets received", std::to_string(clients.moves) + ", " +
                                                      std::to_string(clients.packetsIn));
  }
  if (benchserver::ResidentCapPassed()) {
    all = false;
    PrintRow("stopped early", "the server's resident memory passed the cap");
  }
  PrintRow("goals", all ? "all met" : "NOT all met");
  std::cout << "summary | " << phase.name << " | peak " << Number(server.peak / MIB, 0) << " MiB | after "
            << Number(server.afterBurst / MIB, 0) << " MiB (start " << Number(server.start / MIB, 0)
            << ") | work " << Number(work.median * 1e3, 1) << "/" << Number(work.p99 * 1e3, 1) << "/"
            << Number(work.max * 1e3, 1) << " ms | probe " << Number(clients.probeMedian * 1e3, 1) << "/"
            << Number(clients.probeMax * 1e3, 1) << " ms | ";
  if (phase.kind == Kind::PasswordCrowd) {
    std::cout << "honest login " << Number(clients.honestMedian * 1e3, 1) << "/" << Number(clients.honestMax * 1e3, 1)
              << " ms | ";
  }
  std::cout << (all ? "met" : "NOT met") << "\n";
  std::cout.flush();
}

bool PrepareGame(const Phase& phase, const std::string& game) {
  std::vector<benchserver::SeededPlayer> players;
  if (phase.kind == Kind::Passwords || phase.kind == Kind::PasswordCrowd) players.push_back({VICTIM});
  if (phase.kind == Kind::PasswordCrowd) players.push_back({HONEST});
  for (int i = 0; i < phase.calm + phase.atOnce; ++i) players.push_back({PlayerName(i)});
  return benchserver::SeedPlayers(game + "/player.db", players, benchclient::SEEDED_PASSWORD);
}

int RunServer(const Phase& phase, const Options& options, int down, int up) {
  benchserver::RaiseDescriptorLimit();
  benchserver::PinToCores(options.cores.server);
  benchserver::CoreWatch watch;
  benchserver::BenchServer server;
  if (!server.Start(phase.game, [&](const std::string& game) { return PrepareGame(phase, game); })) return 1;
  const int port = server.StartNetwork();
  if (port == 0) return 1;
  if (!benchserver::SendPort(down, port)) return 1;
  if (benchserver::RunFramesUntilByte(server.Settings(), FRAMES_PER_SECOND, up, GONE) != READY) {
    std::cerr << phase.name << ": the clients did not get ready"
              << (benchserver::ResidentCapPassed() ? " before the server's memory passed the cap" : "") << "\n";
    std::cout << "summary | " << phase.name << " | FAILED before the burst\n";
    return 1;
  }

  ServerFigures figures;
  figures.start = static_cast<double>(benchserver::ResidentBytes());
  const double windowStart = platform::MonotonicSeconds();
  const double networkCpu = server.NetworkThreadCpuSeconds();
  const double serverCpu = benchserver::ProcessCpuSeconds();
  const bool highWaterMark = benchserver::ResetPeakResident();
  double sampledPeak = figures.start;
  double burstEnd = -1.0;
  ClientReport report;
  bool reported = false;
  benchserver::WriteAll(down, &GO, 1);
  benchserver::TimedFrameSteps window(server.Settings(), [&] {
    const double resident = static_cast<double>(benchserver::ResidentBytes());
    sampledPeak = std::max(sampledPeak, resident);
    const double now = platform::MonotonicSeconds();
    if (burstEnd >= 0 && figures.backWithin64 < 0 && resident - figures.start < 64 * MIB) {
      figures.backWithin64 = now - burstEnd;
    }
    const char got = benchserver::PollByte(up, 0, GONE);
    if (got == BURST_DONE) burstEnd = now;
    if (got == REPORT) reported = benchserver::ReadAll(up, &report, sizeof report);
    return got != REPORT && got != GONE;
  });
  window.SetRecording(true);
  window.Run(FRAMES_PER_SECOND);
  if (!reported && benchserver::ResidentCapPassed()) {
    // The clients end their burst and report; their report is all that is
    // still wanted.
    benchserver::WriteAll(down, &STOP, 1);
    for (char got = 0; !reported && got != GONE;) {
      got = benchserver::PollByte(up, 60000, GONE);
      if (got == REPORT) reported = benchserver::ReadAll(up, &report, sizeof report);
    }
  }
  figures.afterBurst = static_cast<double>(benchserver::ResidentBytes());
  const double windowSeconds = std::max(1e-3, platform::MonotonicSeconds() - windowStart);
  figures.networkCores = (server.NetworkThreadCpuSeconds() - networkCpu) / windowSeconds;
  figures.serverCores = (benchserver::ProcessCpuSeconds() - serverCpu) / windowSeconds;
  figures.coresSeen = watch.Seen();
  figures.peak = std::max(sampledPeak, highWaterMark ? static_cast<double>(benchserver::PeakResidentBytes()) : 0.0);
  figures.frames = window.FrameSeconds();
  server.Stop();
  if (!reported) {
    std::cerr << phase.name << ": the clients left without a report\n";
    return 1;
  }
  PrintTable(phase, options, figures, report);
  return 0;
}

// One phase in a fresh pair of processes.
int RunPhase(const Phase& phase, const Options& options) {
  const pid_t server = fork();
  if (server < 0) {
    std::perror("fork");
    return 1;
  }
  if (server == 0) {
    _exit(benchserver::RunServerAndClients(
        [&](int down, int up) { return RunServer(phase, options, down, up); },
        [&](int down, int up) { return RunClients(phase, options, down, up); }, GONE));
  }
  int status = 0;
  waitpid(server, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int Usage() {
  std::cerr << "usage: bench_abuse [PHASE...] [--server-cores LIST] [--client-cores LIST] [--max-resident-mib N]\n"
               "  phases:";
  for (const Phase& phase : PHASES) std::cerr << " " << phase.name;
  std::cerr << "\n";
  return 2;
}

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    bool bad = false;
    if (options.cores.TakeOption(argc, argv, i, bad)) {
      if (bad) return false;
      continue;
    }
    if (arg == "--max-resident-mib") {
      if (!benchserver::TakeResidentCapOption(argc, argv, i)) return false;
      continue;
    }
    const Phase* found = nullptr;
    for (const Phase& phase : PHASES) {
      if (arg == phase.name) found = &phase;
    }
    if (!found) return false;
    options.phases.push_back(found);
  }
  if (options.phases.empty()) {
    for (const Phase& phase : PHASES) options.phases.push_back(&phase);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) return Usage();
  // Settled before either side pins itself.
  options.cores.clients = options.cores.Clients();
  // Writes to a client or a process that has gone must fail, not end the
  // bench, as in the server.
  platform::IgnoreBrokenPipes();
  int result = 0;
  for (const Phase* phase : options.phases) result |= RunPhase(*phase, options);
  return result;
}
