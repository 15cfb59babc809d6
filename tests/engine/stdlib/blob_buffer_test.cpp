/*
 * Exercises BlobBuffer, a byte buffer with a read/write position, through its C++ calls, each of
 * which returns a StreamError code and hands values back through out-parameters. blob_of builds a
 * buffer from bytes with the position rewound to the start. bytes_of copies out the whole contents
 * whatever the position, so most tests act through one helper and check with the other. The cases
 * cover little-endian number formats, error codes and their messages, byte indexing, seeking from
 * each origin, resizing, block copies, in-place byte swaps and the free cast and swap helpers.
 */
#include "stdlib/blob_buffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace sqe::stdlib {
namespace {

// write_bytes leaves the position at the end, so the seek to offset 0 from 'b' is what lets a test
// read from the first byte; the seek's result goes to moved and is ignored.
BlobBuffer blob_of(const std::vector<unsigned char>& bytes) {
  BlobBuffer blob;
  EXPECT_EQ(blob.write_bytes(bytes.data(), bytes.size()), StreamError::none);
  std::int32_t moved = 0;
  blob.seek(0, 'b', &moved);
  return blob;
}

// Copies data() through data() + size(), the full contents, independent of tell().
std::vector<unsigned char> bytes_of(const BlobBuffer& blob) {
  return std::vector<unsigned char>(blob.data(), blob.data() + blob.size());
}

// Each case reads one value from a buffer holding exactly its bytes, so the read must consume all
// of them. The table fixes the widths: 'l', 'i' and 'f' take four bytes, 's' and 'w' two, 'c' and
// 'b' one, and 'd' eight. The same bytes 0x00 0x80 read as -32768 under 's' and 32768 under 'w'.
TEST(BlobBuffer, ReadsEveryFormatLittleEndian) {
  struct Case {
    char format;
    std::vector<unsigned char> bytes;
    ScriptNumber expected;
  };
  const Case cases[] = {
      {'l', {0x78, 0x56, 0x34, 0x12}, ScriptNumber::of(0x12345678)},
      {'i', {0xFF, 0xFF, 0xFF, 0xFF}, ScriptNumber::of(-1)},
      {'s', {0x00, 0x80}, ScriptNumber::of(-32768)},
      {'w', {0x00, 0x80}, ScriptNumber::of(32768)},
      {'c', {0x80}, ScriptNumber::of(-128)},
      {'b', {0x80}, ScriptNumber::of(128)},
      {'f', {0x00, 0x00, 0x80, 0x3F}, ScriptNumber::of(1.0f)},
      {'d', {0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F}, ScriptNumber::of(0.1f)},
      {'d', {0, 0, 0, 0, 0, 0, 0xF0, 0x7F}, ScriptNumber::of(INFINITY)},
      {'d',
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0x7F},
       ScriptNumber::of(INFINITY)},  // DBL_MAX
  };
  for (const Case& c : cases) {
    BlobBuffer blob = blob_of(c.bytes);
    ScriptNumber value;
    ASSERT_EQ(blob.read_number(c.format, &value), StreamError::none) << c.format;
    EXPECT_EQ(value.is_float, c.expected.is_float) << c.format;
    EXPECT_EQ(value.integer, c.expected.integer) << c.format;
    EXPECT_EQ(value.floating, c.expected.floating) << c.format;
    EXPECT_EQ(blob.tell(), c.bytes.size());
    EXPECT_TRUE(blob.eos());
  }
}

