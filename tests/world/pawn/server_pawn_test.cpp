// Server pawns: what each change sends to whom (by map and by the scope
// statics of property and item classes), what a player's pawn stores, the
// pawn record and the sync by priority, through the real engine. The rest of
// the world is a small stand-in: map 7 (instance 0) holds the players of
// sockets 3 and 5; 3, 5 and 8 are logged in.
#include "support/world_fixture.h"

#include "world/pawn/inventory_iterator.h"
#include "world/pawn/pawn_world.h"
#include "world/pawn/server_pawn.h"

#include "net/packet_queue.h"
#include "object/class_directory.h"
#include "script/class_registry.h"
#include "stream/packet.h"
#include "stream/packet_types.h"
#include "support/outgoing_packets.h"
#include "support/throw_counter.h"

#include <set>
#include <string>
#include <vector>

namespace {

// An inventory item stand-in: enough for a pawn to hold, route and store.
struct TestItem : NativeObject {
  TestItem() : NativeObject(OBJECT_KIND_INVENTORY_ITEM) {}
  std::uint64_t owner = 0;
};

}  // namespace

VOK_BIND_CLASS_TYPE(TestItem, "testItem");

namespace {

const std::set<int> kMapPlayers = {3, 5};
const std::set<int> kLoggedIn = {3, 5, 8};
NativeObject* g_map = nullptr;
std::vector<std::string> g_stored;  // what the stand-in players and items were asked to store

void Store(const std::string& what) { g_stored.push_back(what); }

NativeObject* FindMap(int mapId, int instance) { return mapId == 7 && instance == 0 ? g_map : nullptr; }
void SendToMap(int mapId, int instance, Packet& packet, int except) {
  if (!FindMap(mapId, instance)) return;
  for (int socket : kMapPlayers) {
    if (socket != except) packet.Send(socket);
  }
}
void SendToAll(Packet& packet) {
  for (int socket : kLoggedIn) packet.Send(socket);
}
bool IsRegistered(int socket) { return kLoggedIn.count(socket) != 0; }
std::string Name(int socket) { return IsRegistered(socket) ? "player" + std::to_string(socket) : ""; }
std::string Key(int socket) { return IsRegistered(socket) ? std::to_string(socket * 100) : ""; }
void SaveProperty(int socket, int id, const SquirrelObject&, const SquirrelObject&) {
  Store("property " + std::to_string(id) + " of " + std::to_string(socket));
}
void CountMove(int socket, int x, int y) {
  Store("move " + std::to_string(x) + "," + std::to_string(y) + " of " + std::to_string(socket));
}
void SaveMap(int socket, int mapId) { Store("map " + std::to_string(mapId) + " of " + std::to_string(socket)); }
void SetOwner(NativeObject* item, std::uint64_t owner) { static_cast<TestItem*>(item)->owner = owner; }
std::uint64_t Owner(const NativeObject* item) {
  const auto* standIn = dynamic_cast<const TestItem*>(item);
  return standIn ? standIn->owner : 0;
}
NativeObject* ItemOfInstance(const SquirrelObject& instance) { return GetInstance<TestItem>(instance); }
NativeObject* FindItem(std::uint64_t id) {
  NativeObject* object = FindObject(id);
  return object && object->GetObjectKind() == OBJECT_KIND_INVENTORY_ITEM ? object : nullptr;
}
NativeObject* ItemForScript(const SquirrelObject& value) {
  if (value.GetType() != OT_CLASS) return ItemOfInstance(value);
  NativeObject* item = GetInstance<TestItem>(CreateScriptObject(value));
  if (item) RegisterObject(item, NewServerUniversalID());
  return item;
}
void StoreItem(NativeObject* item, const std::string& key) {
  Store("item " + std::to_string(item->GetUniversalID()) + " for " + key);
}
void DeleteItem(NativeObject* item) { Store("delete item " + std::to_string(item->GetUniversalID())); }
void ReleaseItem(NativeObject* item) { Store("release item " + std::to_string(item->GetUniversalID())); }

std::vector<int> Sockets(const std::vector<QueuedPacket>& packets) {
  std::vector<int> sockets;
  for (const QueuedPacket& packet : packets) sockets.push_back(packet.socket);
  return sockets;
}

// The packet types in order, one entry per frame.
std::vector<int> Types(const std::vector<QueuedPacket>& packets) {
  std::vector<int> types;
  for (const QueuedPacket& packet : packets) types.push_back(packet.bytes.size() > 2 ? packet.bytes[2] : -1);
  return types;
}

class ServerPawnTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    g_stored.clear();
    g_map = MakeMap("Field", 4, 4, false, "Floor");
    PawnWorld world{};
    world.findMap = &FindMap;
    world.sendToMap = &SendToMap;
    world.sendToAllPlayers = &SendToAll;
    world.isPlayerRegistered = &IsRegistered;
    world.playerName = &Name;
    world.playerKey = &Key;
    world.savePlayerProperty = &SaveProperty;
    world.countPlayerMove = &CountMove;
    world.savePlayerMap = &SaveMap;
    world.setItemOwner = &SetOwner;
    world.itemOwner = &Owner;
    world.itemForScript = &ItemForScript;
    world.findItem = &FindItem;
    world.itemOfInstance = &ItemOfInstance;
    world.storeItem = &StoreItem;
    world.deleteStoredItem = &DeleteItem;
    world.releaseStoredItem = &ReleaseItem;
    SetPawnWorld(world);
    BALANCED({ ClassDef<TestItem> item("testItem", "NativeObject_Base"); });
    Run("class Hero extends vokCreature { static __sid = 3; }"
        "class Sign extends vokWidget { static __sid = 2; static s_bServerOnly = true; }"
        "class Door extends vokPortal { static __sid = 1; }"
        "class Everyone extends vokProperty { static __cid = 100; static __sid = 1; static global = true; }"
        "class Near extends vokProperty { static __cid = 100; static __sid = 2; static regional = 1; }"
        "class Mine extends vokProperty { static __cid = 100; static __sid = 3; static private = true;"
        "  static persistent = true; }"
        "class Both extends vokProperty { static __cid = 100; static __sid = 4; static global = true;"
        "  static regional = true; }"
        "class Hidden extends vokProperty { static __cid = 100; static __sid = 5; }"
        "class Urgent extends vokProperty { static __cid = 100; static __sid = 6; static regional = true;"
        "  static s_iPriority = 9; }"
        "class Vague extends vokProperty { static __cid = 100; static __sid = 7; static regional = true;"
        "  static s_iPriority = \"high\"; }"
        "testRecordClass(Everyone); testRecordClass(Near); testRecordClass(Mine); testRecordClass(Both);"
        "testRecordClass(Hidden); testRecordClass(Urgent); testRecordClass(Vague);"
        "class Sword extends testItem { static __sid = 12; static regional = true; static persistent = true; }"
        "class Note extends testItem { static __sid = 13; static private = true; }");
    TakeOutgoing();
  }
  void TearDown() override {
    PacketQueue::FreeAll();
    SetPawnWorld(PawnWorld{});
    WorldTest::TearDown();
  }

  // A server pawn of the class on map 7 (without entering it), owned by
  // socket (0 for none).
  ServerPawn* OnMap(const char* className, int socket) {
    ServerPawn* pawn = CreateServerPawn(ScriptVM::GetRootTable().GetValue(className));
    if (!pawn) return nullptr;
    pawn->SetPlayerSocket(socket);
    pawn->SetMapID(7);
    pawn->SetPosition(1, 2);
    TakeOutgoing();
    g_stored.clear();
    return pawn;
  }
  TestItem* Item(const char* className) {
    return static_cast<TestItem*>(ItemForScript(ScriptVM::GetRootTable().GetValue(className)));
  }
  void SetProperty(NativeObject* object, int id, int value) {
    object->SetProperty(id, Run(("return " + std::to_string(value) + ";").c_str()));
  }
};

