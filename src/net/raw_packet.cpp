/*
 * Stores each packet's bytes inline up to SMALL_PACKET_BYTES and on the heap beyond that, and ties
 * a received packet's footprint to a reference-counted tally for the packet's whole life.
 * CountAgainst adds the footprint and a reference. Uncount runs on destruction and before a
 * move-assignment overwrites a record, and takes both back. Moves hand the tally on, so each
 * footprint is counted once. Every tally change also moves the process-wide live total.
 */
#include "net/raw_packet.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

std::atomic<std::size_t> g_liveReceived{0};

}  // namespace

ReceivedTally* ReceivedTally::Create() { return new ReceivedTally(); }

void ReceivedTally::Release() {
  // fetch_sub returns the count before the decrement, so 1 means this was the last reference;
  // acq_rel makes the other holders' writes visible before the delete.
  if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void ReceivedTally::Add(std::size_t bytes) {
  bytes_.fetch_add(bytes, std::memory_order_relaxed);
  g_liveReceived.fetch_add(bytes, std::memory_order_relaxed);
}

void ReceivedTally::Subtract(std::size_t bytes) {
  bytes_.fetch_sub(bytes, std::memory_order_relaxed);
  g_liveReceived.fetch_sub(bytes, std::memory_order_relaxed);
}

std::size_t LiveReceivedFootprint() { return g_liveReceived.load(std::memory_order_relaxed); }

RawPacket::RawPacket(const std::uint8_t* bytes, int packetSize, int packetSocket,
                     RawPacketKind packetKind)
    : socket(packetSocket), size(std::max(packetSize, 0)), kind(packetKind) {
  // A packet of 24 bytes or more goes to the heap; a 23-byte packet stays in small_.
  if (size > SMALL_PACKET_BYTES) large_.reset(new std::uint8_t[static_cast<std::size_t>(size)]);
  if (bytes != nullptr && size > 0) std::memcpy(Data(), bytes, static_cast<std::size_t>(size));
}

// The source's tally pointer is nulled, so only the new record uncounts the footprint.
RawPacket::RawPacket(RawPacket&& other) noexcept
    : socket(other.socket),
      size(other.size),
      kind(other.kind),
      large_(std::move(other.large_)),
      tally_(std::exchange(other.tally_, nullptr)) {
  std::memcpy(small_, other.small_, sizeof small_);
}

RawPacket& RawPacket::operator=(RawPacket&& other) noexcept {
  if (this == &other) return *this;
  Uncount();
  socket = other.socket;
  size = other.size;
  kind = other.kind;
  std::memcpy(small_, other.small_, sizeof small_);
  large_ = std::move(other.large_);
  tally_ = std::exchange(other.tally_, nullptr);
  return *this;
}

RawPacket::~RawPacket() { Uncount(); }

void RawPacket::CountAgainst(ReceivedTally& tally) {
  // A packet that is already counted keeps its first tally.
  if (tally_ != nullptr) return;
  tally.Acquire();
  tally.Add(Footprint());
  tally_ = &tally;
}

void RawPacket::Uncount() {
  if (tally_ == nullptr) return;
  tally_->Subtract(Footprint());
  tally_->Release();
  tally_ = nullptr;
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
