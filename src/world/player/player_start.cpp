// Putting a player's pawn on a map, and the life cycle's script functions
// vokPlayerLogin, vokPlayerLogout and vokPlayerStart.
#include "world/player/player_life_cycle.h"

#include <mutex>

#include "core/log.h"
#include "core/text_util.h"
#include "object/class_directory.h"
#include "platform/console.h"
#include "script/binding/binding.h"
#include "script/script_errors.h"
#include "stream/packet.h"
#include "stream/packet_types.h"
#include "world/map/server_map.h"
#include "world/map/world_directory.h"
#include "world/pawn/server_pawn.h"
#include "world/player/player_database.h"
#include "world/player/players.h"

namespace {

constexpr int MAP_ENTRY_COLOUR = 9;
constexpr int NORMAL_COLOUR = 7;
constexpr std::uint32_t PLAYER_PACKET_CAPACITY = 64;


void AnnounceMapEntry(const std::string& name, int mapId) {
  std::lock_guard<std::recursive_mutex> lock(platform::ConsoleMutex());
  platform::SetConsoleColour(MAP_ENTRY_COLOUR);
  platform::WriteConsoleLine("Player " + name + " added to map " + std::to_string(mapId));
  platform::SetConsoleColour(NORMAL_COLOUR);
}

// The instance a player given alone starts in: the script's choice for the
// class of its stored map, 0 when there is no class or the call fails.
int InstanceForMap(const ServerPawn& pawn, int mapId) {
  const WorldDirectory& directory = GetWorldDirectory();
  const SquirrelObject mapClass = directory.mapClass ? directory.mapClass(mapId) : SquirrelObject();
  if (mapClass.GetType() != OT_CLASS) return PUBLIC_INSTANCE;
  try {
    SquirrelFunction<int> choose("vokGetInstanceIDForMap");
    return static_cast<int>(choose(pawn.GetScriptInstance(), mapClass));
  } catch (const SquirrelError& error) {
    LogScriptCallFailure("vokGetInstanceIDForMap", error.desc());
    return PUBLIC_INSTANCE;
  }
}

// The pawn named by vokPlayerStart's first argument: a server pawn instance,
// or the socket of a registered player.
ServerPawn* StartPawnArgument(const StackArgs& args) {
  if (args.TypeAt(2) == OT_INTEGER) {
    const Player* player = Player::Find(static_cast<int>(args.IntAt(2)));
    const Pawn* pawn = player ? Player::GetPawn(*player) : nullptr;
    return pawn ? FindServerPawn(pawn->GetUniversalID()) : nullptr;
  }
  const auto* pawn = static_cast<const Pawn*>(args.InstanceAt(2, TypeTagOf<Pawn>()));
  return pawn ? FindServerPawn(pawn->GetUniversalID()) : nullptr;
}

// The place vokPlayerStart's arguments give: a vokPos, or integers x and y;
// false when they give none.
bool PlaceArgument(const StackArgs& args, Position& place) {
  if (const auto* at = static_cast<const Position*>(args.InstanceAt(5, TypeTagOf<Position>()))) {
    place.x = at->x;
    place.y = at->y;
    return true;
  }
  if (args.TypeAt(5) == OT_INTEGER && args.TypeAt(6) == OT_INTEGER) {
    place.x = static_cast<int>(args.IntAt(5));
    place.y = static_cast<int>(args.IntAt(6));
    return true;
  }
  return false;
}

// Where the player starts: the stored map and position, changed by the
// optional arguments (map class, instance id, vokPos or x and y). True when
// the arguments gave the position.
bool ApplyStartArguments(const StackArgs& args, const ServerPawn& pawn, int& mapId, int& instanceId,
                         Position& position) {
  if (args.Count() == 2) {
    instanceId = InstanceForMap(pawn, mapId);
    return false;
  }
  if (args.TypeAt(3) == OT_CLASS) {
    mapId = SubtypeIdOf(SquirrelObject(args.ObjectAt(3)));
  }
  if (args.InRange(4)) instanceId = static_cast<int>(args.IntAt(4));
  return PlaceArgument(args, position);
}

// Whether the arguments name the map (a class) and the place, so that
// nothing stored is used.
bool GivesMapAndPlace(const StackArgs& args) {
  Position place;
  return args.TypeAt(3) == OT_CLASS && PlaceArgument(args, place);
}

// A stored position off its stored map (a row written as -1, -1 next to a
// map by an older server) would put the pawn where it can never move.
bool StoredPlaceIsOffTheMap(const ServerPlayer& player, int mapId, int instanceId, Position position) {
  const Map* map = mapId >= 0 ? FindOrCreateServerMap(mapId, instanceId) : nullptr;
  if (!map || map->IsOutOfBounds(position) == 0) return false;
  WriteProgramLog("Warning: The stored position " + std::to_string(position.x) + "," + std::to_string(position.y) +
                      " of player " + player.GetName() + " [PID " + player.GetKey() + "] is off its map " +
                      std::to_string(mapId) + "; it starts as a player never placed",
                  LOG_WARNING, false);
  return true;
}

// vokPlayerStart(player [, map class [, instance [, vokPos | x, y]]]): 0 when
// the pawn was put on a map, else 1.
int PlayerStart(HSQUIRRELVM v) {
  const StackArgs args(v);
  if (args.Count() < 2) return 1;
  ServerPawn* pawn = StartPawnArgument(args);
  const ServerPlayer* player = pawn ? GetServerPlayer(pawn->GetPlayerSocket()) : nullptr;
  if (!player) return 1;
  // The stored place must be the last one written, not one still queued;
  // a call that names the map and the place uses none of it, and does not
  // wait.
  if (!GivesMapAndPlace(args) && !AwaitPlayerWrites(KeyNumber(player->GetKey()))) return 1;
  const DBresultPtr stored = SelectPlayerPosition(player->GetKey());
  if (!HasRow(stored)) {
    WriteProgramLog("Error: Failed to find player " + player->GetName() + " having key " + player->GetKey() +
                        " in the database",
                    LOG_ERROR, false);
    return 1;
  }
  int mapId = stored->GetInt(0, 0);
  Position position;
  position.x = stored->GetInt(0, 1);
  position.y = stored->GetInt(0, 2);
  int instanceId = PUBLIC_INSTANCE;
  const bool placeGiven = ApplyStartArguments(args, *pawn, mapId, instanceId, position);
  if (!placeGiven && StoredPlaceIsOffTheMap(*player, mapId, instanceId, position)) return 1;
  return PutPlayerOnMapAt(pawn, mapId, instanceId, position);
}

// vokPlayerLogin(socket, name): the login code; 1 for a name that is not a
// string.
int ScriptPlayerLogin(int socket, SquirrelObject name) {
  if (name.GetType() != OT_STRING) return PLAYER_LOGIN_ERROR;
  ProcessQueuedLogoutsOf(socket);
  return LoginPlayer(CurrentConnection(socket), name.ToString());
}

void ScriptPlayerLogout(int socket) { LogoutPlayer(CurrentConnection(socket)); }

}  // namespace