TEST_F(ServerPawnTest, PropertyChangesReachTheirScopeAndPersistForPlayers) {
  struct Case {
    const char* name;
    int property;
    int owner;
    std::vector<int> sockets;
    std::vector<std::string> stored;
  } const cases[] = {
      {"global: every player", 1, 0, {3, 5, 8}, {}},
      {"regional (non-zero): the map", 2, 0, {3, 5}, {}},
      {"private and persistent: the owner, stored", 3, 3, {3}, {"property 3 of 3"}},
      {"private of a pawn without a player: nobody, not stored", 3, 0, {}, {}},
      {"private of an unregistered owner: nobody", 3, 9, {}, {"property 3 of 9"}},
      {"global and regional: every player only", 4, 3, {3, 5, 8}, {}},
      {"no scope: nobody", 5, 3, {}, {}},
  };
  for (const Case& c : cases) {
    ServerPawn* pawn = OnMap("Hero", c.owner);
    SetProperty(pawn, c.property, 42);
    const std::vector<QueuedPacket> sent = TakeOutgoing();
    EXPECT_EQ(Sockets(sent), c.sockets) << c.name;
    EXPECT_EQ(g_stored, c.stored) << c.name;
    if (!sent.empty()) {
      const Bytes tagged = {0x05, 0x00, 0x00, 0x02, 0, 0, 0, 42};  // an integer, tagged
      EXPECT_EQ(sent[0].bytes, Frame(17, Join({U64(pawn->GetUniversalID()), {0, 0, 0, static_cast<std::uint8_t>(c.property)}, tagged})))
          << c.name;
    }
  }
  // While the saved state of a player loads, nothing is stored back.
  ServerPawn* loading = OnMap("Hero", 3);
  loading->SetPersistent(false);
  SetProperty(loading, 3, 7);
  EXPECT_EQ(Sockets(TakeOutgoing()), std::vector<int>{3});
  EXPECT_TRUE(g_stored.empty());
}

