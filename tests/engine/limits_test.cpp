// The bounds a host puts on a runaway script: the family's memory account
// and its cap, and a running call stopped from another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "engine/last_error.h"
#include "sqapi.h"

namespace {

std::string g_report;

SQInteger report_error(HSQUIRRELVM v) {
  const SQChar *text = "?";
  if (sq_gettype(v, 2) == OT_STRING) sq_getstring(v, 2, &text);
  SQStackInfos si;
  g_report = text;
  if (SQ_SUCCEEDED(sq_stackinfos(v, 1, &si))) g_report += std::string(" at ") + std::to_string(si.line);
  return 0;
}

class Limits : public ::testing::Test {
 protected:
  void SetUp() override {
    g_report.clear();
    v = sq_open(64);
    sq_newclosure(v, report_error, 0);
    sq_seterrorhandler(v);
  }
  void TearDown() override { sq_close(v); }
  std::string last_error() { return LastErrorText(v); }
  // Compiles and runs src (errors reported to the handler); true on success.
  bool run(const std::string &src) {
    const SQInteger top = sq_gettop(v);
    bool ok = SQ_SUCCEEDED(sq_compilebuffer(v, src.c_str(), -1, "t", SQTrue));
    if (ok) {
      sq_pushroottable(v);
      ok = SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQTrue));
    }
    sq_settop(v, top);
    return ok;
  }
  HSQUIRRELVM v = nullptr;
};

// Every kind of object a script makes, and what it owns; none leaves a global.
const char *const kEveryKind[] = {
    "local s = \"\"; for (local i = 0; i < 2000; i++) s += i;",
    "local t = {}; for (local i = 0; i < 5000; i++) t[i] <- i; for (local i = 0; i < 5000; i++) delete t[i];",
    "local a = []; for (local i = 0; i < 5000; i++) a.append([i]); a.resize(10); a.clear();",
    "local C = class { x = 1; y = null; }; local a = []; for (local i = 0; i < 1000; i++) a.append(C());",
    "local a = []; for (local i = 0; i < 1000; i++) { local j = i; a.append(@() j); }",
    "local function g(n) { for (local i = 0; i < n; i++) yield i; } local a = []; "
    "for (local i = 0; i < 500; i++) { local x = g(3); resume x; a.append(x); }",
    "local a = []; for (local i = 0; i < 200; i++) { local t = newthread(@(x) suspend(x)); t.call(i); a.append(t); }",
    "local a = []; for (local i = 0; i < 300; i++) { local t = {}; t.me <- t; a.append(t); } a = null;",
    "local a = []; for (local i = 0; i < 300; i++) a.append(compilestring(\"return \" + i));",
    "local a = [3, 1, 2]; for (local i = 0; i < 10; i++) { local b = clone a; b.sort(); a.extend(b); }",
    "local a = [1, 2]; local w = a.weakref(); local t = {x = w}; a = null;",
};

TEST_F(Limits, TheAccountComesBackWhenTheObjectsAreGone) {
  // Anything charged and not refunded (or the other way round) would make
  // the account drift, and a long-running host would hit its cap for nothing.
  ASSERT_TRUE(run("local warm = [1].map(@(x) x); collectgarbage();"));
  sq_collectgarbage(v);
  for (const char *src : kEveryKind) {
    const size_t before = sq_getmemoryused(v);
    EXPECT_TRUE(run(src)) << src << ": " << last_error();
    sq_collectgarbage(v);
    EXPECT_EQ(sq_getmemoryused(v), before) << src;
  }
}

