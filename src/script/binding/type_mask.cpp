/*
 * Builds the checked parameter mask for a native closure, refusing an unchecked '*' mask or a
 * composed mask past the length limit.
 */
#include "script/binding/type_mask.h"

#include "script/binding/squirrel_error.h"

#include <cstring>

// A null mask still yields a checked "t|y|x" mask, so the closure takes only the this-object; only
// a leading '*' turns checking off.
NativeTypeMask ComposeTypeMask(const char* given) {
  NativeTypeMask result;
  if (given && given[0] == '*') return result;
  result.checked = true;
  result.mask = TYPE_MASK_PREFIX;
  if (given) {
    // The limit counts the prefix too, so with its five characters a given mask of more than 58
    // characters throws before anything is appended.
    if (std::strlen(TYPE_MASK_PREFIX) + std::strlen(given) > TYPE_MASK_MAX) {
      throw SquirrelError("CreateFunction: typeMask string too long.");
    }
    result.mask += given;
  }
  return result;
}
