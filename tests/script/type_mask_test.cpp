/*
 * Checks ComposeTypeMask. It puts "t|y|x" in front of a given mask, and a null or empty mask
 * yields the prefix alone. A mask starting with '*' is left unchecked with an empty result. A
 * given mask longer than 58 characters throws a SquirrelError unless it starts with '*'.
 */
#include "script/binding/squirrel_error.h"
#include "script/binding/type_mask.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TypeMask, ComposesThePrefixAndTheGivenMask) {
  struct Case {
    const char* given;
    bool checked;
    std::string mask;
  };
  const std::string fiftyEight(58, 's');
  const Case cases[] = {
      {nullptr, true, "t|y|x"},
      {"s", true, "t|y|xs"},
      {"sn|b|s|x", true, "t|y|xsn|b|s|x"},
      {"*", false, ""},
      {"*si", false, ""},
      {"", true, "t|y|x"},
      {fiftyEight.c_str(), true, "t|y|x" + fiftyEight},
  };
  for (const Case& c : cases) {
    const NativeTypeMask mask = ComposeTypeMask(c.given);
    EXPECT_EQ(mask.checked, c.checked) << (c.given ? c.given : "(null)");
    EXPECT_EQ(mask.mask, c.mask) << (c.given ? c.given : "(null)");
  }
}

// 58 characters is the longest mask accepted, so one more must throw, and FAIL catches a call that
// returns normally.
TEST(TypeMask, RefusesAMaskLongerThanFiftyEightCharacters) {
  const std::string fiftyNine(59, 's');
  try {
    ComposeTypeMask(fiftyNine.c_str());
    FAIL() << "no error";
  } catch (const SquirrelError& e) {
    EXPECT_STREQ(e.desc(), "CreateFunction: typeMask string too long.");
  }
  // A '*' mask is never checked, whatever its length.
  EXPECT_FALSE(ComposeTypeMask(("*" + fiftyNine).c_str()).checked);
}

}  // namespace