TEST_F(Limits, PastTheCapScriptAllocationsFailAsScriptErrors) {
  struct Case {
    const char *src;
    bool keeps_stack;  // the thread's stack stays as large as the recursion made it
  } growers[] = {
      {"local a = []; while (true) a.append(a.len());", false},
      {"local t = {}; local i = 0; while (true) t[i++] <- i;", false},
      {"local s = \"x\"; while (true) s += s;", false},
      {"class C { f = null; } local a = null; while (true) { local c = C(); c.f = a; a = c; }", false},
      {"local a = null; while (true) { local b = a; a = @() b; }", false},
      {"local a = []; while (true) a.append(newthread(@() 0));", false},
      {"function f(n) { return 1 + f(n + 1); } f(0);", true},
  };
  for (const Case &c : growers) {
    SCOPED_TRACE(c.src);
    sq_collectgarbage(v);
    const size_t base = sq_getmemoryused(v);
    sq_setmemorylimit(v, base + (4 << 20));
    g_report.clear();
    EXPECT_FALSE(run(c.src));
    EXPECT_EQ(last_error(), "out of memory");
    EXPECT_EQ(g_report.rfind("out of memory at ", 0), 0u) << g_report;
    // What the failed call held is given back, and the VM works on.
    sq_collectgarbage(v);
    if (!c.keeps_stack) {
      EXPECT_LE(sq_getmemoryused(v), base + 4096);
    }
    EXPECT_TRUE(run("local a = [1, 2, 3].map(@(x) x * 2); if (a[2] != 6) throw \"wrong\";"));
  }
  // A script may catch the error and go on once it has let the memory go.
  sq_setmemorylimit(v, sq_getmemoryused(v) + (4 << 20));
  EXPECT_TRUE(run("local caught = null;\n"
                  "try { local a = []; while (true) a.append(\"x\" + a.len()); } catch (e) { caught = e; }\n"
                  "if (caught != \"out of memory\") throw \"not caught\";"));
  // The host's own calls are never refused, past the cap too.
  sq_setmemorylimit(v, 1);
  sq_newarray(v, 100000);
  sq_pushstring(v, "still works", -1);
  EXPECT_EQ(sq_gettop(v), 2);
  sq_settop(v, 0);
  EXPECT_FALSE(run("local a = [1, 2];"));
  sq_setmemorylimit(v, 0);
  EXPECT_TRUE(run("local a = [1, 2];"));
}

// Runs src on this thread while another thread waits for the call to start
// and asks it to stop. True when the call succeeded.
bool run_interrupted(HSQUIRRELVM v, const std::string &src) {
  const SQInteger top = sq_gettop(v);
  if (SQ_FAILED(sq_compilebuffer(v, src.c_str(), -1, "t", SQTrue))) {
    ADD_FAILURE() << "does not compile";
    return true;
  }
  std::atomic<bool> done{false};
  std::thread stopper([&] {
    SQUnsignedInteger serial = 0;
    while (!done && (serial = sq_getcallserial(v)) == 0) std::this_thread::yield();
    if (serial != 0) {
      EXPECT_EQ(sq_interruptcall(v, serial), SQ_OK);
    }
  });
  sq_pushroottable(v);
  const bool ok = SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQTrue));
  sq_settop(v, top);
  done = true;
  stopper.join();
  return ok;
}

TEST_F(Limits, AnInterruptStopsEveryKindOfRunawayCall) {
  struct Case {
    const char *src;
    int line;  // where the report says the call was (0: any line)
  } cases[] = {
      {"local i = 0;\nwhile (true) i++;", 2},
      {"local i = 0;\nfor (;;) i++;", 2},
      {"local i = 0;\ndo { i++; } while (i != -5)", 2},
      {"for (local i = 0; i < 2147483647; i++) {}\nwhile (true) {}", 1},
      {"function f(n) {\n  return n + 0;\n}\nwhile (true) f(1);", 4},
      {"function f() { return g(); }\nfunction g() { return f(); }\nf();", 0},
      {"local a = [1, 2, 3];\nwhile (true) a.map(@(x) x);", 0},
      // Catching the error does not keep the script going.
      {"while (true) {\n  try { while (true) {} } catch (e) {}\n}", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.src);
    g_report.clear();
    EXPECT_FALSE(run_interrupted(v, c.src));
    EXPECT_EQ(last_error(), "interrupted");
    if (c.line != 0) {
      EXPECT_EQ(g_report, "interrupted at " + std::to_string(c.line));
    } else {
      EXPECT_EQ(g_report.rfind("interrupted at ", 0), 0u) << g_report;
    }
    EXPECT_EQ(sq_getcallserial(v), 0u);
  }
}

TEST_F(Limits, ARequestHoldsOnlyForTheCallItNames) {
  // The serial names one call: a later call runs to its end, and a stale
  // request is refused.
  EXPECT_EQ(sq_getcallserial(v), 0u);
  EXPECT_EQ(sq_interruptcall(v, 0), SQ_ERROR);
  EXPECT_EQ(sq_interruptcall(v, 12345), SQ_ERROR);
  ASSERT_TRUE(run("local n = 0; for (local i = 0; i < 100000; i++) n += i;"));
  EXPECT_FALSE(run_interrupted(v, "while (true) {}"));
  EXPECT_EQ(last_error(), "interrupted");
  EXPECT_TRUE(run("local n = 0; for (local i = 0; i < 100000; i++) n += i;"));
}

}  // namespace
