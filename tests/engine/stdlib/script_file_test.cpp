/*
 * Checks that decoding a script's bytes sorts them into compiled or source kinds and turns marked
 * text into UTF-8. It also checks that reading a file returns all of its bytes and fails for paths
 * that cannot be opened.
 */
#include "stdlib/script_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace sqe::stdlib {
namespace {

TEST(ScriptFile, TellsCompiledFilesFromSourceAndDecodesMarks) {
  struct Case {
    std::string bytes;
    ScriptFileKind kind;
    std::string text;
  };
  // Input that starts with two tag bytes counts as compiled and is kept byte for byte. A source
  // after a UTF-8 mark loses the mark. UTF-16 in either byte order becomes UTF-8, an unpaired
  // surrogate becomes the replacement character, and a trailing odd byte is dropped.
  const Case cases[] = {
      {"print(1);", ScriptFileKind::source, "print(1);"},
      {"", ScriptFileKind::source, ""},
      {"\xFA", ScriptFileKind::source, "\xFA"},  // too short to carry the tag
      {"\xFA\xFA\x01\x02", ScriptFileKind::compiled, "\xFA\xFA\x01\x02"},
      {"\xEF\xBB\xBFx=1", ScriptFileKind::source, "x=1"},
      {std::string("\xFF\xFEx\0=\0\xE9\0", 8), ScriptFileKind::source, "x=\xC3\xA9"},
      {std::string("\xFE\xFF\0x\x20\xAC", 6), ScriptFileKind::source, "x\xE2\x82\xAC"},
      {std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), ScriptFileKind::source, "\xF0\x9F\x98\x80"},
      {std::string("\xFF\xFE\x00\xD8x\0", 6), ScriptFileKind::source,
       "\xEF\xBF\xBDx"},                                              // lone surrogate
      {std::string("\xFF\xFEx\0y", 5), ScriptFileKind::source, "x"},  // odd last byte
  };
  for (const Case& c : cases) {
    const ScriptFileContent content = decode_script_file(c.bytes);
    EXPECT_EQ(content.kind, c.kind) << c.bytes;
    EXPECT_EQ(content.bytes, c.text) << c.bytes;
  }
}

TEST(ScriptFile, ReadsWholeFilesAndReportsMissingOnes) {
  char pattern[] = "/tmp/vok_script_file_XXXXXX";
  const int fd = mkstemp(pattern);
  ASSERT_GE(fd, 0);
  const std::string data(200000, 'z');
  ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  ::close(fd);
  std::string bytes;
  EXPECT_TRUE(read_script_file(pattern, &bytes));
  EXPECT_EQ(bytes, data);
  // With a zero byte inside the name, the read fails instead of opening the temporary file by its
  // shorter prefix.
  EXPECT_FALSE(read_script_file(std::string(pattern) + std::string(1, '\0') + ".nut", &bytes));
  // The file is removed before the missing-path check so that it does not outlast the test.
  std::remove(pattern);
  EXPECT_FALSE(read_script_file("/nonexistent/script.nut", &bytes));
  EXPECT_STREQ(kCannotOpenTheFile, "cannot open the file");
}

}  // namespace
}  // namespace sqe::stdlib
