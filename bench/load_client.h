// Game clients for the load benchmarks, as an independent client program
// would run them: plain POSIX sockets, non-blocking once connected, frames
// cut out of what arrives without a copy per packet, packets built with the
// test client's helpers (support/client/client_packets.h), and an epoll set
// per thread to find the sockets that have something to read.
//
// One thread uses a connection and a poller; nothing is shared.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/client/client_packets.h"

namespace benchclient {

// The password of every account a bench seeds.
constexpr const char* SEEDED_PASSWORD = "secret";

// Seconds on the steady clock since an arbitrary origin.
inline double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A packet as it lies in the receive buffer: valid during the callback only.
struct PacketView {
  std::uint8_t type = 0;
  const std::uint8_t* payload = nullptr;
  std::size_t size = 0;

  vokclient::Packet Copy() const { return vokclient::Packet{type, vokclient::Bytes(payload, payload + size)}; }
  // Big-endian integers at an offset of the payload; 0 past its end.
  std::uint64_t Unsigned(std::size_t offset, std::size_t width) const;
};

class Connection {
 public:
  Connection() = default;
  ~Connection() { Close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // A loopback connection to port, tried until timeoutSeconds have passed;
  // from localAddress (dotted, another address of the loopback range) when
  // one is given.
  bool Connect(int port, double timeoutSeconds, const char* localAddress = nullptr);
  void Close();
  bool Open() const { return socket_ >= 0; }
  int Descriptor() const { return socket_; }

  // Sends the packet's frame, or as much as the socket takes now; the rest
  // waits for Flush. False once the connection has failed.
  bool Send(const vokclient::Packet& packet);
  bool SendFrame(const vokclient::Bytes& frame);
  bool Flush();
  std::size_t Unsent() const { return unsent_.size() - unsentDone_; }

  // Reads at most maxBytes of what the socket holds now and calls
  // onPacket(const PacketView&) for every whole packet. False once the
  // server has closed the connection or it failed.
  template <typename OnPacket>
  bool Read(std::size_t maxBytes, OnPacket&& onPacket);

  std::uint64_t bytesIn = 0;
  std::uint64_t packetsIn = 0;
  std::uint64_t bytesOut = 0;
  std::uint64_t packetsOut = 0;

 private:
  // Reads into the buffer; the count read, 0 when nothing is there, -1 at
  // the end of the connection.
  long ReadSome(std::size_t maxBytes);

  int socket_ = -1;
  vokclient::Bytes buffer_;  // received bytes: whole packets, then a part of one
  std::size_t used_ = 0;     // bytes of buffer_ that hold data
  vokclient::Bytes unsent_;
  std::size_t unsentDone_ = 0;
};

// An epoll set: which of its connections have something to read.
class Poller {
 public:
  Poller();
  ~Poller();
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  // tag comes back from Wait when the descriptor is readable (or closed).
  bool Add(int descriptor, std::uint32_t tag);
  void Remove(int descriptor);
  // The tags of the ready descriptors, waiting at most timeoutMs.
  const std::vector<std::uint32_t>& Wait(int timeoutMs);

 private:
  int epoll_ = -1;
  std::vector<std::uint32_t> ready_;
};

// Round-trip or delay samples: in 0.1 ms steps up to 10 s, in 10 ms steps
// from there to 10 minutes (later ones count as 10 minutes); exact enough for
// a median and a p99 at any count.
class Histogram {
 public:
  Histogram() : counts_(FINE_BUCKETS + COARSE_BUCKETS + 1, 0) {}
  void Add(double seconds);
  void Merge(const Histogram& other);
  std::uint64_t Count() const { return count_; }
  // The sample below which share of the samples lie, in seconds.
  double Quantile(double share) const;
  double Max() const { return max_; }

 private:
  static constexpr std::size_t FINE_BUCKETS = 100000;
  static constexpr double FINE_STEP = 1e-4;
  static constexpr std::size_t COARSE_BUCKETS = 59000;
  static constexpr double COARSE_STEP = 1e-2;
  std::vector<std::uint64_t> counts_;
  std::uint64_t count_ = 0;
  double max_ = 0.0;
};

// ---- a player as a client plays it ------------------------------------------

enum class Stage { Idle, LoggingInAccount, LoggingInPlayer, Arriving, Playing, Failed };

enum class LoginEvent { None, Arrived, Refused };

// A client with a seeded account and player of the same name: it logs in
// (packets 5 and 10) and, once its pawn stands on a map, moves one tile
// east, then back west, once a period at its own phase.
struct SimPlayer {
  Connection connection;
  int index = 0;
  std::string name;
  Stage stage = Stage::Idle;
  std::uint16_t socket = 0;  // the server's number for it, from packet 6
  std::uint64_t pawn = 0;    // from its own packet 15
  int x = 0;                 // where it stands, from packet 16 and its moves
  int y = 0;
  int step = 1;
  double phase = 0.0;  // of the move period: when in it this player moves
  double nextMove = 0.0;

