// One accepted client: its socket, its receive and send buffers, the packets
// framed from it and the packets waiting to be sent to it.
//
// Used only by the network thread (tests drive it directly over socket pairs).
// The connection owns its buffers and every packet in its two lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>

#include "net/raw_packet.h"
#include "platform/socket.h"

// Room for many packets of the largest size; the buffers never grow.
constexpr std::uint32_t CONNECTION_BUFFER_SIZE = 1048576;

// What each buffer keeps resident once a burst through it is over.
constexpr std::uint32_t RESIDENT_BUFFER_BYTES = 16384;

// Bytes of packets that may wait for one client beyond its send buffer. A
// client that stops reading would otherwise make the server hold everything
// the game sends it; past this bound it is disconnected.
constexpr std::size_t MAX_QUEUED_SEND_BYTES = std::size_t{16} << 20;

// Socket numbers of closed clients, kept open (shut down, so nothing more can
// pass) until the frame loop has finished with the client. Linux hands a
// freed number to the next accepted client at once; holding it means packets
// the game still sends to the departed client cannot reach a newcomer.
class RetiredSockets {
 public:
  RetiredSockets() = default;
  ~RetiredSockets();  // closes every socket still held
  RetiredSockets(const RetiredSockets&) = delete;
  RetiredSockets& operator=(const RetiredSockets&) = delete;

  void Keep(int socket);
  bool Holds(int socket) const { return sockets_.count(socket) != 0; }
  // Closes the socket and frees its number; ignored when not held.
  void Release(int socket);
  std::size_t Count() const { return sockets_.size(); }

 private:
  std::set<int> sockets_;
};

class Connection {
 public:
  // Takes ownership of a connected, non-blocking socket. Throws std::bad_alloc
  // when the buffers cannot be had.
  explicit Connection(int socket);
  // Closes a socket still open (without a notice, as at shutdown) and frees
  // every packet still held.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Reads what the socket has, at most limit bytes, and frames every whole
  // packet into Received(). 0 when the connection is fine (also when nothing
  // could be read now); -1 when it has failed: the peer closed, a receive
  // error, or bytes that cannot be framed (a size below 3 or a type above 26).
  int Receive(std::size_t limit = std::numeric_limits<std::size_t>::max());

  // Copies waiting packets into the send buffer and sends what the socket
  // takes; the rest goes in later calls. 0, or -1 when the connection failed.
  int Send();

  // Queues a packet to send. False, with the packet dropped, when it would
  // take the bytes waiting for this client past MAX_QUEUED_SEND_BYTES: the
  // client is not reading and is to be closed.
  bool QueueForSending(RawPacket packet);

  // Hands the packets framed so far to the received queue, followed by the
  // close notice (a type-0 packet, 00 03 00), shuts the socket down and
  // passes its number to retired. Socket() is -1 afterwards. Always 0.
  int Close(RetiredSockets& retired);

  // Moves the packets framed so far to the end of list.
  void TakeReceived(RawPacketList& list);

  // Queue access by index: 0 the received list, 1 the list to send (a packet
  // that QueueForSending would refuse is dropped).
  std::optional<RawPacket> PopFront(int queueIndex);
  void PushBack(int queueIndex, RawPacket packet);

  // Set during a pass when the connection has failed; the network thread
  // closes it once the pass is over, so that nothing in the pass is left
  // holding a connection that is gone.
  void MarkFailed() { failed_ = true; }
  bool Failed() const { return failed_; }

  // When the part of a packet now buffered began to arrive, on the
  // monotonic clock in milliseconds; -1 when no incomplete packet is held.
  std::int64_t IncompleteSince() const { return incompleteSince_; }

  int Socket() const { return socket_; }
  const RawPacketList& Received() const { return received_; }
  std::size_t ReceivedFootprint() const { return receivedFootprint_; }
  std::uint64_t BytesReceived() const { return bytesReceived_; }
  const RawPacketList& ToSend() const { return toSend_; }
  std::size_t QueuedSendBytes() const { return queuedSendBytes_; }
  std::uint32_t RecvUsed() const { return recvUsed_; }
  std::uint32_t SendUsed() const { return sendUsed_; }

  // Whether the next poll should ask for reading or writing.
  bool WantsRead() const { return recvUsed_ < recvBuffer_.Size(); }
  bool WantsWrite() const { return !toSend_.empty() || sendUsed_ > 0; }

 private:
  int FrameReceivedBytes();
  RawPacketList* List(int queueIndex);

  int socket_;
  std::uint32_t recvUsed_ = 0;
  std::uint32_t sendUsed_ = 0;
  // The most each buffer has held since its pages were last given back.
  std::uint32_t recvPeak_ = 0;
  std::uint32_t sendPeak_ = 0;
  platform::ByteBuffer recvBuffer_;
  platform::ByteBuffer sendBuffer_;
  RawPacketList received_;
  std::size_t receivedFootprint_ = 0;  // of the packets in received_
  std::uint64_t bytesReceived_ = 0;    // ever, by this connection
  std::int64_t incompleteSince_ = -1;
  RawPacketList toSend_;
  std::size_t queuedSendBytes_ = 0;  // sizes of the packets in toSend_
  bool failed_ = false;
};
