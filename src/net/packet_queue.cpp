/*
 * Keeps the received and outgoing queues as function-local statics, each a list, its mutex and a
 * running footprint total. Outgoing records carry one frame for several sockets and are turned
 * into per-socket RawPackets only when TakeAll or PopFront serve them through the RawPacket
 * interface. A thread-local batch collects one thread's outgoing pushes and hands them to the
 * shared queue in one locked move when its outermost OutgoingBatch ends. Pushing onto an empty
 * outgoing queue fires the wake signal that the network thread waits on.
 */
#include "net/packet_queue.h"

#include <memory>
#include <mutex>
#include <new>
#include <system_error>

#include "platform/socket.h"

namespace {

std::size_t FootprintOf(const OutgoingPacket& packet) { return packet.Footprint() + packet.frame.Footprint(); }

std::size_t FootprintOf(const OutgoingList& list) {
  std::size_t bytes = 0;
  for (const OutgoingPacket& packet : list) bytes += FootprintOf(packet);
  return bytes;
}

template <typename List>
struct LockedList {
  std::mutex mutex;
  List packets;
  std::size_t footprint = 0;  // of the packets, added up
};

LockedList<RawPacketList>& Received() {
  static LockedList<RawPacketList> queue;
  return queue;
}

LockedList<OutgoingList>& Outgoing() {
  static LockedList<OutgoingList> queue;
  return queue;
}

// Made with the queue; none when the system gave no descriptor for it.
platform::WakeSignal* OutgoingReady() {
  // Built once, on the first call, with thread-safe static initialisation; a std::system_error
  // leaves it null, and every user checks for null, so the queues still work without a descriptor.
  static const std::unique_ptr<platform::WakeSignal> signal = [] {
    try {
      return std::make_unique<platform::WakeSignal>();
    } catch (const std::system_error&) {
      return std::unique_ptr<platform::WakeSignal>();
    }
  }();
  return signal.get();
}

template <typename List>
void MoveAll(List& from, List& to) {
  for (auto& packet : from) to.push_back(std::move(packet));
  from.clear();
}

// This thread's open batch: its packets and their footprint. The list lives
// as long as the thread, so that a batch that sends nothing costs nothing.
struct Batch {
  bool open = false;
  OutgoingList packets;
  std::size_t footprint = 0;
};
thread_local Batch threadBatch;

// Appends the packets to the queue; footprint is theirs, counted before the
// lock is taken. True when the queue was empty before.
template <typename List>
bool PushCounted(LockedList<List>& queue, List& list, std::size_t footprint) {
  std::lock_guard<std::mutex> lock(queue.mutex);
  queue.footprint += footprint;
  // On an empty queue the lists are swapped rather than moved record by record; list then holds
  // the queue's former empty list, so it ends empty either way.
  if (queue.packets.empty()) {
    queue.packets.swap(list);
    return true;
  }
  MoveAll(list, queue.packets);
  return false;
}

// Wakes the network thread once for a queue that had nothing: while it has
// something, the thread will take it anyway.
void PushOutgoing(OutgoingList& list, std::size_t footprint) {
  if (PushCounted(Outgoing(), list, footprint)) PacketQueue::WakeOutgoingReader();
}

template <typename List>
void TakeCounted(LockedList<List>& queue, List& list) {
  std::lock_guard<std::mutex> lock(queue.mutex);
  if (queue.packets.empty()) return;
  queue.footprint = 0;
  // A caller that brings an empty list gets the whole queue in one swap; otherwise the records are
  // appended after the caller's own.
  if (list.empty()) {
    list.swap(queue.packets);
  } else {
    MoveAll(queue.packets, list);
  }
}

// The outgoing record as the raw packet its recipient at index would get.
RawPacket ForRecipient(const OutgoingPacket& packet, std::size_t index) {
  // A release record has no bytes, so it becomes a release notice for this recipient; any other
  // record becomes a copy of the shared frame addressed to that recipient.
  if (packet.kind == RawPacketKind::ReleaseSocket) return MakeSocketRelease(packet.Recipient(index));
  return RawPacket(packet.frame.Data(), static_cast<int>(packet.frame.Size()), packet.Recipient(index));
}

}  // namespace

// Only the first batch a thread opens is outermost; nested batches leave the flag set and push
// nothing when they end.
OutgoingBatch::OutgoingBatch() : outermost_(!threadBatch.open) { threadBatch.open = true; }

OutgoingBatch::~OutgoingBatch() {
  if (!outermost_) return;
  threadBatch.open = false;
  if (threadBatch.packets.empty()) return;
  try {
    PushOutgoing(threadBatch.packets, threadBatch.footprint);
  } catch (const std::bad_alloc&) {
    // As for a single packet that cannot be queued: it is not sent.
  }
  // Cleared whether the push succeeded or threw, so a failed batch is dropped rather than carried
  // into the thread's next batch.
  threadBatch.packets.clear();
  threadBatch.footprint = 0;
}

void PacketQueue::Push(PacketQueueIndex index, RawPacket packet) {
  if (index == OUTGOING_QUEUE) {
    Push(OutgoingPacket::FromRaw(packet));
    return;
  }
  LockedList<RawPacketList>& queue = Received();
  std::lock_guard<std::mutex> lock(queue.mutex);
  queue.footprint += packet.Footprint();
  queue.packets.push_back(std::move(packet));
}

