// Map instances: creation and loading, players entering and leaving, the
// unload countdown on an injected clock, start-up loading and the unload of
// every map, through the real engine.
#include "support/world_fixture.h"

#include "world/map/server_map.h"
#include "world/map/world_directory.h"
#include "world/pawn/pawn_world.h"

#include "core/path_cache.h"
#include "net/packet_queue.h"
#include "stream/packet.h"
#include "support/outgoing_packets.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

double g_now = 0.0;
double TestClock() { return g_now; }
// Every player logged in: sockets 3 and 8.
void SendToAllPlayers(Packet& packet) {
  for (int socket : {3, 8}) packet.Send(socket);
}


class ServerMapTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    g_now = 0.0;
    SetMapClock(&TestClock);
    folder_ = "/tmp/vok_server_map_" + std::to_string(getpid());
    std::remove((folder_ + ".map").c_str());
    WriteTileFile(folder_ + ".map");
    BALANCED({ ServerMap::RegisterScriptClass(); });
    WorldDirectory directory = GetWorldDirectory();
    directory.findOrCreateMap = &FindOrCreateServerMap;
    SetWorldDirectory(directory);
    PawnWorld world{};
    world.findMap = &FindServerMapObject;
    world.sendToMap = &SendToServerMapPlayers;
    SetPawnWorld(world);
    const std::string script =
        "class Meadow extends vokMap { static __sid = 11; static __name = \"Meadow\"; static s_strFilename = \"" + folder_ + ".map\"; }"
        "class Void extends vokMap { static __sid = 12; static __name = \"Void\"; static s_strFilename = \"" + folder_ + ".missing\"; }"
        "class Hero extends vokCreature { static __sid = 6; }"
        "class Keep extends Meadow { static __sid = 16; vokNeverUnload = 1; }"
        "class Let extends Meadow { static __sid = 17; vokNeverUnload = false; }"
        "entered <- []; left <- [];"
        "function seen(pawn, map) { return pawn instanceof Pawn && map instanceof Meadow; }"
        "function vokPlayerEnteredMap(pawn, map) { entered.append(seen(pawn, map)); }"
        "function vokPlayerLeavingMap(pawn, map) { left.append(seen(pawn, map)); }";
    Run(script.c_str());
  }
  void TearDown() override {
    ServerMap::UnloadAll();
    SetMapClock(nullptr);
    PacketQueue::FreeAll();
    std::remove((folder_ + ".map").c_str());
    WorldTest::TearDown();
  }

  // A rows x columns map of Floor tiles (tile id 1), Floor border, whose
  // exit leads to map 11 at (1, 1).
  static void WriteTileFile(const std::string& path, std::uint8_t rows = 2, std::uint8_t columns = 2) {
    std::vector<unsigned char> bytes = {0, 1, 0, 1, 0, rows, 0, columns, 1};
    bytes.insert(bytes.end(), static_cast<std::size_t>(rows) * columns, 1);
    bytes.insert(bytes.end(), {1, 0, 11, 0, 1, 0, 1});
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  SquirrelObject Class(const char* name) { return ScriptVM::GetRootTable().GetValue(name); }
  ServerMap* Create(const char* name, int instance) { return ServerMap::CreateMap(Class(name), instance); }
  // A player's pawn seated under socket.
  Pawn* Player(int socket) {
    Pawn* pawn = Place(nullptr, "Hero", 0, 0);
    SeatPlayer(socket, pawn);
    return pawn;
  }
  int ScriptCount(const char* array) { return static_cast<int>(Class(array).Len()); }

  std::string folder_;
};

