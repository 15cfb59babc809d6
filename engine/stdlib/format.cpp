// Directive parsing and printing for format().
//
// Each directive is checked completely first; only then is it handed to the
// C library's snprintf, as a fresh NUL-terminated copy with no length modifier,
// together with an argument of exactly the type its conversion expects. The
// output buffer is sized by a first measuring call, so no output length (width,
// precision or a long %s string) can overrun it.
#include "format.h"

#include <cstdio>

#include "number.h"

namespace sqe::stdlib {

const char* const kFormatNotEnoughParams = "not enough paramters for the given format string";
const char* const kFormatInvalid = "invalid format";
const char* const kFormatWidthTooLong = "width format too long";
const char* const kFormatPrecisionTooLong = "precision format too long";
const char* const kFormatTooLong = "format too long";
const char* const kFormatStringExpected = "string expected for the specified format";
const char* const kFormatIntegerExpected = "integer expected for the specified format";
const char* const kFormatFloatExpected = "float expected for the specified format";

namespace {

constexpr std::size_t kMaxDigits = 2;
constexpr std::size_t kMaxDirectiveLength = 20;  // from '%' through the conversion letter

bool is_flag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

enum class Conversion { string, integer, unsigned_integer, floating, invalid };

Conversion conversion_of(char letter) {
  switch (letter) {
    case 's': return Conversion::string;
    case 'd':
    case 'i':
    case 'c': return Conversion::integer;
    case 'o':
    case 'u':
    case 'x':
    case 'X': return Conversion::unsigned_integer;
    case 'f':
    case 'g':
    case 'G':
    case 'e':
    case 'E': return Conversion::floating;
    default: return Conversion::invalid;
  }
}

// The directive's text through its conversion letter, or null with *error.
// `at` indexes the '%'; on success *next indexes the character after the directive.
const char* parse_directive(std::string_view fmt, std::size_t at, std::string* directive,
                            std::size_t* next) {
  std::size_t i = at + 1;
  while (i < fmt.size() && is_flag(fmt[i])) ++i;
  std::size_t digits = 0;
  while (i < fmt.size() && is_digit(fmt[i])) ++i, ++digits;
  if (digits > kMaxDigits) return kFormatWidthTooLong;
  if (i < fmt.size() && fmt[i] == '.') {
    ++i;
    digits = 0;
    while (i < fmt.size() && is_digit(fmt[i])) ++i, ++digits;
    if (digits > kMaxDigits) return kFormatPrecisionTooLong;
  }
  if (i >= fmt.size()) return kFormatInvalid;
  if (i - at + 1 > kMaxDirectiveLength) return kFormatTooLong;
  *directive = std::string(fmt.substr(at, i - at + 1));
  *next = i + 1;
  return nullptr;
}

// The directive is validated and its conversion matches the value's type,
// which is what makes the non-literal format safe here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
template <typename T>
void append_printed(std::string* out, const std::string& directive, T value) {
  const int length = std::snprintf(nullptr, 0, directive.c_str(), value);
  if (length <= 0) return;
  const std::size_t old_size = out->size();
  out->resize(old_size + static_cast<std::size_t>(length) + 1);
  std::snprintf(&(*out)[old_size], static_cast<std::size_t>(length) + 1, directive.c_str(), value);
  out->resize(old_size + static_cast<std::size_t>(length));
}
#pragma GCC diagnostic pop

bool is_number(FormatArgType type) {
  return type == FormatArgType::integer || type == FormatArgType::floating;
}

// Prints one argument; returns null or the type error.
const char* print_argument(const std::string& directive, const FormatArgs& args, std::size_t index,
                           std::string* out) {
  const FormatArgType type = args.type(index);
  const auto number = [&] {
    return type == FormatArgType::integer ? ScriptNumber::of(args.integer(index))
                                          : ScriptNumber::of(args.floating(index));
  };
  switch (conversion_of(directive.back())) {
    case Conversion::string: {
      if (type != FormatArgType::string) return kFormatStringExpected;
      const std::string_view text = args.string(index);
      append_printed(out, directive, std::string(text.substr(0, text.find('\0'))).c_str());
      return nullptr;
    }
    case Conversion::integer:
      if (!is_number(type)) return kFormatIntegerExpected;
      append_printed(out, directive, static_cast<int>(to_int(number())));
      return nullptr;
    case Conversion::unsigned_integer:
      if (!is_number(type)) return kFormatIntegerExpected;
      append_printed(out, directive,
                     static_cast<unsigned>(static_cast<std::uint32_t>(to_int(number()))));
      return nullptr;
    case Conversion::floating:
      if (!is_number(type)) return kFormatFloatExpected;
      append_printed(out, directive, static_cast<double>(to_float(number())));
      return nullptr;
    case Conversion::invalid: break;
  }
  return kFormatInvalid;
}

}  // namespace

bool format_text(std::string_view fmt, const FormatArgs& args, std::string* out,
                 std::string* error) {
  out->clear();
  std::size_t next_arg = 0;
  std::size_t i = 0;
  while (i < fmt.size()) {
    if (fmt[i] != '%') {
      out->push_back(fmt[i++]);
      continue;
    }
    if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
      out->push_back('%');
      i += 2;
      continue;
    }
    // The missing argument is reported before anything about the directive itself.
    const char* failure = next_arg < args.count() ? nullptr : kFormatNotEnoughParams;
    std::string directive;
    if (failure == nullptr) failure = parse_directive(fmt, i, &directive, &i);
    if (failure == nullptr) failure = print_argument(directive, args, next_arg++, out);
    if (failure != nullptr) {
      *error = failure;
      return false;
    }
  }
  return true;
}

}  // namespace sqe::stdlib