void PacketQueue::PushAll(PacketQueueIndex index, RawPacketList& list) {
  if (list.empty()) return;
  if (index == OUTGOING_QUEUE) {
    OutgoingList outgoing;
    for (const RawPacket& packet : list) outgoing.push_back(OutgoingPacket::FromRaw(packet));
    list.clear();
    PushAll(outgoing);
    return;
  }
  PushCounted(Received(), list, FootprintOf(list));
}

void PacketQueue::TakeAll(PacketQueueIndex index, RawPacketList& list) {
  if (index == RECEIVED_QUEUE) {
    TakeCounted(Received(), list);
    return;
  }
  OutgoingList taken;
  // Each record expands to one packet per recipient: a record for sockets 4, 7 and 9 gives three
  // packets, in that order.
  TakeAll(taken);
  for (const OutgoingPacket& packet : taken) {
    for (std::size_t i = 0; i < packet.RecipientCount(); ++i) list.push_back(ForRecipient(packet, i));
  }
}

std::optional<RawPacket> PacketQueue::PopFront(PacketQueueIndex index) {
  if (index == RECEIVED_QUEUE) {
    LockedList<RawPacketList>& queue = Received();
    std::lock_guard<std::mutex> lock(queue.mutex);
    if (queue.packets.empty()) return std::nullopt;
    std::optional<RawPacket> packet(std::move(queue.packets.front()));
    queue.packets.pop_front();
    queue.footprint -= packet->Footprint();
    return packet;
  }
  LockedList<OutgoingList>& queue = Outgoing();
  std::lock_guard<std::mutex> lock(queue.mutex);
  if (queue.packets.empty()) return std::nullopt;
  OutgoingPacket& first = queue.packets.front();
  std::optional<RawPacket> packet(ForRecipient(first, 0));
  // The record's footprint is recounted around the removal of its first recipient: with recipients
  // 4 and 7, the first pop returns the packet for 4 and leaves the record with 7 at the front; the
  // second pop returns 7 and removes the record.
  queue.footprint -= FootprintOf(first);
  if (first.recipients.size() > 1) {
    first.recipients.erase(first.recipients.begin());
    queue.footprint += FootprintOf(first);
  } else {
    queue.packets.pop_front();
  }
  return packet;
}

void PacketQueue::Push(OutgoingPacket packet) {
  const std::size_t footprint = FootprintOf(packet);
  if (threadBatch.open) {
    threadBatch.packets.push_back(std::move(packet));
    threadBatch.footprint += footprint;
    return;
  }
  LockedList<OutgoingList>& queue = Outgoing();
  bool wasEmpty;
  {
    std::lock_guard<std::mutex> lock(queue.mutex);
    wasEmpty = queue.packets.empty();
    queue.footprint += footprint;
    queue.packets.push_back(std::move(packet));
  }
  // Signalled after the lock is released and only when the queue goes from empty to non-empty;
  // while packets wait, the reader takes them anyway.
  if (wasEmpty) WakeOutgoingReader();
}

void PacketQueue::PushAll(OutgoingList& list) {
  if (list.empty()) return;
  const std::size_t footprint = FootprintOf(list);
  if (threadBatch.open) {
    MoveAll(list, threadBatch.packets);
    threadBatch.footprint += footprint;
    return;
  }
  PushOutgoing(list, footprint);
}

void PacketQueue::TakeAll(OutgoingList& list) { TakeCounted(Outgoing(), list); }

int PacketQueue::OutgoingReadyDescriptor() {
  const platform::WakeSignal* signal = OutgoingReady();
  return signal != nullptr ? signal->Descriptor() : -1;
}

void PacketQueue::ClearOutgoingReady() {
  if (platform::WakeSignal* signal = OutgoingReady()) signal->Clear();
}

void PacketQueue::WakeOutgoingReader() {
  if (platform::WakeSignal* signal = OutgoingReady()) signal->Signal();
}

void PacketQueue::FreeAll() {
  RawPacketList received;
  {
    LockedList<RawPacketList>& queue = Received();
    std::lock_guard<std::mutex> lock(queue.mutex);
    // Records are swapped out under the lock and destroyed after it is released, so freeing them
    // never holds up other threads.
    received.swap(queue.packets);
    queue.footprint = 0;
  }
  received.clear();
  // Declared before the lock guard, so it is destroyed after the lock is released, and the
  // outgoing records are freed outside the lock too.
  OutgoingList outgoing;
  LockedList<OutgoingList>& queue = Outgoing();
  std::lock_guard<std::mutex> lock(queue.mutex);
  outgoing.swap(queue.packets);
  queue.footprint = 0;
}

std::size_t PacketQueue::Footprint(PacketQueueIndex index) {
  if (index == RECEIVED_QUEUE) {
    std::lock_guard<std::mutex> lock(Received().mutex);
    return Received().footprint;
  }
  std::lock_guard<std::mutex> lock(Outgoing().mutex);
  return Outgoing().footprint;
}
