#include "net/network_thread.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "core/log.h"
#include "core/text_util.h"
#include "net/packet_queue.h"
#include "net/peer_address.h"
#include "net/send_helper.h"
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
  platform::EventPoller poller;
  int outgoingReady = PacketQueue::OutgoingReadyDescriptor();
  // Declared before the table so that they are destroyed after it:
  // connections never outlive the retired sockets they hand their numbers
  // to, nor the count of what they hold.
  RetiredSockets retired;
  std::size_t sendHeld = 0;  // the connections' memory apart from frames
  ConnectionTable table;
  platform::SpareDescriptor spare;
  std::optional<std::int64_t> lastAcceptReport;
  bool acceptPaused = false;  // out of descriptors with no spare: the listening socket rests a sweep
  // Clients not read until the game has handled some of their packets.
  std::vector<int> heldBack;
  // All clients were left unread this pass: the game has its bound's worth.
  bool readingStopped = false;
  // The first client a pass left unread for want of budget; the next pass
  // starts reading with it, so that none is starved (the poller reports the
  // same ready sockets in the same order).
  int nextReader = -1;
  std::int64_t nextSweep = 0;
  // Reused from pass to pass.
  std::vector<int> framed;
  std::vector<int> sending;
  std::vector<SendEntry> sends;
  std::vector<platform::ByteSpan> spans;  // of every entry in sends, one after the other
  // Last, so that its thread has ended before anything it was lent goes.
  SendHelper sender;
};

