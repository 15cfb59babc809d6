// The object behind every `stream` instance (this folder only): a blob or a
// file seen through one interface, so the stream methods need not know which.
//
// An instance's user pointer is always a ScriptStream* (or null before its
// constructor ran, or in a clone the class refused); the release hook set with
// attach_stream deletes it, which closes an owned file. Class-specific methods
// narrow it with as_blob / as_file, which return null for the other kind.
#pragma once

#include <cstdint>
#include <memory>

#include "sqapi.h"
#include "stdlib/blob_buffer.h"
#include "stdlib/file_stream.h"

namespace sqe::stdlib {

class BlobStream;
class FileScriptStream;

class ScriptStream {
 public:
  virtual ~ScriptStream() = default;
  virtual StreamError read_number(std::int32_t format, ScriptNumber* value) = 0;
  virtual StreamError write_number(std::int32_t format, const ScriptNumber& value) = 0;
  // readblob: up to `count` bytes into a new buffer positioned at 0.
  virtual StreamError read_blob(std::int64_t count, BlobBuffer* out) = 0;
  virtual StreamError write_bytes(const unsigned char* bytes, std::size_t count) = 0;
  virtual StreamError seek(std::int64_t offset, std::int32_t origin, std::int32_t* result) = 0;
  virtual StreamError tell(std::int64_t* position) = 0;
  virtual StreamError length(std::int64_t* size) = 0;
  virtual StreamError eos(bool* at_end) = 0;
  virtual StreamError flush(std::int32_t* result) = 0;
  virtual BlobStream* as_blob() { return nullptr; }
  virtual FileScriptStream* as_file() { return nullptr; }
};

// A blob's bytes are charged to its family's memory account (sq_chargememory)
// for as long as the stream holds them: a blob is made only when the account
// takes its bytes, a write that grows it only when the account takes the
// growth, and the bytes go back when it shrinks or goes.
class BlobStream final : public ScriptStream {
 public:
  // Null, with *error out_of_memory, when v's family refuses the bytes.
  static std::unique_ptr<BlobStream> make(HSQUIRRELVM v, BlobBuffer buffer, StreamError* error);
  ~BlobStream() override;
  BlobStream(const BlobStream&) = delete;
  BlobStream& operator=(const BlobStream&) = delete;
  // For reads and for changes that keep the length; resize is below.
  BlobBuffer& buffer() { return buffer_; }
  StreamError resize(std::int64_t size);

  StreamError read_number(std::int32_t format, ScriptNumber* value) override;
  StreamError write_number(std::int32_t format, const ScriptNumber& value) override;
  StreamError read_blob(std::int64_t count, BlobBuffer* out) override;
  StreamError write_bytes(const unsigned char* bytes, std::size_t count) override;
  StreamError seek(std::int64_t offset, std::int32_t origin, std::int32_t* result) override;
  StreamError tell(std::int64_t* position) override;
  StreamError length(std::int64_t* size) override;
  StreamError eos(bool* at_end) override;
  StreamError flush(std::int32_t* result) override;
  BlobStream* as_blob() override { return this; }

 private:
  BlobStream(HSQUIRRELVM family, BlobBuffer buffer);
  // Charges the length `end` would add past what is charged; false when refused.
  bool charge_up_to(std::size_t end);
  void settle();  // gives back what is charged past the length

  HSQUIRRELVM family_;  // the family's root VM, which outlives the blob
  BlobBuffer buffer_;
  std::size_t charged_ = 0;
};

class FileScriptStream final : public ScriptStream {
 public:
  explicit FileScriptStream(std::unique_ptr<FileStream> file) : file_(std::move(file)) {}
  FileStream& file() { return *file_; }

  StreamError read_number(std::int32_t format, ScriptNumber* value) override;
  StreamError write_number(std::int32_t format, const ScriptNumber& value) override;
  StreamError read_blob(std::int64_t count, BlobBuffer* out) override;
  StreamError write_bytes(const unsigned char* bytes, std::size_t count) override;
  StreamError seek(std::int64_t offset, std::int32_t origin, std::int32_t* result) override;
  StreamError tell(std::int64_t* position) override;
  StreamError length(std::int64_t* size) override;
  StreamError eos(bool* at_end) override;
  StreamError flush(std::int32_t* result) override;
  FileScriptStream* as_file() override { return this; }

 private:
  std::unique_ptr<FileStream> file_;
};

// Makes `stream` the user pointer of the instance at idx, deleting a stream it
// already held (a constructor called twice), and installs the release hook.
void attach_stream(HSQUIRRELVM v, SQInteger idx, std::unique_ptr<ScriptStream> stream);

// The stream of the instance at idx (slot 1 in a method): null, with the last
// error set, when idx is not a stream instance or holds no stream.
ScriptStream* stream_at(HSQUIRRELVM v, SQInteger idx);

// Pushes a new blob instance holding `buffer` (no constructor runs).
bool push_new_blob(HSQUIRRELVM v, BlobBuffer buffer);

// Pushes a new file instance around `file` (the standard streams).
bool push_new_file(HSQUIRRELVM v, std::unique_ptr<FileStream> file);

}  // namespace sqe::stdlib
