#include "net/outgoing_packet.h"

#include <cstring>
#include <new>
#include <utility>

struct SharedFrame::Block {
  std::atomic<std::uint32_t> references;
  std::uint32_t size;
  std::uint8_t* Bytes() { return reinterpret_cast<std::uint8_t*>(this + 1); }
};

namespace {

std::atomic<std::size_t> g_liveFrames{0};

// What the allocator takes for a block: its size plus a word of its own,
// in steps of 16 bytes, at least 32.
std::size_t AllocatedSize(std::size_t blockBytes) {
  const std::size_t withHeader = blockBytes + sizeof(std::size_t);
  const std::size_t rounded = (withHeader + 15) / 16 * 16;
  return rounded < 32 ? 32 : rounded;
}

}  // namespace

SharedFrame SharedFrame::Copy(const std::uint8_t* bytes, std::size_t size) {
  static_assert(sizeof(Block) == 8, "the bytes follow the two counts");
  void* memory = ::operator new(sizeof(Block) + size);
  Block* block = new (memory) Block{{1}, static_cast<std::uint32_t>(size)};
  if (size > 0) std::memcpy(block->Bytes(), bytes, size);
  g_liveFrames.fetch_add(AllocatedSize(sizeof(Block) + size), std::memory_order_relaxed);
  return SharedFrame(block);
}

SharedFrame::SharedFrame(const SharedFrame& other) noexcept : block_(other.block_) {
  if (block_ != nullptr) block_->references.fetch_add(1, std::memory_order_relaxed);
}

SharedFrame::SharedFrame(SharedFrame&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}

SharedFrame& SharedFrame::operator=(const SharedFrame& other) noexcept {
  if (other.block_ != nullptr) other.block_->references.fetch_add(1, std::memory_order_relaxed);
  Drop();
  block_ = other.block_;
  return *this;
}

SharedFrame& SharedFrame::operator=(SharedFrame&& other) noexcept {
  if (this != &other) {
    Drop();
    block_ = std::exchange(other.block_, nullptr);
  }
  return *this;
}

SharedFrame::~SharedFrame() { Drop(); }

void SharedFrame::Drop() {
  if (block_ == nullptr) return;
  if (block_->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    g_liveFrames.fetch_sub(AllocatedSize(sizeof(Block) + block_->size), std::memory_order_relaxed);
    block_->~Block();
    ::operator delete(block_);
  }
  block_ = nullptr;
}

const std::uint8_t* SharedFrame::Data() const { return block_ != nullptr ? block_->Bytes() : nullptr; }
std::size_t SharedFrame::Size() const { return block_ != nullptr ? block_->size : 0; }

std::size_t SharedFrame::Footprint() const {
  return block_ != nullptr ? AllocatedSize(sizeof(Block) + block_->size) : 0;
}

std::uint32_t SharedFrame::References() const {
  return block_ != nullptr ? block_->references.load(std::memory_order_relaxed) : 0;
}

std::size_t SharedFrame::LiveFootprint() { return g_liveFrames.load(std::memory_order_relaxed); }

OutgoingPacket OutgoingPacket::ForSocket(const std::uint8_t* bytes, std::size_t size, int socket) {
  OutgoingPacket packet;
  packet.frame = SharedFrame::Copy(bytes, size);
  packet.socket = socket;
  return packet;
}

OutgoingPacket OutgoingPacket::FromRaw(const RawPacket& raw) {
  if (raw.kind == RawPacketKind::ReleaseSocket) {
    OutgoingPacket release;
    release.kind = RawPacketKind::ReleaseSocket;
    release.socket = raw.socket;
    return release;
  }
  return ForSocket(raw.Data(), static_cast<std::size_t>(raw.size), raw.socket);
}
