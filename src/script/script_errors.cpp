/*
 * Installs the VM's compile-error, runtime-error and print handlers, and routes failed calls of
 * named script functions to one log form. InstallScriptHandlers attaches OnCompileError, a guarded
 * OnRuntimeError closure and ScriptPrint to a VM. The two error handlers keep their latest message
 * in file-local strings, which GetLastCompileError and GetLastRuntimeError return.
 * CallScriptFunctionWithClock and CallOnShutdown catch SquirrelError and pass it to
 * LogScriptCallFailure. The value helpers push onto the VM stack and put its top back before
 * returning, so a caller's stack indexes stay valid.
 */
#include "script/script_errors.h"

#include "core/log.h"
#include "script/binding/native_guard.h"
#include "script/binding/script_function.h"
#include "script/binding/script_vm.h"
#include "script/binding/squirrel_error.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

// Each report overwrites these, and nothing here clears them, so they hold only the most recent
// error of each kind.
std::string lastCompileError;
std::string lastRuntimeError;

// Set during static initialisation, so the default clock counts from when this library's statics
// were set up, not from VM start.
const std::chrono::steady_clock::time_point loadTime = std::chrono::steady_clock::now();

double SecondsSinceLoad() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - loadTime).count();
}

// SetScriptClock turns a null argument back into SecondsSinceLoad, so this pointer is never null
// when called.
double (*scriptClock)() = &SecondsSinceLoad;

}  // namespace

void ScriptPrint(HSQUIRRELVM, const SQChar* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  // Flushed on every call so script output keeps its place among other console writes even when
  // stdout is buffered.
  std::fflush(stdout);
}

void OnCompileError(HSQUIRRELVM, const SQChar* description, const SQChar* source, SQInteger line,
                    SQInteger column) {
  // Called from inside the compiler, which passes no C++ exception on: a
  // report that cannot be made is dropped.
  try {
    std::string text = "Error \"";
    text += description ? description : "";
    text += "\" occurred in\n";
    text += source ? source : "";
    text += " line " + std::to_string(line) + " column " + std::to_string(column);
    lastCompileError = text;
    WriteProgramLog(text, LOG_INFO, false);
  } catch (...) {
  }
}

SQInteger OnRuntimeError(HSQUIRRELVM v) {
  SQPRINTFUNCTION print = sq_getprintfunc(v);
  // The error value is slot 2 (slot 1 is `this`).
  if (!print || sq_gettop(v) < 2) return 0;
  // The header is printed even when slot 2 is not a string, so a non-string error still gets a
  // header and a call stack, just no message or record.
  print(v, "%s", "\nSCRIPT ERROR\n");
  const SQChar* text = nullptr;
  if (sq_gettype(v, 2) == OT_STRING && SQ_SUCCEEDED(sq_getstring(v, 2, &text)) && text) {
    WriteProgramLog(text, LOG_INFO, false);
    lastRuntimeError = text;
  }
  PrintCallStack(v);
  return 0;
}

void PrintCallStack(HSQUIRRELVM v) {
  SQStackInfos info;
  // Starts at level 1, past the function now running (the handler, when called from
  // OnRuntimeError), and ends at the first level sq_stackinfos cannot describe.
  for (SQInteger level = 1; SQ_SUCCEEDED(sq_stackinfos(v, level, &info)); ++level) {
    std::string line = "*FUNCTION [";
    line += info.funcname ? info.funcname : "unknown";
    line += "()] ";
    line += info.source ? info.source : "unknown";
    line += " line [" + std::to_string(info.line) + "]";
    WriteProgramLog(line, LOG_INFO, false);
  }
}

void InstallScriptHandlers(HSQUIRRELVM v) {
  sq_setcompilererrorhandler(v, &OnCompileError);
  // sq_seterrorhandler takes the handler from the stack top, so the push must come directly before
  // it.
  PushGuardedClosure(v, &OnRuntimeError);
  sq_seterrorhandler(v);
  sq_setprintfunc(v, &ScriptPrint, &ScriptPrint);
}

void LogScriptCallFailure(const std::string& name, const char* description) {
  WriteProgramLog("Error: Call to script function " + name + "() failed: " + (description ? description : ""),
                  LOG_INFO, false);
}

