// TCP sockets over IPv4 with POSIX calls, waited on with epoll(7).
//
// Every socket these functions create is non-blocking and close-on-exec, and
// its descriptor is never 0, 1 or 2: the server uses socket numbers as client
// identities and 0 means "no player". Calls interrupted by a signal are
// retried. Sending never raises SIGPIPE: a peer that resets during a send
// shows as a failed send. The functions keep no state; any thread may call
// them, but one descriptor should be used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// A new TCP stream socket, or -1 (errno set).
int CreateTcpSocket();

// Lets a restarted server bind its port while old connections linger in
// TIME_WAIT. False on failure.
bool SetReuseAddress(int socket);

// Turns TCP keep-alive on with these timers: the first probe after idle
// seconds without traffic, then one every interval seconds, and the
// connection fails after probes unanswered ones. A peer that vanished without
// closing (its network went away) is then noticed within idle + interval *
// probes seconds. False when an option could not be set.
bool EnableKeepAlive(int socket, int idleSeconds, int intervalSeconds, int probes);

// Sends each write as soon as it can (TCP_NODELAY), for a caller that
// gathers its small writes itself. False on failure.
bool SendWithoutDelay(int socket);

// Binds to every local IPv4 address on the low 16 bits of port. False on failure.
bool BindAnyAddress(int socket, int port);

// Starts listening with the system's largest backlog. False on failure.
bool StartListening(int socket);

// The local port a socket is bound to, or -1.
int LocalPort(int socket);

struct PeerAddress {
  std::string ip;  // dotted IPv4 text
  int port = 0;    // host order
};

enum class AcceptStatus {
  Accepted,
  WouldBlock,
  NoDescriptors,  // the process (or the system) has no descriptor left
  Failed,
};

struct AcceptResult {
  AcceptStatus status = AcceptStatus::Failed;
  int socket = -1;  // the new non-blocking socket when Accepted
  int error = 0;    // errno when NoDescriptors or Failed
  PeerAddress peer;
};

// Takes one pending connection from a non-blocking listening socket.
AcceptResult AcceptConnection(int listenSocket);

// One descriptor held in reserve. When the process has run out, giving it
// back lets one pending connection be taken off the listening socket and
// closed at once, so that client learns it was refused instead of waiting
// in the backlog.
class SpareDescriptor {
 public:
  SpareDescriptor() { Restore(); }
  ~SpareDescriptor() { Release(); }
  SpareDescriptor(const SpareDescriptor&) = delete;
  SpareDescriptor& operator=(const SpareDescriptor&) = delete;

  bool Held() const { return descriptor_ >= 0; }
  // Gives the descriptor back to the process.
  void Release();
  // Takes a descriptor again when none is held; false when none is to be had.
  bool Restore();

 private:
  int descriptor_ = -1;
};

enum class IoStatus {
  Transferred,  // count bytes moved (count > 0)
  WouldBlock,   // nothing can move now; try again after the next poll
  PeerClosed,   // receive only: the peer ended its side
  Failed,       // the connection is broken; error holds errno
};

struct IoResult {
  IoStatus status = IoStatus::Failed;
  std::size_t count = 0;
  int error = 0;
};

// One recv of at most capacity bytes (capacity > 0).
IoResult ReceiveBytes(int socket, void* buffer, std::size_t capacity);
// One send of at most count bytes (count > 0).
IoResult SendBytes(int socket, const void* bytes, std::size_t count);

// A stretch of bytes to send, in place.
struct ByteSpan {
  const void* data = nullptr;
  std::size_t size = 0;
};
// The most spans one SendSpans call takes.
constexpr int MAX_SEND_SPANS = 1024;
// One send of the spans' bytes, in their order, as if they were one
// buffer: the socket may take only part, ending anywhere (0 < count <=
// MAX_SEND_SPANS, at least one byte in all).
IoResult SendSpans(int socket, const ByteSpan* spans, int count);

// Ends both directions; the descriptor stays open and its number taken.
void ShutdownSocket(int socket);
// Closes the descriptor; -1 is ignored.
void CloseSocket(int socket);

// Readiness of many sockets at once (epoll). Each socket is registered once
// with what it waits for and changed only when that changes, so a wait costs
// in proportion to the sockets that are ready, not to all of them. Level-
// triggered: a socket is reported again at every wait until what it is ready
// for has been done. One thread uses a poller.
class EventPoller {
 public:
  // What one ready socket is ready for. readable includes a hang-up or an
  // error, so that a receive can collect the last bytes and then meet the
  // end or the error itself; broken is a hang-up or error alone.
  struct Event {
    int socket = -1;
    bool readable = false;
    bool writable = false;
    bool broken = false;
  };

  // Throws std::system_error when the system gives no poller.
  EventPoller();
  ~EventPoller();
  EventPoller(const EventPoller&) = delete;
  EventPoller& operator=(const EventPoller&) = delete;

  // Registers socket, or changes what it waits for; hang-ups and errors are
  // always reported. False on failure (errno set).
  bool Watch(int socket, bool read, bool write);
  // Forgets a registered socket; do so before it is shut down or closed.
  void Forget(int socket);
  // Waits at most timeoutMs (0: not at all) for registered sockets to be
  // ready. The number ready (at most MAX_EVENTS), or -1 on failure.
  int Wait(int timeoutMs);
  // The ready sockets of the last Wait.
  const Event& Ready(std::size_t index) const { return ready_[index]; }
  std::size_t ReadyCount() const { return ready_.size(); }

  static constexpr int MAX_EVENTS = 1024;

 private:
  int descriptor_;
  std::vector<int> registered_;  // the sockets added, so that a change is not an add
  std::vector<Event> ready_;
};

// A descriptor that another thread makes readable to wake a thread waiting
// in an EventPoller (eventfd). Signal is safe from any thread.
class WakeSignal {
 public:
  // Throws std::system_error when the system gives none.
  WakeSignal();
  ~WakeSignal();
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  int Descriptor() const { return descriptor_; }
  void Signal();
  // Makes the descriptor unreadable again; by the woken thread.
  void Clear();

 private:
  int descriptor_;
};

// Memory for large per-connection buffers, mapped from the system apart from
// the heap. Pages are committed only when first written, so an idle
// connection costs little resident memory however large its buffers are, and
// all of it goes back to the system when the buffer is destroyed. An access
// just past the end faults at once.
class ByteBuffer {
 public:
  explicit ByteBuffer(std::size_t size);  // throws std::bad_alloc
  ~ByteBuffer();
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  std::uint8_t* Data() { return data_; }
  const std::uint8_t* Data() const { return data_; }
  std::size_t Size() const { return size_; }

  // Gives the pages from offset on (the one holding offset kept) back to the
  // system; they read as zeros until written again. For the bytes of a burst
  // that has been passed on, so that a buffer's resident size follows what it
  // holds now and not the most it ever held.
  void Discard(std::size_t offset);

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;  // size_ rounded up to pages, plus the guard page
};

}  // namespace platform
