/*
 * Takes every packet off the outgoing queue as socket and byte pairs, and builds big-endian
 * integers, joined byte runs and whole frames to compare them with.
 */
#include "support/outgoing_packets.h"

#include "net/packet_queue.h"
#include "stream/resource.h"

std::vector<QueuedPacket> TakeOutgoing() {
  RawPacketList list;
  PacketQueue::TakeAll(OUTGOING_QUEUE, list);
  std::vector<QueuedPacket> taken;
  for (const RawPacket& packet : list) {
    taken.push_back({packet.socket, Bytes(packet.Data(), packet.Data() + packet.size)});
  }
  return taken;
}

// High byte first: 0x1234 gives 0x12, 0x34.
Bytes U16(std::uint16_t value) { return {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)}; }

Bytes U32(std::uint32_t value) {
  return Join({U16(static_cast<std::uint16_t>(value >> 16)), U16(static_cast<std::uint16_t>(value))});
}

Bytes U64(std::uint64_t value) {
  return Join({U32(static_cast<std::uint32_t>(value >> 32)), U32(static_cast<std::uint32_t>(value))});
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes joined;
  for (const Bytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

Bytes Frame(std::uint8_t type, const Bytes& payload) {
  // The length counts its own two bytes and the type byte: a 5-byte payload gives length 8.
  return Join({U16(static_cast<std::uint16_t>(payload.size() + 3)), {type}, payload});
}

Bytes Tagged(const SquirrelObject& value) {
  ResourceSaver saver(256);
  saver.WriteTaggedValue(value);
  return Bytes(saver.Data(), saver.Data() + saver.DataSize());
}
