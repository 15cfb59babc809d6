// The handlers of received packets that the game world defines (in
// world/player): accounts, players and script objects. Each is called by
// the dispatch in its place. Frame loop thread only.
#pragma once

#include "script/binding/squirrel_object.h"

class IncomingPacket;
struct ConnectionId;

// Packets 0 (the connection closed) and 7: the player's logout is queued;
// for packet 0 (connectionClosed) the socket's waiting player creation is
// dropped too. Filled by world/player (life cycle).
void HandleLogout(const ConnectionId& connection, bool connectionClosed);
// After HandleLogout for packets 0 and 7: the socket leaves the logged-in
// accounts; for packet 0 (connectionClosed) its waiting account creation is
// dropped too. Filled by world/player (accounts).
void HandleAccountSessionEnd(const ConnectionId& connection, bool connectionClosed);
// Whether a request of the socket's client still waits for work done off
// the frame thread (a password check, a player login or deletion held for
// that player's writes, or an account or player creation waiting for its
// row). Until it is settled the dispatch keeps that client's later packets,
// in order. Filled by world/player (accounts).
bool HasRequestInFlight(int socket);
// The socket's client has gone (its close notice has arrived, perhaps behind
// packets still kept): its requests that wait are dropped and nothing is sent
// about them; a login's password check, a held login or deletion and the
// waiting creations go, and an account whose password is being hashed is
// still stored, unanswered, as a creation whose row is written would be.
// Filled by world/player (accounts).
void DropRequestsOfDepartedClient(int socket);
// Answers the requests whose work off the frame thread has finished; called
// at the start of each frame's dispatch. Filled by world/player (accounts).
void SettleFinishedRequests();
// Packet 3. Filled by world/player (accounts).
void HandleCreateAccount(IncomingPacket& packet);
// Packet 5. Filled by world/player (accounts).
void HandleLoginAccount(IncomingPacket& packet);
// Packet 8. Filled by world/player (life cycle).
void HandleCreatePlayer(IncomingPacket& packet);
// Packet 10: the name is read; a socket not logged in to an account is
// answered with packet 11, code 1. Filled by world/player (life cycle).
void HandleLoginPlayer(IncomingPacket& packet);
// Packet 14. Filled by world/player (life cycle).
void HandleDeletePlayer(IncomingPacket& packet);
// Packet 26 that carried a script instance: queued for the onRecv of the
// socket's player (also one on no map yet); from a socket without a player,
// logged and handed to the instance's onRecv at once. Filled by
// world/player (received script objects).
void QueueIncomingPacket(const ConnectionId& connection, const SquirrelObject& instance);