TEST_F(ServerMapTest, CreatesLoadedInstancesUnderTheirOwnKeys) {
  ServerMap* open = Create("Meadow", 0);
  ServerMap* second = Create("Meadow", 5);
  ASSERT_NE(open, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(open, second);
  EXPECT_TRUE(LogContains("Creating map Meadow [MAP 11:5]"));
  struct Case {
    ServerMap* map;
    int instance;
  } const cases[] = {{open, 0}, {second, 5}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.map->GetLoadState(), MAP_LOADED);
    EXPECT_EQ(c.map->GetInstanceID(), c.instance);
    EXPECT_EQ(c.map->GetRows(), 2);
    EXPECT_TRUE(c.map->GetPawns().empty());  // no pawn file: loaded without pawns
    EXPECT_NE(c.map->GetUniversalID(), 0u);
    EXPECT_EQ(ServerMap::FindMap(11, c.instance), c.map);
    EXPECT_TRUE(ServerMap::GetMapScriptObject(11, c.instance).SameHandle(c.map->GetScriptInstance()));
  }
  EXPECT_EQ(ServerMap::FindMap(11, 1), nullptr);
  EXPECT_EQ(ServerMap::GetMapScriptObject(11, 1).GetType(), OT_NULL);
  EXPECT_EQ(ServerMap::InsertMap(second), 1);  // the key is taken
  EXPECT_EQ(ServerMap::RegisteredMapCount(), 2u);
}

TEST_F(ServerMapTest, MapWithoutItsTileFileIsNotCreated) {
  EXPECT_EQ(Create("Void", 0), nullptr);
  EXPECT_TRUE(LogContains("Failed to load map Void, filename: " + folder_ + ".missing"));
  EXPECT_EQ(ServerMap::FindMap(12, 0), nullptr);
  EXPECT_EQ(ServerMap::CreateMap(SquirrelObject(), 0), nullptr);
}

TEST_F(ServerMapTest, AFileNamedWithBackslashesIsFoundByItsLastComponent) {
  const std::string game = folder_ + "_game";
  // Also when an assertion ends the test: the cache is emptied, so that later
  // tests look on disk, and the folder goes.
  struct CleanUp {
    std::string game, none;
    ~CleanUp() {
      PathCache::Build(none);
      std::filesystem::remove_all(game);
    }
  } cleanUp{game, folder_ + ".none"};
  std::filesystem::create_directories(game + "/maps/town");
  WriteTileFile(game + "/maps/town/hall.map", 3, 2);
  ASSERT_GT(PathCache::Build(game), 0);
  Run("class Hall extends vokMap { static __sid = 18; static __name = \"Hall\";"
      "  static s_strFilename = \"maps\\\\town\\\\hall.map\"; }");
  ServerMap* hall = Create("Hall", 0);
  ASSERT_NE(hall, nullptr);
  EXPECT_EQ(hall->GetRows(), 3);
  EXPECT_EQ(hall->GetColumns(), 2);
}

TEST_F(ServerMapTest, PlayersEnterOnlyLoadedMapsAndScriptsHearOfIt) {
  ServerMap* map = Create("Meadow", 0);
  ASSERT_NE(map, nullptr);
  Player(3);
  EXPECT_EQ(map->AddPlayer(3), 0);
  EXPECT_EQ(map->AddPlayer(3), 1);  // already there
  EXPECT_EQ(map->GetPlayers().count(3), 1u);
  EXPECT_EQ(ScriptCount("entered"), 1);
  map->RemovePlayer(3);
  EXPECT_EQ(ScriptCount("left"), 1);
  EXPECT_TRUE(Run("return entered[0] && left[0];").ToBool());  // (pawn, map) both times

  ServerMap unloaded;  // never loaded: refused quietly
  EXPECT_EQ(unloaded.AddPlayer(3), 0);
  EXPECT_TRUE(unloaded.GetPlayers().empty());
  EXPECT_EQ(ScriptCount("entered"), 1);

  Run("vokPlayerEnteredMap = null;");
  EXPECT_EQ(map->AddPlayer(3), 0);
  EXPECT_TRUE(LogContains("Error: Call to script function vokPlayerEnteredMap() failed: "));
  EXPECT_EQ(map->GetPlayers().count(3), 1u);
}

