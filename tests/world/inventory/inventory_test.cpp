// Inventory items through the real engine, real server pawns and a real
// player.db: creating items, their property updates to the clients by
// scope, and their rows through giving, moving, removing and deleting, read
// back after the world restarts.
#include "world/inventory/inventory_fixture.h"

#include "world/inventory/inventory.h"
#include "world/inventory/item_answers.h"
#include "world/pawn/server_pawn.h"

#include "db/database.h"
#include "object/class_directory.h"
#include "script/binding/script_vm.h"
#include "script/script_errors.h"
#include "stream/packet_types.h"

#include <functional>
#include <map>

namespace invtest {
namespace {

// Player keys as stored in player_key, which is why the rows of held items read 1:1:1 or 1:2:1.
const std::string PLAYER_A = "1";
const std::string PLAYER_B = "2";
constexpr int SOCKET_A = 5;
constexpr int SOCKET_B = 6;

// A log message tail, counted as a substring, so it also matches inside the longer property error
// further down.
const char* const NO_KEY_LOG = "was not stored: player.db gave no free key";

// The items a pawn holds after it loaded the player's stored ones, as a
// player's login loads them (the pawn's persistence off meanwhile).
std::vector<ServerInventory*> LoadInto(ServerPawn* pawn, const std::string& playerKey, int* result = nullptr) {
  // Persistence is off while loading so the loaded items are not queued for storing again, then
  // back on so later changes are. LoadPlayerInventory's return, 0 after a read and 1 on failure in
  // these tests, goes to result.
  pawn->SetPersistent(false);
  const int loaded = LoadPlayerInventory(pawn, playerKey);
  pawn->SetPersistent(true);
  if (result) *result = loaded;
  std::vector<ServerInventory*> items;
  // Items are looked up by the ids the pawn lists; dynamic_cast yields null for one that is not a
  // ServerInventory.
  for (std::uint64_t id : pawn->GetInventory()) items.push_back(dynamic_cast<ServerInventory*>(FindItem(id)));
  return items;
}

std::string ClassOf(const NativeObject* item) {
  return item ? ScriptClassNameOf(item->GetScriptInstance()) : std::string("<none>");
}

// "type:text" of a property value, as the VM's tostring gives the text.
std::string ValueOf(NativeObject* item, int id) {
  // A null default is passed, so an unset property reads as OT_NULL and shows as absent; floats go
  // through std::to_string, so 2.5 becomes 2.500000.
  const SquirrelObject value = item->GetProperty(id, SquirrelObject());
  switch (value.GetType()) {
    case OT_INTEGER:
      return "int:" + std::to_string(value.ToInteger());
    case OT_BOOL:
      return std::string("bool:") + (value.ToBool() ? "true" : "false");
    case OT_FLOAT:
      return "float:" + std::to_string(value.ToFloat());
    case OT_STRING:
      return std::string("string:") + value.ToString();
    case OT_NULL:
      return "absent";
    default:
      return "other";
  }
}

class InventoryTest : public InventoryWorldTest {};

TEST_F(InventoryTest, ItemsAreMadeFromClassesSubtypesAndScriptInstances) {
  struct Case {
    const char* argument;
    const char* itemClass;  // "<none>" when no item results
  };
  // The arguments are a class, an instance, a subtype number, an unknown subtype, a non-item class
  // and its instance, a string naming a class, and null. Only item classes, item instances and
  // known subtypes give items: 1 gives Sword and 3 gives Lamp.
  const Case cases[] = {
      {"Sword", "Sword"},  {"Coin()", "Coin"},  {"1", "Sword"},       {"3", "Lamp"},     {"99", "<none>"},
      {"Hero", "<none>"},  {"Hero()", "<none>"}, {"\"Sword\"", "<none>"}, {"null", "<none>"},
  };
  std::uint64_t lastId = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    // Counted first so a refused argument can be shown to register nothing.
    const std::size_t objectsBefore = RegisteredObjectCount();
    NativeObject* item = ItemForScript(Eval(c.argument));
    EXPECT_EQ(ClassOf(item), c.itemClass);
    if (!item) {
      EXPECT_EQ(RegisteredObjectCount(), objectsBefore);
      continue;
    }
    // Registered under a new server id from the never-reused counter.
    EXPECT_EQ(item->GetUniversalID() >> 32, 1u);
    EXPECT_GT(item->GetUniversalID(), lastId);
    lastId = item->GetUniversalID();
    EXPECT_EQ(FindItem(item->GetUniversalID()), item);
    EXPECT_EQ(ItemOfInstance(item->GetScriptInstance()), item);
    Expose("item", *item);
    EXPECT_EQ(Eval("item.vokGetStorageID()").ToInteger(), 0) << "never stored";
  }

