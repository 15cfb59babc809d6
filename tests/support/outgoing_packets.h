// The frames queued for the network thread, taken off the outgoing queue so
// a test can compare them byte for byte, and the wire's pieces to build the
// expected frames from.
#pragma once

#include "script/binding/squirrel_object.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

struct QueuedPacket {
  int socket;
  Bytes bytes;
  bool operator==(const QueuedPacket& other) const { return socket == other.socket && bytes == other.bytes; }
};

// Every frame queued since the last call, in queue order; the queue is left
// empty.
std::vector<QueuedPacket> TakeOutgoing();

// Big-endian integers, as every payload carries them.
Bytes U16(std::uint16_t value);
Bytes U32(std::uint32_t value);
Bytes U64(std::uint64_t value);
Bytes Join(std::initializer_list<Bytes> parts);
// A whole frame of that type with the payload.
Bytes Frame(std::uint8_t type, const Bytes& payload);
// The serialized script value as packets carry it.
Bytes Tagged(const SquirrelObject& value);