// Each step sets the clock, then enters, leaves or ticks; after it the map is
// still registered or not.
TEST_F(ServerMapTest, UnloadCountdownOnTheServerClock) {
  enum Action { ENTER, LEAVE, TICK };
  struct Step {
    double at;
    Action action;
    bool registered;
  };
  struct Case {
    const char* what;
    const char* mapClass;
    int mapId;
    std::vector<Step> steps;
  } const cases[] = {
      {"left empty", "Meadow", 11,
       {{10, ENTER, true}, {100, LEAVE, true}, {400.0, TICK, true}, {400.01, TICK, false}}},
      {"back in time, then gone again", "Meadow", 11,
       {{10, ENTER, true}, {100, LEAVE, true}, {350, ENTER, true}, {401, TICK, true}, {360, LEAVE, true},
        {660, TICK, true}, {660.5, TICK, false}}},
      {"never entered", "Meadow", 11, {{1000, TICK, true}}},
      {"never unload set to an integer", "Keep", 16, {{10, ENTER, true}, {20, LEAVE, true}, {900, TICK, true}}},
      {"never unload false", "Let", 17, {{10, ENTER, true}, {20, LEAVE, true}, {321, TICK, false}}},
  };
  for (const Case& c : cases) {
    g_now = 0.0;
    ServerMap* map = Create(c.mapClass, 0);
    ASSERT_NE(map, nullptr) << c.what;
    Player(4);
    for (const Step& step : c.steps) {
      g_now = step.at;
      if (step.action == ENTER) map->AddPlayer(4);
      if (step.action == LEAVE) map->RemovePlayer(4);
      if (step.action == TICK) ServerMap::Tick();
      EXPECT_EQ(ServerMap::FindMap(c.mapId, 0) == map, step.registered) << c.what << " at " << step.at;
    }
    ServerMap::UnloadAll();
  }
  EXPECT_TRUE(LogContains("Map Meadow [MAP 11:0] has reached 0 players\nUnloading map in 300 seconds..."));
  EXPECT_TRUE(LogContains("Unloading Map Meadow [MAP 11:0]"));
}

TEST_F(ServerMapTest, AnUnloadedInstanceIsCreatedAfresh) {
  ServerMap* first = Create("Meadow", 2);
  const std::uint64_t firstId = first->GetUniversalID();
  Player(4);
  first->AddPlayer(4);
  first->RemovePlayer(4);
  g_now = 301;
  ServerMap::Tick();  // frees the map: `first` is gone
  EXPECT_EQ(ServerMap::FindMap(11, 2), nullptr);
  EXPECT_EQ(FindObject(firstId), nullptr);
  ServerMap* again = Create("Meadow", 2);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(ServerMap::FindMap(11, 2), again);
  EXPECT_NE(again->GetUniversalID(), firstId);
}

