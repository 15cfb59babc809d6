// Helpers for the network tests: byte strings, wire packets, loopback
// clients, a network thread that runs for the length of a test, and a log
// file to read back.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "net/network.h"
#include "platform/socket.h"

namespace nettest {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// A wire packet: size header, type, payload. Built at its full size first:
// growing a three-byte vector by the payload trips a false out-of-bounds
// warning in optimised builds.
inline Bytes WirePacket(int type, const Bytes& payload) {
  const std::size_t size = payload.size() + PACKET_HEADER_SIZE;
  Bytes bytes(size);
  bytes[0] = static_cast<std::uint8_t>(size >> 8);
  bytes[1] = static_cast<std::uint8_t>(size & 0xFF);
  bytes[2] = static_cast<std::uint8_t>(type);
  std::copy(payload.begin(), payload.end(), bytes.begin() + PACKET_HEADER_SIZE);
  return bytes;
}

inline Bytes WirePacket(int type, const std::string& payload) {
  return WirePacket(type, Bytes(payload.begin(), payload.end()));
}

inline Bytes Join(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

inline Bytes PacketBytes(const RawPacket& packet) {
  return Bytes(packet.Data(), packet.Data() + packet.size);
}

// Queues bytes for a client, as the game's Packet::Send does.
inline void SendToClient(int socket, const Bytes& bytes) {
  PacketQueue::Push(OUTGOING_QUEUE, RawPacket(bytes.data(), static_cast<int>(bytes.size()), socket));
}

inline void SendAll(int socket, const Bytes& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t sent = send(socket, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent <= 0) return;
    done += static_cast<std::size_t>(sent);
  }
}

// Reads until count bytes, the peer's end or the time-out; what arrived.
inline Bytes ReadBytes(int socket, std::size_t count, int timeoutMs) {
  Bytes bytes;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::uint8_t buffer[65536];
  while (bytes.size() < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd entry{socket, POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) break;
    const std::size_t want = std::min(sizeof buffer, count - bytes.size());
    const ssize_t got = recv(socket, buffer, want, 0);
    if (got <= 0) break;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  return bytes;
}

// A blocking client socket connected to 127.0.0.1:port, or -1.
inline int ConnectClient(int port, int receiveBuffer = 0) {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return -1;
  if (receiveBuffer > 0) {
    setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(socket);
    return -1;
  }
  return socket;
}

// Runs the network thread on a loopback listener for the life of the object,
// then stops it and frees what is left in the queues.
class RunningNetwork {
 public:
  explicit RunningNetwork(const NetworkLimits& limits = NetworkLimits())
      : listenSocket_(ListenForClients(0)) {
    port_ = platform::LocalPort(listenSocket_);
    thread_ = std::thread(RunNetworkThread, listenSocket_, &quit_, limits);
  }
  ~RunningNetwork() {
    quit_ = true;
    WakeNetworkThread();
    thread_.join();
    SetReceivedPacketHandler(nullptr);
    ShutdownNetwork();
  }
  RunningNetwork(const RunningNetwork&) = delete;
  RunningNetwork& operator=(const RunningNetwork&) = delete;

  int Port() const { return port_; }
  bool Listening() const { return listenSocket_ >= 0 && port_ > 0; }

 private:
  std::atomic<bool> quit_{false};
  int listenSocket_;
  int port_ = -1;
  std::thread thread_;
};

// Calls DispatchReceivedPackets, as the frame loop would, until done()
// holds or the time-out passes. True when done() held.
// The same without running frames meanwhile.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

inline bool DispatchUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < deadline) {
    DispatchReceivedPackets();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// A measure once the network thread has stopped adding to it: waits (5 s at
// most) until it is at least atLeast, then until it has stayed the same for
// 200 ms. Each look at it may do some work first (take packets, say).
inline std::size_t Settled(const std::function<std::size_t()>& measure, std::size_t atLeast) {
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (measure() < atLeast && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::size_t value = 0;
  for (int unchanged = 0; unchanged < 10;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::size_t now = measure();
    unchanged = now == value ? unchanged + 1 : 0;
    value = now;
  }
  return value;
}

// What the received queue holds once the network thread has stopped reading
// into it.
inline std::size_t SettledReceivedFootprint(std::size_t atLeast) {
  return Settled([] { return PacketQueue::Footprint(RECEIVED_QUEUE); }, atLeast);
}

// Numbered packets of type 4, two bytes of number each, wrapping at 65536.
inline Bytes NumberedFlood(int count) {
  Bytes flood;
  flood.reserve(static_cast<std::size_t>(count) * 5);
  for (int i = 0; i < count; ++i) {
    const Bytes packet = WirePacket(4, Bytes{static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)});
    flood.insert(flood.end(), packet.begin(), packet.end());
  }
  return flood;
}

inline int PacketNumber(const RawPacket& packet) { return (packet.Data()[3] << 8) | packet.Data()[4]; }

// A copy of a packet the handler saw.
struct SeenPacket {
  int socket;
  RawPacketKind kind;
  Bytes bytes;
};

// Sends the program log to a fresh file for one test and reads it back.
class LogFile {
 public:
  explicit LogFile(const std::string& name)
      : path_(std::string(::testing::TempDir()) + name + ".log") {
    std::remove(path_.c_str());
    InitLogs(path_, path_, path_);
  }
  std::string Content() const {
    std::ifstream in(path_);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }
  bool Contains(const std::string& text) const { return Content().find(text) != std::string::npos; }
  // Waits up to timeoutMs for text to appear.
  bool WaitFor(const std::string& text, int timeoutMs = 5000) const {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!Contains(text)) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace nettest
