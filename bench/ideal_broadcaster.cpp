/*
 * Measures the least a server can spend on a broadcast, for comparison with a real server.
 * ListenOnLoopback opens a listening socket, and its backlog holds the Readers' connections until
 * Broadcast accepts them. Broadcast then owes every client the same number of bytes each frame. It
 * sends what each socket takes at once and leaves clients with unpaid bytes to epoll for EPOLLOUT,
 * counting sends, bytes and its own thread's CPU time. The Readers drain their sockets on worker
 * threads until Stop joins them and closes the sockets.
 */
#include "ideal_broadcaster.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/clock.h"

namespace benchideal {

namespace {

// Ports 27600 to 27649 are tried in turn; when all fail, ListenOnLoopback leaves port at 27650.
constexpr int FIRST_PORT = 27600;
constexpr int PORTS_TRIED = 50;
// Each reader read asks for up to this many bytes, and a ready socket is read repeatedly until it
// is empty.
constexpr std::size_t READ_BYTES = 65536;
constexpr int ACCEPT_TIMEOUT_SECONDS = 60;


// A full socket then makes send or read return EAGAIN instead of stalling the loop on one socket.
void MakeNonBlocking(int socket) { fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) | O_NONBLOCK); }

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// What one client is still owed of its frames, and whether epoll watches it
// for writing meanwhile.
struct Client {
  int socket = -1;
  // Grows by bytesPerFrame each frame, so it can exceed one frame when the socket falls behind.
  std::size_t owed = 0;
  // True while registered for EPOLLOUT, when the frame loop leaves the client to epoll; also set
  // for good once the client is dropped.
  bool watched = false;
};

// One send of what the client is owed, at most a frame's bytes at a time.
void SendOwed(int poller, Client& client, const std::vector<char>& frame, BroadcastFigures& figures) {
  // Every byte of the frame is 'x', so any prefix of it serves for any part of the debt; a debt of
  // 2.5 frames takes three calls, each capped at one frame's bytes.
  const ssize_t sent = send(client.socket, frame.data(), std::min(client.owed, frame.size()), MSG_NOSIGNAL);
  ++figures.sends;
  if (sent > 0) {
    client.owed -= static_cast<std::size_t>(sent);
    figures.bytes += static_cast<std::uint64_t>(sent);
  } else if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
    client.owed = 0;  // gone: the run goes on without it
  }
  const bool watch = client.owed > 0;
  // The registration changes only when watching does: EPOLLOUT goes on while bytes remain and off
  // once the debt is paid, so each call makes at most one epoll_ctl.
  if (watch == client.watched) return;
  client.watched = watch;
  epoll_event event{};
  event.events = watch ? static_cast<std::uint32_t>(EPOLLOUT) : 0u;
  event.data.ptr = &client;
  epoll_ctl(poller, EPOLL_CTL_MOD, client.socket, &event);
}

}  // namespace

int ListenOnLoopback(int& port) {
  for (port = FIRST_PORT; port < FIRST_PORT + PORTS_TRIED; ++port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Failing to create a socket gives up at once, without trying the later ports.
    if (socket < 0) return -1;
    const int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Readers that never come end the accepts instead of the bench.
    const timeval patience{ACCEPT_TIMEOUT_SECONDS, 0};
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    const sockaddr_in address = Loopback(port);
    // A failed bind, such as a port in use, closes that socket and moves on to the next port.
    if (bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        listen(socket, SOMAXCONN) == 0) {
      return socket;
    }
    close(socket);
  }
  return -1;
}

