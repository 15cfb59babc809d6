/*
 * Keeps each socket's address in a SocketTable guarded by one mutex; noting sets the socket's
 * entry, and reading returns a copy made while the lock is held.
 */
#include "net/peer_address.h"

#include <mutex>

#include "core/socket_table.h"

namespace {

struct PeerAddresses {
  std::mutex mutex;
  SocketTable<std::string> bySocket;
};

PeerAddresses& Addresses() {
  static PeerAddresses addresses;
  return addresses;
}

}  // namespace

void NotePeerAddress(int socket, const std::string& ip) {
  PeerAddresses& addresses = Addresses();
  std::lock_guard<std::mutex> lock(addresses.mutex);
  addresses.bySocket.Set(socket, ip);
}

std::string PeerAddressOf(int socket) {
  PeerAddresses& addresses = Addresses();
  std::lock_guard<std::mutex> lock(addresses.mutex);
  return addresses.bySocket.Get(socket);
}
