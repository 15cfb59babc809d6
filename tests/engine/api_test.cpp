// C API tests: stack effects and error paths of each function group.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "opcodes.h"
#include "engine/last_error.h"
#include "sqapi.h"

namespace {

// Collects everything the VM prints through capture_print. Each test clears it before comparing.
std::string g_out;

// Formats into a 1024-byte buffer, so vsnprintf cuts off any single print longer than 1023
// characters. The same function serves as both the print function and the error function.
void capture_print(HSQUIRRELVM, const SQChar *fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  g_out += buf;
}

// Each test gets a fresh VM with an initial stack of 64. TearDown skips sq_close when a test has
// already closed the VM and set v to nullptr.
class Api : public ::testing::Test {
 protected:
  void SetUp() override {
    g_out.clear();
    v = sq_open(64);
    sq_setprintfunc(v, capture_print, capture_print);
  }
  void TearDown() override {
    if (v) sq_close(v);
  }
  std::string last_error() { return LastErrorText(v); }
  // Compiles and runs a script with the root table as this; returns success.
  bool run(const char *src) {
    // The saved top is restored whether or not the call succeeds, so the closure, the root table
    // and anything the script left are all dropped. A failed compile returns before settop;
    // ErrorHandlersSeeTheThrowSite shows that such a failure leaves the stack unchanged.
    SQInteger top = sq_gettop(v);
    if (SQ_FAILED(sq_compilebuffer(v, src, -1, "test", SQFalse))) return false;
    sq_pushroottable(v);
    // One parameter, the root table as this. No return value is kept, and raiseerror is off, so an
    // installed error handler is not called.
    bool ok = SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQFalse));
    sq_settop(v, top);
    return ok;
  }
  HSQUIRRELVM v = nullptr;
};

TEST_F(Api, OpenGivesEmptyStackAndBaseLibrary) {
  EXPECT_EQ(sq_gettop(v), 0);
  // The three size globals are joined with no separator, so the expected text ends in their digits
  // run together.
  ASSERT_TRUE(run("print(_version_ + \" \" + _intsize_ + _floatsize_ + _charsize_)"));
  EXPECT_EQ(g_out, "Squirrel 3.0.3 stable 441");
}

TEST_F(Api, TypeCodesMatchTheTable) {
  struct Case {
    SQObjectType t;
    unsigned code;
  } cases[] = {{OT_NULL, 0x01000001},     {OT_INTEGER, 0x05000002},  {OT_FLOAT, 0x05000004},
               {OT_BOOL, 0x01000008},     {OT_STRING, 0x08000010},   {OT_TABLE, 0x0A000020},
               {OT_ARRAY, 0x08000040},    {OT_USERDATA, 0x0A000080}, {OT_CLOSURE, 0x08000100},
               {OT_NATIVECLOSURE, 0x08000200}, {OT_GENERATOR, 0x08000400}, {OT_USERPOINTER, 0x00000800},
               {OT_THREAD, 0x08001000},   {OT_FUNCPROTO, 0x08002000}, {OT_CLASS, 0x08004000},
               {OT_INSTANCE, 0x0A008000}, {OT_WEAKREF, 0x08010000},  {OT_OUTER, 0x08020000}};
  // Every object type's enum value must equal its listed code exactly, so any change to the type
  // table shows up here.
  for (auto &c : cases) EXPECT_EQ(static_cast<unsigned>(c.t), c.code);
}

TEST_F(Api, ReadingValuesChecksTypes) {
  // The five values sit at stack indexes 1 to 5, in the order of the cases below.
  sq_pushinteger(v, 7);
  sq_pushfloat(v, 2.75f);
  // Any non-zero value is stored as true, which the check on b further down relies on.
  sq_pushbool(v, 5);
  sq_pushstring(v, "a\0b", 3);
  sq_pushnull(v);
  SQInteger i = 0;
  SQFloat f = 0;
  SQBool b = 0;
  const SQChar *s = nullptr;
  struct Case {
    SQInteger idx;
    bool int_ok, float_ok, bool_ok, string_ok;
  } cases[] = {{1, true, true, false, false},
               {2, true, true, false, false},
               {3, false, false, true, false},
               {4, false, false, false, true},
               {5, false, false, false, false}};
  // Integers and floats convert to each other; a bool reads only as a bool, and a string only as a
  // string. Null reads as none of them. sq_reseterror clears the last error first, so the check on
  // it sees only this case.
  for (auto &c : cases) {
    sq_reseterror(v);
    EXPECT_EQ(SQ_SUCCEEDED(sq_getinteger(v, c.idx, &i)), c.int_ok) << c.idx;
    EXPECT_EQ(SQ_SUCCEEDED(sq_getfloat(v, c.idx, &f)), c.float_ok) << c.idx;
    EXPECT_EQ(SQ_SUCCEEDED(sq_getbool(v, c.idx, &b)), c.bool_ok) << c.idx;
    // For a value that is not a number, sq_getinteger fails without setting an error.
    // sq_getlasterror pushes that error, which must be null.
    if (!c.int_ok) {
      sq_getlasterror(v);
      EXPECT_EQ(sq_gettype(v, -1), OT_NULL) << "getinteger must not set an error";
      sq_poptop(v);
    }
    EXPECT_EQ(SQ_SUCCEEDED(sq_getstring(v, c.idx, &s)), c.string_ok) << c.idx;
  }
  // Reading the float 2.75 as an integer truncates it to 2.
  sq_getinteger(v, 2, &i);
  EXPECT_EQ(i, 2);
  EXPECT_TRUE(b);
  // Unlike sq_getinteger, a failed sq_getstring does set the last error.
  sq_getstring(v, 1, &s);
  EXPECT_EQ(last_error(), "wrong argument type, expected 'string' got 'integer'");
  // The length 3 was given explicitly, so the embedded NUL is kept. An integer has no size: the
  // call returns -1 and sets an error.
  EXPECT_EQ(sq_getsize(v, 4), 3);
  EXPECT_EQ(sq_getsize(v, 1), -1);
  EXPECT_EQ(last_error(), "unexpected type integer");
  EXPECT_EQ(sq_gettop(v), 5);
  // Lowering the top drops values; raising it again pads the stack with nulls.
  sq_settop(v, 2);
  EXPECT_EQ(sq_gettop(v), 2);
  sq_settop(v, 4);
  EXPECT_EQ(sq_gettype(v, -1), OT_NULL);
}

