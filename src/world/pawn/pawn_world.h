// What pawns ask of the modules above them: the maps they stand on, the
// players that own them and the inventory items they hold. Pawns sit at the
// bottom of the game world (maps hold pawns, players and items build on
// them), so these answers are installed from above with SetPawnWorld when
// the server wires its world; until then, and in tests that install
// nothing, no pawn has a map, no player is registered and no item is known.
//
// Every entry may be left null in what is installed; a null entry answers
// as if nothing existed. Game thread only.
#pragma once

#include "script/binding/squirrel_object.h"

#include <cstdint>
#include <string>
#include <vector>

class NativeObject;
class Packet;

struct PawnWorld {
  // ---- maps ----
  // The registered map instance of (map id, instance id), or none.
  NativeObject* (*findMap)(int mapId, int instanceId);
  // Sends the packet to every player of that map instance in ascending
  // socket order except exceptSocket (-1 for none); nothing when the map is
  // not registered.
  void (*sendToMap)(int mapId, int instanceId, Packet& packet, int exceptSocket);

  // ---- players ----
  // Sends the packet to the client of the player of that socket (to the
  // socket itself while no players module is installed).
  void (*sendToPlayer)(int socket, Packet& packet);
  // Sends the packet to every registered player, in ascending socket order.
  void (*sendToAllPlayers)(Packet& packet);
  // Sends the packet once to the clients of the players of these sockets,
  // in their order, except exceptSocket (-1 for none); as sendToPlayer to
  // each (to the sockets themselves while no players module is installed).
  void (*sendToPlayers)(const std::vector<int>& sockets, int exceptSocket, Packet& packet);
  // Whether a player is registered under the socket.
  bool (*isPlayerRegistered)(int socket);
  // The registered player's name, "" for none.
  std::string (*playerName)(int socket);
  // The player's key in player.db (its row's `key` as text), "" for none.
  std::string (*playerKey)(int socket);
  // A persistent property of the player's pawn changed: store it.
  void (*savePlayerProperty)(int socket, int propertyId, const SquirrelObject& propertyClass,
                             const SquirrelObject& value);
  // The player's pawn moved to (x, y): counted, every tenth move stored.
  void (*countPlayerMove)(int socket, int x, int y);
  // The player's pawn was put on map id (or taken off, -1): store it.
  void (*savePlayerMap)(int socket, int mapId);

  // ---- inventory items ----
  // An item learns which pawn holds it (0 for none).
  void (*setItemOwner)(NativeObject* item, std::uint64_t ownerId);
  // The universal id of the pawn that holds the item (0 for none, and for
  // what is no item).
  std::uint64_t (*itemOwner)(const NativeObject* item);
  // The item a script names for addItem: an integer (the subtype of an
  // item class) or a class makes a new registered item, an item instance
  // gives the item it holds; none for anything else.
  NativeObject* (*itemForScript)(const SquirrelObject& value);
  // The registered item of that universal id, or none (also when the id
  // names an object that is not an item).
  NativeObject* (*findItem)(std::uint64_t id);
  // The item as a script instance names it (an instance of an item class),
  // or none.
  NativeObject* (*itemOfInstance)(const SquirrelObject& instance);
  // A persistent item was given to the pawn of a registered player whose
  // key is playerKey: store it (or move its row to that player).
  void (*storeItem)(NativeObject* item, const std::string& playerKey);
  // A persistent stored item left its player's pawn for good (deleted):
  // remove its rows.
  void (*deleteStoredItem)(NativeObject* item);
  // A persistent stored item was taken from its player's pawn, or given to
  // a pawn of no player, but lives on (dropped, in a chest): its row no
  // longer names a player.
  void (*releaseStoredItem)(NativeObject* item);
};

// Installs the answers; entries left null answer as if nothing existed.
void SetPawnWorld(const PawnWorld& world);
const PawnWorld& GetPawnWorld();
