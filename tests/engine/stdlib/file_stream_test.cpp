/*
 * Exercises FileStream, a stream over a C FILE handle whose operations each return a StreamError
 * and hand back their value through an out-parameter, together with the is_file_mode check. The
 * fixture creates an empty temporary file for each test and removes it afterwards, and tests
 * reopen it by path in the mode they need. Typed numbers pass through ScriptNumber with a
 * one-letter format that fixes how many bytes are written or read.
 */
#include "stdlib/file_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace sqe::stdlib {
namespace {

class FileStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vok_file_stream_XXXXXX";
    // mkstemp replaces the XXXXXX in place and creates the file; only the name is kept, so the
    // descriptor is closed at once.
    const int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    ::close(fd);
    path_ = pattern;
  }
  void TearDown() override { std::remove(path_.c_str()); }

  // Records a test failure if the open returns null or sets an error code.
  std::unique_ptr<FileStream> open(const char* mode) {
    StreamError error = StreamError::none;
    auto file = FileStream::open(path_, mode, &error);
    EXPECT_NE(file, nullptr) << mode;
    EXPECT_EQ(error, StreamError::none);
    return file;
  }

  std::string path_;
};

TEST(FileMode, AcceptsWhatTheCLibraryOpensExceptEncodings) {
  // Every accepted case starts with r, w or a; the rejected ones are the empty mode, other leading
  // characters and modes with a ccs= encoding suffix.
  for (const char* mode : {"r",   "w",   "a",   "r+",  "w+",  "a+", "rb",  "wb",  "ab",   "r+b",
                           "rb+", "w+b", "wb+", "a+b", "ab+", "wx", "wbx", "w+x", "w+bx", "wb+x",
                           "rw",  "r++", "rbb", "rx",  "ax",  "wxb", "re", "rt",  "w+b+", "r+x"}) {
    EXPECT_TRUE(is_file_mode(mode)) << mode;
  }
  for (const char* mode : {"", "x", "z", "+r", "r,ccs=UTF-8", "w,ccs=UTF-16"}) {
    EXPECT_FALSE(is_file_mode(mode)) << mode;
  }
}

TEST_F(FileStreamTest, WritesAndReadsNumbersAndBlocks) {
  auto out = open("wb");
  ASSERT_EQ(out->write_number('i', ScriptNumber::of(-2)), StreamError::none);
  ASSERT_EQ(out->write_number('w', ScriptNumber::of(0xBEEF)), StreamError::none);
  ASSERT_EQ(out->write_number('d', ScriptNumber::of(0.5f)), StreamError::none);
  const unsigned char tail[] = {'a', 'b', 'c'};
  ASSERT_EQ(out->write_bytes(tail, sizeof tail), StreamError::none);
  EXPECT_EQ(out->write_number('q', ScriptNumber::of(1)), StreamError::invalid_format);
  std::int64_t size = 0;
  ASSERT_EQ(out->length(&size), StreamError::none);
  // Sizes by format: 'i' took 4 bytes, 'w' 2 and 'd' 8 even for a float value, plus the 3-byte
  // block; the refused 'q' wrote nothing.
  EXPECT_EQ(size, 4 + 2 + 8 + 3);
  out->close();

  auto in = open("rb");
  ScriptNumber value;
  ASSERT_EQ(in->read_number('i', &value), StreamError::none);
  EXPECT_EQ(value.integer, -2);
  ASSERT_EQ(in->read_number('w', &value), StreamError::none);
  EXPECT_EQ(value.integer, 0xBEEF);
  ASSERT_EQ(in->read_number('d', &value), StreamError::none);
  EXPECT_EQ(value.floating, 0.5f);
  std::int64_t position = 0;
  ASSERT_EQ(in->tell(&position), StreamError::none);
  // 14 is the 4 + 2 + 8 bytes of the three numbers.
  EXPECT_EQ(position, 14);
  std::vector<unsigned char> block;
  ASSERT_EQ(in->read_bytes(1000000000, &block), StreamError::none);  // clamped to what is there
  EXPECT_EQ(block, (std::vector<unsigned char>{'a', 'b', 'c'}));
  bool at_end = false;
  ASSERT_EQ(in->eos(&at_end), StreamError::none);
  EXPECT_TRUE(at_end);
  // Past the end, a block read reports no_data_left while a typed read reports io_error.
  EXPECT_EQ(in->read_bytes(10, &block), StreamError::no_data_left);
  EXPECT_EQ(in->read_number('b', &value), StreamError::io_error);
}

