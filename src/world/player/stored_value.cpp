/*
 * Converts a script value to the pair of type code and text kept for each property, and converts
 * such a pair back. EncodeStoredValue picks the text form from the value's runtime type.
 * DecodeStoredValue parses the stored type code and rebuilds the value from the text. Booleans,
 * integers, floats and strings therefore come back as the same kind of value.
 */
#include "world/player/stored_value.h"

#include <cstdio>
#include <cstdlib>

#include "core/text_util.h"
#include "script/script_errors.h"

namespace {

std::string FloatText(SQFloat value) {
  char text[32];
  // 32 bytes is more than enough for any %.9g result: nine digits plus sign, point and a
  // three-digit exponent come to about 16 characters.
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}

// The type is stored as the decimal text of its enum code, which DecodeStoredValue reads back with
// LeadingInteger.
std::string TypeText(SQObjectType type) { return Int64ToText(static_cast<std::int64_t>(type), 10); }

}  // namespace

StoredValue EncodeStoredValue(const SquirrelObject& value) {
  const SQObjectType type = value.GetType();
  switch (type) {
    case OT_BOOL:
      return {TypeText(type), value.ToBool() ? "1" : "0"};
    case OT_INTEGER:
      return {TypeText(type), Int64ToText(value.ToInteger(), 10)};
    case OT_FLOAT:
      return {TypeText(type), FloatText(value.ToFloat())};
    case OT_STRING:
      return {TypeText(type), value.ToString() != nullptr ? value.ToString() : ""};
    default:
      return {TypeText(type), ScriptValueToString(value)};
  }
}

SquirrelObject DecodeStoredValue(const char* type, const char* text) {
  const char* value = text != nullptr ? text : "";
  // Any type code other than bool, float or string takes the default branch, OT_INTEGER included.
  // That branch reads the text's leading decimal as an integer.
  switch (static_cast<SQObjectType>(LeadingInteger(type != nullptr ? type : ""))) {
    case OT_BOOL:
      return SquirrelObject(LeadingDecimal(value) != 0);
    case OT_FLOAT:
      return SquirrelObject(static_cast<SQFloat>(std::strtod(value, nullptr)));
    case OT_STRING:
      return SquirrelObject(value);
    default:
      return SquirrelObject(static_cast<SQInteger>(LeadingDecimal(value)));
  }
}
