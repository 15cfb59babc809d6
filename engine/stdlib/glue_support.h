// Helpers shared by the library natives (this folder only): registering
// natives, reading arguments with the checks every library needs, and the
// per-family classes that several libraries share (stream, file, blob).
//
// Everything here works through the public C API only. The shared classes
// live in the registry table, so one family has exactly one `blob` class
// whichever library created it first.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "sqapi.h"
#include "stdlib/stream_codec.h"

namespace sqe::stdlib {

// A native to register: name, function, parameter count and type mask as
// sq_setparamscheck takes them.
struct NativeEntry {
  const char* name;
  SQFUNCTION function;
  SQInteger nparams;
  const char* typemask;
};

// Pushes a named, parameter-checked native closure carrying `nfreevars` values
// popped from the top.
void push_native(HSQUIRRELVM v, const NativeEntry& entry, SQUnsignedInteger nfreevars = 0);

// Adds every native as a slot of the table or class at -1. False when a slot
// cannot be added (a locked class).
bool add_natives(HSQUIRRELVM v, const NativeEntry* entries, std::size_t count);

// The same with natives that carry no name: the methods of the stream, file
// and blob classes are anonymous (getinfos gives a null name, stack traces
// "unknown"), which scripts can see.
bool add_anonymous_natives(HSQUIRRELVM v, const NativeEntry* entries, std::size_t count);

// Adds `name` = the value at -1 (popped) to the table or class at -2.
bool add_slot(HSQUIRRELVM v, const char* name);

// The register entry points take the table on top of the stack.
bool top_is_table(HSQUIRRELVM v);

// The string at idx as bytes (embedded zeros kept). Empty view if not a string.
std::string_view string_arg(HSQUIRRELVM v, SQInteger idx);

// A path argument: false when it is not a string or holds a zero byte (the C
// library would see a shorter, different path).
bool path_arg(HSQUIRRELVM v, SQInteger idx, std::string* path);

// Raises the script error for a stream failure; returns the native's result.
SQInteger throw_stream_error(HSQUIRRELVM v, StreamError error);

// Pushes the class stored in the registry under `key`; on first use `build`
// pushes a new class (or returns false with nothing pushed) which is stored.
bool push_registered_class(HSQUIRRELVM v, const char* key, bool (*build)(HSQUIRRELVM v));

// Pushes the family's class, creating and registering it on first use.
// False (nothing pushed, last error set) only when the API refuses.
bool push_stream_class(HSQUIRRELVM v);
bool push_file_class(HSQUIRRELVM v);
bool push_blob_class(HSQUIRRELVM v);

// Type tags: the stream class tag is carried by file and blob instances too.
extern const SQUserPointer kStreamTypeTag;
extern const SQUserPointer kFileTypeTag;
extern const SQUserPointer kBlobTypeTag;

}  // namespace sqe::stdlib
