// The C stream behind the io library's `file` class (and stdin/stdout/stderr).
//
// A FileStream wraps one FILE*, owned (closed by close() or the destructor) or
// borrowed (the standard streams, or a host's FILE* passed with owns = false).
// Once closed, every operation fails with StreamError::invalid_stream; closing
// twice is harmless. Reads never allocate more than the data actually read.
// One stream belongs to one file object; it is not thread-safe.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "number.h"
#include "stream_codec.h"

namespace sqe::stdlib {

// True for the modes the C library's fopen opens a byte stream with: r, w or
// a, then any flags ("rt", "rw", "r+x", "re" all open; scripts use them).
// The one extension refused is ",ccs=...", which would make the stream a
// converting wide-character one that byte reads and writes cannot use.
bool is_file_mode(std::string_view mode);

class FileStream {
 public:
  // fopen(path, mode); null with StreamError::cannot_open for a mode that
  // is_file_mode refuses, a path holding a zero byte, or a file that does not
  // open.
  static std::unique_ptr<FileStream> open(const std::string& path, std::string_view mode,
                                          StreamError* error);

  FileStream(std::FILE* file, bool owns);
  ~FileStream();
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  bool is_open() const { return file_ != nullptr; }
  std::FILE* handle() const { return file_; }
  void close();

  // readn/writen (stream_codec.h formats); a short read is io_error.
  StreamError read_number(std::int32_t format, ScriptNumber* value);
  StreamError write_number(std::int32_t format, const ScriptNumber& value);
  // readblob: up to `count` bytes (negative counts as 0); no_data_left when
  // nothing could be read.
  StreamError read_bytes(std::int64_t count, std::vector<unsigned char>* out);
  // writeblob; a short write is io_error, any write to a file opened only
  // for reading read_only.
  StreamError write_bytes(const unsigned char* bytes, std::size_t count);

  // Origin 'b', 'c' or 'e' (else invalid_origin); *result is 0 or -1 as fseek.
  StreamError seek(std::int64_t offset, std::int32_t origin, std::int32_t* result);
  StreamError tell(std::int64_t* position);
  // The length, restoring the position; -1 when the stream cannot seek.
  StreamError length(std::int64_t* size);
  // True once the position is at the end of the file (or, for a stream that
  // cannot seek, once a read has hit it).
  StreamError eos(bool* at_end);
  // *result is 1 once flushed (as a blob gives), -1 when fflush failed.
  StreamError flush(std::int32_t* result);

 private:
  std::FILE* file_;
  bool owns_;
  bool read_only_ = false;
};

}  // namespace sqe::stdlib
