/*
 * Tests raw packet storage and the two process-wide packet queues, received and outgoing, that
 * threads fill with Push and PushAll and drain with PopFront and TakeAll. Each queue keeps a
 * Footprint in bytes that has to follow every way in and out. An OutgoingBatch holds back the
 * current thread's outgoing packets until the outermost batch closes. Outgoing records can carry
 * one shared frame for several recipient sockets, and they expand to one packet per recipient when
 * read per packet. The queues are shared state, so tests that fill them drain them before ending,
 * because later tests expect PopFront to find nothing.
 */
#include "net/packet_queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Four bytes: a big-endian length of 4 in bytes 0 and 1, type 1 in byte 2, and the tag in byte 3,
// which the order checks read back.
RawPacket Packet(int socket, std::uint8_t tag) {
  const std::uint8_t bytes[4] = {0x00, 0x04, 0x01, tag};
  return RawPacket(bytes, 4, socket);
}

// Returns byte 3 of each packet in list order, so a list of Packet(…, 2) and Packet(…, 5) gives
// {2, 5}.
std::vector<int> Tags(const RawPacketList& list) {
  std::vector<int> tags;
  for (const RawPacket& packet : list) tags.push_back(packet.Data()[3]);
  return tags;
}

// Small packets live in the record, larger ones apart; both survive a move.
TEST(RawPacketTest, CopiesBytesOrLeavesThemUnfilled) {
  // The sizes straddle SMALL_PACKET_BYTES: up to it the bytes sit inside the record and Footprint
  // is sizeof(RawPacket); one byte more and storage of that size is added on top.
  for (int size : {3, SMALL_PACKET_BYTES, SMALL_PACKET_BYTES + 1, MAX_PACKET_SIZE}) {
    SCOPED_TRACE(size);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size), 0x5A);
    // Byte 2 is the type byte, so Type() must report 9.
    bytes[2] = 9;
    RawPacket copied(bytes.data(), size, 42);
    EXPECT_EQ(copied.socket, 42);
    EXPECT_EQ(copied.Type(), 9);
    // The constructor copies the bytes rather than pointing at the caller's buffer.
    EXPECT_NE(copied.Data(), bytes.data());
    const RawPacket moved(std::move(copied));
    EXPECT_EQ(std::vector<std::uint8_t>(moved.Data(), moved.Data() + moved.size), bytes);
    const std::size_t apart = size > SMALL_PACKET_BYTES ? static_cast<std::size_t>(size) : 0;
    EXPECT_EQ(moved.Footprint(), sizeof(RawPacket) + apart);
  }

  // Null data with a positive size still gives storage of that size, with its bytes left unset.
  RawPacket unfilled(nullptr, 100, 1);
  EXPECT_EQ(unfilled.size, 100);
  EXPECT_NE(unfilled.Data(), nullptr);

  // A negative size is clamped to zero, and a packet too short to hold a type byte reports type
  // -1.
  RawPacket negative(nullptr, -5, 1);
  EXPECT_EQ(negative.size, 0);
  EXPECT_EQ(negative.Type(), -1);
}

TEST(PacketQueueTest, FootprintFollowsEveryWayInAndOut) {
  const std::size_t one = Packet(1, 1).Footprint();
  PacketQueue::Push(RECEIVED_QUEUE, Packet(1, 1));
  RawPacketList batch;
  batch.push_back(Packet(1, 2));
  batch.push_back(Packet(1, 3));
  PacketQueue::PushAll(RECEIVED_QUEUE, batch);
  EXPECT_EQ(PacketQueue::Footprint(RECEIVED_QUEUE), 3 * one);
  EXPECT_EQ(PacketQueue::Footprint(OUTGOING_QUEUE), 0u);
  PacketQueue::PopFront(RECEIVED_QUEUE);
  EXPECT_EQ(PacketQueue::Footprint(RECEIVED_QUEUE), 2 * one);
  // PushAll emptied batch, so TakeAll here leaves batch holding exactly the two packets that were
  // still queued.
  PacketQueue::TakeAll(RECEIVED_QUEUE, batch);
  EXPECT_EQ(PacketQueue::Footprint(RECEIVED_QUEUE), 0u);
  PacketQueue::PushAll(RECEIVED_QUEUE, batch);
  PacketQueue::FreeAll();
  EXPECT_EQ(PacketQueue::Footprint(RECEIVED_QUEUE), 0u);
}

