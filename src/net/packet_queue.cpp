#include "net/packet_queue.h"

#include <mutex>

namespace {

struct LockedList {
  std::mutex mutex;
  RawPacketList packets;
  std::size_t bytes = 0;  // sizes of the packets, added up
};

LockedList& Queue(PacketQueueIndex index) {
  static LockedList queues[2];
  return queues[index == OUTGOING_QUEUE ? 1 : 0];
}

std::size_t SizeOf(const RawPacketList& list) {
  std::size_t bytes = 0;
  for (const std::unique_ptr<RawPacket>& packet : list) bytes += static_cast<std::size_t>(packet->size);
  return bytes;
}

void MoveAll(RawPacketList& from, RawPacketList& to) {
  for (std::unique_ptr<RawPacket>& packet : from) to.push_back(std::move(packet));
  from.clear();
}

}  // namespace

void PacketQueue::Push(PacketQueueIndex index, std::unique_ptr<RawPacket> packet) {
  if (!packet) return;
  LockedList& queue = Queue(index);
  std::lock_guard<std::mutex> lock(queue.mutex);
  queue.bytes += static_cast<std::size_t>(packet->size);
  queue.packets.push_back(std::move(packet));
}

void PacketQueue::PushAll(PacketQueueIndex index, RawPacketList& list) {
  if (list.empty()) return;
  const std::size_t bytes = SizeOf(list);  // counted before the lock is taken
  LockedList& queue = Queue(index);
  std::lock_guard<std::mutex> lock(queue.mutex);
  queue.bytes += bytes;
  if (queue.packets.empty()) {
    queue.packets.swap(list);
  } else {
    MoveAll(list, queue.packets);
  }
}

void PacketQueue::TakeAll(PacketQueueIndex index, RawPacketList& list) {
  LockedList& queue = Queue(index);
  std::lock_guard<std::mutex> lock(queue.mutex);
  if (queue.packets.empty()) return;
  queue.bytes = 0;
  if (list.empty()) {
    list.swap(queue.packets);
  } else {
    MoveAll(queue.packets, list);
  }
}

std::unique_ptr<RawPacket> PacketQueue::PopFront(PacketQueueIndex index) {
  LockedList& queue = Queue(index);
  std::lock_guard<std::mutex> lock(queue.mutex);
  if (queue.packets.empty()) return nullptr;
  std::unique_ptr<RawPacket> packet = std::move(queue.packets.front());
  queue.packets.pop_front();
  queue.bytes -= static_cast<std::size_t>(packet->size);
  return packet;
}

void PacketQueue::FreeAll() {
  for (PacketQueueIndex index : {RECEIVED_QUEUE, OUTGOING_QUEUE}) {
    RawPacketList doomed;
    LockedList& queue = Queue(index);
    {
      std::lock_guard<std::mutex> lock(queue.mutex);
      doomed.swap(queue.packets);
      queue.bytes = 0;
    }
  }
}

std::size_t PacketQueue::Bytes(PacketQueueIndex index) {
  LockedList& queue = Queue(index);
  std::lock_guard<std::mutex> lock(queue.mutex);
  return queue.bytes;
}
