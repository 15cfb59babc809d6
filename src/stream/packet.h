// Packet: a ResourceSaver whose first three bytes are the frame header (u16
// total size, u8 type), so the finished buffer is the whole frame.
// IncomingPacket: a ResourceLoader over a copy of a received frame, reading
// from the payload, which remembers the connection it came from.
//
// Packets are built, sent and read on the thread that runs the frame loop;
// Send pushes a copy onto the outgoing queue, so the packet can be reused at
// once. A packet for many clients is copied once for all of them: its
// recipients are gathered first and share that one copy.
#pragma once

#include "net/connection_identity.h"
#include "net/raw_packet.h"
#include "stream/resource.h"

#include <cstdint>
#include <string>
#include <vector>

// The clients one packet is sent to, in the order they are added.
class PacketRecipients {
 public:
  // A connection that has gone is left out.
  void Add(const ConnectionId& connection) {
    if (IsCurrentConnection(serials_, connection)) sockets_.push_back(connection.socket);
  }
  // The socket as it is now.
  void AddSocket(int socket);
  // Room for count recipients, so that gathering a map's players takes one
  // allocation rather than one for each doubling.
  void Reserve(std::size_t count) { sockets_.reserve(count); }
  bool Empty() const { return sockets_.empty(); }
  std::size_t Size() const { return sockets_.size(); }

 private:
  friend class Packet;
  const SocketTable<std::uint32_t>& serials_ = ConnectionSerials();
  std::vector<int> sockets_;
};

class Packet : public ResourceSaver {
 public:
  // A type above 26 leaves the type unset.
  Packet(std::uint32_t type, std::uint32_t capacity);
  explicit Packet(std::uint32_t capacity);

  // A type above 26 is ignored. The write position is unchanged.
  void SetType(std::uint32_t type);
  // The low 16 bits of the write offset as the size field.
  void WriteSize();
  // 0 queued for the socket; 1 not queued: no type set, the frame is larger
  // than MAX_PACKET_SIZE (logged at level 2), or the copy could not be made.
  // The size field is written on every sending.
  int Send(int socket);
  // As Send, and also 1 when the connection has gone (its socket number may
  // already belong to someone else).
  int Send(const ConnectionId& connection);
  // As Send to each recipient in turn, but the frame's bytes are copied once
  // and shared by all of them, and queued for all under one lock. 0 also
  // when there is none to send to.
  int Send(PacketRecipients recipients);

 private:
  // The frame's size with its size field written, or 0 when it may not be
  // sent (no type, or too large: logged).
  std::uint32_t FinishFrame();

  bool typeWritten_ = false;
};

class IncomingPacket : public ResourceLoader {
 public:
  // Empty, from no connection (socket -1).
  IncomingPacket() = default;
  IncomingPacket(const RawPacket& raw, const ConnectionId& connection);

  // The type byte; -1 as u8 (255) when the frame is shorter than its header.
  std::uint8_t GetType();
  int Socket() const { return connection_.socket; }
  const ConnectionId& Connection() const { return connection_; }
  // The next string of the payload; empty once the payload is used up.
  std::string ReadString();

 private:
  ConnectionId connection_;
};
