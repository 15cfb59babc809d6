// The io library: the `file` class, the standard streams and the script
// loading functions (the `stream` base class is in stream_class.cpp).
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>

#include "glue_support.h"
#include "script_stream.h"
#include "sqstdlib.h"

namespace sqe::stdlib {

namespace {

// file(path, mode) or file(FILE* userpointer, owns).
SQInteger file_constructor(HSQUIRRELVM v) {
  SQUserPointer previous = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, 1, &previous, kFileTypeTag))) return SQ_ERROR;
  std::unique_ptr<FileStream> file;
  if (sq_gettype(v, 2) != OT_STRING && sq_gettype(v, 2) != OT_USERPOINTER) return sq_throwerror(v, "wrong parameter");
  if (sq_gettype(v, 2) == OT_STRING) {
    if (sq_gettype(v, 3) != OT_STRING) return sq_throwerror(v, "wrong parameter");
    std::string path;
    if (!path_arg(v, 2, &path)) return throw_stream_error(v, StreamError::cannot_open);
    StreamError error = StreamError::none;
    file = FileStream::open(path, string_arg(v, 3), &error);
    if (!file) return throw_stream_error(v, error);
  } else {
    SQUserPointer handle = nullptr;
    sq_getuserpointer(v, 2, &handle);
    SQBool owns = SQFalse;
    sq_tobool(v, 3, &owns);
    file = std::make_unique<FileStream>(static_cast<std::FILE*>(handle), owns != SQFalse);
  }
  attach_stream(v, 1, std::make_unique<FileScriptStream>(std::move(file)));
  return 0;
}

SQInteger file_close(HSQUIRRELVM v) {
  SQUserPointer p = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, 1, &p, kFileTypeTag))) return SQ_ERROR;
  FileScriptStream* stream = p ? static_cast<ScriptStream*>(p)->as_file() : nullptr;
  if (stream) stream->file().close();
  return 0;
}

SQInteger file_typeof(HSQUIRRELVM v) {
  sq_pushstring(v, "file", -1);
  return 1;
}

const NativeEntry kFileMethods[] = {
    // The name and the mode are checked by the constructor itself.
    {"constructor", file_constructor, 3, "x"},
    {"close", file_close, 1, "x"},
    {"_typeof", file_typeof, 1, "x"},
};

bool build_file_class(HSQUIRRELVM v) {
  if (!push_stream_class(v)) return false;
  if (SQ_FAILED(sq_newclass(v, SQTrue))) {
    sq_poptop(v);
    return false;
  }
  sq_settypetag(v, -1, kFileTypeTag);
  if (!add_natives(v, kFileMethods, std::size(kFileMethods))) {
    sq_poptop(v);
    return false;
  }
  return true;
}

// loadfile(path [, raiseerror])
SQInteger io_loadfile(HSQUIRRELVM v) {
  std::string path;
  if (!path_arg(v, 2, &path)) return sq_throwerror(v, "cannot open the file");
  SQBool raise = SQFalse;
  if (sq_gettop(v) >= 3) sq_getbool(v, 3, &raise);
  return SQ_SUCCEEDED(sqstd_loadfile(v, path.c_str(), raise)) ? 1 : SQ_ERROR;
}

// dofile(path [, raiseerror]): runs the file with the caller's this.
SQInteger io_dofile(HSQUIRRELVM v) {
  std::string path;
  if (!path_arg(v, 2, &path)) return sq_throwerror(v, "cannot open the file");
  SQBool raise = SQFalse;
  if (sq_gettop(v) >= 3) sq_getbool(v, 3, &raise);
  sq_push(v, 1);
  return SQ_SUCCEEDED(sqstd_dofile(v, path.c_str(), SQTrue, raise)) ? 1 : SQ_ERROR;
}

// writeclosuretofile(path, closure): returns the closure. Natives pass the
// type mask (both kinds are functions) but have no code to write.
SQInteger io_writeclosuretofile(HSQUIRRELVM v) {
  std::string path;
  if (!path_arg(v, 2, &path)) return sq_throwerror(v, "cannot open the file");
  if (sq_gettype(v, 3) != OT_CLOSURE)
    return sq_throwerror(v, "wrong argument type, expected 'function' got 'function'");
  sq_push(v, 3);
  return SQ_SUCCEEDED(sqstd_writeclosuretofile(v, path.c_str())) ? 1 : SQ_ERROR;
}

const NativeEntry kIoFunctions[] = {
    {"loadfile", io_loadfile, -2, ".sb"},
    {"dofile", io_dofile, -2, ".sb"},
    {"writeclosuretofile", io_writeclosuretofile, 3, ".sc"},
};

// The standard streams are borrowed: closing the script's `stdout` must not
// close the process's.
bool add_standard_stream(HSQUIRRELVM v, const char* name, std::FILE* handle) {
  if (!push_new_file(v, std::make_unique<FileStream>(handle, false))) return false;
  return add_slot(v, name);
}

bool register_io(HSQUIRRELVM v) {
  if (!push_file_class(v) || !add_slot(v, "file")) return false;
  if (!push_stream_class(v) || !add_slot(v, "stream")) return false;
  return add_standard_stream(v, "stdout", stdout) && add_standard_stream(v, "stdin", stdin) &&
         add_standard_stream(v, "stderr", stderr) &&
         add_natives(v, kIoFunctions, std::size(kIoFunctions));
}

}  // namespace

bool push_file_class(HSQUIRRELVM v) { return push_registered_class(v, "std.file", build_file_class); }

}  // namespace sqe::stdlib

extern "C" SQRESULT sqstd_register_iolib(HSQUIRRELVM v) {
  using namespace sqe::stdlib;
  if (!top_is_table(v)) return sq_throwerror(v, "table expected");
  const SQInteger top = sq_gettop(v);
  const bool ok = register_io(v);
  sq_settop(v, top);
  return ok ? SQ_OK : SQ_ERROR;
}
