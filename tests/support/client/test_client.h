// A game client over TCP for tests and the command-line client: connects,
// frames and sends packets, and collects the server's packets in arrival
// order. One thread uses one client; nothing is shared.
//
// Bounded everywhere: a received frame is at most the protocol's 65535
// bytes, at most MAX_KEPT_PACKETS packets are kept (the oldest go first and
// are counted), and every wait has a time-out. A frame whose size header is
// below 3 ends the connection with an error, as the server would.
#pragma once

#include "support/client/client_packets.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

namespace vokclient {

class TestClient {
 public:
  static constexpr std::size_t MAX_KEPT_PACKETS = 20000;

  TestClient() = default;
  ~TestClient();
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  // Connects to host (a name or dotted IPv4) and port. A refused connection
  // (nothing listens yet) is tried again until timeoutSeconds have passed,
  // so 0 gives one attempt; onWait, when given, is called once before the
  // first retry. False with Error() set ("... refused" for a refusal).
  bool Connect(const std::string& host, int port, double timeoutSeconds,
               const std::function<void()>& onWait = nullptr);
  // Makes the next connections from this local address (dotted IPv4, such as
  // another address of the loopback range); "" for the system's choice.
  void ConnectFrom(const std::string& localAddress) { localAddress_ = localAddress; }
  // True when the last Connect failed because nothing listened.
  bool Refused() const { return refused_; }
  void Close();
  bool Connected() const { return socket_ >= 0; }
  // The socket, for a caller that polls it beside other input; -1 when closed.
  int Descriptor() const { return socket_; }

  // Sends the whole packet, or raw bytes as they are (to send malformed
  // frames). False with Error() set when the connection is gone or a send
  // could not finish within five seconds.
  bool Send(const Packet& packet);
  bool SendRaw(const Bytes& bytes);

  // Receives what arrives within timeoutMs (0: only what is there now) and
  // keeps the packets it completes. False once the connection has ended.
  bool Receive(int timeoutMs);

  // The oldest kept packet of that type, or the oldest one wanted, taken out
  // of the kept packets; waits for it at most timeoutSeconds. The others stay
  // kept in their order. No value on time-out or when the connection ended
  // first (see Error()).
  std::optional<Packet> WaitFor(std::uint8_t type, double timeoutSeconds);
  std::optional<Packet> WaitFor(const std::function<bool(const Packet&)>& wanted, double timeoutSeconds);
  // The oldest kept packet of any type.
  std::optional<Packet> Next(double timeoutSeconds);
  // Sends the request and waits for a reply of that type; no value (with
  // Error() set) when the send or the wait failed.
  std::optional<Packet> Ask(const Packet& request, std::uint8_t replyType, double timeoutSeconds);

  const std::deque<Packet>& Kept() const { return kept_; }
  std::deque<Packet> TakeKept();
  std::size_t Dropped() const { return dropped_; }
  // Why the last call failed: a time-out, the server's close, a socket error.
  const std::string& Error() const { return error_; }

 private:
  bool Fail(const std::string& error);
  void FrameReceived();
  std::optional<Packet> TakeFirst(const std::function<bool(const Packet&)>& wanted);

  int socket_ = -1;
  std::string localAddress_;
  bool refused_ = false;
  Bytes pending_;  // bytes of the frame being received
  std::deque<Packet> kept_;
  std::size_t dropped_ = 0;
  std::string error_;
};

}  // namespace vokclient
