// Drives the standard library natives through the VM the way scripts do:
// format() with fuzzed arguments of any type, regexp construction and
// matching, and a program of blob stream operations. Every call either
// succeeds or raises a script error; nothing may crash or overrun.
// Input: a mode byte, then the mode's bytes (see each run_* below).
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>

#include "sqstdlib.h"

namespace {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::int32_t integer() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | byte();
    return static_cast<std::int32_t>(value);
  }
  std::string text(std::size_t max) {
    const std::size_t n = std::min<std::size_t>(byte() % (max + 1), size_ - std::min(pos_, size_));
    std::string out(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return out;
  }
  std::string rest() {
    std::string out(reinterpret_cast<const char*>(data_ + pos_), size_ - std::min(pos_, size_));
    pos_ = size_;
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// Pushes the root table's `name`.
void push_global(HSQUIRRELVM v, const char* name) {
  sq_pushroottable(v);
  sq_pushstring(v, name, -1);
  sq_get(v, -2);
  sq_remove(v, -2);
}

// Pushes a value of a fuzzed type.
void push_value(HSQUIRRELVM v, Input& in) {
  switch (in.byte() % 6) {
    case 0: sq_pushinteger(v, in.integer()); break;
    case 1: {
      const std::int32_t bits = in.integer();
      float f;
      std::memcpy(&f, &bits, sizeof f);
      sq_pushfloat(v, f);
      break;
    }
    case 2: {
      const std::string s = in.text(16);
      sq_pushstring(v, s.data(), static_cast<SQInteger>(s.size()));
      break;
    }
    case 3: sq_pushbool(v, in.byte() & 1); break;
    case 4: sq_newtable(v); break;
    default: sq_pushnull(v); break;
  }
}

// format(fmt, args...): an argument count byte, the format (length byte and
// bytes), then the arguments.
void run_format(HSQUIRRELVM v, Input& in) {
  const int count = in.byte() % 8;
  const std::string fmt = in.text(64);
  push_global(v, "format");
  sq_pushroottable(v);
  sq_pushstring(v, fmt.data(), static_cast<SQInteger>(fmt.size()));
  for (int i = 0; i < count; ++i) push_value(v, in);
  sq_call(v, count + 2, SQFalse, SQFalse);
}

// regexp(pattern) then match/search/capture on the subject: the pattern
// (length byte and bytes), a start byte, then the subject.
void run_regexp(HSQUIRRELVM v, Input& in) {
  const std::string pattern = in.text(64);
  const SQInteger start = static_cast<std::int8_t>(in.byte());
  const std::string subject = in.rest();
  push_global(v, "regexp");
  sq_pushroottable(v);
  sq_pushstring(v, pattern.data(), static_cast<SQInteger>(pattern.size()));
  if (SQ_FAILED(sq_call(v, 2, SQTrue, SQFalse))) return;
  const SQInteger regexp = sq_gettop(v);
  struct Call {
    const char* method;
    bool subject;
    bool start;
  };
  for (const Call& call : {Call{"match", true, false}, Call{"search", true, true},
                           Call{"capture", true, true}, Call{"subexpcount", false, false}}) {
    sq_settop(v, regexp);
    sq_pushstring(v, call.method, -1);
    if (SQ_FAILED(sq_get(v, regexp))) continue;
    sq_push(v, regexp);
    if (call.subject) sq_pushstring(v, subject.data(), static_cast<SQInteger>(subject.size()));
    if (call.start) sq_pushinteger(v, start);
    sq_call(v, 1 + (call.subject ? 1 : 0) + (call.start ? 1 : 0), SQFalse, SQFalse);
  }
}

// A program of blob operations: each op is a byte and its operands.
void run_blob(HSQUIRRELVM v, Input& in) {
  push_global(v, "blob");
  sq_pushroottable(v);
  sq_pushinteger(v, in.byte());
  if (SQ_FAILED(sq_call(v, 2, SQTrue, SQFalse))) return;
  const SQInteger blob = sq_gettop(v);
  static const char* const kMethods[] = {"writen", "readn",  "seek",  "resize", "readblob",
                                         "writeblob", "swap2", "swap4", "tell",   "len",
                                         "eos",    "_get",   "_set",  "flush"};
  static const char kFormats[] = "lisw cbfdq";
  for (int ops = 0; ops < 64 && !in.empty(); ++ops) {
    const std::uint8_t op = in.byte();
    const char* method = kMethods[op % (sizeof kMethods / sizeof kMethods[0])];
    // Self-appends double the length: keep inputs fast (the library's own
    // bound is far larger).
    if (std::strcmp(method, "writeblob") == 0 && sqstd_getblobsize(v, blob) > 4096) continue;
    sq_settop(v, blob);
    sq_pushstring(v, method, -1);
    if (SQ_FAILED(sq_get(v, blob))) continue;
    sq_push(v, blob);
    SQInteger nparams = 1;
    const std::string name = method;
    if (name == "writen" || name == "_set") {
      push_value(v, in);
      ++nparams;
    }
    if (name == "writen" || name == "readn") {
      sq_pushinteger(v, kFormats[in.byte() % (sizeof kFormats - 1)]);
      ++nparams;
    } else if (name == "seek") {
      sq_pushinteger(v, static_cast<std::int8_t>(in.byte()));
      sq_pushinteger(v, "bce?"[in.byte() % 4]);
      nparams += 2;
    } else if (name == "resize" || name == "readblob" || name == "_get" || name == "_set") {
      sq_pushinteger(v, static_cast<std::int16_t>(in.byte() << 8 | in.byte()) % 512);
      ++nparams;
    } else if (name == "writeblob") {
      sq_push(v, blob);  // writing a blob into itself, the hardest overlap
      ++nparams;
    }
    sq_call(v, nparams, SQFalse, SQFalse);
  }
  // Clone and iterate what is left.
  sq_settop(v, blob);
  sq_clone(v, blob);
  sq_pushnull(v);
  while (SQ_SUCCEEDED(sq_next(v, -2))) sq_pop(v, 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  HSQUIRRELVM v = sq_open(256);
  sq_pushroottable(v);
  sqstd_register_bloblib(v);
  sqstd_register_iolib(v);
  sqstd_register_mathlib(v);
  sqstd_register_stringlib(v);
  sq_poptop(v);
  switch (in.byte() % 3) {
    case 0: run_format(v, in); break;
    case 1: run_regexp(v, in); break;
    default: run_blob(v, in); break;
  }
  sq_close(v);
  return 0;
}