  // Subtype 1 resolves to the same class handle as the root Sword; an unknown subtype gives null.
  EXPECT_TRUE(GetInventoryClass(SWORD).SameHandle(ScriptVM::GetRootTable().GetValue("Sword")));
  EXPECT_TRUE(GetInventoryClass(99).IsNull());
  // An item given again as its instance is the same registered item.
  ServerInventory* sword = MakeItem("Sword");
  ASSERT_NE(sword, nullptr);
  EXPECT_EQ(ItemForScript(sword->GetScriptInstance()), sword);
  // Passing a registered item's instance back returns that item instead of registering a new one.
  EXPECT_EQ(CreateServerInventory(sword->GetScriptInstance()), sword);
  // Anything that is no item gives none.
  EXPECT_EQ(FindItem(MakePawn("Hero")->GetUniversalID()), nullptr);
  EXPECT_EQ(ItemOfInstance(Eval("Hero()")), nullptr);
}

TEST_F(InventoryTest, PropertyUpdatesReachThePlayersTheItemClassNames) {
  struct Case {
    const char* itemClass;
    const char* holder;  // "player" (socket 5, map 7) or "chest" (map 7, no player)
    std::vector<int> sockets;
  };
  const Case cases[] = {
      {"Coin", "player", {5, 6, 8}},  // global: every player
      {"Lamp", "player", {5, 6}},     // regional: the players of the holder's map
      {"Sword", "player", {5}},       // private: the holder's player
      {"Rock", "player", {}},
      {"Lamp", "chest", {5, 6}},
      {"Sword", "chest", {}},  // private without a player: nobody
  };
  // Sockets 5 and 6 sit on map 7 and socket 8 on map 9. The chest is on map 7 with no player, so a
  // regional Lamp in it still reaches 5 and 6 through the chest's map.
  ServerPawn* hero = MakePawn("Hero", SOCKET_A, PLAYER_A, 7);
  MakePawn("Hero", SOCKET_B, PLAYER_B, 7);
  MakePawn("Hero", 8, "3", 9);
  ServerPawn* chest = MakePawn("Chest", 0, "", 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.itemClass) + " in " + c.holder);
    ServerInventory* item = MakeItem(c.itemClass);
    ASSERT_EQ((std::string(c.holder) == "chest" ? chest : hero)->AddInventory(item), 0);
    // Drains the packets from AddInventory so only the update is compared.
    TakeOutgoing();
    item->SetProperty(MOOD, SquirrelObject(3));
    // The expected update frames the item id, the property id and the tagged value; each listed
    // socket gets one copy, in ascending order.
    const Bytes update = Frame(PACKET_PROPERTY_UPDATE,
                               Join({U64(item->GetUniversalID()), U32(MOOD), Tagged(SquirrelObject(3))}));
    std::vector<QueuedPacket> expected;
    for (int socket : c.sockets) expected.push_back({socket, update});
    EXPECT_EQ(TakeOutgoing(), expected);
  }
  // An item no pawn holds tells nobody.
  MakeItem("Coin")->SetProperty(MOOD, SquirrelObject(3));
  EXPECT_TRUE(TakeOutgoing().empty());
}

TEST_F(InventoryTest, AnUpdateTooLargeForOnePacketIsRefusedOnce) {
  MakePawn("Hero", SOCKET_B, PLAYER_B);
  ServerInventory* coin = MakeItem("Coin");
  MakePawn("Hero", SOCKET_A, PLAYER_A)->AddInventory(coin);
  TakeOutgoing();
  // A 70000-character title exceeds one packet. Coin is global and two players are seated, yet
  // nothing is queued, and the refusal is logged once, not once per player.
  coin->SetProperty(TITLE, SquirrelObject(std::string(70000, 'x').c_str()));
  EXPECT_TRUE(TakeOutgoing().empty());
  EXPECT_EQ(CountInLog("more than a packet holds, and was not sent"), 1);
}