TEST_F(Api, TableSlotsAndTheirFailurePaths) {
  sq_newtable(v);
  sq_pushstring(v, "k", -1);
  sq_pushinteger(v, 1);
  // newslot pops the key and the value, leaving only the table.
  ASSERT_TRUE(SQ_SUCCEEDED(sq_newslot(v, -3, SQFalse)));
  EXPECT_EQ(sq_gettop(v), 1);
  // get: success replaces the key by the value
  sq_pushstring(v, "k", -1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
  EXPECT_EQ(sq_gettop(v), 2);
  sq_poptop(v);
  // get failure pops the key
  sq_pushstring(v, "missing", -1);
  EXPECT_TRUE(SQ_FAILED(sq_get(v, -2)));
  EXPECT_EQ(sq_gettop(v), 1);
  EXPECT_EQ(last_error(), "the index 'missing' does not exist");
  // default delegate methods are found by sq_get
  sq_pushstring(v, "len", -1);
  EXPECT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
  EXPECT_EQ(sq_gettype(v, -1), OT_NATIVECLOSURE);
  sq_poptop(v);
  // set on a missing key fails and pops nothing
  sq_pushstring(v, "nokey", -1);
  sq_pushinteger(v, 2);
  // A failed set leaves both the key and the value on the stack, so the test pops 2.
  EXPECT_TRUE(SQ_FAILED(sq_set(v, -3)));
  EXPECT_EQ(sq_gettop(v), 3);
  sq_pop(v, 2);
  // newslot with a null key fails without popping
  sq_pushnull(v);
  sq_pushinteger(v, 2);
  EXPECT_TRUE(SQ_FAILED(sq_newslot(v, -3, SQFalse)));
  EXPECT_EQ(last_error(), "null is not a valid key");
  EXPECT_EQ(sq_gettop(v), 3);
  // rawset with a null key pops both
  EXPECT_TRUE(SQ_FAILED(sq_rawset(v, -3)));
  EXPECT_EQ(last_error(), "null key");
  EXPECT_EQ(sq_gettop(v), 1);
  // newslot on a non-table pops key and value and reports the script message
  sq_pushinteger(v, 5);
  sq_pushstring(v, "x", -1);
  sq_pushinteger(v, 1);
  EXPECT_TRUE(SQ_FAILED(sq_newslot(v, -3, SQFalse)));
  EXPECT_EQ(sq_gettop(v), 2);
  EXPECT_EQ(last_error(), "indexing integer with string");
  sq_poptop(v);
  // deleteslot with pushval replaces the key by the old value
  sq_pushstring(v, "k", -1);
  // With pushval set, the key is replaced by the value it held, 1. The table is left with no
  // slots, so its size is 0.
  ASSERT_TRUE(SQ_SUCCEEDED(sq_deleteslot(v, -2, SQTrue)));
  SQInteger old = 0;
  sq_getinteger(v, -1, &old);
  EXPECT_EQ(old, 1);
  sq_poptop(v);
  EXPECT_EQ(sq_getsize(v, -1), 0);
}

TEST_F(Api, NewslotFailuresPopKeyAndValueAndGiveTheScriptMessage) {
  ASSERT_TRUE(run("class Locked { f = 1; } Locked(); class Open {}\n"
                  "::targets <- [5, [], Open(), Locked, \"s\"];"));
  const char *const messages[] = {
      "indexing integer with string",
      "indexing array with string",
      "class instances do not support the new slot operator",
      "trying to modify a class that has already been instantiated",
      "indexing string with string",
  };
  // Each round pushes the root table, the targets array, one element, a key and a value. A failed
  // newslot pops the last two, leaving 3.
  for (SQInteger i = 0; i < 5; ++i) {
    sq_pushroottable(v);
    sq_pushstring(v, "targets", -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
    sq_pushinteger(v, i);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
    sq_pushstring(v, "x", -1);
    sq_pushinteger(v, 1);
    EXPECT_TRUE(SQ_FAILED(sq_newslot(v, -3, SQFalse))) << i;
    EXPECT_EQ(sq_gettop(v), 3) << i;
    EXPECT_EQ(last_error(), messages[i]) << i;
    sq_settop(v, 0);
  }
}

TEST_F(Api, ArraysAndIteration) {
  sq_newarray(v, 0);
  // Appends 0, 10 and 20. sq_arrayappend pops the value each time, so only the array stays on the
  // stack.
  for (int i = 0; i < 3; ++i) {
    sq_pushinteger(v, i * 10);
    sq_arrayappend(v, -2);
  }
  EXPECT_EQ(sq_getsize(v, -1), 3);
  EXPECT_TRUE(SQ_FAILED(sq_arrayresize(v, -1, -1)));
  EXPECT_EQ(last_error(), "negative size");
  EXPECT_EQ(sq_getsize(v, -1), 3);
  // A null iterator starts sq_next. Each step pushes a key and a value, so k*1000+val encodes each
  // pair, for example 2*1000+20 = 2020. The final iterator is popped after the loop.
  sq_pushnull(v);
  std::vector<SQInteger> seen;
  while (SQ_SUCCEEDED(sq_next(v, -2))) {
    SQInteger k, val;
    sq_getinteger(v, -2, &k);
    sq_getinteger(v, -1, &val);
    seen.push_back(k * 1000 + val);
    sq_pop(v, 2);
  }
  sq_poptop(v);
  EXPECT_EQ(seen, (std::vector<SQInteger>{0, 1010, 2020}));
  EXPECT_EQ(sq_gettop(v), 1);
  // The helpers fail like the script methods of the same name.
  sq_newarray(v, 0);
  struct Case {
    SQRESULT (*call)(HSQUIRRELVM);
    const char *error;
  } cases[] = {
      {[](HSQUIRRELVM vm) { return sq_arraypop(vm, -1, SQTrue); }, "empty array"},
      {[](HSQUIRRELVM vm) { return sq_arrayremove(vm, -1, 0); }, "idx out of range"},
      {[](HSQUIRRELVM vm) { return sq_arrayinsert(vm, -1, 5); }, "index out of range"},
  };
  for (auto &c : cases) {
    EXPECT_TRUE(SQ_FAILED(c.call(v))) << c.error;
    EXPECT_EQ(last_error(), c.error);
    EXPECT_EQ(sq_gettop(v), 2) << c.error;
  }
}

// Index 1 is this, so the two arguments are at 2 and 3. Nothing is checked here; the parameter
// check set on the closure is what guards the types.
SQInteger native_add(HSQUIRRELVM v) {
  SQInteger a, b;
  sq_getinteger(v, 2, &a);
  sq_getinteger(v, 3, &b);
  sq_pushinteger(v, a + b);
  return 1;
}

SQInteger native_fail(HSQUIRRELVM v) { return sq_throwerror(v, "native failure"); }

// Called with only this and with free variables 1 then 2: index 2 holds 2 and the top is 3, which
// gives 2*100+3 = 203.
SQInteger native_freevars(HSQUIRRELVM v) {
  // Free variables follow the arguments, the last pushed first.
  SQInteger first;
  sq_getinteger(v, 2, &first);
  sq_pushinteger(v, first * 100 + sq_gettop(v));
  return 1;
}

// A parameter check is set only when a count or a mask is given. newslot pops the name and the
// closure, and the final pop removes the root table, so the stack ends as it started.
void set_global_native(HSQUIRRELVM v, const char *name, SQFUNCTION fn, SQInteger nparams, const char *mask) {
  sq_pushroottable(v);
  sq_pushstring(v, name, -1);
  sq_newclosure(v, fn, 0);
  if (nparams != 0 || mask) sq_setparamscheck(v, nparams, mask);
  sq_setnativeclosurename(v, -1, name);
  sq_newslot(v, -3, SQFalse);
  sq_poptop(v);
}

TEST_F(Api, TypeMasksGiveTheExactErrors) {
  // The count 3 includes this: the mask is any this followed by two integers. For addn, the count
  // comes from the mask (this plus two), so three arguments fail. A negative count is a minimum,
  // so atleast() with only this fails.
  set_global_native(v, "add", native_add, 3, ".ii");
  set_global_native(v, "addn", native_add, SQ_MATCHTYPEMASKSTRING, ".n|s n");
  set_global_native(v, "atleast", native_add, -2, nullptr);
  struct Case {
    const char *call;
    const char *expect;
  } cases[] = {
      {"add(1, 2)", "3"},
      {"add(1)", "wrong number of parameters"},
      {"add(1, \"x\")", "parameter 2 has an invalid type 'string' ; expected: 'integer'"},
      {"addn(1.5, 2)", "3"},
      {"addn(null, 2)", "parameter 1 has an invalid type 'null' ; expected: 'integer|float|string'"},
      {"addn(1, 2, 3)", "wrong number of parameters"},
      {"atleast()", "wrong number of parameters"},
  };
  for (auto &c : cases) {
    g_out.clear();
    // The call is wrapped in try so that both results and error messages reach g_out, and run
    // itself succeeds.
    std::string src = std::string("try { print(") + c.call + "); } catch (e) { print(e); }";
    ASSERT_TRUE(run(src.c_str())) << c.call;
    EXPECT_EQ(g_out, c.expect) << c.call;
  }
  sq_newclosure(v, native_add, 0);
  // The mask is refused because it is not valid. The next call fails because index -1 then holds
  // an integer, not a native closure.
  EXPECT_TRUE(SQ_FAILED(sq_setparamscheck(v, 2, "iz")));
  EXPECT_EQ(last_error(), "invalid typemask");
  sq_poptop(v);
  sq_pushinteger(v, 1);
  EXPECT_TRUE(SQ_FAILED(sq_setparamscheck(v, 2, "ii")));
  EXPECT_EQ(last_error(), "native closure expected");
}

TEST_F(Api, CallsPopArgumentsAndKeepTheCallable) {
  set_global_native(v, "fail", native_fail, 0, nullptr);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, "return vargv[0] * 2", -1, "t", SQFalse)));
  sq_pushroottable(v);
  sq_pushinteger(v, 21);
  // Parameters are the root table and 21, which the main function sees as vargv[0]. With retval
  // set, 42 is pushed above the closure, giving a top of 2.
  ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 2, SQTrue, SQFalse)));
  EXPECT_EQ(sq_gettop(v), 2);
  SQInteger r;
  sq_getinteger(v, -1, &r);
  EXPECT_EQ(r, 42);
  sq_pop(v, 2);
  // failure: arguments popped, callable kept, last error holds the thrown value
  ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, "fail()", -1, "t", SQFalse)));
  sq_pushroottable(v);
  // After a failed call the argument is popped, the closure stays, and the thrown text is the last
  // error.
  EXPECT_TRUE(SQ_FAILED(sq_call(v, 1, SQTrue, SQFalse)));
  EXPECT_EQ(sq_gettop(v), 1);
  EXPECT_EQ(last_error(), "native failure");
  sq_poptop(v);
  // free variables of a native closure
  sq_pushinteger(v, 1);
  sq_pushinteger(v, 2);
  // Two free variables are bound; sq_newclosure pops them from the stack.
  sq_newclosure(v, native_freevars, 2);
  sq_pushroottable(v);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQFalse)));
  sq_getinteger(v, -1, &r);
  EXPECT_EQ(r, 203);  // first free variable is 2 (pushed last); top = this + 2 free
  sq_pop(v, 2);
}

