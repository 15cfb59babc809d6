// Socket numbers in and out of the dense range read back what was set, and
// numbers never set read as the default.
#include "core/socket_table.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(SocketTableTest, EveryNumberKeepsItsOwnValue) {
  constexpr int DENSE = SocketTable<int>::DENSE_SOCKETS;
  const int sockets[] = {0, 1, 7, DENSE - 1, DENSE, DENSE + 1, -1, INT_MIN, INT_MAX};
  SocketTable<int> table;
  for (int socket : sockets) EXPECT_EQ(table.Get(socket), 0) << socket;
  for (int socket : sockets) table.Set(socket, socket == 0 ? 100 : socket / 2 + 1);
  for (int socket : sockets) EXPECT_EQ(table.Get(socket), socket == 0 ? 100 : socket / 2 + 1) << socket;
  EXPECT_EQ(table.Get(8), 0);  // inside the grown range, never set
  EXPECT_EQ(table.Get(DENSE + 2), 0);

  table.Set(7, 0);
  EXPECT_EQ(table.Get(7), 0);
  table.Clear();
  for (int socket : sockets) EXPECT_EQ(table.Get(socket), 0) << socket;
}

}  // namespace
