// Many concurrent loopback clients through the network thread and both
// packet queues, with the test's game thread echoing every packet back.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "net/network.h"
#include "net_test_support.h"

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

// The frame loop's stand-in: echoes every packet to its sender.
class EchoGame {
 public:
  EchoGame() {
    SetReceivedPacketHandler([this](const RawPacket& packet) {
      if (packet.kind == RawPacketKind::ConnectionClosed) {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_.insert(packet.socket);
        return;
      }
      PacketQueue::Push(OUTGOING_QUEUE,
                        std::make_unique<RawPacket>(packet.data.get(), packet.size, packet.socket));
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

}  // namespace
