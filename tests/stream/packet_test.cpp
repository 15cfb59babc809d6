// Packet headers, sending onto the outgoing queue, and reading received frames.
#include "stream/packet.h"

#include "core/log.h"
#include "net/packet_queue.h"
#include "support/outgoing_packets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace {

// Tests building outgoing Packets and queuing them with Send, sending to many clients at once,
// dropping retired connections, and reading received frames through IncomingPacket. The frames
// checked here are a two-byte big-endian total size that includes the header, then one type byte,
// then the payload. SetUp drains the outgoing queue so each test sees only its own packets, and
// TearDown frees whatever is still queued.
class PacketTest : public ::testing::Test {
 protected:
  void SetUp() override { TakeOutgoing(); }
  void TearDown() override { PacketQueue::FreeAll(); }
};

TEST_F(PacketTest, HeaderAndPayload) {
  Packet logoutDone(13, DEFAULT_SAVER_CAPACITY);
  logoutDone.WriteU16(5);
  EXPECT_EQ(logoutDone.Send(4), 0);
  // The three-byte header still fits, giving the frame {0, 3, 26}.
  Packet empty(26, 1);  // a capacity below the header still holds it
  EXPECT_EQ(empty.Send(4), 0);
  const auto sent = TakeOutgoing();
  ASSERT_EQ(sent.size(), 2u);
  // The size is 0x0005: 2 size bytes, 1 type byte 0x0D and 2 payload bytes.
  EXPECT_EQ(sent[0].bytes, (Bytes{0x00, 0x05, 0x0D, 0x00, 0x05}));
  EXPECT_EQ(sent[0].socket, 4);
  EXPECT_EQ(sent[1].bytes, (Bytes{0x00, 0x03, 26}));
}

TEST_F(PacketTest, TypeMustBeSetAndValid) {
  Packet later(DEFAULT_SAVER_CAPACITY);
  // An untyped packet, type 27 and type 40 are all refused and nothing is queued, while type 26 is
  // accepted.
  EXPECT_EQ(later.Send(4), 1);
  later.SetType(27);
  EXPECT_EQ(later.Send(4), 1);
  Packet invalid(40, DEFAULT_SAVER_CAPACITY);
  EXPECT_EQ(invalid.Send(4), 1);
  EXPECT_TRUE(TakeOutgoing().empty());
  later.SetType(26);
  EXPECT_EQ(later.Send(4), 0);
  EXPECT_EQ(TakeOutgoing().size(), 1u);
}

TEST_F(PacketTest, SizeIsWrittenOnEverySendingAndBoundedBySixteenBits) {
  Packet packet(17, DEFAULT_SAVER_CAPACITY);
  packet.WriteU8(1);
  // Three sends give three identical frames, so the size is rewritten in place on each send rather
  // than added again.
  for (int socket : {4, 5, 6}) EXPECT_EQ(packet.Send(socket), 0);
  packet.WriteU8(2);
  EXPECT_EQ(packet.Send(7), 0);
  const auto sent = TakeOutgoing();
  ASSERT_EQ(sent.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(sent[i].socket, 4 + i);
    EXPECT_EQ(sent[i].bytes, (Bytes{0, 4, 17, 1}));
  }
  EXPECT_EQ(sent[3].bytes, (Bytes{0, 5, 17, 1, 2}));

  const std::string log = ::testing::TempDir() + "vok_packet_test.log";
  std::remove(log.c_str());
  // All three logs go to one temporary file so the refusal message can be read back.
  InitLogs(log, log, log);
  Packet huge(26, DEFAULT_SAVER_CAPACITY);
  // 70000 payload bytes plus the 3-byte header make 70003, above the 16-bit limit of 65535, so the
  // packet is refused and nothing is queued.
  for (int i = 0; i < 70000; ++i) huge.WriteU8(0);
  EXPECT_EQ(huge.Send(4), 1);
  EXPECT_TRUE(TakeOutgoing().empty());
  std::ifstream file(log);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_NE(text.str().find("70003 bytes is larger than 65535 bytes and was not sent"), std::string::npos);
}

// A packet for many clients is copied once: one record names them all, in
// the order given, leaving out a connection that has gone.
TEST_F(PacketTest, OneSendingToManyClientsSharesOneCopy) {
  // The id is taken before socket 11 is retired, so it is stale by the time it is used.
  const ConnectionId gone = CurrentConnection(11);
  RetireConnection(11);
  Packet packet(22, DEFAULT_SAVER_CAPACITY);
  packet.WriteU16(0x0102);
  PacketRecipients recipients;
  recipients.Add(CurrentConnection(8));
  recipients.Add(gone);
  recipients.AddSocket(3);
  EXPECT_EQ(packet.Send(recipients), 0);
  // Only one record is queued, so the empty send added nothing.
  EXPECT_EQ(packet.Send(PacketRecipients()), 0);  // nobody to send to is no failure

  OutgoingList queued;
  PacketQueue::TakeAll(queued);
  ASSERT_EQ(queued.size(), 1u);
  // The stale connection is left out, and 8 comes before 3 as they were added.
  EXPECT_EQ(queued[0].recipients, (std::vector<int>{8, 3}));
  const Bytes expected{0x00, 0x05, 22, 0x01, 0x02};
  EXPECT_EQ(Bytes(queued[0].frame.Data(), queued[0].frame.Data() + queued[0].frame.Size()), expected);

  Packet untyped(DEFAULT_SAVER_CAPACITY);
  EXPECT_EQ(untyped.Send(recipients), 1);
  EXPECT_TRUE(TakeOutgoing().empty());
}

TEST_F(PacketTest, AConnectionThatHasGoneIsNotSentTo) {
  const ConnectionId before = CurrentConnection(9);
  Packet packet(13, DEFAULT_SAVER_CAPACITY);
  EXPECT_EQ(packet.Send(before), 0);
  RetireConnection(9);
  // The stale id fails, while a fresh id for the same socket 9 succeeds, leaving two frames
  // queued.
  EXPECT_EQ(packet.Send(before), 1);
  EXPECT_EQ(packet.Send(CurrentConnection(9)), 0);
  EXPECT_EQ(TakeOutgoing().size(), 2u);
}

TEST_F(PacketTest, IncomingPacketsReadThePayload) {
  // Size 9, type 10, "bob" with its terminator, then the u16 value 7.
  const std::uint8_t frame[] = {0, 9, 10, 'b', 'o', 'b', 0, 0, 7};
  RawPacket raw(frame, sizeof frame, 12);
  IncomingPacket packet(raw, CurrentConnection(12));
  EXPECT_EQ(packet.Socket(), 12);
  std::string name;
  packet.SerializeStdString(name);
  EXPECT_EQ(packet.GetType(), 10);
  std::uint16_t value = 0;
  packet.SerializeU16(value);
  EXPECT_EQ(name, "bob");
  EXPECT_EQ(value, 7);
  std::uint32_t missing = 0;
  packet.SerializeU32(missing);
  // All 9 bytes are used up, so the u32 read leaves the value at 0.
  EXPECT_EQ(missing, 0u);

  const std::uint8_t stub[] = {0, 2};
  RawPacket shortRaw(stub, sizeof stub, 12);
  IncomingPacket shortPacket(shortRaw, CurrentConnection(12));
  // A frame of just the size has no type byte, and GetType returns 0xFF.
  EXPECT_EQ(shortPacket.GetType(), 0xFF);
  EXPECT_EQ(IncomingPacket().Socket(), -1);
}

}  // namespace
