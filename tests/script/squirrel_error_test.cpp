/*
 * Checks that SquirrelError keeps its own copy of its text across copying and assignment, and
 * turns a null text into an empty one. It also checks that FormatBindingMessage fills %s, treats a
 * null name as empty and cuts its result to BINDING_MESSAGE_MAX characters.
 */
#include "script/binding/squirrel_error.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(SquirrelError, OwnsACopyOfItsText) {
  char buffer[32];
  std::strcpy(buffer, "first text");
  SquirrelError error(buffer);
  std::strcpy(buffer, "overwritten");
  EXPECT_STREQ(error.desc(), "first text");
  EXPECT_STREQ(error.what(), "first text");

  SquirrelError copy = error;
  {
    SquirrelError temporary(std::string("gone soon"));
    // copy must keep "gone soon" after temporary is destroyed at the end of the block.
    copy = temporary;
  }
  EXPECT_STREQ(copy.desc(), "gone soon");
  EXPECT_STREQ(SquirrelError(static_cast<const char*>(nullptr)).desc(), "");
}

TEST(SquirrelError, NamedMessagesAreCutTo257Characters) {
  EXPECT_EQ(FormatBindingMessage("setVar(): Cannot write to constant: %s", "vokMOVE_SUCCESS"),
            "setVar(): Cannot write to constant: vokMOVE_SUCCESS");
  EXPECT_EQ(FormatBindingMessage("getVar(): Could not create instance: %s", nullptr),
            "getVar(): Could not create instance: ");
  // A 400-character name pushes the message past the limit.
  const std::string longName(400, 'n');
  const std::string text = FormatBindingMessage("setVar(): Cannot write to constant: %s", longName.c_str());
  EXPECT_EQ(text.size(), BINDING_MESSAGE_MAX);
  EXPECT_EQ(text.rfind("setVar(): Cannot write to constant: nnn", 0), 0u);
}

}  // namespace
