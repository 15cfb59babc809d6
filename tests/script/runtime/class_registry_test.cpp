// The class registry: which script classes are recorded under which native
// class, their ids from types.db, vokGetClass, and the class functions.
#include "script/class_registry.h"

#include "db/database.h"
#include "object/class_directory.h"
#include "script/runtime/runtime_fixture.h"
#include "script/vm_registry.h"
#include "stream/resource.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Fills types.db with subclass rows and starts the runtime on an init.nut that defines a class
// tree under the native classes, so each test sees what the registry recorded at start.
class ClassRegistryTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    // vokCreature is class 5, vokProperty 9, vokClass 11 in the fixture's types.db.
    TypesSql(
        "INSERT INTO subclass VALUES (5, 1, 'Monster'), (5, 2, 'Orc'), (5, 3, 'Creature'), (5, 4, 'Twin'),"
        "(9, 1, 'Health'), (9, 2, 'Unwritten'), (11, 1, 'Message'), (11, 2, 'Early');");
    // Early gets an instance inside init.nut itself, before the registry runs, and orcTable holds
    // a class inside a table.
    Script("init.nut",
           // Stand-ins for the world's native classes, which scripts extend.
           "class vokCreature {}\n"
           "class vokProperty {}\n"
           "class Creature extends vokCreature {}\n"
           "class Monster extends Creature {}\n"
           "class Orc extends Monster {}\n"
           "class Health extends vokProperty {}\n"
           "class Shield extends Health {}\n"
           "class Base extends vokClass {}\n"
           "class Message extends Base { text = \"hi\"; }\n"
           "class Early extends Base {}\n"
           "early <- Early();\n"
           "orcTable <- { Orc = Orc };\n"
           "function onInit(t) {}\n");
    // The log is attached to a failed start, since the assertion alone would not show why it
    // failed.
    ASSERT_EQ(Start(), 0) << Log();
  }
};

// Only classes two levels below a native class and listed in types.db get ids; each case gives the
// expected class and subtype id, with -1 meaning none.
TEST_F(ClassRegistryTest, ClassesTwoLevelsBelowANativeClassAreRecorded) {
  struct Case {
    const char* cls;
    int cid;
    int sid;
  };
  const Case cases[] = {
      {"Orc", 5, 2},        {"Monster", 5, 1},  {"Creature", -1, -1},  // a direct child is not recorded
      {"Health", -1, -1},   {"Shield", -1, -1},                          // Shield is not in types.db
      {"Message", 11, 1},   {"Base", -1, -1},   {"vokCreature", -1, -1},
      {"Early", -1, -1},  // it had an instance before the registry ran, so it cannot carry the ids
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cls);
    SquirrelObject cls = Global(c.cls);
    EXPECT_EQ(GetClassId(cls), c.cid);
    EXPECT_EQ(GetSubtypeId(cls), c.sid);
  }
  // Early's rejection and vokMap's lack of subclasses both leave warnings.
  EXPECT_TRUE(LogHas("Warning: The script class 'Early' already has instances and cannot be registered"));
  EXPECT_TRUE(LogHas("Warning: No subclasses exist for class 'vokMap'"));

  // Only Orc and Monster are recorded under vokCreature, so the count is 2 and a random pick must
  // be one of the two.
  NativeClassInfo* creature = GetNativeClassInfo("vokCreature");
  ASSERT_NE(creature, nullptr);
  EXPECT_EQ(creature->pkey, 5);
  EXPECT_EQ(creature->subclasses.size(), 2u);
  EXPECT_TRUE(creature->GetSubclass(2).SameHandle(Global("Orc")));
  EXPECT_EQ(creature->GetSubtypeByName("Monster"), 1);
  EXPECT_TRUE(creature->FindSubclassByName("Orc").SameHandle(Global("Orc")));
  EXPECT_TRUE(GetNativeClassInfo("vokProperty")->GetSubclass(2).IsNull()) << "listed but never defined";
  EXPECT_EQ(GetNativeClassName(9), "vokProperty");
  // Id 0 names no native class and gives an empty name; an unknown id gives null info.
  EXPECT_EQ(GetNativeClassName(0), "");
  EXPECT_EQ(GetNativeClassInfoById(12345), nullptr);
  const SquirrelObject picked = creature->GetRandomSubclass();
  EXPECT_TRUE(picked.SameHandle(Global("Orc")) || picked.SameHandle(Global("Monster")));

  // A class defined after the start inherits its parent's ids but is not
  // taken for it.
  ASSERT_TRUE(Run("class Goblin extends Orc {}"));
  EXPECT_EQ(GetClassId(Global("Goblin")), -1);
  // An instance takes its class's ids, so an Orc made now still reports 5 and 2.
  SquirrelObject orc = CreateScriptInstance(Global("Orc"));
  EXPECT_EQ(GetClassId(orc), 5);
  EXPECT_EQ(GetSubtypeId(orc), 2);
}

