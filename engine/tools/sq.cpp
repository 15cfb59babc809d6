// sq: runs a script file with the engine (extra arguments arrive in the
// script's vargv), compiles scripts to .cnut files, or runs an interactive
// console when no script is given.
//
// Exit status: the script's integer result, 0 after a runtime error (reported
// on stderr), 254 after a compile error, 1 on bad usage or unreadable files.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sqapi.h"
#ifdef SQ_HAVE_STDLIB
#include "sqstdlib.h"
#endif

namespace {

// Print handler for the VM: the handle is ignored and the message is formatted straight to stdout.
// The format attribute lets the compiler check each caller's arguments.
__attribute__((format(printf, 2, 3))) void print_out(HSQUIRRELVM, const SQChar *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stdout, fmt, ap);
  va_end(ap);
}

__attribute__((format(printf, 2, 3))) void print_err(HSQUIRRELVM, const SQChar *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
}

#ifndef SQ_HAVE_STDLIB
// Local stand-ins for the standard error handlers until the standard library
// is linked in: same report format.
void compiler_error(HSQUIRRELVM v, const SQChar *desc, const SQChar *source, SQInteger line, SQInteger column) {
  SQPRINTFUNCTION pf = sq_geterrorfunc(v);
  // Reports through the VM's error print function, so nothing is printed when none is set.
  if (pf) pf(v, "%s line = (%d) column = (%d) : error %s\n", source, line, column, desc);
}

const char *type_label(SQObjectType t) {
  switch (t) {
    case OT_TABLE: return "TABLE";
    case OT_ARRAY: return "ARRAY";
    case OT_CLOSURE: return "CLOSURE";
    case OT_NATIVECLOSURE: return "NATIVECLOSURE";
    case OT_GENERATOR: return "GENERATOR";
    case OT_USERDATA: return "USERDATA";
    case OT_USERPOINTER: return "USERPOINTER";
    case OT_THREAD: return "THREAD";
    case OT_CLASS: return "CLASS";
    case OT_INSTANCE: return "INSTANCE";
    case OT_WEAKREF: return "WEAKREF";
    default: return "UNKNOWN";
  }
}

// Prints every frame from level 1 upward, then the locals of at most ten of those frames.
void print_callstack(HSQUIRRELVM v) {
  SQPRINTFUNCTION pf = sq_geterrorfunc(v);
  if (!pf) return;
  SQStackInfos si;
  pf(v, "\nCALLSTACK\n");
  for (SQInteger level = 1; SQ_SUCCEEDED(sq_stackinfos(v, level, &si)); ++level)
    pf(v, "*FUNCTION [%s()] %s line [%d]\n", si.funcname ? si.funcname : "unknown", si.source, si.line);
  pf(v, "\nLOCALS\n");
  for (SQInteger level = 1; level <= 10 && SQ_SUCCEEDED(sq_stackinfos(v, level, &si)); ++level) {
    for (SQUnsignedInteger seq = 0;; ++seq) {
      // sq_getlocal pushes the local's value and returns null past the last one. The value is read
      // at -1 and popped at the end of each pass, which keeps the stack balanced.
      const SQChar *name = sq_getlocal(v, static_cast<SQUnsignedInteger>(level), seq);
      if (!name) break;
      switch (sq_gettype(v, -1)) {
        case OT_NULL: pf(v, "[%s] NULL\n", name); break;
        case OT_INTEGER: {
          SQInteger i;
          sq_getinteger(v, -1, &i);
          pf(v, "[%s] %d\n", name, i);
          break;
        }
        case OT_FLOAT: {
          SQFloat f;
          sq_getfloat(v, -1, &f);
          pf(v, "[%s] %.14g\n", name, static_cast<double>(f));
          break;
        }
        case OT_STRING: {
          const SQChar *s;
          sq_getstring(v, -1, &s);
          pf(v, "[%s] \"%s\"\n", name, s);
          break;
        }
        case OT_BOOL: {
          SQBool b;
          sq_getbool(v, -1, &b);
          pf(v, "[%s] %s\n", name, b ? "true" : "false");
          break;
        }
        default: pf(v, "[%s] %s\n", name, type_label(sq_gettype(v, -1))); break;
      }
      sq_poptop(v);
    }
  }
}

