/*
 * Keeps the network thread's connections in a vector indexed by socket number, each slot holding
 * its connection and per-pass flags. Add grows the vector to reach the number, Remove resets the
 * whole slot so no flag outlives its connection, and FindSlot answers only for slots that hold
 * one. Sockets marked for sending gather once each until TakeMarked hands them over.
 */
#include "net/connection_table.h"

#include <utility>

Connection* ConnectionTable::Find(int socket) const {
  if (socket < 0 || static_cast<std::size_t>(socket) >= slots_.size()) return nullptr;
  return slots_[static_cast<std::size_t>(socket)].connection.get();
}

ConnectionTable::Slot* ConnectionTable::FindSlot(int socket) {
  if (socket < 0 || static_cast<std::size_t>(socket) >= slots_.size()) return nullptr;
  Slot& slot = slots_[static_cast<std::size_t>(socket)];
  return slot.connection ? &slot : nullptr;
}

// A null connection gives -1 and is refused; on any refusal the argument goes out of scope and its
// connection is destroyed.
bool ConnectionTable::Add(std::unique_ptr<Connection> connection) {
  const int socket = connection ? connection->Socket() : -1;
  if (socket < 0) return false;
  const std::size_t index = static_cast<std::size_t>(socket);
  if (index >= slots_.size()) slots_.resize(index + 1);
  if (slots_[index].connection) return false;
  slots_[index] = Slot();
  slots_[index].connection = std::move(connection);
  ++size_;
  return true;
}

void ConnectionTable::Remove(int socket) {
  Slot* slot = FindSlot(socket);
  if (slot == nullptr) return;
  *slot = Slot();
  --size_;
}

void ConnectionTable::MarkForSending(int socket) {
  if (Slot* slot = FindSlot(socket)) MarkForSending(socket, *slot);
}

bool ConnectionTable::RepeatsAConnection(const std::vector<int>& sockets) {
  // Each call takes a fresh stamp, so no slot needs clearing beforehand; with sockets 4, 7, 4, the
  // second 4 finds its slot already stamped and the answer is true.
  if (++lookCount_ == 0) {
    // The count came round: no slot may keep a mark that a later look could
    // take for its own.
    for (Slot& slot : slots_) slot.seenIn = 0;
    lookCount_ = 1;
  }
  for (int socket : sockets) {
    Slot* slot = FindSlot(socket);
    if (slot == nullptr) continue;
    if (slot->seenIn == lookCount_) return true;
    slot->seenIn = lookCount_;
  }
  return false;
}

void ConnectionTable::TakeMarked(std::vector<int>& sockets) {
  // Swapping into the cleared vector leaves marked_ empty for the next pass; a socket removed
  // since it was marked has no slot and is skipped.
  sockets.clear();
  sockets.swap(marked_);
  for (int socket : sockets) {
    if (Slot* slot = FindSlot(socket)) slot->marked = false;
  }
}