// What the object model and the streams are told of a class's ids, and what
// goes on the wire for the class and for an instance of it.
TEST_F(ClassRegistryTest, ReadersOfIdsGetTheRegistrysAnswer) {
  ASSERT_TRUE(Run("class Goblin extends Orc {}"));  // defined after the start
  using Bytes = std::vector<std::uint8_t>;
  // The class id, then the subtype id, each as four big-endian bytes: 5 and 2 become 00 00 00 05
  // 00 00 00 02.
  const Bytes orcIds = {0, 0, 0, 5, 0, 0, 0, 2};
  // Missing ids are -1 each and are written as eight 0xFF bytes.
  const Bytes noIds(8, 0xFF);
  struct Case {
    const char* cls;
    int cid;
    int sid;
    const Bytes& written;
  };
  const Case cases[] = {{"Orc", 5, 2, orcIds}, {"Goblin", -1, -1, noIds}, {"Creature", -1, -1, noIds}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cls);
    const SquirrelObject cls = Global(c.cls);
    // The class and a fresh instance of it must agree, both through ClassIdOf and SubtypeIdOf and
    // in the eight bytes that follow the first four of the tagged value.
    for (const SquirrelObject& value : {cls, CreateScriptInstance(cls)}) {
      EXPECT_EQ(ClassIdOf(value), c.cid);
      EXPECT_EQ(SubtypeIdOf(value), c.sid);
      ResourceSaver saver(64);
      saver.WriteTaggedValue(value);
      ASSERT_GE(saver.DataSize(), 12u);
      EXPECT_EQ(Bytes(saver.Data() + 4, saver.Data() + 12), c.written);
    }
  }
}

// A class types.db does not list, under each class mode.
TEST_F(ClassRegistryTest, ClassModesDecideWhatBecomesOfAnUnlistedClass) {
  // Raising vokProperty's next index to 3 gives the added Shield subtype 3. Deleting vokCreature's
  // key row leaves Goblin no index to take, which the ADD case expects to fail.
  TypesSql("UPDATE keys SET next_index = 3 WHERE fkey = 9; DELETE FROM keys WHERE fkey = 5;");
  ASSERT_TRUE(Run("class Goblin extends Monster {}"));
  const std::string skipped =
      "Encountered script class 'Shield' not saved in the types database. Registration skipped. ";
  struct Case {
    const char* native;
    const char* cls;
    int mode;
    int result;
    int sid;             // the class's subtype afterwards (-1: none)
    const char* logged;  // null: neither line
  };
  const Case cases[] = {
      {"vokProperty", "Shield", CLASS_MODE_SKIP, 1, -1, nullptr},
      {"vokProperty", "Shield", CLASS_MODE_WARN, 1, -1, skipped.c_str()},
      {"vokProperty", "Shield", CLASS_MODE_ADD, 0, 3, nullptr},
      {"vokCreature", "Goblin", CLASS_MODE_ADD, 1, -1, "Error: Failed to add 'Goblin' to the types database"},
  };
  // Before any case runs, the unlisted Shield reads as being in skip mode.
  EXPECT_EQ(GetEditorClassMode(Global("Shield")), CLASS_MODE_SKIP);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cls) + " in mode " + std::to_string(c.mode));
    // Only the log written during this case is searched, so a line from an earlier case cannot
    // satisfy it.
    const std::size_t logBefore = Log().size();
    EXPECT_EQ(GetNativeClassInfo(c.native)->RegisterSubclass(c.cls, Global(c.cls), c.mode), c.result);
    EXPECT_EQ(GetSubtypeId(Global(c.cls)), c.sid);
    const std::string logged = Log().substr(logBefore);
    if (c.logged) {
      EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
    } else {
      // Cases without an expected line must leave no message about the types database at all.
      EXPECT_EQ(logged.find(" types database"), std::string::npos) << logged;
    }
  }
  // Only Shield's ADD reaches the table: a single row with the raised index 3, after which
  // next_index moves on to 4.
  const DBresultPtr rows = QueryDatabase(
      DB_TYPES, "SELECT group_concat(fkey || ':' || type || ':' || name) FROM subclass WHERE name IN ('Shield', 'Goblin')");
  EXPECT_EQ(CellText(rows, 0, 0), "9:3:Shield");
  EXPECT_EQ(CellText(QueryDatabase(DB_TYPES, "SELECT next_index FROM keys WHERE fkey = 9"), 0, 0), "4");
  EXPECT_EQ(GetNativeClassInfo("vokProperty")->subtypes.at("Shield"), 3);
}

