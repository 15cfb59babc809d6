// The two process-wide packet queues between the network thread and the
// thread that runs the frame loop.
//
// The received queue carries packets from the network thread to the frame
// loop, the outgoing queue the other way. Each queue has its own mutex; every
// function holds at most one of them, only while moving pointers, and calls
// nothing else meanwhile. All functions are safe from any thread.
//
// Ownership: a queued packet belongs to its queue; whoever takes it owns it.
// Order: packets leave a queue in the order they entered it.
#pragma once

#include <cstddef>
#include <optional>

#include "net/raw_packet.h"

enum PacketQueueIndex : int { RECEIVED_QUEUE = 0, OUTGOING_QUEUE = 1 };

class PacketQueue {
 public:
  // Appends one packet.
  static void Push(PacketQueueIndex index, RawPacket packet);
  // Moves every packet of list, in order, to the end of the queue under one
  // lock; list is left empty.
  static void PushAll(PacketQueueIndex index, RawPacketList& list);
  // Moves every queued packet, in order, to the end of list under one lock.
  static void TakeAll(PacketQueueIndex index, RawPacketList& list);
  // The oldest packet, or nothing when the queue is empty.
  static std::optional<RawPacket> PopFront(PacketQueueIndex index);
  // Frees every packet of the received queue, then of the outgoing queue.
  static void FreeAll();
  // The memory the queued packets take (RawPacket::Footprint), added up.
  static std::size_t Footprint(PacketQueueIndex index);
};

// While a batch is open on a thread, the packets that thread pushes onto the
// outgoing queue collect in the batch instead, and go onto the queue
// together, in their order, under one lock, when the thread's outermost batch
// closes. For a packet sent to many clients at once (a pawn's move to every
// player of its map), where taking the lock once per client would cost more
// than the rest of the send. Nothing else can push onto the outgoing queue
// meanwhile but other threads, whose packets may then come first, as they
// could have anyway. Open batches only for a bounded stretch of work.
class OutgoingBatch {
 public:
  OutgoingBatch();
  ~OutgoingBatch();
  OutgoingBatch(const OutgoingBatch&) = delete;
  OutgoingBatch& operator=(const OutgoingBatch&) = delete;

 private:
  bool outermost_;
};
