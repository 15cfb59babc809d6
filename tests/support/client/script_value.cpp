/*
 * Converts ScriptValue trees to and from a tagged byte format and renders them as text.
 * WriteTagged writes a kind tag and then the body, and WriteBytes recurses through arrays, tables
 * and instances. Instance members are written as tag, name and body, with a zero tag closing the
 * list. ReadTagged reads the tag and hands the rest to ValueReader. ValueReader rebuilds the tree,
 * caps nesting at MAX_VALUE_DEPTH, refuses counts that the remaining bytes cannot hold, and turns
 * any failed read of the PayloadReader into a rejection.
 */
#include "support/client/script_value.h"

#include "stream/resource.h"
#include "support/client/client_packets.h"

#include <cstring>
#include <sstream>

namespace vokclient {

namespace {

// Opaque values keep the tag they were read with, so they are written back with it; every other
// kind maps to its own fixed tag.
std::uint32_t TagOf(const ScriptValue& value) {
  switch (value.kind) {
    case ScriptValue::Kind::Null: return TAG_NULL;
    case ScriptValue::Kind::Bool: return TAG_BOOL;
    case ScriptValue::Kind::Integer: return TAG_INTEGER;
    case ScriptValue::Kind::Float: return TAG_FLOAT;
    case ScriptValue::Kind::String: return TAG_STRING;
    case ScriptValue::Kind::Array: return TAG_ARRAY;
    case ScriptValue::Kind::Table: return TAG_TABLE;
    case ScriptValue::Kind::Class: return TAG_CLASS;
    case ScriptValue::Kind::Instance: return TAG_INSTANCE;
    case ScriptValue::Kind::Opaque: return value.tag;
  }
  // Reached only for a kind outside the enumerators, which falls back to Null's tag.
  return TAG_NULL;
}

// memcpy moves the raw 32 bits without reading the float through an integer pointer, so the float
// travels bit for bit.
std::uint32_t FloatBits(float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

float BitsFloat(std::uint32_t bits) {
  float value = 0.0f;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Writes only the body. The tag comes from the caller, either WriteTagged or the member loop
// below.
void WriteBytes(PayloadWriter& out, const ScriptValue& value) {
  switch (value.kind) {
    case ScriptValue::Kind::Bool: out.U8(value.boolean ? 1 : 0); break;
    // A negative integer goes out as its modular uint32 value, and the reader casts it back to
    // int32.
    case ScriptValue::Kind::Integer: out.U32(static_cast<std::uint32_t>(value.integer)); break;
    case ScriptValue::Kind::Float: out.U32(FloatBits(value.number)); break;
    case ScriptValue::Kind::String: out.String(value.text); break;
    case ScriptValue::Kind::Array:
      out.U32(static_cast<std::uint32_t>(value.elements.size()));
      for (const ScriptValue& element : value.elements) WriteTagged(out, element);
      break;
    case ScriptValue::Kind::Table:
      out.U32(static_cast<std::uint32_t>(value.pairs.size()));
      for (const ScriptPair& pair : value.pairs) {
        WriteTagged(out, pair.key);
        WriteTagged(out, pair.value);
      }
      break;
    case ScriptValue::Kind::Class:
      out.U32(static_cast<std::uint32_t>(value.classId)).U32(static_cast<std::uint32_t>(value.subtypeId));
      break;
    case ScriptValue::Kind::Instance:
      out.U32(static_cast<std::uint32_t>(value.classId)).U32(static_cast<std::uint32_t>(value.subtypeId));
      for (const ScriptMember& member : value.members) {
        // Members carry a name between tag and body, unlike array elements and table entries.
        out.U32(TagOf(member.value)).String(member.name);
        WriteBytes(out, member.value);
      }
      // This zero tag ends the member list for ReadInstance. In Read, a tag that reaches the
      // default case is refused when it is 0.
      out.U32(0);
      break;
    case ScriptValue::Kind::Null:
    // Null and opaque values have a tag but no body.
    case ScriptValue::Kind::Opaque: break;
  }
}

// Reads one value tree from a PayloadReader and tracks nesting depth across recursive Read calls;
// ReadTagged makes a fresh one for each top-level value.
class ValueReader {
 public:
  explicit ValueReader(PayloadReader& in) : in_(in) {}

  // The value of a tag already read; false when the data is malformed.
  bool Read(std::uint32_t tag, ScriptValue& value) {
    switch (tag) {
      case TAG_NULL: value.kind = ScriptValue::Kind::Null; return true;
      // Scalar cases break to the in_.Ok() check below, so a payload cut short in mid-value fails
      // there.
      case TAG_BOOL: value = ScriptValue::Bool(in_.U8() != 0); break;
      case TAG_INTEGER: value = ScriptValue::Integer(static_cast<std::int32_t>(in_.U32())); break;
      case TAG_FLOAT: value = ScriptValue::Float(BitsFloat(in_.U32())); break;
      case TAG_STRING: value = ScriptValue::String(in_.String()); break;
      case TAG_CLASS:
        value.kind = ScriptValue::Kind::Class;
        ReadClassIds(value);
        break;
      case TAG_ARRAY: return Nested([&] { return ReadArray(value); });
      case TAG_TABLE: return Nested([&] { return ReadTable(value); });
      case TAG_INSTANCE: return Nested([&] { return ReadInstance(value); });
      // An unknown tag is kept as Opaque and nothing more is read for it, matching the writer,
      // which gives opaque values no body.
      default:
        value.kind = ScriptValue::Kind::Opaque;
        value.tag = tag;
        return tag != 0;
    }
    return in_.Ok();
  }

 private:
  // depth_ counts the containers that are open. At MAX_VALUE_DEPTH the next array, table or
  // instance fails instead of recursing, which bounds the stack on deeply nested input. The
  // counter is restored even when read fails.
  template <typename ReadContainer>
  bool Nested(ReadContainer read) {
    if (depth_ >= MAX_VALUE_DEPTH) return false;
    ++depth_;
    const bool ok = read();
    --depth_;
    return ok && in_.Ok();
  }

  void ReadClassIds(ScriptValue& value) {
    value.classId = static_cast<std::int32_t>(in_.U32());
    value.subtypeId = static_cast<std::int32_t>(in_.U32());
  }

  // Every element takes at least its tag: a larger count cannot be honest.
  bool ReadCount(std::uint32_t& count, std::size_t minBytesEach) {
    count = in_.U32();
    // Dividing Remaining() avoids overflowing a product. With 40 bytes left, an array may claim at
    // most 10 elements of 4 bytes, and a table at most 5 pairs of two tags, or 8 bytes each.
    return in_.Ok() && count <= in_.Remaining() / minBytesEach;
  }

  bool ReadArray(ScriptValue& value) {
    value.kind = ScriptValue::Kind::Array;
    std::uint32_t count = 0;
    if (!ReadCount(count, 4)) return false;
    // Grown as elements arrive, so memory follows the bytes actually read.
    for (std::uint32_t i = 0; i < count; ++i) {
      ScriptValue element;
      // The element's tag is read inline and its body by Read, so a stream that runs out surfaces
      // through Read's Ok checks.
      if (!Read(in_.U32(), element)) return false;
      value.elements.push_back(std::move(element));
    }
    return true;
  }

  bool ReadTable(ScriptValue& value) {
    value.kind = ScriptValue::Kind::Table;
    std::uint32_t count = 0;
    if (!ReadCount(count, 8)) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
      ScriptPair pair;
      // The || skips reading the value once the key has failed.
      if (!Read(in_.U32(), pair.key) || !Read(in_.U32(), pair.value)) return false;
      value.pairs.push_back(std::move(pair));
    }
    return true;
  }

  bool ReadInstance(ScriptValue& value) {
    value.kind = ScriptValue::Kind::Instance;
    ReadClassIds(value);
    // A zero tag ends the members. The in_.Ok() test also stops the loop if the stream runs out,
    // and the final return reports that.
    for (std::uint32_t tag = in_.U32(); tag != 0 && in_.Ok(); tag = in_.U32()) {
      ScriptMember member;
      member.name = in_.String();
      // The name is checked before the body is read, so a broken name is not followed by a read of
      // the body.
      if (!in_.Ok() || !Read(tag, member.value)) return false;
      value.members.push_back(std::move(member));
    }
    return in_.Ok();
  }

  PayloadReader& in_;
  int depth_ = 0;
};

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

ScriptValue ScriptValue::Bool(bool value) {
  ScriptValue result;
  result.kind = Kind::Bool;
  result.boolean = value;
  return result;
}

ScriptValue ScriptValue::Integer(std::int32_t value) {
  ScriptValue result;
  result.kind = Kind::Integer;
  result.integer = value;
  return result;
}

ScriptValue ScriptValue::Float(float value) {
  ScriptValue result;
  result.kind = Kind::Float;
  result.number = value;
  return result;
}

ScriptValue ScriptValue::String(const std::string& value) {
  ScriptValue result;
  result.kind = Kind::String;
  result.text = value;
  return result;
}

ScriptValue ScriptValue::Instance(std::int32_t classId, std::int32_t subtypeId) {
  ScriptValue result;
  result.kind = Kind::Instance;
  result.classId = classId;
  result.subtypeId = subtypeId;
  return result;
}

// Appends even when the name is already present. Member returns the first match, so a repeated Set
// does not replace the earlier value.
ScriptValue& ScriptValue::Set(const std::string& name, const ScriptValue& value) {
  members.push_back(ScriptMember{name, value});
  return *this;
}

// Linear search, first match wins; returns null when no member has that name.
const ScriptValue* ScriptValue::Member(const std::string& name) const {
  for (const ScriptMember& member : members) {
    if (member.name == name) return &member.value;
  }
  return nullptr;
}

void WriteTagged(PayloadWriter& out, const ScriptValue& value) {
  out.U32(TagOf(value));
  WriteBytes(out, value);
}

std::optional<ScriptValue> ReadTagged(PayloadReader& in) {
  const std::uint32_t tag = in.U32();
  if (!in.Ok()) return std::nullopt;
  ScriptValue value;
  ValueReader reader(in);
  // An Opaque is accepted inside a container but refused as the top-level value, so a caller never
  // gets a bodiless value as the whole result.
  if (!reader.Read(tag, value) || value.kind == ScriptValue::Kind::Opaque) return std::nullopt;
  return value;
}

// Recurses into containers. Strings are quoted, and floats use the stream's default formatting.
std::string Describe(const ScriptValue& value) {
  std::ostringstream text;
  switch (value.kind) {
    case ScriptValue::Kind::Null: text << "null"; break;
    case ScriptValue::Kind::Bool: text << (value.boolean ? "true" : "false"); break;
    case ScriptValue::Kind::Integer: text << value.integer; break;
    case ScriptValue::Kind::Float: text << value.number; break;
    case ScriptValue::Kind::String: text << Quoted(value.text); break;
    case ScriptValue::Kind::Array: {
      text << "[";
      const char* separator = "";
      for (const ScriptValue& element : value.elements) {
        text << separator << Describe(element);
        separator = ", ";
      }
      text << "]";
      break;
    }
    case ScriptValue::Kind::Table: {
      text << "{";
      const char* separator = "";
      for (const ScriptPair& pair : value.pairs) {
        text << separator << Describe(pair.key) << " = " << Describe(pair.value);
        separator = ", ";
      }
      text << "}";
      break;
    }
    case ScriptValue::Kind::Class: text << "class " << value.classId << ":" << value.subtypeId; break;
    case ScriptValue::Kind::Instance: {
      text << "instance of class " << value.classId << ":" << value.subtypeId << " {";
      const char* separator = "";
      for (const ScriptMember& member : value.members) {
        if (member.value.kind == ScriptValue::Kind::Opaque) continue;  // methods carry no value
        text << separator << member.name << " = " << Describe(member.value);
        separator = ", ";
      }
      text << "}";
      break;
    }
    // Reached for an opaque value at the top level or held in an array or table; opaque instance
    // members are skipped above.
    case ScriptValue::Kind::Opaque: text << "(no value)"; break;
  }
  return text.str();
}

}  // namespace vokclient
