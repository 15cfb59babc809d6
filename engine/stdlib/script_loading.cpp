// Loading script files (source or compiled) into closures, running them, and
// writing compiled closures to files.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "sqstdlib.h"
#include "stdlib/script_file.h"

namespace {

struct ByteCursor {
  const std::string* bytes;
  std::size_t position;
};

SQInteger read_from_cursor(SQUserPointer up, void* data, SQInteger size) {
  auto* cursor = static_cast<ByteCursor*>(up);
  if (size <= 0) return 0;
  const std::size_t left = cursor->bytes->size() - cursor->position;
  const std::size_t count = std::min(left, static_cast<std::size_t>(size));
  std::memcpy(data, cursor->bytes->data() + cursor->position, count);
  cursor->position += count;
  return static_cast<SQInteger>(count);
}

SQInteger write_to_file(SQUserPointer up, const void* data, SQInteger size) {
  if (size <= 0) return 0;
  return static_cast<SQInteger>(
      std::fwrite(data, 1, static_cast<std::size_t>(size), static_cast<std::FILE*>(up)));
}

}  // namespace

extern "C" SQRESULT sqstd_loadfile(HSQUIRRELVM v, const SQChar* filename, SQBool printerror) {
  using namespace sqe::stdlib;
  std::string bytes;
  if (!filename || !read_script_file(filename, &bytes)) {
    return sq_throwerror(v, kCannotOpenTheFile);
  }
  const ScriptFileContent content = decode_script_file(std::move(bytes));
  if (content.kind == ScriptFileKind::compiled) {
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
  if (SQ_FAILED(sq_call(v, 1, retval, SQTrue))) {
    sq_poptop(v);
    return SQ_ERROR;
  }
  if (retval) {
    sq_remove(v, -2);
  } else {
    sq_poptop(v);
  }
  return SQ_OK;
}

extern "C" SQRESULT sqstd_writeclosuretofile(HSQUIRRELVM v, const SQChar* filename) {
  std::FILE* file = filename && *filename ? std::fopen(filename, "wb") : nullptr;
  if (!file) return sq_throwerror(v, sqe::stdlib::kCannotOpenTheFile);
  const SQRESULT written = sq_writeclosure(v, write_to_file, file);
  const bool closed = std::fclose(file) == 0;
  if (SQ_FAILED(written)) return SQ_ERROR;
  return closed ? SQ_OK : sq_throwerror(v, "io error");
}
