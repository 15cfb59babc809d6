// A script's error caught by its own `try` and a thread's suspend and wakeup
// are values the interpreter passes back: none of them may throw a C++
// exception (which costs microseconds to unwind).
#include <gtest/gtest.h>

#include <string>

#include "engine/last_error.h"
#include "sqapi.h"
#include "support/throw_counter.h"

namespace {

SQInteger host_fails(HSQUIRRELVM v) { return sq_throwerror(v, "host says no"); }

class Unwind : public ::testing::Test {
 protected:
  void SetUp() override {
    v = sq_open(64);
    sq_pushroottable(v);
    sq_pushstring(v, "host_fails", -1);
    sq_newclosure(v, host_fails, 0);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
  }
  void TearDown() override { sq_close(v); }
  // Compiles the script, then counts the C++ throws while it runs; the
  // script returns a string that says what it saw.
  std::size_t throws_running(const char *src, std::string &result) {
    EXPECT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, src, -1, "unwind", SQTrue))) << LastErrorText(v);
    sq_pushroottable(v);
    const std::size_t before = testsupport::ThrownSoFar();
    const bool ok = SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQTrue));
    const std::size_t counted = testsupport::ThrownSoFar() - before;
    EXPECT_TRUE(ok) << LastErrorText(v);
    const SQChar *text = "";
    if (ok && sq_gettype(v, -1) == OT_STRING) sq_getstring(v, -1, &text);
    result = text;
    sq_settop(v, 0);
    return counted;
  }
  HSQUIRRELVM v = nullptr;
};

TEST_F(Unwind, CaughtErrorsAndThreadSwitchesThrowNoNativeException) {
  struct Case {
    const char *what;
    const char *script;
    const char *result;
  } cases[] = {
      {"throw caught in the same function",
       "local n = 0; for (local i = 0; i < 50; i++) try { throw i; } catch (e) { n += e; } return n + \"\";", "1225"},
      {"throw caught two calls up",
       "function f(i) { if (i > 0) return f(i - 1); throw \"deep\"; }\n"
       "local s = \"\"; try { f(3); } catch (e) { s = e; } return s;",
       "deep"},
      {"host native error caught",
       "local s = \"\"; try { host_fails(); } catch (e) { s = e; } return s;", "host says no"},
      {"library native error caught",
       "local s = \"\"; try { [].pop(); } catch (e) { s = e; } return s;", "empty array"},
      {"error raised in a generator, caught by its resumer",
       "function g() { yield 1; throw \"gen\"; }\n"
       "local it = g(), s = \"\"; try { resume it; resume it; } catch (e) { s = e; } return s;",
       "gen"},
      {"suspend and wakeup of a thread",
       "local t = newthread(function(k) { local sum = 0; while (true) { sum += k; k = suspend(sum); } });\n"
       "local last = t.call(1); for (local i = 0; i < 20; i++) last = t.wakeup(1); return last + \"\";",
       "21"},
      {"suspend inside a generator the thread iterates",
       "local t = newthread(function() {\n"
       "  local g = (function() { for (local i = 0; i < 3; i++) { suspend(i); yield i; } })();\n"
       "  local n = 0; foreach (x in g) n += x; return n; });\n"
       "local r = t.call(); while (t.getstatus() == \"suspended\") r = t.wakeup(); return r + \"\";",
       "3"},
      {"error thrown in a thread, caught there after a wakeup",
       "local t = newthread(function() { try { suspend(0); throw \"in thread\"; } catch (e) { return e; } });\n"
       "t.call(); return t.wakeup();",
       "in thread"},
  };
  for (const Case &c : cases) {
    std::string result;
    EXPECT_EQ(throws_running(c.script, result), 0u) << c.what;
    EXPECT_EQ(result, c.result) << c.what;
  }
}

// A native `suspend` reached through a call the loop makes for a metamethod
// or a native constructor has a native caller waiting for its result: it is
// refused with an error the thread's own `try` catches, and the thread runs
// on to its end. A `_call` the loop runs itself may suspend.
TEST_F(Unwind, SuspendThroughAMetamethodOrNativeConstructorIsACaughtError) {
  struct Case {
    const char *what;
    const char *body;  // a thread's function body: returns what the thread returns
    const char *result;
  } cases[] = {
      {"_add", "local t = {}; t.setdelegate({ _add = suspend }); try { local x = t + 1; } catch (e) { s = e; } return 7;",
       "cannot suspend through native calls/metamethods; 7; idle; cannot wakeup a idle thread"},
      {"_get", "local t = {}; t.setdelegate({ _get = suspend }); try { local x = t.k; } catch (e) { s = e; } return 7;",
       "cannot suspend through native calls/metamethods; 7; idle; cannot wakeup a idle thread"},
      {"_cmp of an instance",
       "local C = class { }; C._cmp <- suspend; try { local x = C() < C(); } catch (e) { s = e; } return 7;",
       "cannot suspend through native calls/metamethods; 7; idle; cannot wakeup a idle thread"},
      {"native constructor",
       "local C = class { }; C.constructor <- suspend; try { C(1); } catch (e) { s = e; } return 7;",
       "cannot suspend through native calls/metamethods; 7; idle; cannot wakeup a idle thread"},
      {"_call, run by the loop", "local t = {}; t.setdelegate({ _call = suspend }); s = \"woke \" + t(3); return 7;",
       "woke 5; 3; suspended; 7"},
  };
  for (const Case &c : cases) {
    const std::string src = std::string("local s = \"\";\nlocal th = newthread(function() {") + c.body +
                            "});\n"
                            "local r = th.call() + \"; \" + th.getstatus() + \"; \";\n"
                            "try { r += th.wakeup(5); } catch (e) { r += e; }\n"
                            "return s + \"; \" + r;";
    ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, src.c_str(), -1, "suspend", SQTrue))) << LastErrorText(v);
    sq_pushroottable(v);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQTrue))) << c.what << ": " << LastErrorText(v);
    const SQChar *text = "";
    sq_getstring(v, -1, &text);
    EXPECT_EQ(std::string(text), c.result) << c.what;
    sq_settop(v, 0);
  }
}

}  // namespace
