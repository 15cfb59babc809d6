#include "net/network_thread.h"

#include <sqlite3.h>

#include <iostream>
#include <mutex>
#include <new>
#include <string>

#include "core/log.h"
#include "core/text_util.h"
#include "net/packet_queue.h"
#include "platform/console.h"

namespace {

void ConsoleLine(const std::string& text) {
  std::lock_guard<std::recursive_mutex> lock(platform::ConsoleMutex());
  std::cout << text << std::endl;
}

void ReportClientCount(const ConnectionTable& table) {
  ConsoleLine(std::string("Clients connected: ") +
              LongToText(static_cast<std::int32_t>(table.size()), 10));
}

void AddClient(const platform::AcceptResult& accepted, ConnectionTable& table) {
  std::unique_ptr<Connection> connection;
  try {
    connection = std::make_unique<Connection>(accepted.socket);
  } catch (const std::bad_alloc&) {
    platform::CloseSocket(accepted.socket);
    ConsoleLine("Error while accepting incoming connection");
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

void AcceptClients(int listenSocket, ConnectionTable& table) {
  for (int i = 0; i < MAX_ACCEPTS_PER_PASS; ++i) {
    const platform::AcceptResult accepted = platform::AcceptConnection(listenSocket);
    if (accepted.status == platform::AcceptStatus::WouldBlock) return;
    if (accepted.status == platform::AcceptStatus::Failed) {
      ConsoleLine("Error while accepting incoming connection");
      return;
    }
    AddClient(accepted, table);
  }
}

// Would-block is told apart right after each receive and send, so a
// connection that comes back failed is closed.
bool ServeConnection(Connection& connection, const platform::SocketPoller& poller,
                     std::size_t entry) {
  if (poller.Readable(entry)) {
    if (connection.Receive() != 0) return false;
  } else if (poller.Broken(entry)) {
    return false;
  }
  if (poller.Writable(entry) && connection.Send() != 0) return false;
  return true;
}

void CloseClient(Connection& connection, ConnectionTable& table, RetiredSockets& retired) {
  const int socket = connection.Socket();
  ConsoleLine(std::string("Closing client connection ") + LongToText(socket, 10));
  connection.Close(retired);
  table.erase(socket);  // destroys the connection
  ReportClientCount(table);
}

void ServeClients(SocketSets& sets, ConnectionTable& table, RetiredSockets& retired) {
  for (std::size_t i = 0; i < sets.polled.size(); ++i) {
    Connection& connection = *sets.polled[i];
    if (!ServeConnection(connection, sets.poller, i + 1)) CloseClient(connection, table, retired);
  }
}

void RunPass(int listenSocket, SocketSets& sets, ConnectionTable& table, RetiredSockets& retired) {
  BuildSocketSets(listenSocket, sets, table);
  ExchangePackets(table, retired);
  if (sets.poller.Poll(0) > 0) {
    if (sets.poller.Readable(0)) AcceptClients(listenSocket, table);
    ServeClients(sets, table, retired);
  }
}

}  // namespace

void BuildSocketSets(int listenSocket, SocketSets& sets, const ConnectionTable& table) {
  sets.poller.Clear();
  sets.polled.clear();
  sets.poller.Add(listenSocket, true, false);
  const bool roomToReceive = PacketQueue::Bytes(RECEIVED_QUEUE) < MAX_RECEIVED_QUEUE_BYTES;
  for (const auto& entry : table) {
    const Connection& connection = *entry.second;
    sets.poller.Add(connection.Socket(), roomToReceive && connection.WantsRead(), connection.WantsWrite());
    sets.polled.push_back(entry.second.get());
  }
}

void ExchangePackets(ConnectionTable& table, RetiredSockets& retired) {
  RawPacketList packets;
  PacketQueue::TakeAll(OUTGOING_QUEUE, packets);
  for (std::unique_ptr<RawPacket>& packet : packets) {
    if (packet->kind == RawPacketKind::ReleaseSocket) {
      retired.Release(packet->socket);
      continue;
    }
    // A size the header cannot express would also never fit a send buffer.
    if (packet->size > MAX_PACKET_SIZE) continue;
    const auto found = table.find(packet->socket);
    if (found == table.end()) continue;
    if (!found->second->QueueForSending(std::move(packet))) {
      // Later packets for this socket find no connection and are dropped.
      WriteProgramLog(std::string("Client ") + LongToText(found->first, 10) +
                          " does not read what it is sent: closing its connection",
                      LOG_WARNING, false);
      CloseClient(*found->second, table, retired);
    }
  }
  packets.clear();  // frees what was not routed

  for (auto& entry : table) {
    RawPacketList& received = entry.second->Received();
    for (std::unique_ptr<RawPacket>& packet : received) packets.push_back(std::move(packet));
    received.clear();
  }
  PacketQueue::PushAll(RECEIVED_QUEUE, packets);
}

void NetworkThread(int listenSocket, const std::atomic<bool>* quit) {
  // Declared first so that it is destroyed last: connections never outlive it.
  RetiredSockets retired;
  ConnectionTable table;
  SocketSets sets;
  while (!quit->load(std::memory_order_relaxed)) {
    RunPass(listenSocket, sets, table, retired);
    sqlite3_sleep(NETWORK_PASS_PAUSE_MS);
  }
}
