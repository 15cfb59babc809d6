// Packets on their way to clients: the bytes of a frame, built once and
// shared by every client it goes to, and the records of the outgoing queue,
// each of which names the frame's recipients.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "net/raw_packet.h"

// The bytes of one whole frame, never changed once made, shared by counted
// references: a packet sent to every player of a map is one frame however
// many wait for it. Any thread may take and drop references.
//
// Frames are slices of larger blocks: the small frames a thread makes one
// after the other lie one after the other in its current block (a frame's
// moves on a crowded map, a newcomer's view), so that a connection can hold
// a run of them as one slice and hand it to the kernel as one piece. A
// reference holds the whole block; the block is freed with the last
// reference to any of its frames. A frame larger than SHARED_BLOCK_FRAME_MAX
// has a block of its own.
class SharedFrame {
 public:
  SharedFrame() = default;
  // A frame holding a copy of size bytes. Throws std::bad_alloc.
  static SharedFrame Copy(const std::uint8_t* bytes, std::size_t size);
  SharedFrame(const SharedFrame& other) noexcept;
  SharedFrame(SharedFrame&& other) noexcept;
  SharedFrame& operator=(const SharedFrame& other) noexcept;
  SharedFrame& operator=(SharedFrame&& other) noexcept;
  ~SharedFrame();

  explicit operator bool() const { return block_ != nullptr; }
  const std::uint8_t* Data() const;
  std::size_t Size() const { return size_; }
  // The memory the frame's bytes take, once however many hold them.
  std::size_t Footprint() const { return size_; }
  // How many references there are to the frame's block (for tests).
  std::uint32_t References() const;

  // When next's bytes follow this frame's directly in the same block, this
  // frame grows to cover them too (still one reference) and true; else
  // nothing changes.
  bool AbsorbFollowing(const SharedFrame& next);
  // Leaves out the first count bytes (count < Size()).
  void DropFront(std::size_t count);

  // Every block alive, added up: what the outgoing traffic holds in bytes.
  static std::size_t LiveFootprint();

 private:
  struct Block;
  struct Arena;
  SharedFrame(Block* block, std::uint32_t offset, std::uint32_t size) : block_(block), offset_(offset), size_(size) {}
  void Drop();

  Block* block_ = nullptr;
  std::uint32_t offset_ = 0;
  std::uint32_t size_ = 0;
};

// The room of a block that many frames share; frames larger than the second
// get blocks of their own.
constexpr std::size_t SHARED_BLOCK_BYTES = 16384;
constexpr std::size_t SHARED_BLOCK_FRAME_MAX = 4096;

// One record of the outgoing queue: a frame and the sockets it goes to, or
// the release of a closed client's socket number.
struct OutgoingPacket {
  RawPacketKind kind = RawPacketKind::Data;  // Data or ReleaseSocket
  SharedFrame frame;                         // none for ReleaseSocket
  int socket = -1;                           // the one recipient, when recipients is empty
  std::vector<int> recipients;               // in their order, when there are several

  // The record of a frame for one socket. Throws std::bad_alloc.
  static OutgoingPacket ForSocket(const std::uint8_t* bytes, std::size_t size, int socket);
  // The record standing for a raw packet (its bytes copied, or its release).
  static OutgoingPacket FromRaw(const RawPacket& packet);

  std::size_t RecipientCount() const { return recipients.empty() ? 1 : recipients.size(); }
  int Recipient(std::size_t index) const { return recipients.empty() ? socket : recipients[index]; }
  // The memory of the record itself; its frame is counted by LiveFootprint.
  std::size_t Footprint() const { return sizeof(OutgoingPacket) + recipients.capacity() * sizeof(int); }
};

using OutgoingList = std::deque<OutgoingPacket>;
