/*
 * Connects a TCP client, sends framed packets and splits what the server sends into packets. Each
 * frame starts with a two-byte big-endian size that counts the whole frame, header included,
 * followed by a type byte and then the payload. Receive fills pending_ with at most one frame at a
 * time and passes each complete frame to FrameReceived, which appends it to kept_. WaitFor, Next
 * and Ask repeatedly search kept_ with TakeFirst and call Receive until a deadline passes. Every
 * failure goes through Fail, which records error_ and returns false, so callers read Error() after
 * any false or empty result.
 */
#include "support/client/test_client.h"

#include "net/raw_packet.h"
#include "platform/socket.h"
#include "platform/tcp_client.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace vokclient {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int SEND_TIMEOUT_MS = 5000;
constexpr int CONNECT_RETRY_MS = 20;
constexpr std::size_t RECEIVE_CHUNK = 16384;

Clock::time_point Deadline(double seconds) {
  // Fractional seconds are allowed: 0.5 becomes a deadline 500 ms from now.
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Clamping to 0 matters because poll treats a negative timeout as waiting forever.
  return left > 0 ? static_cast<int>(left) : 0;
}

bool WaitReady(int socket, short events, int timeoutMs) {
  pollfd entry{socket, events, 0};
  int ready;
  do {
    ready = poll(&entry, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

// Expects at least two bytes. Frame bytes 0x01 0x02 give a size of 258.
std::size_t FrameSize(const Bytes& bytes) { return (static_cast<std::size_t>(bytes[0]) << 8) | bytes[1]; }

}  // namespace

TestClient::~TestClient() { Close(); }

bool TestClient::Connect(const std::string& host, int port, double timeoutSeconds,
                         const std::function<void()>& onWait) {
  // Drops any earlier socket and half-received frame. Packets already in kept_ stay.
  Close();
  refused_ = false;
  in_addr address{};
  const int resolved = platform::IsDottedAddress(host) ? platform::ParseIPv4(host, address)
                                                       : platform::ResolveIPv4(host, address);
  if (resolved != 0) return Fail("cannot resolve host " + host);
  in_addr local{};
  // A bad local address fails before any connection is tried.
  if (!localAddress_.empty() && platform::ParseIPv4(localAddress_, local) != 0) {
    return Fail("not a local address: " + localAddress_);
  }
  const Clock::time_point deadline = Deadline(timeoutSeconds);
  // waited is false only on the first pass, so onWait runs at most once, just before the first
  // retry.
  for (bool waited = false;; waited = true) {
    const platform::ConnectResult result =
        platform::ConnectTcp(address, port, 0, localAddress_.empty() ? nullptr : &local);
    if (result.socket >= 0) {
      socket_ = result.socket;
      error_.clear();
      return true;
    }
    // Only a refusal on a socket that was created is retried. Every other error fails at once, and
    // a timeout of 0 fails on the first refusal.
    refused_ = result.created && result.error == ECONNREFUSED;
    if (!refused_ || Clock::now() >= deadline) {
      return Fail("cannot connect to " + host + ":" + std::to_string(port) + ": " + std::strerror(result.error));
    }
    if (!waited && onWait) onWait();
    // Nothing to wait on before the server listens.
    std::this_thread::sleep_for(std::chrono::milliseconds(CONNECT_RETRY_MS));
  }
}

void TestClient::Close() {
  platform::CloseSocket(socket_);
  socket_ = -1;
  // Without this, a partial frame would be joined to the first bytes of the next connection.
  pending_.clear();
}

bool TestClient::Fail(const std::string& error) {
  error_ = error;
  return false;
}

bool TestClient::Send(const Packet& packet) {
  const Bytes bytes = Frame(packet);
  if (bytes.empty()) return Fail("packet of type " + std::to_string(packet.type) + " is too large to send");
  return SendRaw(bytes);
}

bool TestClient::SendRaw(const Bytes& bytes) {
  if (socket_ < 0) return Fail("not connected");
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(SEND_TIMEOUT_MS);
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // Each poll waits only for the time left before the shared five-second deadline.
    if (!WaitReady(socket_, POLLOUT, MillisecondsLeft(deadline))) return Fail("send timed out");
    const platform::IoResult result = platform::SendBytes(socket_, bytes.data() + sent, bytes.size() - sent);
    if (result.status == platform::IoStatus::Failed) {
      return Fail(std::string("send failed: ") + std::strerror(result.error));
    }
    // Any other status, such as a send that would block, sends nothing and leads to another poll.
    if (result.status == platform::IoStatus::Transferred) sent += result.count;
  }
  return true;
}

bool TestClient::Receive(int timeoutMs) {
  if (socket_ < 0) return Fail("connection closed by the server");
  // Nothing arriving within the timeout is not an error: true with nothing new kept.
  if (!WaitReady(socket_, POLLIN, timeoutMs)) return true;
  std::uint8_t chunk[RECEIVE_CHUNK];
  const platform::IoResult result = platform::ReceiveBytes(socket_, chunk, sizeof chunk);
  if (result.status == platform::IoStatus::PeerClosed || result.status == platform::IoStatus::Failed) {
    const std::string reason = result.status == platform::IoStatus::PeerClosed
                                   ? std::string("connection closed by the server")
                                   : std::string("receive failed: ") + std::strerror(result.error);
    Close();
    return Fail(reason);
  }
  if (result.status != platform::IoStatus::Transferred) return true;
  // Whole frames are moved out as soon as they are complete, so pending_
  // never holds more than one frame's bytes.
  for (std::size_t used = 0; used < result.count;) {
    // Takes bytes until the header is complete, then up to the frame's full size. With size bytes
    // 0x00 0x05, the frame is handed on once pending_ holds 5 bytes, and the next byte of the
    // chunk starts a new frame.
    const std::size_t want = pending_.size() < PACKET_HEADER_SIZE ? PACKET_HEADER_SIZE : FrameSize(pending_);
    const std::size_t take = std::min(want - pending_.size(), result.count - used);
    pending_.insert(pending_.end(), chunk + used, chunk + used + take);
    used += take;
    // A size below the header would make want - pending_.size() wrap around as an unsigned value,
    // so the connection is closed instead.
    if (pending_.size() == PACKET_HEADER_SIZE && FrameSize(pending_) < PACKET_HEADER_SIZE) {
      Close();
      return Fail("the server sent a frame whose size is below its header");
    }
    // A frame whose size equals the header is complete here, with an empty payload.
    if (pending_.size() >= PACKET_HEADER_SIZE && pending_.size() == FrameSize(pending_)) FrameReceived();
  }
  return true;
}

void TestClient::FrameReceived() {
  Packet packet;
  packet.type = pending_[2];
  packet.payload.assign(pending_.begin() + PACKET_HEADER_SIZE, pending_.end());
  pending_.clear();
  // At MAX_KEPT_PACKETS the oldest packet is dropped and counted in dropped_.
  if (kept_.size() >= MAX_KEPT_PACKETS) {
    kept_.pop_front();
    ++dropped_;
  }
  kept_.push_back(std::move(packet));
}

std::optional<Packet> TestClient::TakeFirst(const std::function<bool(const Packet&)>& wanted) {
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    if (!wanted(*it)) continue;
    Packet packet = std::move(*it);
    // Returns right after the erase, so the invalidated iterator is never used again.
    kept_.erase(it);
    return packet;
  }
  return std::nullopt;
}

