// The default error handlers: compile errors and uncaught runtime errors are
// reported through the VM's error function, the latter with the call stack
// and the locals of the innermost frames.
#include <string>
#include <vector>

#include "glue_support.h"
#include "sqstdlib.h"
#include "stdlib/error_report.h"

namespace sqe::stdlib {

namespace {

// Any type not listed here, null included, falls back to the null kind, which the report prints as
// "NULL".
ReportValueKind kind_of(SQObjectType type) {
  switch (type) {
    case OT_INTEGER: return ReportValueKind::integer;
    case OT_FLOAT: return ReportValueKind::floating;
    case OT_STRING: return ReportValueKind::string;
    case OT_BOOL: return ReportValueKind::boolean;
    case OT_TABLE: return ReportValueKind::table;
    case OT_ARRAY: return ReportValueKind::array;
    case OT_CLOSURE: return ReportValueKind::closure;
    case OT_NATIVECLOSURE: return ReportValueKind::native_closure;
    case OT_GENERATOR: return ReportValueKind::generator;
    case OT_USERDATA: return ReportValueKind::userdata;
    case OT_USERPOINTER: return ReportValueKind::userpointer;
    case OT_THREAD: return ReportValueKind::thread;
    case OT_CLASS: return ReportValueKind::class_object;
    case OT_INSTANCE: return ReportValueKind::instance;
    case OT_WEAKREF: return ReportValueKind::weakref;
    default: return ReportValueKind::null;
  }
}

// The value on top of the stack, as the report shows it.
ReportLocal local_on_top(HSQUIRRELVM v, const SQChar* name) {
  // Reads only the value at the top of the stack and leaves the stack unchanged; the caller pops
  // it. Only integer, float, string and bool values are copied; other kinds keep just their kind.
  ReportLocal local;
  local.name = name;
  local.kind = kind_of(sq_gettype(v, -1));
  switch (local.kind) {
    case ReportValueKind::integer: sq_getinteger(v, -1, &local.integer); break;
    case ReportValueKind::floating: sq_getfloat(v, -1, &local.floating); break;
    // string_arg yields an empty view if the value cannot be read as a string.
    case ReportValueKind::string: local.text = std::string(string_arg(v, -1)); break;
    case ReportValueKind::boolean: {
      SQBool b = SQFalse;
      sq_getbool(v, -1, &b);
      local.boolean = b != SQFalse;
      break;
    }
    default: break;
  }
  return local;
}

// The frames from `first_level` outwards; locals only for those the report
// lists.
std::vector<ReportFrame> collect_frames(HSQUIRRELVM v, SQInteger first_level) {
  std::vector<ReportFrame> frames;
  SQStackInfos si;
  // Walks outwards one level at a time until sq_stackinfos fails past the outermost frame.
  for (SQInteger level = first_level; SQ_SUCCEEDED(sq_stackinfos(v, level, &si)); ++level) {
    ReportFrame frame;
    frame.function = si.funcname ? si.funcname : "unknown";
    frame.source = si.source ? si.source : "unknown";
    frame.line = si.line;
    // Only levels below kReportLocalLevels get locals; starting from level 1, that means levels 1
    // to 9.
    if (static_cast<std::size_t>(level) < kReportLocalLevels) {
      const auto lv = static_cast<SQUnsignedInteger>(level);
      for (SQUnsignedInteger n = 0;; ++n) {
        // sq_getlocal pushes the local's value and returns its name, or returns null once the
        // frame has no more locals.
        const SQChar* name = sq_getlocal(v, lv, n);
        if (!name) break;
        frame.locals.push_back(local_on_top(v, name));
        // Pops the value sq_getlocal pushed, so the stack height is the same after the loop as
        // before it.
        sq_poptop(v);
      }
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

void compiler_error_handler(HSQUIRRELVM v, const SQChar* desc, const SQChar* source,
                            SQInteger line, SQInteger column) {
  SQPRINTFUNCTION print = sq_geterrorfunc(v);
  // With no error function set, the error is dropped silently.
  if (!print) return;
  const std::string report =
      compile_error_report(source ? source : "", line, column, desc ? desc : "");
  print(v, "%s", report.c_str());
}

// handler(this, error): level 0 is this native, level 1 the throwing frame.
SQInteger runtime_error_handler(HSQUIRRELVM v) {
  SQPRINTFUNCTION print = sq_geterrorfunc(v);
  if (!print) return 0;
  std::string message;
  // Stack index 1 holds this and index 2 the thrown value. Only a string gives a message; any
  // other value is reported as "unknown".
  const bool is_string = sq_gettop(v) >= 2 && sq_gettype(v, 2) == OT_STRING;
  if (is_string) message = std::string(string_arg(v, 2));
  const std::string report =
      runtime_error_report(is_string ? &message : nullptr, collect_frames(v, 1));
  print(v, "%s", report.c_str());
  return 0;
}

}  // namespace

}  // namespace sqe::stdlib

extern "C" void sqstd_seterrorhandlers(HSQUIRRELVM v) {
  using namespace sqe::stdlib;
  sq_setcompilererrorhandler(v, compiler_error_handler);
  // The handler gets no parameter check (0 parameters, null typemask); sq_seterrorhandler takes
  // the closure from the top of the stack.
  push_native(v, {"errorhandler", runtime_error_handler, 0, nullptr});
  sq_seterrorhandler(v);
}

extern "C" void sqstd_printcallstack(HSQUIRRELVM v) {
  using namespace sqe::stdlib;
  SQPRINTFUNCTION print = sq_geterrorfunc(v);
  if (!print) return;
  // Like the runtime handler, this starts at level 1, so level 0 is left out of the report.
  print(v, "%s", call_stack_report(collect_frames(v, 1)).c_str());
}