std::size_t ResidentBytes() {
  long pages = 0;
  long resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// A server that makes private instances for ever: each one unloaded leaves
// the map registry and the object registry with its pawns, its map is not
// unloaded a second time at shutdown, and memory stays flat.
TEST_F(ServerMapTest, UnloadedInstancesLeaveNothingBehind) {
  constexpr int INSTANCES = 1000;
  constexpr int WARM_UP = 100;
  WriteTileFile(folder_ + ".big", 64, 64);  // about 100 KiB of cells a map
  Run(("class Big extends Meadow { static __sid = 18; static __name = \"Big\"; static s_strFilename = \"" + folder_ +
       ".big\"; }"
       "testRecordTile(18, Big);")
          .c_str());
  Expose("hero", Player(4));
  const std::size_t objects = RegisteredObjectCount();
  [[maybe_unused]] std::size_t residentAfterWarmUp = 0;
  for (int instance = 1; instance <= INSTANCES + WARM_UP; ++instance) {
    // The script makes the instance and puts a creature on it.
    Run(("local map = vokGetOrCreateMap(hero, Big, " + std::to_string(instance) + ");"
         "map.vokPawnAdd(Hero, vokPos(3, 3));")
            .c_str());
    ServerMap* map = ServerMap::FindMap(18, instance);
    ASSERT_NE(map, nullptr) << instance;
    ASSERT_EQ(map->GetPawns().size(), 1u);
    map->AddPlayer(4);
    map->RemovePlayer(4);
    g_now += UNLOAD_DELAY_SECONDS + 1;
    ServerMap::Tick();
    EXPECT_EQ(ServerMap::FindMap(18, instance), nullptr);
    PacketQueue::FreeAll();
    if (instance == WARM_UP) residentAfterWarmUp = ResidentBytes();
  }
  EXPECT_EQ(RegisteredObjectCount(), objects) << "the maps and their creatures are gone";
  EXPECT_EQ(ServerMap::RegisteredMapCount(), 0u);
#if !defined(__SANITIZE_ADDRESS__)
  // The sanitizer holds freed memory back on purpose; elsewhere a kept map
  // would cost about 100 MiB over the run.
  EXPECT_LT(ResidentBytes(), residentAfterWarmUp + 16u * 1024 * 1024);
#endif
  ServerMap::UnloadAll();
  EXPECT_EQ(CountInLog("Unloading Map Big"), INSTANCES + WARM_UP) << "once each, none again at the end";
  std::remove((folder_ + ".big").c_str());
}

TEST_F(ServerMapTest, StartLoadsTheFlaggedClasses) {
  Run("class Town extends Meadow { static __sid = 14; static __name = \"Town\"; static vokLoadOnInit = true; }"
      "class Wild extends Meadow { static __sid = 13; static vokLoadOnInit = 1; }");
  using Classes = std::vector<SquirrelObject>;
  EXPECT_EQ(ServerMap::Init(Classes{Class("Town"), Class("Meadow"), Class("Wild")}), 0);
  EXPECT_NE(ServerMap::FindMap(14, 0), nullptr);
  EXPECT_EQ(ServerMap::FindMap(13, 0), nullptr);  // only the bool true counts
  EXPECT_EQ(ServerMap::FindMap(11, 0), nullptr);
  EXPECT_EQ(ServerMap::RegisteredMapCount(), 1u);

  Run("class Broken extends Void { static __sid = 15; static vokLoadOnInit = true; }");
  EXPECT_EQ(ServerMap::Init(Classes{Class("Broken")}), 1);
  // This VM declared no native class vokMap: there is no record to start from.
  EXPECT_EQ(ServerMap::Init(RecordedMapClasses()), 1);
  EXPECT_EQ(ServerMap::Init(Classes{}), 0);

  ServerMap::UnloadAll();
  EXPECT_EQ(ServerMap::RegisteredMapCount(), 0u);
  EXPECT_TRUE(LogContains("Unloading Map Town [MAP 14:0]"));
}

TEST_F(ServerMapTest, ScriptsGetOrCreateInstances) {
  Run("orc <- testCreatePawn(Hero);"
      "testRecordTile(11, Meadow); testRecordTile(12, Void);"  // the map classes by id
      "class Late extends Meadow { }");  // Meadow's ids, inherited as by a class defined after the start
  constexpr int NONE = 99;  // no map is found
  struct Case {
    const char* call;
    int instance;  // of the map found
    const char* logged;
  } const cases[] = {
      {"vokGetOrCreateMap(orc, Meadow)", NONE, "Error: Map::vokGetOrCreateMap expects at least three parameters"},
      {"vokGetOrCreateMap(orc, \"Meadow\", 0)", NONE,
       "Error: Invalid parameters specified for ServerMap::vokGetOrCreateMap"},
      {"vokGetOrCreateMap(5, Meadow, 3)", NONE, nullptr},
      {"vokGetOrCreateMap(orc, 11, 3, false)", NONE, nullptr},
      {"vokGetOrCreateMap(orc, 12, 0)", NONE, "Failed to load map Void"},
      // An id without a class: the creation line of the null class.
      {"vokGetOrCreateMap(orc, 13, 2)", NONE, "Creating map null [MAP -1:2]"},
      {"vokGetOrCreateMap(orc, Late, 3)", NONE, nullptr},  // not taken for Meadow
      {"vokGetOrCreateMap(orc, Meadow, 3)", 3, "Creating map Meadow [MAP 11:3]"},
      {"vokGetOrCreateMap(orc, 11, 3, \"no\")", 3, nullptr},  // registered: create does not matter
      {"vokGetOrCreateMap(orc, Meadow, -1)", -1, "Creating map Meadow [MAP 11:-1]"},
  };
  for (const Case& c : cases) {
    const SquirrelObject map = Run((std::string("return ") + c.call + ";").c_str());
    EXPECT_EQ(map.GetType() == OT_INSTANCE, c.instance != NONE) << c.call;
    if (c.instance != NONE) {
      EXPECT_TRUE(map.SameHandle(ServerMap::GetMapScriptObject(11, c.instance))) << c.call;
    }
    if (c.logged) {
      EXPECT_TRUE(LogContains(c.logged)) << c.call;
    }
  }
  EXPECT_FALSE(LogContains("4294967295"));
  EXPECT_EQ(ServerMap::FindMap(11, 4), nullptr);
  EXPECT_EQ(ServerMap::RegisteredMapCount(), 2u);
  ServerMap::FindMap(11, -1)->Release();
  EXPECT_TRUE(LogContains("Unloading Map Meadow [MAP 11:-1]"));
  Run("orc <- null;");  // the VM outlives no native pawn
}

TEST_F(ServerMapTest, ExitLeadsToTheExitMapInTheGivenInstance) {
  ServerMap* map = Create("Meadow", 0);
  ASSERT_NE(map, nullptr);
  Pawn* pawn = Place(nullptr, "Hero", 0, 0);
  ASSERT_EQ(map->AddPawn(pawn), 0);
  Run("testRecordTile(11, Meadow);");  // the map class of id 11
  Expose("meadow", map);
  Expose("orc", pawn);
  EXPECT_EQ(Run("return meadow.vokExit(5, 4);").ToInteger(), 1);
  EXPECT_EQ(ErrorOf("meadow.vokExit.call(orc, orc, 4);"), "Invalid Instance Type");
  EXPECT_EQ(ErrorOf("meadow.vokSendRegional.call(orc, orc);"), "Invalid Instance Type");
  EXPECT_EQ(Run("return meadow.vokExit(orc, 4);").ToInteger(), 0);
  ServerMap* exit = ServerMap::FindMap(11, 4);
  ASSERT_NE(exit, nullptr);
  EXPECT_TRUE(exit->HoldsPawn(*pawn));
  EXPECT_FALSE(map->HoldsPawn(*pawn));
  EXPECT_EQ(Point(pawn->GetPosition().x, pawn->GetPosition().y), Point(1, 1));
  Run("orc <- null; meadow <- null;");
}

TEST_F(ServerMapTest, EnteringIsAnnouncedToEveryPlayer) {
  PawnWorld world = GetPawnWorld();
  world.sendToAllPlayers = &SendToAllPlayers;
  SetPawnWorld(world);
  ServerMap* map = Create("Meadow", 0);
  ASSERT_NE(map, nullptr);
  Player(3)->SetPosition(1, 258);
  TakeOutgoing();
  ASSERT_EQ(map->AddPlayer(3), 0);
  Bytes payload = {0, 3, 0, 11};
  const Bytes id = U64(map->GetUniversalID());
  payload.insert(payload.end(), id.begin(), id.end());
  payload.insert(payload.end(), {0, 1, 1, 2});
  EXPECT_EQ(TakeOutgoing(), (std::vector<QueuedPacket>{{3, Frame(16, payload)}, {8, Frame(16, payload)}}));
}

// Map properties by the statics of their class; the map's own players are 3
// and 5, every player logged in is 3 and 8.
TEST_F(ServerMapTest, PropertyChangesReachTheirScope) {
  PawnWorld world = GetPawnWorld();
  world.sendToAllPlayers = &SendToAllPlayers;
  SetPawnWorld(world);
  ServerMap* map = Create("Meadow", 0);
  ASSERT_NE(map, nullptr);
  Player(3);
  Player(5);
  map->AddPlayer(3);
  map->AddPlayer(5);
  Run("class Everyone { static global = true; }"
      "class Mine { static private = 1; }"
      "class Near { static regional = true; static private = true; }"
      "class Shown { static regional = true; static global = false; }"
      "class Plain {}");
  struct Case {
    const char* propertyClass;
    std::vector<int> sockets;
  } const cases[] = {
      {"Everyone", {3, 8}}, {"Mine", {3, 5}}, {"Near", {}}, {"Shown", {}}, {"Plain", {}},
  };
  const SquirrelObject value = Run("return 70000;");
  Bytes payload = U64(map->GetUniversalID());
  payload.insert(payload.end(), {0, 0, 0, 42, 0x08, 0x00, 0x40, 0x00});
  const Bytes tagged = Tagged(value);
  payload.insert(payload.end(), tagged.begin(), tagged.end());
  for (const Case& c : cases) {
    TakeOutgoing();
    map->OnPropertyChanged(42, Class(c.propertyClass), value);
    std::vector<QueuedPacket> expected;
    for (int socket : c.sockets) expected.push_back({socket, Frame(17, payload)});
    EXPECT_EQ(TakeOutgoing(), expected) << c.propertyClass;
  }
  map->OnPropertyChanged(42, SquirrelObject(), value);  // no property class
  EXPECT_TRUE(TakeOutgoing().empty());
}

TEST_F(ServerMapTest, RegionalInstancesGoToTheMapsPlayers) {
  ServerMap* map = Create("Meadow", 0);
  ASSERT_NE(map, nullptr);
  Player(3);
  map->AddPlayer(3);
  Expose("meadow", map);
  Run("class Note { text = \"hi\"; } note <- Note();");
  TakeOutgoing();
  EXPECT_EQ(Run("return meadow.vokSendRegional(5);").ToInteger(), 1);
  EXPECT_TRUE(TakeOutgoing().empty());
  EXPECT_EQ(Run("return meadow.vokSendRegional(note);").ToInteger(), 0);
  EXPECT_EQ(TakeOutgoing(), (std::vector<QueuedPacket>{{3, Frame(26, Tagged(Class("note")))}}));
  Run("meadow <- null; note <- null;");
}

// Pawns entering and leaving a map with players 3 and 5 on it: the map's
// players hear of each one (its record, then its state except to its own
// player), a server-only widget stays unannounced, and a player entering is
// sent every pawn its client may see.
TEST_F(ServerMapTest, PawnsAreAnnouncedToTheMapsPlayers) {
  ServerMap* map = Create("Meadow", 0);
  ASSERT_NE(map, nullptr);
  Run("class Sign extends vokWidget { static __sid = 2; static s_bServerOnly = true; }"
      "instances <- [];"
      "class Arrival extends vokCreature { static __sid = 8;"
      "  function OnAddedToMap() { ::instances.append(vokGetMap()); } }");
  Player(3);
  Player(5);
  map->AddPlayer(3);
  map->AddPlayer(5);
  TakeOutgoing();

  Pawn* a = Place(nullptr, "Arrival", 1, 0);
  ASSERT_EQ(map->AddPawn(a), 0);
  std::vector<QueuedPacket> sent = TakeOutgoing();
  ASSERT_EQ(sent.size(), 2u + 2 * 3);
  const Bytes record = Frame(20, [&] {
    Bytes payload = {0, 0, 0, 1};
    const Bytes id = U64(a->GetUniversalID());
    payload.insert(payload.end(), id.begin(), id.end());
    payload.insert(payload.end(), {0, 0, 0, 0, 8, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0});
    return payload;
  }());
  EXPECT_EQ(sent[0], (QueuedPacket{3, record}));
  EXPECT_EQ(sent[1], (QueuedPacket{5, record}));
  EXPECT_EQ(sent[2].bytes[2], 25);
  EXPECT_TRUE(Run("return instances[0];").SameHandle(map->GetScriptInstance()));  // found while it arrives

  Pawn* sign = Place(nullptr, "Sign", 0, 1);
  ASSERT_EQ(map->AddPawn(sign), 0);
  EXPECT_TRUE(TakeOutgoing().empty());
  Pawn* c = Place(nullptr, "Hero", 1, 1);
  map->AddPawn(c);
  TakeOutgoing();

  // A newcomer: one packet 20 with A and C (the sign left out), then the
  // state of each of them (packet 16 goes to every player, none here).
  Player(8);
  ASSERT_EQ(map->AddPlayer(8), 0);
  std::vector<QueuedPacket> toNewcomer;
  for (const QueuedPacket& packet : TakeOutgoing()) {
    if (packet.socket == 8) toNewcomer.push_back(packet);
  }
  ASSERT_EQ(toNewcomer.size(), 1u + 2 * 3);  // 20, then 25/24/21 twice
  EXPECT_EQ(toNewcomer[0].bytes[2], 20);
  EXPECT_EQ(Bytes(toNewcomer[0].bytes.begin() + 3, toNewcomer[0].bytes.begin() + 7), (Bytes{0, 0, 0, 2}));
  // No players module here: the player's name and key are empty.
  EXPECT_NE(PlayerLog().find("Adding player  [PID ] to Map Meadow [MAP 11:0]"), std::string::npos);

  // Leaving: packet 19 to every player of the map, the pawn's own included.
  ASSERT_EQ(map->RemovePawn(c), 0);
  const Bytes removed = Frame(19, U64(c->GetUniversalID()));
  EXPECT_EQ(TakeOutgoing(), (std::vector<QueuedPacket>{{3, removed}, {5, removed}, {8, removed}}));
  EXPECT_EQ(c->GetMapID(), NO_MAP_ID);
  EXPECT_EQ(map->RemovePawn(c), 1);  // not on this map any more
  EXPECT_TRUE(TakeOutgoing().empty());
  Run("instances <- null;");  // the VM outlives no native map
}

// A map with more pawns than one frame can describe splits its packet 20.
TEST_F(ServerMapTest, ManyPawnsAreSentInSeveralFrames) {
  ServerMap* map = Create("Meadow", 0);
  ASSERT_NE(map, nullptr);
  const int pawns = 2731 + 9;  // one frame holds 2730 records
  for (int i = 0; i < pawns; ++i) map->AddPawn(Place(nullptr, "Hero", 0, 0));
  Player(3);
  TakeOutgoing();
  map->AddPlayer(3);
  std::vector<std::uint32_t> counts;
  for (const QueuedPacket& packet : TakeOutgoing()) {
    if (packet.bytes[2] != 20) continue;
    EXPECT_EQ(packet.bytes.size(), (static_cast<std::size_t>(packet.bytes[0]) << 8 | packet.bytes[1]));
    counts.push_back(static_cast<std::uint32_t>(packet.bytes[3]) << 24 | packet.bytes[4] << 16 | packet.bytes[5] << 8 |
                     packet.bytes[6]);
  }
  EXPECT_EQ(counts, (std::vector<std::uint32_t>{2730, 10}));
}

}  // namespace