TEST_F(ServerPawnTest, StateChangesReachTheMapOnlyWhenTheyChange) {
  ServerPawn* pawn = OnMap("Hero", 3);
  const Bytes id = U64(pawn->GetUniversalID());
  pawn->SetVisibility(true);  // as it was
  pawn->SetState(0);
  pawn->SetLightRange(0);
  pawn->SetMoveType(0);
  EXPECT_TRUE(TakeOutgoing().empty());
  pawn->SetVisibility(false);
  pawn->SetState(258);
  pawn->SetLightRange(4);
  pawn->SetMoveType(70000);  // cut to its low 16 bits
  const std::vector<QueuedPacket> expected = {
      {3, Frame(25, Join({id, {0}}))},        {5, Frame(25, Join({id, {0}}))},
      {3, Frame(24, Join({id, {1, 2}}))},     {5, Frame(24, Join({id, {1, 2}}))},
      {3, Frame(21, Join({id, {0, 4}}))},     {5, Frame(21, Join({id, {0, 4}}))},
      {3, Frame(23, Join({id, {0x11, 0x70}}))}, {5, Frame(23, Join({id, {0x11, 0x70}}))},
  };
  EXPECT_EQ(TakeOutgoing(), expected);
  // The same position again still tells the map and counts a move.
  pawn->SetPosition(1, 2);
  EXPECT_EQ(TakeOutgoing(), (std::vector<QueuedPacket>{{3, Frame(22, Join({id, {0, 1, 0, 2}}))},
                                                       {5, Frame(22, Join({id, {0, 1, 0, 2}}))}}));
  EXPECT_EQ(g_stored, std::vector<std::string>{"move 1,2 of 3"});
  // A pawn on no registered map sends nothing; a pawn without a player
  // stores nothing.
  ServerPawn* stray = OnMap("Hero", 0);
  stray->SetMapID(9);
  stray->SetState(1);
  stray->SetPosition(2, 2);
  EXPECT_TRUE(TakeOutgoing().empty());
  EXPECT_TRUE(g_stored.empty());
}

TEST_F(ServerPawnTest, PositionChangesCallTheScriptWithAPosition) {
  Run("seen <- null; class Walker extends Hero { function onPositionChanged(p) { ::seen = p.x * 10 + p.y; } }");
  ServerPawn* pawn = OnMap("Walker", 0);
  pawn->SetPosition(4, 5);
  EXPECT_EQ(Run("return seen;").ToInteger(), 45);
}

TEST_F(ServerPawnTest, MapIdIsStoredForAPersistentPlayerPawn) {
  ServerPawn* pawn = OnMap("Hero", 5);
  pawn->SetMapID(3);
  pawn->SetPersistent(false);
  pawn->SetMapID(-1);
  EXPECT_EQ(g_stored, std::vector<std::string>{"map 3 of 5"});
}

TEST_F(ServerPawnTest, RecordHoldsTheVisibleStateInTwentyFourBytes) {
  ServerPawn* pawn = OnMap("Door", 0);
  pawn->SetVisibility(false);
  pawn->SetMoveType(2);
  pawn->SetLightRange(3);
  pawn->SetState(4);
  Packet packet(PACKET_PAWNS_ADDED, 64);
  pawn->WritePawnRecord(packet);
  ASSERT_EQ(packet.DataSize(), 3 + PAWN_RECORD_SIZE);
  const Bytes record(packet.Data() + 3, packet.Data() + packet.DataSize());
  EXPECT_EQ(record, Join({U64(pawn->GetUniversalID()), {1, 0, 0, 0, 1, 0, 1, 0, 2, 0, 0, 2, 0, 3, 0, 4}}));
}