int g_handler_calls = 0;
std::string g_compile_msg;
SQInteger g_compile_line = 0;

// Level 1 names the function that threw, here f, and its line, which exists because the script was
// compiled with debug information. Returning 0 pushes nothing.
SQInteger error_handler(HSQUIRRELVM v) {
  ++g_handler_calls;
  SQStackInfos si;
  if (SQ_SUCCEEDED(sq_stackinfos(v, 1, &si))) g_out += std::string(si.funcname ? si.funcname : "?") + ":" + std::to_string(si.line);
  return 0;
}

void compile_handler(HSQUIRRELVM, const SQChar *desc, const SQChar *, SQInteger line, SQInteger) {
  g_compile_msg = desc;
  g_compile_line = line;
}

TEST_F(Api, ErrorHandlersSeeTheThrowSite) {
  g_handler_calls = 0;
  sq_newclosure(v, error_handler, 0);
  sq_seterrorhandler(v);
  // The call is made with raiseerror set, so the handler runs exactly once.
  ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, "function f() {\n  throw \"x\";\n}\nf();", -1, "t", SQTrue)));
  sq_pushroottable(v);
  EXPECT_TRUE(SQ_FAILED(sq_call(v, 1, SQFalse, SQTrue)));
  sq_poptop(v);
  EXPECT_EQ(g_handler_calls, 1);
  EXPECT_EQ(g_out, "f:2");
  // without raiseerror the handler stays silent
  ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, "throw 1", -1, "t", SQTrue)));
  sq_pushroottable(v);
  EXPECT_TRUE(SQ_FAILED(sq_call(v, 1, SQFalse, SQFalse)));
  sq_poptop(v);
  EXPECT_EQ(g_handler_calls, 1);
  // compile errors reach the compiler handler only with raiseerror
  sq_setcompilererrorhandler(v, compile_handler);
  g_compile_msg.clear();
  EXPECT_TRUE(SQ_FAILED(sq_compilebuffer(v, "local x = ;", -1, "t", SQFalse)));
  EXPECT_TRUE(g_compile_msg.empty());
  EXPECT_EQ(sq_gettop(v), 0);
  EXPECT_TRUE(SQ_FAILED(sq_compilebuffer(v, "\n\nlocal x = ;", -1, "t", SQTrue)));
  EXPECT_EQ(g_compile_msg, "expression expected");
  EXPECT_EQ(g_compile_line, 3);
  EXPECT_EQ(last_error(), "expression expected");
}

