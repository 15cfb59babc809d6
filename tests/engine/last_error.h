// The engine tests' reading of a VM's last error.
#pragma once

#include <string>

#include "sqapi.h"

// The VM's last error as text ("" when it is not a string); the stack is left
// as it was.
inline std::string LastErrorText(HSQUIRRELVM v) {
  sq_getlasterror(v);
  const SQChar *text = "";
  if (sq_gettype(v, -1) == OT_STRING) sq_getstring(v, -1, &text);
  std::string result = text;
  sq_poptop(v);
  return result;
}
