// The player life cycle: a client logged in to an account creates players
// (packet 8, answered by 9), deletes them (14, no answer) and logs one in
// (10, answered by 11). Login makes the player live: a pawn of the script
// class "Player" and a ServerPlayer under the client's socket (players.h).
// The script then puts the pawn on a map with vokPlayerStart. A logout
// (packet 7, a closed connection or the script's vokPlayerLogout) is queued
// and carried out after the frame's packets: the position is written, the
// pawn leaves its map and the player is removed.
//
// A creation is confirmed as for accounts: the INSERT runs on the database
// thread, and once the writer says it is done CheckPendingPlayerCreations
// confirms the row (or answers the failure), settling at most one creation a
// frame and giving up after ten seconds. One creation waits per socket and
// per name, names compared as the table check compares them (letter case
// ignored).
//
// One socket holds one live player and one player key is live on one socket
// only; a live player cannot be deleted. A socket's queued logout is carried
// out before its next player login or deletion, so "logout, login" sent in
// one frame logs the new player in after the old one has left; so is the
// queued logout of a player's old connection when it logs in again on a new
// one.
//
// A login or deletion reads the player's rows, which must hold what its last
// session wrote, and the frame thread never waits for the disk: a packet 10
// or 14 whose player still has writes in flight is held (the socket counts
// as having a request in flight, so the dispatch keeps its later packets),
// and SettleHeldPlayerRequests carries it out at the start of a later
// frame's dispatch, once the writer has run those writes; after
// PLAYER_HELD_REQUEST_TIMEOUT_SECONDS it is refused as a failed read (code
// 1 for a login, nothing for a deletion). A held request whose client has
// gone is dropped. The script calls (vokPlayerLogin, vokPlayerStart) must
// answer within the call: they wait for the writes, bounded
// (AwaitPlayerWrites).
//
// Game thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include "net/connection_identity.h"
#include "object/geometry.h"
#include "world/player/pending_creation.h"

class IncomingPacket;
class Pawn;
class ServerPawn;
class ServerPlayer;

// The codes of packet 9 and the results of CheckPlayerNameReservation
// (scripts see 0 to 3 as the PlayerNameReserveType constants).
enum PlayerNameReserveType : std::uint8_t {
  vokRESERVE_SUCCESS = 0,
  // Also: not logged in, a creation of this socket still waits, or the
  // insert failed.
  vokRESERVE_FAILED = 1,
  vokRESERVE_UNAVAILABLE = 2,  // also: another socket is creating this name
  vokRESERVE_RESTRICTED = 3,   // also: an empty name
};
constexpr std::uint8_t PLAYER_CREATE_TIMED_OUT = 5;

// The codes of packet 11 and of LoginPlayer.
enum PlayerLoginResult : int {
  PLAYER_LOGIN_OK = 0,
  // A failed query, no pawn or record, a socket without an account login,
  // a socket that already has a player, or a player live elsewhere.
  PLAYER_LOGIN_ERROR = 1,
  PLAYER_LOGIN_NAME_INVALID = 2,
  PLAYER_LOGIN_NOT_FOUND = 3,
};

constexpr double PLAYER_CREATION_TIMEOUT_SECONDS = 10.0;
// A login or deletion held for its player's writes is refused after this.
constexpr double PLAYER_HELD_REQUEST_TIMEOUT_SECONDS = 10.0;

struct QueuedLogout {
  int socket = -1;
  ConnectionId connection;  // the client whose player leaves
};

extern PendingCreations PendingPlayerCreations;
extern std::deque<QueuedLogout> LogoutQueue;

// Packet 8.
void CreatePlayer(IncomingPacket& packet);
// Settles at most one waiting creation; called each frame while any waits.
void CheckPendingPlayerCreations();
// Whether a new player may take name (matched letter case ignored).
PlayerNameReserveType CheckPlayerNameReservation(const std::string& name);
// Logs the player of the socket's account (account 0 when the socket has
// none) in on the connection; a PlayerLoginResult. Packet 11 is sent here on
// success only.
int LoginPlayer(const ConnectionId& connection, const std::string& name);
void SendPlayerLoginResult(int code, const ConnectionId& connection);
// Packet 14 (held while the player's writes are in flight).
void DeletePlayer(IncomingPacket& packet);
// Calls the script's onPlayerLogout(socket) and queues the logout of the
// connection's player.
void LogoutPlayer(const ConnectionId& connection);
// Carries out the socket's queued logouts now, in their order (before the
// socket's next login or deletion).
void ProcessQueuedLogoutsOf(int socket);
// Carries out every queued logout, oldest first: packet 13 to each client
// that is still there.
void ProcessLogoutQueue();

// Whether a login or deletion of the socket's client is held for its
// player's writes.
bool HasHeldPlayerRequest(int socket);
// Carries out (or refuses, past the time limit) each held request whose
// player's writes are done; drops those whose client has gone. Never waits.
void SettleHeldPlayerRequests();
// Forgets every held request (tests).
void DropHeldPlayerRequests();

// The pawn on map (map id, instance) at (x, y): taken off the map it stands
// on first, the other players sent to its client, added, its own state sent
// and its onInitialized called. 0 done; 1 for no pawn, a map id below 0, a
// map that cannot be had or a refused add.
int PutPlayerOnMap(ServerPawn* pawn, int mapId, int instanceId, int x, int y);
int PutPlayerOnMapAt(ServerPawn* pawn, int mapId, int instanceId, const Position& position);
// Packets 15 and 16 and the global properties of every other player, to the
// newcomer's client.
void SendPlayersToNewPlayer(const ServerPlayer& newcomer);

// vokPlayerLogin, vokPlayerLogout, vokPlayerStart and the
// PlayerNameReserveType constants.
void RegisterPlayerLifeCycleScriptAPI();

// The loader of a player's items at login (the inventory module's
// LoadPlayerInventory); nothing is loaded until one is installed, null
// uninstalls it.
void SetPlayerInventoryLoader(int (*load)(ServerPawn& pawn, const std::string& playerKey));

// The clock that stamps and times out creations and held requests, in
// milliseconds; a steady clock by default. Tests point it elsewhere; null
// restores the default.
void SetPlayerCreationClock(std::int64_t (*nowMs)());
