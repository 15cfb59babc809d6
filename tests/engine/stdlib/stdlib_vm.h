// A VM with the five standard libraries and the default error handlers, whose
// print and error output is captured, for the library tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "engine/last_error.h"
#include "sqstdlib.h"

namespace sqe::stdlib::testing {

class StdlibVm {
 public:
  StdlibVm() : vm_(sq_open(1024)) {
    sq_setforeignptr(vm_, this);
    sq_setprintfunc(vm_, capture_print, capture_error);
    sqstd_seterrorhandlers(vm_);
    sq_pushroottable(vm_);
    EXPECT_EQ(sqstd_register_bloblib(vm_), SQ_OK);
    EXPECT_EQ(sqstd_register_iolib(vm_), SQ_OK);
    EXPECT_EQ(sqstd_register_systemlib(vm_), SQ_OK);
    EXPECT_EQ(sqstd_register_mathlib(vm_), SQ_OK);
    EXPECT_EQ(sqstd_register_stringlib(vm_), SQ_OK);
    sq_poptop(vm_);
  }
  ~StdlibVm() { sq_close(vm_); }
  StdlibVm(const StdlibVm&) = delete;
  StdlibVm& operator=(const StdlibVm&) = delete;

  HSQUIRRELVM vm() const { return vm_; }

  // Runs `source` with the root table as this and returns what it printed; an
  // uncaught error appends "error: <message>" (the handlers stay quiet: the
  // call does not raise).
  std::string run(const std::string& source) {
    output_.clear();
    const SQInteger top = sq_gettop(vm_);
    if (SQ_FAILED(sq_compilebuffer(vm_, source.data(), static_cast<SQInteger>(source.size()),
                                   "test", SQFalse))) {
      output_ += "compile error: " + last_error();
    } else {
      sq_pushroottable(vm_);
      if (SQ_FAILED(sq_call(vm_, 1, SQFalse, SQFalse))) output_ += "error: " + last_error();
    }
    sq_settop(vm_, top);
    return output_;
  }

  // The last error as text ("" when it is not a string).
  std::string last_error() { return LastErrorText(vm_); }

  const std::string& errors() const { return errors_; }
  void clear_errors() { errors_.clear(); }

 private:
  static std::string format(const SQChar* fmt, va_list ap) {
    va_list copy;
    va_copy(copy, ap);
    const int size = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string text(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    std::vsnprintf(text.data(), text.size() + 1, fmt, ap);
    return text;
  }
  static StdlibVm* self(HSQUIRRELVM v) { return static_cast<StdlibVm*>(sq_getforeignptr(v)); }
  static void capture_print(HSQUIRRELVM v, const SQChar* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    self(v)->output_ += format(fmt, ap);
    va_end(ap);
  }
  static void capture_error(HSQUIRRELVM v, const SQChar* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    self(v)->errors_ += format(fmt, ap);
    va_end(ap);
  }

  HSQUIRRELVM vm_;
  std::string output_;
  std::string errors_;
};

// A script case: what the source prints (uncaught errors as "error: ...").
struct ScriptCase {
  const char* source;
  const char* expected;
};

inline void expect_cases(StdlibVm& vm, const ScriptCase* cases, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    EXPECT_EQ(vm.run(cases[i].source), cases[i].expected) << cases[i].source;
  }
}

// A private directory under /tmp, removed with its files afterwards.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/vok_stdlib_XXXXXX";
    const char* made = mkdtemp(pattern);
    EXPECT_NE(made, nullptr);
    if (made) path_ = made;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& bytes) const {
    std::FILE* f = std::fopen(file(name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }

 private:
  std::string path_;
};

}  // namespace sqe::stdlib::testing
