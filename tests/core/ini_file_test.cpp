/*
 * Tests loading, value quoting and writing of INI files. IniValueText decides whether one value
 * can be written so that it reads back unchanged and, if so, what text to write. WriteIniFile
 * returns -1 rather than write a file that would not read back, leaving the old file in place. The
 * round-trip test writes awkward values and loads them again to compare.
 */
#include "core/ini_file.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

TEST(IniFile, MissingFileLoadsAsNullAndWritingNothingFails) {
  testsupport::ScratchFolder folder;
  testing::internal::CaptureStderr();
  EXPECT_EQ(LoadIniFile(folder.File("missing.ini")), nullptr);
  // A missing file is not reported on stderr.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(WriteIniFile(nullptr, folder.File("out.ini")), -1);
}

TEST(IniFile, QuotesOnlyValuesThatWouldNotReadBack) {
  struct Case {
    const char* value;
    bool writable;
    const char* written;
  };
  // A value that would change on reading back is quoted with a kind of quote it does not contain.
  // One that needs protection but holds both kinds of quote, or holds a newline, is refused.
  const Case cases[] = {
      {"plain", true, "plain"},
      {"a;b", true, "\"a;b\""},
      {"#x", true, "\"#x\""},
      {" x", true, "\" x\""},
      {"x\t", true, "\"x\t\""},
      {"\"q\"", true, "'\"q\"'"},
      {"say \"hi\"; ok", true, "'say \"hi\"; ok'"},
      {"it's \"so\"", true, "it's \"so\""},  // both quotes, but nothing to protect
      {"", true, ""},
      {"it's \"so\";", false, ""},
      {"two\nlines", false, ""},
  };
  for (const Case& c : cases) {
    std::string text;
    EXPECT_EQ(IniValueText(c.value, text), c.writable) << c.value;
    if (c.writable) {
      EXPECT_EQ(text, c.written) << c.value;
    }
  }
}

TEST(IniFile, AValueThatCannotReadBackLeavesTheFileAsItWas) {
  testsupport::ScratchFolder folder;
  const std::string path = folder.File("script.ini");
  const char* const unwritable[] = {"it's \"so\";", "two\nlines"};
  for (const char* value : unwritable) {
    testsupport::WriteFile(path, "[game]\nkey = old\n");
    IniDictionary* ini = LoadIniFile(path);
    ASSERT_NE(ini, nullptr);
    ASSERT_TRUE(SetIniValue(ini, "game:key", value));
    // The set succeeds but the write fails, and the file's old text is checked afterwards.
    EXPECT_EQ(WriteIniFile(ini, path), -1) << value;
    FreeIniFile(ini);
    EXPECT_EQ(testsupport::ReadFile(path), "[game]\nkey = old\n");
  }
  testsupport::WriteFile(path, "[game]\n");
  IniDictionary* ini = LoadIniFile(path);
  // "key = " (6) plus the newline (1) add seven characters. A value of INI_LINE_LIMIT characters
  // overflows the line, while one seven characters shorter is written.
  ASSERT_TRUE(SetIniValue(ini, "game:key", std::string(INI_LINE_LIMIT, 'x')));
  EXPECT_EQ(WriteIniFile(ini, path), -1) << "a line iniparser would refuse";
  ASSERT_TRUE(SetIniValue(ini, "game:key", std::string(INI_LINE_LIMIT - 7, 'x')));
  EXPECT_EQ(WriteIniFile(ini, path), 0);
  FreeIniFile(ini);
  IniDictionary* back = LoadIniFile(path);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::string(GetIniValue(back, "game:key")), std::string(INI_LINE_LIMIT - 7, 'x'));
  FreeIniFile(back);
}

TEST(IniFile, WrittenFileReadsBackEveryValue) {
  testsupport::ScratchFolder folder;
  const std::string path = folder.File("script.ini");
  testsupport::WriteFile(path, "[game]\n[empty]\n");
  IniDictionary* ini = LoadIniFile(path);
  ASSERT_NE(ini, nullptr);
  const char* const values[] = {"a;b#c", "  padded  ", "'single'", "\"double\"", "x = y", "tail\\"};
  for (std::size_t i = 0; i < std::size(values); ++i) {
    ASSERT_TRUE(SetIniValue(ini, "game:key" + std::to_string(i), values[i]));
  }
  ASSERT_EQ(WriteIniFile(ini, path), 0);
  FreeIniFile(ini);

  IniDictionary* back = LoadIniFile(path);
  ASSERT_NE(back, nullptr);
  for (std::size_t i = 0; i < std::size(values); ++i) {
    // The section is found even when written as GAME, so section lookup ignores case.
    const char* value = GetIniValue(back, "GAME:key" + std::to_string(i));
    ASSERT_NE(value, nullptr) << i;
    EXPECT_STREQ(value, values[i]);
  }
  FreeIniFile(back);
  EXPECT_NE(testsupport::ReadFile(path).find("\n[empty]\n"), std::string::npos) << "an empty section keeps its header";
}
