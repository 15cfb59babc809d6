// bench_password_flood [seconds]: the frame while one client floods the
// server with account logins whose password is wrong.
//
// The bench game (bench/game) runs in-process as the server runs it, its
// network thread on loopback and its database thread, frames run by the real
// frame loop at FRAMES_PER_SECOND with each frame's work timed. Its clients
// run on a thread of the bench's own: one creates the account, then one
// client sends FLOOD account logins with a wrong password in one write, and
// a probe client asks for the patch information (packet 1, answered by 2)
// every PROBE_PERIOD_MS meanwhile. The table gives the frame work (median,
// p99, max) and the probe's round trip (median, max) during the run, and how
// many of the flood's logins were answered.
#include "bench_server.h"

#include <atomic>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "support/client/client_packets.h"
#include "support/client/test_client.h"

namespace {

using benchserver::Milliseconds;
using benchserver::Number;
using benchserver::PrintRow;
using namespace vokclient;

constexpr int FLOOD = 3000;
constexpr int FRAMES_PER_SECOND = 10;
constexpr int PROBE_PERIOD_MS = 50;
constexpr double DEFAULT_SECONDS = 10.0;
constexpr double REPLY_TIMEOUT_SECONDS = 30.0;
constexpr double GOAL_PROBE_MAX_SECONDS = 0.3;

struct ClientFigures {
  bool ready = false;
  std::vector<double> probeSeconds;
  std::size_t floodAnswers = 0;
};

// The clients' side of the run, on a thread of its own; done is set at the
// end (or at the first failure, with ready false).
void RunClients(int port, double seconds, ClientFigures& figures, std::atomic<bool>& done) {
  TestClient owner;
  TestClient flood;
  TestClient probe;
  const auto ask = [](TestClient& client, const vokclient::Packet& request, std::uint8_t replyType) {
    return client.Ask(request, replyType, REPLY_TIMEOUT_SECONDS);
  };
  if (owner.Connect("127.0.0.1", port, REPLY_TIMEOUT_SECONDS) &&
      ask(owner, CreateAccountPacket("flood", "", "right"), PACKET_ACCOUNT_CREATE_RESULT) &&
      flood.Connect("127.0.0.1", port, REPLY_TIMEOUT_SECONDS) &&
      probe.Connect("127.0.0.1", port, REPLY_TIMEOUT_SECONDS)) {
    Bytes all;
    const Bytes one = Frame(LoginAccountPacket("flood", "wrong"));
    for (int i = 0; i < FLOOD; ++i) all.insert(all.end(), one.begin(), one.end());
    figures.ready = flood.SendRaw(all);
    const double end = platform::MonotonicSeconds() + seconds;
    while (figures.ready && platform::MonotonicSeconds() < end) {
      const double start = platform::MonotonicSeconds();
      const bool answered = ask(probe, vokclient::Packet{PACKET_PATCH_INFO_REQUEST, {}}, PACKET_PATCH_INFO).has_value();
      // An unanswered probe counts with the time it waited.
      figures.probeSeconds.push_back(platform::MonotonicSeconds() - start);
      if (!answered) break;
      flood.Receive(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(PROBE_PERIOD_MS));
    }
    flood.Receive(0);
    figures.floodAnswers = flood.Kept().size() + flood.Dropped();
  }
  done = true;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = benchserver::DurationArgument(argc, argv, DEFAULT_SECONDS);
  if (seconds <= 0.0) {
    std::cerr << "usage: bench_password_flood [seconds]\n";
    return 1;
  }
  benchserver::BenchServer server;
  if (!server.Start(VOK_BENCH_GAME_DIR)) return 1;
  const int port = server.StartNetwork();
  if (port == 0) return 1;

  ClientFigures clients;
  std::atomic<bool> done{false};
  std::thread driver(RunClients, port, seconds, std::ref(clients), std::ref(done));
  benchserver::TimedFrameSteps frames(server.Settings(), [&] { return !done; });
  frames.SetRecording(true);
  frames.Run(FRAMES_PER_SECOND);
  driver.join();
  server.Stop();
  if (!clients.ready) {
    std::cerr << "The clients could not start the flood\n";
    return 1;
  }

  const benchserver::Spread work = benchserver::SpreadOf(frames.FrameSeconds());
  const benchserver::Spread probe = benchserver::SpreadOf(clients.probeSeconds);
  PrintRow("flood", std::to_string(FLOOD) + " wrong passwords from one socket");
  PrintRow("frames", std::to_string(frames.FrameSeconds().size()) + " at " + std::to_string(FRAMES_PER_SECOND) +
                         " per second");
  PrintRow("frame work median", Milliseconds(work.median));
  PrintRow("frame work p99", Milliseconds(work.p99));
  PrintRow("frame work max", Milliseconds(work.max));
  PrintRow("probe round trip median", Milliseconds(probe.median));
  PrintRow("probe round trip max", Milliseconds(probe.max));
  PrintRow("flood logins answered", Number(static_cast<double>(clients.floodAnswers), 0));
  PrintRow("goal (probe max 0.3 s)", probe.max < GOAL_PROBE_MAX_SECONDS ? "met" : "NOT met");
  return 0;
}
