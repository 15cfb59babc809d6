/*
 * Builds the texts that the default error handlers print, from frames and locals already
 * collected, with no VM access. compile_error_report formats a single line, runtime_error_report
 * puts a message header in front of call_stack_report, and call_stack_report lists every frame and
 * then the locals of all frames under one heading. shown_value renders each local, and kind_name
 * supplies the text for kinds that carry no value.
 */
#include "error_report.h"

#include <cstdio>

namespace sqe::stdlib {

namespace {

// Names only the kinds that hold no stored value; the four value kinds give an empty string
// because shown_value prints them itself.
const char* kind_name(ReportValueKind kind) {
  switch (kind) {
    case ReportValueKind::table: return "TABLE";
    case ReportValueKind::array: return "ARRAY";
    case ReportValueKind::closure: return "CLOSURE";
    case ReportValueKind::native_closure: return "NATIVECLOSURE";
    case ReportValueKind::generator: return "GENERATOR";
    case ReportValueKind::userdata: return "USERDATA";
    case ReportValueKind::userpointer: return "USERPOINTER";
    case ReportValueKind::thread: return "THREAD";
    case ReportValueKind::class_object: return "CLASS";
    case ReportValueKind::instance: return "INSTANCE";
    case ReportValueKind::weakref: return "WEAKREF";
    case ReportValueKind::null: return "NULL";
    case ReportValueKind::integer:
    case ReportValueKind::floating:
    case ReportValueKind::string:
    case ReportValueKind::boolean: break;
  }
  return "";
}

std::string shown_value(const ReportLocal& local) {
  char number[64];
  switch (local.kind) {
    case ReportValueKind::integer:
      // The integer is narrowed to int for %d. A float is widened to double, so 0.1f prints as
      // 0.10000000149012 under %.14g. Either text fits in 64 bytes.
      std::snprintf(number, sizeof number, "%d", static_cast<int>(local.integer));
      return number;
    case ReportValueKind::floating:
      std::snprintf(number, sizeof number, "%.14g", static_cast<double>(local.floating));
      return number;
    // The text is quoted but not escaped, so a quote inside the string appears as it is.
    case ReportValueKind::string: return "\"" + local.text + "\"";
    case ReportValueKind::boolean: return local.boolean ? "true" : "false";
    default: return kind_name(local.kind);
  }
}

}  // namespace

std::string compile_error_report(const std::string& source, std::int64_t line, std::int64_t column,
                                 const std::string& message) {
  return source + " line = (" + std::to_string(line) + ") column = (" + std::to_string(column) +
         ") : error " + message + "\n";
}

std::string runtime_error_report(const std::string* message,
                                 const std::vector<ReportFrame>& frames) {
  return "\nAN ERROR HAS OCCURED [" + (message ? *message : "unknown") + "]\n" +
         call_stack_report(frames);
}

std::string call_stack_report(const std::vector<ReportFrame>& frames) {
  std::string out = "\nCALLSTACK\n";
  for (const ReportFrame& frame : frames) {
    out += "*FUNCTION [" + frame.function + "()] " + frame.source + " line [" +
           std::to_string(frame.line) + "]\n";
  }
  // Locals come after all the frame lines, with no marker of the frame each local belongs to.
  out += "\nLOCALS\n";
  for (const ReportFrame& frame : frames) {
    for (const ReportLocal& local : frame.locals) {
      out += "[" + local.name + "] " + shown_value(local) + "\n";
    }
  }
  return out;
}

}  // namespace sqe::stdlib