std::vector<std::string> g_released;

// The recorded size is the userdata's allocation, 8 here. For an instance it is 0.
SQInteger release_hook(SQUserPointer p, SQInteger size) {
  g_released.push_back(std::string(static_cast<const char *>(p)) + "/" + std::to_string(size));
  return 0;
}

TEST_F(Api, ReleaseHooksRunAtTheLastReference) {
  g_released.clear();
  char *payload = static_cast<char *>(sq_newuserdata(v, 8));
  std::strcpy(payload, "ud");
  // The hook is set on the only reference, so popping that reference runs it.
  sq_setreleasehook(v, -1, release_hook);
  EXPECT_TRUE(g_released.empty());
  sq_poptop(v);
  EXPECT_EQ(g_released, (std::vector<std::string>{"ud/8"}));
  // instance hook gets the user pointer; one still alive at close runs then
  static char inst_name[] = "inst";
  sq_newclass(v, SQFalse);
  sq_createinstance(v, -1);
  sq_setinstanceup(v, -1, inst_name);
  sq_setreleasehook(v, -1, release_hook);
  HSQOBJECT h;
  sq_getstackobj(v, -1, &h);
  // The extra reference keeps the instance alive after the stack pops, leaving a count of exactly
  // 1. sq_close then runs its hook.
  sq_addref(v, &h);
  sq_pop(v, 2);
  EXPECT_EQ(g_released.size(), 1u);
  EXPECT_EQ(sq_getrefcount(v, &h), 1u);
  sq_close(v);
  v = nullptr;
  EXPECT_EQ(g_released, (std::vector<std::string>{"ud/8", "inst/0"}));
}

TEST_F(Api, CyclesAreFreedByTheCollector) {
  g_released.clear();
  static char name[] = "cyc";
  // a and b refer to each other, so deleting both globals never brings their counts to zero. Only
  // the collector can free them.
  ASSERT_TRUE(run("class C { other = null; } ::a <- C(); ::b <- C(); a.other = b; b.other = a;"));
  sq_pushroottable(v);
  sq_pushstring(v, "a", -1);
  sq_get(v, -2);
  sq_setinstanceup(v, -1, name);
  sq_setreleasehook(v, -1, release_hook);
  sq_pop(v, 2);
  ASSERT_TRUE(run("::wr <- a.weakref(); delete ::a; delete ::b;"));
  EXPECT_TRUE(g_released.empty());
  // The collector returns how many objects it freed. The weak reference then reads as null.
  EXPECT_GT(sq_collectgarbage(v), 0);
  EXPECT_EQ(g_released, (std::vector<std::string>{"cyc/0"}));
  g_out.clear();
  ASSERT_TRUE(run("print(wr == null)"));
  EXPECT_EQ(g_out, "true");
}

