#include "net/connection_identity.h"

#include <unordered_map>

namespace {

// Serials of sockets whose clients have come and gone; absent means 0.
std::unordered_map<int, std::uint32_t>& Serials() {
  static std::unordered_map<int, std::uint32_t> serials;
  return serials;
}

}  // namespace

ConnectionId CurrentConnection(int socket) {
  auto found = Serials().find(socket);
  return ConnectionId{socket, found == Serials().end() ? 0u : found->second};
}

bool IsCurrentConnection(const ConnectionId& connection) {
  return connection.socket >= 0 && CurrentConnection(connection.socket).serial == connection.serial;
}

void RetireConnection(int socket) { ++Serials()[socket]; }
