// The least a server can spend to send its clients what the game server sent
// them: a broadcaster that holds nothing but the sockets and one buffer, and
// at each frame makes one send per client of the same number of bytes
// (epoll for the sockets that took less, the rest sent when they can take
// it). bench_server_load runs it after the real server, on the server's
// cores, with as many clients and the bytes per client per frame the real
// server sent in the same run, and sets the network thread's CPU beside its.
//
// Threads: Broadcast runs on the calling thread and owns its sockets; the
// readers own theirs, one epoll set per thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace benchideal {

struct BroadcastFigures {
  double seconds = 0.0;
  double cpuSeconds = 0.0;     // of the broadcasting thread
  std::uint64_t sends = 0;     // calls made, partial ones resumed included
  std::uint64_t bytes = 0;     // taken by the sockets
  int clients = 0;
};

// A loopback listening socket on a free port; -1 when none could be had.
int ListenOnLoopback(int& port);

// Accepts clients connections on listenSocket (closed then), and for the
// given seconds, at fps frames a second, sends each client bytesPerFrame
// bytes in one call.
BroadcastFigures Broadcast(int listenSocket, int clients, std::size_t bytesPerFrame, int fps, double seconds);

// The clients: count connections to the port spread over threads, each
// reading everything and keeping nothing, until Stop.
class Readers {
 public:
  // False when a connection failed.
  bool Connect(int port, int count, int threads);
  void Stop();
  ~Readers() { Stop(); }
  std::uint64_t Bytes() const { return bytes_.load(); }

 private:
  std::atomic<bool> running_{true};
  std::atomic<std::uint64_t> bytes_{0};
  std::vector<std::vector<int>> sockets_;
  std::vector<std::thread> threads_;
};

}  // namespace benchideal
