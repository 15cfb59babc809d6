#include "net/packet_queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

std::unique_ptr<RawPacket> Packet(int socket, std::uint8_t tag) {
  const std::uint8_t bytes[4] = {0x00, 0x04, 0x01, tag};
  return std::make_unique<RawPacket>(bytes, 4, socket);
}

std::vector<int> Tags(const RawPacketList& list) {
  std::vector<int> tags;
  for (const auto& packet : list) tags.push_back(packet->data[3]);
  return tags;
}

TEST(RawPacketTest, CopiesBytesOrLeavesThemUnfilled) {
  const std::uint8_t bytes[3] = {0x00, 0x03, 0x09};
  RawPacket copied(bytes, 3, 42);
  EXPECT_EQ(copied.socket, 42);
  EXPECT_EQ(copied.Type(), 9);
  EXPECT_NE(copied.data.get(), bytes);

  RawPacket unfilled(nullptr, 10, 1);
  EXPECT_EQ(unfilled.size, 10);
  EXPECT_NE(unfilled.data, nullptr);

  RawPacket negative(nullptr, -5, 1);
  EXPECT_EQ(negative.size, 0);
  EXPECT_EQ(negative.Type(), -1);
}

TEST(PacketQueueTest, BytesFollowEveryWayInAndOut) {
  PacketQueue::Push(RECEIVED_QUEUE, Packet(1, 1));
  RawPacketList batch;
  batch.push_back(Packet(1, 2));
  batch.push_back(Packet(1, 3));
  PacketQueue::PushAll(RECEIVED_QUEUE, batch);
  EXPECT_EQ(PacketQueue::Bytes(RECEIVED_QUEUE), 12u);
  EXPECT_EQ(PacketQueue::Bytes(OUTGOING_QUEUE), 0u);
  PacketQueue::PopFront(RECEIVED_QUEUE);
  EXPECT_EQ(PacketQueue::Bytes(RECEIVED_QUEUE), 8u);
  PacketQueue::TakeAll(RECEIVED_QUEUE, batch);
  EXPECT_EQ(PacketQueue::Bytes(RECEIVED_QUEUE), 0u);
  PacketQueue::PushAll(RECEIVED_QUEUE, batch);
  PacketQueue::FreeAll();
  EXPECT_EQ(PacketQueue::Bytes(RECEIVED_QUEUE), 0u);
}

TEST(PacketQueueTest, OrderIsKeptAcrossPushAllAndTakeAll) {
  PacketQueue::Push(OUTGOING_QUEUE, Packet(1, 1));
  PacketQueue::Push(OUTGOING_QUEUE, nullptr);  // ignored
  RawPacketList batch;
  batch.push_back(Packet(1, 2));
  batch.push_back(Packet(2, 3));
  PacketQueue::PushAll(OUTGOING_QUEUE, batch);
  EXPECT_TRUE(batch.empty());

  RawPacketList taken;
  taken.push_back(Packet(9, 0));  // what the list held stays in front
  PacketQueue::TakeAll(OUTGOING_QUEUE, taken);
  EXPECT_EQ(Tags(taken), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(PacketQueue::PopFront(OUTGOING_QUEUE), nullptr);
  EXPECT_EQ(PacketQueue::PopFront(RECEIVED_QUEUE), nullptr);  // the queues are apart
}

TEST(PacketQueueTest, EmptyQueueAndEmptyListChangeNothing) {
  RawPacketList list;
  list.push_back(Packet(1, 7));
  PacketQueue::TakeAll(RECEIVED_QUEUE, list);
  EXPECT_EQ(Tags(list), (std::vector<int>{7}));

  RawPacketList empty;
  PacketQueue::PushAll(RECEIVED_QUEUE, empty);
  EXPECT_EQ(PacketQueue::PopFront(RECEIVED_QUEUE), nullptr);
}

TEST(PacketQueueTest, FreeAllEmptiesBothQueues) {
  PacketQueue::Push(RECEIVED_QUEUE, Packet(1, 1));
  PacketQueue::Push(OUTGOING_QUEUE, Packet(1, 2));
  PacketQueue::Push(OUTGOING_QUEUE, MakeSocketRelease(1));
  PacketQueue::FreeAll();  // leaks would show under the sanitizer build
  EXPECT_EQ(PacketQueue::PopFront(RECEIVED_QUEUE), nullptr);
  EXPECT_EQ(PacketQueue::PopFront(OUTGOING_QUEUE), nullptr);
}

// Producers on several threads, one consumer taking batches: every packet
// arrives once and each producer's packets stay in order.
TEST(PacketQueueTest, ConcurrentProducersLoseAndReorderNothing) {
  constexpr int producers = 4;
  constexpr int perProducer = 5000;
  std::vector<std::thread> threads;
  for (int socket = 0; socket < producers; ++socket) {
    threads.emplace_back([socket] {
      for (int i = 0; i < perProducer; ++i) {
        auto packet = std::make_unique<RawPacket>(nullptr, 4, socket);
        packet->data[3] = static_cast<std::uint8_t>(i & 0xFF);
        PacketQueue::Push(RECEIVED_QUEUE, std::move(packet));
      }
    });
  }
  std::vector<int> next(producers, 0);
  int total = 0;
  while (total < producers * perProducer) {
    RawPacketList batch;
    PacketQueue::TakeAll(RECEIVED_QUEUE, batch);
    for (const auto& packet : batch) {
      int& expected = next[static_cast<std::size_t>(packet->socket)];
      ASSERT_EQ(packet->data[3], expected & 0xFF);
      ++expected;
      ++total;
    }
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(PacketQueue::PopFront(RECEIVED_QUEUE), nullptr);
}

}  // namespace
