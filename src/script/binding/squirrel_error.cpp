/*
 * SquirrelError keeps its own copy of the message, with a null text read as empty.
 * FormatBindingMessage fills one name into a format and cuts the result to the buffer size.
 */
#include "script/binding/squirrel_error.h"

#include <cstdio>
#include <utility>

SquirrelError::SquirrelError(const char* text) : text_(text ? text : "") {}

SquirrelError::SquirrelError(std::string text) : text_(std::move(text)) {}

std::string FormatBindingMessage(const char* format, const char* name) {
  // The one extra byte holds the terminator, so up to BINDING_MESSAGE_MAX characters of text fit.
  char buffer[BINDING_MESSAGE_MAX + 1];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(buffer, sizeof buffer, format, name ? name : "");
#pragma GCC diagnostic pop
  return buffer;
}

