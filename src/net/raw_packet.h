// Whole packets in transit between the network thread and the frame loop.
//
// Wire format: a u16 big-endian total size (these three header bytes
// included), one type byte 0..26, then the payload.
#pragma once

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

// One packet with an owned copy of its bytes, held by value in the lists and
// queues; moving it hands the bytes on without copying a large packet. Not
// shared between threads: whoever holds the record owns it.
struct RawPacket {
  // Copies size bytes from bytes; with bytes null the data is left unfilled.
  // A negative size is taken as 0. Throws std::bad_alloc.
  RawPacket(const std::uint8_t* bytes, int size, int socket,
            RawPacketKind kind = RawPacketKind::Data);
  RawPacket(RawPacket&&) noexcept = default;
  RawPacket& operator=(RawPacket&&) noexcept = default;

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

  int socket;
  int size;
  RawPacketKind kind;

 private:
  std::uint8_t small_[SMALL_PACKET_BYTES] = {};
  std::unique_ptr<std::uint8_t[]> large_;
};

// A first-in first-out list of packets.
using RawPacketList = std::deque<RawPacket>;

// The memory a list of packets takes, added up.
std::size_t FootprintOf(const RawPacketList& list);

RawPacket MakeCloseNotice(int socket);
RawPacket MakeSocketRelease(int socket);
