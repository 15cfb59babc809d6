// The byte layouts of the stream methods readn/writen, shared by blob and file,
// and the errors every stream operation reports.
//
// A format is a character code: 'l' script integer (4 bytes), 'i' 32-bit
// signed, 's' 16-bit signed, 'w' 16-bit unsigned, 'c' 8-bit signed, 'b' 8-bit
// unsigned, 'f' 32-bit float, 'd' 64-bit float (read as the 32-bit script
// float). Always little-endian, whatever the host. Pure functions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "number.h"

namespace sqe::stdlib {

enum class StreamError {
  none,
  invalid_format,      // "invalid format"
  io_error,            // "io error" (a short read)
  no_data_left,        // "no data left to read"
  index_out_of_range,  // "index out of range"
  invalid_origin,      // "invalid origin"
  negative_size,       // "cannot create blob with negative size"
  negative_resize,     // "negative size"
  out_of_memory,       // "out of memory"
  invalid_stream,      // "the stream is invalid" (a closed file)
  cannot_open,         // "cannot open file"
  read_only,           // a write to a file opened for reading: nothing written, no error raised
};

// The script-visible text of an error (empty for none).
const char* stream_error_message(StreamError error);

constexpr std::size_t kMaxStreamFormatWidth = 8;

// Bytes used by a format, 0 when the code is not a valid format.
std::size_t stream_format_width(std::int32_t format);

// Writes stream_format_width(format) bytes to out; integers keep their low bytes,
// a float stored with an integer format is truncated first. False (nothing
// written) for an invalid format.
bool encode_number(std::int32_t format, const ScriptNumber& value, unsigned char* out);

// Reads stream_format_width(format) bytes from in; integer formats give an
// integer, 'f' and 'd' a float. The format must be valid.
ScriptNumber decode_number(std::int32_t format, const unsigned char* in);

}  // namespace sqe::stdlib
