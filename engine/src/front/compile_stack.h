// The native stack the compiler runs on.
//
// The parser, the resolver and the code generator recurse once per nesting
// level of the script, and a script may nest up to kMaxNesting levels (ast.h):
// far more than an ordinary thread's stack holds, under the sanitizers above
// all. So compiling runs on a thread of its own whose stack is sized for that
// bound (the pages are only committed as deep input touches them).
//
// Threads: RunOnCompileStack starts that thread, runs `work` on it and waits
// for it to end. The thread owns nothing: while it runs, the caller is blocked
// and `work` uses the caller's objects as the caller would. Called from that
// thread (a compile inside a compile), it runs `work` directly.
#pragma once

#include "ast.h"

#include <cstddef>
#include <functional>
#include <new>

namespace vok::engine::front {

// Stack of the compile thread: enough for kMaxNesting levels of the deepest
// recursion any phase makes, sanitizer builds included.
inline constexpr std::size_t kCompileStackBytes = std::size_t{256} << 20;

// Runs `work` on the compile stack. An exception `work` throws is rethrown
// here. Returns false, without running `work`, when the thread cannot be
// started (the system is out of memory or threads).
bool RunOnCompileStack(const std::function<void()>& work);

// One phase of the front end on the compile stack: `step` throws `Failure`
// (holding a CompileError `error`) to stop. Returns false with `error` set
// then; throws std::bad_alloc when the thread cannot be started.
template <class Failure, class Step>
bool RunCompileStep(Step&& step, CompileError& error) {
  bool ok = false;
  bool ran = RunOnCompileStack([&] {
    try {
      step();
      ok = true;
    } catch (Failure& failure) {
      error = std::move(failure.error);
    }
  });
  if (!ran) throw std::bad_alloc();
  return ok;
}

}  // namespace vok::engine::front
