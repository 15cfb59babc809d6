// The game protocol as a client sees it: payload writing and bounded
// reading, the packets a client sends, and the decoded form of the packets
// the server sends. Plain values and free functions; no state, any thread.
//
// Every decoder checks each length before it reads and gives no value for a
// payload that is cut short or carries bytes past its end, so a malformed
// packet never reads out of bounds nor allocates more than it holds.
#pragma once

#include "script/class_registry.h"
#include "support/client/script_value.h"
#include "stream/packet_types.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vokclient {

using Bytes = std::vector<std::uint8_t>;

// One whole packet: its type byte and payload (the size header is the
// framing's business).
struct Packet {
  std::uint8_t type = 0;
  Bytes payload;
};

// The bytes of a packet on the wire; empty when the payload does not fit the
// u16 size header.
Bytes Frame(const Packet& packet);

// Appends big-endian integers and zero-terminated strings.
class PayloadWriter {
 public:
  PayloadWriter& U8(std::uint32_t value);
  PayloadWriter& U16(std::uint32_t value);
  PayloadWriter& U32(std::uint32_t value);
  PayloadWriter& U64(std::uint64_t value);
  PayloadWriter& String(const std::string& text);
  PayloadWriter& Raw(const Bytes& bytes);
  const Bytes& Payload() const { return bytes_; }

 private:
  Bytes bytes_;
};

// Reads a payload front to back. A read past the end reads zero (or an
// empty string), moves to the end and clears Ok(); a string without its zero
// byte is such a read.
class PayloadReader {
 public:
  explicit PayloadReader(const Bytes& bytes) : bytes_(bytes) {}
  std::uint8_t U8();
  std::uint16_t U16();
  std::uint32_t U32();
  std::uint64_t U64();
  std::string String();
  bool Ok() const { return ok_; }
  std::size_t Remaining() const { return bytes_.size() - read_; }
  // Ok and every byte read.
  bool Done() const { return ok_ && Remaining() == 0; }
  void Fail();

 private:
  std::uint64_t Unsigned(std::size_t width);
  const Bytes& bytes_;
  std::size_t read_ = 0;
  bool ok_ = true;
};

// Packets a client sends.
Packet CreateAccountPacket(const std::string& name, const std::string& email, const std::string& password);
Packet LoginAccountPacket(const std::string& name, const std::string& password);
Packet LogoutPacket();
Packet CreatePlayerPacket(const std::string& name);
Packet LoginPlayerPacket(const std::string& name);
Packet DeletePlayerPacket(const std::string& name);
Packet ScriptObjectPacket(const ScriptValue& value);

// Packets the server sends, decoded.

// The code of 4 (account creation result) and of 6's one-byte failure form.
std::optional<std::uint8_t> DecodeCode(const Packet& packet);

struct AccountLogin {  // 6
  std::uint8_t code = 0;
  std::uint16_t socket = 0;          // success only
  std::vector<std::string> players;  // success only
};
std::optional<AccountLogin> DecodeAccountLogin(const Packet& packet);

struct PlayerCreated {  // 9
  std::uint8_t code = 0;
  std::string name;
};
std::optional<PlayerCreated> DecodePlayerCreated(const Packet& packet);

struct PlayerLogin {  // 11
  std::uint16_t socket = 0;
  std::uint8_t code = 0;
};
std::optional<PlayerLogin> DecodePlayerLogin(const Packet& packet);

std::optional<std::uint16_t> DecodeLoggedOut(const Packet& packet);  // 13

struct PlayerInfo {  // 15
  std::string name;
  std::uint16_t socket = 0;
  std::uint64_t pawn = 0;
};
std::optional<PlayerInfo> DecodePlayerInfo(const Packet& packet);

struct PlayerOnMap {  // 16
  std::uint16_t socket = 0;
  std::uint16_t mapId = 0;
  std::uint64_t map = 0;
  std::uint16_t x = 0;
  std::uint16_t y = 0;
};
std::optional<PlayerOnMap> DecodePlayerOnMap(const Packet& packet);

struct PropertyUpdate {  // 17
  std::uint64_t object = 0;  // a pawn, an item or a map
  std::uint32_t property = 0;
  ScriptValue value;
};
// A map's update carries the class tag word before its value; the packet
// does not say which form it is, so the caller tells (it knows the maps'
// universal ids from packet 16).
std::optional<PropertyUpdate> DecodePropertyUpdate(const Packet& packet, bool ofMap);

struct InventoryItem {  // 18
  std::uint64_t pawn = 0;
  std::uint64_t item = 0;
  std::uint32_t itemClass = 0;
  bool added = false;
};
std::optional<InventoryItem> DecodeInventoryItem(const Packet& packet);

std::optional<std::uint64_t> DecodePawnRemoved(const Packet& packet);  // 19

struct PawnRecord {  // one pawn of 20
  std::uint64_t pawn = 0;
  std::uint8_t kind = 0;  // 0 creature, 1 portal, 2 widget
  std::uint32_t pawnClass = 0;
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  bool visible = false;
  std::uint16_t moveType = 0;
  std::uint16_t lightRange = 0;
  std::uint16_t state = 0;
};
std::optional<std::vector<PawnRecord>> DecodePawnsAdded(const Packet& packet);

struct PawnPosition {  // 22
  std::uint64_t pawn = 0;
  std::uint16_t x = 0;
  std::uint16_t y = 0;
};
std::optional<PawnPosition> DecodePawnPosition(const Packet& packet);

struct PawnValue {  // 21 light range, 23 move type, 24 state (u16), 25 visible (u8)
  std::uint64_t pawn = 0;
  std::uint16_t value = 0;
};
std::optional<PawnValue> DecodePawnValue(const Packet& packet);

std::optional<ScriptValue> DecodeScriptObject(const Packet& packet);  // 26

}  // namespace vokclient