// Draws cycle through the list, so a case can supply several of them, and drawIndex counts how
// many were taken.
int drawIndex = 0;
std::vector<int> draws;
int NextDraw() { return draws[static_cast<std::size_t>(drawIndex++) % draws.size()]; }

TEST_F(ClassRegistryTest, ARandomSubclassIsPickedInEqualStepsOverTheDraws) {
  NativeClassInfo info;
  // Picks step through the subclasses in key order, 1, 5, 9, so the key values themselves play no
  // part in the arithmetic.
  info.subclasses = {{1, Global("Orc")}, {5, Global("Monster")}, {9, Global("Creature")}};
  SetSubclassRandomSource(&NextDraw);
  struct Case {
    std::vector<int> draws;
    const char* picked;
    int drawsTaken;
  };
  // In the last case, 32767 and 32766 both fall past the last step and are drawn again, and then
  // 21844 / 10922 = 2 picks the third class, Creature.
  const Case cases[] = {
      {{0}, "Orc", 1},
      {{10921}, "Orc", 1},  // 32768 / 3 = 10922 draws a class
      {{10922}, "Monster", 1},
      {{32765}, "Creature", 1},
      {{32766, 5}, "Orc", 2},  // past the last whole step: drawn again
      {{32767, 32766, 21844}, "Creature", 3},
  };
  for (const Case& c : cases) {
    draws = c.draws;
    drawIndex = 0;
    EXPECT_TRUE(info.GetRandomSubclass().SameHandle(Global(c.picked))) << c.draws.front();
    EXPECT_EQ(drawIndex, c.drawsTaken) << c.draws.front();
  }
  // The default source is put back for later tests, and an info with no subclasses gives a null
  // pick.
  SetSubclassRandomSource(nullptr);
  EXPECT_TRUE(NativeClassInfo().GetRandomSubclass().IsNull());
}

TEST_F(ClassRegistryTest, GetClassByValueNameAndId) {
  const std::pair<const char*, const char*> cases[] = {
      {"vokGetClass(\"Orc\") == Orc", "true"},
      {"vokGetClass(Message()) == Message", "true"},
      {"vokGetClass(5, 2) == Orc", "true"},
      {"vokGetClass(5) == null", "true"},  // no subtype 0
      {"vokGetClass(11, 1) == Message", "true"},
      {"vokGetClass(12345)", "null"},
      {"vokGetClass(3.5)", "null"},
      {"vokGetClass()", "null"},
      {"vokGetClass(\"nothing\")", "null"},
      {"typeof vokClass", "class"},
      {"typeof vokBroadcast()", "instance"},
      {"Message().text", "hi"},
  };
  // Each expression is evaluated in the script and compared as text; the two logged errors come
  // from vokGetClass(3.5) and vokGetClass().
  for (const auto& [expression, expected] : cases) EXPECT_EQ(Eval(expression), expected) << expression;
  EXPECT_TRUE(LogHas("Error: script::GetClass provided unexpected parameter type"));
  EXPECT_TRUE(LogHas("Error: script::GetClass expects at least one parameter"));
}

TEST_F(ClassRegistryTest, ClassFunctions) {
  // Broken's constructor throws, so creating an instance of it yields null and the thrown message
  // reaches the log.
  ASSERT_TRUE(Run("class Broken { constructor() { throw \"no instance\"; } }\n"
                  "orc <- Orc();\n"));
  SquirrelObject orc = Global("orc");
  EXPECT_EQ(GetScriptClassName(Global("Orc")), "Orc");
  EXPECT_EQ(GetScriptClassName(orc), "Orc");
  EXPECT_EQ(GetScriptClassName(Global("Broken")), "<null>");  // defined after the names were given
  EXPECT_EQ(GetScriptClassName(SquirrelObject(5)), "integer");
  EXPECT_TRUE(GetBaseClass(Global("Orc")).SameHandle(Global("Monster")));
  EXPECT_TRUE(GetBaseClass(Global("vokCreature")).IsNull());
  // Asking an instance for its base class gives null; only the class itself has a base.
  EXPECT_TRUE(GetBaseClass(orc).IsNull());
  EXPECT_TRUE(GetScriptClass(orc).SameHandle(Global("Orc")));
  EXPECT_TRUE(IsInstanceOf(orc, Global("vokCreature")));
  EXPECT_FALSE(IsInstanceOf(orc, Global("Health")));
  EXPECT_TRUE(CreateScriptInstance(Global("Broken")).IsNull());
  EXPECT_TRUE(LogHas("no instance"));
  EXPECT_TRUE(CreateScriptInstance(SquirrelObject(5)).IsNull());
  // A table that holds a class is not a class, so it has no id.
  EXPECT_TRUE(GetClassId(Global("orcTable")) == -1);
}

}  // namespace
