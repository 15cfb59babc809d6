// The network thread's connections, found by socket number, with what the
// thread keeps for each besides the connection itself.
//
// The system hands out the lowest free descriptor, so socket numbers are
// small and dense: the table is a vector indexed by them, and finding the
// connection of a packet's socket costs one index. Network thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "net/connection.h"

class ConnectionTable {
 public:
  struct Slot {
    std::unique_ptr<Connection> connection;
    bool watchesRead = false;   // the poller reports it readable (it is not held back)
    bool watchesWrite = false;  // the poller reports it writable (its socket took less than offered)
    bool leftUnread = false;    // the last pass left bytes in its socket that it could not take
    bool writable = false;      // the pass's wait found its socket writable
    bool marked = false;        // in the pass's list of connections to send to
    std::uint32_t seenIn = 0;   // the last RepeatsAConnection that came across it
  };

  // The connection of socket, or none.
  Connection* Find(int socket) const;
  Slot* FindSlot(int socket);
  // Takes the connection under its socket number; false (and the connection
  // dropped) when the number is negative or already taken.
  bool Add(std::unique_ptr<Connection> connection);
  // Destroys the connection of socket.
  void Remove(int socket);
  std::size_t Size() const { return size_; }

  // Visits every slot with a connection, in ascending socket order, as
  // visit(socket, slot).
  template <typename Visit>
  void ForEach(Visit visit) {
    for (std::size_t socket = 0; socket < slots_.size(); ++socket) {
      if (slots_[socket].connection) visit(static_cast<int>(socket), slots_[socket]);
    }
  }

  // The connections to send to in this pass, each once, in the order marked.
  void MarkForSending(int socket);
  // The same for a slot at hand (socket's own).
  void MarkForSending(int socket, Slot& slot) {
    if (slot.marked) return;
    slot.marked = true;
    marked_.push_back(socket);
  }
  // Hands the marked sockets over (and unmarks them).
  void TakeMarked(std::vector<int>& sockets);

  // Whether a socket with a connection comes more than once in sockets.
  bool RepeatsAConnection(const std::vector<int>& sockets);

 private:
  std::vector<Slot> slots_;
  std::size_t size_ = 0;
  std::vector<int> marked_;
  std::uint32_t lookCount_ = 0;  // of RepeatsAConnection, for Slot::seenIn
};