BroadcastFigures Broadcast(int listenSocket, int clients, std::size_t bytesPerFrame, int fps, double seconds) {
  BroadcastFigures figures;
  std::vector<Client> connected;
  // Pointers to these elements go into epoll below, so connected must not grow after the accepts;
  // the reserve keeps it from reallocating while it fills.
  connected.reserve(static_cast<std::size_t>(clients));
  while (static_cast<int>(connected.size()) < clients) {
    const int socket = accept4(listenSocket, nullptr, nullptr, SOCK_CLOEXEC);
    // Readers that never come let accept time out after the listener's receive timeout; any error
    // other than EINTR ends the accepts, and the run goes on with the clients already in.
    if (socket < 0) {
      if (errno == EINTR) continue;
      break;
    }
    MakeNonBlocking(socket);
    const int yes = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);  // as the server's sockets
    connected.push_back({socket, 0, false});
  }
  close(listenSocket);
  figures.clients = static_cast<int>(connected.size());
  const int poller = epoll_create1(EPOLL_CLOEXEC);
  for (Client& client : connected) {
    // Registered with no events: epoll still reports EPOLLERR and EPOLLHUP, and SendOwed turns
    // EPOLLOUT on only when a send leaves bytes owed.
    epoll_event event{};
    event.data.ptr = &client;
    epoll_ctl(poller, EPOLL_CTL_ADD, client.socket, &event);
  }
  // At least one byte, so the buffer is never empty even when bytesPerFrame is 0 and nothing is
  // ever owed.
  const std::vector<char> frame(std::max<std::size_t>(bytesPerFrame, 1), 'x');
  std::vector<epoll_event> events(1024);
  const double period = 1.0 / fps;
  // CPU and wall time start after the accepts and registrations, so only the sending loop is
  // measured.
  const double cpuStart = platform::CurrentThreadCpuSeconds();
  const double start = platform::MonotonicSeconds();
  // frameStart advances by whole periods from start, not from the clock, so frames keep their
  // schedule; a frame that ends late skips the wait and the next one begins at once. At 30 fps a 2
  // s run has about 60 frames.
  for (double frameStart = start; frameStart < start + seconds; frameStart += period) {
    for (Client& client : connected) {
      client.owed += bytesPerFrame;
      // A watched client still has bytes owed; adding the new frame to owed lets its next EPOLLOUT
      // carry it too.
      if (!client.watched) SendOwed(poller, client, frame, figures);
    }
    // Until the next frame: the rest for the sockets that took less.
    for (double now = platform::MonotonicSeconds(); now < frameStart + period; now = platform::MonotonicSeconds()) {
      // Truncated to milliseconds plus one: with 12.3 ms left it waits 13 ms, so the timeout never
      // rounds down to 0 and spins.
      const int timeout = static_cast<int>((frameStart + period - now) * 1000.0) + 1;
      const int ready = epoll_wait(poller, events.data(), static_cast<int>(events.size()), timeout);
      for (int i = 0; i < ready; ++i) {
        Client& client = *static_cast<Client*>(events[i].data.ptr);
        // An error or hangup drops the client: it leaves the set, owed is cleared, and watched
        // stays true so the frame loop skips it.
        if ((events[i].events & (EPOLLERR | EPOLLHUP)) != 0) {
          epoll_ctl(poller, EPOLL_CTL_DEL, client.socket, nullptr);
          client.owed = 0;
          client.watched = true;  // never sent to again
          continue;
        }
        SendOwed(poller, client, frame, figures);
      }
    }
  }
  figures.cpuSeconds = platform::CurrentThreadCpuSeconds() - cpuStart;
  figures.seconds = platform::MonotonicSeconds() - start;
  close(poller);
  for (const Client& client : connected) close(client.socket);
  return figures;
}

bool Readers::Connect(int port, int count, int threads) {
  // At least one thread; 10 connections over 4 threads are dealt round robin as 3, 3, 2, 2.
  threads = std::max(1, threads);
  sockets_.assign(static_cast<std::size_t>(threads), {});
  const sockaddr_in address = Loopback(port);
  for (int i = 0; i < count; ++i) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A failure returns with the sockets already connected still in sockets_ and no thread
    // started; Stop closes them.
    if (socket < 0) return false;
    if (connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      close(socket);
      return false;
    }
    // Connected while blocking, then made non-blocking so the drain loop below ends at EAGAIN.
    MakeNonBlocking(socket);
    sockets_[static_cast<std::size_t>(i % threads)].push_back(socket);
  }
  for (std::vector<int>& mine : sockets_) {
    // Each thread holds a reference to its own vector in sockets_, which stays unchanged until
    // Stop has joined the threads.
    threads_.emplace_back([this, &mine] {
      const int poller = epoll_create1(EPOLL_CLOEXEC);
      for (int socket : mine) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = socket;
        epoll_ctl(poller, EPOLL_CTL_ADD, socket, &event);
      }
      std::vector<char> buffer(READ_BYTES);
      std::vector<epoll_event> events(256);
      while (running_) {
        // The 100 ms timeout bounds how long a thread takes to see running_ cleared.
        const int ready = epoll_wait(poller, events.data(), static_cast<int>(events.size()), 100);
        for (int i = 0; i < ready; ++i) {
          ssize_t got;
          // Epoll is level-triggered here; the socket is read until empty, and the bytes are
          // counted and discarded.
          while ((got = read(events[i].data.fd, buffer.data(), buffer.size())) > 0) {
            bytes_ += static_cast<std::uint64_t>(got);
          }
          // A read of 0 is the broadcaster's close; the descriptor leaves the set so it is not
          // reported again.
          if (got == 0) epoll_ctl(poller, EPOLL_CTL_DEL, events[i].data.fd, nullptr);
        }
      }
      close(poller);
    });
  }
  return true;
}

void Readers::Stop() {
  // The threads are joined before the sockets close, so no reader uses a closed descriptor; a
  // second Stop finds both vectors empty.
  running_ = false;
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
  for (const std::vector<int>& mine : sockets_) {
    for (int socket : mine) close(socket);
  }
  sockets_.clear();
}

}  // namespace benchideal
