// Loopback benchmark of the network layer: N clients send packets that the
// network thread frames into the received queue; a stand-in frame loop
// echoes each one through the outgoing queue back to its sender.
//
// Prints, for N = 1, 100 and 1000 clients: packets per second with many
// packets in flight, the round-trip median and 99th percentile with one
// packet in flight per client, and the resident memory per idle connection.
// Then the send path under a game's broadcast load: 1000 clients, and every
// 100 ms frame 100 moves, each sent to every client as one shared frame (so
// each player moves once a second): the network thread's CPU, and the delay
// from queueing a move to its arrival at a client (median, p99).
//
// Usage: bench_net [frame interval in ms, default 1] [seconds per phase, default 2]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "core/log.h"
#include "net/network.h"
#include "platform/socket.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int PACKET_SIZE = 32;  // header, client index, send time, filler

std::uint64_t NowNs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

void RaiseDescriptorLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// Pages of the process: total mapped and resident.
struct Memory {
  long sizeKb = 0;
  long residentKb = 0;
};

Memory ReadMemory() {
  Memory memory;
  if (std::FILE* file = std::fopen("/proc/self/statm", "r")) {
    long size = 0, resident = 0;
    if (std::fscanf(file, "%ld %ld", &size, &resident) == 2) {
      const long pageKb = sysconf(_SC_PAGESIZE) / 1024;
      memory.sizeKb = size * pageKb;
      memory.residentKb = resident * pageKb;
    }
    std::fclose(file);
  }
  return memory;
}

// The frame loop's stand-in: echoes every data packet back to its socket.
class EchoLoop {
 public:
  explicit EchoLoop(int frameMs) {
    SetReceivedPacketHandler([](const RawPacket& packet) {
      if (packet.kind != RawPacketKind::Data) return;
      PacketQueue::Push(OUTGOING_QUEUE,
                        RawPacket(packet.Data(), packet.size, packet.socket));
    });
    thread_ = std::thread([this, frameMs] {
      while (!stop_) {
        DispatchReceivedPackets();
        std::this_thread::sleep_for(std::chrono::milliseconds(frameMs));
      }
    });
  }
  ~EchoLoop() {
    stop_ = true;
    thread_.join();
    SetReceivedPacketHandler(nullptr);
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Client {
  int socket = -1;
  int index = 0;
  int inFlight = 0;
  std::vector<std::uint8_t> pending;  // bytes to send
  std::size_t sent = 0;
  std::vector<std::uint8_t> partial;  // bytes of an incomplete echo
};

int Connect(int port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (socket < 0 || connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) | O_NONBLOCK);
  return socket;
}

void QueuePacket(Client& client) {
  std::uint8_t packet[PACKET_SIZE] = {0, PACKET_SIZE, 26};
  const std::uint32_t index = static_cast<std::uint32_t>(client.index);
  const std::uint64_t now = NowNs();
  std::memcpy(packet + 3, &index, sizeof index);
  std::memcpy(packet + 7, &now, sizeof now);
  client.pending.insert(client.pending.end(), packet, packet + PACKET_SIZE);
  ++client.inFlight;
}

// Runs the clients for the given time, keeping window packets in flight per
// client; returns the echoes received and records their round trips.
std::uint64_t Drive(std::vector<Client>& clients, int window, double seconds,
                    std::vector<double>* roundTripsMs) {
  for (Client& client : clients) {
    while (client.inFlight < window) QueuePacket(client);
  }
  std::vector<pollfd> entries(clients.size());
  std::uint8_t buffer[65536];
  std::uint64_t echoes = 0;
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    for (std::size_t i = 0; i < clients.size(); ++i) {
      const bool wantsWrite = clients[i].sent < clients[i].pending.size();
      entries[i] = {clients[i].socket, static_cast<short>(POLLIN | (wantsWrite ? POLLOUT : 0)), 0};
    }
    if (poll(entries.data(), entries.size(), 5) <= 0) continue;
    for (std::size_t i = 0; i < clients.size(); ++i) {
      Client& client = clients[i];
      if (entries[i].revents & POLLIN) {
        const ssize_t got = recv(client.socket, buffer, sizeof buffer, 0);
        if (got > 0) client.partial.insert(client.partial.end(), buffer, buffer + got);
        std::size_t whole = client.partial.size() / PACKET_SIZE;
        const std::uint64_t now = NowNs();
        for (std::size_t p = 0; p < whole; ++p) {
          std::uint64_t sentAt;
          std::memcpy(&sentAt, client.partial.data() + p * PACKET_SIZE + 7, sizeof sentAt);
          if (roundTripsMs) roundTripsMs->push_back(static_cast<double>(now - sentAt) / 1e6);
          --client.inFlight;
          ++echoes;
        }
        client.partial.erase(client.partial.begin(),
                             client.partial.begin() + static_cast<long>(whole * PACKET_SIZE));
        if (client.sent == client.pending.size()) {
          client.pending.clear();
          client.sent = 0;
        }
        while (client.inFlight < window) QueuePacket(client);
      }
      if (client.sent < client.pending.size()) {
        const ssize_t sent = send(client.socket, client.pending.data() + client.sent,
                                  client.pending.size() - client.sent, MSG_NOSIGNAL);
        if (sent > 0) client.sent += static_cast<std::size_t>(sent);
      }
    }
  }
  return echoes;
}

