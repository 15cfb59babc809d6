#include "world/map/server_map.h"

#include "world/map/world_directory.h"
#include "world/pawn/pawn_world.h"
#include "world/pawn/server_pawn.h"

#include "core/log.h"
#include "core/server_clock.h"
#include "object/class_directory.h"
#include "script/binding/script_function.h"
#include "script/binding/script_vm.h"
#include "script/binding/squirrel_error.h"
#include "script/script_errors.h"
#include "stream/packet.h"
#include "stream/packet_types.h"
#include "world/pawn/script_callback.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace {

using MapKey = std::pair<int, int>;

std::map<MapKey, ServerMap*>& Registry() {
  static std::map<MapKey, ServerMap*> registry;
  return registry;
}

double (*g_clock)() = &GetSecondsSinceStart;

// The script type code of a class, which every map property packet carries
// before the value.
constexpr std::uint32_t PROPERTY_CLASS_TYPE_CODE = 0x08004000;
constexpr std::uint32_t MAP_ENTERED_CAPACITY = 32;
// Packet 20: a u32 count, then records, within one frame.
constexpr std::uint32_t PAWN_RECORDS_PER_PACKET =
    (static_cast<std::uint32_t>(MAX_PACKET_SIZE) - PACKET_HEADER_SIZE - 4) / PAWN_RECORD_SIZE;

void SendToAllPlayers(Packet& packet) { GetPawnWorld().sendToAllPlayers(packet); }

// A static of a property class counts as set when it is non-zero.
bool StaticIsSet(const SquirrelObject& propertyClass, const char* name) {
  const SquirrelObject value = ScriptMember(propertyClass, name);
  return value.GetType() != OT_NULL && value.ToBool();
}

std::string MapTag(int mapId, int instanceId) {
  return " [MAP " + std::to_string(mapId) + ":" + std::to_string(instanceId) + "]";
}

SquirrelObject InstanceOf(const Pawn* pawn) { return pawn ? pawn->GetScriptInstance() : SquirrelObject(); }

Pawn* PlayerPawnOf(int socket) {
  const WorldDirectory& directory = GetWorldDirectory();
  return directory.playerPawn ? directory.playerPawn(socket) : nullptr;
}

// Calls a root script function with (pawn instance, map instance); a
// failure, a missing function included, is logged and changes nothing.
void NotifyScripts(const char* name, const SquirrelObject& pawn, const SquirrelObject& map) {
  try {
    SquirrelFunction<void> call(name);
    call(pawn, map);
  } catch (const SquirrelError& error) {
    LogScriptCallFailure(name, error.desc());
  }
}

// vokNeverUnload: absent or false lets an empty map unload; any other value
// (true, or a value of another type) keeps it.
bool MayUnload(const SquirrelObject& instance) {
  const SquirrelObject flag = ScriptMember(instance, "vokNeverUnload");
  return flag.GetType() == OT_NULL || (flag.GetType() == OT_BOOL && !flag.ToBool());
}

}  // namespace

void SetMapClock(double (*secondsSinceStart)()) {
  g_clock = secondsSinceStart ? secondsSinceStart : &GetSecondsSinceStart;
}

std::string ServerMap::Describe() const {
  return ScriptClassNameOf(GetScriptInstance()) + MapTag(GetMapID(), instanceID_);
}

int ServerMap::Release() {
  WriteProgramLog("Unloading Map " + Describe(), LOG_INFO, false);
  // However it is freed (its countdown, a script's vokFreeObject, the
  // shutdown), a released map is no longer found by its key.
  const auto found = Registry().find(MapKey{GetMapID(), instanceID_});
  if (found != Registry().end() && found->second == this) Registry().erase(found);
  return Map::Release();
}

int ServerMap::Load(const std::string& path) {
  loadState_ = MAP_LOAD_FAILED;
  std::string resolved;
  if (!FindGameFile(path, resolved)) return 1;
  loadState_ = MAP_LOADING;
  if (const int result = Map::Load(resolved); result != 0) {
    loadState_ = MAP_LOAD_FAILED;
    return result;
  }
  // A missing or broken pawn file leaves the map loaded without pawns.
  LoadPawns(PawnFilePath(resolved));
  loadState_ = MAP_LOADED;
  OnLoaded();
  return 0;
}

