// What loadfile/dofile/sqstd_loadfile do with a file's bytes before compiling:
// tell compiled closures (they start with the stream tag 0xFAFA) from source,
// and turn source with a byte-order mark into plain 8-bit text (a UTF-8 BOM is
// dropped, UTF-16 LE/BE text is re-encoded as UTF-8). Pure functions apart
// from read_script_file.
#pragma once

#include <string>

namespace sqe::stdlib {

enum class ScriptFileKind { compiled, source };

struct ScriptFileContent {
  ScriptFileKind kind = ScriptFileKind::source;
  std::string bytes;  // compiled: the whole file, tag included; source: the text
};

// Script-visible message when a script file cannot be read.
extern const char* const kCannotOpenTheFile;  // "cannot open the file"

// Reads the whole file; false when it cannot be opened or read, or when the
// path holds a zero byte.
bool read_script_file(const std::string& path, std::string* bytes);

// Classifies and decodes the bytes. Files shorter than two bytes are source.
// In UTF-16 text, an unpaired surrogate becomes U+FFFD and an odd last byte is
// dropped.
ScriptFileContent decode_script_file(std::string bytes);

}  // namespace sqe::stdlib
