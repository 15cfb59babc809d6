#include "core/utility_script_api.h"

#include "core/clipboard.h"
#include "core/md5.h"
#include "core/path_pieces.h"
#include "script/binding/native_dispatch.h"
#include "script/binding/stack_args.h"

#include <cstdint>
#include <string>

namespace {

// Bit numbers wrap at 32, the width of the VM's integers. The work is done on
// unsigned values so that bit 31 is as ordinary as any other.
std::uint32_t BitMask(int bit) { return std::uint32_t{1} << (static_cast<std::uint32_t>(bit) & 31u); }
std::uint32_t Bits(int value) { return static_cast<std::uint32_t>(value); }
int AsInteger(std::uint32_t bits) { return static_cast<int>(bits); }

bool ScriptBitAllOn(int value, int mask) { return (Bits(value) & Bits(mask)) == Bits(mask); }
bool ScriptBitAnyOn(int value, int mask) { return (Bits(value) & Bits(mask)) != 0; }
int ScriptBitClear(int value, int bit) { return AsInteger(Bits(value) & ~BitMask(bit)); }
bool ScriptBitOn(int value, int bit) { return (Bits(value) & BitMask(bit)) != 0; }
int ScriptBitSet(int value, int bit) { return AsInteger(Bits(value) | BitMask(bit)); }
int ScriptBitToggle(int value, int bit) { return AsInteger(Bits(value) ^ BitMask(bit)); }
int ScriptBitToggleAll(int value) { return AsInteger(~Bits(value)); }

void ScriptCopyTextToClipboard(std::string text) { CopyTextToClipboard(text); }
const char* ScriptCopyTextFromClipboard() { return CopyTextFromClipboard().c_str(); }

// The string argument at position (1 is the receiver), or null when the call
// has none there or it is not a string.
const char* StringArgument(const StackArgs& args, SQInteger position) {
  return args.TypeAt(position) == OT_STRING ? args.StringAt(position) : nullptr;
}

// (path [, digest]): an existence test with the path alone, a digest check
// with both; false without a path or when either is not a string.
bool ScriptVerifyFile(HSQUIRRELVM v) {
  const StackArgs args(v);
  const char* path = StringArgument(args, 2);
  if (path == nullptr) return false;
  if (args.Count() < 3) return VerifyFile(path, std::string());
  const char* expected = StringArgument(args, 3);
  return expected != nullptr && VerifyFile(path, expected);
}

// Without a string argument the previous result is given again.
const char* ScriptAppendPathSeparator(HSQUIRRELVM v) {
  static std::string result;
  const StackArgs args(v);
  if (const char* path = StringArgument(args, 2)) {
    result = path;
    if (!result.empty() && result.back() != '/') result.push_back('/');
  }
  return result.c_str();
}

const char* ScriptGetFileName(std::string path) {
  static std::string result;
  result = PathFileName(path);
  return result.c_str();
}

const char* ScriptGetPath(std::string path) {
  static std::string result;
  result = PathParent(path);
  return result.c_str();
}

const char* ScriptGetExtension(std::string path) {
  static std::string result;
  result = PathExtension(path);
  return result.c_str();
}

}  // namespace

void RegisterUtilityScriptAPI() {
  RegisterGlobalNative(&ScriptBitAllOn, "vokBitAllOn");
  RegisterGlobalNative(&ScriptBitAnyOn, "vokBitAnyOn");
  RegisterGlobalNative(&ScriptBitClear, "vokBitClear");
  RegisterGlobalNative(&ScriptBitOn, "vokBitOn");
  RegisterGlobalNative(&ScriptBitSet, "vokBitSet");
  RegisterGlobalNative(&ScriptBitToggle, "vokBitToggle");
  RegisterGlobalNative(&ScriptBitToggleAll, "vokBitToggleAll");
  RegisterGlobalNative(&ScriptCopyTextToClipboard, "vokCopyTextToClipboard");
  RegisterGlobalNative(&ScriptCopyTextFromClipboard, "vokCopyTextFromClipboard");
  RegisterGlobalNative(&ScriptVerifyFile, "vokVerifyFile");
  RegisterGlobalNative(&ScriptAppendPathSeparator, "vokAppendPathSeparator");
  RegisterGlobalNative(&ScriptGetFileName, "vokGetFileName");
  RegisterGlobalNative(&ScriptGetPath, "vokGetPath");
  RegisterGlobalNative(&ScriptGetExtension, "vokGetExtension");
}
