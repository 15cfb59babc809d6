// One accepted client: its socket, its receive buffer, the packets framed
// from it and the frames waiting to be sent to it.
//
// Used only by the network thread (tests drive it directly over socket pairs).
// The connection owns its buffers and every packet in its received list; the
// frames waiting for it it holds by reference, shared with other clients.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <deque>
#include <optional>
#include <set>
#include <vector>

#include "net/outgoing_packet.h"
#include "net/raw_packet.h"
#include "platform/socket.h"

// Room for many packets of the largest size; the buffer never grows.
constexpr std::uint32_t CONNECTION_BUFFER_SIZE = 1048576;

// What the receive buffer keeps resident once a burst through it is over.
constexpr std::uint32_t RESIDENT_BUFFER_BYTES = 16384;

// The memory the frames waiting for one client may take: their records and
// their bytes, each frame counted in full although other clients may share
// it. A client that stops reading would otherwise make the server hold
// everything the game sends it; past this bound it is disconnected.
constexpr std::size_t MAX_QUEUED_SEND_BYTES = std::size_t{16} << 20;

// The memory a client's received packets may take while the game has not
// finished with them (RawPacket::Footprint, counted by ReceivedTally) before
// the client is no longer read: what it sends next waits in its socket, and
// TCP slows it down. Room for two packets of the largest size, or a few
// thousand tiny ones: many frames of what the dispatch handles per client.
constexpr std::size_t MAX_SOCKET_RECEIVED_BYTES = std::size_t{128} << 10;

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

// A connection's bounds; the server runs with the defaults, tests shrink them.
struct ConnectionBounds {
  std::size_t received = MAX_SOCKET_RECEIVED_BYTES;
  std::size_t queuedSend = MAX_QUEUED_SEND_BYTES;
};

class Connection {
 public:
  // Takes ownership of a connected, non-blocking socket. heldTotal, when
  // given, is a count the connection keeps up to date with what it holds of
  // the server's outgoing memory apart from the frames' bytes (see
  // HeldSendMemory), for a bound on all clients together. Throws
  // std::bad_alloc when the buffers cannot be had.
  explicit Connection(int socket, const ConnectionBounds& bounds = ConnectionBounds(),
                      std::size_t* heldTotal = nullptr);
  // Closes a socket still open (without a notice, as at shutdown) and frees
  // every packet still held.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Reads what the socket has, at most limit bytes (and at most ReadRoom()),
  // and frames every whole packet into Received(). 0 when the connection is
  // fine (also when nothing could be read now); -1 when it has failed: the
  // peer closed, a receive error, or bytes that cannot be framed (a size
  // below 3 or a type above 26).
  int Receive(std::size_t limit = std::numeric_limits<std::size_t>::max());

  // Sends what waits, as far as the socket takes it, in one call from the
  // frames' own bytes; the rest goes in later calls, from the byte where
  // this one ended. 0, or -1 when the connection failed.
  int Send();
  // Send in two halves, for a caller that makes the send call itself (or
  // has another thread make it): PrepareSend appends to spans the bytes that
  // wait, in order, at most MAX_SEND_SPANS pieces (a run of frames that lie
  // one after the other is one piece), and tells how many bytes they hold;
  // once the call on them is made, FinishSend takes its result and returns
  // what Send would have. Between the two nothing may be queued or sent.
  std::size_t PrepareSend(std::vector<platform::ByteSpan>& spans) const;
  int FinishSend(const platform::IoResult& result);

  // Queues a frame to send, by reference: a frame whose bytes follow the
  // last one's directly (a run of frames made one after the other) extends
  // it. A frame of no bytes is left out. False, with nothing queued, when
  // the list would pass its bound: the client is not reading and is to be
  // closed.
  bool QueueForSending(const SharedFrame& frame) {
    const std::size_t size = frame.Size();
    if (size == 0) return true;  // nothing to send
    if (queuedSendMemory_ + size > bounds_.queuedSend) return false;
    if (!toSend_.empty() && toSend_.back().AbsorbFollowing(frame)) {
      queuedSendMemory_ += size;
      return true;
    }
    return QueueInList(frame);
  }