TEST_F(Api, AnInstanceKeepsItsHostValueAndTheCollectorFollowsIt) {
  static char name[] = "owner";
  // ::held gets ::owner (whose release is recorded) as its host value.
  auto hold = [&](const char *script) {
    g_released.clear();
    ASSERT_TRUE(run(script));
    sq_pushroottable(v);
    for (const char *slot : {"owner", "held"}) {
      sq_pushstring(v, slot, -1);
      sq_get(v, 1);
    }
    sq_setinstanceup(v, 2, name);
    sq_setreleasehook(v, 2, release_hook);
    sq_push(v, 2);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_setinstancehostvalue(v, 3)));
    EXPECT_EQ(sq_gettop(v), 3);
    sq_pop(v, 3);
    ASSERT_TRUE(run("delete ::owner;"));
    EXPECT_TRUE(g_released.empty());
  };
  hold("class C { other = null; } ::owner <- C(); ::held <- C(); owner.other = held;");
  // Owner and held now refer to each other and nothing outside reaches them.
  ASSERT_TRUE(run("delete ::held;"));
  EXPECT_TRUE(g_released.empty());
  EXPECT_GT(sq_collectgarbage(v), 0);
  EXPECT_EQ(g_released, (std::vector<std::string>{"owner/0"}));
  // Null lets the value go at once; a value is held by instances only.
  hold("::owner <- C(); ::held <- C();");
  sq_pushroottable(v);
  sq_pushstring(v, "held", -1);
  sq_get(v, -2);
  // Setting null as the host value releases the previous one at once. The null is popped, leaving
  // the root table and held.
  sq_pushnull(v);
  sq_setinstancehostvalue(v, -2);
  EXPECT_EQ(g_released, (std::vector<std::string>{"owner/0"}));
  sq_pushinteger(v, 1);
  // Index 1 is the root table, not an instance. The call fails without popping the integer, so the
  // top stays at 3.
  EXPECT_TRUE(SQ_FAILED(sq_setinstancehostvalue(v, 1)));
  EXPECT_EQ(last_error(), "the object is not a class instance");
  EXPECT_EQ(sq_gettop(v), 3);
  sq_pop(v, 3);
}

TEST_F(Api, ClassesInstancesAndTypeTags) {
  // The derived class carries the base's type tag, so asking with tag_base succeeds. up is then
  // null because no pointer was ever set.
  static int tag_base, tag_other;
  sq_newclass(v, SQFalse);
  sq_settypetag(v, -1, &tag_base);
  sq_newclass(v, SQTrue);  // derived from the class on top, which is popped
  EXPECT_EQ(sq_gettop(v), 1);
  sq_pushstring(v, "field", -1);
  sq_pushinteger(v, 3);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_newslot(v, -3, SQFalse)));
  ASSERT_TRUE(SQ_SUCCEEDED(sq_createinstance(v, -1)));
  SQUserPointer up = &tag_other;
  EXPECT_TRUE(SQ_SUCCEEDED(sq_getinstanceup(v, -1, &up, &tag_base)));
  EXPECT_EQ(up, nullptr);
  EXPECT_TRUE(SQ_FAILED(sq_getinstanceup(v, -1, &up, &tag_other)));
  EXPECT_EQ(last_error(), "invalid type tag");
  EXPECT_TRUE(SQ_FAILED(sq_getinstanceup(v, -2, &up, nullptr)));
  EXPECT_EQ(last_error(), "the object is not a class instance");
  // the class is locked now: new fields fail, key and value are popped
  sq_pushstring(v, "late", -1);
  sq_pushinteger(v, 1);
  // Creating an instance locks its class. The failed newslot still pops the key and the value,
  // leaving the class and the instance.
  EXPECT_TRUE(SQ_FAILED(sq_newslot(v, -4, SQFalse)));
  EXPECT_EQ(last_error(), "trying to modify a class that has already been instantiated");
  EXPECT_EQ(sq_gettop(v), 2);
  // instanceof: instance at -1, class at -2
  EXPECT_TRUE(sq_instanceof(v));
  sq_pushinteger(v, 1);
  // With the integer at -1, index -2 holds the instance rather than a class, so the check fails
  // and sets an error.
  EXPECT_FALSE(sq_instanceof(v));
  EXPECT_EQ(last_error(), "invalid param type");
}

TEST_F(Api, WeakReferencesGoNullWithTheTarget) {
  sq_newtable(v);
  // The first call weakens the table at -1. The second reaches the table at -2 because the first
  // weak reference now sits above it; both calls return the same weak reference.
  sq_weakref(v, -1);
  sq_weakref(v, -2);
  HSQOBJECT a, b;
  sq_getstackobj(v, -1, &a);
  sq_getstackobj(v, -2, &b);
  EXPECT_EQ(a.value.ref, b.value.ref) << "one weak reference per object";
  sq_remove(v, 1);  // drop the table
  ASSERT_TRUE(SQ_SUCCEEDED(sq_getweakrefval(v, -1)));
  EXPECT_EQ(sq_gettype(v, -1), OT_NULL);
  // Weakening a value that is not a reference type pushes the value itself.
  sq_pushinteger(v, 5);
  sq_weakref(v, -1);
  EXPECT_EQ(sq_gettype(v, -1), OT_INTEGER);
  EXPECT_TRUE(SQ_FAILED(sq_getweakrefval(v, -1)));
  EXPECT_EQ(last_error(), "the object must be a weakref");
}