// Each case writes one value into an empty buffer, then checks the exact bytes and that the
// position advanced by the format's width; -2.7 under 'i' lands as -2, giving the bytes 0xFE 0xFF
// 0xFF 0xFF.
TEST(BlobBuffer, WritesEveryFormatLittleEndian) {
  struct Case {
    char format;
    ScriptNumber value;
    std::vector<unsigned char> bytes;
  };
  const Case cases[] = {
      {'l', ScriptNumber::of(0x12345678), {0x78, 0x56, 0x34, 0x12}},
      {'i', ScriptNumber::of(-2.7f), {0xFE, 0xFF, 0xFF, 0xFF}},  // a float is truncated
      {'s', ScriptNumber::of(0x12345), {0x45, 0x23}},            // low bytes kept
      {'w', ScriptNumber::of(-1), {0xFF, 0xFF}},
      {'c', ScriptNumber::of(-1), {0xFF}},
      {'b', ScriptNumber::of(0x1FF), {0xFF}},
      {'f', ScriptNumber::of(1), {0x00, 0x00, 0x80, 0x3F}},  // an integer becomes a float
      {'d', ScriptNumber::of(1.0f), {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
  };
  for (const Case& c : cases) {
    BlobBuffer blob;
    ASSERT_EQ(blob.write_number(c.format, c.value), StreamError::none) << c.format;
    EXPECT_EQ(bytes_of(blob), c.bytes) << c.format;
    EXPECT_EQ(blob.tell(), c.bytes.size());
  }
}

// Error codes depend on the call. An unknown format letter gives invalid_format for both reads and
// writes. A number read that needs more bytes than remain gives io_error. A block read with
// nothing left gives no_data_left.
TEST(BlobBuffer, ReportsBadFormatsAndReadsPastTheEnd) {
  BlobBuffer blob = blob_of({1, 2, 3});
  ScriptNumber value;
  EXPECT_EQ(blob.read_number('q', &value), StreamError::invalid_format);
  EXPECT_EQ(blob.write_number('q', ScriptNumber::of(1)), StreamError::invalid_format);
  EXPECT_EQ(blob.read_number('i', &value), StreamError::io_error);
  EXPECT_EQ(blob.tell(), 3u);  // a read past the end leaves the position there, as a file's does
  std::int32_t moved = -1;
  ASSERT_EQ(blob.seek(0, 'b', &moved), StreamError::none);
  EXPECT_EQ(blob.read_number('s', &value), StreamError::none);
  // After the first 's' the position is 2, so only one byte remains for a two-byte read; the
  // failure still moves the position to the end, 3.
  EXPECT_EQ(blob.read_number('s', &value), StreamError::io_error);
  EXPECT_EQ(blob.tell(), 3u);
  ASSERT_EQ(blob.seek(2, 'b', &moved), StreamError::none);
  EXPECT_EQ(blob.read_number('b', &value), StreamError::none);
  EXPECT_EQ(blob.read_number('b', &value), StreamError::io_error);

  BlobBuffer out;
  // The position is already 3, the end, so read_bytes finds nothing; a request that is only partly
  // available is clamped instead, as CopiesBlocksInAndOut shows.
  EXPECT_EQ(blob.read_bytes(10, &out), StreamError::no_data_left);
  EXPECT_STREQ(stream_error_message(StreamError::io_error), "io error");
  EXPECT_STREQ(stream_error_message(StreamError::no_data_left), "no data left to read");
  EXPECT_STREQ(stream_error_message(StreamError::invalid_format), "invalid format");
  EXPECT_STREQ(stream_error_message(StreamError::index_out_of_range), "index out of range");
  EXPECT_STREQ(stream_error_message(StreamError::invalid_origin), "invalid origin");
  EXPECT_STREQ(stream_error_message(StreamError::negative_size),
               "cannot create blob with negative size");
}

// create makes a zero-filled buffer of the given size. set_byte keeps only the low byte, so 0x1FE
// reads back as 0xFE. Indices below 0, or at or past the size, fail for both get and set.
TEST(BlobBuffer, IndexesBytesInRangeOnly) {
  BlobBuffer blob;
  ASSERT_EQ(BlobBuffer::create(3, &blob), StreamError::none);
  EXPECT_EQ(blob.size(), 3u);
  EXPECT_EQ(blob.set_byte(2, 0x1FE), StreamError::none);
  std::int32_t value = -1;
  EXPECT_EQ(blob.get_byte(2, &value), StreamError::none);
  EXPECT_EQ(value, 0xFE);
  EXPECT_EQ(blob.get_byte(0, &value), StreamError::none);
  EXPECT_EQ(value, 0);
  for (std::int64_t index : {-1, 3, 1000}) {
    EXPECT_EQ(blob.get_byte(index, &value), StreamError::index_out_of_range) << index;
    EXPECT_EQ(blob.set_byte(index, 1), StreamError::index_out_of_range) << index;
  }
  BlobBuffer negative;
  EXPECT_EQ(BlobBuffer::create(-1, &negative), StreamError::negative_size);
  // One byte over kMaxBlobSize is refused as out_of_memory, and the failed create leaves the
  // target empty.
  EXPECT_EQ(BlobBuffer::create(std::int64_t{kMaxBlobSize} + 1, &negative),
            StreamError::out_of_memory);
  EXPECT_EQ(negative.size(), 0u);
}

// Each case first seeks absolutely to start, then applies offset from origin: 'b' the beginning,
// 'c' the current position, 'e' the end. A target outside 0..size writes -1 to result and leaves
// the position alone, while the returned code stays none. For example, start 2 with -3 from 'c'
// aims at -1, so result is -1 and tell() stays 2. Only an unknown origin letter returns an error
// code.
TEST(BlobBuffer, SeeksWithinTheLengthOnly) {
  struct Case {
    std::int64_t start;
    std::int64_t offset;
    char origin;
    std::int32_t result;
    std::size_t position;
  };
  const Case cases[] = {
      {0, 4, 'b', 0, 4},  {0, 5, 'b', -1, 0},         {0, -1, 'b', -1, 0}, {2, 1, 'c', 0, 3},
      {2, -2, 'c', 0, 0}, {2, -3, 'c', -1, 2},        {0, 0, 'e', 0, 4},   {0, -4, 'e', 0, 0},
      {0, 1, 'e', -1, 0}, {1, INT64_MAX, 'c', -1, 1},
  };
  for (const Case& c : cases) {
    BlobBuffer blob = blob_of({1, 2, 3, 4});
    // Preset to 99 so the check fails if a seek leaves result unwritten.
    std::int32_t result = 99;
    ASSERT_EQ(blob.seek(c.start, 'b', &result), StreamError::none);
    ASSERT_EQ(blob.seek(c.offset, c.origin, &result), StreamError::none);
    EXPECT_EQ(result, c.result) << c.offset << c.origin;
    EXPECT_EQ(blob.tell(), c.position) << c.offset << c.origin;
  }
  BlobBuffer blob = blob_of({1});
  std::int32_t result = 0;
  EXPECT_EQ(blob.seek(0, 'x', &result), StreamError::invalid_origin);
}

// resize only shrinks: asking for 100 or INT64_MAX leaves a 4-byte buffer unchanged, while
// resize(2) truncates it and pulls the position back from 4 to 2. A negative size gives
// negative_resize, a different code from create's negative_size.
TEST(BlobBuffer, ResizeTruncatesButGrowsOnlyThroughWrites) {
  BlobBuffer blob = blob_of({1, 2, 3, 4});
  std::int32_t moved = 0;
  blob.seek(0, 'e', &moved);
  EXPECT_EQ(blob.resize(100), StreamError::none);
  EXPECT_EQ(blob.size(), 4u);
  EXPECT_EQ(blob.resize(2), StreamError::none);
  EXPECT_EQ(blob.size(), 2u);
  EXPECT_EQ(blob.tell(), 2u);
  EXPECT_EQ(blob.resize(-1), StreamError::negative_resize);
  EXPECT_EQ(blob.resize(INT64_MAX), StreamError::none);  // costs nothing
  // Writing at position 2 of the 2-byte buffer appends 0x0605 as the bytes 5, 6.
  EXPECT_EQ(blob.write_number('w', ScriptNumber::of(0x0605)), StreamError::none);
  EXPECT_EQ(bytes_of(blob), (std::vector<unsigned char>{1, 2, 5, 6}));
  blob.seek(1, 'b', &moved);
  EXPECT_EQ(blob.write_number('i', ScriptNumber::of(-1)),
            StreamError::none);  // overwrite, then append
  EXPECT_EQ(bytes_of(blob), (std::vector<unsigned char>{1, 0xFF, 0xFF, 0xFF, 0xFF}));
}

// read_bytes replaces the target's contents rather than appending to them: after the second read,
// part holds only 3, 4, 5.
TEST(BlobBuffer, CopiesBlocksInAndOut) {
  BlobBuffer blob = blob_of({1, 2, 3, 4, 5});
  BlobBuffer part;
  ASSERT_EQ(blob.read_bytes(2, &part), StreamError::none);
  EXPECT_EQ(bytes_of(part), (std::vector<unsigned char>{1, 2}));
  ASSERT_EQ(blob.read_bytes(100, &part), StreamError::none);  // clamped to what is left
  EXPECT_EQ(bytes_of(part), (std::vector<unsigned char>{3, 4, 5}));
  EXPECT_TRUE(blob.eos());

  // Writing a blob into itself at its end doubles it, even across a reallocation.
  BlobBuffer self = blob_of({7, 8, 9});
  std::int32_t moved = 0;
  self.seek(0, 'e', &moved);
  ASSERT_EQ(self.write_bytes(self.data(), self.size()), StreamError::none);
  EXPECT_EQ(bytes_of(self), (std::vector<unsigned char>{7, 8, 9, 7, 8, 9}));

  BlobBuffer held(std::vector<unsigned char>{4, 5});
  EXPECT_EQ(held.tell(), 0u);
  EXPECT_EQ(bytes_of(held), (std::vector<unsigned char>{4, 5}));

  // Copies are independent: zeroing the copy's first byte leaves self's 7.
  BlobBuffer copy = self;
  copy.set_byte(0, 0);
  EXPECT_EQ(bytes_of(self)[0], 7);
}

// Each swap reverses every whole 2- or 4-byte unit from the start; leftover tail bytes (5 here, 5
// and 6 below) are not touched.
TEST(BlobBuffer, SwapsWholeUnitsInPlace) {
  BlobBuffer two = blob_of({1, 2, 3, 4, 5});
  two.swap2();
  EXPECT_EQ(bytes_of(two), (std::vector<unsigned char>{2, 1, 4, 3, 5}));
  BlobBuffer four = blob_of({1, 2, 3, 4, 5, 6});
  four.swap4();
  EXPECT_EQ(bytes_of(four), (std::vector<unsigned char>{4, 3, 2, 1, 5, 6}));
}

// The casts reinterpret the 32-bit pattern rather than converting the value. So 1.0f and
// 1065353216 map to each other, and -0.0f, with only the sign bit set, gives INT32_MIN.
TEST(BlobGlobals, CastAndSwapIntegersAndFloats) {
  EXPECT_EQ(cast_float_to_int(1.0f), 1065353216);
  EXPECT_EQ(cast_int_to_float(1065353216), 1.0f);
  EXPECT_EQ(cast_float_to_int(-0.0f), INT32_MIN);
  EXPECT_EQ(swap2(0x1234), 0x123412);
  EXPECT_EQ(swap2(0x12345678), 0x567856);
  EXPECT_EQ(swap2(0x8001), -8388224);
  EXPECT_EQ(swap2(-1), -1);
  EXPECT_EQ(swap4(0x12345678), 0x78563412);
  EXPECT_EQ(swap4(0x80), INT32_MIN);
  EXPECT_EQ(swap_float(swap_float(3.5f)), 3.5f);
  EXPECT_EQ(cast_float_to_int(swap_float(1.0f)), 0x803F);
}

}  // namespace
}  // namespace sqe::stdlib