  // Between the first login packet and the arrival on a map.
  bool LoggingIn() const {
    return stage == Stage::LoggingInAccount || stage == Stage::LoggingInPlayer || stage == Stage::Arriving;
  }
  // Sends the account login; false when the send failed.
  bool StartLogin(const std::string& password);
  // A packet received while logging in moves it on. On arrival its first
  // move is due at firstMove.
  LoginEvent Advance(const PacketView& packet, double firstMove);
};

// The Move message of the demo and of the bench game (class vokBroadcast,
// subtype 1: dx, dy), a step east and a step west, framed once.
class MoveFrames {
 public:
  MoveFrames();
  const vokclient::Bytes& Frame(int dx) const { return frames_[dx > 0 ? 0 : 1]; }

 private:
  vokclient::Bytes frames_[2];
};

// Whether a playing player's next move is due at now.
inline bool MoveDue(const SimPlayer& player, double now) {
  return player.stage == Stage::Playing && now >= player.nextMove;
}
// Sends the next move, due again a period later; x follows the step (the
// moves never leave the tiles they start from and its east neighbour).
// False when the send failed.
bool SendMove(SimPlayer& player, double period, const MoveFrames& frames);

// ---- a thread of players ------------------------------------------------------

class PlayerThread;

// What a bench adds to the players' turns; every hook runs on the players'
// thread.
struct PlayerHooks {
  // A packet received by a player that has arrived.
  std::function<void(SimPlayer& player, const PacketView& packet)> playing;
  // Just before a player's move is sent.
  std::function<void(const SimPlayer& player)> moving;
  // Once a turn, after the reads and the moves.
  std::function<void(PlayerThread& thread, double now)> turn;
};

// One thread's share of the players: it connects them all, logs them in as
// asked, reads everything the server sends them and moves each playing one
// once a period. The counters may be read from any thread.
class PlayerThread {
 public:
  PlayerThread(int port, double movePeriod, PlayerHooks hooks = PlayerHooks());
  ~PlayerThread() { Stop(); }
  PlayerThread(const PlayerThread&) = delete;
  PlayerThread& operator=(const PlayerThread&) = delete;

  // Before Start: a player of this thread, logged in after those added
  // before it. Its first move comes at phase of a period after its arrival.
  SimPlayer& Add(int index, const std::string& name, double phase);
  // Connects every player, then takes turns until Stop.
  void Start();
  void Stop();

  // Any thread: from now on the first total players added are to be logged
  // in, at most window of them between their first packet and their arrival.
  void LogIn(std::size_t total, int window);

  std::size_t Players() const { return players_.size(); }
  // The thread's own player i, for hooks.
  SimPlayer& Player(std::size_t i) { return *players_[i]; }
  // Makes the player failed (with the reason on standard error).
  void Fail(SimPlayer& player, const std::string& why);

  std::atomic<bool> connected{false};  // every player connected
  std::atomic<int> arrived{0};
  std::atomic<int> failed{0};
  std::atomic<std::uint64_t> moves{0};
  std::atomic<std::uint64_t> packetsIn{0};
  std::atomic<std::uint64_t> bytesIn{0};
  std::atomic<std::uint64_t> packetsOut{0};
  std::atomic<std::uint64_t> bytesOut{0};

 private:
  void Run();
  void StartLogins();
  void Take(SimPlayer& player, const PacketView& packet);
  void Move(double now);
  void CountTraffic();

  int port_;
  double movePeriod_;
  PlayerHooks hooks_;
  std::vector<std::unique_ptr<SimPlayer>> players_;
  MoveFrames frames_;
  Poller poller_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> wanted_{0};
  std::atomic<int> window_{1};
  std::size_t nextLogin_ = 0;
  int inFlight_ = 0;
  // The counters' totals already added to the atomics.
  std::uint64_t countedIn_[2] = {0, 0};
  std::uint64_t countedOut_[2] = {0, 0};
};

// The totals of several threads' counters.
struct Traffic {
  std::uint64_t packetsIn = 0;
  std::uint64_t bytesIn = 0;
  std::uint64_t packetsOut = 0;
  std::uint64_t bytesOut = 0;
  std::uint64_t moves = 0;
  int arrived = 0;
  int failed = 0;
};
Traffic TrafficOf(const std::vector<std::unique_ptr<PlayerThread>>& threads);
Traffic operator-(const Traffic& after, const Traffic& before);

template <typename OnPacket>
bool Connection::Read(std::size_t maxBytes, OnPacket&& onPacket) {
  const long got = ReadSome(maxBytes);
  if (got < 0) return false;
  std::size_t at = 0;
  while (used_ - at >= 3) {
    const std::size_t size = (static_cast<std::size_t>(buffer_[at]) << 8) | buffer_[at + 1];
    if (size < 3) return false;  // no frame is shorter than its header
    if (used_ - at < size) break;
    PacketView view{buffer_[at + 2], buffer_.data() + at + 3, size - 3};
    ++packetsIn;
    bytesIn += size;
    onPacket(static_cast<const PacketView&>(view));
    at += size;
  }
  if (at > 0) {
    std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(at), buffer_.begin() + static_cast<std::ptrdiff_t>(used_),
              buffer_.begin());
    used_ -= at;
  }
  return true;
}

}  // namespace benchclient
