// The tagged form of script values: exact bytes, reading back, and reading
// malformed or hostile bytes.
#include "support/object_fixture.h"

#include "net/packet_queue.h"
#include "stream/packet.h"
#include "stream/resource.h"
#include "support/outgoing_packets.h"

#include <string>
#include <utility>
#include <vector>

namespace {

// Copies everything the saver has written so far, from Data() through DataSize() bytes, so a whole
// encoding compares with a single EXPECT_EQ.
Bytes SavedBytes(const ResourceSaver& saver) { return Bytes(saver.Data(), saver.Data() + saver.DataSize()); }

// A ResourceLoader whose input is the given bytes, with the size narrowed to 32 bits.
struct LoaderOf : ResourceLoader {
  explicit LoaderOf(const Bytes& bytes) { SetData(bytes.data(), static_cast<std::uint32_t>(bytes.size())); }
};

// The SetUp script defines Orc with class ids __cid 5 and __sid 2, a member hp of 7, a method Hit
// and a constructor that adds one to the root counter made. It also defines NoIds, which has no
// ids, and passes Orc to testRecordClass. The tests below expect Orc's ids to go out as 5 and 2.
class SerializationTest : public ObjectModelTest {
 protected:
  void SetUp() override {
    ObjectModelTest::SetUp();
    Run("class Orc { static __cid = 5; static __sid = 2; hp = 7; function Hit() {} constructor() { ::made++; } }"
        "class NoIds { }"
        "made <- 0;"
        "testRecordClass(Orc);");
  }
  // Runs the expression and returns the tagged bytes that WriteTaggedValue writes for its result.
  Bytes Tagged(const char* expression) {
    ResourceSaver saver(64);
    saver.WriteTaggedValue(Run(expression));
    return SavedBytes(saver);
  }
  // Reads one tagged value from the start of bytes; anything after it is left unread.
  SquirrelObject ReadBack(const Bytes& bytes) {
    LoaderOf loader(bytes);
    return loader.ReadTaggedValue();
  }
  // Each Orc construction adds one to made, so comparing Made() before and after a read shows
  // whether the reader built an instance.
  int Made() { return static_cast<int>(Run("return made;").ToInteger()); }
};

TEST_F(SerializationTest, TaggedFormsAreByteExact) {
  struct Case {
    const char* expression;
    Bytes bytes;
  };
  // Each form starts with a big-endian tag word: -2 is tag 0x05000002 then 0xFFFFFFFE, and 1.0 is
  // 0x3F800000. Strings end in a zero byte, and arrays and tables carry a u32 count. An instance
  // carries its two ids, then records of tag, name and value, and ends with a zero word; a method
  // record has no value. A class without ids writes 0xFFFFFFFF for both.
  const Case cases[] = {
      {"return -2", {0x05, 0, 0, 0x02, 0xFF, 0xFF, 0xFF, 0xFE}},
      {"return true", {0x01, 0, 0, 0x08, 0x01}},
      {"return \"\"", {0x08, 0, 0, 0x10, 0x00}},
      {"return null", {0x01, 0, 0, 0x01}},
      {"return 1.0", {0x05, 0, 0, 0x04, 0x3F, 0x80, 0, 0}},
      {"return [1, \"a\"]", {0x08, 0, 0, 0x40, 0, 0, 0, 2, 0x05, 0, 0, 0x02, 0, 0, 0, 1, 0x08, 0, 0, 0x10, 0x61, 0}},
      {"return Orc()",
       {0x0A, 0, 0x80, 0, 0, 0, 0, 5, 0, 0, 0, 2,                     // tag, class ids
        0x05, 0, 0, 0x02, 'h', 'p', 0, 0, 0, 0, 7,                    // hp = 7
        0x08, 0, 0x01, 0, 'H', 'i', 't', 0,                           // the method, no value
        0, 0, 0, 0}},
      {"return Orc", {0x08, 0, 0x40, 0, 0, 0, 0, 5, 0, 0, 0, 2}},
      {"return NoIds", {0x08, 0, 0x40, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"return function() {}", {0x08, 0, 0x01, 0}},
      {"return {a = 1}", {0x0A, 0, 0, 0x20, 0, 0, 0, 1, 0x08, 0, 0, 0x10, 'a', 0, 0x05, 0, 0, 0x02, 0, 0, 0, 1}},
  };
  // The expression is streamed on failure so a mismatch names its case.
  for (const Case& c : cases) EXPECT_EQ(Tagged(c.expression), c.bytes) << c.expression;
}

TEST_F(SerializationTest, AClassGoesOutWithTheIdsOfItsOwnRecordOnly) {
  Run("class LateOrc extends Orc { }"  // inherits Orc's "__cid" / "__sid", as a class defined after the start
      "class Direct extends vokProperty { }");
  // The ids follow the 4-byte tag word, __cid then __sid, each big-endian; a class with no record
  // of its own writes all 0xFF in their place.
  const Bytes orcIds = {0, 0, 0, 5, 0, 0, 0, 2};
  const Bytes noIds(8, 0xFF);
  const std::pair<const char*, Bytes> cases[] = {{"Orc", orcIds}, {"LateOrc", noIds}, {"Direct", noIds}};
  for (const auto& [name, ids] : cases) {
    const std::string cls = name;
    const Bytes asClass = Tagged(("return " + cls).c_str());
    const Bytes asInstance = Tagged(("return " + cls + "()").c_str());
    // Guards the slice below: an instance must have at least the tag and both ids, 12 bytes,
    // before bytes 4 to 12 are taken.
    ASSERT_GE(asInstance.size(), 12u) << name;
    // A class encoding is only the tag and the ids, so everything after the first word must equal
    // them.
    EXPECT_EQ(Bytes(asClass.begin() + 4, asClass.end()), ids) << name;
    EXPECT_EQ(Bytes(asInstance.begin() + 4, asInstance.begin() + 12), ids) << name;
  }
  // The receiver builds no Orc from a LateOrc.
  const Bytes late = Tagged("return LateOrc()");
  // Taken before the read, so an equal count afterwards shows that no Orc constructor ran.
  const int made = Made();
  EXPECT_TRUE(ReadBack(late).IsNull());
  EXPECT_EQ(Made(), made);
}

TEST_F(SerializationTest, UntaggedSlotsConvertWhatTheyAreGiven) {
  ResourceSaver saver(64);
  // serialize writes the bare value with no tag word: -2 goes out as its four two's-complement
  // bytes, and the call returns the value it was given.
  EXPECT_EQ(saver.serialize(Run("return -2")).ToInteger(), -2);
  EXPECT_EQ(SavedBytes(saver), (Bytes{0xFF, 0xFF, 0xFF, 0xFE}));

  // Rewind makes the saver write from the start again, so the bytes checked below hold only the
  // three writes that follow.
  saver.Rewind();
  // serializeFloat converts the integer 3 and writes 3.0f as 0x40400000; serializeInt truncates
  // 3.9f to 3 and writes 00 00 00 03.
  EXPECT_EQ(saver.serializeFloat(SquirrelObject(3)).ToFloat(), 3.0f);
  EXPECT_EQ(saver.serializeInt(SquirrelObject(3.9f)).ToInteger(), 3);
  // A value that is not a string is written as its text.
  EXPECT_STREQ(saver.serializeString(SquirrelObject(12)).ToString(), "12");
  EXPECT_EQ(SavedBytes(saver), (Bytes{0x40, 0x40, 0, 0, 0, 0, 0, 3, '1', '2', 0}));

  saver.Rewind();
  // An unsupported type writes nothing, returns 0 and logs its type name.
  EXPECT_EQ(saver.serialize(Run("return print")).ToInteger(), 0);
  EXPECT_EQ(saver.DataSize(), 0u);
  EXPECT_TRUE(LogContains("Serialization attempted on unsupported script type: function"));
}

TEST_F(SerializationTest, ValuesReadBackAsWritten) {
  const char* expressions[] = {
      "return [1, -2.5, true, \"text\", null, [3, [4]], {k = [5]}]",
      "return {a = 1, b = \"x\", c = {d = false}, [7] = 8}",
      "return [Orc, Orc]",
  };
  for (const char* expression : expressions) {
    const SquirrelObject original = Run(expression);
    ResourceSaver saver(64);
    saver.WriteTaggedValue(original);
    LoaderOf loader(SavedBytes(saver));
    // Both values go into the root table so the script's same() can reach them. same() compares
    // arrays and tables by length and key by key, and anything else with ==, so a class that is
    // read back must be the very class object that was written.
    ScriptVM::GetRootTable().SetValue("back", loader.ReadTaggedValue());
    ScriptVM::GetRootTable().SetValue("original", original);
    EXPECT_TRUE(Run("function same(a, b) {\n"
                    "  if (typeof a != typeof b) return false;\n"
                    "  if (typeof a == \"array\" || typeof a == \"table\") {\n"
                    "    if (a.len() != b.len()) return false;\n"
                    "    foreach (k, v in a) if (!(k in b) || !same(v, b[k])) return false;\n"
                    "    return true;\n"
                    "  }\n"
                    "  return a == b;\n"
                    "}\n"
                    "return same(original, back);")
                    .ToBool())
        << expression;
    // One value read with nothing left over means the reader consumed exactly the bytes that were
    // written.
    EXPECT_TRUE(loader.Exhausted()) << expression;
  }
}

TEST_F(SerializationTest, InstancesOfKnownAndUnknownClasses) {
  const Bytes orc = Tagged("local o = Orc(); o.hp = 9; return o");
  const int madeBefore = Made();
  SquirrelObject back = ReadBack(orc);
  // Reading a known class runs its constructor once, and the record's hp of 9 then replaces the
  // constructor's 7.
  EXPECT_EQ(Made(), madeBefore + 1);
  EXPECT_EQ(back.GetInt("hp"), 9);

  // An unknown class: null, nothing constructed, and the reader stays in step.
  Bytes unknown = orc;
  // Byte 7 is the low byte of the __cid word, so the ids now read 6 and 2 and name no known class.
  unknown[7] = 6;
  // A second value appended after the unknown instance shows that the reader skipped all of its
  // member records and stopped at the next tag.
  const Bytes after = Tagged("return \"after\"");
  unknown.insert(unknown.end(), after.begin(), after.end());
  LoaderOf loader(unknown);
  EXPECT_TRUE(loader.ReadTaggedValue().IsNull());
  EXPECT_STREQ(loader.ReadTaggedValue().ToString(), "after");
  EXPECT_EQ(Made(), madeBefore + 1);

  // A lone function tag carries no value and reads as null.
  EXPECT_TRUE(ReadBack({0x08, 0, 0x01, 0}).IsNull());
  // A bool byte of 7 reads as true, like any nonzero byte.
  EXPECT_TRUE(ReadBack({0x01, 0, 0, 0x08, 0x07}).ToBool());

  // A member record of a closure or an unknown tag reads no value and leaves
  // the member as the constructor made it; the records after it still count.
  const Bytes orcHead = {0x0A, 0, 0x80, 0, 0, 0, 0, 5, 0, 0, 0, 2};
  const Bytes hp = {'h', 'p', 0};
  const struct {
    const char* what;
    Bytes members;
    int hpAfter;
  } members[] = {
      {"closure", Join({U32(TAG_CLOSURE), hp, U32(0)}), 7},
      {"unknown tag", Join({U32(0x12345678), hp, U32(0)}), 7},
      {"unknown, then a value", Join({U32(0x12345678), hp, U32(TAG_INTEGER), hp, U32(9), U32(0)}), 9},
  };
  for (const auto& m : members) {
    LoaderOf record(Join({orcHead, m.members}));
    SquirrelObject read = record.ReadTaggedValue();
    ASSERT_EQ(read.GetType(), OT_INSTANCE) << m.what;
    // A skipped record leaves hp an integer: it neither writes null into the member nor removes
    // it.
    EXPECT_EQ(read.GetValue("hp").GetType(), OT_INTEGER) << m.what;
    EXPECT_EQ(read.GetInt("hp"), m.hpAfter) << m.what;
    EXPECT_TRUE(record.Exhausted()) << m.what;
  }
}

TEST_F(SerializationTest, AValueThatContainsItselfWritesTheRepeatAsNull) {
  // The second visit to t is written as the null tag 0x01000001 instead of recursing.
  const Bytes table = Tagged("local t = {}; t.self <- t; return t");
  EXPECT_EQ(table, (Bytes{0x0A, 0, 0, 0x20, 0, 0, 0, 1, 0x08, 0, 0, 0x10, 's', 'e', 'l', 'f', 0, 0x01, 0, 0, 0x01}));
  Run("class Link { static __cid = 5; static __sid = 3; other = null; }");
  // a holds b through other, and b holds a; a's record nests b, whose other is a repeat and so
  // goes out as null.
  const Bytes pair = Tagged("local a = Link(); local b = Link(); a.other = b; b.other = a; return a");
  const Bytes link = {0, 0, 0, 5, 0, 0, 0, 3};
  Bytes expected = {0x0A, 0, 0x80, 0};
  expected.insert(expected.end(), link.begin(), link.end());
  for (std::uint8_t byte : Bytes{0x0A, 0, 0x80, 0, 'o', 't', 'h', 'e', 'r', 0}) expected.push_back(byte);
  expected.insert(expected.end(), link.begin(), link.end());
  // The null record is its tag and the name other with no value bytes, followed by the zero end
  // words of b and then of a.
  for (std::uint8_t byte : Bytes{0x01, 0, 0, 0x01, 'o', 't', 'h', 'e', 'r', 0, 0, 0, 0, 0, 0, 0, 0, 0}) {
    expected.push_back(byte);
  }
  EXPECT_EQ(pair, expected);

  // Nesting deeper than the limit is cut there (written as null), not recursed.
  ResourceSaver saver(64);
  saver.WriteTaggedValue(Run("local a = []; for (local i = 0; i < 5000; ++i) a = [a]; return a"));
  const Bytes level = {0x08, 0, 0, 0x40, 0, 0, 0, 1};
  // Every level down to MAX_VALUE_DEPTH writes its 8-byte header of tag and count 1, and the array
  // at the limit is replaced by one 4-byte null tag.
  EXPECT_EQ(saver.DataSize(), level.size() * MAX_VALUE_DEPTH + 4);
  EXPECT_EQ(Bytes(saver.Data() + saver.DataSize() - 4, saver.Data() + saver.DataSize()), (Bytes{0x01, 0, 0, 0x01}));
}

TEST_F(SerializationTest, HostileBytesNeverReadPastTheEnd) {
  // Every prefix of a valid encoding reads without fault.
  const Bytes valid = Tagged("local o = Orc(); return [1, 2.5, \"abc\", {k = [true, null]}, o, Orc]");
  // Tries every length from 0 to the whole encoding, which cuts each field at every byte.
  for (std::size_t n = 0; n <= valid.size(); ++n) {
    LoaderOf loader(Bytes(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(n)));
    loader.ReadTaggedValue();
    // An offset that never passes n means that no read went beyond the bytes given.
    EXPECT_LE(loader.GetOffset(), n);
  }

  struct Case {
    const char* what;
    Bytes bytes;
  };
  const Case cases[] = {
      {"array count 0xFFFFFFFF with 8 bytes left", {0x08, 0, 0, 0x40, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"table count 0xFFFFFFFF", {0x0A, 0, 0, 0x20, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0, 0, 0x01, 0x01, 0, 0, 0x01}},
  };
  // A count that claims more elements than the remaining bytes can hold gives a null value, and
  // Exhausted shows that the reader still consumed every byte.
  for (const Case& c : cases) {
    LoaderOf loader(c.bytes);
    EXPECT_TRUE(loader.ReadTaggedValue().IsNull()) << c.what;
    EXPECT_TRUE(loader.Exhausted()) << c.what;
  }
  LoaderOf unterminated({0x08, 0, 0, 0x10, 'a', 'b'});
  // A string with no zero byte reads as empty and consumes the rest of the input.
  EXPECT_STREQ(unterminated.ReadTaggedValue().ToString(), "");
  EXPECT_TRUE(unterminated.Exhausted());

  // Arrays nested far deeper than the limit: read as null, no deep recursion.
  Bytes deep;
  for (int i = 0; i < 100000; ++i) {
    for (std::uint8_t byte : Bytes{0x08, 0, 0, 0x40, 0, 0, 0, 1}) deep.push_back(byte);
  }
  LoaderOf loader(deep);
  // Although the input is 100000 levels deep, the outer array comes back as a value rather than
  // null, and every byte is consumed.
  EXPECT_FALSE(loader.ReadTaggedValue().IsNull());
  EXPECT_TRUE(loader.Exhausted());
}

TEST_F(SerializationTest, AllCountsOfOneValueTogetherAreBoundedByItsBytes) {
  // 64 arrays nested in one packet's payload, each level claiming as many
  // elements as the bytes left after its count could hold on their own.
  const std::uint32_t payload = MAX_PACKET_SIZE - PACKET_HEADER_SIZE;
  Bytes nested;
  for (int level = 0; level < 64; ++level) {
    // The bytes left after everything before this level and its own 8-byte tag and count. Divided
    // by 4, the size of a bare tag word, this is the most elements those bytes could hold.
    const auto left = static_cast<std::uint32_t>(payload - nested.size() - 8);
    nested = Join({nested, U32(TAG_ARRAY), U32(left / 4)});
  }
  // Zero bytes fill the payload out to its full size after the last header.
  nested.resize(payload, 0);
  ScriptVM::GetRootTable().SetValue("back", ReadBack(nested));
  // Walks down through the first element of each level and sums every level's length.
  const SQInteger slots = Run("local n = 0;"
                              "for (local a = back; typeof a == \"array\"; a = a.len() ? a[0] : null) n += a.len();"
                              "return n;")
                              .ToInteger();
  EXPECT_GT(slots, 0);
  // Each level alone claims nearly payload / 4 elements, yet the sum over all 64 levels may not
  // pass payload / 4.
  EXPECT_LE(slots, static_cast<SQInteger>(payload / 4));
}

TEST_F(SerializationTest, WritingStopsOnceTheDataPassesItsLargestSize) {
  // Twenty levels of one array held twice: 16 MiB written out in full.
  const SquirrelObject shared = Run("local a = [1]; for (local i = 0; i < 20; ++i) a = [a, a]; return a");
  Packet packet(26, DEFAULT_SAVER_CAPACITY);
  packet.WriteTaggedValue(shared);
  // Writing stops within 16 bytes after DataSize passes MAX_PACKET_SIZE.
  EXPECT_GT(packet.DataSize(), static_cast<std::uint32_t>(MAX_PACKET_SIZE));
  EXPECT_LE(packet.DataSize(), static_cast<std::uint32_t>(MAX_PACKET_SIZE) + 16);
  // The oversized packet is not queued: nothing goes out and a log line says why.
  EXPECT_EQ(packet.Send(4), 1);
  EXPECT_TRUE(TakeOutgoing().empty());
  EXPECT_TRUE(LogContains("bytes is larger than 65535 bytes and was not sent"));
  PacketQueue::FreeAll();

  // A saver's own bound: the element that passes it is the last written.
  struct Case {
    std::string script;
    std::uint32_t bytes;
  };
  // 87 x's plus the zero byte make an 88-byte string body.
  const std::string x87(87, 'x');
  const Case cases[] = {
      {"return [\"" + x87 + "\", null]", 104},  // 4 + 4 + 4 + 88 reaches the bound, not past it
      {"return [\"" + x87 + "x\", 1]", 101},
      {"local o = Orc(); o.hp = \"" + x87 + "\"; return o", 4 + 8 + 4 + 3 + 88},  // no Hit, no end mark
  };
  for (const Case& c : cases) {
    // Each saver has a bound of 100 bytes. In the first case 4 + 4 + 4 + 88 is exactly 100, so the
    // null still goes out. With 88 x's the total is 101, past the bound, so the 1 is not written.
    // The instance passes the bound at 107 after hp, so neither the Hit record nor the end word is
    // written.
    ResourceSaver saver(64, 100);
    saver.WriteTaggedValue(Run(c.script.c_str()));
    EXPECT_EQ(saver.DataSize(), c.bytes) << c.script;
  }
}

TEST_F(SerializationTest, ScriptsUseStreamsAndLoseThemWithTheirOwner) {
  // A fresh loader has no bytes, so its serializeInt reads 0.
  SquirrelObject result = Run(
      "local s = vokResourceSaver();"
      "return [s.isSaving(), s.isLoading(), s.serializeInt(3.9), s.serializeBool(0), s.serializeString(\"x\"),"
      "        s.serialize([1]).len(), vokResourceLoader().serializeInt(5)];");
  BALANCED({
    EXPECT_TRUE(result.GetBool(0));
    EXPECT_FALSE(result.GetBool(1));
    EXPECT_EQ(result.GetInt(2), 3);
    EXPECT_FALSE(result.GetBool(3));
    EXPECT_STREQ(result.GetString(4), "x");
    EXPECT_EQ(result.GetInt(5), 1);
    EXPECT_EQ(result.GetInt(6), 0);
  });

  // keep stores the stream in the root table, so the script still holds it after the native loader
  // below goes out of scope.
  Run("function keep(stream) { ::kept <- stream; return stream.serializeInt(0); }");
  {
    // keep reads the big-endian 42 and returns it.
    LoaderOf native({0, 0, 0, 42});
    SquirrelFunction<int> keep("keep");
    EXPECT_EQ(keep(static_cast<Resource*>(&native)), 42);
  }
  // Once the native loader is gone, using the stream the script still holds fails with Invalid
  // Instance Type.
  EXPECT_EQ(ErrorOf("kept.serializeInt(0);"), "Invalid Instance Type");
}

}  // namespace
