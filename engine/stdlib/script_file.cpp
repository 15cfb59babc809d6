/*
 * Reads a script file's bytes whole and sorts them into compiled closures or source text,
 * re-encoding UTF-16 source as UTF-8 and dropping a UTF-8 mark. decode_script_file tests the
 * leading bytes in a fixed order and hands UTF-16 text to utf16_to_utf8, which joins surrogate
 * pairs and emits each code point through append_utf8.
 */
#include "script_file.h"

#include <cstdint>
#include <cstdio>

namespace sqe::stdlib {

const char* const kCannotOpenTheFile = "cannot open the file";

namespace {

// Encodes one code point as 1 to 4 UTF-8 bytes chosen by its range; e.g. U+00E9 (233) is below
// 0x800, so it becomes 0xC0|3 = 0xC3 and 0x80|0x29 = 0xA9. Callers pass at most 0x10FFFF, the
// largest value a surrogate pair yields.
void append_utf8(std::uint32_t code, std::string* out) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

bool starts_with(const std::string& bytes, const char* prefix, std::size_t length) {
  return bytes.size() >= length && bytes.compare(0, length, prefix, length) == 0;
}

// UTF-16 text after its two-byte mark.
std::string utf16_to_utf8(const std::string& bytes, bool big_endian) {
  const auto unit_at = [&](std::size_t i) {
    const auto first = static_cast<unsigned char>(bytes[i]);
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    return static_cast<std::uint32_t>(big_endian ? (first << 8) | second : (second << 8) | first);
  };
  constexpr std::uint32_t kReplacement = 0xFFFD;
  std::string out;
  out.reserve(bytes.size());
  // Starts at 2 to skip the mark; the i + 1 bound stops before an odd trailing byte.
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
    const std::uint32_t unit = unit_at(i);
    // A high surrogate joins the next unit only when a full unit follows and it is a low
    // surrogate; e.g. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
      const std::uint32_t low = unit_at(i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        append_utf8(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), &out);
        // Skips the low surrogate just used; the loop's own += 2 then moves past it.
        i += 2;
        continue;
      }
    }
    append_utf8(unit >= 0xD800 && unit < 0xE000 ? kReplacement : unit, &out);
  }
  return out;
}

}  // namespace

bool read_script_file(const std::string& path, std::string* bytes) {
  if (path.find('\0') != std::string::npos) return false;  // would open a shorter path
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  // Cleared only after the open succeeds, so a failed open leaves *bytes as it was.
  bytes->clear();
  // Appends 64 KB chunks until fread returns 0, which happens at end of file and on an error
  // alike; ferror then tells the two apart, so a read that stops part way reports false.
  char chunk[64 * 1024];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes->append(chunk, got);
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  return ok;
}

ScriptFileContent decode_script_file(std::string bytes) {
  ScriptFileContent content;
  // The compiled tag is tested first, so such a file is never treated as text; a file of 0 or 1
  // bytes fails every prefix test and falls through to plain source.
  if (starts_with(bytes, "\xFA\xFA", 2)) {
    content.kind = ScriptFileKind::compiled;
    content.bytes = std::move(bytes);
  } else if (starts_with(bytes, "\xEF\xBB\xBF", 3)) {
    // Copies the text after the three-byte mark.
    content.bytes = bytes.substr(3);
  } else if (starts_with(bytes, "\xFF\xFE", 2)) {
    content.bytes = utf16_to_utf8(bytes, false);
  } else if (starts_with(bytes, "\xFE\xFF", 2)) {
    content.bytes = utf16_to_utf8(bytes, true);
  } else {
    content.bytes = std::move(bytes);
  }
  return content;
}

}  // namespace sqe::stdlib