TEST_F(ServerPawnTest, RecordsOfClassesTheRegistryNeverStampedCostNoException) {
  // The server's own id lookups, not the fixture's stand-ins.
  const ClassDirectory fixture = GetClassDirectory();
  ClassDirectory registry = fixture;
  registry.classIdOf = &GetClassId;
  registry.subtypeIdOf = &GetSubtypeId;
  SetClassDirectory(registry);
  Run("class Plain extends vokCreature {}");
  // Neither carries the registry's pair: Hero has a subtype only, Plain
  // nothing (as every game's Player class, which extends a native class
  // directly).
  for (const char* className : {"Hero", "Plain"}) {
    ServerPawn* pawn = OnMap(className, 0);
    ASSERT_NE(pawn, nullptr);
    const std::size_t thrown = testsupport::ThrownSoFar();
    Packet packet(PACKET_PAWNS_ADDED, 64);
    for (int i = 0; i < 100; ++i) {
      packet.Seek(PACKET_HEADER_SIZE);
      pawn->WritePawnRecord(packet);
    }
    EXPECT_EQ(testsupport::ThrownSoFar(), thrown) << className;
    EXPECT_EQ(Bytes(packet.Data() + 12, packet.Data() + 16), (Bytes{0xFF, 0xFF, 0xFF, 0xFF})) << className;
  }
  SetClassDirectory(fixture);
}

TEST_F(ServerPawnTest, SyncSendsStateThenScopedPropertiesByPriority) {
  ServerPawn* pawn = OnMap("Hero", 3);
  const Bytes id = U64(pawn->GetUniversalID());
  for (int property : {1, 2, 6, 7}) SetProperty(pawn, property, property);
  TakeOutgoing();
  // Regional by the bool true only (Near's regional is 1): Urgent (9) before
  // Vague (a priority that is not an integer counts as 0).
  pawn->SendStateToSocket(8);
  EXPECT_EQ(Types(TakeOutgoing()), (std::vector<int>{25, 24, 21, 17, 17}));
  pawn->SendStateToSocket(8);
  const std::vector<QueuedPacket> sent = TakeOutgoing();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(Bytes(sent[3].bytes.begin() + 11, sent[3].bytes.begin() + 15), (Bytes{0, 0, 0, 6}));
  EXPECT_EQ(Bytes(sent[4].bytes.begin() + 11, sent[4].bytes.begin() + 15), (Bytes{0, 0, 0, 7}));
  // To the map, leaving out the registered owner.
  pawn->SendStateToMap(true);
  EXPECT_EQ(Sockets(TakeOutgoing()), (std::vector<int>{5, 5, 5, 5, 5}));
  // The globals, to one player and to all.
  pawn->SendGlobalPropertiesToSocket(5);
  EXPECT_EQ(TakeOutgoing(), (std::vector<QueuedPacket>{
                                {5, Frame(17, Join({id, {0, 0, 0, 1}, {0x05, 0, 0, 2, 0, 0, 0, 1}}))}}));
  pawn->SendGlobalPropertiesToAll();
  EXPECT_EQ(Sockets(TakeOutgoing()), (std::vector<int>{3, 5, 8}));
  // An owner that is not registered is not left out.
  ServerPawn* orphan = OnMap("Hero", 9);
  orphan->SendStateToMap(true);
  EXPECT_EQ(Sockets(TakeOutgoing()), (std::vector<int>{3, 5, 3, 5, 3, 5}));
}

