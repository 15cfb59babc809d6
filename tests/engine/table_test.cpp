// Table layout: iteration order follows the node layout (main position by
// hash, colliding keys taken from the free cursor at the top), and deletes
// keep every remaining key reachable.
#include <gtest/gtest.h>

#include <vector>

#include "object.h"
#include "sqapi.h"
#include "vm.h"

namespace {

using sqe::Table;
using sqe::Value;

std::vector<int> order(const Table &t) {
  std::vector<int> keys;
  for (int i = t.next_index(0); i >= 0; i = t.next_index(i + 1)) keys.push_back(t.nodes[i].key.i());
  return keys;
}

class TableTest : public ::testing::Test {
 protected:
  void SetUp() override { v = sq_open(16); }
  void TearDown() override { sq_close(v); }
  Table *make() {
    sq_newtable(v);
    HSQOBJECT h;
    sq_getstackobj(v, -1, &h);
    return static_cast<Table *>(h.value.ref);
  }
  HSQUIRRELVM v;
};

TEST_F(TableTest, IterationOrderFollowsTheNodeLayout) {
  struct Case {
    std::vector<int> inserted;
    std::vector<int> expected;
    unsigned size;
  } cases[] = {
      {{3, 2, 1, 0}, {0, 1, 2, 3}, 4},
      // 4 collides with 0 (main position 0) and takes the last free node.
      {{0, 4}, {0, 4}, 4},
      {{0, 4, 8}, {0, 8, 4}, 4},
      // A fifth key finds no free node: the table doubles and re-inserts in index order.
      {{0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}, 8},
  };
  for (auto &c : cases) {
    Table *t = make();
    for (int k : c.inserted) t->set(Value::integer(k), Value::integer(k * 10));
    EXPECT_EQ(order(*t), c.expected);
    EXPECT_EQ(t->size, c.size);
    sq_poptop(v);
  }
}

TEST_F(TableTest, DeleteKeepsChainsReachable) {
  Table *t = make();
  for (int k : {0, 4, 8, 12}) t->set(Value::integer(k), Value::integer(k));
  ASSERT_TRUE(t->remove(Value::integer(0)));  // head of the chain
  for (int k : {4, 8, 12}) {
    Value out;
    EXPECT_TRUE(t->get(Value::integer(k), out)) << k;
  }
  ASSERT_TRUE(t->remove(Value::integer(8)));  // middle of the chain
  Value out;
  EXPECT_TRUE(t->get(Value::integer(12), out));
  EXPECT_FALSE(t->get(Value::integer(8), out));
  EXPECT_EQ(t->count, 2u);
}

TEST_F(TableTest, KeysCompareByTypeAndValue) {
  Table *t = make();
  t->set(Value::integer(1), Value::integer(1));
  t->set(Value::flt(1.0f), Value::integer(2));
  t->set(Value::boolean(true), Value::integer(3));
  EXPECT_EQ(t->count, 3u);
  Value out;
  ASSERT_TRUE(t->get(Value::flt(1.0f), out));
  EXPECT_EQ(out.i(), 2);
}

TEST(StringHash, MatchesTheDocumentedFunction) {
  // h = len; step = (len >> 5) | 1; h ^= (h << 5) + (h >> 2) + c for each byte.
  uint32_t h = 2;
  h = h ^ ((h << 5) + (h >> 2) + 'a');
  h = h ^ ((h << 5) + (h >> 2) + 'b');
  EXPECT_EQ(sqe::hash_bytes("ab", 2), h);
  uint32_t hs = 1;
  hs = hs ^ ((hs << 5) + (hs >> 2) + 0xFFE9u);  // byte 0xE9 sign-extended to 16 bits
  EXPECT_EQ(sqe::hash_bytes("\xE9", 1), hs);
}

}  // namespace