int CallScriptFunctionWithClock(const std::string& name) {
  // An empty name counts as success and the VM is not touched.
  if (name.empty()) return 0;
  try {
    SquirrelFunction<void> function(name.c_str());
    // The clock is narrowed to float, which keeps about seven significant digits: 3600.125 seconds
    // passes exactly, but after long uptimes the fractional part is rounded.
    function(static_cast<float>(scriptClock()));
  } catch (const SquirrelError& e) {
    LogScriptCallFailure(name, e.desc());
    return 1;
  }
  return 0;
}

void SetScriptClock(double (*secondsSinceStart)()) {
  scriptClock = secondsSinceStart ? secondsSinceStart : &SecondsSinceLoad;
}

void CallOnShutdown() {
  try {
    SquirrelFunction<void> function("onShutdown");
    function();
  } catch (const SquirrelError& e) {
    LogScriptCallFailure("onShutdown", e.desc());
  }
}

std::string ScriptValueToString(const SquirrelObject& value) {
  HSQUIRRELVM v = ScriptVM::GetVMPtr();
  if (!v) return "";
  // Saving the top lets one sq_settop drop both the pushed value and the tostring result, whether
  // or not the conversion worked.
  const SQInteger top = sq_gettop(v);
  sq_pushobject(v, value.GetObjectHandle());
  std::string text;
  const SQChar* converted = nullptr;
  if (SQ_SUCCEEDED(sq_tostring(v, -1)) && SQ_SUCCEEDED(sq_getstring(v, -1, &converted)) && converted) {
    // Copies sq_getsize bytes instead of stopping at the first zero byte, so a string holding
    // embedded zeros comes through whole.
    text.assign(converted, static_cast<std::size_t>(sq_getsize(v, -1)));
  } else {
    // Clears the VM's last error after a failed conversion; the caller just gets empty text.
    sq_reseterror(v);
  }
  sq_settop(v, top);
  return text;
}

std::string ScriptTypeName(SQObjectType type) {
  switch (type) {
    case OT_NULL: return "null";
    case OT_INTEGER: return "integer";
    case OT_FLOAT: return "float";
    case OT_BOOL: return "bool";
    case OT_STRING: return "string";
    case OT_TABLE: return "table";
    case OT_ARRAY: return "array";
    case OT_USERDATA:
    case OT_USERPOINTER: return "userdata";
    case OT_CLOSURE:
    case OT_NATIVECLOSURE:
    case OT_FUNCPROTO: return "function";
    case OT_GENERATOR: return "generator";
    case OT_THREAD: return "thread";
    case OT_CLASS: return "class";
    case OT_INSTANCE: return "instance";
    case OT_WEAKREF: return "weakref";
    case OT_OUTER: return "outer";
  }
  // Reached only for a type value outside the listed cases.
  return "";
}

std::string ScriptTypeName(const SquirrelObject& value) { return ScriptTypeName(value.GetType()); }

std::vector<std::pair<SquirrelObject, SquirrelObject>> CollectSlots(SquirrelObject container) {
  std::vector<std::pair<SquirrelObject, SquirrelObject>> slots;
  SquirrelObject key;
  SquirrelObject value;
  // When iteration cannot start, the result is an empty vector.
  if (container.StartIteration()) {
    while (container.NextSlot(key, value)) slots.emplace_back(key, value);
    container.EndIteration();
  }
  return slots;
}

void PrintTable(SquirrelObject table) {
  const std::string dashes(39, '-');
  std::printf("%s\n", dashes.c_str());
  for (const auto& slot : CollectSlots(table)) {
    std::printf("Key:   %s\n", ScriptValueToString(slot.first).c_str());
    std::printf("Value: %s\n", ScriptValueToString(slot.second).c_str());
  }
  std::printf("%s\n", dashes.c_str());
}

void PrintArguments(HSQUIRRELVM v) {
  const SQInteger count = sq_gettop(v);
  for (SQInteger i = 1; i <= count; ++i) {
    // Entries are joined by ", " and no newline ends the line.
    std::printf("%sarg %d is %s", i > 1 ? ", " : "", static_cast<int>(i),
                ScriptTypeName(sq_gettype(v, i)).c_str());
  }
}

// The returned references stay valid, but their contents change with the next error.
const std::string& GetLastCompileError() { return lastCompileError; }
const std::string& GetLastRuntimeError() { return lastRuntimeError; }
