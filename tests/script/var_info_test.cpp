/*
 * Checks the VarInfo helpers. MakeVarKey builds a "_v" key cut to the buffer and to 255 name
 * characters. The access flags answer as each access kind implies. CopyStringLimited writes into a
 * buffer whose first byte holds its capacity.
 */
#include "script/binding/var_info.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(VarInfo, KeysAreUnderscoreVAndTheNameCutTo255Characters) {
  char key[VAR_KEY_BUFFER_SIZE];
  EXPECT_STREQ(MakeVarKey(key, sizeof key, "x"), "_vx");
  EXPECT_STREQ(MakeVarKey(key, sizeof key, nullptr), "_v");
  const std::string longName(300, 'a');
  EXPECT_EQ(std::string(MakeVarKey(key, sizeof key, longName.c_str())), "_v" + std::string(255, 'a'));
  // Six bytes hold five characters and the terminator, so only "_v" plus the first three name
  // characters fit.
  char small[6];
  EXPECT_STREQ(MakeVarKey(small, sizeof small, "abcdef"), "_vabc");
}

TEST(VarInfo, AccessFlags) {
  int owner = 0;
  // A constant also counts as read-only and static, and a variable with a null third argument is
  // static even with read-write access, as tableVariable shows.
  const VarInfo constant(5, VAR_TYPE_INT, nullptr, nullptr, 4, VAR_ACCESS_CONSTANT);
  const VarInfo member(8, VAR_TYPE_INT, &owner, nullptr, 4, VAR_ACCESS_READ_WRITE);
  const VarInfo readOnlyMember(8, VAR_TYPE_INT, &owner, nullptr, 4, VAR_ACCESS_READ_ONLY);
  const VarInfo staticMember(8, VAR_TYPE_INT, &owner, nullptr, 4, VAR_ACCESS_STATIC);
  const VarInfo tableVariable(8, VAR_TYPE_UINT, nullptr, nullptr, 4, VAR_ACCESS_READ_WRITE);
  EXPECT_TRUE(constant.IsConstant());
  EXPECT_TRUE(constant.IsReadOnly());
  EXPECT_TRUE(constant.IsStatic());
  EXPECT_FALSE(member.IsStatic());
  EXPECT_FALSE(member.IsReadOnly());
  EXPECT_TRUE(readOnlyMember.IsReadOnly());
  EXPECT_FALSE(readOnlyMember.IsConstant());
  EXPECT_TRUE(staticMember.IsStatic());
  EXPECT_TRUE(tableVariable.IsStatic());
}

TEST(VarInfo, StringBuffersKeepTheirCapacity) {
  // The first byte, 5, is the capacity, so "abcdefgh" is cut to "abcde" and the text starts at
  // buffer + 1.
  unsigned char buffer[8] = {5, 0, 0, 0, 0, 0, 0, 0};
  CopyStringLimited(buffer, "abcdefgh");
  EXPECT_STREQ(reinterpret_cast<const char*>(buffer + 1), "abcde");
  CopyStringLimited(buffer, "xy");
  EXPECT_STREQ(reinterpret_cast<const char*>(buffer + 1), "xy");
  CopyStringLimited(buffer, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(buffer + 1), "");
}

}  // namespace
