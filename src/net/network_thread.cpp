#include "net/network_thread.h"

#include <sqlite3.h>

#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <system_error>

#include "core/log.h"
#include "core/text_util.h"
#include "net/packet_queue.h"
#include "platform/clock.h"
#include "platform/console.h"

namespace {

const char* const ACCEPT_ERROR = "Error while accepting incoming connection";

// NetworkState::sendHeld as of the last pass, for OutgoingMemory.
std::atomic<std::size_t> g_publishedSendHeld{0};

// Everything the thread owns, for the life of the thread.
struct NetworkState {
  NetworkState(int listen, const NetworkLimits& bounds) : listenSocket(listen), limits(bounds) {}

  int listenSocket;
  NetworkLimits limits;
  // Declared before the table so that they are destroyed after it:
  // connections never outlive the retired sockets they hand their numbers
  // to, nor the count of what they hold.
  RetiredSockets retired;
  std::size_t sendHeld = 0;  // the connections' memory apart from frames
  ConnectionTable table;
  SocketSets sets;
  platform::SpareDescriptor spare;
  std::optional<std::int64_t> lastAcceptReport;
  // Reading starts at this socket, so that when a pass runs out of reading
  // budget the next one goes on where it stopped.
  int nextReader = 0;
};

void ReportClientCount(const ConnectionTable& table) {
  platform::WriteConsoleLine(std::string("Clients connected: ") +
                             LongToText(static_cast<std::int32_t>(table.size()), 10));
}

// Once a second at most, however many passes meet the condition.
void ReportAcceptError(NetworkState& state, int error) {
  const std::int64_t now = platform::MonotonicMilliseconds();
  if (state.lastAcceptReport && now - *state.lastAcceptReport < ACCEPT_ERROR_REPORT_MS) return;
  state.lastAcceptReport = now;
  platform::WriteConsoleLine(ACCEPT_ERROR);
  WriteProgramLog(std::string(ACCEPT_ERROR) + ": " + std::generic_category().message(error),
                  LOG_WARNING, false);
}

void AddClient(const platform::AcceptResult& accepted, NetworkState& state) {
  ConnectionTable& table = state.table;
  ConnectionBounds bounds;
  bounds.received = state.limits.socketReceivedBytes;
  bounds.queuedSend = state.limits.queuedSendBytes;
  std::unique_ptr<Connection> connection;
  try {
    connection = std::make_unique<Connection>(accepted.socket, bounds, &state.sendHeld);
  } catch (const std::bad_alloc&) {
    platform::CloseSocket(accepted.socket);
    platform::WriteConsoleLine(ACCEPT_ERROR);
    return;
  }
  std::string text = "Accepted connection from " + accepted.peer.ip + ":";
  text += LongToText(accepted.peer.port, 10);
  text += ", socket ";
  text += LongToText(accepted.socket, 10);
  WriteProgramLog(text, LOG_INFO, false);
  table[accepted.socket] = std::move(connection);
  ReportClientCount(table);
}

// Out of descriptors: the spare one makes room to take one waiting client
// off the backlog and close it at once. False when there was none to take.
bool RefuseOneClient(NetworkState& state) {
  if (!state.spare.Held()) return false;
  state.spare.Release();
  const platform::AcceptResult refused = platform::AcceptConnection(state.listenSocket);
  if (refused.status == platform::AcceptStatus::Accepted) platform::CloseSocket(refused.socket);
  state.spare.Restore();
  return refused.status == platform::AcceptStatus::Accepted;
}

void AcceptClients(NetworkState& state) {
  state.spare.Restore();  // taken again once descriptors are free
  for (int i = 0; i < MAX_ACCEPTS_PER_PASS; ++i) {
    const platform::AcceptResult accepted = platform::AcceptConnection(state.listenSocket);
    switch (accepted.status) {
      case platform::AcceptStatus::Accepted:
        AddClient(accepted, state);
        break;
      case platform::AcceptStatus::WouldBlock:
        return;
      case platform::AcceptStatus::NoDescriptors:
        ReportAcceptError(state, accepted.error);
        if (!RefuseOneClient(state)) return;
        break;
      case platform::AcceptStatus::Failed:
        ReportAcceptError(state, accepted.error);
        return;
    }
  }
}

// What the clients of one pass may still read, in wire bytes, and the memory
// their framed packets may still take.
struct ReadBudget {
  std::size_t passBytes;
  std::size_t perConnection;
  std::size_t framed = 0;
  std::size_t bound;  // on the received packets the game has yet to finish with

