/*
 * Bridges the hook tables of the pawn and map layers to the player registry. FillPlayerAnswers
 * installs these functions as the tables' entries. Name and pawn lookups go through Player::Find,
 * while key, property, move and map calls need GetServerPlayer. A socket with no player gives an
 * empty string or null, or does nothing.
 */
#include "world/player/player_world.h"

#include "world/map/world_directory.h"
#include "world/pawn/pawn_world.h"
#include "world/player/players.h"

void SendPacketToAllPlayers(Packet& packet) { SendToAllPlayers(packet); }

void SendPacketToPlayer(int socket, Packet& packet) { SendToPlayer(socket, packet); }

void SendPacketToPlayers(const std::vector<int>& sockets, int exceptSocket, Packet& packet) {
  SendToPlayers(sockets, exceptSocket, packet);
}

bool IsPlayerRegistered(int socket) { return Player::Find(socket) != nullptr; }

std::string RegisteredPlayerName(int socket) {
  const Player* player = Player::Find(socket);
  return player ? player->GetName() : std::string();
}

// Only a ServerPlayer has a key, so a registered plain Player yields "" just as an unregistered
// socket does.
std::string RegisteredPlayerKey(int socket) {
  const ServerPlayer* player = GetServerPlayer(socket);
  return player ? player->GetKey() : std::string();
}

void SavePlayerProperty(int socket, int propertyId, const SquirrelObject& propertyClass, const SquirrelObject& value) {
  if (ServerPlayer* player = GetServerPlayer(socket)) player->SavePersistentProperty(propertyId, propertyClass, value);
}

// Counting here may write the position, as ServerPlayer::CountMove saves once the count reaches
// MOVES_PER_POSITION_SAVE.
void CountPlayerMove(int socket, int x, int y) {
  if (ServerPlayer* player = GetServerPlayer(socket)) player->CountMove(x, y);
}

void SavePlayerMap(int socket, int mapId) {
  if (ServerPlayer* player = GetServerPlayer(socket)) player->SaveMap(mapId);
}

Pawn* RegisteredPlayerPawn(int socket) {
  const Player* player = Player::Find(socket);
  return player ? Player::GetPawn(*player) : nullptr;
}

void FillPlayerAnswers(PawnWorld& world) {
  world.sendToPlayer = &SendPacketToPlayer;
  world.sendToAllPlayers = &SendPacketToAllPlayers;
  world.sendToPlayers = &SendPacketToPlayers;
  world.isPlayerRegistered = &IsPlayerRegistered;
  world.playerName = &RegisteredPlayerName;
  world.playerKey = &RegisteredPlayerKey;
  world.savePlayerProperty = &SavePlayerProperty;
  world.countPlayerMove = &CountPlayerMove;
  world.savePlayerMap = &SavePlayerMap;
}

// hasPlayer shares IsPlayerRegistered, so a plain Player counts as present even though the saving
// hooks skip it.
void FillPlayerAnswers(WorldDirectory& directory) {
  directory.hasPlayer = &IsPlayerRegistered;
  directory.playerPawn = &RegisteredPlayerPawn;
}