TEST(PacketQueueTest, OrderIsKeptAcrossPushAllAndTakeAll) {
  PacketQueue::Push(OUTGOING_QUEUE, Packet(1, 1));
  RawPacketList batch;
  batch.push_back(Packet(1, 2));
  batch.push_back(Packet(2, 3));
  PacketQueue::PushAll(OUTGOING_QUEUE, batch);
  EXPECT_TRUE(batch.empty());

  RawPacketList taken;
  // TakeAll appends after what the list already holds, so tag 0 stays first.
  taken.push_back(Packet(9, 0));  // what the list held stays in front
  PacketQueue::TakeAll(OUTGOING_QUEUE, taken);
  EXPECT_EQ(Tags(taken), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_FALSE(PacketQueue::PopFront(OUTGOING_QUEUE));
  EXPECT_FALSE(PacketQueue::PopFront(RECEIVED_QUEUE));  // the queues are apart
}

// A batch holds back this thread's outgoing packets, Push and PushAll alike,
// until the outermost batch closes, and keeps their order; the received
// queue and other threads are not held back.
TEST(OutgoingBatchTest, HoldsThisThreadsOutgoingPacketsUntilTheOutermostCloses) {
  PacketQueue::Push(OUTGOING_QUEUE, Packet(1, 1));
  RawPacketList taken;
  {
    const OutgoingBatch outer;
    PacketQueue::Push(OUTGOING_QUEUE, Packet(1, 2));
    {
      const OutgoingBatch inner;
      RawPacketList list;
      list.push_back(Packet(2, 3));
      list.push_back(Packet(2, 4));
      PacketQueue::PushAll(OUTGOING_QUEUE, list);
      EXPECT_TRUE(list.empty());
    }
    PacketQueue::Push(OUTGOING_QUEUE, Packet(1, 5));
    PacketQueue::Push(RECEIVED_QUEUE, Packet(3, 6));
    std::thread([] { PacketQueue::Push(OUTGOING_QUEUE, Packet(4, 7)); }).join();

    // While the outer batch is open, only tag 1 (pushed before it) and tag 7 (pushed from another
    // thread) are queued; each one counts as an outgoing record plus its frame.
    const OutgoingPacket one = OutgoingPacket::FromRaw(Packet(1, 1));
    EXPECT_EQ(PacketQueue::Footprint(OUTGOING_QUEUE), 2 * (one.Footprint() + one.frame.Footprint()));
    EXPECT_EQ(PacketQueue::PopFront(RECEIVED_QUEUE)->Data()[3], 6);
  }
  PacketQueue::TakeAll(OUTGOING_QUEUE, taken);
  // Tags 1 and 7 were queued at once; the held 2, 3, 4 and 5 follow in push order when the outer
  // batch closes.
  EXPECT_EQ(Tags(taken), (std::vector<int>{1, 7, 2, 3, 4, 5}));
  EXPECT_EQ(PacketQueue::Footprint(OUTGOING_QUEUE), 0u);

  {
    const OutgoingBatch nothingSent;
  }
  EXPECT_FALSE(PacketQueue::PopFront(OUTGOING_QUEUE));
}

// A frame for several sockets is one record with one copy of the bytes; to
// whoever looks at the queue packet by packet it is one per recipient, in
// their order, and it leaves nothing behind. (The frame is larger than a
// shared block, so it has one of its own and its memory shows.)
TEST(PacketQueueTest, OneFrameForManySocketsIsOneRecord) {
  // Bytes 0 and 1 carry the length big-endian. Twice SHARED_BLOCK_BYTES is too large for a shared
  // block, so the frame gets its own allocation.
  std::vector<std::uint8_t> bytes(2 * SHARED_BLOCK_BYTES, 0xCD);
  bytes[0] = static_cast<std::uint8_t>(bytes.size() >> 8);
  bytes[1] = static_cast<std::uint8_t>(bytes.size() & 0xFF);
  bytes[2] = 0x16;
  bytes[3] = 0xAB;
  const std::size_t liveBefore = SharedFrame::LiveFootprint();
  OutgoingPacket shared = OutgoingPacket::ForSocket(bytes.data(), bytes.size(), 4);
  shared.recipients = {4, 7, 5};
  // The growth in live memory caused by creating the frame alone.
  const std::size_t frame = SharedFrame::LiveFootprint() - liveBefore;
  EXPECT_GE(frame, bytes.size());
  EXPECT_EQ(shared.frame.Footprint(), bytes.size());
  PacketQueue::Push(std::move(shared));
  PacketQueue::Push(OUTGOING_QUEUE, Packet(7, 9));
  EXPECT_LE(SharedFrame::LiveFootprint(), liveBefore + frame + SHARED_BLOCK_BYTES + 16)
      << "the small frame takes at most a block shared with others";

  OutgoingList records;
  // This TakeAll yields whole records without expanding them, so one record holds all three
  // recipients and is the only reference to its frame.
  PacketQueue::TakeAll(records);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].recipients, (std::vector<int>{4, 7, 5}));
  EXPECT_EQ(records[0].frame.References(), 1u);
  PacketQueue::PushAll(records);

  // Reading per packet expands the first record into sockets 4, 7 and 5, in that order, ahead of
  // the separate tag-9 packet for socket 7.
  EXPECT_EQ(PacketQueue::PopFront(OUTGOING_QUEUE)->socket, 4);
  RawPacketList perRecipient;
  PacketQueue::TakeAll(OUTGOING_QUEUE, perRecipient);
  ASSERT_EQ(perRecipient.size(), 3u);
  EXPECT_EQ(perRecipient[0].socket, 7);
  EXPECT_EQ(perRecipient[1].socket, 5);
  EXPECT_EQ(perRecipient[2].socket, 7);
  EXPECT_EQ(std::vector<std::uint8_t>(perRecipient[1].Data(), perRecipient[1].Data() + bytes.size()), bytes);
  EXPECT_EQ(perRecipient[2].Data()[3], 9);
  records.clear();
  EXPECT_LE(SharedFrame::LiveFootprint(), liveBefore + SHARED_BLOCK_BYTES + 16) << "the large frame's block is gone";
  EXPECT_EQ(PacketQueue::Footprint(OUTGOING_QUEUE), 0u);
}

