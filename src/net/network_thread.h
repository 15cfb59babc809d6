// The network thread: one loop that waits (epoll) for the listening socket,
// the client connections and the outgoing queue, accepts, receives, frames,
// sends and closes, and trades packets with the frame loop through the
// packet queues.
//
// Everything here runs on the network thread, which owns the connection
// table, every connection and every client socket; only the packet queues
// are shared with other threads, and the send calls of a pass with the send
// helper (send_helper.h), which touches no connection.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "net/connection.h"
#include "net/connection_table.h"
#include "platform/socket.h"

// Most connections taken from the listening socket in one pass, so that a
// flood of connects cannot hold up the clients already served.
constexpr int MAX_ACCEPTS_PER_PASS = 64;
// The longest the thread waits with nothing to do: the time-outs and the
// counts of rate-limited log lines are looked at this often.
constexpr int NETWORK_SWEEP_MS = 100;
// While a client is held back, or all are, the thread looks this often for
// the game to have handled their packets.
constexpr int HELD_BACK_RECHECK_MS = 5;
// While the received packets the game has not finished with take this much
// memory (RawPacket::Footprint, all clients together, those framed in the
// current pass included), no client is read: a flood then waits in the
// sockets (and slows its sender) instead of growing the server without end.
constexpr std::size_t MAX_RECEIVED_QUEUE_BYTES = std::size_t{64} << 20;
// Bytes read from all clients together in one pass, and the memory the
// packets framed from them may take (tiny packets cost more in framing than
// in bytes). Bounding the work of a pass keeps accepts, the quit flag and
// every client served each pass however hard some clients send.
constexpr std::size_t PASS_READ_BYTES = std::size_t{1} << 20;
constexpr std::size_t PASS_FRAMED_BYTES = std::size_t{4} << 20;
// One client's share of a pass's reads: the pass's bytes divided among the
// clients that have something to read, within these bounds.
constexpr std::size_t MIN_CONNECTION_READ_BYTES = 4096;
constexpr std::size_t MAX_CONNECTION_READ_BYTES = std::size_t{256} << 10;
// A connection that has held part of a packet this long, sending nothing
// more, is closed; one that is idle between packets stays open.
constexpr std::int64_t INCOMPLETE_PACKET_TIMEOUT_MS = 30000;
// The memory all outgoing traffic together may take: every frame alive and
// what the connections hold beyond their frames (send buffers, records).
// Past it the connections that hold the most are closed, oldest first,
// until it holds again.
constexpr std::size_t MAX_OUTGOING_BYTES = std::size_t{256} << 20;
// A client that has taken none of the data waiting for it this long is
// closed, however little waits: it is gone or does not read, and holds its
// player and its memory meanwhile.
constexpr std::int64_t UNREAD_SEND_TIMEOUT_MS = 30000;
// TCP keep-alive on every client socket: a client whose network went away
// without closing would otherwise hold its player for ever (its next login
// refused as already logged in). Probed after a minute without traffic,
// every 10 s, and given up after 6 unanswered probes: gone within two
// minutes.
constexpr int KEEPALIVE_IDLE_S = 60;
constexpr int KEEPALIVE_INTERVAL_S = 10;
constexpr int KEEPALIVE_PROBES = 6;
// Failing accepts (out of descriptors, say) are reported at most this often.
constexpr std::int64_t ACCEPT_ERROR_REPORT_MS = 1000;

// The thread's bounds; the server runs with the defaults, tests shrink them.
struct NetworkLimits {
  std::size_t receivedQueueBytes = MAX_RECEIVED_QUEUE_BYTES;
  std::size_t socketReceivedBytes = MAX_SOCKET_RECEIVED_BYTES;
  std::int64_t incompletePacketMs = INCOMPLETE_PACKET_TIMEOUT_MS;
  std::size_t outgoingBytes = MAX_OUTGOING_BYTES;
  std::size_t queuedSendBytes = MAX_QUEUED_SEND_BYTES;
  std::int64_t unreadSendMs = UNREAD_SEND_TIMEOUT_MS;
};

// What the outgoing traffic holds in memory: every frame alive, wherever it
// is, and what the connections hold beyond their frames as of the network
// thread's last pass. Any thread.
std::size_t OutgoingMemory();

// Routes what the outgoing queue holds to the connections, in order (freeing
// frames for sockets that have gone, and closing retired sockets the frame
// loop has released), and marks each connection routed to for sending. A
// client whose send list would pass its bound is marked failed, and later
// frames for it are dropped.
void RouteOutgoing(ConnectionTable& table, RetiredSockets& retired);
// RouteOutgoing, then every connection's received packets onto the received
// queue: both ways at once (a pass does the two apart, reading between).
void ExchangePackets(ConnectionTable& table, RetiredSockets& retired);

// Ends the thread's wait at once (so that a quit flag just set is seen).
// Any thread.
void WakeNetworkThread();

// The thread's body: passes until *quit is set, then closes every socket it
// holds (not the listening socket) and frees the connections.
void NetworkThread(int listenSocket, const std::atomic<bool>* quit);
// The same with other bounds.
void RunNetworkThread(int listenSocket, const std::atomic<bool>* quit, const NetworkLimits& limits);
