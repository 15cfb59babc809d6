// Many concurrent loopback clients through the network thread and both
// packet queues, with the test's game thread echoing every packet back; and
// the server under abuse: a flood of tiny packets, and no descriptors left.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <cstring>
#include <dirent.h>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "net/network.h"
#include "net_test_support.h"
#include "support/test_support.h"

namespace {

using nettest::Bytes;
using nettest::WirePacket;

constexpr int CLIENTS = 1000;
constexpr int PACKETS_PER_CLIENT = 10;

// Each client and the server side of it take a descriptor.
bool EnoughDescriptors(rlim_t needed) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= needed) return true;
  if (limit.rlim_max < needed) return false;
  limit.rlim_cur = needed;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

struct Client {
  int socket = -1;
  Bytes outgoing;
  std::size_t sent = 0;
  Bytes incoming;
};

Bytes ClientPackets(int index) {
  std::vector<Bytes> packets;
  for (int seq = 0; seq < PACKETS_PER_CLIENT; ++seq) {
    Bytes payload = {static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(index & 0xFF),
                     static_cast<std::uint8_t>(seq)};
    payload.resize(payload.size() + static_cast<std::size_t>((index + seq * 37) % 300), 0xA5);
    packets.push_back(WirePacket(26, payload));
  }
  return nettest::Join(packets);
}

