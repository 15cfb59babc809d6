// Pawn setters with their callbacks, the pawn file record and the release
// queue.
#include "support/world_fixture.h"

#include "stream/resource.h"

namespace {

class PawnTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    Run("calls <- [];"
        "class Watched extends testPawn {"
        "  function OnPositionUpdated(x, y) { ::calls.append(\"pos \" + x + \",\" + y); }"
        "  function OnVisibilityUpdated(v) { ::calls.append(\"vis \" + v); }"
        "  function OnStateUpdated(s) { ::calls.append(\"state \" + s); throw \"no\"; }"
        "  function OnLightRangeUpdated(r) { ::calls.append(\"light \" + r); }"
        "  function onSerialize(s) { return; } }");
  }
  std::string Calls() {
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
  EXPECT_EQ(Calls(), "pos 3,4;vis false;state 2;light 5;");
  // A failing callback is logged and the change stays.
  EXPECT_EQ(pawn->GetState(), 2);
  EXPECT_TRUE(LogContains("Error: Call to script function OnStateUpdated() failed: "));
  EXPECT_EQ(pawn->GetMoveType(), 9);
  EXPECT_EQ(pawn->GetDescription(), "unknown pawn");
}

TEST_F(PawnTest, RecordKeepsTheLowSixteenBits) {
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
  EXPECT_EQ(Run("return field.vokPawnRemove(orc);").ToInteger(), 1);  // queued once more, freed once
  EXPECT_NE(FindObject(id), nullptr);
  FlushPawnReleases();
  EXPECT_EQ(FindObject(id), nullptr);
  Run("orc = null;");
}

}  // namespace
