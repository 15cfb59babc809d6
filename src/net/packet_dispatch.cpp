#include "net/packet_dispatch.h"

#include "core/log.h"
#include "net/connection_identity.h"
#include "net/network.h"
#include "net/world_packet_handlers.h"
#include "stream/packet.h"
#include "stream/packet_types.h"

namespace {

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
  SetReceivedPacketHandler([&settings](const RawPacket& raw) { HandleReceivedPacket(settings, raw); });
  DispatchReceivedPackets();
  return 0;
}