TEST_F(InventoryTest, AGivenItemIsStoredWithItsPropertiesAndComesBackAfterARestart) {
  // Keys continue above the highest stored ones; a row of an unknown class
  // and another player's row are not loaded.
  Sql("INSERT INTO inventory VALUES (40, 9, 1), (41, 1, 99);"
      "INSERT INTO inventory_properties VALUES (70, 40, 1, 83886082, '1');");
  ASSERT_NO_FATAL_FAILURE(Restart());
  ServerPawn* hero = MakePawn("Hero", SOCKET_A, PLAYER_A);
  ServerInventory* sword = MakeItem("Sword");
  // Set in another order than their ids.
  sword->SetProperty(WEIGHT, SquirrelObject(2.5f));
  // A quote and a semicolon check that the text is stored and read back verbatim.
  sword->SetProperty(TITLE, SquirrelObject("it's; DROP TABLE inventory"));
  sword->SetProperty(BLESSED, SquirrelObject(true));
  sword->SetProperty(DAMAGE, SquirrelObject(12));
  // Properties set before the item is given are stored once a player first gets it.
  ASSERT_EQ(hero->AddInventory(sword), 0);
  Expose("sword", *sword);
  EXPECT_EQ(Eval("sword.vokGetStorageID()").ToInteger(), 42);
  EXPECT_EQ(ServerInventory(*sword).GetKey(), "") << "a copy is another, unstored item";
  // Rows reach player.db only through the writer pass, so Flush must come before reading.
  Flush();
  EXPECT_EQ(ItemRows(), (Rows{"40:9:1", "41:1:99", "42:1:1"}));
  EXPECT_EQ(PropertyRows(), (Rows{"70:40:1:83886082:1", "71:42:1:83886082:12", "72:42:2:16777224:1",
                                  "73:42:3:134217744:it's; DROP TABLE inventory", "74:42:4:83886084:2.5"}));

  ASSERT_NO_FATAL_FAILURE(Restart());
  int result = -1;
  // After the restart only row 42 loads for player 1, with its class, key and all four values.
  const std::vector<ServerInventory*> items = LoadInto(MakePawn("Hero", SOCKET_A, PLAYER_A), PLAYER_A, &result);
  EXPECT_EQ(result, 0);
  ASSERT_EQ(items.size(), 1u);
  ServerInventory* loaded = items[0];
  EXPECT_EQ(ClassOf(loaded), "Sword");
  EXPECT_EQ(loaded->GetKey(), "42");
  EXPECT_FALSE(loaded->IsLoading());
  EXPECT_EQ(ValueOf(loaded, DAMAGE), "int:12");
  EXPECT_EQ(ValueOf(loaded, BLESSED), "bool:true");
  EXPECT_EQ(ValueOf(loaded, TITLE), "string:it's; DROP TABLE inventory");
  EXPECT_EQ(ValueOf(loaded, WEIGHT), "float:2.500000");
  Flush();
  EXPECT_EQ(ItemRows(), (Rows{"40:9:1", "41:1:99", "42:1:1"})) << "loading stores nothing again";
}

