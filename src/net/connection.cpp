/*
 * Per-client socket state: Receive reads bytes into a buffer, FrameReceivedBytes cuts them into
 * RawPackets held in received_, and TakeReceived, PopFront or Close hand those on toward the game.
 * Outgoing frames wait in toSend_ under a memory bound and leave through Send, which gathers a
 * batch of them into one call and drops what went out. QueueInList, FinishSend, DropUnsent and
 * PopFront take HeldApartFromFrames before changing the send queue and pass it to Recount, so the
 * shared total stays in step. Closed sockets are shut down and parked in RetiredSockets until
 * Release or its destruction closes them.
 */
#include "net/connection.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "core/log.h"
#include "core/text_util.h"
#include "net/packet_queue.h"
#include "platform/clock.h"

RetiredSockets::~RetiredSockets() {
  // Only sockets still kept are closed here; released ones were already closed by Release.
  for (int socket : sockets_) platform::CloseSocket(socket);
}

void RetiredSockets::Keep(int socket) {
  // Negative numbers, such as the -1 of a closed connection, are never kept.
  if (socket >= 0) sockets_.insert(socket);
}

void RetiredSockets::Release(int socket) {
  // Closes only a kept socket, so releasing one twice, or one never kept, closes nothing.
  if (sockets_.erase(socket) != 0) platform::CloseSocket(socket);
}

namespace {

// Once the receive buffer held more than RESIDENT_BUFFER_BYTES and holds no
// more than that again, its pages past that go back to the system: a burst
// would otherwise leave every connection at its largest for good.
void ShrinkAfterBurst(platform::ByteBuffer& buffer, std::uint32_t used, std::uint32_t& peak) {
  // peak is the fullest the buffer has been since the last shrink; once it passed the resident
  // size and used is back at or below it, the buffer is cut and peak restarts from used, so the
  // next shrink waits for another burst.
  peak = std::max(peak, used);
  if (peak <= RESIDENT_BUFFER_BYTES || used > RESIDENT_BUFFER_BYTES) return;
  buffer.Discard(RESIDENT_BUFFER_BYTES);
  peak = used;
}

// Connections are made on one thread, in the order their clients came.
std::uint64_t NextSerial() {
  static std::uint64_t serial = 0;
  // The first serial is 1; the counter is not guarded, per the one-thread rule above.
  return ++serial;
}

}  // namespace

Connection::Connection(int socket, const ConnectionBounds& bounds, std::size_t* heldTotal)
    : socket_(socket),
      serial_(NextSerial()),
      bounds_(bounds),
      heldTotal_(heldTotal),
      recvBuffer_(CONNECTION_BUFFER_SIZE),
      tally_(ReceivedTally::Create(), [](ReceivedTally* tally) { tally->Release(); }) {}

Connection::~Connection() {
  // Dropping the unsent frames first takes them out of the shared held total before the socket
  // goes.
  DropUnsent();
  platform::CloseSocket(socket_);
}

std::size_t Connection::ReadRoom() const {
  // A header-only packet costs a whole record for its three bytes.
  constexpr std::size_t WORST_COST_PER_BYTE = sizeof(RawPacket) / PACKET_HEADER_SIZE;
  constexpr std::size_t LEAST_READ = 256;
  const std::size_t unhandled = UnhandledReceived();
  // No room once unhandled received data reaches the bound, so a client the game has not kept up
  // with is not read further.
  if (unhandled >= bounds_.received) return 0;
  // Example with a cost of 48 per byte: 960 bytes of room left gives 20, raised to 256.
  return std::max((bounds_.received - unhandled) / WORST_COST_PER_BYTE, LEAST_READ);
}