void ReportClientCount(const ConnectionTable& table) {
  platform::WriteConsoleLine(std::string("Clients connected: ") +
                             LongToText(static_cast<std::int32_t>(table.Size()), 10));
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

// A client socket: keep-alive finds a peer that vanished; and since the thread
// sends a pass's packets for a client in one call, waiting for more to fill a
// segment would only delay them.
void SetClientOptions(int socket) {
  if (!platform::EnableKeepAlive(socket, KEEPALIVE_IDLE_S, KEEPALIVE_INTERVAL_S, KEEPALIVE_PROBES)) {
    WriteProgramLog("Warning: Could not turn keep-alive on for socket " + std::to_string(socket) + ": " +
                        std::generic_category().message(errno),
                    LOG_WARNING, false);
  }
  platform::SendWithoutDelay(socket);
}

void AddClient(const platform::AcceptResult& accepted, NetworkState& state) {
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
  if (!state.poller.Watch(accepted.socket, true, false)) {
    ReportAcceptError(state, errno);
    return;  // the connection closes its socket
  }
  SetClientOptions(accepted.socket);
  std::string text = "Accepted connection from " + accepted.peer.ip + ":";
  text += LongToText(accepted.peer.port, 10);
  text += ", socket ";
  text += LongToText(accepted.socket, 10);
  WriteProgramLog(text, LOG_INFO, false);
  NotePeerAddress(accepted.socket, accepted.peer.ip);
  state.table.Add(std::move(connection));
  state.table.FindSlot(accepted.socket)->watchesRead = true;
  ReportClientCount(state.table);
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

// The listening socket stays ready while clients wait in its backlog; when
// none can be taken it is not watched until the next sweep, so that the
// thread does not spin on it.
void PauseAccepting(NetworkState& state) {
  state.acceptPaused = true;
  state.poller.Watch(state.listenSocket, false, false);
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
        if (!RefuseOneClient(state)) {
          PauseAccepting(state);
          return;
        }
        break;
      case platform::AcceptStatus::Failed:
        ReportAcceptError(state, accepted.error);
        PauseAccepting(state);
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

ReadBudget PassBudget(const NetworkState& state, std::size_t readers) {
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

// A client whose unhandled packets reach its bound is not read (nor watched
// for reading) until the game has handled some of them.
void HoldBack(NetworkState& state, int socket, ConnectionTable::Slot& slot) {
  slot.watchesRead = false;
  slot.leftUnread = true;
  state.poller.Watch(socket, false, slot.watchesWrite);
  state.heldBack.push_back(socket);
}

// Where the pass starts reading among the ready sockets: with the one the
// last pass left out first, if it is ready again.
std::size_t FirstReader(const NetworkState& state) {
  for (std::size_t i = 0; i < state.poller.ReadyCount(); ++i) {
    if (state.poller.Ready(i).socket == state.nextReader) return i;
  }
  return 0;
}

// Reads every readable client the pass's budget allows, in the order the
// poller reports them, going on where the last pass ran out. Would-block is
// told apart right after each receive, so a connection that comes back
// failed is closed.
void ReadClients(NetworkState& state) {
  std::size_t readers = 0;
  for (std::size_t i = 0; i < state.poller.ReadyCount(); ++i) {
    const platform::EventPoller::Event& event = state.poller.Ready(i);
    if (event.readable && state.table.FindSlot(event.socket) != nullptr) ++readers;
  }
  ReadBudget budget = PassBudget(state, readers);
  state.readingStopped = false;
  const std::size_t ready = state.poller.ReadyCount();
  const std::size_t first = FirstReader(state);
  state.nextReader = -1;
  for (std::size_t k = 0; k < ready; ++k) {
    const platform::EventPoller::Event& event = state.poller.Ready((first + k) % ready);
    ConnectionTable::Slot* slot = state.table.FindSlot(event.socket);
    if (slot == nullptr || slot->connection->Failed()) continue;
    Connection& connection = *slot->connection;
    if (!slot->watchesRead) {
      // Held back, and its peer hung up or failed meanwhile.
      if (event.broken) connection.MarkFailed();
      continue;
    }
    if (!event.readable) continue;
    if (connection.ReceivedOverBound()) {
      HoldBack(state, event.socket, *slot);
      continue;
    }
    if (!budget.Allows()) {
      slot->leftUnread = true;
      state.readingStopped = state.readingStopped || LiveReceivedFootprint() >= budget.bound;
      if (state.nextReader < 0) state.nextReader = event.socket;
      continue;
    }
    bool drained = true;
    if (!ReceiveWithin(connection, budget, drained)) connection.MarkFailed();
    slot->leftUnread = !drained;
    if (!connection.Received().empty()) state.framed.push_back(event.socket);
  }
}

// The packets framed in this pass go to the frame loop now, not a pass later.
void HandOverReceived(NetworkState& state) {
  RawPacketList received;
  for (int socket : state.framed) {
    if (Connection* connection = state.table.Find(socket)) connection->TakeReceived(received);
  }
  state.framed.clear();
  PacketQueue::PushAll(RECEIVED_QUEUE, received);
}

// Takes what the frame loop has queued since the last look and routes it.
void TakeOutgoing(NetworkState& state) {
  PacketQueue::ClearOutgoingReady();
  RouteOutgoing(state.table, state.retired);
}

// Keeps the poller's interest in writing in step with what waits for the
// client: what its socket did not take waits until the poller says it may.
void WatchWrites(NetworkState& state, int socket, ConnectionTable::Slot& slot) {
  const bool waits = slot.connection->WantsWrite();
  if (waits == slot.watchesWrite) return;
  slot.watchesWrite = waits;
  state.poller.Watch(socket, slot.watchesRead, waits);
}

// One send for each client that has something to send and a socket that
// may take it: everything routed to it so far goes in that one call. The
// calls are shared with the send helper's thread; a socket that took less
// than it was offered is sent to again once the poller finds it writable.
void SendPending(NetworkState& state) {
  for (std::size_t i = 0; i < state.poller.ReadyCount(); ++i) {
    const platform::EventPoller::Event& event = state.poller.Ready(i);
    ConnectionTable::Slot* slot = state.table.FindSlot(event.socket);
    if (slot == nullptr || !event.writable) continue;
    slot->writable = true;
    state.table.MarkForSending(event.socket);
  }
  state.table.TakeMarked(state.sending);
  state.sends.clear();
  state.spans.clear();
  for (int socket : state.sending) {
    ConnectionTable::Slot* slot = state.table.FindSlot(socket);
    if (slot == nullptr || slot->connection->Failed()) continue;
    const bool mayTake = !slot->watchesWrite || slot->writable;
    slot->writable = false;
    if (!mayTake) continue;
    Connection& connection = *slot->connection;
    const std::size_t firstSpan = state.spans.size();
    const std::size_t waiting = connection.PrepareSend(state.spans);
    if (waiting == 0) {
      WatchWrites(state, socket, *slot);
      continue;
    }
    SendEntry entry;
    entry.socket = socket;
    entry.first = firstSpan;  // made a pointer once the list stops growing
    entry.count = static_cast<int>(state.spans.size() - firstSpan);
    state.sends.push_back(entry);
  }
  for (SendEntry& entry : state.sends) entry.spans = state.spans.data() + entry.first;
  state.sender.Run(state.sends);
  for (const SendEntry& entry : state.sends) {
    ConnectionTable::Slot* slot = state.table.FindSlot(entry.socket);
    if (slot->connection->FinishSend(entry.result) != 0) {
      slot->connection->MarkFailed();
      continue;
    }
    WatchWrites(state, entry.socket, *slot);
  }
}

// Clients held back are read again once the game has handled their packets;
// meanwhile the rest of a packet they had begun could not arrive, so its
// time-out starts again.
void ResumeHeldBack(NetworkState& state, std::int64_t now) {
  std::vector<int>& held = state.heldBack;
  for (std::size_t i = 0; i < held.size();) {
    ConnectionTable::Slot* slot = state.table.FindSlot(held[i]);
    if (slot != nullptr && !slot->connection->Failed() && slot->connection->ReceivedOverBound()) {
      slot->connection->RestartIncompleteClock(now);
      ++i;
      continue;
    }
    if (slot != nullptr && !slot->connection->Failed()) {
      // Whatever waits in its socket makes it ready again at once.
      slot->watchesRead = true;
      slot->leftUnread = false;
      state.poller.Watch(held[i], true, slot->watchesWrite);
    }
    held[i] = held.back();
    held.pop_back();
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
  state.table.ForEach([&](int, ConnectionTable::Slot& slot) {
    Connection& connection = *slot.connection;
    if (!connection.Failed() && connection.HeldSendMemory() > 0) holders.push_back(&connection);
  });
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

// A client that sent part of a packet and then too little for too long would
// otherwise hold its descriptor for ever. One that was not let read all it
// had is not held to it.
bool HeldIncompletePacketTooLong(const ConnectionTable::Slot& slot, std::int64_t now,
                                 const NetworkLimits& limits) {
  const Connection& connection = *slot.connection;
  const std::int64_t since = connection.IncompleteSince();
  if (slot.leftUnread || since < 0 || now - since < limits.incompletePacketMs) return false;
  // LongToText's result is overwritten by its next call: one call per step.
  std::string text = std::string("Client ") + LongToText(connection.Socket(), 10);
  text += " held part of a packet for ";
  text += LongToText(static_cast<std::int32_t>(limits.incompletePacketMs / 1000), 10);
  text += " s: closing its connection";
  static RateLimitedLog heldPart("Clients held part of a packet too long: closing their connections");
  heldPart.Write(text, LOG_WARNING);
  return true;
}

// A client that takes nothing of what waits for it is gone or not reading;
// however little waits, it would hold its player and that memory for ever.
bool TookNothingTooLong(Connection& connection, std::int64_t now, const NetworkLimits& limits) {
  const std::int64_t since = connection.UnreadSince(now);
  if (since < 0 || now - since < limits.unreadSendMs) return false;
  static RateLimitedLog unread("Clients have not read what they were sent: closing their connections");
  unread.Write("Client " + std::to_string(connection.Socket()) + " has not read what it was sent for " +
                   std::to_string(limits.unreadSendMs / 1000) + " s: closing its connection",
               LOG_WARNING);
  return true;
}

// Now and then: the time-outs of every client, the counts of rate-limited
// log lines, and accepting again after a rest.
void Sweep(NetworkState& state, std::int64_t now) {
  if (now < state.nextSweep) return;
  state.nextSweep = now + NETWORK_SWEEP_MS;
  state.table.ForEach([&](int, ConnectionTable::Slot& slot) {
    Connection& connection = *slot.connection;
    if (connection.Failed()) return;
    if (HeldIncompletePacketTooLong(slot, now, state.limits) || TookNothingTooLong(connection, now, state.limits)) {
      connection.MarkFailed();
    }
  });
  if (state.acceptPaused && state.poller.Watch(state.listenSocket, true, false)) state.acceptPaused = false;
  FlushRateLimitedLogs();
}

// The only place a connection is destroyed while the thread runs: after the
// pass, when nothing holds it any more.
void CloseFailedClients(NetworkState& state) {
  std::vector<int> failed;
  state.table.ForEach([&](int socket, ConnectionTable::Slot& slot) {
    if (slot.connection->Failed()) failed.push_back(socket);
  });
  for (int socket : failed) {
    platform::WriteConsoleLine(std::string("Closing client connection ") + LongToText(socket, 10));
    // Forgotten before it is shut down: a shut-down socket reports a hang-up
    // at every wait.
    state.poller.Forget(socket);
    state.table.Find(socket)->Close(state.retired);
    state.table.Remove(socket);
    ReportClientCount(state.table);
  }
}

// How long the next wait may last: until the next sweep, or a short while
// when clients are held back for the game.
int WaitTimeout(const NetworkState& state, std::int64_t now) {
  if (!state.heldBack.empty() || state.outgoingReady < 0) return HELD_BACK_RECHECK_MS;
  return static_cast<int>(std::clamp<std::int64_t>(state.nextSweep - now, 0, NETWORK_SWEEP_MS));
}

// One pass: wait for something to do, then take what the frame loop queued,
// accept and read, hand what was framed to the frame loop at once, take
// what it queued meanwhile, and send everything to each client in one call.
void RunPass(NetworkState& state) {
  const int ready = state.poller.Wait(WaitTimeout(state, platform::MonotonicMilliseconds()));
  const std::int64_t now = platform::MonotonicMilliseconds();
  TakeOutgoing(state);
  if (ready > 0) {
    for (std::size_t i = 0; i < state.poller.ReadyCount(); ++i) {
      if (state.poller.Ready(i).socket == state.listenSocket && !state.acceptPaused) AcceptClients(state);
    }
    ReadClients(state);
    HandOverReceived(state);
    TakeOutgoing(state);
  }
  SendPending(state);
  EnforceOutgoingBudget(state);
  ResumeHeldBack(state, now);
  Sweep(state, now);
  CloseFailedClients(state);
  g_publishedSendHeld.store(state.sendHeld, std::memory_order_relaxed);
  // The game holds all it may: reading waits for it, and so does the thread
  // rather than spin on sockets that stay readable.
  if (state.readingStopped) std::this_thread::sleep_for(std::chrono::milliseconds(HELD_BACK_RECHECK_MS));
}

using RoutedFrame = const SharedFrame*;

bool SameRecipients(const OutgoingPacket& a, const OutgoingPacket& b) {
  return a.kind == b.kind && a.socket == b.socket && a.recipients == b.recipients;
}

// Gives the frames [first, end), in order, to each recipient of the record
// in turn.
void RouteToRecipients(ConnectionTable& table, const OutgoingPacket& record, const RoutedFrame* first,
                       const RoutedFrame* end) {
  for (std::size_t i = 0; i < record.RecipientCount(); ++i) {
    const int socket = record.Recipient(i);
    ConnectionTable::Slot* slot = table.FindSlot(socket);
    if (slot == nullptr || slot->connection->Failed()) continue;
    Connection& connection = *slot->connection;
    for (const RoutedFrame* routed = first; routed != end; ++routed) {
      if (connection.QueueForSending(**routed)) continue;
      static RateLimitedLog notReading("Clients do not read what they are sent: closing their connections");
      notReading.Write(std::string("Client ") + LongToText(socket, 10) +
                           " does not read what it is sent: closing its connection",
                       LOG_WARNING);
      connection.MarkFailed();
      break;
    }
    table.MarkForSending(socket, *slot);
  }
}

// A run's frames as few pieces: frames whose bytes lie one after the other
// (made one after the other, as a frame's moves are) are one piece.
void JoinAdjacent(const std::vector<RoutedFrame>& frames, std::vector<SharedFrame>& pieces,
                  std::vector<RoutedFrame>& joined) {
  pieces.clear();
  for (RoutedFrame frame : frames) {
    if (pieces.empty() || !pieces.back().AbsorbFollowing(*frame)) pieces.push_back(*frame);
  }
  joined.clear();
  for (const SharedFrame& piece : pieces) joined.push_back(&piece);
}

// Gives the frames of a run, in order, to each of their recipients. A frame
// for thousands of clients (a move on a crowded map) is routed by the
// recipient rather than by the frame: each connection is reached once for
// the whole run, not once per frame, and takes the run's adjacent frames as
// one piece. A client named twice in the list gets each frame twice in a
// row, as record by record; for that the run is routed a frame at a time.
void RouteRun(ConnectionTable& table, const OutgoingPacket& first, const std::vector<RoutedFrame>& frames,
              std::vector<SharedFrame>& pieces, std::vector<RoutedFrame>& joined) {
  const RoutedFrame* const begin = frames.data();
  const RoutedFrame* const end = begin + frames.size();
  if (frames.size() == 1 || first.recipients.empty() || !table.RepeatsAConnection(first.recipients)) {
    if (frames.size() == 1) {
      RouteToRecipients(table, first, begin, end);
      return;
    }
    JoinAdjacent(frames, pieces, joined);
    RouteToRecipients(table, first, joined.data(), joined.data() + joined.size());
    return;
  }
  for (const RoutedFrame* routed = begin; routed != end; ++routed) RouteToRecipients(table, first, routed, routed + 1);
}

}  // namespace

void RouteOutgoing(ConnectionTable& table, RetiredSockets& retired) {
  OutgoingList outgoing;
  PacketQueue::TakeAll(outgoing);
  std::vector<RoutedFrame> run;
  std::vector<SharedFrame> pieces;
  std::vector<RoutedFrame> joined;
  std::size_t next = 0;
  while (next < outgoing.size()) {
    const OutgoingPacket& first = outgoing[next];
    if (first.kind == RawPacketKind::ReleaseSocket) {
      for (std::size_t i = 0; i < first.RecipientCount(); ++i) retired.Release(first.Recipient(i));
      ++next;
      continue;
    }
    // The records right after it that go to the same clients are one run.
    run.clear();
    for (; next < outgoing.size() && SameRecipients(outgoing[next], first); ++next) {
      const SharedFrame& frame = outgoing[next].frame;
      // A size the header cannot express would also never fit a send buffer.
      if (frame.Size() > static_cast<std::size_t>(MAX_PACKET_SIZE)) continue;
      run.push_back(&frame);
    }
    if (!run.empty()) RouteRun(table, first, run, pieces, joined);
  }
}

void ExchangePackets(ConnectionTable& table, RetiredSockets& retired) {
  RouteOutgoing(table, retired);
  RawPacketList received;
  table.ForEach([&](int, ConnectionTable::Slot& slot) { slot.connection->TakeReceived(received); });
  PacketQueue::PushAll(RECEIVED_QUEUE, received);
}

std::size_t OutgoingMemory() {
  return g_publishedSendHeld.load(std::memory_order_relaxed) + SharedFrame::LiveFootprint();
}

void WakeNetworkThread() { PacketQueue::WakeOutgoingReader(); }

void NetworkThread(int listenSocket, const std::atomic<bool>* quit) {
  RunNetworkThread(listenSocket, quit, NetworkLimits());
}

void RunNetworkThread(int listenSocket, const std::atomic<bool>* quit, const NetworkLimits& limits) {
  std::unique_ptr<NetworkState> state;
  try {
    state = std::make_unique<NetworkState>(listenSocket, limits);
  } catch (const std::exception& error) {
    WriteProgramLog(std::string("Error: The network thread cannot wait for its sockets: ") + error.what(),
                    LOG_ERROR, true);
    return;
  }
  state->poller.Watch(listenSocket, true, false);
  if (state->outgoingReady >= 0) state->poller.Watch(state->outgoingReady, true, false);
  while (!quit->load(std::memory_order_relaxed)) RunPass(*state);
}