TEST_F(Api, ThreadsAreValues) {
  // The thread is pushed onto v as a value. Its own stack starts empty.
  HSQUIRRELVM t = sq_newthread(v, 32);
  EXPECT_EQ(sq_gettype(v, -1), OT_THREAD);
  EXPECT_EQ(sq_getvmstate(t), SQ_VMSTATE_IDLE);
  EXPECT_EQ(sq_gettop(t), 0);
  // The value's reference and the VM handle are one address, both ways.
  HSQOBJECT o;
  ASSERT_TRUE(SQ_SUCCEEDED(sq_getstackobj(v, -1, &o)));
  EXPECT_EQ(reinterpret_cast<void *>(o.value.ref), reinterpret_cast<void *>(t));
  HSQOBJECT rootref{OT_THREAD, {}};
  rootref.value.ref = reinterpret_cast<SQGCObject *>(v);
  sq_pushobject(v, rootref);
  HSQUIRRELVM back = nullptr;
  ASSERT_TRUE(SQ_SUCCEEDED(sq_getthread(v, -1, &back)));
  EXPECT_EQ(back, v);
  sq_pop(v, 1);
  // A thread the host runs is running to its scripts: it cannot be entered again.
  sq_pushroottable(v);
  sq_pushstring(v, "T", -1);
  sq_push(v, 1);
  sq_newslot(v, -3, SQFalse);
  sq_settop(v, 0);
  // The thread runs a script on itself. getstatus reports it as running, and call and wakeup on it
  // both throw; the script adds their messages to s.
  ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(t, "local s = T.getstatus(); try { T.call(); } catch (e) { s += \" \" + e; }\n"
                                               "try { T.wakeup(); } catch (e) { s += \" \" + e; } return s;",
                                           -1, "self", SQFalse)));
  sq_pushroottable(t);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_call(t, 1, SQTrue, SQFalse)));
  const SQChar *seen = "";
  sq_getstring(t, -1, &seen);
  EXPECT_STREQ(seen, "running (null : 0x(nil)) cannot wakeup a running thread");
  EXPECT_EQ(sq_getvmstate(t), SQ_VMSTATE_IDLE);
  sq_settop(t, 0);
  g_out.clear();
  // call(1) runs until suspend(a+1) and returns 2. wakeup(10) makes suspend return 10, so the
  // function returns 20 and the thread is idle again.
  ASSERT_TRUE(run("local th = newthread(function(a) { local b = suspend(a + 1); return b * 2; });\n"
                  "print(th.call(1) + \" \" + th.getstatus() + \" \" + th.wakeup(10) + \" \" + th.getstatus());"));
  EXPECT_EQ(g_out, "2 suspended 20 idle");
}

TEST_F(Api, StackInfosNameNativesAndMain) {
  g_out.clear();
  ASSERT_TRUE(run("local i = getstackinfos(0); print(i.src + \" \" + i.line + \" \" + i.func);\n"
                  "local m = getstackinfos(1); print(\" \" + m.func + \" \" + m.line);"));
  EXPECT_EQ(g_out, "NATIVE -1 getstackinfos main 2");
  SQStackInfos si;
  // From the host, with no call running, level 0 does not exist.
  EXPECT_TRUE(SQ_FAILED(sq_stackinfos(v, 0, &si)));
}

std::string g_hook_events;

void record_hook(HSQUIRRELVM, SQInteger type, const SQChar *, SQInteger, const SQChar *fn) {
  // The type code is written as a character, c for a call and r for a return, followed by the
  // function name.
  g_hook_events += std::string(1, static_cast<char>(type)) + ":" + (fn ? fn : "?") + " ";
}

TEST_F(Api, DebugHookSeesEveryCallMatchedWithItsReturn) {
  // Entries from the host and from natives (map's callback) report their
  // call too; without debug information there are no line events.
  g_hook_events.clear();
  sq_setnativedebughook(v, record_hook);
  ASSERT_TRUE(run("function q(x) { return x; } q(1); [1].map(q);"));
  sq_setnativedebughook(v, nullptr);
  // Both the call of q from main and map's call of q appear, each paired with its return.
  EXPECT_EQ(g_hook_events, "c:main c:q r:q c:q r:q r:main ");
}

TEST_F(Api, ScriptErrorsNeverCrash) {
  struct Case {
    const char *src;
    const char *msg;
  } cases[] = {
      {"local x = 1 / 0", "division by zero"},
      {"local x = 1 % 0", "division by zero"},
      {"local a = -2147483647 - 1; local x = a / -1", "integer overflow"},
      {"local a = -2147483647 - 1; local x = a % -1", "integer overflow"},
      {"function f(n) { return 1 + f(n + 1); } f(0)", "stack overflow"},
      {"local a = []; a.resize(-1)", "negative size"},
      {"newthread(1)", "parameter 1 has an invalid type 'integer' ; expected: 'function|function'"},
      {"function g(n) { return [n].map(@(x) g(x + 1)); } g(0)", "Native stack overflow"},
      {"\"abc\"[-1]", "the index '-1' does not exist"},
      {"local a = array(2147483647)", "out of memory"},
  };
  // Each script must fail in run and leave exactly the listed last error.
  for (auto &c : cases) {
    EXPECT_FALSE(run(c.src)) << c.src;
    EXPECT_EQ(last_error(), c.msg) << c.src;
  }
}

}  // namespace

namespace {

// An in-memory stream: data is the bytes, and pos is where the next read starts.
struct Buffer {
  std::string data;
  size_t pos = 0;
};

// Keeps every byte, and returns n to report that all were written.
SQInteger buf_write(SQUserPointer up, const void *p, SQInteger n) {
  static_cast<Buffer *>(up)->data.append(static_cast<const char *>(p), static_cast<size_t>(n));
  return n;
}

// Returns fewer bytes than asked once the data runs out, and 0 at its end. That is how the
// truncated streams below come to fail.
SQInteger buf_read(SQUserPointer up, void *p, SQInteger n) {
  Buffer *b = static_cast<Buffer *>(up);
  size_t k = std::min(static_cast<size_t>(n), b->data.size() - b->pos);
  std::memcpy(p, b->data.data() + b->pos, k);
  b->pos += k;
  return static_cast<SQInteger>(k);
}

// The compiled form of src as sq_writeclosure writes it, the closure popped
// again; "" when it does not compile or cannot be written.
std::string compiled_form(HSQUIRRELVM v, const char *src, const char *name) {
  if (SQ_FAILED(sq_compilebuffer(v, src, -1, name, SQFalse))) return "";
  Buffer b;
  const bool written = SQ_SUCCEEDED(sq_writeclosure(v, buf_write, &b));
  sq_poptop(v);
  return written ? b.data : "";
}

// Reads back a compiled form with bytes written over it at offset.
SQRESULT read_patched(HSQUIRRELVM v, const std::string &good, size_t offset, const std::string &bytes) {
  Buffer b;
  b.data = good;
  // Overwrites bytes.size() characters in place, so the stream keeps its length.
  b.data.replace(offset, bytes.size(), bytes);
  return sq_readclosure(v, buf_read, &b);
}

// Offset of the first eight-byte instruction at which matches(offset) holds.
template <typename Matches>
size_t find_instruction(const std::string &stream, Matches matches) {
  // Every byte offset is tried, not only multiples of eight, so the predicate must be specific
  // enough to rule out stray matches.
  for (size_t i = 0; i + 8 <= stream.size(); ++i)
    if (matches(i)) return i;
  return std::string::npos;
}

const char kProgram[] =
    "function f(a, b = 2) {\n"
    "  local s = 0;\n"
    "  foreach (i, x in [a, b, 3.5, \"s\"]) s += i;\n"
    "  return s + (typeof a) + getstackinfos(1).line;\n"
    "}\n"
    "print(f(1));";

TEST_F(Api, CompiledClosuresRoundTrip) {
  ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, kProgram, -1, "prog.nut", SQFalse)));
  Buffer b;
  ASSERT_TRUE(SQ_SUCCEEDED(sq_writeclosure(v, buf_write, &b)));
  // sq_writeclosure leaves the closure on the stack, so the test pops it itself.
  EXPECT_EQ(sq_gettop(v), 1) << "the closure stays on the stack";
  sq_poptop(v);
  ASSERT_GE(b.data.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(b.data[0]), 0xFA);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_readclosure(v, buf_read, &b)));
  sq_pushroottable(v);
  g_out.clear();
  ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQFalse)));
  EXPECT_EQ(g_out, "6integer4");
}