SQInteger runtime_error(HSQUIRRELVM v) {
  SQPRINTFUNCTION pf = sq_geterrorfunc(v);
  if (!pf) return 0;
  const SQChar *msg = "unknown";
  // Slot 2 holds the error object; an error that is not a string prints as unknown.
  if (sq_gettop(v) >= 2 && sq_gettype(v, 2) == OT_STRING) sq_getstring(v, 2, &msg);
  pf(v, "\nAN ERROR HAS OCCURED [%s]\n", msg);
  print_callstack(v);
  return 0;
}

void install_error_handlers(HSQUIRRELVM v) {
  sq_setcompilererrorhandler(v, compiler_error);
  // The handler closure is pushed here and then taken from the top by sq_seterrorhandler.
  sq_newclosure(v, runtime_error, 0);
  sq_seterrorhandler(v);
}
#else
void install_error_handlers(HSQUIRRELVM v) { sqstd_seterrorhandlers(v); }
#endif

// Appends the whole file to out in 64 KiB chunks, stopping when fread returns 0.
[[maybe_unused]] bool read_file(const char *path, std::string &out) {
  FILE *f = std::fopen(path, "rb");
  if (!f) return false;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return true;
}

void register_libs(HSQUIRRELVM v) {
#ifdef SQ_HAVE_STDLIB
  // Each library registers into the table on top, here the root table, which is popped once all of
  // them are done.
  sq_pushroottable(v);
  sqstd_register_bloblib(v);
  sqstd_register_iolib(v);
  sqstd_register_systemlib(v);
  sqstd_register_mathlib(v);
  sqstd_register_stringlib(v);
  sq_pop(v, 1);
#else
  (void)v;
#endif
}

// Loads a script (source; compiled files once supported) and pushes its closure.
bool load_script(HSQUIRRELVM v, const char *path) {
#ifdef SQ_HAVE_STDLIB
  return SQ_SUCCEEDED(sqstd_loadfile(v, path, SQTrue));
#else
  std::string src;
  if (!read_file(path, src)) {
    sq_throwerror(v, "cannot open the file");
    return false;
  }
  // A file that starts with two 0xFA bytes is read as a compiled closure through sq_readclosure
  // instead of being compiled.
  if (src.size() >= 2 && static_cast<unsigned char>(src[0]) == 0xFA && static_cast<unsigned char>(src[1]) == 0xFA) {
    struct Cursor {
      const std::string *data;
      size_t pos;
    } cur{&src, 0};
    return SQ_SUCCEEDED(sq_readclosure(
        v,
        [](SQUserPointer up, void *out, SQInteger size) -> SQInteger {
          Cursor *c = static_cast<Cursor *>(up);
          // The reader hands out at most what remains, so a request past the end gets fewer bytes,
          // down to 0.
          size_t n = std::min(static_cast<size_t>(size), c->data->size() - c->pos);
          std::memcpy(out, c->data->data() + c->pos, n);
          c->pos += n;
          return static_cast<SQInteger>(n);
        },
        &cur));
  }
  // A leading UTF-8 byte order mark is skipped so the compiler never sees it.
  size_t skip = src.size() >= 3 && static_cast<unsigned char>(src[0]) == 0xEF &&
                        static_cast<unsigned char>(src[1]) == 0xBB && static_cast<unsigned char>(src[2]) == 0xBF
                    ? 3
                    : 0;
  return SQ_SUCCEEDED(sq_compilebuffer(v, src.data() + skip, static_cast<SQInteger>(src.size() - skip), path, SQTrue));
#endif
}

// A script that cannot be loaded, run or compiled alike: the compiler's
// handler has reported it on stderr; stdout gets the error too.
int load_failed(HSQUIRRELVM v) {
  const SQChar *msg = "unknown";
  // sq_getlasterror pushes the last error; one that is not a string is printed as unknown.
  sq_getlasterror(v);
  if (sq_gettype(v, -1) == OT_STRING) sq_getstring(v, -1, &msg);
  std::printf("Error [%s]\n", msg);
  return 254;
}

