// Loading script files (source or compiled) into closures, running them, and
// writing compiled closures to files.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "sqstdlib.h"
#include "stdlib/script_file.h"

namespace {

// A read position over a byte string, passed to sq_readclosure as its user pointer; the string
// must outlive the read.
struct ByteCursor {
  const std::string* bytes;
  std::size_t position;
};

// Reader callback: copies at most the bytes left, so near the end it returns a short count and 0
// once exhausted; e.g. asking for 4 bytes at position 8 of a 10-byte string gives 2.
SQInteger read_from_cursor(SQUserPointer up, void* data, SQInteger size) {
  auto* cursor = static_cast<ByteCursor*>(up);
  if (size <= 0) return 0;
  const std::size_t left = cursor->bytes->size() - cursor->position;
  const std::size_t count = std::min(left, static_cast<std::size_t>(size));
  std::memcpy(data, cursor->bytes->data() + cursor->position, count);
  cursor->position += count;
  return static_cast<SQInteger>(count);
}

// Writer callback that gathers sq_writeclosure output into a std::string and reports every byte as
// written.
SQInteger append_to_string(SQUserPointer up, const void* data, SQInteger size) {
  if (size <= 0) return 0;
  static_cast<std::string*>(up)->append(static_cast<const char*>(data),
                                        static_cast<std::size_t>(size));
  return size;
}

}  // namespace

extern "C" SQRESULT sqstd_loadfile(HSQUIRRELVM v, const SQChar* filename, SQBool printerror) {
  using namespace sqe::stdlib;
  std::string bytes;
  // A null name and a failed read raise the same script error.
  if (!filename || !read_script_file(filename, &bytes)) {
    return sq_throwerror(v, kCannotOpenTheFile);
  }
  const ScriptFileContent content = decode_script_file(std::move(bytes));
  if (content.kind == ScriptFileKind::compiled) {
    // content lives until sq_readclosure returns, so the cursor's pointer stays valid for the
    // whole read.
    ByteCursor cursor{&content.bytes, 0};
    return sq_readclosure(v, read_from_cursor, &cursor);
  }
  return sq_compilebuffer(v, content.bytes.data(), static_cast<SQInteger>(content.bytes.size()),
                          filename, printerror);
}

extern "C" SQRESULT sqstd_dofile(HSQUIRRELVM v, const SQChar* filename, SQBool retval,
                                 SQBool printerror) {
  if (SQ_FAILED(sqstd_loadfile(v, filename, printerror))) return SQ_ERROR;
  sq_push(v, -2);  // the caller's this
  // Calls the loaded closure with one argument, the pushed this; on failure the closure is popped.
  if (SQ_FAILED(sq_call(v, 1, retval, SQTrue))) {
    sq_poptop(v);
    return SQ_ERROR;
  }
  if (retval) {
    // Removes the closure beneath the returned value, leaving the result on top.
    sq_remove(v, -2);
  } else {
    // Pops the closure.
    sq_poptop(v);
  }
  return SQ_OK;
}

// The closure is serialized before the file is opened: a closure that cannot
// be written must leave an existing file as it was.
extern "C" SQRESULT sqstd_writeclosuretofile(HSQUIRRELVM v, const SQChar* filename) {
  std::string bytes;
  if (SQ_FAILED(sq_writeclosure(v, append_to_string, &bytes))) return SQ_ERROR;
  // A null or empty name is refused the same way as a failed open.
  std::FILE* file = filename && *filename ? std::fopen(filename, "wb") : nullptr;
  if (!file) return sq_throwerror(v, sqe::stdlib::kCannotOpenTheFile);
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose is checked as well, because buffered bytes can fail to reach the file only when it is
  // closed.
  const bool closed = std::fclose(file) == 0;
  return written && closed ? SQ_OK : sq_throwerror(v, "io error");
}