TEST_F(Api, CompiledClosureReaderRefusesBadStreams) {
  const std::string good = compiled_form(v, kProgram, "prog.nut");
  ASSERT_FALSE(good.empty()) << last_error();
  // Each copy changes the one byte that the matching error message refers to. corrupt_code only
  // has to fail with some message.
  std::string other_magic = good;
  other_magic[2] = 'R';
  std::string version = good;
  version[6] = 7;
  std::string intsize = good;
  intsize[11] = 8;
  std::string corrupt_code = good;
  for (size_t i = 40; i < corrupt_code.size(); i += 7) corrupt_code[i] = static_cast<char>(0xEE);
  struct Case {
    std::string stream;
    std::string prefix;
  } cases[] = {
      {"\xFA", "io error"},
      {"ab", "invalid stream"},
      {good.substr(0, 20), "io error, read function failure, the origin stream could be corrupted/trucated"},
      {other_magic, "unsupported compiled script format"},
      {version, "unsupported compiled script version 7"},
      {intsize, "compiled script has integer size 8, expected 4"},
      {corrupt_code, ""},
  };
  for (auto &c : cases) {
    Buffer b;
    b.data = c.stream;
    EXPECT_TRUE(SQ_FAILED(sq_readclosure(v, buf_read, &b)));
    // A refused stream leaves nothing on the stack.
    EXPECT_EQ(sq_gettop(v), 0);
    std::string err = last_error();
    EXPECT_EQ(err.substr(0, c.prefix.size()), c.prefix);
    EXPECT_FALSE(err.empty());
  }
  // closures with free variables are refused
  ASSERT_TRUE(run("local x = 1; ::g <- function() { return x; }"));
  sq_pushroottable(v);
  sq_pushstring(v, "g", -1);
  sq_get(v, -2);
  Buffer b;
  EXPECT_TRUE(SQ_FAILED(sq_writeclosure(v, buf_write, &b)));
  EXPECT_EQ(last_error(), "a closure with free variables bound cannot be serialized");
}

// Offset of the array-creating instruction of a two-item literal: opcode,
// three registers, then the little-endian item count.
size_t new_array_instruction(const std::string &stream) {
  // The item count, 2, sits little-endian in bytes 4 to 7 after the opcode.
  return find_instruction(stream, [&](size_t i) {
    return static_cast<unsigned char>(stream[i]) == sqe::OP_NEWARRAY && stream.compare(i + 4, 4, "\x02\0\0\0", 4) == 0;
  });
}

// Offset of the compare-and-jump against the immediate 3.
size_t compare_instruction(const std::string &stream) {
  // Byte i+2 must be 3, the value the script compares against.
  return find_instruction(
      stream, [&](size_t i) { return static_cast<unsigned char>(stream[i]) == sqe::OP_JCMPI && stream[i + 2] == 3; });
}

TEST_F(Api, DamagedCodeInACompiledClosureFailsCleanly) {
  const std::string good = compiled_form(v, "local a = [1, 2]; if (a.len() < 3) a.append(0); return a;", "arr.nut");
  ASSERT_FALSE(good.empty()) << last_error();
  const size_t at = new_array_instruction(good);
  ASSERT_NE(at, std::string::npos);
  const size_t cmp = compare_instruction(good);
  ASSERT_NE(cmp, std::string::npos);
  struct Case {
    size_t offset;
    std::string bytes;
    bool loads;
    const char *error;
  } cases[] = {
      // a preallocation no instruction stream can fill
      {at + 4, std::string("\xFF\xFF\xFF\x7F", 4), false, "invalid compiled script: size hint out of range"},
      // the items are appended to an integer instead of an array
      {at, std::string(1, static_cast<char>(sqe::OP_LOADINT)), true, "invalid compiled script: append to a integer"},
      // the outcomes that jump disagree with the comparison
      {cmp + 3, std::string(1, static_cast<char>(good[cmp + 3] ^ 0x10)), false,
       "invalid compiled script: invalid comparison"},
  };
  for (auto &c : cases) {
    // The second case still loads: the damage is only found when the code runs, so it is called.
    // The other cases fail on reading.
    ASSERT_EQ(SQ_SUCCEEDED(read_patched(v, good, c.offset, c.bytes)), c.loads) << c.error;
    if (c.loads) {
      sq_pushroottable(v);
      EXPECT_TRUE(SQ_FAILED(sq_call(v, 1, SQTrue, SQFalse))) << c.error;
    }
    EXPECT_EQ(last_error(), c.error);
    sq_settop(v, 0);
  }
}

