// Framing, sending and closing of one connection, driven over a local
// socket pair: the test writes to one end, the connection owns the other.
#include "net/connection.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "net/packet_queue.h"
#include "net_test_support.h"

namespace {

using nettest::Bytes;
using nettest::Join;
using nettest::PacketBytes;
using nettest::WirePacket;

struct SocketPair {
  SocketPair() {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0) {
      server = ends[0];
      peer = ends[1];
      fcntl(server, F_SETFL, fcntl(server, F_GETFL) | O_NONBLOCK);
    }
  }
  ~SocketPair() {
    if (peer >= 0) close(peer);
  }
  int server = -1;  // handed to the Connection, which closes it
  int peer = -1;
};

bool Readable(int socket) {
  pollfd entry{socket, POLLIN, 0};
  return poll(&entry, 1, 0) > 0;
}

// Receives until the socket has nothing more; false once Receive failed.
bool ReceiveAvailable(Connection& connection) {
  while (Readable(connection.Socket())) {
    if (connection.Receive() != 0) return false;
  }
  return true;
}

struct FramingCase {
  std::string name;
  std::vector<Bytes> reads;  // each written, then received, on its own
  bool peerCloses;
  std::vector<Bytes> packets;  // framed, in order
  bool fails;                  // Receive reports the connection failed
};

std::vector<FramingCase> FramingCases() {
  const Bytes small = WirePacket(5, "abc");
  const Bytes empty = WirePacket(7, "");
  const Bytes largest = WirePacket(4, Bytes(65535 - 3, 0x5A));
  std::vector<FramingCase> cases = {
      {"two packets in one read", {Join({small, empty})}, false, {small, empty}, false},
      {"header only packet", {empty}, false, {empty}, false},
      {"packet of exactly 65535 bytes", {largest}, false, {largest}, false},
      {"size 0", {{0x00, 0x00, 0x05}}, false, {}, true},
      {"size 1", {{0x00, 0x01, 0x05}}, false, {}, true},
      {"size 2", {{0x00, 0x02, 0x05, 0x00}}, false, {}, true},
      {"type 26 is the last valid type", {WirePacket(26, "x")}, false, {WirePacket(26, "x")}, false},
      {"type 27", {WirePacket(27, "x")}, false, {}, true},
      {"type 27 after a good packet", {Join({small, WirePacket(27, "")})}, false, {small}, true},
      {"bad header in a later read", {small, {0x00, 0x00, 0x00}}, false, {small}, true},
      {"peer close after data", {Join({small, empty}), {0x00, 0x09}}, true, {small, empty}, true},
  };
  const Bytes two = Join({small, WirePacket(9, "defgh")});
  for (std::size_t split = 1; split < two.size(); ++split) {
    cases.push_back({"split at byte " + std::to_string(split),
                     {Bytes(two.begin(), two.begin() + static_cast<long>(split)),
                      Bytes(two.begin() + static_cast<long>(split), two.end())},
                     false,
                     {small, WirePacket(9, "defgh")},
                     false});
  }
  FramingCase bytewise{"one byte per read", {}, false, {small, WirePacket(9, "defgh")}, false};
  for (std::uint8_t byte : two) bytewise.reads.push_back({byte});
  cases.push_back(bytewise);
  return cases;
}

