/*
 * Copies frame bytes into reference-counted blocks and builds the outgoing queue's records from
 * them. Small frames are appended to the calling thread's current arena block; larger ones get a
 * block sized to fit. Each SharedFrame holds one reference to its whole block: copies add one, and
 * Drop removes one, with the last freeing the block. g_liveFrames adds up the allocator size of
 * every live block, which LiveFootprint reports to any thread.
 */
#include "net/outgoing_packet.h"

#include <cstring>
#include <new>
#include <utility>

// A 16-byte header followed directly by the bytes. Its references count the arena's own hold, if
// any, plus one per frame.
struct SharedFrame::Block {
  std::atomic<std::uint32_t> references;
  std::uint32_t capacity;
  std::uint32_t used;  // written only by the thread whose arena it is, while it is current
  std::uint32_t unused;
  std::uint8_t* Bytes() { return reinterpret_cast<std::uint8_t*>(this + 1); }
};

namespace {

// Allocator bytes of every live block, per AllocatedSize. It is only a total, so relaxed ordering
// is enough.
std::atomic<std::size_t> g_liveFrames{0};

// What the allocator takes for a block: its size plus a word of its own,
// in steps of 16 bytes, at least 32.
std::size_t AllocatedSize(std::size_t blockBytes) {
  const std::size_t withHeader = blockBytes + sizeof(std::size_t);
  const std::size_t rounded = (withHeader + 15) / 16 * 16;
  return rounded < 32 ? 32 : rounded;
}

}  // namespace

// The block a thread's small frames go into, one after the other. The arena
// holds a reference of its own until the block is full and another takes
// its place, or the thread ends.
struct SharedFrame::Arena {
  Block* current = nullptr;
  ~Arena() {
    if (current != nullptr) SharedFrame(current, 0, 0).Drop();
  }
};

SharedFrame SharedFrame::Copy(const std::uint8_t* bytes, std::size_t size) {
  static_assert(sizeof(Block) == 16, "the bytes follow the counts, aligned");
  thread_local Arena arena;
  // A frame over 4096 bytes gets a block of exactly its size. For example, 5000 bytes allocates a
  // block of 16 + 5000 bytes.
  const bool ownBlock = size > SHARED_BLOCK_FRAME_MAX;
  Block* block = ownBlock ? nullptr : arena.current;
  // An arena frame that does not fit starts a new block. With capacity 16368 and 16000 used, a
  // 500-byte frame goes into a fresh block.
  if (block == nullptr || block->used + size > block->capacity) {
    const std::size_t capacity = ownBlock ? size : SHARED_BLOCK_BYTES - sizeof(Block);
    void* memory = ::operator new(sizeof(Block) + capacity);
    // An arena block starts at 1 for the arena's hold; an own block starts at 0. Both then gain
    // the frame's reference below.
    block = new (memory) Block{{ownBlock ? 0u : 1u}, static_cast<std::uint32_t>(capacity), 0, 0};
    g_liveFrames.fetch_add(AllocatedSize(sizeof(Block) + capacity), std::memory_order_relaxed);
    if (!ownBlock) {
      // The old block loses only the arena's hold, so frames still holding it keep it alive.
      if (arena.current != nullptr) SharedFrame(arena.current, 0, 0).Drop();
      arena.current = block;
    }
  }
  const std::uint32_t offset = block->used;
  if (size > 0) std::memcpy(block->Bytes() + offset, bytes, size);
  block->used += static_cast<std::uint32_t>(size);
  block->references.fetch_add(1, std::memory_order_relaxed);
  return SharedFrame(block, offset, static_cast<std::uint32_t>(size));
}

SharedFrame::SharedFrame(const SharedFrame& other) noexcept
    : block_(other.block_), offset_(other.offset_), size_(other.size_) {
  if (block_ != nullptr) block_->references.fetch_add(1, std::memory_order_relaxed);
}

SharedFrame::SharedFrame(SharedFrame&& other) noexcept
    : block_(std::exchange(other.block_, nullptr)),
      offset_(std::exchange(other.offset_, 0)),
      size_(std::exchange(other.size_, 0)) {}

SharedFrame& SharedFrame::operator=(const SharedFrame& other) noexcept {
  // The new reference is taken before Drop, so assigning a frame to itself cannot free its block.
  if (other.block_ != nullptr) other.block_->references.fetch_add(1, std::memory_order_relaxed);
  Drop();
  block_ = other.block_;
  offset_ = other.offset_;
  size_ = other.size_;
  return *this;
}

SharedFrame& SharedFrame::operator=(SharedFrame&& other) noexcept {
  if (this != &other) {
    Drop();
    block_ = std::exchange(other.block_, nullptr);
    offset_ = std::exchange(other.offset_, 0);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

SharedFrame::~SharedFrame() { Drop(); }

void SharedFrame::Drop() {
  // Acquire-release ordering makes every other thread's use of the block happen before the freeing
  // thread deletes it.
  if (block_ != nullptr && block_->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    g_liveFrames.fetch_sub(AllocatedSize(sizeof(Block) + block_->capacity), std::memory_order_relaxed);
    block_->~Block();
    ::operator delete(block_);
  }
  block_ = nullptr;
  offset_ = 0;
  size_ = 0;
}

const std::uint8_t* SharedFrame::Data() const { return block_ != nullptr ? block_->Bytes() + offset_ : nullptr; }

std::uint32_t SharedFrame::References() const {
  return block_ != nullptr ? block_->references.load(std::memory_order_relaxed) : 0;
}

bool SharedFrame::AbsorbFollowing(const SharedFrame& next) {
  // Only slices that lie back to back in one block merge. next keeps its own reference, dropped
  // when it goes.
  if (block_ == nullptr || next.block_ != block_ || next.offset_ != offset_ + size_) return false;
  size_ += next.size_;
  return true;
}

void SharedFrame::DropFront(std::size_t count) {
  offset_ += static_cast<std::uint32_t>(count);
  size_ -= static_cast<std::uint32_t>(count);
}

std::size_t SharedFrame::LiveFootprint() { return g_liveFrames.load(std::memory_order_relaxed); }

OutgoingPacket OutgoingPacket::ForSocket(const std::uint8_t* bytes, std::size_t size, int socket) {
  OutgoingPacket packet;
  packet.frame = SharedFrame::Copy(bytes, size);
  packet.socket = socket;
  return packet;
}

OutgoingPacket OutgoingPacket::FromRaw(const RawPacket& raw) {
  // A release record carries no frame, only the socket number being released.
  if (raw.kind == RawPacketKind::ReleaseSocket) {
    OutgoingPacket release;
    release.kind = RawPacketKind::ReleaseSocket;
    release.socket = raw.socket;
    return release;
  }
  return ForSocket(raw.Data(), static_cast<std::size_t>(raw.size), raw.socket);
}
