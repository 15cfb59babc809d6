// The network thread over loopback, with the test in the frame loop's place.
#include "net/network.h"

#include <gtest/gtest.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "net_test_support.h"

namespace {

using nettest::Bytes;
using nettest::SeenPacket;
using nettest::WirePacket;

// Collects what DispatchReceivedPackets hands over.
class Collector {
 public:
  Collector() {
    SetReceivedPacketHandler([this](const RawPacket& packet) {
      seen_.push_back({packet.socket, packet.kind, nettest::PacketBytes(packet)});
    });
  }
  const std::vector<SeenPacket>& Seen() const { return seen_; }
  bool WaitFor(std::size_t count) {
    return nettest::DispatchUntil([&] { return seen_.size() >= count; });
  }

 private:
  std::vector<SeenPacket> seen_;
};

using nettest::SendToClient;

TEST(NetworkThreadTest, PeerCloseDeliversItsPacketsThenTheNotice) {
  nettest::RunningNetwork network;
  ASSERT_TRUE(network.Listening());
  Collector game;
  const int client = nettest::ConnectClient(network.Port());
  ASSERT_GE(client, 0);
  const Bytes first = WirePacket(5, "user");
  const Bytes second = WirePacket(10, "name");
  nettest::SendAll(client, nettest::Join({first, second}));
  close(client);

  ASSERT_TRUE(game.WaitFor(3));
  const std::vector<SeenPacket>& seen = game.Seen();
  EXPECT_EQ(seen[0].bytes, first);
  EXPECT_EQ(seen[1].bytes, second);
  EXPECT_EQ(seen[2].bytes, (Bytes{0x00, 0x03, 0x00}));
  EXPECT_EQ(seen[2].kind, RawPacketKind::ConnectionClosed);
  EXPECT_EQ(seen[0].socket, seen[2].socket);
  EXPECT_GT(seen[0].socket, 2);
}

TEST(NetworkThreadTest, RepliesReachTheClientInOrder) {
  nettest::RunningNetwork network;
  Collector game;
  const int client = nettest::ConnectClient(network.Port());
  nettest::SendAll(client, WirePacket(1, ""));
  ASSERT_TRUE(game.WaitFor(1));
  const int socket = game.Seen()[0].socket;

  const Bytes replies = nettest::Join({WirePacket(2, "a"), WirePacket(2, "bb"), WirePacket(17, "")});
  SendToClient(socket, WirePacket(2, "a"));
  SendToClient(socket, WirePacket(2, "bb"));
  SendToClient(socket, WirePacket(17, ""));
  EXPECT_EQ(nettest::ReadBytes(client, replies.size(), 5000), replies);
  close(client);
}

// Linux gives a freed descriptor to the next accepted client at once; what
// the game still sends to a departed client, before and while it handles the
// close notice and during the rest of that frame, must not reach a newcomer.
TEST(NetworkThreadTest, PacketsForADepartedClientNeverReachANewOne) {
  nettest::LogFile log("departed");
  nettest::RunningNetwork network;
  std::vector<SeenPacket> seen;
  int departed = -1;
  SetReceivedPacketHandler([&](const RawPacket& packet) {
    seen.push_back({packet.socket, packet.kind, nettest::PacketBytes(packet)});
    if (packet.kind == RawPacketKind::ConnectionClosed) {
      SendToClient(departed, WirePacket(21, "sent while handling the notice"));
    }
  });

  const int first = nettest::ConnectClient(network.Port());
  nettest::SendAll(first, WirePacket(5, "first"));
  ASSERT_TRUE(nettest::DispatchUntil([&] { return seen.size() == 1; }));
  departed = seen[0].socket;
  close(first);

  // Looking at the server's own descriptor: once the network thread has shut
  // it down it reports a hang-up, yet its number stays taken.
  const auto shutDown = [&] {
    pollfd entry{departed, 0, 0};
    return poll(&entry, 1, 0) == 1 && (entry.revents & POLLHUP) != 0;
  };
  for (int i = 0; i < 500 && !shutDown(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(shutDown());
  SendToClient(departed, WirePacket(21, "sent before the notice was taken"));

  const int second = nettest::ConnectClient(network.Port());
  sockaddr_in local{};
  socklen_t length = sizeof local;
  getsockname(second, reinterpret_cast<sockaddr*>(&local), &length);
  const std::string accepted =
      "Accepted connection from 127.0.0.1:" + std::to_string(ntohs(local.sin_port)) + ", socket ";
  for (int i = 0; i < 500 && !log.Contains(accepted); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(log.Contains(accepted));
  nettest::SendAll(second, WirePacket(5, "second"));

  ASSERT_TRUE(nettest::DispatchUntil([&] { return seen.size() == 3; }));
  SendToClient(departed, WirePacket(21, "sent later in the same frame"));
  const int newcomer = seen[1].kind == RawPacketKind::Data ? seen[1].socket : seen[2].socket;
  EXPECT_NE(newcomer, departed);

  const Bytes hello = WirePacket(6, "hello");
  SendToClient(newcomer, hello);
  EXPECT_EQ(nettest::ReadBytes(second, hello.size() + 1, 300), hello);

  // A frame after the notice the number is handed back and really closed.
  EXPECT_TRUE(nettest::DispatchUntil([&] { return fcntl(departed, F_GETFD) == -1; }));
  close(second);
}

TEST(NetworkThreadTest, ResetDuringSendOnlyClosesThatClient) {
  nettest::RunningNetwork network;
  Collector game;
  const int client = nettest::ConnectClient(network.Port(), 4096);
  nettest::SendAll(client, WirePacket(1, ""));
  ASSERT_TRUE(game.WaitFor(1));
  const int socket = game.Seen()[0].socket;
  for (int i = 0; i < 64; ++i) SendToClient(socket, WirePacket(20, Bytes(60000, 1)));
  ASSERT_FALSE(nettest::ReadBytes(client, 1000, 2000).empty());  // sending is under way

  linger reset{1, 0};
  setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  close(client);
  for (int i = 0; i < 16; ++i) SendToClient(socket, WirePacket(20, Bytes(60000, 2)));
  ASSERT_TRUE(game.WaitFor(2));
  EXPECT_EQ(game.Seen()[1].kind, RawPacketKind::ConnectionClosed);
  EXPECT_EQ(game.Seen()[1].socket, socket);
}

TEST(NetworkThreadTest, FramingErrorClosesTheConnection) {
  nettest::RunningNetwork network;
  Collector game;
  const int client = nettest::ConnectClient(network.Port());
  nettest::SendAll(client, nettest::Join({WirePacket(3, "ok"), WirePacket(27, "bad")}));
  ASSERT_TRUE(game.WaitFor(2));
  EXPECT_EQ(game.Seen()[0].bytes, WirePacket(3, "ok"));
  EXPECT_EQ(game.Seen()[1].kind, RawPacketKind::ConnectionClosed);
  EXPECT_TRUE(nettest::ReadBytes(client, 1, 2000).empty());  // the server hung up
  close(client);
}

// Clients cannot make the program log grow with what they send: of many
// framing errors the first few are written, the rest told as a count.
TEST(NetworkThreadTest, RepeatedFramingErrorsAreCountedRatherThanEachLogged) {
  nettest::LogFile log("framing_flood");
  nettest::RunningNetwork network;
  Collector game;
  constexpr int CLIENTS = 20;
  std::vector<int> clients;
  for (int i = 0; i < CLIENTS; ++i) {
    clients.push_back(nettest::ConnectClient(network.Port()));
    nettest::SendAll(clients.back(), WirePacket(27, "bad"));
  }
  ASSERT_TRUE(game.WaitFor(CLIENTS));

  // The counts are told once their second is over.
  int written = 0;
  int counted = 0;
  const auto deadline = nettest::Clock::now() + std::chrono::seconds(3);
  while (written + counted < CLIENTS && nettest::Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    written = counted = 0;
    std::istringstream lines(log.Content());
    for (std::string line; std::getline(lines, line);) {
      if (line.find("Invalid packet header type parsed: 27") != std::string::npos) ++written;
      const std::size_t count = line.find("Invalid packet header type parsed ... (");
      if (count != std::string::npos) counted += std::stoi(line.substr(count + 39));
    }
  }
  EXPECT_LE(written, 2 * RateLimitedLog::DEFAULT_FIRST_LINES);  // a second may have begun meanwhile
  EXPECT_EQ(written + counted, CLIENTS);
  EXPECT_GT(counted, 0);
  for (int client : clients) close(client);
}

// A client whose network went away without closing is found out by TCP
// keep-alive within minutes, so its player does not stay logged in for ever.
TEST(NetworkThreadTest, AcceptedSocketsProbeAPeerThatFallsSilent) {
  nettest::RunningNetwork network;
  Collector game;
  const int client = nettest::ConnectClient(network.Port());
  nettest::SendAll(client, WirePacket(1, ""));
  ASSERT_TRUE(game.WaitFor(1));
  const int socket = game.Seen()[0].socket;
  const struct {
    int level;
    int option;
    int expected;
    const char* name;
  } options[] = {
      {SOL_SOCKET, SO_KEEPALIVE, 1, "keep-alive"},
      {IPPROTO_TCP, TCP_KEEPIDLE, KEEPALIVE_IDLE_S, "idle seconds"},
      {IPPROTO_TCP, TCP_KEEPINTVL, KEEPALIVE_INTERVAL_S, "probe interval"},
      {IPPROTO_TCP, TCP_KEEPCNT, KEEPALIVE_PROBES, "probes"},
  };
  for (const auto& option : options) {
    int value = -1;
    socklen_t length = sizeof value;
    ASSERT_EQ(getsockopt(socket, option.level, option.option, &value, &length), 0) << option.name;
    EXPECT_EQ(value, option.expected) << option.name;
  }
  close(client);
}

// Socket 0 means "no player" to the world, so a client must never get it,
// even when the process was started with standard input closed.
TEST(NetworkThreadTest, StandardDescriptorsNeverGoToClients) {
  nettest::RunningNetwork network;
  Collector game;
  const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  close(0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(network.Port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  nettest::SendAll(client, WirePacket(1, ""));
  ASSERT_TRUE(game.WaitFor(1));
  EXPECT_GT(game.Seen()[0].socket, 2);
  EXPECT_NE(fcntl(0, F_GETFD), -1) << "the low number is kept taken";
  close(client);
}

// Routing without the thread: a connection over a socket pair in a table.
TEST(ExchangePacketsTest, RoutesKnownSocketsAndFreesTheRest) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  int spare[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, spare), 0);
  RetiredSockets retired;
  retired.Keep(spare[0]);
  ConnectionTable table;
  table.Add(std::make_unique<Connection>(ends[0]));

  SendToClient(ends[0], WirePacket(2, "kept"));
  SendToClient(ends[0], Bytes(MAX_PACKET_SIZE + 1, 0));  // no header can say this size
  SendToClient(ends[0] + 1000, WirePacket(2, "nobody"));
  SendToClient(spare[0], WirePacket(2, "retired"));
  PacketQueue::Push(OUTGOING_QUEUE, MakeSocketRelease(spare[0]));
  const Bytes framed = WirePacket(9, "in");
  table.Find(ends[0])->PushBack(0, RawPacket(framed.data(), static_cast<int>(framed.size()), ends[0]));

  ExchangePackets(table, retired);
  Connection& connection = *table.Find(ends[0]);
  ASSERT_EQ(connection.ToSend().size(), 1u);
  EXPECT_EQ(connection.ToSend().front().Size(), WirePacket(2, "kept").size());
  ASSERT_EQ(connection.Send(), 0);
  EXPECT_EQ(nettest::ReadBytes(ends[1], WirePacket(2, "kept").size(), 1000), WirePacket(2, "kept"));
  EXPECT_FALSE(retired.Holds(spare[0]));
  EXPECT_EQ(fcntl(spare[0], F_GETFD), -1);
  EXPECT_FALSE(PacketQueue::PopFront(OUTGOING_QUEUE));
  const std::optional<RawPacket> received = PacketQueue::PopFront(RECEIVED_QUEUE);
  ASSERT_TRUE(received);
  EXPECT_EQ(nettest::PacketBytes(*received), framed);
  close(ends[1]);
  close(spare[1]);
}

// Three connections over socket pairs in a table, for routing without the
// thread.
struct ThreeClients {
  struct End {
    int server = -1;
    int peer = -1;
  };
  ThreeClients() {
    for (End& end : ends) {
      int pair[2];
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) continue;
      end = {pair[0], pair[1]};
      table.Add(std::make_unique<Connection>(end.server));
    }
  }
  ~ThreeClients() {
    for (const End& end : ends) {
      if (end.peer >= 0) close(end.peer);
    }
  }
  bool Ready() const { return table.Size() == 3; }

  End ends[3];
  ConnectionTable table;
  RetiredSockets retired;
};

// A frame for many clients is routed to each of them by reference: every
// list holds the one copy, and routing copies no bytes.
TEST(ExchangePacketsTest, OneFrameIsSharedByEveryRecipient) {
  ThreeClients clients;
  ASSERT_TRUE(clients.Ready());
  const auto& ends = clients.ends;
  ConnectionTable& table = clients.table;
  const Bytes bytes = WirePacket(20, Bytes(MAX_PACKET_SIZE - PACKET_HEADER_SIZE, 1));
  OutgoingPacket shared = OutgoingPacket::ForSocket(bytes.data(), bytes.size(), -1);
  for (const auto& end : ends) shared.recipients.push_back(end.server);
  const std::uint8_t* const data = shared.frame.Data();
  PacketQueue::Push(std::move(shared));
  const std::size_t liveBefore = SharedFrame::LiveFootprint();
  ExchangePackets(table, clients.retired);

  for (const auto& end : ends) {
    const Connection& connection = *table.Find(end.server);
    ASSERT_EQ(connection.ToSend().size(), 1u);
    EXPECT_EQ(connection.ToSend().front().Data(), data);
    EXPECT_EQ(connection.ToSend().front().References(), 3u);
  }
  EXPECT_EQ(SharedFrame::LiveFootprint(), liveBefore);
}

// Records that go to the same clients are routed together, by client;
// each client's frames still come in the order the game sent them, however
// runs of equal recipient lists begin and end, and one named twice gets
// each frame twice in a row.
TEST(ExchangePacketsTest, EachClientGetsItsFramesInTheGamesOrder) {
  ThreeClients clients;
  ASSERT_TRUE(clients.Ready());
  const auto& ends = clients.ends;
  const std::vector<int> all = {ends[0].server, ends[1].server, ends[2].server};
  const std::vector<int> reordered = {ends[2].server, ends[0].server, ends[1].server};
  const std::vector<int> twice = {ends[0].server, ends[0].server, ends[1].server};
  struct Record {
    const char* text;
    std::vector<int> recipients;
  };
  const std::vector<Record> records = {
      {"A", all}, {"B", all}, {"C", {ends[1].server}}, {"D", all}, {nullptr, all}, {"E", all},
      {"F", reordered}, {"G", reordered}, {"H", all}, {"I", twice}, {"J", twice},
  };
  for (const Record& record : records) {
    // nullptr: a frame too large for any header, dropped from its run.
    const Bytes bytes = record.text != nullptr ? WirePacket(2, record.text) : Bytes(MAX_PACKET_SIZE + 1, 0);
    OutgoingPacket packet = OutgoingPacket::ForSocket(bytes.data(), bytes.size(), -1);
    packet.recipients = record.recipients;
    PacketQueue::Push(std::move(packet));
  }
  ExchangePackets(clients.table, clients.retired);
  const char* const expected[3] = {"ABDEFGHIIJJ", "ABCDEFGHIJ", "ABDEFGH"};
  for (int i = 0; i < 3; ++i) {
    std::vector<Bytes> frames;
    for (const char* letter = expected[i]; *letter != 0; ++letter) {
      frames.push_back(WirePacket(2, std::string(1, *letter)));
    }
    const Bytes wanted = nettest::Join(frames);
    ASSERT_EQ(clients.table.Find(ends[i].server)->Send(), 0);
    EXPECT_EQ(nettest::ReadBytes(ends[i].peer, wanted.size(), 1000), wanted) << "client " << i;
  }
}

// A client that never reads cannot make the server hold without end what the
// game sends it: once the bytes waiting for it would pass the bound it is
// closed, the game hears of it, and the other clients are served on. The
// pass that finds the bound passed must not touch the connection after.
TEST(NetworkBoundsTest, ClientThatDoesNotReadIsClosedAtTheSendBound) {
  nettest::LogFile log("send_bound");
  nettest::RunningNetwork network;
  Collector game;
  const int idle = nettest::ConnectClient(network.Port(), 4096);
  nettest::SendAll(idle, WirePacket(1, ""));
  ASSERT_TRUE(game.WaitFor(1));
  const int socket = game.Seen()[0].socket;

  // 20 MiB in one batch, so that one pass routes all of it.
  const Bytes big = WirePacket(20, Bytes(MAX_PACKET_SIZE - PACKET_HEADER_SIZE, 7));
  RawPacketList batch;
  for (std::size_t queued = 0; queued < (std::size_t{20} << 20); queued += big.size()) {
    batch.emplace_back(big.data(), static_cast<int>(big.size()), socket);
  }
  PacketQueue::PushAll(OUTGOING_QUEUE, batch);
  ASSERT_TRUE(game.WaitFor(2));
  EXPECT_EQ(game.Seen()[1].kind, RawPacketKind::ConnectionClosed);
  EXPECT_EQ(game.Seen()[1].socket, socket);
  EXPECT_TRUE(log.Contains("Client " + std::to_string(socket) +
                           " does not read what it is sent: closing its connection"));

  const int other = nettest::ConnectClient(network.Port());
  nettest::SendAll(other, WirePacket(3, "still served"));
  ASSERT_TRUE(game.WaitFor(3));
  EXPECT_EQ(game.Seen()[2].bytes, WirePacket(3, "still served"));
  close(idle);
  close(other);
}

// A client whose socket the test has joined, and the socket number the
// server knows it by.
struct JoinedClient {
  int client = -1;
  int socket = -1;
};

JoinedClient JoinClient(int port, Collector& game, int receiveBuffer = 0) {
  JoinedClient joined;
  joined.client = nettest::ConnectClient(port, receiveBuffer);
  nettest::SendAll(joined.client, WirePacket(1, ""));
  const std::size_t seen = game.Seen().size();
  if (game.WaitFor(seen + 1)) joined.socket = game.Seen()[seen].socket;
  return joined;
}

// The server's side of a client takes only a little at a time, so what the
// game sends it waits in the server.
void ShrinkSendBuffer(int socket) {
  const int small = 4096;
  setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
}

// n distinct frames of the largest size for socket, in one batch.
void QueueLargeFrames(int socket, int n, OutgoingList& batch) {
  const Bytes big = WirePacket(20, Bytes(MAX_PACKET_SIZE - PACKET_HEADER_SIZE, 7));
  for (int i = 0; i < n; ++i) batch.push_back(OutgoingPacket::ForSocket(big.data(), big.size(), socket));
}

// Clients that do not read, each under its own bound, cannot together make
// the server hold more than its outgoing budget: those holding the most are
// closed until what is left fits, with a line saying so, and the others keep
// everything they were sent.
TEST(NetworkBoundsTest, ClientsHoldingTheMostAreClosedAtTheOutgoingBudget) {
  nettest::LogFile log("outgoing_budget");
  NetworkLimits limits;
  limits.outgoingBytes = std::size_t{6} << 20;
  nettest::RunningNetwork network(limits);
  Collector game;
  JoinedClient clients[3];
  for (JoinedClient& joined : clients) {
    joined = JoinClient(network.Port(), game, 4096);
    ASSERT_GE(joined.socket, 0);
    ShrinkSendBuffer(joined.socket);
  }
  // About 3 MiB for each of the first two, 1 MiB for the third: 7 MiB.
  OutgoingList batch;
  QueueLargeFrames(clients[0].socket, 48, batch);
  QueueLargeFrames(clients[1].socket, 48, batch);
  QueueLargeFrames(clients[2].socket, 15, batch);
  PacketQueue::PushAll(batch);

  ASSERT_TRUE(game.WaitFor(4));
  EXPECT_EQ(game.Seen()[3].kind, RawPacketKind::ConnectionClosed);
  const int closed = game.Seen()[3].socket;
  EXPECT_TRUE(closed == clients[0].socket || closed == clients[1].socket);
  EXPECT_TRUE(log.WaitFor("Client " + std::to_string(closed) + " holds "));
  EXPECT_TRUE(log.Contains("of unsent packets while outgoing packets pass their budget of 6 MiB"));
  EXPECT_TRUE(log.Contains("closed 1 client connections that held the most"));
  EXPECT_LE(OutgoingMemory(), limits.outgoingBytes);

  const JoinedClient& kept = closed == clients[0].socket ? clients[1] : clients[0];
  for (const JoinedClient& joined : {kept, clients[2]}) {
    const int large = 1 << 20;
    setsockopt(joined.socket, SOL_SOCKET, SO_SNDBUF, &large, sizeof large);
    setsockopt(joined.client, SOL_SOCKET, SO_RCVBUF, &large, sizeof large);
  }
  EXPECT_EQ(nettest::ReadBytes(kept.client, 48 * MAX_PACKET_SIZE, 5000).size(), 48u * MAX_PACKET_SIZE);
  EXPECT_EQ(nettest::ReadBytes(clients[2].client, 15 * MAX_PACKET_SIZE, 5000).size(), 15u * MAX_PACKET_SIZE);
  nettest::DispatchUntil([] { return false; }, 100);
  EXPECT_EQ(game.Seen().size(), 4u);
  for (const JoinedClient& joined : clients) close(joined.client);
}

// A client that takes nothing of what waits for it is closed after the
// time-out however little waits; one that reads slowly but steadily, or has
// nothing waiting, stays.
TEST(NetworkBoundsTest, ClientThatTakesNothingIsClosedAfterTheUnreadTimeout) {
  nettest::LogFile log("unread");
  NetworkLimits limits;
  limits.unreadSendMs = 1000;
  nettest::RunningNetwork network(limits);
  Collector game;
  const JoinedClient silent = JoinClient(network.Port(), game, 4096);
  const JoinedClient slow = JoinClient(network.Port(), game, 4096);
  const JoinedClient idle = JoinClient(network.Port(), game);
  ASSERT_GE(idle.socket, 0);
  ShrinkSendBuffer(silent.socket);
  ShrinkSendBuffer(slow.socket);
  const auto start = nettest::Clock::now();
  OutgoingList batch;
  QueueLargeFrames(silent.socket, 2, batch);
  QueueLargeFrames(slow.socket, 2, batch);
  PacketQueue::PushAll(batch);

  std::size_t slowRead = 0;
  std::thread reader([&] {
    for (int i = 0; i < 12; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      slowRead += nettest::ReadBytes(slow.client, 4096, 100).size();
    }
  });
  ASSERT_TRUE(game.WaitFor(4));
  EXPECT_GE(nettest::Clock::now() - start, std::chrono::milliseconds(limits.unreadSendMs));
  EXPECT_EQ(game.Seen()[3].kind, RawPacketKind::ConnectionClosed);
  EXPECT_EQ(game.Seen()[3].socket, silent.socket);
  EXPECT_TRUE(log.Contains("Client " + std::to_string(silent.socket) +
                           " has not read what it was sent for 1 s: closing its connection"));
  reader.join();
  EXPECT_GT(slowRead, 0u);
  nettest::DispatchUntil([] { return false; }, 100);
  EXPECT_EQ(game.Seen().size(), 4u) << "the slow reader and the idle client stay";

  const Bytes reply = WirePacket(2, "still here");
  SendToClient(idle.socket, reply);
  EXPECT_EQ(nettest::ReadBytes(idle.client, reply.size(), 2000), reply);
  for (const JoinedClient& joined : {silent, slow, idle}) close(joined.client);
}

// While the frame loop is behind, reading stops once the packets waiting for
// it reach the bound, counted by the memory they take and including those
// framed in the pass itself; a flood of tiny packets then waits in the
// socket. Once the game takes them, every packet arrives, in order.
TEST(NetworkBoundsTest, FloodWaitsInTheSocketWhileTheFrameLoopIsBehind) {
  NetworkLimits limits;
  limits.receivedQueueBytes = std::size_t{1} << 20;
  limits.socketReceivedBytes = std::numeric_limits<std::size_t>::max();  // the bound of all clients alone
  nettest::RunningNetwork network(limits);
  constexpr int PACKETS = 200000;  // 1 MiB on the wire, 8 MiB once framed
  const Bytes flood = nettest::NumberedFlood(PACKETS);
  const int client = nettest::ConnectClient(network.Port());
  std::thread sender([&] { nettest::SendAll(client, flood); });

  const std::size_t footprint = nettest::SettledReceivedFootprint(limits.receivedQueueBytes);
  const std::size_t oneRead = MAX_CONNECTION_READ_BYTES / 5 * sizeof(RawPacket);
  EXPECT_GE(footprint, limits.receivedQueueBytes);
  EXPECT_LE(footprint, limits.receivedQueueBytes + oneRead);

  int next = 0;
  bool ordered = true;
  SetReceivedPacketHandler([&](const RawPacket& packet) {
    if (packet.kind != RawPacketKind::Data) return;
    ordered = ordered && nettest::PacketNumber(packet) == (next & 0xFFFF);
    ++next;
  });
  EXPECT_TRUE(nettest::DispatchUntil([&] { return next == PACKETS; }));
  EXPECT_TRUE(ordered);
  sender.join();
  close(client);
}

// One client that sends faster than the game handles its packets is no
// longer read once its unhandled packets reach its bound, wherever the game
// keeps them meanwhile: its flood waits in its socket while another client
// is served, and once the game catches up every packet arrives, in order.
TEST(NetworkBoundsTest, FloodingClientIsHeldBackWhileOthersAreServed) {
  NetworkLimits limits;
  limits.socketReceivedBytes = std::size_t{64} << 10;
  nettest::RunningNetwork network(limits);
  constexpr int PACKETS = 100000;  // 0.5 MiB on the wire, 4.8 MiB once framed
  const Bytes flood = nettest::NumberedFlood(PACKETS);
  const int flooder = nettest::ConnectClient(network.Port());
  std::thread sender([&] { nettest::SendAll(flooder, flood); });

  // The game takes the packets but has not finished with them.
  RawPacketList held;
  const auto holdAll = [&] {
    PacketQueue::TakeAll(RECEIVED_QUEUE, held);
    return LiveReceivedFootprint();
  };
  // A read stops short of the bound whatever the packets' sizes, but for
  // one small read at the edge.
  const std::size_t slack = 256 / PACKET_HEADER_SIZE * sizeof(RawPacket);
  const std::size_t footprint = nettest::Settled(holdAll, limits.socketReceivedBytes);
  EXPECT_GE(footprint, limits.socketReceivedBytes);
  EXPECT_LE(footprint, limits.socketReceivedBytes + slack);
  const std::size_t heldBack = held.size();
  EXPECT_LT(heldBack, static_cast<std::size_t>(PACKETS) / 10);

  const int probe = nettest::ConnectClient(network.Port());
  const Bytes hello = WirePacket(1, "probe");
  nettest::SendAll(probe, hello);
  const auto probeArrived = [&] {
    return std::any_of(held.begin(), held.end(), [&](const RawPacket& packet) {
      return nettest::PacketBytes(packet) == hello;
    });
  };
  for (int i = 0; i < 500 && !probeArrived(); ++i) {
    holdAll();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(probeArrived());
  EXPECT_LE(LiveReceivedFootprint(), limits.socketReceivedBytes + slack + sizeof(RawPacket));

  int next = 0;
  bool ordered = true;
  const auto check = [&](const RawPacket& packet) {
    if (packet.kind != RawPacketKind::Data || packet.Type() != 4) return;
    ordered = ordered && nettest::PacketNumber(packet) == (next & 0xFFFF);
    ++next;
  };
  for (const RawPacket& packet : held) check(packet);
  held.clear();
  SetReceivedPacketHandler(check);
  EXPECT_TRUE(nettest::DispatchUntil([&] { return next == PACKETS; }));
  EXPECT_TRUE(ordered);
  sender.join();
  close(flooder);
  close(probe);
}

// Clients that flood without pause use up every pass's share of reads
// before the last ready client is reached; each pass goes on with the one
// the last left out, so a client that sends one packet is read within a few
// passes, while the floods still go on, and not only once they stop.
TEST(NetworkBoundsTest, ClientBehindFloodersIsReadWhileTheyFlood) {
  NetworkLimits limits;
  limits.socketReceivedBytes = std::numeric_limits<std::size_t>::max();  // a pass's budget alone bounds reads
  nettest::RunningNetwork network(limits);
  constexpr int FLOODERS = 4;
  const Bytes flood = nettest::NumberedFlood(20000);
  std::atomic<bool> stop{false};
  std::vector<int> flooders;
  std::vector<std::thread> senders;
  for (int i = 0; i < FLOODERS; ++i) flooders.push_back(nettest::ConnectClient(network.Port()));
  for (int socket : flooders) {
    senders.emplace_back([&, socket] {
      while (!stop) nettest::SendAll(socket, flood);
    });
  }
  std::size_t flooded = 0;
  bool probeArrived = false;
  SetReceivedPacketHandler([&](const RawPacket& packet) {
    if (packet.Type() == 4) ++flooded;
    if (packet.Type() == 1) probeArrived = true;
  });
  // The floods fill every pass before the probe connects behind them.
  EXPECT_TRUE(nettest::DispatchUntil([&] { return flooded >= 200000; }, 20000));
  const int probe = nettest::ConnectClient(network.Port());
  nettest::SendAll(probe, WirePacket(1, "probe"));
  EXPECT_TRUE(nettest::DispatchUntil([&] { return probeArrived; }, 10000));
  const std::size_t floodedWhenProbed = flooded;
  EXPECT_TRUE(nettest::DispatchUntil([&] { return flooded > floodedWhenProbed + 100000; }, 20000))
      << "the floods still went on after the probe was read";
  stop = true;
  for (int socket : flooders) shutdown(socket, SHUT_RDWR);
  for (std::thread& sender : senders) sender.join();
  for (int socket : flooders) close(socket);
  close(probe);
}

// A client that sends part of a packet and then too little for too long is
// closed, whether it went silent or trickles a byte now and then; one that
// is idle between packets stays, as a game client may.
TEST(NetworkBoundsTest, ConnectionHoldingPartOfAPacketIsClosedAfterTheTimeout) {
  nettest::LogFile log("incomplete");
  NetworkLimits limits;
  limits.incompletePacketMs = 1000;
  nettest::RunningNetwork network(limits);
  Collector game;
  int clients[3];
  int sockets[3];
  for (int i = 0; i < 3; ++i) {
    clients[i] = nettest::ConnectClient(network.Port());
    nettest::SendAll(clients[i], WirePacket(1, ""));
    ASSERT_TRUE(game.WaitFor(static_cast<std::size_t>(i) + 1));
    sockets[i] = game.Seen()[static_cast<std::size_t>(i)].socket;
  }
  const int idle = clients[0], silent = clients[1], trickling = clients[2];
  const auto start = nettest::Clock::now();
  nettest::SendAll(silent, {0x00, 0x10, 0x05, 'a'});
  std::thread trickle([&] {
    nettest::SendAll(trickling, {0x00, 0x64, 0x05});
    for (int i = 0; i < 30; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      nettest::SendAll(trickling, {'b'});
    }
  });

  ASSERT_TRUE(game.WaitFor(5));
  EXPECT_GE(nettest::Clock::now() - start, std::chrono::milliseconds(limits.incompletePacketMs));
  std::set<int> closed;
  for (std::size_t i = 3; i < 5; ++i) {
    EXPECT_EQ(game.Seen()[i].kind, RawPacketKind::ConnectionClosed);
    closed.insert(game.Seen()[i].socket);
  }
  EXPECT_EQ(closed, (std::set<int>{sockets[1], sockets[2]}));
  EXPECT_TRUE(log.Contains("Client " + std::to_string(sockets[1]) +
                           " held part of a packet for 1 s: closing its connection"));
  trickle.join();

  const Bytes reply = WirePacket(2, "idle is fine");
  SendToClient(sockets[0], reply);
  EXPECT_EQ(nettest::ReadBytes(idle, reply.size(), 2000), reply);
  for (int client : clients) close(client);
}

TEST(ListenForClientsTest, PortWarningsAndBindFailure) {
  nettest::LogFile log("listen");
  const int ephemeral = ListenForClients(0);
  ASSERT_GE(ephemeral, 3);
  EXPECT_TRUE(log.Contains("Starting Winsock 2.2"));
  EXPECT_TRUE(log.Contains("considered a Well Known Port"));

  // A registered port that something already listens on.
  int holder = -1;
  int port = 40000;
  for (; port < 40100 && holder < 0; ++port) {
    holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (!platform::BindAnyAddress(holder, port) || !platform::StartListening(holder)) {
      close(holder);
      holder = -1;
    }
  }
  ASSERT_GE(holder, 0);
  EXPECT_EQ(ListenForClients(port - 1), -1);
  EXPECT_TRUE(log.Contains("considered a Registered Port"));
  EXPECT_TRUE(log.Contains("Error: Unable to bind a network socket"));
  close(holder);
  ShutdownNetwork();
}

}  // namespace
