// The blob library: the `blob` class (a growable byte buffer that is also a
// stream) and the global bit-casting helpers.
#include <cstdint>
#include <iterator>
#include <memory>

#include "glue_support.h"
#include "script_stream.h"
#include "sqstdlib.h"

namespace sqe::stdlib {

namespace {

// If the value is not numeric, 0 is returned; the typemasks in the tables below admit only numbers
// for these slots.
SQInteger integer_arg(HSQUIRRELVM v, SQInteger idx) {
  SQInteger value = 0;
  sq_getinteger(v, idx, &value);
  return value;
}

SQFloat float_arg(HSQUIRRELVM v, SQInteger idx) {
  SQFloat value = 0;
  sq_getfloat(v, idx, &value);
  return value;
}

// The blob of the instance at idx: null, with the last error set, otherwise.
BlobStream* blob_at(HSQUIRRELVM v, SQInteger idx) {
  SQUserPointer p = nullptr;
  // The type tag rejects instances of other classes. An instance with a null user pointer, or a
  // stream that as_blob does not resolve, raises invalid_stream.
  if (SQ_FAILED(sq_getinstanceup(v, idx, &p, kBlobTypeTag))) return nullptr;
  BlobStream* blob = p ? static_cast<ScriptStream*>(p)->as_blob() : nullptr;
  if (!blob) sq_throwerror(v, stream_error_message(StreamError::invalid_stream));
  return blob;
}

// blob([size])
SQInteger blob_constructor(HSQUIRRELVM v) {
  SQUserPointer previous = nullptr;
  // Confirms that slot 1 is an instance carrying the blob tag before any buffer is built.
  if (SQ_FAILED(sq_getinstanceup(v, 1, &previous, kBlobTypeTag))) return SQ_ERROR;
  BlobBuffer buffer;
  // With no argument the blob is empty; blob(16) holds 16 zero bytes.
  StreamError error = BlobBuffer::create(sq_gettop(v) >= 2 ? integer_arg(v, 2) : 0, &buffer);
  if (error != StreamError::none) return throw_stream_error(v, error);
  std::unique_ptr<BlobStream> blob = BlobStream::make(v, std::move(buffer), &error);
  if (!blob) return throw_stream_error(v, error);
  attach_stream(v, 1, std::move(blob));
  return 0;
}

SQInteger blob_resize(HSQUIRRELVM v) {
  BlobStream* blob = blob_at(v, 1);
  if (!blob) return SQ_ERROR;
  const StreamError error = blob->resize(integer_arg(v, 2));
  return error == StreamError::none ? 0 : throw_stream_error(v, error);
}

SQInteger blob_swap2(HSQUIRRELVM v) {
  BlobStream* blob = blob_at(v, 1);
  if (!blob) return SQ_ERROR;
  blob->buffer().swap2();
  return 0;
}

SQInteger blob_swap4(HSQUIRRELVM v) {
  BlobStream* blob = blob_at(v, 1);
  if (!blob) return SQ_ERROR;
  blob->buffer().swap4();
  return 0;
}

// b[i]
SQInteger blob_get(HSQUIRRELVM v) {
  BlobStream* blob = blob_at(v, 1);
  if (!blob) return SQ_ERROR;
  std::int32_t byte = 0;
  const StreamError error = blob->buffer().get_byte(integer_arg(v, 2), &byte);
  if (error != StreamError::none) return throw_stream_error(v, error);
  sq_pushinteger(v, byte);
  return 1;
}

// b[i] = value
SQInteger blob_set(HSQUIRRELVM v) {
  BlobStream* blob = blob_at(v, 1);
  if (!blob) return SQ_ERROR;
  const StreamError error = blob->buffer().set_byte(integer_arg(v, 2), integer_arg(v, 3));
  if (error != StreamError::none) return throw_stream_error(v, error);
  // Yields the assigned value as given, not the stored byte: b[0] = 300 stores 44 but the
  // expression evaluates to 300.
  sq_push(v, 3);
  return 1;
}

// foreach visits the byte indexes 0..len-1.
SQInteger blob_nexti(HSQUIRRELVM v) {
  BlobStream* blob = blob_at(v, 1);
  if (!blob) return SQ_ERROR;
  const std::size_t size = blob->buffer().size();
  std::int64_t next = 0;
  // A null key starts the iteration at 0. For a 3-byte blob, keys go null→0, 0→1, 1→2, then 2→3
  // returns 0 pushed values, which ends the loop.
  if (sq_gettype(v, 2) != OT_NULL) next = std::int64_t{integer_arg(v, 2)} + 1;
  if (next < 0 || static_cast<std::uint64_t>(next) >= size) return 0;
  sq_pushinteger(v, static_cast<SQInteger>(next));
  return 1;
}

// clone b: the copy gets its own bytes, positioned at 0.
SQInteger blob_cloned(HSQUIRRELVM v) {
  BlobStream* original = blob_at(v, 2);
  if (!original) return SQ_ERROR;
  StreamError error = StreamError::none;
  // Copying a BlobBuffer copies its bytes. The seek to 0 cannot fail because 0 always lies in
  // 0..size, so `moved` is ignored.
  BlobBuffer bytes = original->buffer();
  std::int32_t moved = 0;
  bytes.seek(0, 'b', &moved);
  std::unique_ptr<BlobStream> copy = BlobStream::make(v, std::move(bytes), &error);
  if (!copy) return throw_stream_error(v, error);
  attach_stream(v, 1, std::move(copy));
  return 0;
}

SQInteger blob_typeof(HSQUIRRELVM v) {
  sq_pushstring(v, "blob", -1);
  return 1;
}

// Each entry gives a name, function, parameter count and typemask, where x is an instance, n a
// number and . any type. The count -1 means at least one parameter, so the size argument is
// optional.
const NativeEntry kBlobMethods[] = {
    {"constructor", blob_constructor, -1, "xn"},
    {"resize", blob_resize, 2, "xn"},
    {"swap2", blob_swap2, 1, "x"},
    {"swap4", blob_swap4, 1, "x"},
    {"_get", blob_get, 2, "xn"},
    {"_set", blob_set, 3, "xnn"},
    {"_nexti", blob_nexti, 2, "x."},
    {"_cloned", blob_cloned, 2, "xx"},
    {"_typeof", blob_typeof, 1, "x"},
};

bool build_blob_class(HSQUIRRELVM v) {
  if (!push_stream_class(v)) return false;
  if (SQ_FAILED(sq_newclass(v, SQTrue))) {
    sq_poptop(v);
    return false;
  }
  // blob_at and the constructor match this tag through sq_getinstanceup.
  sq_settypetag(v, -1, kBlobTypeTag);
  if (!add_natives(v, kBlobMethods, std::size(kBlobMethods))) {
    sq_poptop(v);
    return false;
  }
  return true;
}

SQInteger global_casti2f(HSQUIRRELVM v) {
  sq_pushfloat(v, cast_int_to_float(integer_arg(v, 2)));
  return 1;
}

SQInteger global_castf2i(HSQUIRRELVM v) {
  sq_pushinteger(v, cast_float_to_int(float_arg(v, 2)));
  return 1;
}

SQInteger global_swap2(HSQUIRRELVM v) {
  sq_pushinteger(v, swap2(integer_arg(v, 2)));
  return 1;
}

SQInteger global_swap4(HSQUIRRELVM v) {
  sq_pushinteger(v, swap4(integer_arg(v, 2)));
  return 1;
}

SQInteger global_swapfloat(HSQUIRRELVM v) {
  sq_pushfloat(v, swap_float(float_arg(v, 2)));
  return 1;
}

const NativeEntry kBlobFunctions[] = {
    {"casti2f", global_casti2f, 2, ".n"},   {"castf2i", global_castf2i, 2, ".n"},
    {"swap2", global_swap2, 2, ".n"},       {"swap4", global_swap4, 2, ".n"},
    {"swapfloat", global_swapfloat, 2, ".n"},
};

bool register_blob(HSQUIRRELVM v) {
  // Registration stops at the first failing step; the caller restores the stack afterwards.
  return push_blob_class(v) && add_slot(v, "blob") &&
         add_natives(v, kBlobFunctions, std::size(kBlobFunctions));
}

}  // namespace

bool push_blob_class(HSQUIRRELVM v) { return push_registered_class(v, "std.blob", build_blob_class); }

}  // namespace sqe::stdlib