TEST_F(ServerPawnTest, ItemsAreAnnouncedByTheirScopeAndStoredForPlayers) {
  ServerPawn* pawn = OnMap("Hero", 3);
  TestItem* sword = Item("Sword");
  const Bytes frame = Frame(18, Join({U64(pawn->GetUniversalID()), U64(sword->GetUniversalID()), {0, 0, 0, 12, 1}}));
  ASSERT_EQ(pawn->AddInventory(sword), 0);
  EXPECT_EQ(TakeOutgoing(), (std::vector<QueuedPacket>{{3, frame}, {5, frame}}));
  EXPECT_EQ(sword->owner, pawn->GetUniversalID());
  EXPECT_EQ(g_stored, std::vector<std::string>{"item " + std::to_string(sword->GetUniversalID()) + " for 300"});
  // Held already: clients are told again, nothing changes and nothing is
  // stored again.
  g_stored.clear();
  EXPECT_EQ(pawn->AddInventory(sword), 1);
  EXPECT_EQ(TakeOutgoing(), (std::vector<QueuedPacket>{{3, frame}, {5, frame}}));
  EXPECT_TRUE(g_stored.empty());
  EXPECT_EQ(pawn->GetInventory().size(), 1u);

  // Taken away but kept alive: its row stops naming the player.
  ServerPawn* chest = OnMap("Door", 0);
  ASSERT_EQ(pawn->RemoveInventory(sword), 0);
  EXPECT_EQ(Types(TakeOutgoing()), (std::vector<int>{18, 18}));
  EXPECT_EQ(g_stored, std::vector<std::string>{"release item " + std::to_string(sword->GetUniversalID())});
  ASSERT_EQ(chest->AddInventory(sword), 0);
  EXPECT_EQ(sword->owner, chest->GetUniversalID());
  // Removing an item the pawn does not hold is told as a removal too; the
  // holder's row is left alone.
  TakeOutgoing();
  g_stored.clear();
  const Bytes removal =
      Frame(18, Join({U64(pawn->GetUniversalID()), U64(sword->GetUniversalID()), {0, 0, 0, 12, 0}}));
  EXPECT_EQ(pawn->RemoveInventory(sword), 0);
  EXPECT_EQ(TakeOutgoing(), (std::vector<QueuedPacket>{{3, removal}, {5, removal}}));
  EXPECT_TRUE(g_stored.empty());

  // A pawn cannot delete an item another pawn holds.
  g_stored.clear();
  TakeOutgoing();
  EXPECT_EQ(pawn->DeleteInventory(sword), 1);
  EXPECT_NE(FindObject(sword->GetUniversalID()), nullptr);
  EXPECT_TRUE(g_stored.empty());
  // Its holder can: a persistent item of a player's pawn loses its rows.
  TestItem* shield = Item("Sword");
  pawn->AddInventory(shield);
  g_stored.clear();
  const std::uint64_t shieldId = shield->GetUniversalID();
  EXPECT_EQ(pawn->DeleteInventory(shield), 0);
  EXPECT_EQ(FindObject(shieldId), nullptr);
  EXPECT_EQ(g_stored.front(), "delete item " + std::to_string(shieldId));

  // A private item goes to its owner only, and is not stored.
  g_stored.clear();
  TakeOutgoing();
  pawn->AddInventory(Item("Note"));
  EXPECT_EQ(Sockets(TakeOutgoing()), std::vector<int>{3});
  EXPECT_TRUE(g_stored.empty());
}

TEST_F(ServerPawnTest, ItemsByIdMustBeHeld) {
  ServerPawn* pawn = OnMap("Hero", 3);
  ServerPawn* chest = OnMap("Door", 0);
  TestItem* sword = Item("Sword");
  TestItem* note = Item("Note");
  ASSERT_EQ(pawn->AddInventory(sword), 0);
  ASSERT_EQ(chest->AddInventory(note), 0);
  TakeOutgoing();
  g_stored.clear();
  const std::uint64_t swordId = sword->GetUniversalID();
  EXPECT_EQ(pawn->RemoveInventoryByID(note->GetUniversalID()), 1);  // the chest's
  EXPECT_EQ(pawn->DeleteInventoryByID(note->GetUniversalID()), 1);
  EXPECT_EQ(pawn->DeleteInventoryByID(12345), 1);
  EXPECT_EQ(note->owner, chest->GetUniversalID());
  EXPECT_TRUE(TakeOutgoing().empty());
  EXPECT_EQ(chest->RemoveInventoryByID(note->GetUniversalID()), 0);
  EXPECT_EQ(note->owner, 0u);
  EXPECT_EQ(pawn->DeleteInventoryByID(swordId), 0);
  EXPECT_EQ(FindObject(swordId), nullptr);
  ASSERT_FALSE(g_stored.empty());
  EXPECT_EQ(g_stored.front(), "delete item " + std::to_string(swordId));
  // The sword's removal reaches the map; the chest's private note had no
  // owner to tell.
  EXPECT_EQ(Sockets(TakeOutgoing()), (std::vector<int>{3, 5}));
}

