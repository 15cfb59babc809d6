// A value per socket number, for the lookups made for every packet the game
// sends (whose player it is, whether its client is still the one that was
// meant). The system hands out the lowest free descriptor, so socket numbers
// are small and dense: the values of numbers from 0 to DENSE_SOCKETS - 1 sit
// in a vector indexed by the number, and any other number (only tests make
// them up) in a map. A number without a value reads as T{}.
//
// Not locked: each table belongs to one thread.
#pragma once

#include <cstddef>
#include <map>
#include <vector>

template <typename T>
class SocketTable {
 public:
  static constexpr int DENSE_SOCKETS = 1 << 16;

  T Get(int socket) const {
    if (IsDense(socket)) return static_cast<std::size_t>(socket) < dense_.size() ? dense_[Index(socket)] : T{};
    const auto found = sparse_.find(socket);
    return found == sparse_.end() ? T{} : found->second;
  }

  void Set(int socket, T value) {
    if (!IsDense(socket)) {
      sparse_[socket] = value;
      return;
    }
    if (Index(socket) >= dense_.size()) dense_.resize(Index(socket) + 1, T{});
    dense_[Index(socket)] = value;
  }

  void Clear() {
    dense_.clear();
    sparse_.clear();
  }

 private:
  static bool IsDense(int socket) { return socket >= 0 && socket < DENSE_SOCKETS; }
  static std::size_t Index(int socket) { return static_cast<std::size_t>(socket); }

  std::vector<T> dense_;
  std::map<int, T> sparse_;
};