int ServerMap::LoadPawns(const std::string& path) {
  std::string resolved;
  return FindGameFile(path, resolved) ? Map::LoadPawns(resolved) : 1;
}

void ServerMap::StartUnloadCountdown() {
  unloadStart_ = g_clock();
  unloadPending_ = true;
  WriteProgramLog("Map " + Describe() + " has reached 0 players\nUnloading map in " +
                      std::to_string(static_cast<int>(UNLOAD_DELAY_SECONDS)) + " seconds...",
                  LOG_INFO, false);
}

void ServerMap::StopUnloadCountdown() {
  unloadStart_ = 0.0;
  unloadPending_ = false;
}

int ServerMap::AddPlayer(int socket) {
  if (loadState_ != MAP_LOADED) return 0;
  if (Map::AddPlayer(socket) != 0) return 1;
  StopUnloadCountdown();
  Pawn* pawn = PlayerPawnOf(socket);
  PlayerOnMapPacket entered(socket, *this, pawn);
  SendToAllPlayers(entered);
  SendPawnsToSocket(socket);
  const PawnWorld& world = GetPawnWorld();
  WritePlayerLog("Adding player " + world.playerName(socket) + " [PID " + world.playerKey(socket) + "] to Map " +
                 Describe());
  NotifyScripts("vokPlayerEnteredMap", InstanceOf(pawn), GetScriptInstance());
  return 0;
}

PlayerOnMapPacket::PlayerOnMapPacket(int socket, const Map& map, const Pawn* pawn)
    : PlayerOnMapPacket(socket, map.GetMapID(), map, pawn) {}

PlayerOnMapPacket::PlayerOnMapPacket(int socket, int mapId, const Map& map, const Pawn* pawn)
    : Packet(PACKET_PLAYER_ON_MAP, MAP_ENTERED_CAPACITY) {
  WriteU16(static_cast<std::uint16_t>(socket));
  WriteU16(static_cast<std::uint16_t>(mapId));
  WriteU64(map.GetUniversalID());
  WriteU16(static_cast<std::uint16_t>(pawn ? pawn->GetPosition().x : 0));
  WriteU16(static_cast<std::uint16_t>(pawn ? pawn->GetPosition().y : 0));
}

int ServerMap::SendToPlayers(Packet& packet, int exceptSocket) const {
  GetPawnWorld().sendToPlayers(GetPlayerList(), exceptSocket, packet);
  return 0;
}

namespace {

// Packet 20: the count, then the records of count pawns (one frame's worth
// at most).
struct PawnsAddedPacket : Packet {
  PawnsAddedPacket(const ServerPawn* const* pawns, std::size_t count)
      : Packet(PACKET_PAWNS_ADDED, static_cast<std::uint32_t>(PACKET_HEADER_SIZE + 4 + count * PAWN_RECORD_SIZE)) {
    WriteU32(static_cast<std::uint32_t>(count));
    for (std::size_t i = 0; i < count; ++i) pawns[i]->WritePawnRecord(*this);
  }
};

// Packet 20 of the given pawns, as many frames as their records need.
void SendPawnRecords(const std::vector<const ServerPawn*>& pawns, int socket) {
  for (std::size_t first = 0; first < pawns.size(); first += PAWN_RECORDS_PER_PACKET) {
    const std::size_t count = std::min<std::size_t>(PAWN_RECORDS_PER_PACKET, pawns.size() - first);
    PawnsAddedPacket packet(pawns.data() + first, count);
    GetPawnWorld().sendToPlayer(socket, packet);
  }
}

}  // namespace

