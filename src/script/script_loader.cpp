/*
 * Finds a script name as a file or folder under the script root, falling back to the VM's "server"
 * or "client" folder, and hands files to LoadScriptFile, which compiles, may write a .cnut file,
 * runs and records the path. Two per-VM sets decide whether a load without force is skipped: the
 * VM record's loadedScripts holds loads that completed, and loadsUnderWay holds paths whose
 * LoadUnderWay guard is still alive, which is what ends require cycles. Folder loads recurse in a
 * case-insensitive sorted order and stop at the first nonzero result. The four script-side
 * functions registered at the end map onto LoadScript with force on or off.
 */
#include "script/script_loader.h"

#include "core/log.h"
#include "core/text_util.h"
#include "platform/console.h"
#include "script/binding/native_dispatch.h"
#include "script/binding/script_vm.h"
#include "script/binding/squirrel_error.h"
#include "script/vm_registry.h"

#include <sqstdlib.h>

#include <algorithm>
#include <exception>
#include <set>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char* const SOURCE_EXTENSION = ".nut";
const char* const COMPILED_EXTENSION = ".cnut";

// Paths whose load has begun and not yet ended, per VM: a require of one of
// them is a cycle and is skipped.
std::map<int, std::set<std::string>> loadsUnderWay;

// Missing, and also when the status cannot be read.
bool PathExists(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  // A type of none means the status could not be determined, so it counts as missing along with
  // not_found.
  return !error && status.type() != fs::file_type::not_found && status.type() != fs::file_type::none;
}

bool IsRegularFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

fs::path CompiledAlternative(fs::path path) {
  // Only an exact lowercase ".nut" is swapped: "a.nut" becomes "a.cnut", while "a.NUT" or a folder
  // name comes back unchanged.
  if (path.extension() == SOURCE_EXTENSION) path.replace_extension(COMPILED_EXTENSION);
  return path;
}

// The folder a VM falls back to for names the root does not hold.
const char* VMFolder(int vmId) {
  if (vmId == SERVER_VM_ID) return "server";
  if (vmId == CLIENT_VM_ID) return "client";
  // Other VM ids have no fallback folder, so LoadScript looks only at the root for them.
  return nullptr;
}

std::set<std::string>* LoadedScripts() {
  VMStruct* record = GetCurrentVMStruct();
  // Null when no VM record is current; then loads are neither checked against nor added to a
  // loaded set.
  return record ? &record->loadedScripts : nullptr;
}

// Marks a path as under way for its lifetime.
class LoadUnderWay {
 public:
  // Takes a reference to the current VM's set when constructed (creating the set if needed), so
  // the destructor erases from that same set.
  explicit LoadUnderWay(const std::string& key) : paths_(loadsUnderWay[GetCurrentVMId()]), key_(key) {
    // Only the guard that actually inserted the key removes it: with force, a nested load of the
    // same path finds the key present and leaves the removal to the outer guard.
    inserted_ = paths_.insert(key_).second;
  }
  ~LoadUnderWay() {
    if (inserted_) paths_.erase(key_);
  }
  LoadUnderWay(const LoadUnderWay&) = delete;
  LoadUnderWay& operator=(const LoadUnderWay&) = delete;

 private:
  std::set<std::string>& paths_;
  std::string key_;
  bool inserted_ = false;
};

bool IsUnderWay(const std::string& key) {
  auto it = loadsUnderWay.find(GetCurrentVMId());
  return it != loadsUnderWay.end() && it->second.count(key) != 0;
}

void WriteCompiledFile(const SquirrelObject& closure, fs::path target) {
  HSQUIRRELVM v = ScriptVM::GetVMPtr();
  if (!v) return;
  // The .cnut name comes from the requested path, not the compiled one, so compiling "a.nut"
  // writes "a.cnut" beside it.
  target.replace_extension(COMPILED_EXTENSION);
  const SQInteger top = sq_gettop(v);
  sq_pushobject(v, closure.GetObjectHandle());
  const SQRESULT written = sqstd_writeclosuretofile(v, target.string().c_str());
  // The stack is restored before the result is checked, so a failure leaves it as it was;
  // LoadScriptFile catches the throw.
  sq_settop(v, top);
  if (SQ_FAILED(written)) throw SquirrelError();
}

// Folder entries in a fixed order: by name without regard to case, then by
// the exact bytes.
std::vector<fs::path> SortedEntries(const fs::path& folder) {
  std::vector<fs::path> entries;
  // directory_iterator gives no fixed order; the sort below makes the order repeatable.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) entries.push_back(entry.path());
  std::sort(entries.begin(), entries.end(), [](const fs::path& a, const fs::path& b) {
    std::string left = a.filename().string();
    std::string right = b.filename().string();
    ToLowerInPlace(left);
    ToLowerInPlace(right);
    // "B.nut" and "a.nut" give "a.nut" first; "A.nut" and "a.nut" are equal when lowercased, so
    // the byte comparison puts "A.nut" first ('A' is 65, 'a' is 97).
    if (left != right) return left < right;
    return a.filename().string() < b.filename().string();
  });
  return entries;
}

// Load reruns a path; require skips one that is already loaded or still under way.
int ScriptLoad(const char* name) { return LoadScript(name, true); }
int ScriptRequire(const char* name) { return LoadScript(name, false); }

}  // namespace

