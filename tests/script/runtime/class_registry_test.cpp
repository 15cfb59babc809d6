// The class registry: which script classes are recorded under which native
// class, their ids from types.db, vokGetClass, and the class functions.
#include "script/class_registry.h"

#include "object/class_directory.h"
#include "script/runtime/runtime_fixture.h"
#include "script/vm_registry.h"
#include "stream/resource.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

class ClassRegistryTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    // vokCreature is class 5, vokProperty 9, vokClass 11 in the fixture's types.db.
    TypesSql(
        "INSERT INTO subclass VALUES (5, 1, 'Monster'), (5, 2, 'Orc'), (5, 3, 'Creature'), (5, 4, 'Twin'),"
        "(9, 1, 'Health'), (9, 2, 'Unwritten'), (11, 1, 'Message'), (11, 2, 'Early');");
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
    ASSERT_EQ(Start(), 0) << Log();
  }
};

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
  EXPECT_TRUE(LogHas("Warning: The script class 'Early' already has instances and cannot be registered"));
  EXPECT_TRUE(LogHas("Warning: No subclasses exist for class 'vokMap'"));

  NativeClassInfo* creature = GetNativeClassInfo("vokCreature");
  ASSERT_NE(creature, nullptr);
  EXPECT_EQ(creature->pkey, 5);
  EXPECT_EQ(creature->subclasses.size(), 2u);
  EXPECT_TRUE(creature->GetSubclass(2).SameHandle(Global("Orc")));
  EXPECT_EQ(creature->GetSubtypeByName("Monster"), 1);
  EXPECT_TRUE(creature->FindSubclassByName("Orc").SameHandle(Global("Orc")));
  EXPECT_TRUE(GetNativeClassInfo("vokProperty")->GetSubclass(2).IsNull()) << "listed but never defined";
  EXPECT_EQ(GetNativeClassName(9), "vokProperty");
  EXPECT_EQ(GetNativeClassName(0), "");
  EXPECT_EQ(GetNativeClassInfoById(12345), nullptr);
  const SquirrelObject picked = creature->GetRandomSubclass();
  EXPECT_TRUE(picked.SameHandle(Global("Orc")) || picked.SameHandle(Global("Monster")));

  // A class defined after the start inherits its parent's ids but is not
  // taken for it.
  ASSERT_TRUE(Run("class Goblin extends Orc {}"));
  EXPECT_EQ(GetClassId(Global("Goblin")), -1);
  SquirrelObject orc = CreateScriptInstance(Global("Orc"));
  EXPECT_EQ(GetClassId(orc), 5);
  EXPECT_EQ(GetSubtypeId(orc), 2);
}

// What the object model and the streams are told of a class's ids, and what
// goes on the wire for the class and for an instance of it.
TEST_F(ClassRegistryTest, ReadersOfIdsGetTheRegistrysAnswer) {
  ASSERT_TRUE(Run("class Goblin extends Orc {}"));  // defined after the start
  using Bytes = std::vector<std::uint8_t>;
  const Bytes orcIds = {0, 0, 0, 5, 0, 0, 0, 2};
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
  for (const auto& [expression, expected] : cases) EXPECT_EQ(Eval(expression), expected) << expression;
  EXPECT_TRUE(LogHas("Error: script::GetClass provided unexpected parameter type"));
  EXPECT_TRUE(LogHas("Error: script::GetClass expects at least one parameter"));
}

TEST_F(ClassRegistryTest, ClassFunctions) {
  ASSERT_TRUE(Run("class Broken { constructor() { throw \"no instance\"; } }\n"
                  "orc <- Orc();\n"));
  SquirrelObject orc = Global("orc");
  EXPECT_EQ(GetScriptClassName(Global("Orc")), "Orc");
  EXPECT_EQ(GetScriptClassName(orc), "Orc");
  EXPECT_EQ(GetScriptClassName(Global("Broken")), "<null>");  // defined after the names were given
  EXPECT_EQ(GetScriptClassName(SquirrelObject(5)), "integer");
  EXPECT_TRUE(GetBaseClass(Global("Orc")).SameHandle(Global("Monster")));
  EXPECT_TRUE(GetBaseClass(Global("vokCreature")).IsNull());
  EXPECT_TRUE(GetBaseClass(orc).IsNull());
  EXPECT_TRUE(GetScriptClass(orc).SameHandle(Global("Orc")));
  EXPECT_TRUE(IsInstanceOf(orc, Global("vokCreature")));
  EXPECT_FALSE(IsInstanceOf(orc, Global("Health")));
  EXPECT_TRUE(CreateScriptInstance(Global("Broken")).IsNull());
  EXPECT_TRUE(LogHas("no instance"));
  EXPECT_TRUE(CreateScriptInstance(SquirrelObject(5)).IsNull());
  EXPECT_TRUE(GetClassId(Global("orcTable")) == -1);
}

}  // namespace
