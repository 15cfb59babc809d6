/*
 * Wraps the POSIX socket, epoll, eventfd and mmap calls the server uses behind small functions and
 * classes that report results as status structs rather than raw return codes. Sockets created or
 * accepted here pass through KeepAboveStandardDescriptors, so a socket number never lands on 0, 1
 * or 2. ReceiveBytes, SendBytes and SendSpans all map their raw counts through FromCall, and every
 * blocking call is retried on EINTR. EventPoller keeps its own table of which descriptors it has
 * added, so that Watch can choose between modifying and adding. ByteBuffer maps its memory
 * directly, with a guard page at its end.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <new>
#include <system_error>

namespace platform {
namespace {

// The lowest descriptor number a socket may keep; 0, 1 and 2 are the standard streams.
constexpr int FIRST_CLIENT_DESCRIPTOR = 3;

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// A descriptor that landed on 0, 1 or 2 (because the process was started
// with a standard stream closed) is moved up, and /dev/null takes its old
// number so the next socket does not land there again.
int KeepAboveStandardDescriptors(int socket) {
  // A failed call (-1) and a number already at 3 or above pass through unchanged.
  if (socket < 0 || socket >= FIRST_CLIENT_DESCRIPTOR) return socket;
  // The lowest free number at or above 3 gets a close-on-exec copy; on failure moved is -1 and the
  // caller gets -1 with no socket.
  const int moved = fcntl(socket, F_DUPFD_CLOEXEC, FIRST_CLIENT_DESCRIPTOR);
  // This runs even when the copy failed, so the low number is still taken over or freed below.
  const int placeholder = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (placeholder >= 0) {
    // dup2 onto the socket's number closes the socket's entry there and leaves /dev/null in its
    // place; the copy in moved keeps the connection open.
    if (placeholder != socket) {
      dup2(placeholder, socket);  // replaces the socket on the low number
      close(placeholder);
    }
  } else {
    // Without a placeholder the low number is freed instead, and only the moved copy remains.
    close(socket);
  }
  return moved;
}

}  // namespace

int CreateTcpSocket() {
  // socket() may return -1, which KeepAboveStandardDescriptors passes through with errno still
  // set.
  return KeepAboveStandardDescriptors(
      socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
}

bool SetReuseAddress(int socket) {
  const int on = 1;
  return setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
}

bool EnableKeepAlive(int socket, int idleSeconds, int intervalSeconds, int probes) {
  const int on = 1;
  // The && chain stops at the first option that fails, so the options before it stay set on the
  // socket.
  return setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
         setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds) == 0 &&
         setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds) == 0 &&
         setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) == 0;
}

bool SendWithoutDelay(int socket) {
  const int on = 1;
  return setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

bool BindAnyAddress(int socket, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  // Only the low 16 bits are kept; for example, 65537 binds port 1.
  address.sin_port = htons(static_cast<std::uint16_t>(port & 0xFFFF));
  return bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool StartListening(int socket) { return listen(socket, SOMAXCONN) == 0; }

int LocalPort(int socket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
  return ntohs(address.sin_port);
}

AcceptResult AcceptConnection(int listenSocket) {
  AcceptResult result;
  sockaddr_in address{};
  socklen_t length = sizeof address;
  int socket;
  do {
    // Reset on each pass because accept4 overwrites length with the size of the address it filled.
    length = sizeof address;
    socket = accept4(listenSocket, reinterpret_cast<sockaddr*>(&address), &length,
                     SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (socket < 0 && errno == EINTR);
  if (socket < 0) {
    // A connection reset before it was taken also ends here as would-block.
    result.error = errno;
    // ECONNABORTED means the pending connection went away, so the caller simply tries again later,
    // as for an empty queue.
    if (WouldBlock(errno) || errno == ECONNABORTED) {
      result.status = AcceptStatus::WouldBlock;
    } else if (errno == EMFILE || errno == ENFILE) {
      result.status = AcceptStatus::NoDescriptors;
    } else {
      result.status = AcceptStatus::Failed;
    }
    return result;
  }
  // If the move above 2 fails, the accepted socket is already closed by that call, so nothing is
  // returned.
  socket = KeepAboveStandardDescriptors(socket);
  // status keeps its default Failed here, with error left 0 and socket -1.
  if (socket < 0) return result;

  char text[INET_ADDRSTRLEN] = {};
  // An address that cannot be printed gives an empty ip rather than leftover bytes.
  if (inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) == nullptr) text[0] = '\0';
  result.status = AcceptStatus::Accepted;
  result.socket = socket;
  result.peer.ip = text;
  result.peer.port = ntohs(address.sin_port);
  return result;
}

void SpareDescriptor::Release() {
  if (descriptor_ >= 0) close(descriptor_);
  descriptor_ = -1;
}

bool SpareDescriptor::Restore() {
  if (descriptor_ < 0) descriptor_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
  return descriptor_ >= 0;
}

namespace {

// Maps a raw send or recv return value: positive is a byte count, 0 is the end of the stream, and
// negative is sorted into WouldBlock or Failed by error.
IoResult FromCall(ssize_t count, int error) {
  IoResult result;
  if (count > 0) {
    result.status = IoStatus::Transferred;
    result.count = static_cast<std::size_t>(count);
  } else if (count == 0) {
    result.status = IoStatus::PeerClosed;
  } else {
    result.status = WouldBlock(error) ? IoStatus::WouldBlock : IoStatus::Failed;
    result.error = error;
  }
  return result;
}

}  // namespace

IoResult ReceiveBytes(int socket, void* buffer, std::size_t capacity) {
  ssize_t count;
  do {
    count = recv(socket, buffer, capacity, 0);
  } while (count < 0 && errno == EINTR);
  // errno is read only after a failure; a successful call passes 0, so a stale errno never reaches
  // the result.
  return FromCall(count, count < 0 ? errno : 0);
}

IoResult SendBytes(int socket, const void* bytes, std::size_t count) {
  ssize_t sent;
  do {
    sent = send(socket, bytes, count, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  IoResult result = FromCall(sent, sent < 0 ? errno : 0);
  // send never reports an end of stream; zero bytes taken is a failure.
  if (result.status == IoStatus::PeerClosed) result.status = IoStatus::Failed;
  return result;
}

static_assert(sizeof(ByteSpan) == sizeof(iovec) && offsetof(ByteSpan, data) == offsetof(iovec, iov_base) &&
                  offsetof(ByteSpan, size) == offsetof(iovec, iov_len),
              "the spans go to the kernel as they are");

IoResult SendSpans(int socket, const ByteSpan* spans, int count) {
  msghdr message{};
  // The kernel only reads through the vector.
  message.msg_iov = reinterpret_cast<iovec*>(const_cast<ByteSpan*>(spans));
  // count is not checked here; the header's range 0 < count <= MAX_SEND_SPANS is the caller's to
  // keep.
  message.msg_iovlen = static_cast<std::size_t>(count);
  ssize_t sent;
  do {
    sent = sendmsg(socket, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  IoResult result = FromCall(sent, sent < 0 ? errno : 0);
  if (result.status == IoStatus::PeerClosed) result.status = IoStatus::Failed;
  return result;
}

void ShutdownSocket(int socket) {
  if (socket >= 0) shutdown(socket, SHUT_RDWR);
}

void CloseSocket(int socket) {
  if (socket >= 0) close(socket);  // never retried: the descriptor is gone either way
}

EventPoller::EventPoller() : descriptor_(epoll_create1(EPOLL_CLOEXEC)) {
  if (descriptor_ < 0) throw std::system_error(errno, std::generic_category(), "epoll_create1");
  // Reserved once, so a Wait that reports up to MAX_EVENTS never has to grow the vector.
  ready_.reserve(MAX_EVENTS);
}

EventPoller::~EventPoller() { close(descriptor_); }

bool EventPoller::Watch(int socket, bool read, bool write) {
  if (socket < 0) {
    errno = EBADF;
    return false;
  }
  epoll_event event{};
  event.events = (read ? EPOLLIN : 0u) | (write ? EPOLLOUT : 0u);
  event.data.fd = socket;
  const std::size_t slot = static_cast<std::size_t>(socket);
  // registered_ is indexed by descriptor number and grows to cover the highest one seen, with new
  // slots marked 0 for not added.
  if (slot >= registered_.size()) registered_.resize(slot + 1, 0);
  // A descriptor closed while registered leaves the system's set on its own;
  // its number may then be registered again.
  const bool changed = registered_[slot] != 0 && epoll_ctl(descriptor_, EPOLL_CTL_MOD, socket, &event) == 0;
  // When the MOD fails (for example, because the number was closed and reused), or the slot was
  // never added, an ADD is tried instead.
  if (!changed && epoll_ctl(descriptor_, EPOLL_CTL_ADD, socket, &event) != 0) return false;
  registered_[slot] = 1;
  return true;
}

void EventPoller::Forget(int socket) {
  const std::size_t slot = static_cast<std::size_t>(socket);
  // Numbers never watched or already forgotten are ignored, so calling Forget twice is harmless.
  if (socket < 0 || slot >= registered_.size() || registered_[slot] == 0) return;
  epoll_ctl(descriptor_, EPOLL_CTL_DEL, socket, nullptr);
  registered_[slot] = 0;
}

int EventPoller::Wait(int timeoutMs) {
  epoll_event events[MAX_EVENTS];
  int ready;
  do {
    ready = epoll_wait(descriptor_, events, MAX_EVENTS, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  // Cleared even when epoll_wait fails, so after -1 ReadyCount is 0 and no older events remain.
  ready_.clear();
  for (int i = 0; i < ready; ++i) {
    const std::uint32_t what = events[i].events;
    Event event;
    event.socket = events[i].data.fd;
    event.broken = (what & (EPOLLERR | EPOLLHUP)) != 0;
    // A hang-up or an error also marks the socket readable, so the next receive meets the end of
    // stream or the error itself.
    event.readable = (what & EPOLLIN) != 0 || event.broken;
    // An error also marks the socket writable, so a waiting send fails instead of waiting forever;
    // a hang-up alone does not.
    event.writable = (what & (EPOLLOUT | EPOLLERR)) != 0;
    ready_.push_back(event);
  }
  return ready;
}

WakeSignal::WakeSignal() : descriptor_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (descriptor_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

WakeSignal::~WakeSignal() { close(descriptor_); }

void WakeSignal::Signal() {
  // Each write adds 1 to the eventfd counter, so several signals before a Clear read as one
  // wake-up.
  const std::uint64_t one = 1;
  ssize_t written;
  do {
    written = write(descriptor_, &one, sizeof one);
  } while (written < 0 && errno == EINTR);
  // Full (a count near 2^64) is readable all the same.
}

void WakeSignal::Clear() {
  std::uint64_t count;
  ssize_t got;
  do {
    // One read returns the whole counter and resets it to 0; on an already clear descriptor it
    // fails with EAGAIN, which is ignored.
    got = read(descriptor_, &count, sizeof count);
  } while (got < 0 && errno == EINTR);
}

// One inaccessible page after the buffer turns an overrun into an immediate
// fault instead of silent damage to whatever is mapped next.
ByteBuffer::ByteBuffer(std::size_t size) : size_(size) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // With 4096-byte pages, a size of 10000 rounds up to 12288, plus one guard page, giving 16384; a
  // size of 0 maps only the guard page.
  mapped_ = (size + page - 1) / page * page + page;
  void* pages = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<std::uint8_t*>(pages);
  // The last page is the guard; data_ through data_ + mapped_ - page stays readable and writable.
  mprotect(data_ + mapped_ - page, page, PROT_NONE);
}

ByteBuffer::~ByteBuffer() { munmap(data_, mapped_); }

void ByteBuffer::Discard(std::size_t offset) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // offset is rounded up to a page boundary, so a partly used page before it is kept: with
  // 4096-byte pages, offset 5000 drops pages from 8192 on, and offset 4096 drops them from 4096
  // on.
  const std::size_t first = (offset + page - 1) / page * page;
  const std::size_t usable = mapped_ - page;  // the guard page stays as it is
  // On this private anonymous mapping, MADV_DONTNEED frees the pages, which read as zeros
  // afterwards; an offset past the usable end does nothing.
  if (first < usable) madvise(data_ + first, usable - first, MADV_DONTNEED);
}

}  // namespace platform
