// Whole packets in transit between the network thread and the frame loop.
//
// Wire format: a u16 big-endian total size (these three header bytes
// included), one type byte 0..26, then the payload.
#pragma once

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

// One packet with an owned copy of its bytes. Not shared between threads:
// whoever holds the unique_ptr owns it.
struct RawPacket {
  // Copies size bytes from bytes; with bytes null the data is left unfilled.
  // A negative size is taken as 0. Throws std::bad_alloc.
  RawPacket(const std::uint8_t* bytes, int size, int socket,
            RawPacketKind kind = RawPacketKind::Data);

  // The type byte, or -1 when the packet is shorter than its header.
  int Type() const { return size >= PACKET_HEADER_SIZE ? data[2] : -1; }

  int socket;
  int size;
  std::unique_ptr<std::uint8_t[]> data;
  RawPacketKind kind;
};

// A first-in first-out list of packets.
using RawPacketList = std::deque<std::unique_ptr<RawPacket>>;

std::unique_ptr<RawPacket> MakeCloseNotice(int socket);
std::unique_ptr<RawPacket> MakeSocketRelease(int socket);
