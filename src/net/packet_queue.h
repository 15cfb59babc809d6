// The two process-wide packet queues between the network thread and the
// thread that runs the frame loop.
//
// The received queue carries RawPackets from the network thread to the frame
// loop; the outgoing queue carries OutgoingPackets the other way, each a
// shared frame and the sockets it goes to. Each queue has its own mutex;
// every function holds at most one of them, only while moving records, and
// calls nothing else meanwhile. All functions are safe from any thread.
//
// Ownership: a queued record belongs to its queue; whoever takes it owns it.
// Order: records leave a queue in the order they entered it, so the packets
// for any one socket keep the order in which they were sent.
#pragma once

#include <cstddef>
#include <optional>

#include "net/outgoing_packet.h"
#include "net/raw_packet.h"

enum PacketQueueIndex : int { RECEIVED_QUEUE = 0, OUTGOING_QUEUE = 1 };

class PacketQueue {
 public:
  // Appends one packet. For the outgoing queue it stands for a copy of its
  // bytes to its one socket (or its socket's release).
  static void Push(PacketQueueIndex index, RawPacket packet);
  // Moves every packet of list, in order, to the end of the queue under one
  // lock; list is left empty.
  static void PushAll(PacketQueueIndex index, RawPacketList& list);
  // Moves every queued packet, in order, to the end of list under one lock.
  // From the outgoing queue (for tests and tools that look at what was sent)
  // each record comes as one packet per recipient, in the recipients' order.
  static void TakeAll(PacketQueueIndex index, RawPacketList& list);
  // The oldest packet, or nothing when the queue is empty; from the outgoing
  // queue, the oldest record's first recipient's.
  static std::optional<RawPacket> PopFront(PacketQueueIndex index);

  // The outgoing queue as the network thread and the senders use it.
  static void Push(OutgoingPacket packet);
  static void PushAll(OutgoingList& list);
  static void TakeAll(OutgoingList& list);

  // A descriptor that becomes readable when packets arrive on the empty
  // outgoing queue, or WakeOutgoingReader is called, so that the network
  // thread can wait for it together with its sockets; -1 when the system
  // gave none (the thread then waits a short while at a time). The reader
  // clears it before it takes the queue.
  static int OutgoingReadyDescriptor();
  static void ClearOutgoingReady();
  static void WakeOutgoingReader();

  // Frees every packet of the received queue, then of the outgoing queue.
  static void FreeAll();
  // The memory the queued records take (RawPacket::Footprint; an outgoing
  // record with its frame), added up.
  static std::size_t Footprint(PacketQueueIndex index);
};

// While a batch is open on a thread, what that thread pushes onto the
// outgoing queue collects in the batch instead, in its order, and goes onto
// the queue in one move, under one lock, when the thread's outermost batch
// closes. A frame sends many packets, and taking the lock and growing the
// shared queue once per packet would cost more than the rest of the send.
// Packets of other threads may come first meanwhile, as they could have
// anyway; the network thread sees the batch's packets only once it closes,
// so open one for a bounded stretch of work (one step of a frame).
class OutgoingBatch {
 public:
  OutgoingBatch();
  ~OutgoingBatch();
  OutgoingBatch(const OutgoingBatch&) = delete;
  OutgoingBatch& operator=(const OutgoingBatch&) = delete;

 private:
  bool outermost_;
};
