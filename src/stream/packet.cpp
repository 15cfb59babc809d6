#include "stream/packet.h"

#include "core/log.h"
#include "net/packet_queue.h"

#include <algorithm>
#include <new>

namespace {

constexpr std::uint32_t TYPE_OFFSET = 2;
constexpr std::uint32_t SIZE_OFFSET = 0;

// Room for the header at least, so its fields land where they belong.
std::uint32_t WithHeader(std::uint32_t capacity) {
  return std::max(capacity, static_cast<std::uint32_t>(PACKET_HEADER_SIZE));
}

}  // namespace

Packet::Packet(std::uint32_t type, std::uint32_t capacity) : ResourceSaver(WithHeader(capacity), MAX_PACKET_SIZE) {
  SetType(type);
  Seek(PACKET_HEADER_SIZE);
}

Packet::Packet(std::uint32_t capacity) : ResourceSaver(WithHeader(capacity), MAX_PACKET_SIZE) {
  Seek(PACKET_HEADER_SIZE);
}

void Packet::SetType(std::uint32_t type) {
  if (type > static_cast<std::uint32_t>(MAX_PACKET_TYPE)) return;
  const std::uint32_t offset = GetOffset();
  Seek(TYPE_OFFSET);
  WriteU8(static_cast<std::uint8_t>(type));
  Seek(offset);
  typeWritten_ = true;
}

void Packet::WriteSize() {
  const std::uint32_t offset = GetOffset();
  Seek(SIZE_OFFSET);
  WriteU16(static_cast<std::uint16_t>(offset));
  Seek(offset);
}

int Packet::Send(int socket) {
  if (!typeWritten_) return 1;
  const std::uint32_t size = GetOffset();
  if (size > static_cast<std::uint32_t>(MAX_PACKET_SIZE)) {
    WriteProgramLog("Error: Packet of type " + std::to_string(buffer_[TYPE_OFFSET]) + " with " +
                        std::to_string(size) + " bytes is larger than " + std::to_string(MAX_PACKET_SIZE) +
                        " bytes and was not sent",
                    LOG_ERROR, false);
    return 1;
  }
  // Written on every sending, so bytes appended after an earlier send are
  // counted too.
  WriteSize();
  try {
    PacketQueue::Push(OUTGOING_QUEUE, RawPacket(buffer_, static_cast<int>(size), socket));
  } catch (const std::bad_alloc&) {
    return 1;
  }
  return 0;
}

int Packet::Send(const ConnectionId& connection) {
  return IsCurrentConnection(connection) ? Send(connection.socket) : 1;
}

IncomingPacket::IncomingPacket(const RawPacket& raw, const ConnectionId& connection) : connection_(connection) {
  SetData(raw.Data(), raw.size > 0 ? static_cast<std::uint32_t>(raw.size) : 0);
  Seek(PACKET_HEADER_SIZE);
}

std::string IncomingPacket::ReadString() {
  std::string text;
  SerializeStdString(text);
  return text;
}

std::uint8_t IncomingPacket::GetType() {
  if (DataSize() < static_cast<std::uint32_t>(PACKET_HEADER_SIZE)) return 0xFF;
  return Data()[TYPE_OFFSET];
}