int Connection::Receive(std::size_t limit) {
  const std::size_t space =
      std::min({static_cast<std::size_t>(recvBuffer_.Size() - recvUsed_), limit, ReadRoom()});
  if (space == 0) return 0;
  const platform::IoResult result =
      platform::ReceiveBytes(socket_, recvBuffer_.Data() + recvUsed_, space);
  if (result.status == platform::IoStatus::WouldBlock) return 0;
  if (result.status != platform::IoStatus::Transferred) return -1;
  recvUsed_ += static_cast<std::uint32_t>(result.count);
  bytesReceived_ += result.count;
  // The peak is taken before framing moves packets out, so it records how full the buffer really
  // got.
  recvPeak_ = std::max(recvPeak_, recvUsed_);
  const int framed = FrameReceivedBytes();
  ShrinkAfterBurst(recvBuffer_, recvUsed_, recvPeak_);
  return framed;
}

// Cuts whole packets from the start of the receive buffer and keeps the
// incomplete rest. Once a header is invalid nothing after it can be trusted,
// so the connection is reported failed rather than stalled or re-read.
int Connection::FrameReceivedBytes() {
  const bool heldPart = incompleteSince_ >= 0;
  const std::uint8_t* bytes = recvBuffer_.Data();
  std::uint32_t position = 0;
  int lastType = 0;
  int result = 0;
  while (recvUsed_ - position >= static_cast<std::uint32_t>(PACKET_HEADER_SIZE)) {
    const std::uint8_t* header = bytes + position;
    // Example: header bytes 0x00, 0x0A, 0x07 give size 10 (big-endian, header included) and type
    // 7.
    const int size = (header[0] << 8) | header[1];
    const int type = header[2];
    if (size < PACKET_HEADER_SIZE) {
      static RateLimitedLog sizeZero("Packet of size 0 encountered");
      // Sizes 1 and 2 fail as well but are not logged.
      if (size == 0) sizeZero.Write("Packet of size 0 encountered", LOG_WARNING);
      result = -1;
      break;
    }
    if (type > MAX_PACKET_TYPE) {
      std::string text = "Invalid packet header type parsed: ";
      text += LongToText(type, 10);
      text += ". Last packet type parsed: ";
      text += LongToText(lastType, 10);
      static RateLimitedLog invalidType("Invalid packet header type parsed");
      invalidType.Write(text, LOG_WARNING);
      result = -1;
      break;
    }
    if (recvUsed_ - position < static_cast<std::uint32_t>(size)) break;
    try {
      received_.emplace_back(header, size, socket_);
      received_.back().CountAgainst(*tally_);
      receivedFootprint_ += received_.back().Footprint();
    } catch (const std::bad_alloc&) {
      static RateLimitedLog notCreated("Failed to create packet type");
      notCreated.Write(std::string("Failed to create packet type: ") + LongToText(type, 10), LOG_INFO);
      break;
    }
    position += static_cast<std::uint32_t>(size);
    lastType = type;
  }
  recvUsed_ -= position;
  if (position > 0 && recvUsed_ > 0) std::memmove(recvBuffer_.Data(), bytes + position, recvUsed_);
  // The clock starts with the first byte of the packet now incomplete.
  if (recvUsed_ == 0) {
    incompleteSince_ = -1;
  } else if (position > 0 || !heldPart) {
    incompleteSince_ = platform::MonotonicMilliseconds();
  }
  return result;
}

void Connection::Recount(std::size_t before) {
  // Only the difference from the value taken before the caller's change reaches the shared total.
  if (heldTotal_ != nullptr) *heldTotal_ = *heldTotal_ - before + HeldApartFromFrames();
}

int Connection::Send() {
  std::vector<platform::ByteSpan> spans;
  if (PrepareSend(spans) == 0) return 0;
  return FinishSend(platform::SendSpans(socket_, spans.data(), static_cast<int>(spans.size())));
}

std::size_t Connection::PrepareSend(std::vector<platform::ByteSpan>& spans) const {
  std::size_t bytes = 0;
  // Frames past platform::MAX_SEND_SPANS wait for a later Send.
  const std::size_t count = std::min<std::size_t>(toSend_.size(), platform::MAX_SEND_SPANS);
  for (std::size_t i = 0; i < count; ++i) {
    const SharedFrame& frame = toSend_[i];
    spans.push_back({frame.Data(), frame.Size()});
    bytes += frame.Size();
  }
  return bytes;
}