int ServerMap::SendPawnsToSocket(int socket) const {
  if (GetPawns().empty()) return 0;
  // Looked up once for both passes; a pawn not found stays null.
  std::vector<std::pair<std::uint64_t, const ServerPawn*>> found;
  std::vector<const ServerPawn*> visible;
  for (std::uint64_t id : GetPawns()) {
    const ServerPawn* pawn = FindServerPawn(id);
    found.emplace_back(id, pawn);
    if (!pawn) {
      WriteProgramLog("Failed to fetch pawn " + std::to_string(id) + " for synchronization on socket " +
                          std::to_string(socket),
                      LOG_WARNING, false);
    } else if (!pawn->IsServerOnly()) {
      visible.push_back(pawn);
    }
  }
  SendPawnRecords(visible, socket);
  const Pawn* own = PlayerPawnOf(socket);
  for (const auto& [id, pawn] : found) {
    if (!pawn) {
      WriteProgramLog("Failed to fetch pawn " + std::to_string(id) + " for regional property synchronization on socket " +
                          std::to_string(socket),
                      LOG_WARNING, false);
    } else if (!pawn->IsServerOnly() && pawn != own) {
      pawn->SendStateToSocket(socket);
    }
  }
  return 0;
}

void ServerMap::AssignPawn(Pawn& pawn) {
  if (auto* serverPawn = dynamic_cast<ServerPawn*>(&pawn)) serverPawn->SetInstanceID(instanceID_);
  Map::AssignPawn(pawn);
}

int ServerMap::AddPawn(Pawn* pawn) {
  if (!pawn) return 1;
  if (const int result = Map::AddPawn(pawn); result != 0) return result;
  auto* serverPawn = dynamic_cast<ServerPawn*>(pawn);
  if (!serverPawn || serverPawn->IsServerOnly()) return 0;
  const ServerPawn* const added = serverPawn;
  PawnsAddedPacket packet(&added, 1);
  SendToPlayers(packet, -1);
  serverPawn->SendStateToMap(true);
  return 0;
}

int ServerMap::RemovePawn(Pawn* pawn) {
  auto* serverPawn = dynamic_cast<ServerPawn*>(pawn);
  if (!serverPawn || !HoldsPawn(*serverPawn)) return 1;
  Packet packet(PACKET_PAWNS_REMOVED, PACKET_HEADER_SIZE + 8);
  packet.WriteU64(serverPawn->GetUniversalID());
  SendToPlayers(packet, -1);
  Map::RemovePawn(serverPawn);
  serverPawn->SetInstanceID(PUBLIC_INSTANCE);
  return 0;
}

void ServerMap::UnassignPawn(Pawn& pawn) {
  auto* serverPawn = dynamic_cast<ServerPawn*>(&pawn);
  if (!serverPawn) {
    Map::UnassignPawn(pawn);
    return;
  }
  // None is not the player's map to store; the persistence flag is cleared
  // for this store alone, not for the callbacks of the player's leaving
  // that follow (a property set or an item given there is the player's).
  const bool persistent = serverPawn->IsPersistent();
  serverPawn->SetPersistent(false);
  Map::UnassignPawn(pawn);
  serverPawn->SetPersistent(persistent);
}

void ServerMap::OnPropertyChanged(int id, SquirrelObject propertyClass, SquirrelObject value) {
  if (propertyClass.GetType() != OT_CLASS) return;
  const bool global = StaticIsSet(propertyClass, "global");
  const bool toMap = !StaticIsSet(propertyClass, "regional") && StaticIsSet(propertyClass, "private");
  if (!global && !toMap) return;
  Packet packet(PACKET_PROPERTY_UPDATE, DEFAULT_SAVER_CAPACITY);
  packet.WriteU64(GetUniversalID());
  packet.WriteU32(static_cast<std::uint32_t>(id));
  packet.WriteU32(PROPERTY_CLASS_TYPE_CODE);
  packet.WriteTaggedValue(value);
  if (global) {
    SendToAllPlayers(packet);
  } else {
    SendToPlayers(packet, -1);
  }
}

int ServerMap::RemovePlayer(int socket) {
  if (Pawn* pawn = PlayerPawnOf(socket)) {
    NotifyScripts("vokPlayerLeavingMap", pawn->GetScriptInstance(), GetScriptInstance());
  }
  const int result = Map::RemovePlayer(socket);
  if (GetPlayers().empty() && MayUnload(GetScriptInstance())) StartUnloadCountdown();
  return result;
}

