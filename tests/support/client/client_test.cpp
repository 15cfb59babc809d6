// The test client's side of the protocol: the tagged values it sends are the
// server's own form, and what it reads stays within the bytes received.
#include <gtest/gtest.h>

#include "stream/resource.h"
#include "support/client/client_packets.h"

using namespace vokclient;

namespace {

TEST(ClientPackets, AScriptObjectIsFramedAsTheServerWritesIt) {
  const Packet packet = ScriptObjectPacket(ScriptValue::Instance(3, 1)
                                               .Set("dx", ScriptValue::Integer(1))
                                               .Set("dy", ScriptValue::Integer(0)));
  // 38 payload bytes plus the three header bytes make 0x29, which is 41, and 0x1A is type 26. The
  // payload is the instance tag, ids 3 and 1, two integer member records, and the zero end word.
  const Bytes expected = {0x00, 0x29, 0x1A,                          // size 41, type 26
                          0x0A, 0x00, 0x80, 0x00, 0, 0, 0, 3, 0, 0, 0, 1,  // instance of class 3:1
                          0x05, 0x00, 0x00, 0x02, 'd', 'x', 0,    0, 0, 0, 1,
                          0x05, 0x00, 0x00, 0x02, 'd', 'y', 0,    0, 0, 0, 0,
                          0,    0,    0,    0};
  EXPECT_EQ(Frame(packet), expected);
}

TEST(ClientPackets, ReadsWhatTheServerSendsBackAndDescribesIt) {
  PayloadWriter payload;
  // An instance of class 3:2; member records follow, and the zero U32 at the end closes it.
  payload.U32(TAG_INSTANCE).U32(3).U32(2);
  payload.U32(TAG_STRING).String("text").String("hi");
  payload.U32(TAG_CLOSURE).String("onRecv");  // a method: its tag and name only
  // 0x3FC00000 is 1.5 as an IEEE float, and the bool's byte 1 reads as true.
  payload.U32(TAG_ARRAY).String("list").U32(2).U32(TAG_FLOAT).U32(0x3FC00000u).U32(TAG_BOOL).U8(1);
  payload.U32(TAG_TABLE).String("table").U32(1).U32(TAG_STRING).String("k").U32(TAG_NULL);
  payload.U32(0);
  const std::optional<ScriptValue> value = DecodeScriptObject(Packet{PACKET_SCRIPT_OBJECT, payload.Payload()});
  ASSERT_TRUE(value);
  EXPECT_EQ(value->Member("text")->text, "hi");
  EXPECT_EQ(value->Member("onRecv")->kind, ScriptValue::Kind::Opaque);
  // The closure member is kept as Opaque but is left out of the description.
  EXPECT_EQ(Describe(*value), "instance of class 3:2 {text = \"hi\", list = [1.5, true], table = {\"k\" = null}}");
}

TEST(ClientPackets, MalformedPayloadsGiveNoValue) {
  struct Case {
    const char* name;
    Packet packet;
  };
  PayloadWriter deep;
  // One array level more than MAX_VALUE_DEPTH, each with count 1, ending in a null.
  for (int i = 0; i < MAX_VALUE_DEPTH + 1; ++i) deep.U32(TAG_ARRAY).U32(1);
  deep.U32(TAG_NULL);
  const std::vector<Case> cases = {
      {"an array count beyond the bytes", {PACKET_SCRIPT_OBJECT, PayloadWriter().U32(TAG_ARRAY).U32(1000).Payload()}},
      {"a string without its zero byte", {PACKET_SCRIPT_OBJECT, PayloadWriter().U32(TAG_STRING).U8('a').Payload()}},
      {"an instance without its end", {PACKET_SCRIPT_OBJECT, PayloadWriter().U32(TAG_INSTANCE).U32(3).U32(1).Payload()}},
      {"nesting deeper than the server reads", {PACKET_SCRIPT_OBJECT, deep.Payload()}},
      {"bytes after the value", {PACKET_SCRIPT_OBJECT, PayloadWriter().U32(TAG_NULL).U8(0).Payload()}},
      {"a pawn count beyond the bytes", {PACKET_PAWNS_ADDED, PayloadWriter().U32(0x10000000u).Payload()}},
      {"a cut position", {PACKET_PAWN_POSITION, PayloadWriter().U64(7).U16(1).Payload()}},
  };
  // Every case goes through all three decoders. Each decoder rejects packets of the other types by
  // their type byte, so no decoder may give a value for any case.
  for (const Case& test : cases) {
    EXPECT_FALSE(DecodeScriptObject(test.packet)) << test.name;
    EXPECT_FALSE(DecodePawnsAdded(test.packet)) << test.name;
    EXPECT_FALSE(DecodePawnPosition(test.packet)) << test.name;
  }
  // 65533 payload bytes plus the three header bytes come to 65536, which is past MAX_PACKET_SIZE.
  EXPECT_TRUE(Frame(Packet{PACKET_SCRIPT_OBJECT, Bytes(65533)}).empty()) << "too large for the size header";
}

}  // namespace
