// Placeholders until the game world's components define these handlers
// (the account handlers are world/player's accounts.cpp).
#include "net/world_packet_handlers.h"

void HandleLogout(const ConnectionId&) {}                                   // world/player: life cycle
void HandleCreatePlayer(IncomingPacket&) {}                                 // world/player: life cycle
void HandleLoginPlayer(IncomingPacket&) {}                                  // world/player: life cycle
void HandleDeletePlayer(IncomingPacket&) {}                                 // world/player: life cycle
void QueueIncomingPacket(const ConnectionId&, const SquirrelObject&) {}     // world/player: script objects
