// The byte buffer behind the `blob` class, and the blob library's global
// bit-casting helpers.
//
// A BlobBuffer has a length (the bytes that exist) and a position, always in
// 0..length. Writing at the position overwrites and, past the end, appends;
// reading never goes past the end. Every failure is a StreamError whose message
// the glue raises as the script error, and leaves the buffer unchanged. One
// buffer belongs to one blob object; it is not thread-safe. Copying copies the
// bytes (clone).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "number.h"
#include "stream_codec.h"

namespace sqe::stdlib {

// The largest length a blob may reach (by creation or by writes): a script's
// single request is bounded like the engine's other containers.
constexpr std::size_t kMaxBlobSize = std::size_t{1} << 28;

class BlobBuffer {
 public:
  BlobBuffer() = default;
  // Holds `bytes`, positioned at 0 (readblob on a file builds its result so).
  explicit BlobBuffer(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}

  // A buffer of `size` zero bytes: negative_size for size < 0, out_of_memory
  // above kMaxBlobSize or when it cannot be allocated.
  static StreamError create(std::int64_t size, BlobBuffer* out);

  std::size_t size() const { return bytes_.size(); }
  std::size_t tell() const { return pos_; }
  bool eos() const { return pos_ >= bytes_.size(); }
  const unsigned char* data() const { return bytes_.data(); }
  // For hosts that fill a blob in place (sqstd_createblob); valid until the
  // next call that changes the length.
  unsigned char* mutable_data() { return bytes_.data(); }

  // Origin is a character code: 'b' begin, 'c' current, 'e' end, else
  // invalid_origin. *result is 0 when the position moved, -1 (position kept)
  // when the target lies outside 0..size().
  StreamError seek(std::int64_t offset, std::int32_t origin, std::int32_t* result);

  // Shrinking truncates (and pulls the position back to the new end); growing
  // changes nothing visible: the length grows only when data is written.
  StreamError resize(std::int64_t size);

  // b[i] and b[i] = v: index in 0..size()-1, a stored value keeps its low byte.
  StreamError get_byte(std::int64_t index, std::int32_t* value) const;
  StreamError set_byte(std::int64_t index, std::int32_t value);

  // readn/writen at the position (see stream_codec.h for the formats); a read
  // that would pass the end is io_error and does not move the position. Writes
  // that would grow the buffer past kMaxBlobSize are out_of_memory.
  StreamError read_number(std::int32_t format, ScriptNumber* value);
  StreamError write_number(std::int32_t format, const ScriptNumber& value);

  // readblob: up to `count` bytes from the position (negative counts as 0);
  // no_data_left when the position is at the end.
  StreamError read_bytes(std::int64_t count, BlobBuffer* out);
  // writeblob: the bytes may come from this very buffer.
  StreamError write_bytes(const unsigned char* bytes, std::size_t count);

  // Byte-swap every whole 16/32-bit unit in place; trailing bytes stay.
  void swap2();
  void swap4();

 private:
  std::vector<unsigned char> bytes_;
  std::size_t pos_ = 0;
};

// The blob library's globals.
float cast_int_to_float(std::int32_t bits);   // casti2f
std::int32_t cast_float_to_int(float value);  // castf2i: castf2i(1.0) == 1065353216
// swap2: the low 16 bits as a signed value s, returning (s << 8) | ((s >> 8) & 0xFF)
// in 32 bits without masking back to 16 (swap2(0x8001) == -8388224).
std::int32_t swap2(std::int32_t value);
std::int32_t swap4(std::int32_t value);
float swap_float(float value);

}  // namespace sqe::stdlib
