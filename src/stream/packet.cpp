/*
 * Builds outgoing frames in a ResourceSaver whose header holds a u16 size at offset 0 and a u8
 * type at offset 2, and wraps received frames for reading. Both constructors leave the cursor just
 * past the header. SetType and WriteSize patch the header by seeking back and then restoring the
 * write offset. Every Send first runs FinishFrame, which refuses an untyped or oversized frame and
 * stamps the size, and then pushes a copy onto PacketQueue.
 */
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
  // With a capacity of 0 the buffer still gets PACKET_HEADER_SIZE bytes, so the type byte at
  // offset 2 is inside it.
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
  // The check comes before the narrowing cast, so a large type is ignored rather than cut down to
  // a byte.
  if (type > static_cast<std::uint32_t>(MAX_PACKET_TYPE)) return;
  const std::uint32_t offset = GetOffset();
  Seek(TYPE_OFFSET);
  WriteU8(static_cast<std::uint8_t>(type));
  // Restoring the offset lets the type be set after the payload is written without losing any of
  // it.
  Seek(offset);
  typeWritten_ = true;
}

void Packet::WriteSize() {
  const std::uint32_t offset = GetOffset();
  Seek(SIZE_OFFSET);
  // The offset is the whole frame length, header included. Only its low 16 bits are stored: 70000
  // would be stored as 4464.
  WriteU16(static_cast<std::uint16_t>(offset));
  Seek(offset);
}

void PacketRecipients::AddSocket(int socket) { sockets_.push_back(socket); }

std::uint32_t Packet::FinishFrame() {
  if (!typeWritten_) return 0;
  const std::uint32_t size = GetOffset();
  if (size > static_cast<std::uint32_t>(MAX_PACKET_SIZE)) {
    // The object is static, so one rate-limited log serves every oversize report across calls.
    static RateLimitedLog oversize("Error: Packets larger than " + std::to_string(MAX_PACKET_SIZE) +
                                   " bytes were not sent");
    oversize.Write("Error: Packet of type " + std::to_string(buffer_[TYPE_OFFSET]) + " with " + std::to_string(size) +
                       " bytes is larger than " + std::to_string(MAX_PACKET_SIZE) + " bytes and was not sent",
                   LOG_ERROR);
    return 0;
  }
  // Written on every sending, so bytes appended after an earlier send are
  // counted too.
  WriteSize();
  return size;
}

int Packet::Send(int socket) {
  const std::uint32_t size = FinishFrame();
  if (size == 0) return 1;
  try {
    PacketQueue::Push(OutgoingPacket::ForSocket(buffer_, size, socket));
  } catch (const std::bad_alloc&) {
    return 1;
  }
  return 0;
}

int Packet::Send(const ConnectionId& connection) {
  // The check comes before the socket number is used, because a closed connection's number may now
  // belong to another client.
  return IsCurrentConnection(connection) ? Send(connection.socket) : 1;
}

int Packet::Send(PacketRecipients recipients) {
  const std::uint32_t size = FinishFrame();
  if (size == 0) return 1;
  // The frame is checked and stamped before this test, so an empty recipient list still reports an
  // invalid frame as 1.
  if (recipients.Empty()) return 0;
  try {
    OutgoingPacket packet = OutgoingPacket::ForSocket(buffer_, size, recipients.sockets_.front());
    // One recipient needs only the packet's own socket. With more, the whole list moves into the
    // packet so that all of them share one copy.
    if (recipients.Size() > 1) packet.recipients = std::move(recipients.sockets_);
    PacketQueue::Push(std::move(packet));
  } catch (const std::bad_alloc&) {
    return 1;
  }
  return 0;
}

IncomingPacket::IncomingPacket(const RawPacket& raw, const ConnectionId& connection) : connection_(connection) {
  // A negative raw size loads as empty data.
  SetData(raw.Data(), raw.size > 0 ? static_cast<std::uint32_t>(raw.size) : 0);
  Seek(PACKET_HEADER_SIZE);
}

std::string IncomingPacket::ReadString() {
  std::string text;
  SerializeStdString(text);
  return text;
}

std::uint8_t IncomingPacket::GetType() {
  // With fewer bytes than the header, Data()[TYPE_OFFSET] could lie past the data.
  if (DataSize() < static_cast<std::uint32_t>(PACKET_HEADER_SIZE)) return 0xFF;
  return Data()[TYPE_OFFSET];
}
