#include "net/raw_packet.h"

#include <algorithm>
#include <cstring>

RawPacket::RawPacket(const std::uint8_t* bytes, int packetSize, int packetSocket,
                     RawPacketKind packetKind)
    : socket(packetSocket), size(std::max(packetSize, 0)), kind(packetKind) {
  if (size == 0) return;
  data.reset(new std::uint8_t[static_cast<std::size_t>(size)]);
  if (bytes != nullptr) std::memcpy(data.get(), bytes, static_cast<std::size_t>(size));
}

std::unique_ptr<RawPacket> MakeCloseNotice(int socket) {
  static const std::uint8_t bytes[PACKET_HEADER_SIZE] = {0x00, 0x03, 0x00};
  return std::make_unique<RawPacket>(bytes, PACKET_HEADER_SIZE, socket,
                                     RawPacketKind::ConnectionClosed);
}

std::unique_ptr<RawPacket> MakeSocketRelease(int socket) {
  return std::make_unique<RawPacket>(nullptr, 0, socket, RawPacketKind::ReleaseSocket);
}
