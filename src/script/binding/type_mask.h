// The parameter check that ScriptVM::CreateFunction gives a native closure.
//
// Every checked mask starts with "t|y|x", which lets the this-object be a
// table, a class or an instance; the caller's mask follows directly and
// describes the further parameters. Pure text work, no VM involved.
#pragma once

#include <cstddef>
#include <string>

constexpr const char* TYPE_MASK_PREFIX = "t|y|x";
// The longest composed mask; a given mask of more than 58 characters is refused.
constexpr std::size_t TYPE_MASK_MAX = 63;

struct NativeTypeMask {
  bool checked = false;  // false: neither count nor types are checked
  std::string mask;      // the composed mask when checked
};

// null -> "t|y|x"; a mask starting with '*' -> unchecked; anything else ->
// "t|y|x" + mask. Throws SquirrelError "CreateFunction: typeMask string too
// long." when the composed mask would exceed TYPE_MASK_MAX characters.
NativeTypeMask ComposeTypeMask(const char* given);
