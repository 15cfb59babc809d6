/*
 * Builds outgoing IPv4 connections: it checks or parses dotted addresses, resolves names with
 * getaddrinfo, and opens a blocking socket that connects with optional send and receive timeouts
 * and an optional source address. ConnectTcp starts from the non-blocking socket CreateTcpSocket
 * gives, clears O_NONBLOCK, and on any failed step closes the socket and reports that step's
 * errno.
 */
#include "platform/tcp_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdint>

#include "platform/socket.h"

namespace platform {

bool IsDottedAddress(const std::string& host) {
  int dots = 0;
  bool digitBefore = false;
  for (const char c : host) {
    if (c == '.') {
      if (!digitBefore) return false;
      ++dots;
      digitBefore = false;
    } else if (c >= '0' && c <= '9') {
      digitBefore = true;
    } else {
      return false;
    }
  }
  return dots == 3 && digitBefore;
}

int ParseIPv4(const std::string& host, in_addr& address) {
  // inet_pton returns 1 on success; both 0 (text not valid) and -1 map to EINVAL.
  return inet_pton(AF_INET, host.c_str(), &address) == 1 ? 0 : EINVAL;
}

int ResolveIPv4(const std::string& host, in_addr& address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // The codes returned are getaddrinfo's EAI_* values, not errno numbers.
  const int code = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (code != 0) return code;
  if (found == nullptr || found->ai_addr == nullptr) {
    if (found != nullptr) freeaddrinfo(found);
    return EAI_NONAME;
  }
  // Only the first result is used; hints.ai_family guarantees it is a sockaddr_in.
  address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return 0;
}

namespace {

// The connect waits as long as a send may.
bool SetTimeouts(int socket, int timeoutMs) {
  // A timeout of 0 or less leaves the socket with no time limit.
  if (timeoutMs <= 0) return true;
  timeval limit{};
  limit.tv_sec = timeoutMs / 1000;
  // For example, 2500 ms becomes 2 seconds and 500000 microseconds.
  limit.tv_usec = static_cast<suseconds_t>(timeoutMs % 1000) * 1000;
  return setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0 &&
         setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0;
}

}  // namespace

ConnectResult ConnectTcp(const in_addr& address, int port, int timeoutMs, const in_addr* source) {
  ConnectResult result;
  const int socket = CreateTcpSocket();
  if (socket == -1) {
    result.error = errno;
    return result;
  }
  // From here on a failure returns created true with socket -1, telling the caller a socket
  // existed but was closed.
  result.created = true;
  const int flags = fcntl(socket, F_GETFL);
  // The socket is made blocking so connect waits for the result, bounded by SO_SNDTIMEO when a
  // timeout is set.
  if (flags == -1 || fcntl(socket, F_SETFL, flags & ~O_NONBLOCK) == -1 || !SetTimeouts(socket, timeoutMs)) {
    result.error = errno;
    CloseSocket(socket);
    return result;
  }
  if (source != nullptr) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = *source;
    // The port is left at 0, so the system picks the local port for the chosen address.
    if (bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) == -1) {
      result.error = errno;
      CloseSocket(socket);
      return result;
    }
  }
  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  destination.sin_addr = address;
  destination.sin_port = htons(static_cast<std::uint16_t>(port & 0xFFFF));
  int rc;
  do {
    rc = connect(socket, reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
  } while (rc == -1 && errno == EINTR);
  if (rc == -1) {
    result.error = errno;
    CloseSocket(socket);
    return result;
  }
  result.socket = socket;
  return result;
}

}  // namespace platform
