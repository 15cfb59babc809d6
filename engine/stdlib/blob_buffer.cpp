/*
 * Implements the blob's byte store as a vector plus a read/write position, with each operation
 * checking its bounds and reporting a StreamError instead of throwing. Creation, seeks, shrinking,
 * reads and writes keep the position within 0..length. Writes grow the vector as they pass the
 * end, and allocation failures are caught and turned into out_of_memory. The free functions at the
 * end reinterpret or reorder the bits of a single value for the library's global helpers.
 */
#include "blob_buffer.h"

#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <utility>

namespace sqe::stdlib {

StreamError BlobBuffer::create(std::int64_t size, BlobBuffer* out) {
  if (size < 0) return StreamError::negative_size;
  // The cap is checked before any allocation, so a request above 2^28 bytes fails at once. The
  // cast is sound because negative sizes were rejected on the line above.
  if (static_cast<std::uint64_t>(size) > kMaxBlobSize) return StreamError::out_of_memory;
  try {
    // assign replaces whatever `out` held with zero bytes; pos_ is reset only after the allocation
    // succeeds.
    out->bytes_.assign(static_cast<std::size_t>(size), 0);
  } catch (const std::bad_alloc&) {
    return StreamError::out_of_memory;
  }
  out->pos_ = 0;
  return StreamError::none;
}

// Example: with size 10 and position 4, seek(-6, 'c') targets -2, so *result is -1 and the
// position stays 4. seek(0, 'e') lands on 10, which is allowed as the end position.
StreamError BlobBuffer::seek(std::int64_t offset, std::int32_t origin, std::int32_t* result) {
  std::int64_t base = 0;
  switch (origin) {
    case 'b': base = 0; break;
    case 'c': base = static_cast<std::int64_t>(pos_); break;
    case 'e': base = static_cast<std::int64_t>(bytes_.size()); break;
    default: return StreamError::invalid_origin;
  }
  std::int64_t target = 0;
  // An overflowing base+offset is reported like any other out-of-range target (result -1), not as
  // an error.
  if (__builtin_add_overflow(base, offset, &target) || target < 0 ||
      target > static_cast<std::int64_t>(bytes_.size())) {
    *result = -1;
    return StreamError::none;
  }
  pos_ = static_cast<std::size_t>(target);
  *result = 0;
  return StreamError::none;
}

StreamError BlobBuffer::resize(std::int64_t size) {
  if (size < 0) return StreamError::negative_resize;
  // Growing would only reserve memory no script can observe; it is left to the
  // writes that actually need it, so a huge request costs nothing.
  if (static_cast<std::uint64_t>(size) < bytes_.size()) {
    bytes_.resize(static_cast<std::size_t>(size));
    // Example: with size 10 and position 8, resize(5) leaves the position at 5.
    if (pos_ > bytes_.size()) pos_ = bytes_.size();
  }
  return StreamError::none;
}

StreamError BlobBuffer::get_byte(std::int64_t index, std::int32_t* value) const {
  if (index < 0 || static_cast<std::uint64_t>(index) >= bytes_.size()) {
    return StreamError::index_out_of_range;
  }
  *value = bytes_[static_cast<std::size_t>(index)];
  return StreamError::none;
}

StreamError BlobBuffer::set_byte(std::int64_t index, std::int32_t value) {
  if (index < 0 || static_cast<std::uint64_t>(index) >= bytes_.size()) {
    return StreamError::index_out_of_range;
  }
  // Example: set_byte(0, -1) stores 255, and set_byte(0, 300) stores 44.
  bytes_[static_cast<std::size_t>(index)] = static_cast<unsigned char>(value & 0xFF);
  return StreamError::none;
}

StreamError BlobBuffer::read_number(std::int32_t format, ScriptNumber* value) {
  const std::size_t width = stream_format_width(format);
  if (width == 0) return StreamError::invalid_format;
  // Because pos_ never exceeds size, this subtraction cannot wrap. Example: with size 10, position
  // 7 and width 4, only 3 bytes are left, so the result is io_error.
  if (bytes_.size() - pos_ < width) {
    pos_ = bytes_.size();  // as a file's read leaves it: past what was there
    return StreamError::io_error;
  }
  *value = decode_number(format, bytes_.data() + pos_);
  pos_ += width;
  return StreamError::none;
}

StreamError BlobBuffer::write_number(std::int32_t format, const ScriptNumber& value) {
  // Sized for the widest format; encode_number returns false for a format it does not know.
  unsigned char encoded[kMaxStreamFormatWidth];
  if (!encode_number(format, value, encoded)) return StreamError::invalid_format;
  return write_bytes(encoded, stream_format_width(format));
}

StreamError BlobBuffer::read_bytes(std::int64_t count, BlobBuffer* out) {
  const std::size_t left = bytes_.size() - pos_;
  if (left == 0) return StreamError::no_data_left;
  // Clamped to what is left: with 6 bytes remaining, count 100 takes 6. A count of -5 takes 0 and
  // still succeeds with an empty `out`.
  const std::size_t take =
      count <= 0
          ? 0
          : (static_cast<std::uint64_t>(count) < left ? static_cast<std::size_t>(count) : left);
  try {
    out->bytes_.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_),
                       bytes_.begin() + static_cast<std::ptrdiff_t>(pos_ + take));
  } catch (const std::bad_alloc&) {
    return StreamError::out_of_memory;
  }
  out->pos_ = 0;
  pos_ += take;
  return StreamError::none;
}

