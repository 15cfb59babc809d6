#include "net/packet_queue.h"

#include <mutex>
#include <new>

namespace {

struct LockedList {
  std::mutex mutex;
  RawPacketList packets;
  std::size_t footprint = 0;  // of the packets, added up
};

LockedList& Queue(PacketQueueIndex index) {
  static LockedList queues[2];
  return queues[index == OUTGOING_QUEUE ? 1 : 0];
}

void MoveAll(RawPacketList& from, RawPacketList& to) {
  for (RawPacket& packet : from) to.push_back(std::move(packet));
  from.clear();
}

// This thread's open batch: its packets and their footprint. The list lives
// as long as the thread, so that a batch that sends nothing costs nothing.
struct Batch {
  bool open = false;
  RawPacketList packets;
  std::size_t footprint = 0;
};
thread_local Batch threadBatch;

// Appends the packets to the queue; footprint is theirs, counted before the
// lock is taken.
void PushCounted(PacketQueueIndex index, RawPacketList& list, std::size_t footprint) {
  LockedList& queue = Queue(index);
  std::lock_guard<std::mutex> lock(queue.mutex);
  queue.footprint += footprint;
  if (queue.packets.empty()) {
    queue.packets.swap(list);
  } else {
    MoveAll(list, queue.packets);
  }
}

}  // namespace

OutgoingBatch::OutgoingBatch() : outermost_(!threadBatch.open) { threadBatch.open = true; }

OutgoingBatch::~OutgoingBatch() {
  if (!outermost_) return;
  threadBatch.open = false;
  if (threadBatch.packets.empty()) return;
  try {
    PushCounted(OUTGOING_QUEUE, threadBatch.packets, threadBatch.footprint);
  } catch (const std::bad_alloc&) {
    // As for a single packet that cannot be queued: it is not sent.
  }
  threadBatch.packets.clear();
  threadBatch.footprint = 0;
}

void PacketQueue::Push(PacketQueueIndex index, RawPacket packet) {
  if (index == OUTGOING_QUEUE && threadBatch.open) {
    const std::size_t footprint = packet.Footprint();
    threadBatch.packets.push_back(std::move(packet));
    threadBatch.footprint += footprint;
    return;
  }
  LockedList& queue = Queue(index);
  std::lock_guard<std::mutex> lock(queue.mutex);
  queue.footprint += packet.Footprint();
  queue.packets.push_back(std::move(packet));
}

void PacketQueue::PushAll(PacketQueueIndex index, RawPacketList& list) {
  if (list.empty()) return;
  const std::size_t footprint = FootprintOf(list);
  if (index == OUTGOING_QUEUE && threadBatch.open) {
    MoveAll(list, threadBatch.packets);
    threadBatch.footprint += footprint;
    return;
  }
  PushCounted(index, list, footprint);
}

void PacketQueue::TakeAll(PacketQueueIndex index, RawPacketList& list) {
  LockedList& queue = Queue(index);
  std::lock_guard<std::mutex> lock(queue.mutex);
  if (queue.packets.empty()) return;
  queue.footprint = 0;
  if (list.empty()) {
    list.swap(queue.packets);
  } else {
    MoveAll(queue.packets, list);
  }
}

std::optional<RawPacket> PacketQueue::PopFront(PacketQueueIndex index) {
  LockedList& queue = Queue(index);
  std::lock_guard<std::mutex> lock(queue.mutex);
  if (queue.packets.empty()) return std::nullopt;
  std::optional<RawPacket> packet(std::move(queue.packets.front()));
  queue.packets.pop_front();
  queue.footprint -= packet->Footprint();
  return packet;
}

void PacketQueue::FreeAll() {
  for (PacketQueueIndex index : {RECEIVED_QUEUE, OUTGOING_QUEUE}) {
    RawPacketList doomed;
    LockedList& queue = Queue(index);
    {
      std::lock_guard<std::mutex> lock(queue.mutex);
      doomed.swap(queue.packets);
      queue.footprint = 0;
    }
  }
}

std::size_t PacketQueue::Footprint(PacketQueueIndex index) {
  LockedList& queue = Queue(index);
  std::lock_guard<std::mutex> lock(queue.mutex);
  return queue.footprint;
}
