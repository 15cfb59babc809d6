// The frames queued for the network thread, taken off the outgoing queue so
// a test can compare them byte for byte.
#pragma once

#include <cstdint>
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
