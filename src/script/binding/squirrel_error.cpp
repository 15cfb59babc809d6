#include "script/binding/squirrel_error.h"

#include "script/binding/script_vm.h"

#include <cstdio>
#include <utility>

SquirrelError::SquirrelError(const char* text) : text_(text ? text : "") {}

SquirrelError::SquirrelError(std::string text) : text_(std::move(text)) {}

SquirrelError::SquirrelError() : text_(LastErrorText(ScriptVM::GetVMPtr())) {}

std::string FormatBindingMessage(const char* format, const char* name) {
  char buffer[BINDING_MESSAGE_MAX + 1];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(buffer, sizeof buffer, format, name ? name : "");
#pragma GCC diagnostic pop
  return buffer;
}

std::string LastErrorText(HSQUIRRELVM v) {
  if (!v) return "unknown error";
  const SQInteger top = sq_gettop(v);
  sq_getlasterror(v);
  const SQChar* text = nullptr;
  std::string result = "unknown error";
  if (sq_gettype(v, -1) == OT_STRING && SQ_SUCCEEDED(sq_getstring(v, -1, &text)) && text) {
    result = text;
  }
  sq_settop(v, top);
  return result;
}