// Calls of a local (its result in the frame's first register, elsewhere or
// dropped) and of a copied callee, nested, from source and read back.
TEST_F(Api, EveryFormOfCallRunsTheSameCompiled) {
  // r = f(1) = 2, then s = t.g(2) = 3 and then f(3) = 4. f(t.g(f(0))) = 3 and t.g(f(-1)) = 1, so
  // the result is 2000+400+30+1 = 2431.
  const char *src =
      "local f = function(x) { return x + 1 }\n"
      "local r = f(1)\n"
      "local t = { g = f }\n"
      "local s = t.g(r)\n"
      "f(0); t.g(0)\n"
      "s = f(s)\n"
      "return r * 1000 + s * 100 + f(t.g(f(0))) * 10 + t.g(f(-1))";
  // The same source is run directly and after a round trip through write and read, and both runs
  // must give the same result.
  for (bool compiled : {false, true}) {
    ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, src, -1, "calls.nut", SQFalse)));
    if (compiled) {
      Buffer b;
      ASSERT_TRUE(SQ_SUCCEEDED(sq_writeclosure(v, buf_write, &b)));
      sq_poptop(v);
      ASSERT_TRUE(SQ_SUCCEEDED(sq_readclosure(v, buf_read, &b))) << last_error();
    }
    sq_pushroottable(v);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQFalse))) << last_error();
    SQInteger result = 0;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getinteger(v, -1, &result)));
    EXPECT_EQ(result, 2431) << (compiled ? "compiled" : "source");
    sq_settop(v, 0);
  }
}

// Offset of the call of a copied callee with one argument whose result is kept.
size_t call_instruction(const std::string &stream) {
  // Byte 3 must be 2 and the four following bytes zero, which singles out the call whose result is
  // kept.
  return find_instruction(stream, [&](size_t i) {
    return static_cast<unsigned char>(stream[i]) == sqe::OP_CALL && stream[i + 3] == 2 &&
           stream.compare(i + 4, 4, "\0\0\0\0", 4) == 0;
  });
}

TEST_F(Api, CompiledCallsAreChecked) {
  const std::string good =
      compiled_form(v, "local t = { g = function(x) { return x } }; local r = t.g(5); return r;", "call.nut");
  ASSERT_FALSE(good.empty()) << last_error();
  const size_t at = call_instruction(good);
  ASSERT_NE(at, std::string::npos);
  // The callee's register, so the second case can aim the result at the next register up.
  const char callee = good[at + 2];
  struct Case {
    size_t offset;
    std::string bytes;
    const char *error;
  } cases[] = {
      {at + 4, std::string("\x02\0\0\0", 4), "invalid compiled script: invalid call flags"},
      {at + 1, std::string(1, static_cast<char>(callee + 1)), "invalid compiled script: a call's result in its own frame"},
      {at + 3, std::string(1, '\0'), "invalid compiled script: call without this"},
      {at + 2, std::string(1, '\xFF'), "invalid compiled script: register out of range"},
  };
  // Each case patches one field of that call, and reading it must fail with the listed message.
  for (auto &c : cases) {
    EXPECT_TRUE(SQ_FAILED(read_patched(v, good, c.offset, c.bytes))) << c.error;
    EXPECT_EQ(last_error(), c.error);
    sq_settop(v, 0);
  }
}

}  // namespace

namespace {

TEST_F(Api, SuspendingTheMainVmAndWakingItUp) {
  ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, "local x = suspend(1); print(\"woke \" + x); return x * 2;", -1, "t", SQFalse)));
  sq_pushroottable(v);
  // Suspending counts as a successful return to the host: the VM becomes suspended, and the value
  // given to suspend, 1, is pushed.
  ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQFalse)));
  EXPECT_EQ(sq_getvmstate(v), SQ_VMSTATE_SUSPENDED);
  // For the host the call returned the value given to suspend.
  SQInteger given = 0;
  sq_getinteger(v, -1, &given);
  EXPECT_EQ(given, 1);
  sq_poptop(v);
  g_out.clear();
  sq_pushinteger(v, 21);
  // The pushed 21 becomes suspend's result, and the finished script's return value, 42, is pushed.
  ASSERT_TRUE(SQ_SUCCEEDED(sq_wakeupvm(v, SQTrue, SQTrue, SQFalse, SQFalse)));
  EXPECT_EQ(g_out, "woke 21");
  SQInteger r = 0;
  sq_getinteger(v, -1, &r);
  EXPECT_EQ(r, 42);
  EXPECT_EQ(sq_getvmstate(v), SQ_VMSTATE_IDLE);
  EXPECT_EQ(sq_gettop(v), 2);  // the closure stays below the result, as after a plain call
}

TEST_F(Api, IteratingClassesAndAttributes) {
  ASSERT_TRUE(run("class C </ tag = \"cls\" /> { </ doc = \"field\" /> a = 1; function m() {} }"));
  sq_pushroottable(v);
  sq_pushstring(v, "C", -1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
  int members = 0;
  sq_pushnull(v);
  // Only a and m are counted; the attributes are not members.
  while (SQ_SUCCEEDED(sq_next(v, -2))) {
    ++members;
    sq_pop(v, 2);
  }
  sq_poptop(v);
  EXPECT_EQ(members, 2);
  sq_pushstring(v, "a", -1);
  // The key "a" is replaced by that member's attribute table.
  ASSERT_TRUE(SQ_SUCCEEDED(sq_getattributes(v, -2)));
  sq_pushstring(v, "doc", -1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
  const SQChar *s = nullptr;
  sq_getstring(v, -1, &s);
  EXPECT_STREQ(s, "field");
  sq_pop(v, 2);
  sq_pushstring(v, "nope", -1);
  // A name that is not a member fails with this message.
  EXPECT_TRUE(SQ_FAILED(sq_getattributes(v, -2)));
  EXPECT_EQ(last_error(), "wrong index");
}

}  // namespace
