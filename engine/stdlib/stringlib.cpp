// The string library: format, strip/lstrip/rstrip, split and the `regexp`
// class.
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "glue_support.h"
#include "sqstdlib.h"
#include "stdlib/format.h"
#include "stdlib/regexp.h"
#include "stdlib/string_util.h"

namespace sqe::stdlib {

namespace {

// The values after the format string, read straight from the VM stack.
class StackFormatArgs final : public FormatArgs {
 public:
  // Counts every stack slot from first to the top: with the format at slot 2 (so first is 3) and
  // top 5, count is 3.
  StackFormatArgs(HSQUIRRELVM v, SQInteger first)
      : v_(v), first_(first), count_(static_cast<std::size_t>(sq_gettop(v) - first + 1)) {}

  std::size_t count() const override { return count_; }
  FormatArgType type(std::size_t index) const override {
    switch (sq_gettype(v_, slot(index))) {
      case OT_INTEGER: return FormatArgType::integer;
      case OT_FLOAT: return FormatArgType::floating;
      case OT_STRING: return FormatArgType::string;
      default: return FormatArgType::other;
    }
  }
  std::int32_t integer(std::size_t index) const override {
    SQInteger value = 0;
    sq_getinteger(v_, slot(index), &value);
    return value;
  }
  float floating(std::size_t index) const override {
    SQFloat value = 0;
    sq_getfloat(v_, slot(index), &value);
    return value;
  }
  std::string_view string(std::size_t index) const override { return string_arg(v_, slot(index)); }

 private:
  // Argument index 0 maps to the slot just after the format string.
  SQInteger slot(std::size_t index) const { return first_ + static_cast<SQInteger>(index); }

  HSQUIRRELVM v_;
  SQInteger first_;
  std::size_t count_;
};

// Formats with the format string at the absolute index `fmt`; false with the
// last error set on failure.
bool format_from_stack(HSQUIRRELVM v, SQInteger fmt, std::string* out) {
  if (sq_gettype(v, fmt) != OT_STRING) {
    sq_throwerror(v, "string expected for the format");
    return false;
  }
  std::string error;
  // The arguments start right after the format string, whose type was checked above.
  if (!format_text(string_arg(v, fmt), StackFormatArgs(v, fmt + 1), out, &error)) {
    sq_throwerror(v, error.c_str());
    return false;
  }
  return true;
}

void push_view(HSQUIRRELVM v, std::string_view text) {
  // The length is passed explicitly because a view need not be NUL-terminated and may contain
  // embedded NULs.
  sq_pushstring(v, text.data(), static_cast<SQInteger>(text.size()));
}

SQInteger string_format(HSQUIRRELVM v) {
  std::string text;
  // Slot 1 holds the call's `this`, so the format string is argument 2.
  if (!format_from_stack(v, 2, &text)) return SQ_ERROR;
  push_view(v, text);
  return 1;
}

SQInteger string_strip(HSQUIRRELVM v) {
  push_view(v, strip(string_arg(v, 2)));
  return 1;
}

SQInteger string_lstrip(HSQUIRRELVM v) {
  push_view(v, lstrip(string_arg(v, 2)));
  return 1;
}

SQInteger string_rstrip(HSQUIRRELVM v) {
  push_view(v, rstrip(string_arg(v, 2)));
  return 1;
}

SQInteger string_split(HSQUIRRELVM v) {
  std::vector<std::string_view> pieces;
  if (!split(string_arg(v, 2), string_arg(v, 3), &pieces)) {
    // Nothing has been pushed yet, so the stack is unchanged when the error is raised.
    return sq_throwerror(v, kSplitEmptySeparators);
  }
  sq_newarray(v, 0);
  for (std::string_view piece : pieces) {
    // Each piece is pushed above the array, so the array sits at -2 when sq_arrayappend pops the
    // piece into it.
    push_view(v, piece);
    sq_arrayappend(v, -2);
  }
  return 1;
}

// ---- regexp ----
// The instance's user pointer is a heap-held shared_ptr, so a clone can share
// the immutable compiled pattern.
using SharedRegexp = std::shared_ptr<const Regexp>;

// Only the address of this variable is used: it gives the regexp class a type tag that no other
// type shares, and each sq_getinstanceup call below checks against it.
int regexp_tag_anchor;
const SQUserPointer kRegexpTypeTag = &regexp_tag_anchor;

// Release hook of a regexp instance: it deletes the heap-held shared_ptr, and the compiled pattern
// itself is freed only once no clone still holds it.
SQInteger release_regexp(SQUserPointer p, SQInteger /*size*/) {
  delete static_cast<SharedRegexp*>(p);
  return 1;
}

void attach_regexp(HSQUIRRELVM v, SQInteger idx, SharedRegexp regexp) {
  SQUserPointer old = nullptr;
  // An instance that already holds a pattern, for example when its constructor runs again, has its
  // old shared_ptr freed first, so replacing it does not leak.
  if (SQ_SUCCEEDED(sq_getinstanceup(v, idx, &old, kRegexpTypeTag))) {
    delete static_cast<SharedRegexp*>(old);
  }
  sq_setinstanceup(v, idx, new SharedRegexp(std::move(regexp)));
  sq_setreleasehook(v, idx, release_regexp);
}

// The compiled pattern of the regexp instance at idx; null, with the last
// error set, otherwise.
const Regexp* regexp_at(HSQUIRRELVM v, SQInteger idx) {
  SQUserPointer p = nullptr;
  // Fails for any value that is not an instance tagged as a regexp.
  if (SQ_FAILED(sq_getinstanceup(v, idx, &p, kRegexpTypeTag))) return nullptr;
  // A tagged instance whose constructor never attached a pattern has a null user pointer.
  if (!p) {
    sq_throwerror(v, "invalid regexp");
    return nullptr;
  }
  return static_cast<SharedRegexp*>(p)->get();
}

SQInteger regexp_constructor(HSQUIRRELVM v) {
  SQUserPointer previous = nullptr;
  // Refuses to run on anything but an instance of the regexp class.
  if (SQ_FAILED(sq_getinstanceup(v, 1, &previous, kRegexpTypeTag))) return SQ_ERROR;
  std::string error;
  std::unique_ptr<Regexp> compiled = Regexp::compile(string_arg(v, 2), &error);
  // A pattern that fails to compile leaves the instance untouched, keeping whatever pattern it had
  // before.
  if (!compiled) return sq_throwerror(v, error.c_str());
  attach_regexp(v, 1, SharedRegexp(std::move(compiled)));
  return 0;
}

SQInteger regexp_cloned(HSQUIRRELVM v) {
  SQUserPointer p = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, 2, &p, kRegexpTypeTag))) return SQ_ERROR;
  // Slot 1 is the new copy and slot 2 the original; copying the shared_ptr lets both use one
  // compiled pattern. An original with no pattern leaves the copy without one.
  if (p) attach_regexp(v, 1, *static_cast<SharedRegexp*>(p));
  return 0;
}