extern "C" SQRESULT sqstd_register_bloblib(HSQUIRRELVM v) {
  using namespace sqe::stdlib;
  // The slots are added to the table the caller left on top of the stack.
  if (!top_is_table(v)) return sq_throwerror(v, "table expected");
  const SQInteger top = sq_gettop(v);
  const bool ok = register_blob(v);
  // Restores the stack top whether or not registration succeeded.
  sq_settop(v, top);
  return ok ? SQ_OK : SQ_ERROR;
}

extern "C" SQUserPointer sqstd_createblob(HSQUIRRELVM v, SQInteger size) {
  using namespace sqe::stdlib;
  BlobBuffer buffer;
  if (BlobBuffer::create(size, &buffer) != StreamError::none) return nullptr;
  if (!push_new_blob(v, std::move(buffer))) return nullptr;
  // The new blob remains on the stack at -1.
  BlobStream* blob = blob_at(v, -1);
  if (!blob) return nullptr;
  // An empty buffer may have no storage; NULL must keep meaning failure.
  static unsigned char no_bytes[1];
  // Example: sqstd_createblob(v, 0) returns the static byte rather than the blob's own storage.
  unsigned char* bytes = blob->buffer().mutable_data();
  return bytes ? bytes : no_bytes;
}

extern "C" SQRESULT sqstd_getblob(HSQUIRRELVM v, SQInteger idx, SQUserPointer* ptr) {
  sqe::stdlib::BlobStream* blob = sqe::stdlib::blob_at(v, idx);
  if (!blob) return SQ_ERROR;
  *ptr = blob->buffer().mutable_data();
  return SQ_OK;
}

extern "C" SQInteger sqstd_getblobsize(HSQUIRRELVM v, SQInteger idx) {
  sqe::stdlib::BlobStream* blob = sqe::stdlib::blob_at(v, idx);
  // -1 means slot idx does not hold a blob; blob_at has already raised the error.
  return blob ? static_cast<SQInteger>(blob->buffer().size()) : -1;
}