TEST_F(FileStreamTest, SeeksFromEachOrigin) {
  auto file = open("w+b");
  const unsigned char bytes[] = {10, 20, 30, 40};
  ASSERT_EQ(file->write_bytes(bytes, sizeof bytes), StreamError::none);
  struct Case {
    std::int64_t offset;
    char origin;
    std::int32_t result;
    std::int64_t position;
  };
  // After the 4-byte write the position is 4: 1 from 'b' gives 1, 2 from 'c' gives 3, -1 from 'e'
  // gives 3, and -10 from 'b' sets result to -1 while the error code stays none and the position
  // stays at 3.
  const Case cases[] = {{1, 'b', 0, 1}, {2, 'c', 0, 3}, {-1, 'e', 0, 3}, {-10, 'b', -1, 3}};
  for (const Case& c : cases) {
    std::int32_t result = 99;
    ASSERT_EQ(file->seek(c.offset, c.origin, &result), StreamError::none);
    EXPECT_EQ(result, c.result) << c.offset << c.origin;
    std::int64_t position = 0;
    file->tell(&position);
    EXPECT_EQ(position, c.position) << c.offset << c.origin;
  }
  std::int32_t result = 0;
  EXPECT_EQ(file->seek(0, 'x', &result), StreamError::invalid_origin);
  ScriptNumber value;
  ASSERT_EQ(file->read_number('b', &value), StreamError::none);
  // The byte at position 3 is 40, so the refused seeks moved nothing.
  EXPECT_EQ(value.integer, 40);
  EXPECT_EQ(file->flush(&result), StreamError::none);
  // flush reports 1 in result when it succeeds.
  EXPECT_EQ(result, 1);
}

TEST_F(FileStreamTest, RefusesMissingFilesBadModesAndClosedStreams) {
  StreamError error = StreamError::none;
  EXPECT_EQ(FileStream::open("/nonexistent/dir/file.txt", "r", &error), nullptr);
  EXPECT_EQ(error, StreamError::cannot_open);
  EXPECT_STREQ(stream_error_message(error), "cannot open file");
  error = StreamError::none;
  EXPECT_EQ(FileStream::open(path_, "q", &error), nullptr);
  EXPECT_EQ(error, StreamError::cannot_open);
  error = StreamError::none;
  // The path before the NUL exists, so opening a truncated path would succeed; a path with an
  // embedded NUL is refused instead.
  EXPECT_EQ(FileStream::open(path_ + std::string(1, '\0') + "x", "r", &error), nullptr);
  EXPECT_EQ(error, StreamError::cannot_open);

  auto file = open("r");
  file->close();
  file->close();  // harmless
  ScriptNumber value;
  std::vector<unsigned char> block;
  std::int64_t number = 0;
  std::int32_t result = 0;
  bool flag = false;
  EXPECT_EQ(file->read_number('i', &value), StreamError::invalid_stream);
  EXPECT_EQ(file->write_number('i', value), StreamError::invalid_stream);
  EXPECT_EQ(file->read_bytes(1, &block), StreamError::invalid_stream);
  // The closed check comes first, so even a zero-length write of a null pointer fails.
  EXPECT_EQ(file->write_bytes(nullptr, 0), StreamError::invalid_stream);
  EXPECT_EQ(file->seek(0, 'b', &result), StreamError::invalid_stream);
  EXPECT_EQ(file->tell(&number), StreamError::invalid_stream);
  EXPECT_EQ(file->length(&number), StreamError::invalid_stream);
  EXPECT_EQ(file->eos(&flag), StreamError::invalid_stream);
  EXPECT_EQ(file->flush(&result), StreamError::invalid_stream);
  EXPECT_STREQ(stream_error_message(StreamError::invalid_stream), "the stream is invalid");
}

TEST_F(FileStreamTest, BorrowedHandlesStayOpen) {
  std::FILE* handle = std::fopen(path_.c_str(), "wb");
  ASSERT_NE(handle, nullptr);
  {
    // false marks the handle as borrowed: close only marks the stream closed, and neither it nor
    // the destructor closes the FILE.
    FileStream borrowed(handle, false);
    borrowed.close();
    EXPECT_FALSE(borrowed.is_open());
  }
  EXPECT_EQ(std::fputc('x', handle), 'x');  // still usable by its owner
  std::fclose(handle);
}

}  // namespace
}  // namespace sqe::stdlib