TEST_F(InventoryTest, MovesAndRemovalsLeaveTheRowsARestartFinds) {
  enum Holder { A, B, CHEST };
  // FREE frees the item (as a script's vokFreeObject does in a later frame),
  // FREE_HOLDER the step's pawn with what it holds.
  enum Op { GIVE, TAKE, DELETE, FREE, FREE_HOLDER };
  struct Step {
    Op op;
    Holder holder;
  };
  struct Case {
    const char* what;
    const char* itemClass;
    std::vector<Step> steps;
    Rows items;            // inventory rows afterwards
    std::size_t loadsA;    // items loaded for each player after a restart
    std::size_t loadsB;
  };
  // Damage 12 is set before any step, so a stored item has exactly this one property row, key 1.
  const Rows swordProperty = {"1:1:1:83886082:12"};
  // Each case lists its steps, the inventory rows afterwards as key:player_key:class, and how many
  // items each player loads after a restart; player_key 0 is the chest. Rows go on a delete or
  // when the item is freed while no player holds it. They stay when a player's item or pawn is
  // freed.
  const Case cases[] = {
      {"kept", "Sword", {{GIVE, A}}, {"1:1:1"}, 1, 0},
      {"given to another player", "Sword", {{GIVE, A}, {TAKE, A}, {GIVE, B}}, {"1:2:1"}, 0, 1},
      {"put in a chest", "Sword", {{GIVE, A}, {TAKE, A}, {GIVE, CHEST}}, {"1:0:1"}, 0, 0},
      {"taken from the chest by another player", "Sword",
       {{GIVE, A}, {TAKE, A}, {GIVE, CHEST}, {TAKE, CHEST}, {GIVE, B}}, {"1:2:1"}, 0, 1},
      {"back to its player", "Sword", {{GIVE, A}, {TAKE, A}, {GIVE, A}}, {"1:1:1"}, 1, 0},
      {"deleted", "Sword", {{GIVE, A}, {DELETE, A}}, {}, 0, 0},
      {"not persistent", "Rock", {{GIVE, A}}, {}, 0, 0},
      // Rows no player holds would load for nobody: they go with the item.
      {"dropped, then freed", "Sword", {{GIVE, A}, {TAKE, A}, {FREE, A}}, {}, 0, 0},
      {"deleted from the chest", "Sword", {{GIVE, A}, {TAKE, A}, {GIVE, CHEST}, {DELETE, CHEST}}, {}, 0, 0},
      {"freed with the chest", "Sword", {{GIVE, A}, {TAKE, A}, {GIVE, CHEST}, {FREE_HOLDER, CHEST}}, {}, 0, 0},
      {"freed while its player holds it", "Sword", {{GIVE, A}, {FREE, A}}, {"1:1:1"}, 1, 0},
      {"freed with its player's pawn (a logout)", "Sword", {{GIVE, A}, {FREE_HOLDER, A}}, {"1:1:1"}, 1, 0},
      // Only the holder takes an item away: a pawn that still lists an item
      // given on since, or never had it, changes nothing.
      {"given on, then taken by the one that gave it", "Sword", {{GIVE, A}, {GIVE, B}, {TAKE, A}}, {"1:2:1"}, 0, 1},
      {"into the chest, then taken by the one that gave it", "Sword", {{GIVE, A}, {GIVE, CHEST}, {TAKE, A}},
       {"1:0:1"}, 0, 0},
      {"taken by a pawn that never had it", "Sword", {{GIVE, A}, {TAKE, B}}, {"1:1:1"}, 1, 0},
      {"given on, then deleted by the one that gave it", "Sword", {{GIVE, A}, {GIVE, B}, {DELETE, A}}, {"1:2:1"}, 0,
       1},
      {"given on, then its first pawn freed", "Sword", {{GIVE, A}, {GIVE, B}, {FREE_HOLDER, A}}, {"1:2:1"}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Empty tables and a restart start the key counters again, so each case's item gets key 1.
    Sql("DELETE FROM inventory; DELETE FROM inventory_properties;");
    ASSERT_NO_FATAL_FAILURE(Restart());
    // A and B are seated players; the chest has no socket.
    std::map<Holder, ServerPawn*> holders = {{A, MakePawn("Hero", SOCKET_A, PLAYER_A)},
                                             {B, MakePawn("Hero", SOCKET_B, PLAYER_B)},
                                             {CHEST, MakePawn("Chest")}};
    ServerInventory* item = MakeItem(c.itemClass);
    item->SetProperty(DAMAGE, SquirrelObject(12));
    for (const Step& step : c.steps) {
      ServerPawn* pawn = holders[step.holder];
      switch (step.op) {
        case GIVE:
          EXPECT_EQ(pawn->AddInventory(item), 0);
          break;
        case TAKE:
          EXPECT_EQ(pawn->RemoveInventory(item), 0);
          break;
        case DELETE:
          EXPECT_EQ(pawn->DeleteInventory(item), 0);
          break;
        case FREE:
          FreeObject(item, true);
          break;
        case FREE_HOLDER:
          FreeObject(pawn, true);
          break;
      }
    }
    Flush();
    EXPECT_EQ(ItemRows(), c.items);
    EXPECT_EQ(PropertyRows(), c.items.empty() ? Rows{} : swordProperty) << "property rows stay as they are";

    ASSERT_NO_FATAL_FAILURE(Restart());
    // The load counts show under which player the row ended up.
    EXPECT_EQ(LoadInto(MakePawn("Hero", SOCKET_A, PLAYER_A), PLAYER_A).size(), c.loadsA);
    EXPECT_EQ(LoadInto(MakePawn("Hero", SOCKET_B, PLAYER_B), PLAYER_B).size(), c.loadsB);
  }
}

TEST_F(InventoryTest, ScriptsGiveAndMoveItemsThroughThePawnMembers) {
  Expose("hero", *MakePawn("Hero", SOCKET_A, PLAYER_A));
  Expose("other", *MakePawn("Hero", SOCKET_B, PLAYER_B));
  // A script-made item is registered when it is first given.
  ASSERT_TRUE(Run("sword <- Sword(); sword.SetProperty(Damage, 7);"
                  "added <- [hero.addItem(sword), hero.addItem(1), hero.addItem(Coin), hero.addItem(\"x\"),"
                  "          hero.addItem(sword)];"
                  "held <- hero.vokGetInventoryItem(sword) == sword;"
                  "moved <- [hero.vokRemoveInventory(sword), other.addItem(sword), sword.vokGetStorageID()];"))
      << Log();
  // addItem gives 0 for the sword, subtype 1 (a new Sword) and the Coin class, and 1 for the
  // string and for the sword given again. moved holds vokRemoveInventory's true, the 0 from giving
  // the sword to other, and storage id 1.
  EXPECT_EQ(ScriptValueToString(Eval("added.reduce(@(a, b) a + \",\" + b)")), "0,0,0,1,1");
  EXPECT_TRUE(Eval("held").ToBool());
  EXPECT_EQ(ScriptValueToString(Eval("moved.reduce(@(a, b) a + \",\" + b)")), "true,0,1");
  NativeObject* sword = ItemOfInstance(Eval("sword"));
  ASSERT_NE(sword, nullptr);
  EXPECT_NE(sword->GetUniversalID(), 0u);
  Flush();
  // Key 1 is the first sword, now under player 2; key 2 is the Sword from subtype 1 and key 3 the
  // Coin, both under player 1. Only the first sword had a property set.
  EXPECT_EQ(ItemRows(), (Rows{"1:2:1", "2:1:1", "3:1:2"}));
  EXPECT_EQ(PropertyRows(), Rows{"1:1:1:83886082:7"});

  ASSERT_NO_FATAL_FAILURE(Restart());
  // Player A gets rows 2 and 3 back; player B gets the moved sword with its Damage 7.
  EXPECT_EQ(LoadInto(MakePawn("Hero", SOCKET_A, PLAYER_A), PLAYER_A).size(), 2u);
  const std::vector<ServerInventory*> moved = LoadInto(MakePawn("Hero", SOCKET_B, PLAYER_B), PLAYER_B);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(ValueOf(moved[0], DAMAGE), "int:7");
}

TEST_F(InventoryTest, PropertyChangesOfAStoredItemTouchOnlyTheirOwnRow) {
  ServerPawn* hero = MakePawn("Hero", SOCKET_A, PLAYER_A);
  ServerInventory* sword = MakeItem("Sword");
  sword->SetProperty(DAMAGE, SquirrelObject(12));
  sword->SetProperty(TITLE, SquirrelObject("a"));
  hero->AddInventory(sword);
  Flush();
  // Editing the stored Title row from outside shows whether later writes touch it.
  Sql("UPDATE inventory_properties SET value = 'untouched' WHERE property_id = 3");

  sword->SetProperty(DAMAGE, SquirrelObject(13));
  sword->SetProperty(MOOD, SquirrelObject(4));       // not persistent: no row
  sword->SetProperty(BLESSED, SquirrelObject(false));  // added after the first save: a row of its own
  Flush();
  // Damage updates row 1 in place, Title keeps its edited value, Blessed gets the next key 3, and
  // Mood leaves no row.
  EXPECT_EQ(PropertyRows(), (Rows{"1:1:1:83886082:13", "2:1:3:134217744:untouched", "3:1:2:16777224:0"}));
  sword->SetProperty(BLESSED, SquirrelObject(true));
  Flush();
  EXPECT_EQ(PropertyRows().back(), "3:1:2:16777224:1") << "the new row is updated from then on";

  ASSERT_NO_FATAL_FAILURE(Restart());
  const std::vector<ServerInventory*> items = LoadInto(MakePawn("Hero", SOCKET_A, PLAYER_A), PLAYER_A);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(ValueOf(items[0], DAMAGE), "int:13");
  EXPECT_EQ(ValueOf(items[0], BLESSED), "bool:true");
  EXPECT_EQ(ValueOf(items[0], MOOD), "absent");
  // What was loaded is not written back.
  Sql("UPDATE inventory_properties SET value = 'x' WHERE key = 1");
  Flush();
  EXPECT_EQ(Column("SELECT value FROM inventory_properties WHERE key = 1"), Rows{"x"});
}

TEST_F(InventoryTest, ChangesMadeWhileNoPlayerHoldsTheItemAreStoredWhenOneGetsIt) {
  ServerPawn* hero = MakePawn("Hero", SOCKET_A, PLAYER_A);
  ServerPawn* chest = MakePawn("Chest");
  ServerInventory* sword = MakeItem("Sword");
  sword->SetProperty(DAMAGE, SquirrelObject(12));
  hero->AddInventory(sword);
  hero->RemoveInventory(sword);
  chest->AddInventory(sword);
  // These changes happen while only the chest holds the sword.
  sword->SetProperty(DAMAGE, SquirrelObject(20));
  sword->SetProperty(TITLE, SquirrelObject("found"));
  Flush();
  EXPECT_EQ(PropertyRows(), Rows{"1:1:1:83886082:12"}) << "a chest stores nothing";
  chest->RemoveInventory(sword);
  // Once player B gets it, the item row moves to player 2, the Damage row takes 20 and Title gets
  // the new row 2.
  MakePawn("Hero", SOCKET_B, PLAYER_B)->AddInventory(sword);
  Flush();
  EXPECT_EQ(ItemRows(), Rows{"1:2:1"});
  EXPECT_EQ(PropertyRows(), (Rows{"1:1:1:83886082:20", "2:1:3:134217744:found"}));
}

TEST_F(InventoryTest, WithoutAFreeKeyTheItemStaysUnstored) {
  ServerPawn* hero = MakePawn("Hero", SOCKET_A, PLAYER_A);
  int deleteAttempts = 0;
  // In both passes, one counter at zero leaves the item with no key and no rows, and logs the
  // no-key message once.
  for (const int counter : {KEY_INVENTORY, KEY_INVENTORY_PROPERTIES}) {
    SCOPED_TRACE(counter);
    ServerInventory* sword = MakeItem("Sword");
    sword->SetProperty(DAMAGE, SquirrelObject(12));
    // Both counters go to 1 first, so only the chosen one is empty.
    SetKeyCounter(KEY_INVENTORY, 1);
    SetKeyCounter(KEY_INVENTORY_PROPERTIES, 1);
    SetKeyCounter(counter, 0);  // what an unset counter gives
    const int logged = CountInLog(NO_KEY_LOG);
    hero->AddInventory(sword);
    Flush();
    EXPECT_EQ(CountInLog(NO_KEY_LOG), logged + 1);
    EXPECT_EQ(sword->GetKey(), "");
    EXPECT_TRUE(ItemRows().empty());
    EXPECT_TRUE(PropertyRows().empty());
    // An unstored item cannot be deleted: DeleteFromDB returns 1 and logs each attempt, counted
    // across both passes.
    EXPECT_EQ(sword->DeleteFromDB(), 1);
    EXPECT_EQ(CountInLog("Attempt to delete a non-existing inventory item from the database"), ++deleteAttempts);
  }
  // A stored item whose new property finds no key keeps its row.
  ServerInventory* coin = MakeItem("Coin");
  SetKeyCounter(KEY_INVENTORY, 1);
  hero->AddInventory(coin);
  SetKeyCounter(KEY_INVENTORY_PROPERTIES, 0);
  coin->SetProperty(DAMAGE, SquirrelObject(1));
  Flush();
  EXPECT_EQ(CountInLog("Error: Property 1 of inventory item Coin " + std::string(NO_KEY_LOG)), 1);
  EXPECT_EQ(ItemRows().size(), 1u);
  EXPECT_TRUE(PropertyRows().empty());
}

TEST_F(InventoryTest, AFailedReadLoadsNothing) {
  ServerPawn* hero = MakePawn("Hero", SOCKET_A, PLAYER_A);
  hero->AddInventory(MakeItem("Sword"));
  Flush();
  ASSERT_NO_FATAL_FAILURE(Restart());
  // A null pawn gives 1 instead of a load.
  EXPECT_EQ(LoadPlayerInventory(nullptr, PLAYER_A), 1);
  // Renaming the table makes the player's read fail, so the load returns 1 and adds nothing.
  Sql("ALTER TABLE inventory RENAME TO inventory_gone");
  int result = -1;
  EXPECT_TRUE(LoadInto(MakePawn("Hero", SOCKET_A, PLAYER_A), PLAYER_A, &result).empty());
  EXPECT_EQ(result, 1);
}

}  // namespace
}  // namespace invtest
