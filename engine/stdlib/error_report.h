// The texts printed by the default error handlers (sqstd_seterrorhandlers):
// the compiler error line and the runtime report (message, call stack, locals).
// The glue collects the frames and locals from the VM and prints the result
// through the VM's error function. Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sqe::stdlib {

// "<source> line = (<line>) column = (<column>) : error <message>\n"
std::string compile_error_report(const std::string& source, std::int64_t line, std::int64_t column,
                                 const std::string& message);

// The kinds of value a local can hold, as far as the report shows them.
enum class ReportValueKind {
  null,
  integer,
  floating,
  string,
  boolean,
  table,
  array,
  closure,
  native_closure,
  generator,
  userdata,
  userpointer,
  thread,
  class_object,
  instance,
  weakref
};

struct ReportLocal {
  std::string name;
  ReportValueKind kind = ReportValueKind::null;
  std::int32_t integer = 0;  // kind integer
  float floating = 0;        // kind floating
  bool boolean = false;      // kind boolean
  std::string text;          // kind string
};

struct ReportFrame {
  std::string function;  // shown as "<function>()"
  std::string source;    // "NATIVE" for a native frame
  std::int64_t line = -1;
  std::vector<ReportLocal> locals;  // in the VM's local order; empty past kReportLocalLevels
};

// Locals are listed for the stack levels below this one. Level 0 is the
// native that makes the report (the error handler), so its callers' locals
// are listed for nine frames.
constexpr std::size_t kReportLocalLevels = 10;

// "\nAN ERROR HAS OCCURED [<message>]\n" ("[unknown]" when message is null),
// "\nCALLSTACK\n" and one "*FUNCTION [f()] source line [n]\n" per frame
// (innermost first), then "\nLOCALS\n" and "[name] value\n" for the locals of
// every frame.
std::string runtime_error_report(const std::string* message,
                                 const std::vector<ReportFrame>& frames);

// The report without its first line: "\nCALLSTACK\n"... (sqstd_printcallstack).
std::string call_stack_report(const std::vector<ReportFrame>& frames);

}  // namespace sqe::stdlib
