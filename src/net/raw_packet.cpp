#include "net/raw_packet.h"

#include <algorithm>
#include <cstring>

RawPacket::RawPacket(const std::uint8_t* bytes, int packetSize, int packetSocket,
                     RawPacketKind packetKind)
    : socket(packetSocket), size(std::max(packetSize, 0)), kind(packetKind) {
  if (size > SMALL_PACKET_BYTES) large_.reset(new std::uint8_t[static_cast<std::size_t>(size)]);
  if (bytes != nullptr && size > 0) std::memcpy(Data(), bytes, static_cast<std::size_t>(size));
}

std::size_t FootprintOf(const RawPacketList& list) {
  std::size_t bytes = 0;
  for (const RawPacket& packet : list) bytes += packet.Footprint();
  return bytes;
}

RawPacket MakeCloseNotice(int socket) {
  static const std::uint8_t bytes[PACKET_HEADER_SIZE] = {0x00, 0x03, 0x00};
  return RawPacket(bytes, PACKET_HEADER_SIZE, socket, RawPacketKind::ConnectionClosed);
}

RawPacket MakeSocketRelease(int socket) {
  return RawPacket(nullptr, 0, socket, RawPacketKind::ReleaseSocket);
}
