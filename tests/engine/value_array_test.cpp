// An array's items: growth moves the values' bytes, so what matters is that
// every operation keeps each reference counted once, including when its
// argument is an item of the same array.
#include <gtest/gtest.h>

#include <vector>

#include "object.h"
#include "sqapi.h"
#include "vm.h"

namespace {

using sqe::Value;
using sqe::ValueArray;

class ValueArrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    v = sq_open(16);
    sq_newtable(v);
    HSQOBJECT h;
    sq_getstackobj(v, -1, &h);
    table = Value::from_handle(h);
    sq_poptop(v);
  }
  void TearDown() override {
    table.set_null();
    sq_close(v);
  }
  // References held besides `table` itself.
  int extra_refs() const { return static_cast<int>(table.ref()->refcount) - 1; }
  static std::vector<int> ints(const ValueArray &a) {
    std::vector<int> out;
    for (const Value &x : a) out.push_back(x.type == OT_INTEGER ? static_cast<int>(x.i()) : -1);
    return out;
  }
  HSQUIRRELVM v;
  Value table;
};

TEST_F(ValueArrayTest, AppendingAnItemOfTheSameArrayWhileItGrows) {
  ValueArray a;
  a.push_back(table);
  for (int i = 0; i < 100; ++i) a.push_back(a[0]);  // grows several times
  EXPECT_EQ(a.size(), 101u);
  EXPECT_EQ(extra_refs(), 101);
  a.push_back(std::move(a[0]));  // moved out, slot 0 left null
  EXPECT_TRUE(a[0].is_null());
  EXPECT_EQ(extra_refs(), 101);
  a.clear();
  EXPECT_EQ(extra_refs(), 0);
}

TEST_F(ValueArrayTest, InsertEraseResizeAndAssignKeepTheOrderAndTheCounts) {
  ValueArray a;
  for (int i = 0; i < 5; ++i) a.push_back(Value::integer(i));
  a.insert(a.begin() + 2, table);
  a.insert(a.begin(), a.begin() + 1, a.begin() + 4);  // a range of itself
  EXPECT_EQ(ints(a), (std::vector<int>{1, -1, 2, 0, 1, -1, 2, 3, 4}));
  EXPECT_EQ(extra_refs(), 2);
  a.erase(a.begin() + 1);
  EXPECT_EQ(ints(a), (std::vector<int>{1, 2, 0, 1, -1, 2, 3, 4}));
  EXPECT_EQ(extra_refs(), 1);
  a.assign(a.begin() + 4, a.end());  // a range of itself
  EXPECT_EQ(ints(a), (std::vector<int>{-1, 2, 3, 4}));
  a.resize(6);
  EXPECT_TRUE(a[5].is_null());
  a.resize(1);
  EXPECT_EQ(ints(a), (std::vector<int>{-1}));
  EXPECT_EQ(extra_refs(), 1);
  a.clear();
  EXPECT_EQ(extra_refs(), 0);
}

TEST_F(ValueArrayTest, CopiesAndMovesShareNothing) {
  // The family's account holds what its arrays hold, whichever array the
  // items move to: after all of them are gone it is back where it was.
  const size_t before = sq_getmemoryused(v);
  {
    ValueArray a(v->ss, 3);
    a[1] = table;
    EXPECT_GT(sq_getmemoryused(v), before);
    ValueArray b = a;
    EXPECT_EQ(extra_refs(), 2);
    ValueArray c = std::move(b);
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(extra_refs(), 2);
    c = a;
    a = std::vector<Value>{Value::integer(7)};
    EXPECT_EQ(ints(a), (std::vector<int>{7}));
    EXPECT_EQ(extra_refs(), 1);
    c = ValueArray();
    EXPECT_EQ(extra_refs(), 0);
    ValueArray d(nullptr);
    d.swap(a);
    a.push_back(Value::integer(1));
    b = std::move(d);
  }
  EXPECT_EQ(sq_getmemoryused(v), before);
}

}  // namespace
