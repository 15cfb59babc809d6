/*
 * Helpers shared by the library glue: type tags, pushing named natives, adding slots to a table,
 * reading string arguments, and caching built classes in the registry table. Most helpers expect a
 * fixed stack layout: slot helpers want the target table just below the pushed value and leave the
 * table on top afterwards. Each native is checked against its declared parameter count and
 * typemask.
 */
#include "glue_support.h"

#include <cstring>

namespace sqe::stdlib {

namespace {
// Distinct addresses are all a type tag needs.
char stream_tag_anchor;
char file_tag_anchor;
char blob_tag_anchor;
}  // namespace

// Each tag is the address of its own private char, so the three tags differ and are never
// dereferenced.
const SQUserPointer kStreamTypeTag = &stream_tag_anchor;
const SQUserPointer kFileTypeTag = &file_tag_anchor;
const SQUserPointer kBlobTypeTag = &blob_tag_anchor;

void push_native(HSQUIRRELVM v, const NativeEntry& entry, SQUnsignedInteger nfreevars) {
  // Any free variables must already be on the stack for sq_newclosure to take them. The parameter
  // check and name are then applied to the new closure on top.
  sq_newclosure(v, entry.function, nfreevars);
  sq_setparamscheck(v, entry.nparams, entry.typemask);
  sq_setnativeclosurename(v, -1, entry.name);
}

// Expects [table, value] on the stack. After the key is pushed and the value copied and removed,
// the layout is [table, key, value]. sq_newslot then pops the key and value, leaving the table on
// top.
bool add_slot(HSQUIRRELVM v, const char* name) {
  sq_pushstring(v, name, -1);
  sq_push(v, -2);
  sq_remove(v, -3);
  return SQ_SUCCEEDED(sq_newslot(v, -3, SQFalse));
}

namespace {
bool add_entries(HSQUIRRELVM v, const NativeEntry* entries, std::size_t count, bool named) {
  for (std::size_t i = 0; i < count; ++i) {
    if (named) {
      push_native(v, entries[i]);
    } else {
      // Anonymous closures get no name of their own, but the entry's name is still used as the
      // slot key.
      sq_newclosure(v, entries[i].function, 0);
      sq_setparamscheck(v, entries[i].nparams, entries[i].typemask);
    }
    // Stops at the first failure; entries added before it stay in the table.
    if (!add_slot(v, entries[i].name)) return false;
  }
  return true;
}
}  // namespace

bool add_natives(HSQUIRRELVM v, const NativeEntry* entries, std::size_t count) {
  return add_entries(v, entries, count, true);
}

bool add_anonymous_natives(HSQUIRRELVM v, const NativeEntry* entries, std::size_t count) {
  return add_entries(v, entries, count, false);
}

bool top_is_table(HSQUIRRELVM v) { return sq_gettop(v) > 0 && sq_gettype(v, -1) == OT_TABLE; }

std::string_view string_arg(HSQUIRRELVM v, SQInteger idx) {
  const SQChar* text = nullptr;
  if (SQ_FAILED(sq_getstring(v, idx, &text))) {
    // Clears the error left by sq_getstring, so a non-string argument reads as an empty view
    // instead of failing the call.
    sq_reseterror(v);
    return {};
  }
  const SQInteger size = sq_getsize(v, idx);
  // Uses the VM's string size rather than strlen, so embedded zero bytes stay in the view;
  // path_arg depends on this to refuse them.
  return std::string_view(text, size > 0 ? static_cast<std::size_t>(size) : 0);
}

bool path_arg(HSQUIRRELVM v, SQInteger idx, std::string* path) {
  if (sq_gettype(v, idx) != OT_STRING) return false;
  const std::string_view text = string_arg(v, idx);
  if (text.find('\0') != std::string_view::npos) return false;
  path->assign(text);
  return true;
}

SQInteger throw_stream_error(HSQUIRRELVM v, StreamError error) {
  return sq_throwerror(v, stream_error_message(error));
}

bool push_registered_class(HSQUIRRELVM v, const char* key, bool (*build)(HSQUIRRELVM v)) {
  sq_pushregistrytable(v);
  sq_pushstring(v, key, -1);
  if (SQ_SUCCEEDED(sq_rawget(v, -2))) {
    if (sq_gettype(v, -1) == OT_CLASS) {
      // Drops the registry table so that only the cached class remains on top.
      sq_remove(v, -2);
      return true;
    }
    // A value under the key that is not a class is discarded, and the class is built again and
    // stored over it.
    sq_poptop(v);
  }
  sq_poptop(v);
  if (!build(v)) return false;
  sq_pushregistrytable(v);
  sq_pushstring(v, key, -1);
  // Stack is now [class, registry, key]. sq_rawset takes the key and a copy of the class, and the
  // registry is popped, leaving the class on top.
  sq_push(v, -3);
  const bool stored = SQ_SUCCEEDED(sq_rawset(v, -3));
  sq_poptop(v);
  if (!stored) sq_poptop(v);
  return stored;
}

}  // namespace sqe::stdlib
