// What newcomers are sent, byte for byte: a scene of players and pawns with
// global and regional properties of every kind of value, then two newcomers
// logging in and entering the map one after the other, with changes to what
// they see in between. Every frame queued for every socket is compared with
// the recording in golden/newcomer_view.txt, made from the server as it was
// before the newcomer's view was built once per pawn. Universal ids, which
// depend on what ran before in the process, are written as names there.
//
// VOK_RECORD_GOLDEN=1 in the environment writes the recording afresh instead.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "world/map/server_map.h"
#include "world/pawn/server_pawn.h"
#include "world/player/player_life_cycle.h"
#include "world/player/player_world_fixture.h"
#include "world/player/players.h"

#include "support/outgoing_packets.h"

namespace playertest {
namespace {

std::string GoldenPath() { return std::string(VOK_GOLDEN_DIR) + "/newcomer_view.txt"; }

std::string Hex(const Bytes& bytes) {
  static const char* const digits = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

class NewcomerViewTest : public PlayerWorldTest {
 protected:
  void SetUp() override {
    PlayerWorldTest::SetUp();
    Run("class Fame extends vokProperty { static __cid = 100; static __sid = 1; static global = true;"
        "  static s_iPriority = 2; }"
        "class Title extends vokProperty { static __cid = 100; static __sid = 2; static global = true;"
        "  static s_iPriority = 5; }"
        "class Glow extends vokProperty { static __cid = 100; static __sid = 3; static regional = true;"
        "  static s_iPriority = 1; }"
        "class Bag extends vokProperty { static __cid = 100; static __sid = 4; static regional = true; }"
        "class Both extends vokProperty { static __cid = 100; static __sid = 5; static global = true;"
        "  static regional = true; static s_iPriority = 3; }"
        "class Secret extends vokProperty { static __cid = 100; static __sid = 6; static private = true; }"
        "testRecordClass(Fame); testRecordClass(Title); testRecordClass(Glow); testRecordClass(Bag);"
        "testRecordClass(Both); testRecordClass(Secret);"
        "class Wolf extends vokCreature { static __cid = 5; static __sid = 2; }"
        "class Gate extends vokPortal { static __cid = 6; static __sid = 1; }"
        "class Marker extends vokWidget { static __cid = 7; static __sid = 1; static s_bServerOnly = true; }"
        "class Lamp extends vokWidget { static __cid = 7; static __sid = 2; }"
        "testRecordClass(Wolf); testRecordClass(Gate); testRecordClass(Marker); testRecordClass(Lamp);"
        "bag <- [1, \"two\", { three = 3.5 }];");
    for (const char* name : {"alice", "bob", "carol", "dave", "erin"}) AddPlayerRow(name);
  }

  void Name(std::uint64_t id, const std::string& name) { names_[id] = name; }

  ServerPawn* AddToMeadow(const char* className, int x, int y) {
    ServerPawn* pawn = CreateServerPawn(ScriptVM::GetRootTable().GetValue(className));
    EXPECT_NE(pawn, nullptr) << className;
    if (!pawn) return nullptr;
    pawn->SetPosition(x, y);
    ServerMap* meadow = ServerMap::FindMap(MEADOW_MAP_ID, 0);
    EXPECT_NE(meadow, nullptr);
    if (meadow) {
      EXPECT_EQ(meadow->AddPawn(pawn), 0);
    }
    Name(pawn->GetUniversalID(), className);
    return pawn;
  }

  void Set(NativeObject* object, int property, const char* value) {
    object->SetProperty(property, Run((std::string("return ") + value + ";").c_str()));
  }

  // A newcomer as the life cycle brings one in: packet 10, then the script's
  // start on the Meadow.
  ServerPawn* Arrive(int socket, const std::string& name, int x, int y) {
    LogInPlayer(socket, name);
    ServerPawn* pawn = PawnOf(socket);
    EXPECT_NE(pawn, nullptr) << name;
    if (!pawn) return nullptr;
    Name(pawn->GetUniversalID(), name);
    EXPECT_EQ(PutPlayerOnMap(pawn, MEADOW_MAP_ID, 0, x, y), 0);
    return pawn;
  }

  // Where a frame of that type carries universal ids.
  static std::vector<std::size_t> IdOffsets(const Bytes& frame) {
    constexpr std::size_t PAYLOAD = 3;
    if (frame.size() < PAYLOAD) return {};
    switch (frame[2]) {
      case 15: {  // name, socket, pawn
        std::size_t end = PAYLOAD;
        while (end < frame.size() && frame[end] != 0) ++end;
        return {end + 1 + 2};
      }
      case 16:  // socket, map id, map
        return {PAYLOAD + 4};
      case 18:  // pawn, item
        return {PAYLOAD, PAYLOAD + 8};
      case 20: {  // count, records
        std::vector<std::size_t> offsets;
        for (std::size_t at = PAYLOAD + 4; at + PAWN_RECORD_SIZE <= frame.size(); at += PAWN_RECORD_SIZE) {
          offsets.push_back(at);
        }
        return offsets;
      }
      case 17: case 19: case 21: case 22: case 23: case 24: case 25:
        return {PAYLOAD};
      default:
        return {};
    }
  }

  // The frames queued since the last call, one line each: socket, then the
  // frame in hex with each universal id written as its name.
  std::string Recorded() {
    std::string text;
    for (const QueuedPacket& packet : TakeOutgoing()) {
      const Bytes& frame = packet.bytes;
      std::string line = std::to_string(packet.socket) + " ";
      std::size_t done = 0;
      for (std::size_t at : IdOffsets(frame)) {
        if (at + 8 > frame.size()) break;
        line += Hex(Bytes(frame.begin() + done, frame.begin() + at));
        std::uint64_t id = 0;
        for (std::size_t i = 0; i < 8; ++i) id = id << 8 | frame[at + i];
        const auto name = names_.find(id);
        line += "<" + (name != names_.end() ? name->second : "unknown") + ">";
        done = at + 8;
      }
      text += line + Hex(Bytes(frame.begin() + done, frame.end())) + "\n";
    }
    return text;
  }

  std::map<std::uint64_t, std::string> names_;
};

TEST_F(NewcomerViewTest, NewcomersAreSentWhatTheyWereSentBeforeByteForByte) {
  ServerPawn* alice = StartPlayer(5, "alice", 0, 0);
  ASSERT_NE(alice, nullptr);
  Name(alice->GetUniversalID(), "alice");
  ServerMap* meadow = ServerMap::FindMap(MEADOW_MAP_ID, 0);
  ASSERT_NE(meadow, nullptr);
  Name(meadow->GetUniversalID(), "meadow");
  ServerPawn* bob = StartPlayer(6, "bob", 1, 0);
  ServerPawn* carol = StartPlayer(7, "carol", 1, 1);
  ASSERT_TRUE(bob && carol);
  Name(bob->GetUniversalID(), "bob");
  Name(carol->GetUniversalID(), "carol");

  ServerPawn* wolf = AddToMeadow("Wolf", 0, 1);
  AddToMeadow("Marker", 1, 1);
  ServerPawn* gate = AddToMeadow("Gate", 1, 0);
  ServerPawn* lamp = AddToMeadow("Lamp", 0, 0);
  ASSERT_TRUE(wolf && gate && lamp);
  wolf->SetState(3);
  wolf->SetLightRange(2);
  gate->SetVisibility(false);
  lamp->SetMoveType(4);
  Set(wolf, 1, "7");
  Set(wolf, 2, "\"Grey\"");
  Set(wolf, 3, "0.25");
  Set(wolf, 4, "bag");
  Set(wolf, 5, "true");
  Set(wolf, 6, "\"hidden\"");
  Set(alice, 1, "100");
  Set(alice, 3, "1.5");
  Set(bob, 2, "\"Sir\"");
  Set(bob, 5, "null");
  Set(carol, 4, "[\"carol\"]");
  Set(lamp, 3, "2.0");
  Set(lamp, 5, "-1");
  Recorded();  // what the scene itself sent

  std::string recorded;
  recorded += "# dave logs in and enters\n";
  Arrive(8, "dave", 0, 1);
  recorded += Recorded();
  // Between the two newcomers: changes made through the pawns, and one made
  // to a property's table in place, which no packet announces.
  carol->SetState(9);
  wolf->SetPosition(1, 1);
  Set(wolf, 1, "8");
  Set(alice, 3, "1.5");  // the same value again: no change
  Set(bob, 2, "\"Lord\"");
  Run("bag.append(\"four\");");
  recorded += "# the scene changes\n" + Recorded();
  recorded += "# erin logs in and enters\n";
  Arrive(9, "erin", 1, 0);
  recorded += Recorded();
  recorded += "# dave enters again\n";
  PawnOf(8)->SetPosition(1, 0);
  ASSERT_EQ(PutPlayerOnMap(PawnOf(8), MEADOW_MAP_ID, 0, 1, 0), 0);
  recorded += Recorded();

  if (std::getenv("VOK_RECORD_GOLDEN")) {
    std::ofstream(GoldenPath()) << recorded;
    GTEST_SKIP() << "recorded " << GoldenPath();
  }
  std::ifstream golden(GoldenPath());
  ASSERT_TRUE(golden) << "no recording at " << GoldenPath();
  std::stringstream expected;
  expected << golden.rdbuf();
  EXPECT_EQ(recorded, expected.str());
}

}  // namespace
}  // namespace playertest
