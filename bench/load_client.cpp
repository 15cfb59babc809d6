/*
 * Runs simulated game clients for the load benchmarks. Connection wraps a non-blocking loopback
 * TCP socket and queues whatever a send could not take until Flush. It keeps received bytes in a
 * buffer that Read cuts into packets: a two-byte big-endian size that counts the three-byte
 * header, then a type byte. A PlayerThread owns its players and one Poller whose tags are the
 * players' indexes. Each turn it starts logins within the window, reads the ready sockets, hands
 * each packet to the login steps or the playing hook, sends due moves and publishes its counters.
 */
#include "load_client.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <thread>

#include "platform/tcp_client.h"

namespace benchclient {

namespace {

// Pause between connection attempts until the deadline.
constexpr int CONNECT_RETRY_MS = 20;
constexpr int MAX_EVENTS = 1024;
// Each player may retry this long, and a thread connects its players one after another.
constexpr double CONNECT_TIMEOUT_SECONDS = 30.0;
// Turns wait at most 1 ms for input, so when nothing arrives a due move goes out at most about a
// millisecond late.
constexpr int POLL_MS = 1;
// A turn reads at most this much from one connection.
constexpr std::size_t READ_BYTES = 64 * 1024;

}  // namespace

std::uint64_t PacketView::Unsigned(std::size_t offset, std::size_t width) const {
  // A field that runs past the payload reads as 0; bytes 0x01 0x02 at offset 0 with width 2 read
  // as 258.
  if (offset + width > size) return 0;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value = (value << 8) | payload[offset + i];
  return value;
}

bool Connection::Connect(int port, double timeoutSeconds, const char* localAddress) {
  // Closing first drops any earlier socket, buffered input and unsent bytes, so a reconnect starts
  // clean.
  Close();
  in_addr loopback{};
  loopback.s_addr = htonl(INADDR_LOOPBACK);
  in_addr local{};
  // A non-zero result from ParseIPv4 is taken as an unreadable address.
  if (localAddress != nullptr && platform::ParseIPv4(localAddress, local) != 0) return false;
  const double deadline = Now() + timeoutSeconds;
  while (true) {
    const platform::ConnectResult connected =
        platform::ConnectTcp(loopback, port, 0, localAddress != nullptr ? &local : nullptr);
    // When ConnectTcp reports no socket created it gives up at once; an attempt that only failed
    // to connect is retried every 20 ms until the deadline.
    if (!connected.created) return false;
    if (connected.socket >= 0) {
      const int on = 1;
      // No Nagle delay, so each small move frame leaves at once; the socket becomes non-blocking
      // only after the connect has completed.
      setsockopt(connected.socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      fcntl(connected.socket, F_SETFL, fcntl(connected.socket, F_GETFL) | O_NONBLOCK);
      socket_ = connected.socket;
      return true;
    }
    if (Now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(CONNECT_RETRY_MS));
  }
}

void Connection::Close() {
  // The traffic counters are left as they are, so the thread's totals never go back.
  if (socket_ >= 0) close(socket_);
  socket_ = -1;
  used_ = 0;
  unsent_.clear();
  unsentDone_ = 0;
}

bool Connection::Send(const vokclient::Packet& packet) {
  const vokclient::Bytes frame = vokclient::Frame(packet);
  // An empty result from Frame counts as a failure, and nothing is sent.
  return !frame.empty() && SendFrame(frame);
}

bool Connection::SendFrame(const vokclient::Bytes& frame) {
  if (socket_ < 0) return false;
  // Counted when queued, before the kernel takes any of it.
  ++packetsOut;
  bytesOut += frame.size();
  // Bytes still waiting go first: the new frame joins their tail so the stream keeps its order.
  if (Unsent() > 0) {
    unsent_.insert(unsent_.end(), frame.begin(), frame.end());
    return Flush();
  }
  const ssize_t sent = send(socket_, frame.data(), frame.size(), MSG_NOSIGNAL);
  // EAGAIN and EINTR count as nothing sent, and then the whole frame waits for Flush.
  if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
  const std::size_t done = sent > 0 ? static_cast<std::size_t>(sent) : 0;
  if (done < frame.size()) {
    // Only the tail not yet taken is kept: of a 40-byte frame with 30 sent, 10 bytes wait.
    unsent_.assign(frame.begin() + static_cast<std::ptrdiff_t>(done), frame.end());
    unsentDone_ = 0;
  }
  return true;
}

bool Connection::Flush() {
  if (socket_ < 0) return false;
  while (Unsent() > 0) {
    const ssize_t sent = send(socket_, unsent_.data() + unsentDone_, Unsent(), MSG_NOSIGNAL);
    // A full socket returns true with the rest kept; any other error ends the connection.
    if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    unsentDone_ += static_cast<std::size_t>(sent);
  }
  // Cleared once drained, so the queue does not grow across flushes.
  unsent_.clear();
  unsentDone_ = 0;
  return true;
}

long Connection::ReadSome(std::size_t maxBytes) {
  if (socket_ < 0) return -1;
  // Room for what is read on top of a part of a packet (at most 64 KiB).
  if (buffer_.size() < used_ + maxBytes) buffer_.resize(used_ + maxBytes);
  const ssize_t got = recv(socket_, buffer_.data() + used_, maxBytes, 0);
  // 0 from recv is the server's close.
  if (got == 0) return -1;
  if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
  used_ += static_cast<std::size_t>(got);
  return got;
}

Poller::Poller() : epoll_(epoll_create1(EPOLL_CLOEXEC)) {}

Poller::~Poller() {
  if (epoll_ >= 0) close(epoll_);
}

bool Poller::Add(int descriptor, std::uint32_t tag) {
  epoll_event event{};
  // Level-triggered, so a socket that still holds data after a capped read is reported again by
  // the next Wait.
  event.events = EPOLLIN;
  event.data.u32 = tag;
  return epoll_ctl(epoll_, EPOLL_CTL_ADD, descriptor, &event) == 0;
}

void Poller::Remove(int descriptor) { epoll_ctl(epoll_, EPOLL_CTL_DEL, descriptor, nullptr); }

// The returned vector is reused and stays valid only until the next Wait; an epoll_wait error
// gives an empty list.
const std::vector<std::uint32_t>& Poller::Wait(int timeoutMs) {
  epoll_event events[MAX_EVENTS];
  ready_.clear();
  const int count = epoll_wait(epoll_, events, MAX_EVENTS, timeoutMs);
  for (int i = 0; i < count; ++i) ready_.push_back(events[i].data.u32);
  return ready_;
}

void Histogram::Add(double seconds) {
  const double fineEnd = FINE_STEP * FINE_BUCKETS;
  std::size_t bucket = 0;
  if (seconds < fineEnd) {
    // For example, 2.34 ms falls in bucket 23; zero and negative samples go to bucket 0.
    bucket = seconds <= 0.0 ? 0 : static_cast<std::size_t>(seconds / FINE_STEP);
  } else {
    // For example, 12 s is 2 s past the fine range, so bucket 100000 + 200; any sample from 600 s
    // on shares the last bucket, 159000.
    bucket = FINE_BUCKETS + std::min(COARSE_BUCKETS, static_cast<std::size_t>((seconds - fineEnd) / COARSE_STEP));
  }
  ++counts_[bucket];
  ++count_;
  max_ = std::max(max_, seconds);
}

void Histogram::Merge(const Histogram& other) {
  // The layouts always match, as the bucket counts are constants.
  for (std::size_t i = 0; i < counts_.size(); ++i) counts_[i] += other.counts_[i];
  count_ += other.count_;
  max_ = std::max(max_, other.max_);
}

double Histogram::Quantile(double share) const {
  if (count_ == 0) return 0.0;
  // A 1-based rank: with 101 samples, share 0.5 wants the 51st and 0.99 the 100th.
  const std::uint64_t wanted = static_cast<std::uint64_t>(share * static_cast<double>(count_ - 1)) + 1;
  std::uint64_t seen = 0;
  for (std::size_t i = 0; i < counts_.size(); ++i) {
    seen += counts_[i];
    if (seen < wanted) continue;
    const double middle = i < FINE_BUCKETS ? (static_cast<double>(i) + 0.5) * FINE_STEP
                                           : FINE_STEP * FINE_BUCKETS +
                                                 (static_cast<double>(i - FINE_BUCKETS) + 0.5) * COARSE_STEP;
    // The bucket's middle, capped by the largest sample: a lone 2.34 ms sample gives 2.34 ms
    // rather than 2.35.
    return std::min(middle, max_);
  }
  // Reached only when share asks past the count, as a share above 1 does.
  return max_;
}

bool SimPlayer::StartLogin(const std::string& password) {
  // The stage is set before the send, so a failed send still counts as logging in and Fail frees
  // its window slot.
  stage = Stage::LoggingInAccount;
  return connection.Send(vokclient::LoginAccountPacket(name, password));
}

LoginEvent SimPlayer::Advance(const PacketView& packet, double firstMove) {
  switch (stage) {
    case Stage::LoggingInAccount: {
      // Packets before the account result are ignored.
      if (packet.type != PACKET_ACCOUNT_LOGIN_RESULT) return LoginEvent::None;
      const auto login = vokclient::DecodeAccountLogin(packet.Copy());
      if (!login || login->code != 0) return LoginEvent::Refused;
      socket = login->socket;
      stage = Stage::LoggingInPlayer;
      // A failed send of the player login is reported as a refusal.
      return connection.Send(vokclient::LoginPlayerPacket(name)) ? LoginEvent::None : LoginEvent::Refused;
    }
    case Stage::LoggingInPlayer:
      if (packet.type == PACKET_PLAYER_INFO) {
        const auto info = vokclient::DecodePlayerInfo(packet.Copy());
        // Info about other players is passed over; only the packet with its own name gives the
        // pawn.
        if (info && info->name == name) pawn = info->pawn;
      } else if (packet.type == PACKET_PLAYER_LOGIN_RESULT) {
        const auto login = vokclient::DecodePlayerLogin(packet.Copy());
        if (!login || login->code != 0) return LoginEvent::Refused;
        stage = Stage::Arriving;
      }
      return LoginEvent::None;
    case Stage::Arriving:
      // Only the arrival whose first two payload bytes match this player's socket number counts;
      // its tile lies at offsets 12 and 14.
      if (packet.type != PACKET_PLAYER_ON_MAP || packet.Unsigned(0, 2) != socket) return LoginEvent::None;
      x = static_cast<int>(packet.Unsigned(12, 2));
      y = static_cast<int>(packet.Unsigned(14, 2));
      stage = Stage::Playing;
      nextMove = firstMove;
      return LoginEvent::Arrived;
    // Idle, Playing and Failed players take nothing from here.
    default:
      return LoginEvent::None;
  }
}

MoveFrames::MoveFrames() {
  constexpr std::int32_t MOVE_SUBTYPE = 1;
  // Built once, index 0 east and 1 west, so each move sends bytes already framed.
  for (int i = 0; i < 2; ++i) {
    const vokclient::ScriptValue move = vokclient::ScriptValue::Instance(NATIVE_BROADCAST, MOVE_SUBTYPE)
                                            .Set("dx", vokclient::ScriptValue::Integer(i == 0 ? 1 : -1))
                                            .Set("dy", vokclient::ScriptValue::Integer(0));
    frames_[i] = vokclient::Frame(vokclient::ScriptObjectPacket(move));
  }
}

bool SendMove(SimPlayer& player, double period, const MoveFrames& frames) {
  // Due a period after the last due time rather than now, so a player keeps its phase when a turn
  // runs late.
  player.nextMove += period;
  // East, then west: the pawn stays by its tile for good.
  const int step = player.step;
  // The step alternates 1, -1, so x goes from its start to one tile east and back.
  player.step = -step;
  player.x += step;
  return player.connection.SendFrame(frames.Frame(step));
}

PlayerThread::PlayerThread(int port, double movePeriod, PlayerHooks hooks)
    : port_(port), movePeriod_(movePeriod), hooks_(std::move(hooks)) {}

SimPlayer& PlayerThread::Add(int index, const std::string& name, double phase) {
  // Held by unique_ptr, so a returned reference stays valid as players_ grows; Run reads players_
  // without a lock, hence adds come before Start.
  auto player = std::make_unique<SimPlayer>();
  player->index = index;
  player->name = name;
  player->phase = phase;
  players_.push_back(std::move(player));
  return *players_.back();
}

void PlayerThread::Start() { thread_ = std::thread([this] { Run(); }); }

void PlayerThread::Stop() {
  // Run checks stop_ between connects and before each turn, so the join waits at most for one
  // connect or one turn.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void PlayerThread::LogIn(std::size_t total, int window) {
  // Both are atomics, read by StartLogins on the thread's next turn.
  window_ = window;
  wanted_ = total;
}

void PlayerThread::Fail(SimPlayer& player, const std::string& why) {
  // A second call returns before any counter moves.
  if (player.stage == Stage::Failed) return;
  // Only a player still logging in holds a window slot.
  if (player.LoggingIn()) --inFlight_;
  std::cerr << player.name << ": " << why << "\n";
  player.stage = Stage::Failed;
  // Removed from the epoll set while its descriptor is still open.
  if (player.connection.Open()) poller_.Remove(player.connection.Descriptor());
  player.connection.Close();
  ++failed;
}

void PlayerThread::StartLogins() {
  // Capped by this thread's players; nextLogin_ only moves forward, so each player is started at
  // most once.
  const std::size_t wanted = std::min(wanted_.load(), players_.size());
  while (nextLogin_ < wanted && inFlight_ < window_) {
    SimPlayer& player = *players_[nextLogin_++];
    // Players that failed to connect are passed over without taking a slot.
    if (player.stage != Stage::Idle) continue;
    ++inFlight_;
    if (!player.StartLogin(SEEDED_PASSWORD)) Fail(player, "cannot send its login");
  }
}

void PlayerThread::Take(SimPlayer& player, const PacketView& packet) {
  if (player.stage == Stage::Playing) {
    if (hooks_.playing) hooks_.playing(player, packet);
    return;
  }
  // Now() is taken for every packet but used only on arrival: with a 1 s period and phase 0.25,
  // the first move is due 0.25 s later.
  switch (player.Advance(packet, Now() + movePeriod_ * player.phase)) {
    case LoginEvent::Refused:
      return Fail(player, "login refused");
    case LoginEvent::Arrived:
      // The arrival frees its window slot.
      --inFlight_;
      ++arrived;
      return;
    case LoginEvent::None:
      return;
  }
}

void PlayerThread::Move(double now) {
  for (auto& owned : players_) {
    SimPlayer& player = *owned;
    if (player.stage != Stage::Playing) continue;
    // Bytes left from earlier sends go out first each turn; a failed flush fails the player before
    // any new move.
    if (!player.connection.Flush()) {
      Fail(player, "send failed");
      continue;
    }
    if (!MoveDue(player, now)) continue;
    if (hooks_.moving) hooks_.moving(player);
    if (!SendMove(player, movePeriod_, frames_)) Fail(player, "send failed");
    ++moves;
  }
}

void PlayerThread::CountTraffic() {
  // Index 0 holds packets, index 1 bytes.
  std::uint64_t in[2] = {0, 0};
  std::uint64_t out[2] = {0, 0};
  for (const auto& player : players_) {
    in[0] += player->connection.packetsIn;
    in[1] += player->connection.bytesIn;
    out[0] += player->connection.packetsOut;
    out[1] += player->connection.bytesOut;
  }
  // Only the growth since the last turn is added, so other threads see running totals while the
  // connections' own counters stay plain.
  packetsIn += in[0] - countedIn_[0];
  bytesIn += in[1] - countedIn_[1];
  packetsOut += out[0] - countedOut_[0];
  bytesOut += out[1] - countedOut_[1];
  std::copy(in, in + 2, countedIn_);
  std::copy(out, out + 2, countedOut_);
}

void PlayerThread::Run() {
  for (std::size_t i = 0; i < players_.size() && !stop_; ++i) {
    SimPlayer& player = *players_[i];
    // The tag is the player's index, which Wait hands back to find the player.
    if (!player.connection.Connect(port_, CONNECT_TIMEOUT_SECONDS) ||
        !poller_.Add(player.connection.Descriptor(), static_cast<std::uint32_t>(i))) {
      Fail(player, "cannot connect");
    }
  }
  // Set once every player has had its try, failed ones included.
  connected = true;
  while (!stop_) {
    StartLogins();
    for (std::uint32_t tag : poller_.Wait(POLL_MS)) {
      SimPlayer& player = *players_[tag];
      // A player failed earlier in this turn may still be among this Wait's tags.
      if (player.stage == Stage::Failed) continue;
      const bool open = player.connection.Read(READ_BYTES, [&](const PacketView& packet) {
        // Take can fail the player in the middle of a read; its later packets in the same read are
        // then dropped.
        if (player.stage != Stage::Failed) Take(player, packet);
      });
      if (!open) Fail(player, "connection closed by the server");
    }
    const double now = Now();
    Move(now);
    if (hooks_.turn) hooks_.turn(*this, now);
    CountTraffic();
  }
}

Traffic TrafficOf(const std::vector<std::unique_ptr<PlayerThread>>& threads) {
  Traffic total;
  for (const auto& thread : threads) {
    total.packetsIn += thread->packetsIn;
    total.bytesIn += thread->bytesIn;
    total.packetsOut += thread->packetsOut;
    total.bytesOut += thread->bytesOut;
    total.moves += thread->moves;
    total.arrived += thread->arrived;
    total.failed += thread->failed;
  }
  return total;
}

Traffic operator-(const Traffic& after, const Traffic& before) {
  // arrived and failed stay as after holds them, being levels; the flow counters become the
  // difference.
  Traffic difference = after;
  difference.packetsIn -= before.packetsIn;
  difference.bytesIn -= before.bytesIn;
  difference.packetsOut -= before.packetsOut;
  difference.bytesOut -= before.bytesOut;
  difference.moves -= before.moves;
  return difference;
}

}  // namespace benchclient