TEST(ConnectionFraming, TableOfReads) {
  for (const FramingCase& test : FramingCases()) {
    SCOPED_TRACE(test.name);
    SocketPair pair;
    ASSERT_GE(pair.server, 0);
    RetiredSockets retired;
    Connection connection(pair.server);

    bool failed = false;
    for (const Bytes& read : test.reads) {
      nettest::SendAll(pair.peer, read);
      if (!ReceiveAvailable(connection)) {
        failed = true;
        break;
      }
    }
    if (test.peerCloses && !failed) {
      shutdown(pair.peer, SHUT_WR);
      failed = !ReceiveAvailable(connection);
    }
    EXPECT_EQ(failed, test.fails);

    std::vector<Bytes> framed;
    for (const RawPacket& packet : connection.Received()) framed.push_back(PacketBytes(packet));
    EXPECT_EQ(framed, test.packets);

    // Closing hands over the packets, then the notice, all for this socket.
    connection.Close(retired);
    RawPacketList queued;
    PacketQueue::TakeAll(RECEIVED_QUEUE, queued);
    ASSERT_EQ(queued.size(), test.packets.size() + 1);
    for (std::size_t i = 0; i < test.packets.size(); ++i) {
      EXPECT_EQ(PacketBytes(queued[i]), test.packets[i]);
      EXPECT_EQ(queued[i].socket, pair.server);
      EXPECT_EQ(queued[i].kind, RawPacketKind::Data);
    }
    EXPECT_EQ(PacketBytes(queued.back()), (Bytes{0x00, 0x03, 0x00}));
    EXPECT_EQ(queued.back().socket, pair.server);
    EXPECT_EQ(queued.back().kind, RawPacketKind::ConnectionClosed);
    EXPECT_EQ(connection.Socket(), -1);
    EXPECT_TRUE(retired.Holds(pair.server));
  }
}

TEST(ConnectionFraming, HeaderErrorsAreLogged) {
  nettest::LogFile log("framing_errors");
  struct {
    Bytes bytes;
    std::string line;
  } cases[] = {
      {{0x00, 0x00, 0x05}, "Packet of size 0 encountered"},
      {Join({WirePacket(12, ""), WirePacket(200, "")}),
       "Invalid packet header type parsed: 200. Last packet type parsed: 12"},
      {WirePacket(27, ""), "Invalid packet header type parsed: 27. Last packet type parsed: 0"},
  };
  for (const auto& test : cases) {
    SocketPair pair;
    Connection connection(pair.server);
    nettest::SendAll(pair.peer, test.bytes);
    EXPECT_FALSE(ReceiveAvailable(connection));
    EXPECT_TRUE(log.Contains(test.line)) << test.line;
  }
}