std::optional<Packet> TestClient::WaitFor(const std::function<bool(const Packet&)>& wanted, double timeoutSeconds) {
  const Clock::time_point deadline = Deadline(timeoutSeconds);
  while (true) {
    if (std::optional<Packet> packet = TakeFirst(wanted)) return packet;
    // Receive returns false only when the connection is gone, and it has already set error_. Each
    // call reads at most one chunk, so the loop keeps going.
    if (!Receive(MillisecondsLeft(deadline))) return std::nullopt;
    // The last Receive may have completed the wanted packet, so kept_ is checked once more before
    // timing out. With a timeout of 0 this gives one check, one non-blocking receive and a final
    // check.
    if (Clock::now() >= deadline) {
      if (std::optional<Packet> packet = TakeFirst(wanted)) return packet;
      Fail("timed out");
      return std::nullopt;
    }
  }
}

std::optional<Packet> TestClient::WaitFor(std::uint8_t type, double timeoutSeconds) {
  std::optional<Packet> packet =
      WaitFor([type](const Packet& candidate) { return candidate.type == type; }, timeoutSeconds);
  // Adds the type to the reason already set, for example "timed out waiting for packet 26".
  if (!packet) error_ += " waiting for packet " + std::to_string(type);
  return packet;
}

std::optional<Packet> TestClient::Next(double timeoutSeconds) {
  return WaitFor([](const Packet&) { return true; }, timeoutSeconds);
}

std::optional<Packet> TestClient::Ask(const Packet& request, std::uint8_t replyType, double timeoutSeconds) {
  if (!Send(request)) return std::nullopt;
  // A kept packet of replyType that arrived before the request is returned first.
  return WaitFor(replyType, timeoutSeconds);
}

std::deque<Packet> TestClient::TakeKept() {
  std::deque<Packet> taken;
  // Leaves kept_ empty; dropped_ keeps its count.
  taken.swap(kept_);
  return taken;
}

}  // namespace vokclient
