#include "support/outgoing_packets.h"

#include "net/packet_queue.h"

std::vector<QueuedPacket> TakeOutgoing() {
  RawPacketList list;
  PacketQueue::TakeAll(OUTGOING_QUEUE, list);
  std::vector<QueuedPacket> taken;
  for (const RawPacket& packet : list) {
    taken.push_back({packet.socket, Bytes(packet.Data(), packet.Data() + packet.size)});
  }
  return taken;
}
