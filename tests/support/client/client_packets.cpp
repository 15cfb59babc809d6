/*
 * Builds the bytes a test client sends and parses the ones it receives. PayloadWriter appends
 * big-endian integers, zero-terminated strings and raw bytes; Frame prefixes a payload with its
 * two-byte size and type byte; Make turns a writer into a Packet. PayloadReader reads a payload
 * front to back, and on a short read Fail clears ok_ and jumps to the end, so every later read
 * fails as well. Each Decode function checks the type byte, reads fields in wire order through one
 * reader, and keeps the result only when the reader is Done. Script values go through WriteTagged
 * and ReadTagged.
 */
#include "support/client/client_packets.h"

#include "net/raw_packet.h"
#include "stream/resource.h"

namespace vokclient {

Bytes Frame(const Packet& packet) {
  // The size includes the header, which is the two size bytes and the type byte: a 38-byte payload
  // frames as 41, written 00 29, followed by the type.
  const std::size_t size = packet.payload.size() + PACKET_HEADER_SIZE;
  // A frame over MAX_PACKET_SIZE gives empty bytes instead of a truncated size.
  if (size > static_cast<std::size_t>(MAX_PACKET_SIZE)) return Bytes();
  Bytes bytes;
  bytes.reserve(size);
  bytes.push_back(static_cast<std::uint8_t>(size >> 8));
  bytes.push_back(static_cast<std::uint8_t>(size & 0xFF));
  bytes.push_back(packet.type);
  bytes.insert(bytes.end(), packet.payload.begin(), packet.payload.end());
  return bytes;
}

// Keeps only the low 8 bits, which lets U16, U32 and U64 pass wider values down without masking
// them.
PayloadWriter& PayloadWriter::U8(std::uint32_t value) {
  bytes_.push_back(static_cast<std::uint8_t>(value & 0xFF));
  return *this;
}

// High byte first: U16(0x1234) appends 12 and then 34. U32 and U64 split their values in halves
// the same way.
PayloadWriter& PayloadWriter::U16(std::uint32_t value) { return U8(value >> 8).U8(value); }

PayloadWriter& PayloadWriter::U32(std::uint32_t value) { return U16(value >> 16).U16(value); }

PayloadWriter& PayloadWriter::U64(std::uint64_t value) {
  return U32(static_cast<std::uint32_t>(value >> 32)).U32(static_cast<std::uint32_t>(value));
}

// Writes the text bytes and then a zero terminator, which PayloadReader::String scans for.
PayloadWriter& PayloadWriter::String(const std::string& text) {
  bytes_.insert(bytes_.end(), text.begin(), text.end());
  return U8(0);
}

PayloadWriter& PayloadWriter::Raw(const Bytes& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

void PayloadReader::Fail() {
  ok_ = false;
  // Moving to the end makes Remaining 0, so every later read fails as well, and Done stays false
  // through ok_.
  read_ = bytes_.size();
}

std::uint64_t PayloadReader::Unsigned(std::size_t width) {
  // Checks the width before touching any byte, so a short payload reads 0 and never reads past the
  // end.
  if (Remaining() < width) {
    Fail();
    return 0;
  }
  std::uint64_t value = 0;
  // Accumulates big-endian: the bytes 00 29 give 0x29.
  for (std::size_t i = 0; i < width; ++i) value = (value << 8) | bytes_[read_++];
  return value;
}

std::uint8_t PayloadReader::U8() { return static_cast<std::uint8_t>(Unsigned(1)); }
std::uint16_t PayloadReader::U16() { return static_cast<std::uint16_t>(Unsigned(2)); }
std::uint32_t PayloadReader::U32() { return static_cast<std::uint32_t>(Unsigned(4)); }
std::uint64_t PayloadReader::U64() { return Unsigned(8); }

std::string PayloadReader::String() {
  // Scans from the read position for the first zero byte; the text is the bytes before it, and
  // reading resumes after it.
  for (std::size_t end = read_; end < bytes_.size(); ++end) {
    if (bytes_[end] != 0) continue;
    std::string text(bytes_.begin() + static_cast<std::ptrdiff_t>(read_), bytes_.begin() + static_cast<std::ptrdiff_t>(end));
    read_ = end + 1;
    return text;
  }
  // Reaching the end with no zero byte counts as a short read.
  Fail();
  return std::string();
}

namespace {

Packet Make(PacketType type, const PayloadWriter& payload = PayloadWriter()) {
  // The packet takes its own copy of the writer's bytes.
  return Packet{static_cast<std::uint8_t>(type), payload.Payload()};
}

// Decodes a packet of one type with read; no value for another type, a short
// payload or bytes left over.
template <typename Value, typename Read>
std::optional<Value> Decode(const Packet& packet, PacketType type, Read read) {
  if (packet.type != type) return std::nullopt;
  PayloadReader in(packet.payload);
  // read may run past the end; the reader then yields zeros, and Done below rejects the value.
  Value value = read(in);
  if (!in.Done()) return std::nullopt;
  return value;
}

}  // namespace

Packet CreateAccountPacket(const std::string& name, const std::string& email, const std::string& password) {
  return Make(PACKET_CREATE_ACCOUNT, PayloadWriter().String(name).String(email).String(password));
}

Packet LoginAccountPacket(const std::string& name, const std::string& password) {
  return Make(PACKET_LOGIN_ACCOUNT, PayloadWriter().String(name).String(password));
}

Packet LogoutPacket() { return Make(PACKET_LOGOUT); }

Packet CreatePlayerPacket(const std::string& name) { return Make(PACKET_CREATE_PLAYER, PayloadWriter().String(name)); }

Packet LoginPlayerPacket(const std::string& name) { return Make(PACKET_LOGIN_PLAYER, PayloadWriter().String(name)); }

Packet DeletePlayerPacket(const std::string& name) { return Make(PACKET_DELETE_PLAYER, PayloadWriter().String(name)); }

Packet ScriptObjectPacket(const ScriptValue& value) {
  PayloadWriter payload;
  WriteTagged(payload, value);
  return Make(PACKET_SCRIPT_OBJECT, payload);
}

std::optional<std::uint8_t> DecodeCode(const Packet& packet) {
  // Both result types share a code-only form. A payload that is not exactly one byte, such as a
  // successful login with its socket and names, gives no value.
  if (packet.type != PACKET_ACCOUNT_CREATE_RESULT && packet.type != PACKET_ACCOUNT_LOGIN_RESULT) return std::nullopt;
  PayloadReader in(packet.payload);
  const std::uint8_t code = in.U8();
  if (!in.Done()) return std::nullopt;
  return code;
}

std::optional<AccountLogin> DecodeAccountLogin(const Packet& packet) {
  return Decode<AccountLogin>(packet, PACKET_ACCOUNT_LOGIN_RESULT, [](PayloadReader& in) {
    AccountLogin login;
    login.code = in.U8();
    // A nonzero code is the whole payload; only code 0 carries a socket and the player names.
    if (login.code != 0) return login;
    login.socket = in.U16();
    const std::uint8_t count = in.U8();
    // The count is one byte, so there are at most 255 names, and the loop stops as soon as a read
    // fails.
    for (std::uint8_t i = 0; i < count && in.Ok(); ++i) login.players.push_back(in.String());
    return login;
  });
}

std::optional<PlayerCreated> DecodePlayerCreated(const Packet& packet) {
  return Decode<PlayerCreated>(packet, PACKET_PLAYER_CREATE_RESULT, [](PayloadReader& in) {
    PlayerCreated created;
    created.code = in.U8();
    created.name = in.String();
    return created;
  });
}

std::optional<PlayerLogin> DecodePlayerLogin(const Packet& packet) {
  return Decode<PlayerLogin>(packet, PACKET_PLAYER_LOGIN_RESULT, [](PayloadReader& in) {
    PlayerLogin login;
    login.socket = in.U16();
    login.code = in.U8();
    return login;
  });
}

std::optional<std::uint16_t> DecodeLoggedOut(const Packet& packet) {
  return Decode<std::uint16_t>(packet, PACKET_LOGOUT_DONE, [](PayloadReader& in) { return in.U16(); });
}

std::optional<PlayerInfo> DecodePlayerInfo(const Packet& packet) {
  return Decode<PlayerInfo>(packet, PACKET_PLAYER_INFO, [](PayloadReader& in) {
    PlayerInfo info;
    info.name = in.String();
    info.socket = in.U16();
    info.pawn = in.U64();
    return info;
  });
}

std::optional<PlayerOnMap> DecodePlayerOnMap(const Packet& packet) {
  return Decode<PlayerOnMap>(packet, PACKET_PLAYER_ON_MAP, [](PayloadReader& in) {
    PlayerOnMap onMap;
    onMap.socket = in.U16();
    onMap.mapId = in.U16();
    onMap.map = in.U64();
    onMap.x = in.U16();
    onMap.y = in.U16();
    return onMap;
  });
}

std::optional<PropertyUpdate> DecodePropertyUpdate(const Packet& packet, bool ofMap) {
  if (packet.type != PACKET_PROPERTY_UPDATE) return std::nullopt;
  PayloadReader in(packet.payload);
  PropertyUpdate update;
  update.object = in.U64();
  update.property = in.U32();
  // A map update has one extra u32 between the property and the value, and it must equal
  // TAG_CLASS; any other word rejects the packet.
  if (ofMap && in.U32() != TAG_CLASS) return std::nullopt;
  std::optional<ScriptValue> value = ReadTagged(in);
  // Gives no value for a malformed tagged value or for bytes left after it.
  if (!value || !in.Done()) return std::nullopt;
  update.value = std::move(*value);
  return update;
}

std::optional<InventoryItem> DecodeInventoryItem(const Packet& packet) {
  return Decode<InventoryItem>(packet, PACKET_INVENTORY_ITEM, [](PayloadReader& in) {
    InventoryItem item;
    item.pawn = in.U64();
    item.item = in.U64();
    item.itemClass = in.U32();
    // Any nonzero byte means added.
    item.added = in.U8() != 0;
    return item;
  });
}

std::optional<std::uint64_t> DecodePawnRemoved(const Packet& packet) {
  return Decode<std::uint64_t>(packet, PACKET_PAWNS_REMOVED, [](PayloadReader& in) { return in.U64(); });
}

std::optional<std::vector<PawnRecord>> DecodePawnsAdded(const Packet& packet) {
  // One record is pawn 8, kind 1, class 4, x and y 2 each, visible 1, then move type, light range
  // and state 2 each: 24 bytes in all.
  constexpr std::size_t RECORD_BYTES = 24;
  return Decode<std::vector<PawnRecord>>(packet, PACKET_PAWNS_ADDED, [&](PayloadReader& in) {
    std::vector<PawnRecord> records;
    const std::uint32_t count = in.U32();
    // Dividing the remaining bytes, instead of multiplying the count, cannot overflow; a count of
    // 0x10000000 with nothing after it fails here before any loop.
    if (count > in.Remaining() / RECORD_BYTES) {
      in.Fail();
      return records;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      PawnRecord record;
      record.pawn = in.U64();
      record.kind = in.U8();
      record.pawnClass = in.U32();
      record.x = in.U16();
      record.y = in.U16();
      record.visible = in.U8() != 0;
      record.moveType = in.U16();
      record.lightRange = in.U16();
      record.state = in.U16();
      records.push_back(record);
    }
    return records;
  });
}

std::optional<PawnPosition> DecodePawnPosition(const Packet& packet) {
  return Decode<PawnPosition>(packet, PACKET_PAWN_POSITION, [](PayloadReader& in) {
    PawnPosition position;
    position.pawn = in.U64();
    position.x = in.U16();
    position.y = in.U16();
    return position;
  });
}

std::optional<PawnValue> DecodePawnValue(const Packet& packet) {
  // Only these four types share the pawn-and-value form.
  const bool known = packet.type == PACKET_PAWN_LIGHT_RANGE || packet.type == PACKET_PAWN_MOVE_TYPE ||
                     packet.type == PACKET_PAWN_STATE || packet.type == PACKET_PAWN_VISIBILITY;
  if (!known) return std::nullopt;
  // The packet's own type is passed, so Decode's type check passes, and the field width below
  // picks the form.
  return Decode<PawnValue>(packet, static_cast<PacketType>(packet.type), [&](PayloadReader& in) {
    PawnValue value;
    value.pawn = in.U64();
    // Visibility is one byte; the other three values are u16.
    value.value = packet.type == PACKET_PAWN_VISIBILITY ? in.U8() : in.U16();
    return value;
  });
}

std::optional<ScriptValue> DecodeScriptObject(const Packet& packet) {
  if (packet.type != PACKET_SCRIPT_OBJECT) return std::nullopt;
  PayloadReader in(packet.payload);
  // ReadTagged gives no value for a malformed tagged value; Done then rejects any bytes past its
  // end.
  std::optional<ScriptValue> value = ReadTagged(in);
  if (!in.Done()) return std::nullopt;
  return value;
}

}  // namespace vokclient
