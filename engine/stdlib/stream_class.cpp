// The `stream` base class shared by `file` and `blob`, and the two stream
// kinds behind it.
#include <utility>
#include <vector>

#include "glue_support.h"
#include "script_stream.h"

namespace sqe::stdlib {

// ---- blob streams ----
BlobStream::BlobStream(HSQUIRRELVM family, BlobBuffer buffer) : family_(family), buffer_(std::move(buffer)) {}

// Charges the family for the whole initial buffer before handing the blob out; on refusal the
// unique_ptr deletes the blob, and its destructor gives back charged_, which is still 0.
std::unique_ptr<BlobStream> BlobStream::make(HSQUIRRELVM v, BlobBuffer buffer, StreamError* error) {
  std::unique_ptr<BlobStream> blob(new BlobStream(sq_getrootvm(v), std::move(buffer)));
  if (!blob->charge_up_to(blob->buffer_.size())) {
    *error = StreamError::out_of_memory;
    return nullptr;
  }
  return blob;
}

// Gives back everything still charged, so the account balances whatever length the blob reached.
BlobStream::~BlobStream() { sq_chargememory(family_, -static_cast<SQInteger>(charged_)); }

// Raises the charge to cover `end` bytes, asking only for the difference; e.g. with charged_ 100
// and end 150 it charges 50. A difference above kMaxBlobSize is refused without asking the
// account.
bool BlobStream::charge_up_to(std::size_t end) {
  if (end <= charged_) return true;
  if (end - charged_ > kMaxBlobSize) return false;
  if (SQ_FAILED(sq_chargememory(family_, static_cast<SQInteger>(end - charged_)))) return false;
  charged_ = end;
  return true;
}

// Lowers the charge to the buffer's real length after an operation, e.g. when a write was charged
// for growth but failed; it never raises the charge.
void BlobStream::settle() {
  if (charged_ <= buffer_.size()) return;
  sq_chargememory(family_, -static_cast<SQInteger>(charged_ - buffer_.size()));
  charged_ = buffer_.size();
}

StreamError BlobStream::resize(std::int64_t size) {
  // After the resize, settle returns the charge for any bytes that were cut off.
  const StreamError error = buffer_.resize(size);
  settle();
  return error;
}

StreamError BlobStream::read_number(std::int32_t format, ScriptNumber* value) {
  return buffer_.read_number(format, value);
}
StreamError BlobStream::write_number(std::int32_t format, const ScriptNumber& value) {
  // Charges for the bytes the number would reach from the current position before writing, so a
  // write the account refuses leaves the blob unchanged.
  if (!charge_up_to(buffer_.tell() + stream_format_width(format))) return StreamError::out_of_memory;
  const StreamError error = buffer_.write_number(format, value);
  settle();
  return error;
}
StreamError BlobStream::read_blob(std::int64_t count, BlobBuffer* out) {
  return buffer_.read_bytes(count, out);
}
StreamError BlobStream::write_bytes(const unsigned char* bytes, std::size_t count) {
  // The account is asked only for counts up to kMaxBlobSize; the buffer's own write then runs
  // unless that charge was refused.
  if (count <= kMaxBlobSize && !charge_up_to(buffer_.tell() + count)) return StreamError::out_of_memory;
  const StreamError error = buffer_.write_bytes(bytes, count);
  settle();
  return error;
}
StreamError BlobStream::seek(std::int64_t offset, std::int32_t origin, std::int32_t* result) {
  return buffer_.seek(offset, origin, result);
}
StreamError BlobStream::tell(std::int64_t* position) {
  *position = static_cast<std::int64_t>(buffer_.tell());
  return StreamError::none;
}
StreamError BlobStream::length(std::int64_t* size) {
  *size = static_cast<std::int64_t>(buffer_.size());
  return StreamError::none;
}
StreamError BlobStream::eos(bool* at_end) {
  *at_end = buffer_.eos();
  return StreamError::none;
}
StreamError BlobStream::flush(std::int32_t* result) {
  *result = 1;  // nothing is buffered: always flushed
  return StreamError::none;
}

// ---- file streams ----
StreamError FileScriptStream::read_number(std::int32_t format, ScriptNumber* value) {
  return file_->read_number(format, value);
}
StreamError FileScriptStream::write_number(std::int32_t format, const ScriptNumber& value) {
  return file_->write_number(format, value);
}
// Reads into a temporary vector and wraps it as a new buffer only on success, so *out is untouched
// on error.
StreamError FileScriptStream::read_blob(std::int64_t count, BlobBuffer* out) {
  std::vector<unsigned char> bytes;
  const StreamError error = file_->read_bytes(count, &bytes);
  if (error == StreamError::none) *out = BlobBuffer(std::move(bytes));
  return error;
}
StreamError FileScriptStream::write_bytes(const unsigned char* bytes, std::size_t count) {
  return file_->write_bytes(bytes, count);
}
StreamError FileScriptStream::seek(std::int64_t offset, std::int32_t origin,
                                   std::int32_t* result) {
  return file_->seek(offset, origin, result);
}
StreamError FileScriptStream::tell(std::int64_t* position) { return file_->tell(position); }
StreamError FileScriptStream::length(std::int64_t* size) { return file_->length(size); }
StreamError FileScriptStream::eos(bool* at_end) { return file_->eos(at_end); }
StreamError FileScriptStream::flush(std::int32_t* result) { return file_->flush(result); }

// ---- instances ----
namespace {

// Release hook: deleting the stream runs its destructor, which for a blob gives back the charged
// memory and for a file closes the handle it owns.
SQInteger release_stream(SQUserPointer p, SQInteger /*size*/) {
  delete static_cast<ScriptStream*>(p);
  return 1;
}

}  // namespace

void attach_stream(HSQUIRRELVM v, SQInteger idx, std::unique_ptr<ScriptStream> stream) {
  SQUserPointer old = nullptr;
  // A successful lookup means the instance already holds a pointer, possibly null; deleting it
  // first lets a second constructor call replace the stream without leaking it.
  if (SQ_SUCCEEDED(sq_getinstanceup(v, idx, &old, kStreamTypeTag))) {
    delete static_cast<ScriptStream*>(old);
  }
  // Ownership passes to the instance here; from now on only the release hook frees it.
  sq_setinstanceup(v, idx, stream.release());
  sq_setreleasehook(v, idx, release_stream);
}

ScriptStream* stream_at(HSQUIRRELVM v, SQInteger idx) {
  SQUserPointer p = nullptr;
  // An instance without the stream tag gives null with no further error raised here.
  if (SQ_FAILED(sq_getinstanceup(v, idx, &p, kStreamTypeTag))) return nullptr;
  // A stream instance whose pointer is still null raises invalid_stream; null comes back either
  // way, so callers simply return SQ_ERROR.
  if (!p) sq_throwerror(v, stream_error_message(StreamError::invalid_stream));
  return static_cast<ScriptStream*>(p);
}

namespace {

bool push_instance_of(HSQUIRRELVM v, bool (*push_class)(HSQUIRRELVM),
                      std::unique_ptr<ScriptStream> stream) {
  if (!push_class(v)) return false;
  // sq_remove drops the class under the new instance on success, or the class itself on failure,
  // so the stack grows by one only when an instance was made.
  const bool created = SQ_SUCCEEDED(sq_createinstance(v, -1));
  sq_remove(v, created ? -2 : -1);
  // On failure `stream` is destroyed when the function returns.
  if (created) attach_stream(v, -1, std::move(stream));
  return created;
}

}  // namespace

bool push_new_blob(HSQUIRRELVM v, BlobBuffer buffer) {
  StreamError error = StreamError::none;
  std::unique_ptr<BlobStream> blob = BlobStream::make(v, std::move(buffer), &error);
  if (!blob) {
    // A refused charge is raised as a script error here, so callers only return false or SQ_ERROR.
    throw_stream_error(v, error);
    return false;
  }
  return push_instance_of(v, push_blob_class, std::move(blob));
}

bool push_new_file(HSQUIRRELVM v, std::unique_ptr<FileStream> file) {
  return push_instance_of(v, push_file_class,
                          std::make_unique<FileScriptStream>(std::move(file)));
}

// ---- the stream methods ----
namespace {

// Reads an integer argument (a float is truncated); the type masks make sure
// it is a number.
std::int64_t integer_arg(HSQUIRRELVM v, SQInteger idx) {
  SQInteger value = 0;
  sq_getinteger(v, idx, &value);
  return value;
}

ScriptNumber number_arg(HSQUIRRELVM v, SQInteger idx) {
  if (sq_gettype(v, idx) == OT_FLOAT) {
    SQFloat f = 0;
    sq_getfloat(v, idx, &f);
    return ScriptNumber::of(f);
  }
  // Integers are narrowed to 32 bits before they are written.
  return ScriptNumber::of(static_cast<std::int32_t>(integer_arg(v, idx)));
}

void push_number(HSQUIRRELVM v, const ScriptNumber& n) {
  if (n.is_float) {
    sq_pushfloat(v, n.floating);
  } else {
    sq_pushinteger(v, n.integer);
  }
}

SQInteger stream_readblob(HSQUIRRELVM v) {
  ScriptStream* stream = stream_at(v, 1);
  if (!stream) return SQ_ERROR;
  BlobBuffer bytes;
  const SQInteger count = integer_arg(v, 2);
  // A count of zero is reported as no_data_left before the stream is asked.
  if (count == 0) return throw_stream_error(v, StreamError::no_data_left);
  const StreamError error = stream->read_blob(count, &bytes);
  if (error != StreamError::none) return throw_stream_error(v, error);
  // The bytes become a new blob instance, charged to the family like any blob; a refusal raises
  // out_of_memory.
  return push_new_blob(v, std::move(bytes)) ? 1 : SQ_ERROR;
}

SQInteger stream_readn(HSQUIRRELVM v) {
  ScriptStream* stream = stream_at(v, 1);
  if (!stream) return SQ_ERROR;
  ScriptNumber value;
  const auto format = static_cast<std::int32_t>(integer_arg(v, 2));
  const StreamError error = stream->read_number(format, &value);
  if (error != StreamError::none) return throw_stream_error(v, error);
  push_number(v, value);
  return 1;
}

SQInteger stream_writeblob(HSQUIRRELVM v) {
  ScriptStream* stream = stream_at(v, 1);
  if (!stream) return SQ_ERROR;
  SQUserPointer p = nullptr;
  // The second argument must be a blob instance; the tag lookup fails for anything else.
  if (SQ_FAILED(sq_getinstanceup(v, 2, &p, kBlobTypeTag))) return SQ_ERROR;
  // A blob instance whose constructor has not run holds a null pointer and is rejected as
  // invalid_stream.
  BlobStream* source = p ? static_cast<ScriptStream*>(p)->as_blob() : nullptr;
  if (!source) return throw_stream_error(v, StreamError::invalid_stream);
  const BlobBuffer& bytes = source->buffer();
  const auto written = static_cast<SQInteger>(bytes.size());
  const StreamError error = stream->write_bytes(bytes.data(), bytes.size());
  // A read-only stream returns nothing (null to the script) instead of raising.
  if (error == StreamError::read_only) return 0;
  if (error != StreamError::none) return throw_stream_error(v, error);
  sq_pushinteger(v, written);
  return 1;
}

SQInteger stream_writen(HSQUIRRELVM v) {
  ScriptStream* stream = stream_at(v, 1);
  if (!stream) return SQ_ERROR;
  const auto format = static_cast<std::int32_t>(integer_arg(v, 3));
  const StreamError error = stream->write_number(format, number_arg(v, 2));
  if (error == StreamError::read_only) return 0;
  if (error != StreamError::none) return throw_stream_error(v, error);
  // On success writen also returns nothing.
  return 0;
}

SQInteger stream_seek(HSQUIRRELVM v) {
  ScriptStream* stream = stream_at(v, 1);
  if (!stream) return SQ_ERROR;
  // Without a third argument the origin defaults to 'b'.
  const auto origin = sq_gettop(v) >= 3 ? static_cast<std::int32_t>(integer_arg(v, 3)) : 'b';
  std::int32_t result = 0;
  const StreamError error = stream->seek(integer_arg(v, 2), origin, &result);
  if (error != StreamError::none) return throw_stream_error(v, error);
  sq_pushinteger(v, result);
  return 1;
}

SQInteger stream_tell(HSQUIRRELVM v) {
  ScriptStream* stream = stream_at(v, 1);
  if (!stream) return SQ_ERROR;
  std::int64_t position = 0;
  const StreamError error = stream->tell(&position);
  if (error != StreamError::none) return throw_stream_error(v, error);
  sq_pushinteger(v, static_cast<SQInteger>(position));
  return 1;
}

SQInteger stream_len(HSQUIRRELVM v) {
  ScriptStream* stream = stream_at(v, 1);
  if (!stream) return SQ_ERROR;
  std::int64_t size = 0;
  const StreamError error = stream->length(&size);
  if (error != StreamError::none) return throw_stream_error(v, error);
  sq_pushinteger(v, static_cast<SQInteger>(size));
  return 1;
}

SQInteger stream_eos(HSQUIRRELVM v) {
  ScriptStream* stream = stream_at(v, 1);
  if (!stream) return SQ_ERROR;
  bool at_end = false;
  const StreamError error = stream->eos(&at_end);
  if (error != StreamError::none) return throw_stream_error(v, error);
  // Returns nothing (null) when not at the end and 1 at the end.
  if (!at_end) return 0;
  sq_pushinteger(v, 1);
  return 1;
}

SQInteger stream_flush(HSQUIRRELVM v) {
  ScriptStream* stream = stream_at(v, 1);
  if (!stream) return SQ_ERROR;
  std::int32_t result = 0;
  const StreamError error = stream->flush(&result);
  if (error != StreamError::none) return throw_stream_error(v, error);
  sq_pushinteger(v, result);
  return 1;
}

// Two instances sharing one file handle (or one buffer) would close (or free)
// it twice; blob overrides this with a real copy.
SQInteger stream_cloned(HSQUIRRELVM v) { return sq_throwerror(v, "this object cannot be cloned"); }

// Each entry gives name, function, parameter count (a negative count means at least that many) and
// type mask, where 'x' is an instance and 'n' a number; slot 1 is always the instance.
const NativeEntry kStreamMethods[] = {
    {"readblob", stream_readblob, 2, "xn"},
    {"readn", stream_readn, 2, "xn"},
    {"writeblob", stream_writeblob, -2, "xx"},  // arguments past the blob are ignored
    {"writen", stream_writen, 3, "xnn"},
    {"seek", stream_seek, -2, "xnn"},
    {"tell", stream_tell, 1, "x"},
    {"len", stream_len, 1, "x"},
    {"eos", stream_eos, 1, "x"},
    {"flush", stream_flush, 1, "x"},
    {"_cloned", stream_cloned, 2, "xx"},
};

bool build_stream_class(HSQUIRRELVM v) {
  if (SQ_FAILED(sq_newclass(v, SQFalse))) return false;
  // The type tag lets sq_getinstanceup with kStreamTypeTag accept instances of this class and of
  // classes derived from it, such as file and blob.
  sq_settypetag(v, -1, kStreamTypeTag);
  if (!add_anonymous_natives(v, kStreamMethods, std::size(kStreamMethods))) {
    // Pops the half-built class so a failure leaves the stack as it was.
    sq_poptop(v);
    return false;
  }
  return true;
}

}  // namespace

bool push_stream_class(HSQUIRRELVM v) {
  // Pushes the class registered as "std.stream", passing build_stream_class as its builder.
  return push_registered_class(v, "std.stream", build_stream_class);
}

}  // namespace sqe::stdlib
