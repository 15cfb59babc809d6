// Connection identities: a socket number together with the serial of the
// client that holds it. The number alone is not enough for code that answers
// later (after a database round trip, a few frames on): once a client's close
// notice has been handled, its number can go to a newcomer, and an answer
// sent by number would reach the stranger. An identity taken while the
// client was there stops being current when its close notice is handled.
//
// Frame loop thread only (the dispatch of received packets and the senders).
#pragma once

#include <cstdint>

#include "core/socket_table.h"

struct ConnectionId {
  int socket = -1;
  std::uint32_t serial = 0;
};

// The identity of the client that holds socket now.
ConnectionId CurrentConnection(int socket);
// False once the client of that identity has gone.
bool IsCurrentConnection(const ConnectionId& connection);
// The serial of every socket's client, for code that checks the identities
// of a whole map's players for each packet: taken once, each check is then
// one look-up in place.
const SocketTable<std::uint32_t>& ConnectionSerials();
inline bool IsCurrentConnection(const SocketTable<std::uint32_t>& serials, const ConnectionId& connection) {
  return connection.socket >= 0 && serials.Get(connection.socket) == connection.serial;
}
// Called for each close notice after it has been handled: the next client on
// that number gets a new serial.
void RetireConnection(int socket);