  // Hands the packets framed so far to the received queue, followed by the
  // close notice (a type-0 packet, 00 03 00), shuts the socket down, passes
  // its number to retired and lets go of everything waiting to be sent.
  // Socket() is -1 afterwards. Always 0.
  int Close(RetiredSockets& retired);

  // Lets go at once of everything waiting to be sent (the connection is
  // about to be closed for holding too much).
  void DropUnsent();

  // Moves the packets framed so far to the end of list.
  void TakeReceived(RawPacketList& list);

  // Queue access by index: 0 the received list, 1 the bytes to send (as
  // packets to this socket, a run of frames that lie one after the other as
  // one, the part already sent left out; a frame that QueueForSending would
  // refuse is dropped).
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
  // The incomplete packet, if one is held, counts as begun at now.
  void RestartIncompleteClock(std::int64_t now) {
    if (incompleteSince_ >= 0) incompleteSince_ = now;
  }

  // Looked at now and then, with the monotonic time in milliseconds: since
  // when data has waited for the client without the socket taking any of it
  // (as far as the looks can tell), or -1 when nothing waits.
  std::int64_t UnreadSince(std::int64_t now);

  int Socket() const { return socket_; }
  // Connections made later have larger serials.
  std::uint64_t Serial() const { return serial_; }
  const RawPacketList& Received() const { return received_; }
  std::size_t ReceivedFootprint() const { return receivedFootprint_; }
  std::uint64_t BytesReceived() const { return bytesReceived_; }
  std::uint64_t BytesSent() const { return bytesSent_; }
  // What waits to be sent: runs of frames, the first of them less what has
  // gone already.
  const std::deque<SharedFrame>& ToSend() const { return toSend_; }
  // What the list to send takes against its bound: a record for each entry
  // and the bytes that wait in it, each frame counted in full.
  std::size_t QueuedSendMemory() const { return queuedSendMemory_; }
  // Everything held for this client.
  std::size_t HeldSendMemory() const { return queuedSendMemory_; }
  std::uint32_t RecvUsed() const { return recvUsed_; }

  // The memory of the packets framed from this client that the game has not
  // finished with yet, wherever they are.
  std::size_t UnhandledReceived() const { return tally_->Bytes(); }
  // At its bound: the client is not read until the game has handled some of
  // its packets.
  bool ReceivedOverBound() const { return UnhandledReceived() >= bounds_.received; }
  // The most one read may take now: even if it held nothing but header-only
  // packets, the largest framing costs per byte, the unhandled packets would
  // end at most a few KiB past the bound. 0 at the bound.
  std::size_t ReadRoom() const;

  // Whether the next poll should ask for reading or writing.
  bool WantsRead() const { return recvUsed_ < recvBuffer_.Size() && !ReceivedOverBound(); }
  bool WantsWrite() const { return !toSend_.empty(); }

 private:
  int FrameReceivedBytes();
  // What this connection adds to *heldTotal: its list's records (the
  // frames' bytes are counted once, by SharedFrame).
  std::size_t HeldApartFromFrames() const { return toSend_.size() * sizeof(SharedFrame); }
  // Brings *heldTotal up to date after a change; before is what
  // HeldApartFromFrames() was.
  void Recount(std::size_t before);
  // Queues a frame as a new entry, within the list's bound.
  bool QueueInList(const SharedFrame& frame);

  int socket_;
  std::uint64_t serial_;
  ConnectionBounds bounds_;
  std::size_t* heldTotal_;
  std::uint32_t recvUsed_ = 0;
  // The most the buffer has held since its pages were last given back.
  std::uint32_t recvPeak_ = 0;
  platform::ByteBuffer recvBuffer_;
  RawPacketList received_;
  std::size_t receivedFootprint_ = 0;  // of the packets in received_
  // Every packet framed here counts against it until it is destroyed.
  std::unique_ptr<ReceivedTally, void (*)(ReceivedTally*)> tally_;
  std::uint64_t bytesReceived_ = 0;  // ever, by this connection
  std::uint64_t bytesSent_ = 0;      // ever, to this connection
  std::int64_t incompleteSince_ = -1;
  std::deque<SharedFrame> toSend_;
  std::size_t queuedSendMemory_ = 0;
  // What UnreadSince last saw.
  std::int64_t unreadSince_ = -1;
  std::uint64_t sentAtLastLook_ = 0;
  bool failed_ = false;
};