  bool Allows() const {
    return passBytes > 0 && framed < PASS_FRAMED_BYTES && LiveReceivedFootprint() < bound;
  }
};

ReadBudget PassBudget(const NetworkState& state) {
  std::size_t readers = 0;
  const SocketSets& sets = state.sets;
  for (std::size_t i = 0; i < sets.polled.size(); ++i) {
    if (sets.poller.Readable(i + 1)) ++readers;
  }
  const std::size_t share = PASS_READ_BYTES / std::max<std::size_t>(readers, 1);
  return {PASS_READ_BYTES, std::clamp(share, MIN_CONNECTION_READ_BYTES, MAX_CONNECTION_READ_BYTES), 0,
          state.limits.receivedQueueBytes};
}

// False when the receive failed. drained tells whether the socket had no
// more for this connection than it read.
bool ReceiveWithin(Connection& connection, ReadBudget& budget, bool& drained) {
  const std::uint64_t bytesBefore = connection.BytesReceived();
  const std::size_t framedBefore = connection.ReceivedFootprint();
  const std::size_t limit = std::min({budget.perConnection, budget.passBytes, connection.ReadRoom()});
  const int result = connection.Receive(limit);
  const std::size_t read = static_cast<std::size_t>(connection.BytesReceived() - bytesBefore);
  budget.passBytes -= std::min(read, budget.passBytes);
  budget.framed += connection.ReceivedFootprint() - framedBefore;  // framing only adds
  drained = read < limit;
  return result == 0;
}

// A client that sent part of a packet and then too little for too long would
// otherwise hold its descriptor for ever.
bool HeldIncompletePacketTooLong(const Connection& connection, std::int64_t now,
                                 const NetworkLimits& limits) {
  const std::int64_t since = connection.IncompleteSince();
  if (since < 0 || now - since < limits.incompletePacketMs) return false;
  // LongToText's result is overwritten by its next call: one call per step.
  std::string text = std::string("Client ") + LongToText(connection.Socket(), 10);
  text += " held part of a packet for ";
  text += LongToText(static_cast<std::int32_t>(limits.incompletePacketMs / 1000), 10);
  text += " s: closing its connection";
  static RateLimitedLog heldPart("Clients held part of a packet too long: closing their connections");
  heldPart.Write(text, LOG_WARNING);
  return true;
}

// Would-block is told apart right after each receive and send, so a
// connection that comes back failed is closed. A readable connection the
// budget leaves out waits for a later pass, and is not held to the time-out
// for bytes it was not let read; false then, so the next pass starts with it.
bool ServeConnection(NetworkState& state, std::size_t index, ReadBudget& budget, std::int64_t now) {
  Connection& connection = *state.sets.polled[index];
  const platform::SocketPoller& poller = state.sets.poller;
  const std::size_t entry = index + 1;
  bool drained = true;
  // A client held back for its unhandled packets is not polled for reading.
  // It could not send the rest of a packet it had begun meanwhile, so the
  // time-out starts again once it is read again.
  if (!poller.WantedRead(entry)) connection.RestartIncompleteClock(now);
  bool servedInTurn = true;
  if (poller.Readable(entry)) {
    if (!budget.Allows()) {
      drained = false;
      servedInTurn = false;
    } else if (!ReceiveWithin(connection, budget, drained)) {
      connection.MarkFailed();
    }
  } else if (poller.Broken(entry)) {
    connection.MarkFailed();
  }
  if (!connection.Failed() && drained &&
      HeldIncompletePacketTooLong(connection, now, state.limits)) {
    connection.MarkFailed();
  }
  if (!connection.Failed() && poller.Writable(entry) && connection.Send() != 0) {
    connection.MarkFailed();
  }
  return servedInTurn;
}

// Visits the polled connections from state.nextReader on, wrapping round.
void ServeClients(NetworkState& state) {
  const std::vector<Connection*>& polled = state.sets.polled;
  if (polled.empty()) return;
  const auto first = std::lower_bound(
      polled.begin(), polled.end(), state.nextReader,
      [](const Connection* connection, int socket) { return connection->Socket() < socket; });
  const std::size_t start = static_cast<std::size_t>(first - polled.begin()) % polled.size();
  ReadBudget budget = PassBudget(state);
  const std::int64_t now = platform::MonotonicMilliseconds();
  bool resumeSet = false;
  for (std::size_t k = 0; k < polled.size(); ++k) {
    const std::size_t index = (start + k) % polled.size();
    if (polled[index]->Failed()) continue;
    if (!ServeConnection(state, index, budget, now) && !resumeSet) {
      state.nextReader = polled[index]->Socket();
      resumeSet = true;
    }
  }
}

// The only place a connection is destroyed while the thread runs: after the
// pass, when nothing holds it any more.
void CloseFailedClients(NetworkState& state) {
  ConnectionTable& table = state.table;
  for (auto it = table.begin(); it != table.end();) {
    if (!it->second->Failed()) {
      ++it;
      continue;
    }
    platform::WriteConsoleLine(std::string("Closing client connection ") + LongToText(it->first, 10));
    it->second->Close(state.retired);
    it = table.erase(it);
    ReportClientCount(table);
  }
}

std::string Kibibytes(std::size_t bytes) { return std::to_string((bytes + 1023) / 1024) + " KiB"; }
std::string Mebibytes(std::size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

std::size_t OutgoingTotal(const NetworkState& state) { return state.sendHeld + SharedFrame::LiveFootprint(); }

// Past the budget the clients holding the most are closed, the oldest first
// among equals, until what is left fits: many clients that read slowly, or
// not at all, cannot together make the server hold more.
void EnforceOutgoingBudget(NetworkState& state) {
  const std::size_t budget = state.limits.outgoingBytes;
  if (OutgoingTotal(state) <= budget) return;
  std::vector<Connection*> holders;
  for (auto& entry : state.table) {
    Connection& connection = *entry.second;
    if (!connection.Failed() && connection.HeldSendMemory() > 0) holders.push_back(&connection);
  }
  std::sort(holders.begin(), holders.end(), [](const Connection* a, const Connection* b) {
    if (a->HeldSendMemory() != b->HeldSendMemory()) return a->HeldSendMemory() > b->HeldSendMemory();
    return a->Serial() < b->Serial();
  });
  int closed = 0;
  for (Connection* connection : holders) {
    if (OutgoingTotal(state) <= budget) break;
    static RateLimitedLog overBudget("Clients held the most unsent packets past the outgoing budget: closing "
                                     "their connections");
    overBudget.Write("Client " + std::to_string(connection->Socket()) + " holds " +
                         Kibibytes(connection->HeldSendMemory()) + " of unsent packets while outgoing packets pass " +
                         "their budget of " + Mebibytes(budget) + ": closing its connection",
                     LOG_WARNING);
    connection->DropUnsent();
    connection->MarkFailed();
    ++closed;
  }
  if (closed > 0) {
    WriteProgramLog("Outgoing packets passed their budget of " + Mebibytes(budget) + ": closed " +
                        std::to_string(closed) + " client connections that held the most",
                    LOG_WARNING, true);
  }
}

// A client that takes nothing of what waits for it is gone or not reading;
// however little waits, it would hold its player and that memory for ever.
void CloseClientsThatDoNotRead(NetworkState& state, std::int64_t now) {
  for (auto& entry : state.table) {
    Connection& connection = *entry.second;
    if (connection.Failed()) continue;
    const std::int64_t since = connection.UnreadSince(now);
    if (since < 0 || now - since < state.limits.unreadSendMs) continue;
    static RateLimitedLog unread("Clients have not read what they were sent: closing their connections");
    unread.Write("Client " + std::to_string(connection.Socket()) + " has not read what it was sent for " +
                     std::to_string(state.limits.unreadSendMs / 1000) + " s: closing its connection",
                 LOG_WARNING);
    connection.MarkFailed();
  }
}

void RunPass(NetworkState& state) {
  BuildSocketSets(state.listenSocket, state.sets, state.table);
  ExchangePackets(state.table, state.retired);
  const int ready = state.sets.poller.Poll(0);
  if (ready > 0 && state.sets.poller.Readable(0)) AcceptClients(state);
  if (ready >= 0) ServeClients(state);
  EnforceOutgoingBudget(state);
  CloseClientsThatDoNotRead(state, platform::MonotonicMilliseconds());
  CloseFailedClients(state);
  g_publishedSendHeld.store(state.sendHeld, std::memory_order_relaxed);
  FlushRateLimitedLogs();
}

}  // namespace

void BuildSocketSets(int listenSocket, SocketSets& sets, const ConnectionTable& table) {
  sets.poller.Clear();
  sets.polled.clear();
  sets.poller.Add(listenSocket, true, false);
  for (const auto& entry : table) {
    const Connection& connection = *entry.second;
    sets.poller.Add(connection.Socket(), connection.WantsRead(), connection.WantsWrite());
    sets.polled.push_back(entry.second.get());
  }
}

namespace {

void RouteFrame(ConnectionTable& table, int socket, const SharedFrame& frame) {
  const auto found = table.find(socket);
  if (found == table.end() || found->second->Failed()) return;
  if (!found->second->QueueForSending(frame)) {
    static RateLimitedLog notReading("Clients do not read what they are sent: closing their connections");
    notReading.Write(std::string("Client ") + LongToText(found->first, 10) +
                         " does not read what it is sent: closing its connection",
                     LOG_WARNING);
    found->second->MarkFailed();
  }
}

}  // namespace

void ExchangePackets(ConnectionTable& table, RetiredSockets& retired) {
  OutgoingList outgoing;
  PacketQueue::TakeAll(outgoing);
  for (const OutgoingPacket& packet : outgoing) {
    for (std::size_t i = 0; i < packet.RecipientCount(); ++i) {
      if (packet.kind == RawPacketKind::ReleaseSocket) {
        retired.Release(packet.Recipient(i));
      } else if (packet.frame.Size() <= static_cast<std::size_t>(MAX_PACKET_SIZE)) {
        // A size the header cannot express would also never fit a send buffer.
        RouteFrame(table, packet.Recipient(i), packet.frame);
      }
    }
  }
  outgoing.clear();  // frees what was not routed

  RawPacketList received;
  for (auto& entry : table) entry.second->TakeReceived(received);
  PacketQueue::PushAll(RECEIVED_QUEUE, received);
}

std::size_t OutgoingMemory() {
  return g_publishedSendHeld.load(std::memory_order_relaxed) + SharedFrame::LiveFootprint();
}

void NetworkThread(int listenSocket, const std::atomic<bool>* quit) {
  RunNetworkThread(listenSocket, quit, NetworkLimits());
}

void RunNetworkThread(int listenSocket, const std::atomic<bool>* quit, const NetworkLimits& limits) {
  NetworkState state(listenSocket, limits);
  while (!quit->load(std::memory_order_relaxed)) {
    RunPass(state);
    sqlite3_sleep(NETWORK_PASS_PAUSE_MS);
  }
}