// The frames go to the kernel from their own bytes: a send the socket takes
// only part of ends inside a frame, and the next one goes on from that byte.
TEST(ConnectionSend, PartialSendsResumeAtTheRightByte) {
  SocketPair pair;
  const int small = 4096;
  ASSERT_EQ(setsockopt(pair.server, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  Connection connection(pair.server);

  std::vector<Bytes> packets;
  for (int i = 0; i < 20; ++i) {
    packets.push_back(WirePacket(20, Bytes(60000, static_cast<std::uint8_t>(i))));
    connection.QueueForSending(SharedFrame::Copy(packets.back().data(), 60003));
  }
  const Bytes expected = Join(packets);

  ASSERT_EQ(connection.Send(), 0);
  ASSERT_FALSE(connection.ToSend().empty());
  Bytes arrived;
  bool endedInsideAFrame = false;
  for (int calls = 0; calls < 100000 && arrived.size() < expected.size(); ++calls) {
    if (!connection.ToSend().empty() && connection.ToSend().front().Size() != 60003) endedInsideAFrame = true;
    const Bytes chunk = nettest::ReadBytes(pair.peer, 65536, 0);
    arrived.insert(arrived.end(), chunk.begin(), chunk.end());
    ASSERT_EQ(connection.Send(), 0);
  }
  const Bytes rest = nettest::ReadBytes(pair.peer, expected.size() - arrived.size(), 1000);
  arrived.insert(arrived.end(), rest.begin(), rest.end());
  EXPECT_TRUE(arrived == expected);
  EXPECT_TRUE(endedInsideAFrame);
  EXPECT_TRUE(connection.ToSend().empty());
  EXPECT_EQ(connection.HeldSendMemory(), 0u);
}

// Small frames made one after the other lie one after the other: queued in
// that order they are one entry, one piece for the kernel. Any other order,
// or the same frame again, is an entry of its own; the bytes arrive as
// queued either way.
TEST(ConnectionSend, FramesMadeInARowAreOnePiece) {
  SocketPair pair;
  Connection connection(pair.server);
  const Bytes a = WirePacket(22, "first");
  const Bytes b = WirePacket(22, "second");
  const Bytes c = WirePacket(22, "third");
  const SharedFrame first = SharedFrame::Copy(a.data(), a.size());
  const SharedFrame second = SharedFrame::Copy(b.data(), b.size());
  const SharedFrame third = SharedFrame::Copy(c.data(), c.size());
  ASSERT_EQ(second.Data(), first.Data() + a.size()) << "small frames share a block";
  for (const SharedFrame* frame : {&first, &second, &third, &first, &third}) {
    ASSERT_TRUE(connection.QueueForSending(*frame));
  }
  EXPECT_EQ(connection.ToSend().size(), 3u);  // first-second-third, first, third
  EXPECT_EQ(connection.QueuedSendMemory(), 3 * sizeof(SharedFrame) + 2 * a.size() + b.size() + 2 * c.size());
  ASSERT_EQ(connection.Send(), 0);
  EXPECT_EQ(nettest::ReadBytes(pair.peer, 2 * a.size() + b.size() + 2 * c.size(), 1000), Join({a, b, c, a, c}));
  EXPECT_TRUE(connection.ToSend().empty());
}

// What waits counts against the bound by the memory it takes, a record for
// each entry and the bytes, not by its wire bytes alone: tiny frames reach it
// long before their bytes would. One frame waiting for several clients
// counts in full for each, and in the server's total once.
TEST(ConnectionSend, BoundCountsRecordsAndBytes) {
  constexpr std::size_t BOUND = std::size_t{1} << 20;
  for (std::size_t size : {std::size_t{7}, std::size_t{1000}, std::size_t{65535}}) {
    SCOPED_TRACE(size);
    SocketPair pair;
    std::size_t heldTotal = 0;
    ConnectionBounds bounds;
    bounds.queuedSend = BOUND;
    const Bytes packet(size, 3);
    const SharedFrame frame = SharedFrame::Copy(packet.data(), size);
    const std::uint32_t referencesBefore = frame.References();
    {
      Connection connection(pair.server, bounds, &heldTotal);
      std::size_t queued = 0;
      while (connection.QueueForSending(frame)) ++queued;
      const std::size_t cost = sizeof(SharedFrame) + size;
      EXPECT_EQ(queued, BOUND / cost);
      EXPECT_EQ(connection.QueuedSendMemory(), queued * cost);
      EXPECT_EQ(connection.HeldSendMemory(), queued * cost);
      EXPECT_EQ(heldTotal, queued * sizeof(SharedFrame));
      EXPECT_EQ(frame.References(), referencesBefore + queued);
    }
    EXPECT_EQ(heldTotal, 0u) << "a connection destroyed takes its share with it";
    EXPECT_EQ(frame.References(), referencesBefore);
  }
}

TEST(ConnectionSend, PeerThatHasGoneFailsTheSend) {
  SocketPair pair;
  Connection connection(pair.server);
  close(pair.peer);
  pair.peer = -1;
  const Bytes packet = WirePacket(2, "x");
  connection.QueueForSending(SharedFrame::Copy(packet.data(), 4));
  EXPECT_EQ(connection.Send(), -1);  // and no SIGPIPE ends the test
}

TEST(ConnectionClose, SecondCloseDoesNothing) {
  SocketPair pair;
  RetiredSockets retired;
  Connection connection(pair.server);
  EXPECT_EQ(connection.Close(retired), 0);
  EXPECT_EQ(connection.Close(retired), 0);
  RawPacketList queued;
  PacketQueue::TakeAll(RECEIVED_QUEUE, queued);
  EXPECT_EQ(queued.size(), 1u);
}

TEST(RetiredSocketsTest, NumberStaysTakenUntilReleased) {
  SocketPair pair;
  const int number = pair.server;
  {
    RetiredSockets retired;
    {
      Connection connection(pair.server);
      connection.Close(retired);
    }
    EXPECT_NE(fcntl(number, F_GETFD), -1) << "closed before its release";
    retired.Release(number);
    EXPECT_EQ(fcntl(number, F_GETFD), -1);
    EXPECT_FALSE(retired.Holds(number));
  }
  PacketQueue::FreeAll();
}

}  // namespace