int run_script(HSQUIRRELVM v, const char *path, int argc, char **argv) {
  if (!load_script(v, path)) return load_failed(v);
  sq_pushroottable(v);
  // The stack holds the closure, the root table as `this`, then one string per extra argument,
  // hence 1 + argc parameters.
  for (int i = 0; i < argc; ++i) sq_pushstring(v, argv[i], -1);
  int status = 0;
  // A failed call leaves status 0 and pushes no result, so only the closure is popped below. A
  // script result of 3 gives exit status 3; any non-integer result gives 0.
  if (SQ_SUCCEEDED(sq_call(v, 1 + argc, SQTrue, SQTrue))) {
    if (sq_gettype(v, -1) == OT_INTEGER) {
      SQInteger r;
      sq_getinteger(v, -1, &r);
      status = r;
    }
    sq_poptop(v);
  }
  sq_poptop(v);
  return status;
}

int interactive(HSQUIRRELVM v) {
  std::printf("%s\n", SQUIRREL_VERSION);
  char line[4096];
  std::string buf;
  for (;;) {
    std::printf(buf.empty() ? "sq>" : "...");
    std::fflush(stdout);
    if (!std::fgets(line, sizeof line, stdin)) break;
    buf += line;
    // A line that ends with a backslash before its newline continues: those two characters become
    // a single newline, and more input is read before anything is compiled.
    if (buf.size() >= 2 && buf[buf.size() - 2] == '\\') {
      buf.erase(buf.size() - 2);
      buf += '\n';
      continue;
    }
    // Only an exact quit() line with nothing else buffered ends the console.
    if (buf == "quit()\n") break;
    if (SQ_SUCCEEDED(sq_compilebuffer(v, buf.data(), static_cast<SQInteger>(buf.size()), "interactive console", SQTrue))) {
      sq_pushroottable(v);
      // The call passes the root table as `this` and keeps no result; a newline is printed only
      // after a successful run.
      if (SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQTrue))) std::printf("\n");
      // Pops the compiled closure.
      sq_poptop(v);
    }
    // The buffer is cleared whether compiling succeeded or failed, so a bad entry is not carried
    // into the next one.
    buf.clear();
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  bool compile_only = false, debug = false;
  const char *output = "out.cnut";
  int i = 1;
  // Options end at the first argument that does not start with '-'; that argument is the script,
  // and everything after it goes to the script.
  for (; i < argc && argv[i][0] == '-'; ++i) {
    if (std::strcmp(argv[i], "-v") == 0) {
      std::printf("%s\n", SQUIRREL_VERSION);
      return 0;
    } else if (std::strcmp(argv[i], "-c") == 0) {
      compile_only = true;
    } else if (std::strcmp(argv[i], "-d") == 0) {
      debug = true;
    } else if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
      output = argv[++i];
    } else {
      std::fprintf(stderr, "usage: sq [-v] [-d] [-c [-o out.cnut]] [script.nut [args...]]\n");
      return 1;
    }
  }
  // The print functions are set before the error handlers because the local handlers write through
  // sq_geterrorfunc.
  HSQUIRRELVM v = sq_open(1024);
  sq_setprintfunc(v, print_out, print_err);
  if (debug) sq_enabledebuginfo(v, SQTrue);
  install_error_handlers(v);
  register_libs(v);
  int status;
  if (i >= argc) {
    status = interactive(v);
  } else if (compile_only) {
    status = 0;
    if (!load_script(v, argv[i])) {
      status = load_failed(v);
    } else {
      FILE *f = std::fopen(output, "wb");
      if (!f) {
        std::fprintf(stderr, "cannot open %s\n", output);
        status = 1;
      } else {
        // Serializes the closure that load_script left on top; the count fwrite returns serves as
        // the number of bytes written.
        SQRESULT r = sq_writeclosure(
            v, [](SQUserPointer up, const void *data, SQInteger size) -> SQInteger {
              return static_cast<SQInteger>(std::fwrite(data, 1, static_cast<size_t>(size), static_cast<FILE *>(up)));
            }, f);
        // The file is closed before the result is checked, so a failed write still leaves a
        // partial output file.
        std::fclose(f);
        if (SQ_FAILED(r)) {
          const SQChar *msg = "unknown";
          sq_getlasterror(v);
          if (sq_gettype(v, -1) == OT_STRING) sq_getstring(v, -1, &msg);
          std::fprintf(stderr, "%s\n", msg);
          status = 1;
        }
      }
    }
  } else {
    status = run_script(v, argv[i], argc - i - 1, argv + i + 1);
  }
  // Flushes the script's output before the VM is closed.
  std::fflush(stdout);
  sq_close(v);
  return status;
}
