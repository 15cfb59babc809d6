#include "support/outgoing_packets.h"

#include "net/packet_queue.h"

std::vector<QueuedPacket> TakeOutgoing() {
  RawPacketList list;
  PacketQueue::TakeAll(OUTGOING_QUEUE, list);
  std::vector<QueuedPacket> taken;
  for (const auto& packet : list) {
    taken.push_back({packet->socket, Bytes(packet->data.get(), packet->data.get() + packet->size)});
  }
  return taken;
}
