// The system library: environment, shell commands, clocks, dates and file
// removal/renaming.

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <string>

#include "glue_support.h"
#include "sqstdlib.h"
#include "stdlib/system_util.h"

namespace sqe::stdlib {

namespace {

SQInteger system_getenv(HSQUIRRELVM v) {
  std::string name;
  const char* value = path_arg(v, 2, &name) ? std::getenv(name.c_str()) : nullptr;
  if (!value) return 0;
  sq_pushstring(v, value, -1);
  return 1;
}

// The command's exit status; a command that could not run, or was killed by
// a signal, gives the C library's raw result (-1 when no shell could start).
SQInteger system_system(HSQUIRRELVM v) {
  std::string command;
  if (!path_arg(v, 2, &command)) return sq_throwerror(v, "invalid command");
  // The raw wait status, as scripts expect it (exit code 3 gives 768).
  sq_pushinteger(v, std::system(command.c_str()));
  return 1;
}

SQInteger system_clock(HSQUIRRELVM v) {
  sq_pushfloat(v, static_cast<SQFloat>(static_cast<double>(std::clock()) / CLOCKS_PER_SEC));
  return 1;
}

SQInteger system_time(HSQUIRRELVM v) {
  sq_pushinteger(v, static_cast<SQInteger>(std::time(nullptr)));
  return 1;
}

bool add_field(HSQUIRRELVM v, const char* name, std::int32_t value) {
  sq_pushinteger(v, value);
  return add_slot(v, name);
}

// date([time [, format]]): format 'l' local time (default) or 'u' UTC.
SQInteger system_date(HSQUIRRELVM v) {
  SQInteger seconds = 0;
  std::int64_t when = std::time(nullptr);
  if (sq_gettop(v) >= 2 && SQ_SUCCEEDED(sq_getinteger(v, 2, &seconds))) when = seconds;
  SQInteger format = 'l';
  if (sq_gettop(v) >= 3) sq_getinteger(v, 3, &format);
  DateFields fields;
  if (!break_down_time(when, format, &fields)) return sq_throwerror(v, "invalid date format");
  sq_newtable(v);
  add_field(v, "sec", fields.sec);
  add_field(v, "min", fields.min);
  add_field(v, "hour", fields.hour);
  add_field(v, "day", fields.day);
  add_field(v, "month", fields.month);
  add_field(v, "year", fields.year);
  add_field(v, "wday", fields.wday);
  add_field(v, "yday", fields.yday);
  return 1;
}

SQInteger system_remove(HSQUIRRELVM v) {
  std::string path;
  if (!path_arg(v, 2, &path) || std::remove(path.c_str()) != 0) {
    return sq_throwerror(v, "remove() failed");
  }
  return 0;
}

SQInteger system_rename(HSQUIRRELVM v) {
  std::string from;
  std::string to;
  if (!path_arg(v, 2, &from) || !path_arg(v, 3, &to) ||
      std::rename(from.c_str(), to.c_str()) != 0) {
    return sq_throwerror(v, "rename() failed");
  }
  return 0;
}

const NativeEntry kSystemFunctions[] = {
    {"getenv", system_getenv, 2, ".s"},  {"system", system_system, 2, ".s"},
    {"clock", system_clock, 0, nullptr},  {"time", system_time, 1, nullptr},
    {"date", system_date, -1, ".nn"},    {"remove", system_remove, 2, ".s"},
    {"rename", system_rename, 3, ".ss"},
};

}  // namespace

}  // namespace sqe::stdlib

extern "C" SQRESULT sqstd_register_systemlib(HSQUIRRELVM v) {
  using namespace sqe::stdlib;
  if (!top_is_table(v)) return sq_throwerror(v, "table expected");
  const SQInteger top = sq_gettop(v);
  const bool ok = add_natives(v, kSystemFunctions, std::size(kSystemFunctions));
  sq_settop(v, top);
  return ok ? SQ_OK : SQ_ERROR;
}
