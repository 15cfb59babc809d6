// Feeds arbitrary bytes, cut into writes of varying length and taken in
// reads of a varying limit, to a connection over a local socket pair and
// checks what the framing makes of them: every packet is whole and valid,
// the packets are the stream's own bytes in order, the connection fails
// exactly when the next header is invalid, and it holds an incomplete packet
// (with its time) exactly when bytes are left over.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/log.h"
#include "net/connection.h"
#include "net/packet_queue.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

bool Readable(int socket) {
  pollfd entry{socket, POLLIN, 0};
  return poll(&entry, 1, 0) > 0;
}

bool HeaderInvalid(const std::uint8_t* header) {
  const int size = (header[0] << 8) | header[1];
  return size < PACKET_HEADER_SIZE || header[2] > MAX_PACKET_TYPE;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InitLogs("/dev/null", "/dev/null", "/dev/null");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 65536) return 0;
  const std::uint8_t pattern = data[0];
  const std::uint8_t* stream = data + 1;
  const std::size_t length = size - 1;

  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return 0;
  fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
  bool failed = false;
  std::vector<std::uint8_t> framed;
  {
    RetiredSockets retired;
    // The framing alone: no bound on unhandled packets holds the reads back.
    ConnectionBounds unbounded;
    unbounded.received = SIZE_MAX;
    Connection connection(ends[0], unbounded);
    const std::size_t reads[2] = {static_cast<std::size_t>(pattern & 15) + 1,
                                  static_cast<std::size_t>(pattern >> 4) * 37 + 1};
    const std::size_t readLimit = static_cast<std::size_t>(pattern & 0x3F) * 1024 + 1;
    std::size_t offset = 0;
    for (int turn = 0; offset < length && !failed; ++turn) {
      const std::size_t chunk = std::min(reads[turn & 1], length - offset);
      Check(write(ends[1], stream + offset, chunk) == static_cast<ssize_t>(chunk));
      offset += chunk;
      while (!failed && Readable(ends[0])) failed = connection.Receive(readLimit) != 0;
    }
    for (const RawPacket& packet : connection.Received()) {
      Check(packet.size >= PACKET_HEADER_SIZE && packet.size <= MAX_PACKET_SIZE);
      Check(((packet.Data()[0] << 8) | packet.Data()[1]) == packet.size);
      Check(packet.Type() <= MAX_PACKET_TYPE);
      framed.insert(framed.end(), packet.Data(), packet.Data() + packet.size);
    }
    Check(framed.size() <= offset && std::memcmp(framed.data(), stream, framed.size()) == 0);
    const std::size_t left = offset - framed.size();
    const std::uint8_t* rest = stream + framed.size();
    if (failed) {
      Check(left >= static_cast<std::size_t>(PACKET_HEADER_SIZE) && HeaderInvalid(rest));
    } else {
      Check(connection.RecvUsed() == left);
      Check((connection.IncompleteSince() >= 0) == (left > 0));
      Check(left < static_cast<std::size_t>(PACKET_HEADER_SIZE) || !HeaderInvalid(rest));
      Check(left < static_cast<std::size_t>(PACKET_HEADER_SIZE) ||
            ((rest[0] << 8) | rest[1]) > static_cast<int>(left));
    }
    connection.Close(retired);
  }
  close(ends[1]);
  PacketQueue::FreeAll();
  return 0;
}
