#include "net/packet_dispatch.h"

#include <map>
#include <unordered_map>
#include <utility>

#include "core/log.h"
#include "net/connection_identity.h"
#include "net/network.h"
#include "net/world_packet_handlers.h"
#include "stream/packet.h"
#include "stream/packet_types.h"

namespace {

// Frame loop thread only: the packets kept for a later frame, by socket, each
// list in arrival order. A socket has a list only while it holds packets.
std::map<int, RawPacketList> g_kept;
int g_share = PACKETS_PER_CLIENT_PER_FRAME;

// Packets handled this frame, by socket.
using FrameCounts = std::unordered_map<int, int>;

// Whether the socket's next packet must wait for a later frame: its share of
// this frame is used up, or a request of its client is still being worked
// on (its answer must come first).
bool MustWait(int socket, FrameCounts& handled) {
  return handled[socket] >= g_share || HasRequestInFlight(socket);
}

void Handle(const configStruct& settings, const RawPacket& packet, FrameCounts& handled) {
  ++handled[packet.socket];
  HandleReceivedPacket(settings, packet);
  if (packet.kind == RawPacketKind::ConnectionClosed) CloseNoticeHandled(packet.socket);
}

// The kept packets of each socket, oldest first, as far as each may go on.
void HandleKeptPackets(const configStruct& settings, FrameCounts& handled) {
  for (auto entry = g_kept.begin(); entry != g_kept.end();) {
    RawPacketList& packets = entry->second;
    while (!packets.empty() && !MustWait(entry->first, handled)) {
      const RawPacket packet = std::move(packets.front());
      packets.pop_front();
      Handle(settings, packet, handled);
    }
    entry = packets.empty() ? g_kept.erase(entry) : std::next(entry);
  }
}

// Only a player standing on its map may send script objects, and nothing it
// sends may build a world object: the value is not even read otherwise.
void HandleScriptObject(IncomingPacket& packet) {
  if (!MayReceiveScriptObject(packet.Connection())) return;
  packet.AcceptClientValuesOnly();
  const SquirrelObject value = packet.ReadTaggedValue();
  if (!packet.RefusedClassName().empty()) {
    static RateLimitedLog refused("Refused script objects of classes a client may not send");
    refused.Write("Refused a script object from socket " + std::to_string(packet.Socket()) + ": class " +
                      packet.RefusedClassName() + " may not be sent by a client",
                  LOG_WARNING);
    return;
  }
  if (value.GetType() == OT_INSTANCE) QueueIncomingPacket(packet.Connection(), value);
}

}  // namespace

void SendPatchInfo(const configStruct& settings, const IncomingPacket& request) {
  Packet reply(PACKET_PATCH_INFO, DEFAULT_SAVER_CAPACITY);
  reply.WriteStdString(settings.patchServer);
  reply.WriteStdString(settings.patchPath);
  reply.WriteU16(static_cast<std::uint16_t>(settings.patchPort));
  reply.Send(request.Connection());
}

void HandleReceivedPacket(const configStruct& settings, const RawPacket& raw) {
  // The packet's own client, even if its number is reused later.
  IncomingPacket packet(raw, CurrentConnection(raw.socket));
  switch (packet.GetType()) {
    case PACKET_CONNECTION_CLOSED:
    case PACKET_LOGOUT:
      HandleLogout(packet.Connection(), packet.GetType() == PACKET_CONNECTION_CLOSED);
      HandleAccountSessionEnd(packet.Connection(), packet.GetType() == PACKET_CONNECTION_CLOSED);
      break;
    case PACKET_PATCH_INFO_REQUEST:
      SendPatchInfo(settings, packet);
      break;
    case PACKET_CREATE_ACCOUNT:
      HandleCreateAccount(packet);
      break;
    case PACKET_LOGIN_ACCOUNT:
      HandleLoginAccount(packet);
      break;
    case PACKET_CREATE_PLAYER:
      HandleCreatePlayer(packet);
      break;
    case PACKET_LOGIN_PLAYER:
      HandleLoginPlayer(packet);
      break;
    case PACKET_DELETE_PLAYER:
      HandleDeletePlayer(packet);
      break;
    case PACKET_SCRIPT_OBJECT:
      HandleScriptObject(packet);
      break;
    default:
      break;
  }
}

int DispatchReceivedPackets(const configStruct& settings) {
  SettleFinishedRequests();
  FrameCounts handled;
  HandleKeptPackets(settings, handled);
  RawPacketList arrived;
  TakeReceivedPackets(arrived);
  for (RawPacket& packet : arrived) {
    const int socket = packet.socket;
    // Behind the packets it already has kept, or kept itself.
    if (g_kept.count(socket) != 0 || MustWait(socket, handled)) {
      g_kept[socket].push_back(std::move(packet));
    } else {
      Handle(settings, packet, handled);
    }
  }
  return 0;
}

std::size_t KeptPacketCount() {
  std::size_t count = 0;
  for (const auto& entry : g_kept) count += entry.second.size();
  return count;
}

void FreeKeptPackets() { g_kept.clear(); }

void SetPacketsPerClientPerFrame(int share) { g_share = share > 0 ? share : PACKETS_PER_CLIENT_PER_FRAME; }
