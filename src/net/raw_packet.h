// Whole packets in transit between the network thread and the frame loop.
//
// Wire format: a u16 big-endian total size (these three header bytes
// included), one type byte 0..26, then the payload.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

constexpr int PACKET_HEADER_SIZE = 3;
constexpr int MAX_PACKET_SIZE = 65535;
constexpr int MAX_PACKET_TYPE = 26;

// What a record on the packet queues stands for.
enum class RawPacketKind : std::uint8_t {
  // A packet as it travels on the wire, header included.
  Data,
  // Received queue only: the network thread's notice that the client on this
  // socket is gone. Its bytes are a type-0 packet with no payload, 00 03 00.
  ConnectionClosed,
  // Outgoing queue only: the frame loop has finished with a closed client, so
  // its socket number may now go to a new client. No bytes.
  ReleaseSocket,
};

// Packets up to this size keep their bytes inside the record itself. A flood
// of tiny packets then costs one record each in the lists' own blocks, with
// no heap allocation per packet.
constexpr int SMALL_PACKET_BYTES = 23;

// The memory the received packets of one connection still take, from the
// moment each is framed until its record is destroyed, wherever the record
// is by then: the connection, the received queue, the frame loop (which may
// hold a socket's packets over several frames). The network thread stops
// reading from a connection whose tally has passed its bound, so a client
// that sends faster than the game handles its packets waits in its socket.
//
// Shared by the connection and each of its packets, which may be destroyed
// on another thread and after the connection: counted references, atomic
// counts, safe from any thread.
class ReceivedTally {
 public:
  // A new tally with one reference, the caller's. Throws std::bad_alloc.
  static ReceivedTally* Create();
  void Acquire() { references_.fetch_add(1, std::memory_order_relaxed); }
  // The last release frees the tally.
  void Release();
  std::size_t Bytes() const { return bytes_.load(std::memory_order_relaxed); }

 private:
  friend struct RawPacket;
  ReceivedTally() = default;
  void Add(std::size_t bytes);
  void Subtract(std::size_t bytes);

  std::atomic<std::uint32_t> references_{1};
  std::atomic<std::size_t> bytes_{0};
};

// The memory every counted received packet still alive takes, all
// connections together; any thread.
std::size_t LiveReceivedFootprint();

// One packet with an owned copy of its bytes, held by value in the lists and
// queues; moving it hands the bytes on without copying a large packet. Not
// shared between threads: whoever holds the record owns it.
struct RawPacket {
  // Copies size bytes from bytes; with bytes null the data is left unfilled.
  // A negative size is taken as 0. Throws std::bad_alloc.
  RawPacket(const std::uint8_t* bytes, int size, int socket,
            RawPacketKind kind = RawPacketKind::Data);
  RawPacket(RawPacket&& other) noexcept;
  RawPacket& operator=(RawPacket&& other) noexcept;
  ~RawPacket();

  // The packet's size bytes.
  std::uint8_t* Data() { return size > SMALL_PACKET_BYTES ? large_.get() : small_; }
  const std::uint8_t* Data() const { return size > SMALL_PACKET_BYTES ? large_.get() : small_; }

  // The type byte, or -1 when the packet is shorter than its header.
  int Type() const { return size >= PACKET_HEADER_SIZE ? Data()[2] : -1; }

  // The memory this packet takes: the record and its bytes kept apart. The
  // bounds on waiting packets are counted in this, not in wire bytes, since
  // a flood of tiny packets costs far more than its bytes.
  std::size_t Footprint() const {
    return sizeof(RawPacket) + (size > SMALL_PACKET_BYTES ? static_cast<std::size_t>(size) : 0);
  }

  // From now until it is destroyed the packet's footprint counts against
  // tally (and LiveReceivedFootprint); a packet counts against one tally at
  // most.
  void CountAgainst(ReceivedTally& tally);

  int socket;
  int size;
  RawPacketKind kind;

 private:
  void Uncount();

  std::uint8_t small_[SMALL_PACKET_BYTES] = {};
  std::unique_ptr<std::uint8_t[]> large_;
  ReceivedTally* tally_ = nullptr;
};

// A first-in first-out list of packets.
using RawPacketList = std::deque<RawPacket>;

// The memory a list of packets takes, added up.
std::size_t FootprintOf(const RawPacketList& list);

RawPacket MakeCloseNotice(int socket);
RawPacket MakeSocketRelease(int socket);