void SendPlayersToNewPlayer(const ServerPlayer& newcomer) {
  for (const auto& entry : Player::All()) {
    const Player& other = *entry.second;
    if (&other == &newcomer) continue;
    const Pawn* pawn = Player::GetPawn(other);
    if (!pawn) continue;
    Packet info(PACKET_PLAYER_INFO, PLAYER_PACKET_CAPACITY);
    WritePlayerInfo(other, info);
    newcomer.Send(info);
    // A player not yet on a map is announced by its packet 16 when it
    // enters one.
    if (const Map* map = GetPawnMap(*pawn)) {
      // The id the map gave the pawn on entering: reading it from the map's
      // script class would cost a lookup per player, thousands on one map.
      PlayerOnMapPacket onMap(other.GetSocket(), pawn->GetMapID(), *map, pawn);
      newcomer.Send(onMap);
    }
    if (const ServerPawn* serverPawn = FindServerPawn(pawn->GetUniversalID())) {
      serverPawn->SendGlobalPropertiesToSocket(newcomer.GetSocket());
    }
  }
}

int PutPlayerOnMap(ServerPawn* pawn, int mapId, int instanceId, int x, int y) {
  if (mapId < 0 || !pawn) return 1;
  Map* map = FindOrCreateServerMap(mapId, instanceId);
  if (!map) return 1;
  // A map refuses a pawn that another map still lists.
  if (Map* current = GetPawnMap(*pawn)) current->RemovePawn(pawn);
  ServerPlayer* player = GetServerPlayer(pawn->GetPlayerSocket());
  // The instance comes first: the map's own packets for the pawn name it.
  pawn->SetInstanceID(instanceId);
  pawn->SetPosition(x, y);
  if (player) SendPlayersToNewPlayer(*player);
  if (map->AddPawn(pawn) != 0) {
    WriteProgramLog("Error: Failed to add player pawn " + pawn->GetDescription() + " to map " +
                        std::to_string(mapId),
                    LOG_ERROR, false);
    return 1;
  }
  if (player) player->MarkStoodOnMap();
  pawn->SendStateToSocket(pawn->GetPlayerSocket());
  AnnounceMapEntry(player ? player->GetName() : std::string(), mapId);
  pawn->CallOnInitialized();
  return 0;
}

int PutPlayerOnMapAt(ServerPawn* pawn, int mapId, int instanceId, const Position& position) {
  return PutPlayerOnMap(pawn, mapId, instanceId, position.x, position.y);
}

void RegisterPlayerLifeCycleScriptAPI() {
  RegisterGlobalNative(&ScriptPlayerLogin, "vokPlayerLogin");
  RegisterGlobalNative(&ScriptPlayerLogout, "vokPlayerLogout");
  RegisterGlobalNative(&PlayerStart, "vokPlayerStart");
  BindConstant(static_cast<int>(vokRESERVE_SUCCESS), "vokRESERVE_SUCCESS");
  BindConstant(static_cast<int>(vokRESERVE_FAILED), "vokRESERVE_FAILED");
  BindConstant(static_cast<int>(vokRESERVE_UNAVAILABLE), "vokRESERVE_UNAVAILABLE");
  BindConstant(static_cast<int>(vokRESERVE_RESTRICTED), "vokRESERVE_RESTRICTED");
}