// The frame loop's stand-in: echoes every packet of the given type (all
// when -1) to its sender.
class EchoGame {
 public:
  explicit EchoGame(int echoedType = -1) {
    SetReceivedPacketHandler([this, echoedType](const RawPacket& packet) {
      if (packet.kind == RawPacketKind::ConnectionClosed) {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_.insert(packet.socket);
        return;
      }
      if (echoedType >= 0 && packet.Type() != echoedType) return;
      PacketQueue::Push(OUTGOING_QUEUE,
                        RawPacket(packet.Data(), packet.size, packet.socket));
    });
    thread_ = std::thread([this] {
      while (!stop_) {
        DispatchReceivedPackets();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~EchoGame() {
    stop_ = true;
    thread_.join();
    SetReceivedPacketHandler(nullptr);
  }
  std::size_t ClosedCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_.size();
  }

 private:
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::set<int> closed_;
  std::thread thread_;
};

// Sends and reads for every client until each has its echo back or the
// deadline passes.
void Exchange(std::vector<Client>& clients, nettest::Clock::time_point deadline) {
  std::vector<pollfd> entries(clients.size());
  std::uint8_t buffer[65536];
  while (nettest::Clock::now() < deadline) {
    std::size_t open = 0;
    for (std::size_t i = 0; i < clients.size(); ++i) {
      const Client& client = clients[i];
      const bool wantsWrite = client.sent < client.outgoing.size();
      const bool wantsRead = client.incoming.size() < client.outgoing.size();
      entries[i] = {client.socket, static_cast<short>((wantsRead ? POLLIN : 0) | (wantsWrite ? POLLOUT : 0)), 0};
      if (wantsRead || wantsWrite) ++open;
    }
    if (open == 0) return;
    if (poll(entries.data(), entries.size(), 50) < 0) return;
    for (std::size_t i = 0; i < clients.size(); ++i) {
      Client& client = clients[i];
      if (entries[i].revents & POLLOUT) {
        const ssize_t sent = send(client.socket, client.outgoing.data() + client.sent,
                                  client.outgoing.size() - client.sent, MSG_NOSIGNAL);
        if (sent > 0) client.sent += static_cast<std::size_t>(sent);
      }
      if (entries[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t got = recv(client.socket, buffer, sizeof buffer, 0);
        if (got > 0) client.incoming.insert(client.incoming.end(), buffer, buffer + got);
      }
    }
  }
}

TEST(NetworkLoadTest, ThousandClientsGetEveryPacketBackInOrder) {
  if (!EnoughDescriptors(2 * CLIENTS + 64)) GTEST_SKIP() << "too few descriptors allowed";
  nettest::RunningNetwork network;
  ASSERT_TRUE(network.Listening());
  EchoGame game;
  const auto deadline = nettest::Clock::now() + std::chrono::seconds(20);

  std::vector<Client> clients(CLIENTS);
  for (int i = 0; i < CLIENTS; ++i) {
    Client& client = clients[static_cast<std::size_t>(i)];
    client.socket = nettest::ConnectClient(network.Port());
    ASSERT_GE(client.socket, 0) << "client " << i;
    fcntl(client.socket, F_SETFL, fcntl(client.socket, F_GETFL) | O_NONBLOCK);
    client.outgoing = ClientPackets(i);
  }
  Exchange(clients, deadline);

  int complete = 0;
  for (const Client& client : clients) {
    if (client.incoming == client.outgoing) ++complete;
  }
  EXPECT_EQ(complete, CLIENTS);

  for (Client& client : clients) close(client.socket);
  while (game.ClosedCount() < static_cast<std::size_t>(CLIENTS) && nettest::Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(game.ClosedCount(), static_cast<std::size_t>(CLIENTS));
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
// The sanitizer keeps freed memory aside for a while, so resident memory
// says nothing about what the server holds.
constexpr bool MEMORY_IS_MEASURABLE = !SANITIZED;
// A fresh client is served within a second; the sanitizer's checks make
// every packet of a flood several times as dear, so it is given longer.
constexpr int SERVED_WITHIN_MS = SANITIZED ? 3000 : 1000;

std::size_t ResidentBytes() {
  long pages = 0;
  if (std::FILE* file = std::fopen("/proc/self/statm", "r")) {
    long size = 0;
    if (std::fscanf(file, "%ld %ld", &size, &pages) != 2) pages = 0;
    std::fclose(file);
  }
  return static_cast<std::size_t>(pages) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// True when a fresh client's packet comes back within timeoutMs.
bool FreshClientServed(int port, int timeoutMs) {
  const int client = nettest::ConnectClient(port);
  if (client < 0) return false;
  const Bytes hello = WirePacket(1, "fresh");
  nettest::SendAll(client, hello);
  const bool served = nettest::ReadBytes(client, hello.size(), timeoutMs) == hello;
  close(client);
  return served;
}

// Clients that send as fast as the server takes it, from a thread of their own.
class Flooders {
 public:
  Flooders(int port, std::size_t count, std::size_t bytesEach) : bytesEach_(bytesEach) {
    std::vector<Bytes> packets(21845, WirePacket(2, Bytes{}));  // 3 bytes each
    chunk_ = nettest::Join(packets);
    for (std::size_t i = 0; i < count; ++i) {
      const int socket = nettest::ConnectClient(port);
      fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) | O_NONBLOCK);
      sockets_.push_back(socket);
      sent_.push_back(0);
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~Flooders() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int socket : sockets_) close(socket);
    sockets_.clear();
  }

 private:
  void Run() {
    while (!stop_) {
      bool more = false;
      for (std::size_t i = 0; i < sockets_.size(); ++i) {
        if (sent_[i] >= bytesEach_) continue;
        more = true;
        const std::size_t offset = sent_[i] % chunk_.size();
        const ssize_t sent = send(sockets_[i], chunk_.data() + offset, chunk_.size() - offset, MSG_NOSIGNAL);
        if (sent > 0) sent_[i] += static_cast<std::size_t>(sent);
      }
      if (!more) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  std::size_t bytesEach_;
  Bytes chunk_;
  std::vector<int> sockets_;
  std::vector<std::size_t> sent_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A flood of 3-byte packets, each costing far more once framed than on the
// wire: while the frame loop is behind, what the server holds stays within
// the received bound; while the flood goes on and once it stops, a fresh
// client is served within a second; and afterwards the memory goes back.
// The bound is made smaller than the server's so that the frame loop's
// backlog stays small under the sanitizers too.
TEST(NetworkLoadTest, FloodOfTinyPacketsStaysBoundedAndOthersAreServed) {
  constexpr std::size_t FLOODERS = 16;
  NetworkLimits limits;
  limits.receivedQueueBytes = std::size_t{4} << 20;
  limits.socketReceivedBytes = std::numeric_limits<std::size_t>::max();  // the bound of all clients alone
  nettest::RunningNetwork network(limits);
  ASSERT_TRUE(network.Listening());
  const std::size_t baseline = ResidentBytes();
  // 2 MiB on the wire: 700000 packets, 28 MiB framed all at once.
  Flooders flood(network.Port(), FLOODERS, std::size_t{128} << 10);

  const std::size_t held = nettest::SettledReceivedFootprint(limits.receivedQueueBytes);
  EXPECT_GE(held, limits.receivedQueueBytes);
  EXPECT_LE(held, limits.receivedQueueBytes + MAX_CONNECTION_READ_BYTES / 3 * sizeof(RawPacket));
  if (MEMORY_IS_MEASURABLE) {
    EXPECT_LT(ResidentBytes() - baseline, std::size_t{16} << 20);
  }

  {
    EchoGame game(1);  // the frame loop runs again, dropping the flood
    EXPECT_TRUE(FreshClientServed(network.Port(), SERVED_WITHIN_MS)) << "while the flood goes on";
    flood.Stop();
    EXPECT_TRUE(FreshClientServed(network.Port(), SERVED_WITHIN_MS)) << "once the flood has stopped";
    const auto deadline = nettest::Clock::now() + std::chrono::seconds(5);
    while (game.ClosedCount() < FLOODERS + 2 && nettest::Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(game.ClosedCount(), FLOODERS + 2);
  }
  DispatchReceivedPackets();  // a quiet frame: the flood is over
  if (MEMORY_IS_MEASURABLE) {
    // The memory goes back on a thread of its own, which the frame does not
    // wait for. What is left is mostly the top of the network thread's heap,
    // which the allocator keeps up to its trim threshold (some 6 to 10 MiB
    // here, depending on where the last packets lay).
    EXPECT_TRUE(nettest::WaitUntil([&] { return ResidentBytes() < baseline + (std::size_t{12} << 20); }))
        << "still held: " << (ResidentBytes() - baseline) << " bytes";
  }
}

// Clients that never read make the server hold what the game sends them, each
// under its bound; once they have gone, a quiet frame hands that memory back.
TEST(NetworkLoadTest, MemoryHeldForClientsThatDoNotReadGoesBackAfterThem) {
  constexpr std::size_t IDLE_CLIENTS = 8;
  constexpr int FRAMES_EACH = 4000;  // 4 MiB each, all of it waiting
  constexpr std::size_t FRAME_SIZE = 1000;
  nettest::RunningNetwork network;
  ASSERT_TRUE(network.Listening());
  std::vector<int> sockets;
  std::size_t closed = 0;
  SetReceivedPacketHandler([&](const RawPacket& packet) {
    if (packet.kind == RawPacketKind::ConnectionClosed) {
      ++closed;
    } else {
      sockets.push_back(packet.socket);
    }
  });
  const std::size_t baseline = ResidentBytes();
  const std::size_t outgoingBefore = OutgoingMemory();
  std::vector<int> clients;
  for (std::size_t i = 0; i < IDLE_CLIENTS; ++i) {
    clients.push_back(nettest::ConnectClient(network.Port(), 4096));
    nettest::SendAll(clients.back(), WirePacket(1, ""));
  }
  ASSERT_TRUE(nettest::DispatchUntil([&] { return sockets.size() == IDLE_CLIENTS; }));
  for (int socket : sockets) {
    const int small = 4096;  // the server's side takes little, so what is sent waits in the server
    setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  }

  const Bytes reply = WirePacket(4, Bytes(FRAME_SIZE - PACKET_HEADER_SIZE, 9));
  for (int frame = 0; frame < FRAMES_EACH; ++frame) {
    OutgoingList batch;
    for (int socket : sockets) batch.push_back(OutgoingPacket::ForSocket(reply.data(), reply.size(), socket));
    PacketQueue::PushAll(batch);
  }
  const auto frameThenMeasure = [] {
    DispatchReceivedPackets();
    return OutgoingMemory();
  };
  const std::size_t held = nettest::Settled(frameThenMeasure, IDLE_CLIENTS * FRAMES_EACH * FRAME_SIZE / 2);
  EXPECT_GT(held, outgoingBefore + IDLE_CLIENTS * (FRAMES_EACH * FRAME_SIZE - CONNECTION_BUFFER_SIZE));
  if (MEMORY_IS_MEASURABLE) {
    EXPECT_GT(ResidentBytes(), baseline + held / 2);
  }

  for (int client : clients) close(client);
  // The network thread lets go of each client's frames as it closes it,
  // pass by pass; frames run meanwhile would see the burst end in pieces,
  // and hand back only what had gone by then. The game then hears of every
  // close: a frame that frees the burst, and a quiet one after it.
  // What is left is at most the block the test thread's frames went into last.
  EXPECT_TRUE(nettest::WaitUntil([&] { return OutgoingMemory() <= outgoingBefore + SHARED_BLOCK_BYTES + 16; }));
  ASSERT_TRUE(nettest::DispatchUntil([&] { return closed == IDLE_CLIENTS; }));
  DispatchReceivedPackets();
  if (MEMORY_IS_MEASURABLE) {
    // A connection's buffers go when the network thread removes it, just
    // after it has queued its close notice: the game may hear of the close
    // first.
    EXPECT_TRUE(nettest::WaitUntil([&] { return ResidentBytes() < baseline + (std::size_t{4} << 20); }))
        << "still held: " << (ResidentBytes() - baseline) << " bytes";
  }
}

int OpenDescriptors() {
  int count = 0;
  if (DIR* folder = opendir("/proc/self/fd")) {
    while (readdir(folder) != nullptr) ++count;
    closedir(folder);
  }
  return count - 3;  // ".", ".." and the folder's own descriptor
}

// The server's side of the descriptor test, in a child process: a network
// thread with an echoing frame loop, allowed only a few descriptors more
// than it has at start, until the parent writes to the stop pipe.
[[noreturn]] void ServeWithFewDescriptors(const std::string& log, const std::string& console,
                                          int portPipe, int stopPipe) {
  InitLogs(log, log, log);
  const int output = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  dup2(output, STDOUT_FILENO);
  close(output);
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = static_cast<rlim_t>(OpenDescriptors() + 12);
  setrlimit(RLIMIT_NOFILE, &limit);
  {
    nettest::RunningNetwork network;
    EchoGame game;
    const int port = network.Port();
    if (write(portPipe, &port, sizeof port) != sizeof port) _exit(2);
    char byte;
    pollfd entry{stopPipe, POLLIN, 0};
    poll(&entry, 1, 30000);
    if (read(stopPipe, &byte, 1) < 0) _exit(3);
  }
  std::fflush(stdout);
  _exit(0);
}

enum class Outcome { Served, Refused, Hanging };

// A refused client sees its end at once; the echo of a served one may take a
// while on a loaded machine, so only a long silence counts as hanging.
Outcome Try(int client, const Bytes& packet) {
  nettest::SendAll(client, packet);
  const Bytes back = nettest::ReadBytes(client, packet.size(), 5000);
  if (back == packet) return Outcome::Served;
  pollfd entry{client, POLLIN, 0};
  char byte;
  const bool ended = poll(&entry, 1, 0) == 1 && recv(client, &byte, 1, MSG_DONTWAIT) <= 0;
  return ended ? Outcome::Refused : Outcome::Hanging;
}

// Out of descriptors the server keeps serving its clients, takes each client
// beyond the limit and closes it at once instead of leaving it in the
// backlog, says so on the console once a second at most, loses no line of
// its program log, and serves a fresh client as soon as descriptors are free.
TEST(NetworkLoadTest, OutOfDescriptorsNewcomersAreRefusedAndTheRestServed) {
  const std::string log = std::string(::testing::TempDir()) + "descriptors.log";
  const std::string console = std::string(::testing::TempDir()) + "descriptors.console";
  std::remove(log.c_str());
  int portPipe[2], stopPipe[2];
  ASSERT_EQ(pipe2(portPipe, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(stopPipe, O_CLOEXEC), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(portPipe[0]);
    close(stopPipe[1]);
    ServeWithFewDescriptors(log, console, portPipe[1], stopPipe[0]);
  }
  close(portPipe[1]);
  close(stopPipe[0]);
  int port = 0;
  ASSERT_EQ(read(portPipe[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));

  std::vector<int> served;
  int refused = 0, hanging = 0;
  for (int i = 0; i < 20; ++i) {
    const int client = nettest::ConnectClient(port);
    ASSERT_GE(client, 0);
    switch (Try(client, WirePacket(1, "client " + std::to_string(i)))) {
      case Outcome::Served: served.push_back(client); continue;
      case Outcome::Refused: ++refused; break;
      case Outcome::Hanging: ++hanging; break;
    }
    close(client);
  }
  EXPECT_GE(served.size(), 4u);
  EXPECT_GE(refused, 5);
  EXPECT_EQ(hanging, 0);

  // Newcomers keep coming for a while; those already in are served all along.
  const auto start = nettest::Clock::now();
  while (nettest::Clock::now() - start < std::chrono::milliseconds(1500)) {
    const int client = nettest::ConnectClient(port);
    if (client >= 0) close(client);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (int client : served) EXPECT_EQ(Try(client, WirePacket(3, "still in")), Outcome::Served);

  // The newcomers above may still wait in the backlog: each is taken before a
  // fresh client and holds a descriptor until the frame loop is done with it,
  // so on a loaded machine a fresh client may be refused a few times first.
  for (int client : served) close(client);
  bool fresh = false;
  const auto deadline = nettest::Clock::now() + std::chrono::seconds(8);
  while (!fresh && nettest::Clock::now() < deadline) {
    const int client = nettest::ConnectClient(port);
    fresh = client >= 0 && Try(client, WirePacket(1, "fresh")) == Outcome::Served;
    if (client >= 0) close(client);
    if (!fresh) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(fresh) << "served once the others have gone";
  const double seconds = std::chrono::duration<double>(nettest::Clock::now() - start).count() + 2;

  ASSERT_EQ(write(stopPipe[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(portPipe[0]);
  close(stopPipe[1]);

  const std::string lines = testsupport::ReadFile(console);
  std::size_t reports = 0;
  for (std::size_t at = lines.find("Error while accepting incoming connection"); at != std::string::npos;
       at = lines.find("Error while accepting incoming connection", at + 1)) {
    ++reports;
  }
  EXPECT_GE(reports, 1u);
  EXPECT_LE(static_cast<double>(reports), seconds + 1);
  EXPECT_EQ(lines.find("Failed to log"), std::string::npos) << lines;
  EXPECT_NE(testsupport::ReadFile(log).find("Error while accepting incoming connection: Too many open files"),
            std::string::npos);
}

}  // namespace
