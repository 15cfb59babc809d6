/*
 * Holds the one installed PawnWorld and fills each null entry with a fallback before storing it,
 * so callers of GetPawnWorld can call any entry without a null check. The fallbacks answer as if
 * nothing existed: no map, no player, no item, empty text, zero owner, and stores or sends that do
 * nothing. sendToPlayer and sendToPlayers are the exceptions: they send straight to the raw
 * sockets. g_world starts from an empty world, so lookups already answer before SetPawnWorld runs.
 */
#include "world/pawn/pawn_world.h"

#include "stream/packet.h"

namespace {

NativeObject* NoMap(int, int) { return nullptr; }
void NoMapPlayers(int, int, Packet&, int) {}
void SendToSocket(int socket, Packet& packet) { packet.Send(socket); }
// The packet goes out once to one recipient list; for sockets {3, 5, 7} with exceptSocket 5 it
// reaches 3 and 7.
void SendToSockets(const std::vector<int>& sockets, int exceptSocket, Packet& packet) {
  PacketRecipients recipients;
  for (int socket : sockets) {
    if (socket != exceptSocket) recipients.AddSocket(socket);
  }
  packet.Send(std::move(recipients));
}
void NoPlayers(Packet&) {}
bool NoPlayer(int) { return false; }
std::string NoText(int) { return std::string(); }
void NoPropertySave(int, int, const SquirrelObject&, const SquirrelObject&) {}
void NoMoveCount(int, int, int) {}
void NoMapSave(int, int) {}
void NoOwner(NativeObject*, std::uint64_t) {}
std::uint64_t NoItemOwner(const NativeObject*) { return 0; }
NativeObject* NoItemForScript(const SquirrelObject&) { return nullptr; }
NativeObject* NoItem(std::uint64_t) { return nullptr; }
void NoItemStore(NativeObject*, const std::string&) {}
void NoItemChange(NativeObject*) {}

// Taken by value, so the caller's struct stays unchanged; entries already set are kept as given.
PawnWorld WithDefaults(PawnWorld world) {
  if (!world.findMap) world.findMap = &NoMap;
  if (!world.sendToMap) world.sendToMap = &NoMapPlayers;
  if (!world.sendToPlayer) world.sendToPlayer = &SendToSocket;
  if (!world.sendToAllPlayers) world.sendToAllPlayers = &NoPlayers;
  if (!world.sendToPlayers) world.sendToPlayers = &SendToSockets;
  if (!world.isPlayerRegistered) world.isPlayerRegistered = &NoPlayer;
  if (!world.playerName) world.playerName = &NoText;
  if (!world.playerKey) world.playerKey = &NoText;
  if (!world.savePlayerProperty) world.savePlayerProperty = &NoPropertySave;
  if (!world.countPlayerMove) world.countPlayerMove = &NoMoveCount;
  if (!world.savePlayerMap) world.savePlayerMap = &NoMapSave;
  if (!world.setItemOwner) world.setItemOwner = &NoOwner;
  if (!world.itemOwner) world.itemOwner = &NoItemOwner;
  if (!world.itemForScript) world.itemForScript = &NoItemForScript;
  if (!world.findItem) world.findItem = &NoItem;
  if (!world.itemOfInstance) world.itemOfInstance = &NoItemForScript;
  if (!world.storeItem) world.storeItem = &NoItemStore;
  if (!world.deleteStoredItem) world.deleteStoredItem = &NoItemChange;
  if (!world.releaseStoredItem) world.releaseStoredItem = &NoItemChange;
  return world;
}

PawnWorld g_world = WithDefaults(PawnWorld{});

}  // namespace

// Each install replaces the whole world: an entry left null here falls back again, even if an
// earlier install set it.
void SetPawnWorld(const PawnWorld& world) { g_world = WithDefaults(world); }
const PawnWorld& GetPawnWorld() { return g_world; }
