/*
 * Maps StreamError values to the text scripts see, and converts numbers to and from the
 * fixed-width little-endian byte layouts named by format codes. stream_format_width is the one
 * table of widths, and both encode_number and decode_number use it to decide how many bytes to
 * touch. put_le and get_le set the byte order by shifting, so results do not depend on the host.
 * Floats are moved as raw bit patterns with memcpy. Integers go through a 32-bit value whose low
 * bytes are kept.
 */
#include "stream_codec.h"

#include <cstring>

namespace sqe::stdlib {

const char* stream_error_message(StreamError error) {
  switch (error) {
    case StreamError::none: return "";
    case StreamError::invalid_format: return "invalid format";
    case StreamError::io_error: return "io error";
    case StreamError::no_data_left: return "no data left to read";
    case StreamError::index_out_of_range: return "index out of range";
    case StreamError::invalid_origin: return "invalid origin";
    case StreamError::negative_size: return "cannot create blob with negative size";
    case StreamError::negative_resize: return "negative size";
    case StreamError::out_of_memory: return "out of memory";
    case StreamError::invalid_stream: return "the stream is invalid";
    case StreamError::cannot_open: return "cannot open file";
    case StreamError::read_only: return "io error";
  }
  return "";
}

// 'l' and 'i' share width 4 and also share decoding in the default branch of decode_number, so
// both read back as signed 32-bit.
std::size_t stream_format_width(std::int32_t format) {
  switch (format) {
    case 'l':
    case 'i':
    case 'f': return 4;
    case 's':
    case 'w': return 2;
    case 'c':
    case 'b': return 1;
    case 'd': return 8;
    default: return 0;
  }
}

namespace {

void put_le(std::uint64_t bits, std::size_t width, unsigned char* out) {
  // Byte i takes bits 8*i up to 8*i+7, so 0x1234 with width 2 becomes the bytes 34 12; any bits
  // above the width are dropped.
  for (std::size_t i = 0; i < width; ++i) out[i] = static_cast<unsigned char>(bits >> (8 * i));
}

std::uint64_t get_le(const unsigned char* in, std::size_t width) {
  std::uint64_t bits = 0;
  // Each byte is widened to 64 bits before the shift, so a width of 8 never shifts past the size
  // of a narrower type.
  for (std::size_t i = 0; i < width; ++i) bits |= static_cast<std::uint64_t>(in[i]) << (8 * i);
  return bits;
}

}  // namespace

bool encode_number(std::int32_t format, const ScriptNumber& value, unsigned char* out) {
  const std::size_t width = stream_format_width(format);
  if (width == 0) return false;
  if (format == 'f') {
    std::uint32_t bits = 0;
    const float f = to_float(value);
    std::memcpy(&bits, &f, sizeof bits);
    put_le(bits, width, out);
  } else if (format == 'd') {
    std::uint64_t bits = 0;
    const double d = to_float(value);
    std::memcpy(&bits, &d, sizeof bits);
    put_le(bits, width, out);
  } else {
    // Goes through uint32 and keeps only the low width bytes: 300 written with 'b' is 0x12C, so
    // the single byte 0x2C is stored.
    put_le(static_cast<std::uint32_t>(to_int(value)), width, out);
  }
  return true;
}

ScriptNumber decode_number(std::int32_t format, const unsigned char* in) {
  // Only the low width bytes of bits are filled, and the casts below choose the signedness: the
  // bytes FF FF read as -1 with 's' but as 65535 with 'w'.
  const std::uint64_t bits = get_le(in, stream_format_width(format));
  switch (format) {
    case 'f': {
      const auto narrow = static_cast<std::uint32_t>(bits);
      float f = 0;
      std::memcpy(&f, &narrow, sizeof f);
      return ScriptNumber::of(f);
    }
    case 'd': {
      double d = 0;
      std::memcpy(&d, &bits, sizeof d);
      // A 'd' value is read at double precision but reaches the script as its 32-bit float through
      // narrow_to_float.
      return ScriptNumber::of(narrow_to_float(d));
    }
    case 's': return ScriptNumber::of(static_cast<std::int32_t>(static_cast<std::int16_t>(bits)));
    case 'w': return ScriptNumber::of(static_cast<std::int32_t>(static_cast<std::uint16_t>(bits)));
    case 'c': return ScriptNumber::of(static_cast<std::int32_t>(static_cast<std::int8_t>(bits)));
    case 'b': return ScriptNumber::of(static_cast<std::int32_t>(static_cast<std::uint8_t>(bits)));
    default: return ScriptNumber::of(static_cast<std::int32_t>(static_cast<std::uint32_t>(bits)));
  }
}

}  // namespace sqe::stdlib
