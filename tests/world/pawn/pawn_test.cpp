// Pawn setters with their callbacks, the pawn file record and the release
// queue.
#include "support/world_fixture.h"

#include "stream/resource.h"

namespace {

// Defines a pawn class whose callbacks record themselves in the script global calls, one of them
// throwing.
class PawnTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    // OnStateUpdated records its call before throwing, so the failure is seen after it ran; the
    // empty onSerialize is what lets Watched pawns be saved.
    Run("calls <- [];"
        "class Watched extends testPawn {"
        "  function OnPositionUpdated(x, y) { ::calls.append(\"pos \" + x + \",\" + y); }"
        "  function OnVisibilityUpdated(v) { ::calls.append(\"vis \" + v); }"
        "  function OnStateUpdated(s) { ::calls.append(\"state \" + s); throw \"no\"; }"
        "  function OnLightRangeUpdated(r) { ::calls.append(\"light \" + r); }"
        "  function onSerialize(s) { return; } }");
  }
  std::string Calls() {
    // Clears calls after reading, so each check sees only the callbacks since the previous one.
    return Run("local t = \"\"; foreach (c in calls) t += c + \";\"; calls.clear(); return t;").ToString();
  }
};

TEST_F(PawnTest, SettersCallBackOnlyOnChange) {
  Pawn* pawn = Place(nullptr, "Watched", 0, 0);
  pawn->SetPosition(3, 4);
  pawn->SetPosition(3, 4);
  pawn->SetVisibility(true);
  pawn->SetVisibility(false);
  pawn->SetState(2);
  pawn->SetState(2);
  pawn->SetLightRange(5);
  pawn->SetMoveType(9);
  pawn->SetMoveType(9);
  // The first SetVisibility(true) leaves no entry, so a new pawn starts visible; each repeated
  // value adds nothing, and neither does SetMoveType, for which Watched defines no callback.
  EXPECT_EQ(Calls(), "pos 3,4;vis false;state 2;light 5;");
  // A failing callback is logged and the change stays.
  EXPECT_EQ(pawn->GetState(), 2);
  EXPECT_TRUE(LogContains("Error: Call to script function OnStateUpdated() failed: "));
  EXPECT_EQ(pawn->GetMoveType(), 9);
  EXPECT_EQ(pawn->GetDescription(), "unknown pawn");
}

TEST_F(PawnTest, RecordKeepsTheLowSixteenBits) {
  // Worked: x -1 keeps 0xFFFF and y 65537 (0x10001) keeps 0x0001, written high byte first as FF FF
  // 00 01.
  Pawn* pawn = Place(nullptr, "Watched", -1, 65537);
  ResourceSaver saver;
  EXPECT_EQ(pawn->Serialize(saver), 0);
  ASSERT_EQ(saver.DataSize(), 4u);
  EXPECT_EQ(std::vector<std::uint8_t>(saver.Data(), saver.Data() + 4), (std::vector<std::uint8_t>{0xFF, 0xFF, 0, 1}));
  Pawn* plain = Place(nullptr, "Orc", 0, 0);
  ResourceSaver other;
  EXPECT_EQ(plain->Serialize(other), 1);  // a class must define onSerialize to be saved
}

TEST_F(PawnTest, RemovedPawnsAreFreedAfterTheFrame) {
  TestMap* map = MakeMap("Field", 3, 3, false, "Floor");
  Pawn* pawn = Place(map, "Orc", 1, 1);
  const std::uint64_t id = pawn->GetUniversalID();
  Expose("field", map);
  Expose("orc", pawn);
  EXPECT_EQ(Run("return field.vokPawnRemove(orc);").ToInteger(), 0);
  EXPECT_EQ(Run("return field.vokPawnRemove(orc);").ToInteger(), 1);  // no longer on the map
  // Removal only queues the pawn: it stays registered until the frame's releases are flushed.
  EXPECT_NE(FindObject(id), nullptr);
  FlushPawnReleases();
  EXPECT_EQ(FindObject(id), nullptr);
  // Clears the script global that still names the freed pawn.
  Run("orc = null;");

  // The release queue also takes a bare id.
  const std::uint64_t other = Place(nullptr, "Orc", 0, 0)->GetUniversalID();
  QueuePawnReleaseById(other);
  FlushPawnReleases();
  EXPECT_EQ(FindObject(other), nullptr);
}

