/*
 * Converts integers to text in any radix from 2 to 36, stamps the current local time, reads
 * leading decimal integers with clamping, and does ASCII case folding, replacing and splitting on
 * std::string. The two radix conversions share FormatInRadix and hand back per-thread buffers.
 * FormatTimestamp is FormatLocalTime with a fixed format and size, and LeadingDecimal narrows
 * LeadingInteger.
 */
#include "core/text_util.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Writes value in radix into out (with room for 64 digits and a sign).
template <typename Unsigned>
void FormatInRadix(char* out, std::size_t size, bool negative, Unsigned magnitude, int radix) {
  char digits[72];
  std::size_t n = 0;
  if (radix < 2 || radix > 36) radix = 10;
  // Digits come out least significant first, so they are reversed on copy; the do-while gives "0"
  // for zero.
  do {
    const int d = static_cast<int>(magnitude % static_cast<Unsigned>(radix));
    digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
    magnitude /= static_cast<Unsigned>(radix);
  } while (magnitude != 0);
  std::size_t pos = 0;
  // Copying stops one short of size to leave room for the NUL, so the last digits are dropped
  // first.
  if (negative && pos + 1 < size) out[pos++] = '-';
  while (n > 0 && pos + 1 < size) out[pos++] = digits[--n];
  out[pos] = '\0';
}

std::tm LocalTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  return parts;
}

}  // namespace

// Radix 2 needs 33 characters for a 32-bit value and 65 for a 64-bit one, so
// the buffers are sized for that rather than for decimal text.
const char* LongToText(std::int32_t value, int radix) {
  thread_local char buffer[40];
  // Only radix 10 gets a sign; other radixes print the two's-complement bits, so -1 in radix 16 is
  // "ffffffff".
  const bool negative = value < 0 && radix == 10;
  // Negating in unsigned arithmetic covers INT32_MIN: -2147483648 becomes 2147483648u without
  // signed overflow.
  const std::uint32_t magnitude =
      negative ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  FormatInRadix(buffer, sizeof buffer, negative, magnitude, radix);
  return buffer;
}

const char* Int64ToText(std::int64_t value, int radix) {
  thread_local char buffer[72];
  const bool negative = value < 0 && radix == 10;
  const std::uint64_t magnitude =
      negative ? 0u - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  FormatInRadix(buffer, sizeof buffer, negative, magnitude, radix);
  return buffer;
}

void FormatTimestamp(char* buffer) {
  FormatLocalTime(buffer, "%Y-%m-%d %H:%M:%S", TIMESTAMP_BUFFER_SIZE);
}

void FormatLocalTime(char* buffer, const char* format, std::size_t size) {
  if (size == 0) return;
  // On overflow strftime returns 0 and the buffer's contents are undefined, so the buffer is
  // emptied in that case.
  const std::tm parts = LocalTimeNow();
  // The format comes from the server's own code, never from outside input.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  if (std::strftime(buffer, size, format, &parts) == 0) buffer[0] = '\0';
#pragma GCC diagnostic pop
}

std::int64_t LeadingInteger(const char* text) {
  if (text == nullptr) return 0;
  return static_cast<std::int64_t>(std::strtoll(text, nullptr, 10));  // saturates, sets errno
}

int LeadingDecimal(const char* text) {
  const std::int64_t value = LeadingInteger(text);
  // strtoll already saturates at the 64-bit limits; this clamps again to int, so "9999999999"
  // gives INT_MAX.
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

void ToLowerInPlace(std::string& text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

void ToUpperInPlace(std::string& text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

int ReplaceAll(std::string& text, const std::string& search, const std::string& replacement) {
  if (search.empty()) return -1;
  std::size_t position = 0;
  while ((position = text.find(search, position)) != std::string::npos) {
    text.replace(position, search.size(), replacement);
    // Scanning resumes after the inserted text, so a replacement that contains search is not
    // replaced again: "a" to "aa" turns "aa" into "aaaa".
    position += replacement.size();
  }
  return -1;
}

void SplitString(std::vector<std::string>& pieces, const std::string& text,
                 const std::string& delimiter) {
  if (text.empty() || delimiter.empty()) return;
  std::size_t start = 0;
  for (;;) {
    const std::size_t found = text.find(delimiter, start);
    if (found == std::string::npos) {
      pieces.push_back(text.substr(start));
      return;
    }
    // Adjacent delimiters give empty pieces and a trailing one gives an empty last piece: "a,,b,"
    // split by "," gives "a", "", "b", "".
    pieces.push_back(text.substr(start, found - start));
    start = found + delimiter.size();
  }
}

const char* StringEnd(const char* text) { return text != nullptr ? text + std::strlen(text) : nullptr; }

const char* StringPastEnd(const char* text) { return text != nullptr ? StringEnd(text) + 1 : nullptr; }