std::int64_t start_arg(HSQUIRRELVM v) {
  SQInteger start = 0;
  // The start offset is the optional third argument; when it is absent the search begins at 0.
  if (sq_gettop(v) >= 3) sq_getinteger(v, 3, &start);
  return start;
}

void push_span(HSQUIRRELVM v, const RegexpSpan& span) {
  // Leaves a table {begin, end} on the stack. Each sq_newslot pops its key and value, so the table
  // is back at -3 for the next pair.
  sq_newtable(v);
  sq_pushstring(v, "begin", -1);
  sq_pushinteger(v, static_cast<SQInteger>(span.begin));
  sq_newslot(v, -3, SQFalse);
  sq_pushstring(v, "end", -1);
  sq_pushinteger(v, static_cast<SQInteger>(span.end));
  sq_newslot(v, -3, SQFalse);
}

SQInteger regexp_match(HSQUIRRELVM v) {
  const Regexp* regexp = regexp_at(v, 1);
  if (!regexp) return SQ_ERROR;
  const RegexpResult result = regexp->match(string_arg(v, 2));
  if (result == RegexpResult::too_complex) return sq_throwerror(v, kRegexpTooComplex);
  sq_pushbool(v, result == RegexpResult::matched ? SQTrue : SQFalse);
  return 1;
}

SQInteger regexp_search(HSQUIRRELVM v) {
  const Regexp* regexp = regexp_at(v, 1);
  if (!regexp) return SQ_ERROR;
  RegexpSpan found;
  const RegexpResult result = regexp->search(string_arg(v, 2), start_arg(v), &found);
  if (result == RegexpResult::too_complex) return sq_throwerror(v, kRegexpTooComplex);
  // Returning 0 without pushing anything gives the script null when nothing matches.
  if (result == RegexpResult::no_match) return 0;
  push_span(v, found);
  return 1;
}

