// Received-packet dispatch: once per frame, every packet the network thread
// received since the last frame goes, in arrival order, to the handler of its
// type; the patch information request (packet 1) is answered here with
// packet 2. The account, player and script-object handlers belong to the
// game world (net/world_packet_handlers.h).
//
// A separate library beside the network layer: it reads packets through the
// stream classes, which themselves send through the network layer's queues.
// Frame loop thread only.
#pragma once

#include "core/settings.h"
#include "net/raw_packet.h"

class IncomingPacket;

// Takes every received packet and handles each by type. Always 0.
int DispatchReceivedPackets(const configStruct& settings);
// One received packet, by its type byte; unknown and server-only types are
// ignored.
void HandleReceivedPacket(const configStruct& settings, const RawPacket& raw);
// Packet 2 to the request's connection: patch server and path as strings,
// then the patch port as a u16.
void SendPatchInfo(const configStruct& settings, const IncomingPacket& request);