ServerMap* ServerMap::FindMap(int mapId, int instanceId) {
  auto found = Registry().find({mapId, instanceId});
  return found == Registry().end() ? nullptr : found->second;
}

int ServerMap::InsertMap(ServerMap* map) {
  if (!map) return 1;
  return Registry().emplace(MapKey{map->GetMapID(), map->GetInstanceID()}, map).second ? 0 : 1;
}

ServerMap* ServerMap::CreateMap(const SquirrelObject& mapClass, int instanceId) {
  const std::string className = ScriptClassNameOf(mapClass);
  WriteProgramLog("Creating map " + className + MapTag(SubtypeIdOf(mapClass), instanceId), LOG_INFO, false);
  if (mapClass.GetType() != OT_CLASS) return nullptr;
  SquirrelObject instance = CreateScriptObject(mapClass);
  ServerMap* map = GetInstance<ServerMap>(instance);
  if (!map) return nullptr;
  // The instance id is set before the files are read, so every pawn the
  // pawn file places is announced with the right instance.
  map->SetInstanceID(instanceId);
  const std::string filename = map->GetFilename();
  if (map->Load(filename) != 0) {
    WriteProgramLog("Failed to load map " + className + ", filename: " + filename, LOG_ERROR, false);
    // The map holds its own instance; dropping that reference lets the VM
    // collect the abandoned copy instead of keeping it to the end.
    map->DetachScriptInstance().Reset();
    return nullptr;
  }
  RegisterObject(map, NewServerUniversalID());
  InsertMap(map);
  return map;
}

ServerMap* ServerMap::GetOrCreateMapByID(int mapId, int instanceId) {
  const WorldDirectory& directory = GetWorldDirectory();
  // An id without a class still logs the creation line, of the null class
  // (its name, and -1 for its id), and creates nothing.
  const SquirrelObject mapClass = directory.mapClass ? directory.mapClass(mapId) : SquirrelObject();
  return CreateMap(mapClass, instanceId);
}

SquirrelObject ServerMap::GetMapScriptObject(int mapId, int instanceId) {
  ServerMap* map = FindMap(mapId, instanceId);
  return map ? map->GetScriptInstance() : SquirrelObject();
}

int ServerMap::Init(const std::optional<std::vector<SquirrelObject>>& mapClasses) {
  if (!mapClasses) return 1;
  std::vector<SquirrelObject> ordered = *mapClasses;
  std::stable_sort(ordered.begin(), ordered.end(), [](const SquirrelObject& a, const SquirrelObject& b) {
    return SubtypeIdOf(a) < SubtypeIdOf(b);
  });
  for (const SquirrelObject& mapClass : ordered) {
    const SquirrelObject flag = ScriptMember(mapClass, "vokLoadOnInit");
    if (flag.GetType() != OT_BOOL || !flag.ToBool()) continue;
    if (!CreateMap(mapClass, PUBLIC_INSTANCE)) return 1;
  }
  return 0;
}

void ServerMap::Tick() {
  // The due keys are taken first: a map's unload runs scripts, which may
  // create or look up other maps while the registry is walked.
  std::vector<MapKey> due;
  const double now = g_clock();
  for (const auto& [key, map] : Registry()) {
    if (map->unloadPending_ && now - map->unloadStart_ > UNLOAD_DELAY_SECONDS) due.push_back(key);
  }
  for (const MapKey& key : due) {
    auto found = Registry().find(key);
    if (found == Registry().end()) continue;
    ServerMap* map = found->second;
    Registry().erase(found);
    // Freed, not only released: a server that keeps making instances would
    // otherwise hold every one it ever unloaded until it stops.
    FreeObject(map, true);
  }
  FlushPawnReleases();
}

void ServerMap::UnloadAll() {
  std::vector<ServerMap*> maps;
  for (const auto& entry : Registry()) maps.push_back(entry.second);
  for (ServerMap* map : maps) FreeObject(map, true);
  Registry().clear();
}

std::size_t ServerMap::RegisteredMapCount() { return Registry().size(); }