TEST(PacketQueueTest, EmptyQueueAndEmptyListChangeNothing) {
  RawPacketList list;
  list.push_back(Packet(1, 7));
  PacketQueue::TakeAll(RECEIVED_QUEUE, list);
  EXPECT_EQ(Tags(list), (std::vector<int>{7}));

  RawPacketList empty;
  PacketQueue::PushAll(RECEIVED_QUEUE, empty);
  EXPECT_FALSE(PacketQueue::PopFront(RECEIVED_QUEUE));
}

TEST(PacketQueueTest, FreeAllEmptiesBothQueues) {
  PacketQueue::Push(RECEIVED_QUEUE, Packet(1, 1));
  PacketQueue::Push(OUTGOING_QUEUE, Packet(1, 2));
  PacketQueue::Push(OUTGOING_QUEUE, MakeSocketRelease(1));
  // FreeAll also has to release the socket-release record in the outgoing queue.
  PacketQueue::FreeAll();  // leaks would show under the sanitizer build
  EXPECT_FALSE(PacketQueue::PopFront(RECEIVED_QUEUE));
  EXPECT_FALSE(PacketQueue::PopFront(OUTGOING_QUEUE));
}

// Producers on several threads, one consumer taking batches: every packet
// arrives once and each producer's packets stay in order.
TEST(PacketQueueTest, ConcurrentProducersLoseAndReorderNothing) {
  constexpr int producers = 4;
  // 4 producers of 5000 packets each make 20000 packets in total.
  constexpr int perProducer = 5000;
  std::vector<std::thread> threads;
  for (int socket = 0; socket < producers; ++socket) {
    threads.emplace_back([socket] {
      for (int i = 0; i < perProducer; ++i) {
        // Unfilled four-byte storage; only byte 3 is set, to the low 8 bits of the sequence
        // number.
        RawPacket packet(nullptr, 4, socket);
        packet.Data()[3] = static_cast<std::uint8_t>(i & 0xFF);
        PacketQueue::Push(RECEIVED_QUEUE, std::move(packet));
      }
    });
  }
  std::vector<int> next(producers, 0);
  int total = 0;
  // TakeAll can return an empty batch while producers are still running, so the loop keeps going
  // until the total reaches 20000.
  while (total < producers * perProducer) {
    RawPacketList batch;
    PacketQueue::TakeAll(RECEIVED_QUEUE, batch);
    for (const RawPacket& packet : batch) {
      // Each producer uses its index as the socket, so next counts that producer's expected
      // sequence; it is compared modulo 256 because the tag byte wraps.
      int& expected = next[static_cast<std::size_t>(packet.socket)];
      ASSERT_EQ(packet.Data()[3], expected & 0xFF);
      ++expected;
      ++total;
    }
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(PacketQueue::PopFront(RECEIVED_QUEUE));
}

}  // namespace