int LoadScript(const std::string& name, bool force) {
  try {
    const fs::path& root = GetScriptRoot();
    fs::path primary = root / name;
    fs::path alternative = CompiledAlternative(primary);
    // The fallback folder is tried only when neither the name nor its .cnut form exists at the
    // root.
    if (!PathExists(primary) && !PathExists(alternative)) {
      if (const char* folder = VMFolder(GetCurrentVMId())) {
        primary = root / folder / name;
        alternative = CompiledAlternative(primary);
      }
    }
    if (PathExists(primary) || PathExists(alternative)) {
      // If either form is a regular file, the file loader gets the primary path and falls back to
      // .cnut itself; otherwise, as for a folder name, the folder loader runs.
      if (IsRegularFile(primary) || IsRegularFile(alternative)) {
        return LoadScriptFile(primary, SCRIPT_LOAD_RUN, force);
      }
      return LoadScriptFolder(primary, SCRIPT_LOAD_RUN, force);
    }
    WriteProgramLog("The specified script '" + primary.string() + "' (or binary equivalent) does not exist",
                    LOG_INFO, false);
    return 1;
  } catch (const std::exception&) {
    WriteProgramLog("An exception occurred while loading script: " + name, LOG_INFO, false);
    return 1;
  }
}

int LoadScriptFile(const fs::path& requested, int mode, bool force) {
  std::string extension = requested.extension().string();
  ToLowerInPlace(extension);
  // Compared lowercased, so "x.NUT" counts as source here; any other file is skipped with 0, which
  // lets folder loads pass over unrelated files.
  if (extension != SOURCE_EXTENSION && extension != COMPILED_EXTENSION) return 0;
  fs::path path = requested;
  // Outside compile-only mode a missing .nut falls back to its .cnut; compile-only mode keeps the
  // .nut path.
  if (mode != SCRIPT_LOAD_COMPILE && extension == SOURCE_EXTENSION && !PathExists(path)) {
    path.replace_extension(COMPILED_EXTENSION);
  }
  // The key is the path actually compiled, so a script is tracked under whichever of .nut or .cnut
  // was used.
  const std::string key = path.string();
  std::set<std::string>* loaded = LoadedScripts();
  // Without force, a recorded path or one still under way returns 0 without compiling, so scripts
  // that require each other stop instead of recursing.
  if (!force && ((loaded && loaded->count(key) != 0) || IsUnderWay(key))) return 0;
  LoadUnderWay underWay(key);
  try {
    SquirrelObject closure = ScriptVM::CompileScript(key.c_str());
    // A result that is not a closure is neither written nor run, yet its path is still recorded
    // below.
    if (closure.GetType() == OT_CLOSURE) {
      if (mode == SCRIPT_LOAD_COMPILE || mode == SCRIPT_LOAD_BOTH) WriteCompiledFile(closure, requested);
      if (mode == SCRIPT_LOAD_RUN || mode == SCRIPT_LOAD_BOTH) ScriptVM::RunScript(closure);
    }
  } catch (const SquirrelError& e) {
    WriteProgramLog("Error: Failure occurred during script compilation of " + key + ": " + e.desc(), LOG_INFO,
                    false);
    return 1;
  }
  // The record may have gone while the script ran (a script cannot end the VM,
  // but the lookup is cheap and keeps this safe).
  loaded = LoadedScripts();
  // Reached only after compiling (and running) without error; compile-only mode never records, so
  // a later require still runs the script.
  if (mode != SCRIPT_LOAD_COMPILE && loaded) loaded->insert(key);
  return 0;
}

int LoadScriptFolder(const fs::path& folder, int mode, bool force) {
  int result = 0;
  for (const fs::path& entry : SortedEntries(folder)) {
    // Checked at the start of each turn, so the first failure, even deep in a sub-folder, stops
    // the remaining entries.
    if (result != 0) break;
    try {
      std::error_code error;
      if (fs::is_directory(entry, error)) {
        result = LoadScriptFolder(entry, mode, force);
      } else {
        result = LoadScriptFile(entry, mode, force);
      }
    } catch (const std::exception& e) {
      // Covers filesystem errors from a sub-folder that cannot be read; the entry's path is logged
      // with the message.
      WriteProgramLog("Error: " + entry.string() + " " + e.what(), LOG_INFO, false);
      result = 1;
    }
  }
  return result;
}

int CompileScriptPath(const fs::path& path) {
  std::error_code error;
  // Forced, so files this VM has already loaded are still compiled.
  if (fs::is_directory(path, error)) return LoadScriptFolder(path, SCRIPT_LOAD_COMPILE, true);
  return LoadScriptFile(path, SCRIPT_LOAD_COMPILE, true);
}

int RunInitScript() {
  platform::WriteConsoleLine("Processing initialization script...");
  return LoadScript("init.nut", true);
}

void RegisterScriptLoadingFunctions() {
  // Each pair shares one native, because LoadScript chooses file or folder by what the name
  // resolves to; the Folder names act exactly like the Script names.
  RegisterGlobalNative(&ScriptLoad, "vokLoadScript");
  RegisterGlobalNative(&ScriptLoad, "vokLoadFolder");
  RegisterGlobalNative(&ScriptRequire, "vokRequireScript");
  RegisterGlobalNative(&ScriptRequire, "vokRequireFolder");
}
