#include "net/connection_identity.h"

#include "core/socket_table.h"

namespace {

// Serials of sockets whose clients have come and gone; absent means 0.
SocketTable<std::uint32_t>& Serials() {
  static SocketTable<std::uint32_t> serials;
  return serials;
}

}  // namespace

ConnectionId CurrentConnection(int socket) { return ConnectionId{socket, Serials().Get(socket)}; }

bool IsCurrentConnection(const ConnectionId& connection) { return IsCurrentConnection(Serials(), connection); }

const SocketTable<std::uint32_t>& ConnectionSerials() { return Serials(); }

void RetireConnection(int socket) { Serials().Set(socket, Serials().Get(socket) + 1); }
