// The network thread: one loop that polls the listening socket and every
// client connection, accepts, receives, frames, sends and closes, and trades
// packets with the frame loop through the packet queues once per pass.
//
// Everything here runs on the network thread; only the packet queues are
// shared with other threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <vector>

#include "net/connection.h"
#include "platform/socket.h"

// The connections by socket, visited in ascending socket order.
using ConnectionTable = std::map<int, std::unique_ptr<Connection>>;

// What one pass polls: the listening socket first, then the connections in
// table order, with polled[i] the connection of poll entry i + 1.
struct SocketSets {
  platform::SocketPoller poller;
  std::vector<Connection*> polled;
};

// Most connections taken from the listening socket in one pass, so that a
// flood of connects cannot hold up the clients already served.
constexpr int MAX_ACCEPTS_PER_PASS = 64;
// The thread's pause between passes, in milliseconds.
constexpr int NETWORK_PASS_PAUSE_MS = 15;
// While the frame loop has this many bytes of received packets still to take,
// no client is read: a flood then waits in the sockets (and slows its sender)
// instead of growing the received queue without end.
constexpr std::size_t MAX_RECEIVED_QUEUE_BYTES = std::size_t{64} << 20;

// Reading is asked for only while the received queue is below its bound.
void BuildSocketSets(int listenSocket, SocketSets& sets, const ConnectionTable& table);

// Routes the outgoing queue to the connections (freeing packets for sockets
// that have gone, and closing retired sockets the frame loop has released),
// then moves every connection's received packets to the received queue.
void ExchangePackets(ConnectionTable& table, RetiredSockets& retired);

// The thread's body: passes until *quit is set, then closes every socket it
// holds (not the listening socket) and frees the connections.
void NetworkThread(int listenSocket, const std::atomic<bool>* quit);
