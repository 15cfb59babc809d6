// The engine of the string library's format(fmt, ...).
//
// format_text copies fmt, replacing each % directive by the next argument,
// read through the FormatArgs interface that the library glue implements over
// the VM stack. Directives are validated before anything is printed
// (flags from "-+ #0", at most two width and two precision digits, at most 20
// characters, then one of s d i o u x X c f g G e E or %%), so a script's format
// string can neither overrun a buffer nor read an argument that is not there.
// Pure function: no shared state, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sqe::stdlib {

enum class FormatArgType { integer, floating, string, other };

// The arguments after the format string, indexed from 0. format_text only asks
// for a value of the type that type(index) reported, and only for index < count().
class FormatArgs {
 public:
  virtual ~FormatArgs() = default;
  virtual std::size_t count() const = 0;
  virtual FormatArgType type(std::size_t index) const = 0;
  virtual std::int32_t integer(std::size_t index) const = 0;
  virtual float floating(std::size_t index) const = 0;
  virtual std::string_view string(std::size_t index) const = 0;
};

// The script-visible error texts, spelling included ("paramters").
extern const char* const kFormatNotEnoughParams;   // not enough paramters for the given ...
extern const char* const kFormatInvalid;           // invalid format
extern const char* const kFormatWidthTooLong;      // width format too long
extern const char* const kFormatPrecisionTooLong;  // precision format too long
extern const char* const kFormatTooLong;           // format too long
extern const char* const kFormatStringExpected;    // string expected for the specified format
extern const char* const kFormatIntegerExpected;   // integer expected for the specified format
extern const char* const kFormatFloatExpected;     // float expected for the specified format

// Returns true with the text in *out, or false with one of the messages above in
// *error (then *out holds the partial text and should be discarded). Extra
// arguments are ignored.
bool format_text(std::string_view fmt, const FormatArgs& args, std::string* out,
                 std::string* error);

}  // namespace sqe::stdlib
