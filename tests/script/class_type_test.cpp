/*
 * Checks the per-type records of the binding layer. ClassType<T>::Get hands back one object per
 * type, and TypeTagOf and TagKey tell types apart. Each record's name, VarTypeInfo kind and copy
 * function follow the type as bound. Pair, Fixed and Direction are bound here with the VOK_BIND
 * macros only for these checks.
 */
#include "script/binding/class_type.h"
#include "script/binding/var_info.h"

#include <gtest/gtest.h>

namespace {

struct Pair {
  int a = 0;
  int b = 0;
};

// The const member makes Fixed not copy-assignable, which is why its record has no copy function.
struct Fixed {
  const int value = 1;
};

enum Direction { DIRECTION_NORTH = 3 };

}  // namespace

VOK_BIND_CLASS_TYPE(Pair, "testPair");
VOK_BIND_CLASS_TYPE(Fixed, "testFixed");
// Direction is bound as an enum: its record is named "int" and its kind is VAR_TYPE_INT, yet its
// tag key differs from the tag key of int.
VOK_BIND_ENUM_TYPE(Direction);

namespace {

TEST(ClassType, TheRecordIsOneStableAddressPerType) {
  EXPECT_EQ(&ClassType<Pair>::Get(), &ClassType<Pair>::Get());
  EXPECT_EQ(TypeTagOf<Pair>(), TypeTagOf<Pair>());
  EXPECT_NE(TypeTagOf<Pair>(), TypeTagOf<Fixed>());
  EXPECT_NE(TagKey(TypeTagOf<Pair>()), TagKey(TypeTagOf<Fixed>()));
  EXPECT_NE(TagKey(TypeTagOf<int>()), TagKey(TypeTagOf<Direction>()));
}

TEST(ClassType, NamesAndKinds) {
  EXPECT_STREQ(ClassType<Pair>::Get().GetTypeName(), "testPair");
  EXPECT_STREQ(ClassType<Pair>::GetTypeNameOf(), "testPair");
  EXPECT_STREQ(ClassType<int>::Get().GetTypeName(), "int");
  EXPECT_STREQ(ClassType<Direction>::Get().GetTypeName(), "int");
  EXPECT_STREQ(ClassType<unsigned int>::Get().GetTypeName(), "uint");
  EXPECT_STREQ(ClassType<const char*>::Get().GetTypeName(), "const SQChar *");
  EXPECT_EQ(ClassType<void>::Get().GetTypeName(), nullptr);
  EXPECT_EQ(VarTypeInfo<Pair>::kind, VAR_TYPE_INSTANCE);
  EXPECT_EQ(VarTypeInfo<unsigned int>::kind, VAR_TYPE_UINT);
  EXPECT_EQ(VarTypeInfo<const char*>::kind, VAR_TYPE_CONST_STRING);
  EXPECT_EQ(VarTypeInfo<Direction>::kind, VAR_TYPE_INT);
}

TEST(ClassType, CopyFunctionsAssignTheValue) {
  Pair source;
  source.a = 4;
  source.b = -9;
  Pair target;
  ClassType<Pair>::Get().GetCopyFunc()(&target, &source);
  EXPECT_EQ(target.a, 4);
  EXPECT_EQ(target.b, -9);

  int word = 7;
  int other = 0;
  ClassType<int>::Get().GetCopyFunc()(&other, &word);
  EXPECT_EQ(other, 7);

  // void copies nothing; a type that cannot be assigned has no copy function.
  ClassType<void>::Get().GetCopyFunc()(&other, &word);
  EXPECT_EQ(ClassType<Fixed>::Get().GetCopyFunc(), nullptr);
}

}  // namespace
