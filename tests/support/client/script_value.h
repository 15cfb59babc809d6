// Script values as they travel in packets 17 and 26: a u32 type tag and the
// value's bytes, big-endian. A client builds them to send script objects and
// reads them from what the server sends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vokclient {

class PayloadReader;
class PayloadWriter;
struct ScriptMember;
struct ScriptPair;

struct ScriptValue {
  enum class Kind { Null, Bool, Integer, Float, String, Array, Table, Class, Instance, Opaque };

  Kind kind = Kind::Null;
  bool boolean = false;
  std::int32_t integer = 0;
  float number = 0.0f;
  std::string text;
  std::vector<ScriptValue> elements;   // Array
  std::vector<ScriptPair> pairs;       // Table
  std::int32_t classId = -1;           // Class, Instance: the class's __cid
  std::int32_t subtypeId = -1;         // Class, Instance: the class's __sid
  std::vector<ScriptMember> members;   // Instance, in the order sent
  std::uint32_t tag = 0;               // Opaque: a tag that carries no bytes (a method, a native)

  static ScriptValue Bool(bool value);
  static ScriptValue Integer(std::int32_t value);
  static ScriptValue Float(float value);
  static ScriptValue String(const std::string& value);
  // An instance of the script class with these ids; add fields with Set.
  static ScriptValue Instance(std::int32_t classId, std::int32_t subtypeId);
  ScriptValue& Set(const std::string& name, const ScriptValue& value);

  // The instance member of that name, or null.
  const ScriptValue* Member(const std::string& name) const;
};

struct ScriptMember {
  std::string name;
  ScriptValue value;
};

struct ScriptPair {
  ScriptValue key;
  ScriptValue value;
};

void WriteTagged(PayloadWriter& out, const ScriptValue& value);

// Reads one tagged value. No value for data cut short, an unknown tag at the
// top, a count larger than the bytes left or nesting deeper than the server
// itself reads (MAX_VALUE_DEPTH).
std::optional<ScriptValue> ReadTagged(PayloadReader& in);

// One line of plain text: 7, "text", [1, 2], {a = 1}, instance of class 3:1 {dx = 1}.
std::string Describe(const ScriptValue& value);

}  // namespace vokclient
