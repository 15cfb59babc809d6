// What the lower layers of the game world ask of the players, as plain
// functions for their hook tables (world/pawn/pawn_world.h and
// world/map/world_directory.h), and the two fills that install all of them
// the way the server wires its world. Game thread only.
#pragma once

#include <string>
#include <vector>

#include "script/binding/squirrel_object.h"

class Packet;
class Pawn;
struct PawnWorld;
struct WorldDirectory;

// ---- for PawnWorld ----
void SendPacketToAllPlayers(Packet& packet);
void SendPacketToPlayer(int socket, Packet& packet);
void SendPacketToPlayers(const std::vector<int>& sockets, int exceptSocket, Packet& packet);
bool IsPlayerRegistered(int socket);
std::string RegisteredPlayerName(int socket);
std::string RegisteredPlayerKey(int socket);
void SavePlayerProperty(int socket, int propertyId, const SquirrelObject& propertyClass, const SquirrelObject& value);
void CountPlayerMove(int socket, int x, int y);
// Writes the `map` column, with the pawn's position for a map id of 0 or
// more (ServerPlayer::SaveMap).
void SavePlayerMap(int socket, int mapId);

// ---- for WorldDirectory ----
// hasPlayer is IsPlayerRegistered.
Pawn* RegisteredPlayerPawn(int socket);

// Sets the player entries of the tables; the other entries stay as they are.
void FillPlayerAnswers(PawnWorld& world);
void FillPlayerAnswers(WorldDirectory& directory);