StreamError BlobBuffer::write_bytes(const unsigned char* bytes, std::size_t count) {
  if (count == 0) return StreamError::none;
  // This is written as pos_ > max - count so the bound check itself cannot overflow the way pos_ +
  // count could.
  if (count > kMaxBlobSize || pos_ > kMaxBlobSize - count) return StreamError::out_of_memory;
  // The source may be this buffer, which a growing write would reallocate.
  std::vector<unsigned char> own_copy;
  // std::less gives a total order even for pointers into unrelated storage, which plain < does not
  // guarantee.
  const std::less<const unsigned char*> before;
  try {
    // This is true only when `bytes` points inside [data, data + size) of this buffer.
    if (!before(bytes, bytes_.data()) && before(bytes, bytes_.data() + bytes_.size())) {
      own_copy.assign(bytes, bytes + count);
      bytes = own_copy.data();
    }
    // Since pos_ <= size, the vector grows exactly to the end of the write and leaves no gap.
    if (pos_ + count > bytes_.size()) bytes_.resize(pos_ + count);
  } catch (const std::bad_alloc&) {
    return StreamError::out_of_memory;
  } catch (const std::length_error&) {
    return StreamError::out_of_memory;
  }
  std::memcpy(bytes_.data() + pos_, bytes, count);
  pos_ += count;
  return StreamError::none;
}

void BlobBuffer::swap2() {
  // Example: with 5 bytes, pairs (0,1) and (2,3) are swapped and byte 4 is left in place.
  for (std::size_t i = 0; i + 2 <= bytes_.size(); i += 2) std::swap(bytes_[i], bytes_[i + 1]);
}

void BlobBuffer::swap4() {
  for (std::size_t i = 0; i + 4 <= bytes_.size(); i += 4) {
    std::swap(bytes_[i], bytes_[i + 3]);
    std::swap(bytes_[i + 1], bytes_[i + 2]);
  }
}

float cast_int_to_float(std::int32_t bits) {
  float value = 0;
  // memcpy copies the raw 32-bit pattern without violating aliasing rules.
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::int32_t cast_float_to_int(float value) {
  std::int32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

std::int32_t swap2(std::int32_t value) {
  const auto s = static_cast<std::int32_t>(static_cast<std::int16_t>(value & 0xFFFF));
  const std::uint32_t high = static_cast<std::uint32_t>(s) << 8;  // shifts the sign bits too
  const auto low = static_cast<std::uint32_t>((s >> 8) & 0xFF);
  return static_cast<std::int32_t>(high | low);
}

std::int32_t swap4(std::int32_t value) {
  const auto u = static_cast<std::uint32_t>(value);
  // Example: 0x11223344 becomes 0x44332211.
  return static_cast<std::int32_t>((u >> 24) | ((u >> 8) & 0xFF00u) | ((u << 8) & 0xFF0000u) |
                                   (u << 24));
}

// Reverses the four bytes of the float's bit pattern by round-tripping it through swap4.
float swap_float(float value) { return cast_int_to_float(swap4(cast_float_to_int(value))); }

}  // namespace sqe::stdlib
