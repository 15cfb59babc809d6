#include "net/network.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/text_util.h"
#include "net/connection_identity.h"
#include "platform/console.h"
#include "platform/memory.h"
#include "platform/socket.h"

namespace {

constexpr int WELL_KNOWN_PORT_LIMIT = 1024;
constexpr int REGISTERED_PORT_LIMIT = 0xC000;

const char* const WINSOCK_REQUIRED = "Error: WinSock version 2.2 is required";

// Main thread only: the sockets ListenForClients opened, closed at shutdown.
std::vector<int> g_listenSockets;

// A frame that hands over received packets taking this much memory, or in
// which the outgoing traffic came to hold this much less, is busy; once busy
// frames have freed FLOOD_FOOTPRINT and a quiet frame follows, the burst is
// over and its memory goes back to the system.
constexpr std::size_t BUSY_FRAME_FOOTPRINT = std::size_t{1} << 20;
constexpr std::size_t FLOOD_FOOTPRINT = std::size_t{16} << 20;

// Frame loop thread only.
ReceivedPacketHandler g_handler;
RawPacketList g_pendingReleases;
std::size_t g_freedInFlood = 0;
std::size_t g_lastOutgoing = 0;  // OutgoingMemory() at the last frame
bool g_handBackDue = false;      // a burst is over: its memory goes back at the frame's end

void ColouredConsoleLine(const std::string& text) {
  std::lock_guard<std::recursive_mutex> lock(platform::ConsoleMutex());
  platform::SetConsoleColour(2);
  platform::WriteConsoleLine(text);
  platform::SetConsoleColour(7);
}

// Without this the allocator keeps, after a burst in either direction, all
// the memory its packets took, and the server stays at its largest for good.
void ReturnMemoryAfterBurst(std::size_t framePacketFootprint) {
  const std::size_t outgoing = OutgoingMemory();
  const std::size_t outgoingFreed = g_lastOutgoing > outgoing ? g_lastOutgoing - outgoing : 0;
  const std::size_t outgoingGrown = outgoing > g_lastOutgoing ? outgoing - g_lastOutgoing : 0;
  g_lastOutgoing = outgoing;
  bool busy = false;
  for (std::size_t freed : {framePacketFootprint, outgoingFreed}) {
    if (freed < BUSY_FRAME_FOOTPRINT) continue;
    g_freedInFlood += freed;
    busy = true;
  }
  if (busy || outgoingGrown >= BUSY_FRAME_FOOTPRINT || g_freedInFlood < FLOOD_FOOTPRINT) return;
  g_handBackDue = true;
  g_freedInFlood = 0;
}

void WarnAboutPort(int port) {
  if (port < WELL_KNOWN_PORT_LIMIT) {
    WriteProgramLog(
        "Warning: You have provided a port that is considered a Well Known Port. Consider using "
        "a port between the range PRIVATE_PORT_MIN and PRIVATE_PORT_MAX",
        LOG_INFO, false);
  } else if (port < REGISTERED_PORT_LIMIT) {
    WriteProgramLog(
        "Warning: You have provided a port that is considered a Registered Port. Consider using "
        "a port between the range PRIVATE_PORT_MIN and PRIVATE_PORT_MAX",
        LOG_INFO, false);
  }
}

// The start ends here, so the reason goes to standard error as well.
int FailListening(int socket, const char* message, const std::string& detail = std::string()) {
  WriteStartFailure(message, LOG_INFO);
  if (!detail.empty()) WriteStartFailure(detail, LOG_INFO);
  platform::CloseSocket(socket);
  return -1;
}

// A bind refused: the reason, and for a port in use what to do about it.
int FailBinding(int socket, int port) {
  const int error = errno;
  const std::string number = LongToText(port, 10);
  FailListening(socket, "Error: Unable to bind a network socket", "Port " + number + ": " + std::strerror(error));
  if (error == EADDRINUSE) {
    WriteStartFailure("Another server or program listens on port " + number +
                          ": stop it, or give this server another port with -port (or the port key of vok_server.ini)",
                      LOG_INFO);
  }
  return -1;
}

}  // namespace

bool StartWinsock() {
  WriteProgramLog("Starting Winsock 2.2", LOG_INFO, false);
  return false;
}

int ListenForClients(int port) {
  ColouredConsoleLine("Initializing winsock version 2.2");
  if (StartWinsock()) {
    WriteProgramLog(WINSOCK_REQUIRED, LOG_INFO, false);
    return -1;
  }
  platform::WriteConsoleLine(std::string("Using port: ") + LongToText(port, 10));

  // Non-blocking, so that a client that resets between the poll and the
  // accept cannot hold up the network thread.
  const int socket = platform::CreateTcpSocket();
  if (socket < 0) return FailListening(-1, "Error: Failed to create a TCPIP socket");
  platform::SetReuseAddress(socket);
  WarnAboutPort(port);
  if (!platform::BindAnyAddress(socket, port)) return FailBinding(socket, port);
  if (!platform::StartListening(socket)) {
    return FailListening(socket, "Error: Failed to create a listening socket for connecting clients");
  }
  ColouredConsoleLine("Listening for connecting clients");
  g_listenSockets.push_back(socket);
  return socket;
}

int CheckPortIsFree(int port) {
  const int socket = platform::CreateTcpSocket();
  if (socket < 0) return FailListening(-1, "Error: Failed to create a TCPIP socket");
  platform::SetReuseAddress(socket);
  if (!platform::BindAnyAddress(socket, port)) return FailBinding(socket, port);
  platform::CloseSocket(socket);
  return 0;
}

void ShutdownNetwork() {
  PacketQueue::FreeAll();
  g_pendingReleases.clear();
  for (int socket : g_listenSockets) platform::CloseSocket(socket);
  g_listenSockets.clear();
}

void SetReceivedPacketHandler(ReceivedPacketHandler handler) { g_handler = std::move(handler); }

void TakeReceivedPackets(RawPacketList& packets) {
  PacketQueue::PushAll(OUTGOING_QUEUE, g_pendingReleases);
  RawPacketList taken;
  PacketQueue::TakeAll(RECEIVED_QUEUE, taken);
  ReturnMemoryAfterBurst(FootprintOf(taken));
  if (packets.empty()) {
    packets.swap(taken);
  } else {
    for (RawPacket& packet : taken) packets.push_back(std::move(packet));
  }
}

void CloseNoticeHandled(int socket) {
  RetireConnection(socket);
  g_pendingReleases.push_back(MakeSocketRelease(socket));
}

void DispatchReceivedPackets() {
  RawPacketList packets;
  TakeReceivedPackets(packets);
  for (const RawPacket& packet : packets) {
    if (g_handler) g_handler(packet);
    if (packet.kind == RawPacketKind::ConnectionClosed) CloseNoticeHandled(packet.socket);
  }
  packets.clear();
  HandBackBurstMemory();
}

void HandBackBurstMemory() {
  if (!g_handBackDue) return;
  g_handBackDue = false;
  // After a large burst the hand-back takes tens of milliseconds, holding
  // the allocator's locks arena by arena: it runs while the frame loop
  // pauses, not inside a frame's work.
  platform::ReturnFreeHeapMemorySoon();
}