// A script's adds and removals within one frame, then the frame's releases:
// a refused add or removal changes nothing, and no pawn a map lists is freed.
TEST_F(PawnTest, OneFramesAddsAndRemovalsNeverFreeAPawnOnAMap) {
  // A second map class, so field and meadow are distinct maps.
  Run("class Meadow extends testMap { static __sid = 8; }");
  TestMap* field = MakeMap("Field", 3, 3, false, "Floor");
  TestMap* meadow = MakeMap("Meadow", 3, 3, false, "Floor");
  Expose("field", field);
  Expose("meadow", meadow);
  struct Case {
    const char* what;
    const char* calls;  // on the orc, which stands on field at (1, 1)
    const char* results;
    TestMap* listedOn;  // null: freed with the frame
    // Where the orc must end up: on the listed map, or as last set before it was freed.
    int x, y;
  } const cases[] = {
      {"removed", "field.vokPawnRemove(orc)", "0", nullptr, 1, 1},
      {"removed from a map it is not on", "meadow.vokPawnRemove(orc)", "1", field, 1, 1},
      {"added to a second map", "meadow.vokPawnAdd(orc, vokPos(2, 0))", "1", field, 1, 1},
      {"added to its own map again", "field.vokPawnAdd(orc, vokPos(2, 2))", "1", field, 1, 1},
      {"removed and added back", "field.vokPawnRemove(orc), field.vokPawnAdd(orc, vokPos(2, 2))", "0,0", field, 2, 2},
      {"removed and added elsewhere", "field.vokPawnRemove(orc), meadow.vokPawnAdd(orc, vokPos(0, 1))", "0,0", meadow,
       0, 1},
      {"back, then removed again",
       "field.vokPawnRemove(orc), field.vokPawnAdd(orc, vokPos(2, 2)), field.vokPawnRemove(orc)", "0,0,0", nullptr, 2,
       2},
  };
  for (const Case& c : cases) {
    // A fresh orc on field at (1, 1) for each case.
    Pawn* orc = Place(field, "Orc", 1, 1);
    const std::uint64_t id = orc->GetUniversalID();
    Expose("orc", orc);
    // The calls run in order inside one array literal; worked: removing and adding back on field
    // gives 0 and 0, joined as 0,0, and leaves the orc at (2, 2).
    const std::string results =
        Run((std::string("local r = [") + c.calls + "]; local t = \"\";"
             "foreach (i, v in r) t += (i > 0 ? \",\" : \"\") + v; return t;").c_str())
            .ToString();
    EXPECT_EQ(results, c.results) << c.what;
    FlushPawnReleases();
    EXPECT_EQ(FindObject(id) != nullptr, c.listedOn != nullptr) << c.what;
    for (TestMap* map : {field, meadow}) {
      EXPECT_EQ(map->HoldsPawn(*orc), map == c.listedOn) << c.what;
      // Every cell of both maps is checked, so an entry left in the old cell (1, 1) or a second
      // copy elsewhere would fail.
      for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) {
          const bool here = map == c.listedOn && x == c.x && y == c.y;
          EXPECT_EQ(map->GetCell(Position(x, y))->HoldsPawn(id), here) << c.what << " at " << x << "," << y;
        }
      }
    }
    EXPECT_EQ(orc->GetPosition(), Position(c.x, c.y)) << c.what;
    // Takes a surviving orc off its map so the next case starts with empty maps.
    if (c.listedOn) c.listedOn->RemovePawn(orc);
    Run("orc = null;");
  }
}

TEST_F(PawnTest, AddingWithoutAPositionIsAnArgumentError) {
  TestMap* field = MakeMap("Field", 3, 3, false, "Floor");
  Expose("field", field);
  // Counted before the calls, so any pawn built for a refused call would show.
  const std::size_t objects = RegisteredObjectCount();
  // Each call passes the class rather than an instance, with no position, an integer, or null in
  // the position's place.
  for (const char* call : {"field.vokPawnAdd(Orc);", "field.vokPawnAdd(Orc, 1);", "field.vokPawnAdd(Orc, null);"}) {
    EXPECT_EQ(ErrorOf(call), "Incorrect function argument") << call;
  }
  EXPECT_EQ(RegisteredObjectCount(), objects) << "no pawn made for a refused call";
  EXPECT_TRUE(field->GetPawns().empty());
}

}  // namespace