// A pawn's removal callback may hand the item on while it is being deleted:
// the item then lives on with its new holder.
TEST_F(ServerPawnTest, AnItemHandedOnWhileBeingDeletedStaysWithItsNewHolder) {
  Run("class Giver extends vokCreature { static __sid = 4;"
      "  function OnInventoryRemoved(item) { ::chest.addItem(item); } }");
  ServerPawn* giver = OnMap("Giver", 3);
  ServerPawn* chest = OnMap("Door", 0);
  Expose("chest", chest);
  TestItem* sword = Item("Sword");
  ASSERT_EQ(giver->AddInventory(sword), 0);
  const std::uint64_t swordId = sword->GetUniversalID();
  EXPECT_EQ(giver->DeleteInventory(sword), 0);
  ASSERT_EQ(FindObject(swordId), sword);
  EXPECT_EQ(sword->owner, chest->GetUniversalID());
  EXPECT_EQ(chest->GetInventory().count(swordId), 1u);
  EXPECT_EQ(giver->GetInventory().count(swordId), 0u);
  Run("chest <- null;");
}

TEST_F(ServerPawnTest, ScriptsHandleItemsThroughTheirPawn) {
  ServerPawn* pawn = OnMap("Hero", 3);
  Expose("hero", pawn);
  const SquirrelObject results = Run(
      "local r = [];"
      "r.append(hero.addItem(Sword));"
      "r.append(hero.addItem());"
      "r.append(hero.addItem(\"Sword\"));"
      "r.append(hero.vokGetNumInventoryItems());"
      "local it = hero.vokGetInventory();"
      "local first = it.GetFirstObject();"
      "r.append(first instanceof Sword);"
      "r.append(hero.vokGetInventoryItem(first) == first);"
      "r.append(hero.vokGetInventoryItem(first.vokGetUniversalID()) == first);"
      "r.append(hero.vokRemoveInventory(7));"
      "r.append(hero.vokRemoveInventory(first));"
      "r.append(hero.vokGetInventoryItem(first));"
      "r.append(it.GetNumObjects());"
      "r.append(InventoryIterator().Stopped());"
      "r.append(hero.vokGetPlayerName());"
      "return r;");
  ASSERT_EQ(results.Len(), 13);
  EXPECT_EQ(results.GetValue(0).ToInteger(), 0);
  EXPECT_EQ(results.GetValue(1).ToInteger(), 1);
  EXPECT_EQ(results.GetValue(2).ToInteger(), 1);
  EXPECT_EQ(results.GetValue(3).ToInteger(), 1);
  for (int i : {4, 5, 6, 8}) EXPECT_TRUE(results.GetValue(i).ToBool()) << i;
  EXPECT_FALSE(results.GetValue(7).ToBool());
  EXPECT_EQ(results.GetValue(9).GetType(), OT_NULL);
  EXPECT_EQ(results.GetValue(10).ToInteger(), 1);  // the iterator keeps the ids it took
  EXPECT_TRUE(results.GetValue(11).ToBool());
  EXPECT_STREQ(results.GetValue(12).ToString(), "player3");
  Run("hero <- null;");
}

TEST_F(ServerPawnTest, CreationRegistersOncePerPawn) {
  const std::size_t before = RegisteredObjectCount();
  ServerPawn* made = CreateServerPawn(ScriptVM::GetRootTable().GetValue("Hero"));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetUniversalID() >> 32, 1u);  // a server id
  EXPECT_EQ(CreateServerPawn(made->GetScriptInstance()), made);  // registered already: as it is
  EXPECT_EQ(RegisteredObjectCount(), before + 1);

  // An instance a script made, under the id the script asks for.
  const SquirrelObject given = Run("return vokCreatePawn(Door(), 77);");
  ServerPawn* door = GetInstance<ServerPawn>(given);
  ASSERT_NE(door, nullptr);
  EXPECT_EQ(door->GetUniversalID(), 77u);
  EXPECT_EQ(FindServerPawn(77), door);
  EXPECT_EQ(Run("return vokCreatePawn(Door, 77);").GetType(), OT_NULL);  // taken
  EXPECT_EQ(Run("return vokCreatePawn(5);").GetType(), OT_NULL);
  EXPECT_EQ(Run("return vokCreatePawn();").GetType(), OT_NULL);
  EXPECT_EQ(CreateServerPawn(ScriptVM::GetRootTable().GetValue("Everyone")), nullptr);  // no pawn class

  ServerPawn* sign = CreateServerPawn(ScriptVM::GetRootTable().GetValue("Sign"));
  ASSERT_NE(sign, nullptr);
  EXPECT_TRUE(sign->IsServerOnly());
  EXPECT_FALSE(made->IsServerOnly());
  EXPECT_EQ(sign->GetPawnType(), PAWN_TYPE_WIDGET);
}

}  // namespace
