// Number, time and text helpers shared by native code.
//
// LongToText and Int64ToText hand back text in a per-thread result buffer that
// the next call on the same thread overwrites; copy it before calling again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The integer in the given radix (2..36), with a minus sign for negative values.
const char* LongToText(std::int32_t value, int radix);
const char* Int64ToText(std::int64_t value, int radix);

// The local time now as "%Y-%m-%d %H:%M:%S" into a buffer of at least 32 bytes.
void FormatTimestamp(char* buffer);
constexpr std::size_t TIMESTAMP_BUFFER_SIZE = 32;

// The local time now in a strftime format; the buffer always ends in a NUL.
void FormatLocalTime(char* buffer, const char* format, std::size_t size)
    __attribute__((format(strftime, 2, 0)));

// The leading decimal integer of text (blanks, optional sign, digits); 0 when
// text is null or has none. "010" is 10 and "0x10" is 0. Saturates at the
// type's range. Settings values and database cells are read through these.
std::int64_t LeadingInteger(const char* text);
int LeadingDecimal(const char* text);

bool EqualsIgnoreCase(const std::string& a, const std::string& b);
void ToLowerInPlace(std::string& text);
void ToUpperInPlace(std::string& text);

// Replaces every occurrence of search (not empty), scanning on after each
// inserted replacement. Returns -1, as its callers expect.
int ReplaceAll(std::string& text, const std::string& search, const std::string& replacement);

// Appends the pieces of text between delimiters; nothing for an empty text or
// delimiter. Adjacent delimiters give empty pieces.
void SplitString(std::vector<std::string>& pieces, const std::string& text,
                 const std::string& delimiter);

// The position of text's terminating NUL, and the position just after it;
// null for a null text.
const char* StringEnd(const char* text);
const char* StringPastEnd(const char* text);