int Connection::FinishSend(const platform::IoResult& result) {
  if (result.status != platform::IoStatus::Transferred) {
    return result.status == platform::IoStatus::WouldBlock ? 0 : -1;
  }
  const std::size_t before = HeldApartFromFrames();
  std::size_t sent = result.count;
  bytesSent_ += sent;
  // Whole frames go; the one the call ended in keeps its unsent part.
  while (!toSend_.empty() && sent >= toSend_.front().Size()) {
    sent -= toSend_.front().Size();
    queuedSendMemory_ -= sizeof(SharedFrame) + toSend_.front().Size();
    toSend_.pop_front();
  }
  if (sent > 0 && !toSend_.empty()) {
    toSend_.front().DropFront(sent);
    // A partly sent frame gives back only its bytes here; its sizeof(SharedFrame) share goes when
    // it is popped.
    queuedSendMemory_ -= sent;
  }
  Recount(before);
  return 0;
}

bool Connection::QueueInList(const SharedFrame& frame) {
  const std::size_t before = HeldApartFromFrames();
  const std::size_t cost = sizeof(SharedFrame) + frame.Size();
  // A frame that would pass the bound is refused whole and nothing changes.
  if (queuedSendMemory_ + cost > bounds_.queuedSend) return false;
  toSend_.push_back(frame);
  queuedSendMemory_ += cost;
  Recount(before);
  return true;
}

void Connection::DropUnsent() {
  const std::size_t before = HeldApartFromFrames();
  toSend_.clear();
  queuedSendMemory_ = 0;
  Recount(before);
}

std::int64_t Connection::UnreadSince(std::int64_t now) {
  // -1 while WantsWrite is false; the time restarts whenever bytes were sent since the last call,
  // so it marks when writing last made progress.
  if (!WantsWrite()) {
    unreadSince_ = -1;
  } else if (unreadSince_ < 0 || bytesSent_ != sentAtLastLook_) {
    unreadSince_ = now;
  }
  sentAtLastLook_ = bytesSent_;
  return unreadSince_;
}

int Connection::Close(RetiredSockets& retired) {
  // socket_ is -1 after a Close, so a second Close does nothing.
  if (socket_ == -1) return 0;
  // The client's last packets reach the game before the news that it left.
  received_.push_back(MakeCloseNotice(socket_));
  PacketQueue::PushAll(RECEIVED_QUEUE, received_);
  receivedFootprint_ = 0;
  // Shut down but not closed: the socket stays open in retired until its Release or destruction.
  platform::ShutdownSocket(socket_);
  retired.Keep(socket_);
  socket_ = -1;
  DropUnsent();
  return 0;
}

void Connection::TakeReceived(RawPacketList& list) {
  for (RawPacket& packet : received_) list.push_back(std::move(packet));
  received_.clear();
  receivedFootprint_ = 0;
}

std::optional<RawPacket> Connection::PopFront(int queueIndex) {
  // Index 0 is the received list, 1 the send queue; any other index gives nothing.
  if (queueIndex == 0) {
    if (received_.empty()) return std::nullopt;
    std::optional<RawPacket> packet(std::move(received_.front()));
    received_.pop_front();
    receivedFootprint_ -= packet->Footprint();
    return packet;
  }
  if (queueIndex != 1 || toSend_.empty()) return std::nullopt;
  const std::size_t before = HeldApartFromFrames();
  const SharedFrame frame = std::move(toSend_.front());
  toSend_.pop_front();
  queuedSendMemory_ -= sizeof(SharedFrame) + frame.Size();
  Recount(before);
  return RawPacket(frame.Data(), static_cast<int>(frame.Size()), socket_);
}

void Connection::PushBack(int queueIndex, RawPacket packet) {
  if (queueIndex == 1) {
    QueueForSending(SharedFrame::Copy(packet.Data(), static_cast<std::size_t>(packet.size)));
    return;
  }
  // Packets pushed under any index but 0 or 1 are dropped.
  if (queueIndex == 0) {
    receivedFootprint_ += packet.Footprint();
    received_.push_back(std::move(packet));
  }
}