SQInteger regexp_capture(HSQUIRRELVM v) {
  const Regexp* regexp = regexp_at(v, 1);
  if (!regexp) return SQ_ERROR;
  std::vector<RegexpSpan> spans;
  const RegexpResult result = regexp->capture(string_arg(v, 2), start_arg(v), &spans);
  if (result == RegexpResult::too_complex) return sq_throwerror(v, kRegexpTooComplex);
  // No match gives null, as in search; otherwise the result is an array with one {begin, end}
  // table per span from capture.
  if (result == RegexpResult::no_match) return 0;
  sq_newarray(v, 0);
  for (const RegexpSpan& span : spans) {
    push_span(v, span);
    sq_arrayappend(v, -2);
  }
  return 1;
}

SQInteger regexp_subexpcount(HSQUIRRELVM v) {
  const Regexp* regexp = regexp_at(v, 1);
  if (!regexp) return SQ_ERROR;
  sq_pushinteger(v, static_cast<SQInteger>(regexp->subexp_count()));
  return 1;
}

SQInteger regexp_typeof(HSQUIRRELVM v) {
  sq_pushstring(v, "regexp", -1);
  return 1;
}

// The third column is the parameter count including `this`, with a negative count meaning at least
// that many; this is how search and capture accept an optional start.
const NativeEntry kRegexpMethods[] = {
    {"constructor", regexp_constructor, 2, ".s"},
    {"match", regexp_match, 2, "xs"},
    {"search", regexp_search, -2, "xsn"},
    {"capture", regexp_capture, -2, "xsn"},
    {"subexpcount", regexp_subexpcount, 1, "x"},
    {"_cloned", regexp_cloned, 2, "xx"},
    {"_typeof", regexp_typeof, 1, "x"},
};

const NativeEntry kStringFunctions[] = {
    {"format", string_format, -2, ".s"},
    {"strip", string_strip, 2, ".s"},
    {"lstrip", string_lstrip, 2, ".s"},
    {"rstrip", string_rstrip, 2, ".s"},
    {"split", string_split, 3, ".ss"},
};

bool register_string(HSQUIRRELVM v) {
  // The string functions go into the table on top. The new class is then pushed above it, tagged,
  // and filled with its methods before add_slot is called with the name regexp.
  if (!add_natives(v, kStringFunctions, std::size(kStringFunctions))) return false;
  if (SQ_FAILED(sq_newclass(v, SQFalse))) return false;
  sq_settypetag(v, -1, kRegexpTypeTag);
  return add_natives(v, kRegexpMethods, std::size(kRegexpMethods)) && add_slot(v, "regexp");
}

}  // namespace

}  // namespace sqe::stdlib

extern "C" SQRESULT sqstd_register_stringlib(HSQUIRRELVM v) {
  using namespace sqe::stdlib;
  if (!top_is_table(v)) return sq_throwerror(v, "table expected");
  // The top is restored on success and on failure alike, so a partial registration leaves nothing
  // extra on the stack and the table stays on top.
  const SQInteger top = sq_gettop(v);
  const bool ok = register_string(v);
  sq_settop(v, top);
  return ok ? SQ_OK : SQ_ERROR;
}

extern "C" SQRESULT sqstd_format(HSQUIRRELVM v, SQInteger nformatstringidx, SQInteger* outlen,
                                 SQChar** output) {
  const SQInteger top = sq_gettop(v);
  // Negative indexes count from the top: with top 5, -1 becomes 5 and -5 becomes 1.
  const SQInteger fmt = nformatstringidx < 0 ? top + nformatstringidx + 1 : nformatstringidx;
  if (fmt < 1 || fmt > top) return sq_throwerror(v, "invalid format string index");
  std::string text;
  if (!sqe::stdlib::format_from_stack(v, fmt, &text)) return SQ_ERROR;
  // The result is copied into the VM's scratchpad with one extra byte for the terminating NUL;
  // *output points into that buffer, not into the local std::string, which goes away on return.
  SQChar* scratch = sq_getscratchpad(v, static_cast<SQInteger>(text.size() + 1));
  if (!scratch) return sq_throwerror(v, "out of memory");
  std::memcpy(scratch, text.data(), text.size());
  scratch[text.size()] = '\0';
  if (outlen) *outlen = static_cast<SQInteger>(text.size());
  if (output) *output = scratch;
  return SQ_OK;
}
