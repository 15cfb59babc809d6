// Outgoing TCP connections over IPv4: name resolution and a blocking connect.
//
// The socket a connect returns is blocking (unlike the server's own sockets)
// and close-on-exec, with a descriptor above 0, 1 and 2; use it with
// ReceiveBytes / SendBytes / CloseSocket of platform/socket.h. Stateless; any
// thread may call these.
#pragma once

#include <netinet/in.h>

#include <string>

namespace platform {

// True when host is written as four dot-separated numbers (which may still be
// out of range).
bool IsDottedAddress(const std::string& host);

// Converts dotted text into an address: 0, else an errno-style code.
int ParseIPv4(const std::string& host, in_addr& address);
// Resolves a host name to its first IPv4 address: 0, else the resolver's code.
int ResolveIPv4(const std::string& host, in_addr& address);

struct ConnectResult {
  int socket = -1;       // the connected socket, or -1
  bool created = false;  // false: no socket could be made
  int error = 0;         // errno of the failed step
};

// A blocking TCP connect to address:port. With timeoutMs above 0, the
// connect and every later send and receive on the socket give up after that
// long (a receive then reports WouldBlock, a send fails). With source given,
// the connection is made from that local address.
ConnectResult ConnectTcp(const in_addr& address, int port, int timeoutMs = 0, const in_addr* source = nullptr);

}  // namespace platform
