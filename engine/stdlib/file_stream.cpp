/*
 * Implements FileStream over C stdio. open checks the mode and path before calling fopen and
 * records whether writes must be refused. Every operation first checks is_open, so after close()
 * each one returns invalid_stream. Numbers pass through the codec at a fixed width. Byte reads
 * grow the buffer chunk by chunk, and position queries use fseeko and ftello with off_t offsets.
 * length and eos move the position temporarily and restore it.
 */
#include "file_stream.h"

#include <sys/types.h>

namespace sqe::stdlib {

namespace {

// Caps each fread, so the output vector is never more than 64 KiB larger than the bytes actually
// read.
constexpr std::size_t kReadChunk = 64 * 1024;

}  // namespace

bool is_file_mode(std::string_view mode) {
  // "rb+" passes. "r,ccs=UTF-8" is refused for its comma, and any embedded zero byte is refused
  // because it would cut the mode string passed to fopen.
  if (mode.empty() || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) return false;
  return mode.find(',') == std::string_view::npos && mode.find('\0') == std::string_view::npos;
}

std::unique_ptr<FileStream> FileStream::open(const std::string& path, std::string_view mode,
                                             StreamError* error) {
  // A zero byte would silently cut the path short and open another file.
  const bool usable = is_file_mode(mode) && path.find('\0') == std::string::npos;
  std::FILE* file = usable ? std::fopen(path.c_str(), std::string(mode).c_str()) : nullptr;
  if (file == nullptr) {
    *error = StreamError::cannot_open;
    return nullptr;
  }
  *error = StreamError::none;
  auto stream = std::make_unique<FileStream>(file, true);
  // Only an 'r' mode without '+' refuses writes. "rb" and also "rw" count as read-only, while "r+"
  // does not.
  stream->read_only_ = mode[0] == 'r' && mode.find('+') == std::string_view::npos;
  return stream;
}

FileStream::FileStream(std::FILE* file, bool owns) : file_(file), owns_(owns) {}

FileStream::~FileStream() { close(); }

void FileStream::close() {
  // A borrowed FILE* is left open. file_ is cleared either way, so a second close does nothing.
  if (file_ != nullptr && owns_) std::fclose(file_);
  file_ = nullptr;
}

StreamError FileStream::read_number(std::int32_t format, ScriptNumber* value) {
  if (!is_open()) return StreamError::invalid_stream;
  const std::size_t width = stream_format_width(format);
  // A width of 0 marks an unknown format and is rejected before any byte is consumed.
  if (width == 0) return StreamError::invalid_format;
  unsigned char bytes[kMaxStreamFormatWidth];
  if (std::fread(bytes, 1, width, file_) != width) return StreamError::io_error;
  *value = decode_number(format, bytes);
  return StreamError::none;
}

StreamError FileStream::write_number(std::int32_t format, const ScriptNumber& value) {
  if (!is_open()) return StreamError::invalid_stream;
  unsigned char bytes[kMaxStreamFormatWidth];
  // An unknown format fails during encoding, before anything is written.
  if (!encode_number(format, value, bytes)) return StreamError::invalid_format;
  return write_bytes(bytes, stream_format_width(format));
}

StreamError FileStream::read_bytes(std::int64_t count, std::vector<unsigned char>* out) {
  if (!is_open()) return StreamError::invalid_stream;
  out->clear();
  // Read in chunks: a huge count costs only what the file really holds.
  auto wanted = static_cast<std::uint64_t>(count < 0 ? 0 : count);
  while (wanted > 0) {
    const std::size_t chunk = wanted < kReadChunk ? static_cast<std::size_t>(wanted) : kReadChunk;
    const std::size_t old_size = out->size();
    // For a count of 100000, the chunks are 65536 and then 34464. If the file holds 70000 bytes,
    // the second fread gets 4464 and the loop stops with 70000 bytes read.
    out->resize(old_size + chunk);
    const std::size_t got = std::fread(out->data() + old_size, 1, chunk, file_);
    // Shrinks the vector back to the bytes actually read, dropping the unused tail of the chunk.
    out->resize(old_size + got);
    if (got < chunk) break;
    wanted -= got;
  }
  return out->empty() ? StreamError::no_data_left : StreamError::none;
}

StreamError FileStream::write_bytes(const unsigned char* bytes, std::size_t count) {
  if (!is_open()) return StreamError::invalid_stream;
  if (read_only_) return StreamError::read_only;
  // The read-only check comes first, so even an empty write to a read-only stream fails. A count
  // of 0 never calls fwrite.
  if (count > 0 && std::fwrite(bytes, 1, count, file_) != count) return StreamError::io_error;
  return StreamError::none;
}

StreamError FileStream::seek(std::int64_t offset, std::int32_t origin, std::int32_t* result) {
  if (!is_open()) return StreamError::invalid_stream;
  int whence = SEEK_SET;
  switch (origin) {
    case 'b': whence = SEEK_SET; break;
    case 'c': whence = SEEK_CUR; break;
    case 'e': whence = SEEK_END; break;
    default: return StreamError::invalid_origin;
  }
  *result = fseeko(file_, static_cast<off_t>(offset), whence) == 0 ? 0 : -1;
  return StreamError::none;
}

StreamError FileStream::tell(std::int64_t* position) {
  if (!is_open()) return StreamError::invalid_stream;
  *position = static_cast<std::int64_t>(ftello(file_));
  return StreamError::none;
}

StreamError FileStream::length(std::int64_t* size) {
  if (!is_open()) return StreamError::invalid_stream;
  const off_t here = ftello(file_);
  *size = -1;
  // If the position is unknown or the end cannot be reached, the size stays -1 and the call still
  // returns none.
  if (here < 0 || fseeko(file_, 0, SEEK_END) != 0) return StreamError::none;
  *size = static_cast<std::int64_t>(ftello(file_));
  fseeko(file_, here, SEEK_SET);
  return StreamError::none;
}

StreamError FileStream::eos(bool* at_end) {
  if (!is_open()) return StreamError::invalid_stream;
  std::int64_t size = -1;
  const off_t here = ftello(file_);
  // Falls back to the feof flag when the size cannot be found. Otherwise it compares the position
  // with the size, so at_end is true at the last byte even before a read has hit end of file.
  if (std::feof(file_) != 0 || here < 0 || length(&size) != StreamError::none || size < 0) {
    *at_end = std::feof(file_) != 0;
  } else {
    *at_end = here >= size;
  }
  return StreamError::none;
}

StreamError FileStream::flush(std::int32_t* result) {
  if (!is_open()) return StreamError::invalid_stream;
  *result = std::fflush(file_) == 0 ? 1 : -1;
  return StreamError::none;
}

}  // namespace sqe::stdlib
