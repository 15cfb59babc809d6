// What a script author sees when something goes wrong, and where script
// output goes: the compiler and runtime error handlers the VM start installs,
// the call-stack report, the print function, the one log form for a failed
// call of a named script function, and value-to-text helpers.
//
// Reports go to the program log at level 0 (never forced onto the console);
// print output and "\nSCRIPT ERROR\n" go to standard output. Nothing here
// fails outward. Runs on the thread that owns the VM.
#pragma once

#include "script/binding/squirrel_object.h"

#include <sqapi.h>

#include <string>
#include <utility>
#include <vector>

// printf-style to standard output, adding nothing.
void ScriptPrint(HSQUIRRELVM v, const SQChar* format, ...) __attribute__((format(printf, 2, 3)));

// Logs 'Error "<description>" occurred in\n<source> line <l> column <c>' and
// keeps it as the last compile error.
void OnCompileError(HSQUIRRELVM v, const SQChar* description, const SQChar* source, SQInteger line,
                    SQInteger column);

// The runtime error handler (a native closure; the error value is slot 2).
SQInteger OnRuntimeError(HSQUIRRELVM v);

// One log line per call level, from the raiser outwards:
// "*FUNCTION [<name>()] <source> line [<line>]" ("unknown" for a missing name).
void PrintCallStack(HSQUIRRELVM v);

// Installs OnCompileError, OnRuntimeError and ScriptPrint (print and error
// function) on v, in that order.
void InstallScriptHandlers(HSQUIRRELVM v);

// Logs "Error: Call to script function <name>() failed: <description>".
void LogScriptCallFailure(const std::string& name, const char* description);

// Calls the root function name with the seconds since start (a float); its
// result is ignored. 0 ok (also for an empty name), 1 after a logged failure.
int CallScriptFunctionWithClock(const std::string& name);

// The clock CallScriptFunctionWithClock passes; by default the seconds since
// this library was loaded. Start-up points it at the server clock.
void SetScriptClock(double (*secondsSinceStart)());

// Calls the root function onShutdown(), logging a failure.
void CallOnShutdown();

// The value as the VM's tostring conversion gives it.
std::string ScriptValueToString(const SquirrelObject& value);
// "null", "integer", "float", "bool", "string", "table", "array", "userdata",
// "function", "generator", "thread", "class", "instance", "weakref", "outer".
std::string ScriptTypeName(const SquirrelObject& value);
std::string ScriptTypeName(SQObjectType type);

// The slots of a table or class, collected first so that the caller may use
// the VM stack (conversions, calls) while going through them.
std::vector<std::pair<SquirrelObject, SquirrelObject>> CollectSlots(SquirrelObject container);

// Console dumps for debugging.
void PrintTable(SquirrelObject table);
void PrintArguments(HSQUIRRELVM v);

const std::string& GetLastCompileError();
const std::string& GetLastRuntimeError();
