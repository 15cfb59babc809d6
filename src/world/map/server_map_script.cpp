// vokMap and vokGetOrCreateMap as scripts see them, and the answers the
// rest of the world asks of the map registry.
#include "world/map/server_map.h"

#include "world/pawn/server_pawn.h"

#include "core/log.h"
#include "object/class_directory.h"
#include "script/binding/binding.h"
#include "script/class_registry.h"
#include "stream/packet.h"
#include "stream/packet_types.h"

namespace {

Pawn* PawnArgument(const StackArgs& args, SQInteger i) {
  return static_cast<Pawn*>(args.InstanceAt(i, TypeTagOf<Pawn>()));
}

// (pawn, map class or map id, instance id [, create]); null for anything it
// cannot answer.
SquirrelObject GetOrCreateMap(HSQUIRRELVM v) {
  StackArgs args(v);
  if (args.Count() < 4) {
    WriteProgramLog("Error: Map::vokGetOrCreateMap expects at least three parameters", LOG_ERROR, false);
    return SquirrelObject();
  }
  int mapId = -1;
  if (args.TypeAt(3) == OT_CLASS) {
    mapId = SubtypeIdOf(SquirrelObject(args.ObjectAt(3)));
  } else if (args.TypeAt(3) == OT_INTEGER) {
    mapId = static_cast<int>(args.IntAt(3));
  } else {
    WriteProgramLog("Error: Invalid parameters specified for ServerMap::vokGetOrCreateMap", LOG_ERROR, false);
    return SquirrelObject();
  }
  const int instanceId = args.TypeAt(4) == OT_INTEGER ? static_cast<int>(args.IntAt(4)) : 0;
  // A fifth argument that is not a bool counts as false.
  const bool create = args.Count() < 5 || (args.TypeAt(5) == OT_BOOL && args.BoolAt(5));
  if (!args.InstanceAt(2, TypeTagOf<ServerPawn>())) return SquirrelObject();
  ServerMap* map = ServerMap::FindMap(mapId, instanceId);
  if (!map && create) map = ServerMap::GetOrCreateMapByID(mapId, instanceId);
  return map ? map->GetScriptInstance() : SquirrelObject();
}

// (pawn, instance id): the pawn goes to the map's exit in that instance.
int Exit(HSQUIRRELVM v) {
  StackArgs args(v);
  Pawn* pawn = PawnArgument(args, 2);
  if (!pawn) return 1;
  Map& self = GetSelf<Map>(v);
  const int instanceId = args.TypeAt(3) == OT_INTEGER ? static_cast<int>(args.IntAt(3)) : 0;
  return self.TransferPawn(pawn, self.GetExitMapID(), instanceId, self.GetExitPosition());
}

// (instance): the instance as one tagged value to every player of the map.
int SendRegional(HSQUIRRELVM v) {
  StackArgs args(v);
  if (args.TypeAt(2) != OT_INSTANCE) return 1;
  const SquirrelObject instance(args.ObjectAt(2));
  Packet packet(PACKET_SCRIPT_OBJECT, DEFAULT_SAVER_CAPACITY);
  packet.WriteTaggedValue(instance);
  GetSelf<ServerMap>(v).SendToPlayers(packet, -1);
  return 0;
}

}  // namespace

void ServerMap::RegisterScriptClass() {
  Map::RegisterScriptAPI();
  RegisterGlobalNative(&GetOrCreateMap, "vokGetOrCreateMap");
  ClassDef<ServerMap> def("vokMap", "Map_Base");
  def.AddMethod(&Exit, "vokExit").AddMethod(&SendRegional, "vokSendRegional");
}

Map* FindOrCreateServerMap(int mapId, int instanceId) {
  ServerMap* map = ServerMap::FindMap(mapId, instanceId);
  return map ? map : ServerMap::GetOrCreateMapByID(mapId, instanceId);
}

NativeObject* FindServerMapObject(int mapId, int instanceId) { return ServerMap::FindMap(mapId, instanceId); }

void SendToServerMapPlayers(int mapId, int instanceId, Packet& packet, int exceptSocket) {
  if (const ServerMap* map = ServerMap::FindMap(mapId, instanceId)) map->SendToPlayers(packet, exceptSocket);
}

SquirrelObject GetMapClass(int mapId) {
  return GetNativeSubclass("vokMap", mapId);
}

std::optional<std::vector<SquirrelObject>> RecordedMapClasses() {
  const NativeClassInfo* record = GetNativeClassInfo("vokMap");
  if (!record) return std::nullopt;
  std::vector<SquirrelObject> classes;
  for (const auto& entry : record->subclasses) classes.push_back(entry.second);
  return classes;
}