// Lets the echoes still in flight arrive so the next phase starts clean.
void Drain(std::vector<Client>& clients) {
  std::uint8_t buffer[65536];
  const auto end = Clock::now() + std::chrono::milliseconds(500);
  while (Clock::now() < end) {
    for (Client& client : clients) {
      while (recv(client.socket, buffer, sizeof buffer, 0) > 0) {
      }
      client.inFlight = 0;
      client.pending.clear();
      client.sent = 0;
      client.partial.clear();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

double Percentile(std::vector<double>& values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(fraction * values.size()));
  return values[at];
}

std::vector<Client> ConnectClients(int port, int count) {
  std::vector<Client> clients(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    clients[static_cast<std::size_t>(i)].socket = Connect(port);
    clients[static_cast<std::size_t>(i)].index = i;
    clients[static_cast<std::size_t>(i)].pending.reserve(4096 * PACKET_SIZE);
  }
  return clients;
}

void CloseClients(std::vector<Client>& clients) {
  for (Client& client : clients) close(client.socket);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

void RunLoad(int port, int count, double seconds) {
  std::vector<Client> clients = ConnectClients(port, count);
  Drive(clients, 1, 0.5, nullptr);  // every client accepted and warm
  Drain(clients);

  const int window = std::max(16, 65536 / count);
  const auto start = Clock::now();
  const std::uint64_t echoes = Drive(clients, window, seconds, nullptr);
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  Drain(clients);

  std::vector<double> roundTrips;
  Drive(clients, 1, seconds, &roundTrips);
  Drain(clients);
  const double median = Percentile(roundTrips, 0.5);
  const double p99 = Percentile(roundTrips, 0.99);
  std::fprintf(stderr, "%5d clients  %10.0f packets/s (window %4d)  round trip median %7.2f ms  p99 %7.2f ms  (%zu samples)\n",
              count, static_cast<double>(echoes) / elapsed, window, median, p99, roundTrips.size());
  CloseClients(clients);
}

void MeasureIdle(int port, int count) {
  std::vector<Client> clients(static_cast<std::size_t>(count));
  const Memory before = ReadMemory();
  for (int i = 0; i < count; ++i) clients[static_cast<std::size_t>(i)].socket = Connect(port);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // all accepted
  const Memory accepted = ReadMemory();

  // One small packet each way: the first page of each buffer is touched.
  for (Client& client : clients) {
    const std::uint8_t ping[3] = {0, 3, 1};
    send(client.socket, ping, sizeof ping, MSG_NOSIGNAL);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const Memory used = ReadMemory();
  std::uint8_t buffer[16];
  for (Client& client : clients) {
    while (recv(client.socket, buffer, sizeof buffer, 0) > 0) {
    }
  }

  const double perConnection = 1.0 / count;
  std::fprintf(stderr, "idle connections (%d): resident %.1f KiB each after accept, %.1f KiB after one packet each way;"
              " mapped %.0f KiB each\n",
              count, static_cast<double>(accepted.residentKb - before.residentKb) * perConnection,
              static_cast<double>(used.residentKb - before.residentKb) * perConnection,
              static_cast<double>(accepted.sizeKb - before.sizeKb) * perConnection);
  CloseClients(clients);
}

double ThreadCpuSeconds(std::thread& thread) {
  clockid_t clock;
  timespec now{};
  if (pthread_getcpuclockid(thread.native_handle(), &clock) != 0 || clock_gettime(clock, &now) != 0) return 0;
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

constexpr int MOVE_SIZE = 20;  // about a pawn's move: header, the queueing time, filler

// The frame loop's stand-in for the broadcast phase: learns the clients'
// sockets from their first packet, then every frame queues movesPerFrame
// moves, each one frame for all clients, in one batch as a frame step does.
class BroadcastLoop {
 public:
  BroadcastLoop(std::size_t clients, int movesPerFrame, int frameMs) {
    SetReceivedPacketHandler([this](const RawPacket& packet) {
      if (packet.kind == RawPacketKind::Data) sockets_.push_back(packet.socket);
    });
    thread_ = std::thread([this, clients, movesPerFrame, frameMs] {
      while (!stop_ && sockets_.size() < clients) {
        DispatchReceivedPackets();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ready_ = true;
      while (!stop_) {
        const auto frameStart = Clock::now();
        {
          const OutgoingBatch batch;
          for (int move = 0; move < movesPerFrame; ++move) {
            std::uint8_t bytes[MOVE_SIZE] = {0, MOVE_SIZE, 22};
            const std::uint64_t now = NowNs();
            std::memcpy(bytes + 3, &now, sizeof now);
            OutgoingPacket packet = OutgoingPacket::ForSocket(bytes, sizeof bytes, sockets_.front());
            packet.recipients = sockets_;
            PacketQueue::Push(std::move(packet));
          }
        }
        DispatchReceivedPackets();
        std::this_thread::sleep_until(frameStart + std::chrono::milliseconds(frameMs));
      }
    });
  }
  ~BroadcastLoop() {
    stop_ = true;
    thread_.join();
    SetReceivedPacketHandler(nullptr);
  }
  bool Ready() const { return ready_; }

 private:
  std::vector<int> sockets_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ready_{false};
  std::thread thread_;
};

void RunBroadcast(int port, std::thread& network, int count, double seconds) {
  constexpr int MOVES_PER_FRAME = 100;
  constexpr int FRAME_MS = 100;
  std::vector<Client> clients = ConnectClients(port, count);
  BroadcastLoop game(clients.size(), MOVES_PER_FRAME, FRAME_MS);
  for (Client& client : clients) {
    const std::uint8_t hello[3] = {0, 3, 1};
    send(client.socket, hello, sizeof hello, MSG_NOSIGNAL);
  }
  while (!game.Ready()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  Drain(clients);

  // Several readers, so that the clients keep up and the delays are the
  // server's.
  constexpr std::size_t READERS = 4;
  std::vector<std::vector<double>> delays(READERS);
  std::vector<std::uint64_t> arrivals(READERS, 0);
  const double cpuBefore = ThreadCpuSeconds(network);
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  std::vector<std::thread> readers;
  for (std::size_t r = 0; r < READERS; ++r) {
    readers.emplace_back([&, r] {
      std::vector<std::size_t> mine;
      std::vector<pollfd> entries;
      for (std::size_t i = r; i < clients.size(); i += READERS) {
        mine.push_back(i);
        entries.push_back({clients[i].socket, POLLIN, 0});
      }
      std::uint8_t buffer[65536];
      while (Clock::now() < end) {
        if (poll(entries.data(), entries.size(), 5) <= 0) continue;
        for (std::size_t e = 0; e < entries.size(); ++e) {
          if ((entries[e].revents & POLLIN) == 0) continue;
          Client& client = clients[mine[e]];
          const ssize_t got = recv(client.socket, buffer, sizeof buffer, 0);
          if (got <= 0) continue;
          const std::uint64_t now = NowNs();
          client.partial.insert(client.partial.end(), buffer, buffer + got);
          const std::size_t whole = client.partial.size() / MOVE_SIZE;
          // Every tenth client's moves are timed; all are counted.
          for (std::size_t m = 0; m < whole && mine[e] % 10 == 0; ++m) {
            std::uint64_t queuedAt;
            std::memcpy(&queuedAt, client.partial.data() + m * MOVE_SIZE + 3, sizeof queuedAt);
            delays[r].push_back(static_cast<double>(now - queuedAt) / 1e6);
          }
          arrivals[r] += whole;
          client.partial.erase(client.partial.begin(),
                               client.partial.begin() + static_cast<long>(whole * MOVE_SIZE));
        }
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  std::vector<double> delaysMs;
  std::uint64_t arrived = 0;
  for (std::size_t r = 0; r < READERS; ++r) {
    delaysMs.insert(delaysMs.end(), delays[r].begin(), delays[r].end());
    arrived += arrivals[r];
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = ThreadCpuSeconds(network) - cpuBefore;
  const double median = Percentile(delaysMs, 0.5);
  const double p99 = Percentile(delaysMs, 0.99);
  std::fprintf(stderr,
               "broadcast: %d clients, %d moves per %d-ms frame to all: %.0f packets/s delivered, network thread "
               "%.1f%% of a core, queued to arrival median %.2f ms p99 %.2f ms\n",
               count, MOVES_PER_FRAME, FRAME_MS, static_cast<double>(arrived) / elapsed, 100.0 * cpu / elapsed, median,
               p99);
  CloseClients(clients);
}

}  // namespace

int main(int argc, char** argv) {
  const int frameMs = argc > 1 ? std::max(0, std::atoi(argv[1])) : 1;
  const double seconds = argc > 2 ? std::max(0.2, std::atof(argv[2])) : 2.0;
  RaiseDescriptorLimit();
  InitLogs("/dev/null", "/dev/null", "/dev/null");
  // The figures go to standard error; the console notice of every connect
  // and close would swamp them, so standard output is dropped.
  std::fflush(stdout);
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;

  const int listenSocket = ListenForClients(0);
  const int port = platform::LocalPort(listenSocket);
  if (listenSocket < 0 || port <= 0) return 1;
  std::atomic<bool> quit{false};
  std::thread network(NetworkThread, listenSocket, &quit);
  {
    EchoLoop game(frameMs);
    std::fprintf(stderr, "frame interval %d ms, %.1f s per phase, %d-byte packets\n", frameMs,
                 seconds, PACKET_SIZE);
    for (int count : {1, 100, 1000}) RunLoad(port, count, seconds);
    MeasureIdle(port, 1000);
  }
  RunBroadcast(port, network, 1000, std::max(seconds, 3.0));
  quit = true;
  WakeNetworkThread();
  network.join();
  ShutdownNetwork();
  return 0;
}
