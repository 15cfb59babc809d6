// SquirrelError: the exception the binding layer throws in native code when a
// compile, a script call, a registration or a conversion fails.
//
// The error owns a copy of its text, so the text stays valid after the VM has
// replaced or freed its own last error and after other errors were formatted.
// Natives never let it reach the VM: the dispatchers turn it into a script
// error with the same text.
#pragma once

#include <sqapi.h>

#include <cstddef>
#include <exception>
#include <string>

class SquirrelError : public std::exception {
 public:
  explicit SquirrelError(const char* text);
  explicit SquirrelError(std::string text);
  // The last error of the current VM as text, or "unknown error" when it is
  // not a string (or no VM is current).
  SquirrelError();

  const char* desc() const noexcept { return text_.c_str(); }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// Messages that name something are cut to this many characters, as the
// binding's fixed message buffer of 258 bytes always did.
constexpr std::size_t BINDING_MESSAGE_MAX = 257;

// format with one "%s" replaced by name (null reads as ""), cut to
// BINDING_MESSAGE_MAX characters.
std::string FormatBindingMessage(const char* format, const char* name);

// The VM's last error as text, or "unknown error" when it is not a string.
// Leaves the stack as it was; v may be null.
std::string LastErrorText(HSQUIRRELVM v);
