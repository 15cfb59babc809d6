// The blob class and the blob globals, through scripts and the C helpers.
#include <cstring>
#include <iterator>

#include "stdlib_vm.h"

namespace sqe::stdlib::testing {
namespace {

// Each ScriptCase pairs a script with its expected output; an uncaught error shows as "error: "
// plus its message. The messages match the StreamError texts, such as "io error" and "invalid
// format". blob(1 << 30) is refused as out of memory. Reading 'i' two bytes before the end of a
// 4-byte blob fails yet leaves tell() at 4.
TEST(BlobLibrary, ScriptCases) {
  const ScriptCase cases[] = {
      // creation, typeof, length and position
      {"local b = blob(3); print(typeof b + b.len() + b.tell() + type(b))", "blob30instance"},
      {"print(blob().len())", "0"},
      {"blob(-1)", "error: cannot create blob with negative size"},
      {"blob(1 << 30)", "error: out of memory"},
      // indexing
      {"local b = blob(2); b[0] = 0x1FF; b[1] = -1; print(b[0] + \",\" + b[1])", "255,255"},
      {"local b = blob(2); print(b[2])", "error: index out of range"},
      {"local b = blob(2); b[-1] = 0", "error: index out of range"},
      {"local b = blob(2); print(b[\"x\"])",
       "error: parameter 1 has an invalid type 'string' ; expected: 'integer|float'"},
      {"blob(1).tostring()",
       "error: parameter 1 has an invalid type 'string' ; expected: 'integer|float'"},
      {"local b = blob(3); b[1] = 7; foreach (i, v in b) print(i + \"=\" + v + \" \")",
       "0=0 1=7 2=0 "},
      {"foreach (i, v in blob()) print(i)", ""},
      // readn / writen of every width, little-endian
      {"local b = blob(); b.writen(0x01020304, 'i'); print(b[0] + \",\" + b[3] + \",\" + b.len())",
       "4,1,4"},
      {"local b = blob(); foreach (f in ['l','i','s','w','c','b']) b.writen(-2, f);"
       "b.seek(0); foreach (f in ['l','i','s','w','c','b']) print(b.readn(f) + \" \")",
       "-2 -2 -2 65534 -2 254 "},
      {"local b = blob(); b.writen(1.5, 'f'); b.writen(-0.25, 'd'); b.seek(0);"
       "print(b.len() + \" \" + b.readn('f') + \" \" + b.readn('d'))",
       "12 1.5 -0.25"},
      {"local b = blob(); b.writen(3.9, 'i'); b.seek(0); print(b.readn('i'))", "3"},
      {"local b = blob(); b.writen(1, 'z')", "error: invalid format"},
      {"local b = blob(3); b.readn('i')", "error: io error"},
      {"local b = blob(4); b.seek(2); try { b.readn('i') } catch (e) print(e + \" \"); print(b.tell())",
       "io error 4"},  // past the end: the position stays at the end
      // seeking
      {"local b = blob(4); print(b.seek(1) + \" \" + b.tell() + \" \" + b.seek(1, 'c') + \" \" + b.tell())",
       "0 1 0 2"},
      {"local b = blob(4); print(b.seek(-1, 'e') + \" \" + b.tell() + \" \" + b.seek(5) + \" \" + b.tell())",
       "0 3 -1 3"},
      {"local b = blob(4); print(b.seek(-1) + \" \" + b.seek(4) + \" \" + b.eos())", "-1 0 1"},
      {"print(blob(4).eos())", "(null : 0x(nil))"},
      {"blob(4).seek(0, 'x')", "error: invalid origin"},
      // readblob / writeblob
      {"local b = blob(); b.writen(0x030201, 'i'); b.seek(1); local r = b.readblob(10);"
       "print(typeof r + r.len() + r.tell() + r[0] + r[1] + \" \" + b.eos())",
       "blob3023 1"},
      {"local b = blob(2); b.seek(0, 'e'); b.readblob(1)", "error: no data left to read"},
      {"local b = blob(2); b[0] = 5; b.seek(0, 'e'); b.writeblob(b); print(b.len() + \" \" + b[2])",
       "4 5"},
      {"blob(1).writeblob(1)", "error: parameter 1 has an invalid type 'integer' ; expected: 'instance'"},
      {"class C {} blob(1).writeblob(C())", "error: invalid type tag"},
      // resize, swaps, clone
      {"local b = blob(4); b.resize(2); print(b.len()); b.resize(100); print(b.len())", "22"},
      {"blob(4).resize(-1)", "error: negative size"},
      {"local b = blob(4); b.seek(4); b.resize(1); print(b.tell())", "1"},
      {"local b = blob(); b.writen(0x11223344, 'i'); b.writen(0x55, 'b'); b.swap2();"
       "print(format(\"%x %x %x %x %x\", b[0], b[1], b[2], b[3], b[4]))",
       "33 44 11 22 55"},
      {"local b = blob(); b.writen(0x11223344, 'i'); b.swap4(); b.seek(0); print(format(\"%x\", b.readn('i')))",
       "44332211"},
      {"local b = blob(2); b[0] = 1; local c = clone b; c[0] = 9; print(b[0] + \" \" + c[0] + \" \" + typeof c)",
       "1 9 blob"},
      // the globals
      {"print(castf2i(1.0) + \" \" + casti2f(1065353216) + \" \" + castf2i(casti2f(-123)))",
       "1065353216 1 -123"},
      {"print(swap2(0x1234) + \" \" + swap2(0x12345678) + \" \" + swap2(0x8001))",
       "1192978 5666902 -8388224"},
      {"print(format(\"%x\", swap4(0x11223344)) + \" \" + swapfloat(swapfloat(2.5)))", "44332211 2.5"},
      {"swap2(\"x\")", "error: parameter 1 has an invalid type 'string' ; expected: 'integer|float'"},
  };
  StdlibVm vm;
  // std::size passes the number of rows, and expect_cases checks each row against vm.
  expect_cases(vm, cases, std::size(cases));
}

// Builds on the blob class from script. Only the first case passes a size through
// base.constructor, giving a 2-byte blob whose typeof is still "blob".
TEST(BlobLibrary, SubclassesAndMisusedConstructorsStaySafe) {
  const ScriptCase cases[] = {
      {"class B extends blob { constructor() { base.constructor(2) } } local b = B(); b[1] = 3;"
       "print(typeof b + b.len() + b[1])",
       "blob23"},
      // a subclass that never runs the base constructor holds no buffer
      {"class B extends blob { constructor() {} } B().len()", "error: the stream is invalid"},
      // running a constructor again replaces the buffer
      {"local b = blob(3); b.constructor(1); print(b.len())", "1"},
      // a blob constructor applied to a foreign instance is refused
      {"class C {} blob.constructor.call(C(), 1)", "error: invalid type tag"},
  };
  StdlibVm vm;
  expect_cases(vm, cases, std::size(cases));
}

// sqstd_createblob pushes a new blob and returns a pointer to its bytes. The stack grows by one
// and sqstd_getblob yields the same pointer, so host writes through it land in the script object.
TEST(BlobLibrary, HostHelpersShareTheScriptBlob) {
  StdlibVm vm;
  HSQUIRRELVM v = vm.vm();
  const SQInteger top = sq_gettop(v);
  auto* bytes = static_cast<unsigned char*>(sqstd_createblob(v, 3));
  ASSERT_NE(bytes, nullptr);
  std::memcpy(bytes, "abc", 3);
  EXPECT_EQ(sq_gettop(v), top + 1);
  EXPECT_EQ(sqstd_getblobsize(v, -1), 3);
  SQUserPointer same = nullptr;
  ASSERT_EQ(sqstd_getblob(v, -1, &same), SQ_OK);
  EXPECT_EQ(same, bytes);

  // The script sees the bytes the host wrote.
  sq_pushroottable(v);
  // The stack now holds the blob, the root table and the key. sq_push(v, -3) copies the blob to
  // the top, so sq_newslot at -3 stores root.hostblob = blob and pops the key and value.
  sq_pushstring(v, "hostblob", -1);
  sq_push(v, -3);
  ASSERT_EQ(sq_newslot(v, -3, SQFalse), SQ_OK);
  // Drops the root table and the original blob; the root slot keeps the blob alive.
  sq_settop(v, top);
  // The host wrote "abc", so len() is 3 and hostblob[2] is the code of 'c', 99.
  EXPECT_EQ(vm.run("print(typeof hostblob + hostblob.len() + hostblob[2])"), "blob399");

  ASSERT_NE(sqstd_createblob(v, 0), nullptr);  // NULL only ever means failure
  EXPECT_EQ(sqstd_getblobsize(v, -1), 0);
  sq_settop(v, top);
  // A negative size fails with nullptr and pushes nothing, as the unchanged top shows.
  EXPECT_EQ(sqstd_createblob(v, -1), nullptr);
  EXPECT_EQ(sq_gettop(v), top);
  // An integer is not a blob: the size helper answers -1 and sqstd_getblob returns SQ_ERROR.
  sq_pushinteger(v, 1);
  EXPECT_EQ(sqstd_getblobsize(v, -1), -1);
  EXPECT_EQ(sqstd_getblob(v, -1, &same), SQ_ERROR);
  sq_settop(v, top);
}

// A blob's bytes count in the family's memory account: past the cap every
// way of growing or making one fails as a script error, and the account
// comes back when the blobs are gone.
TEST(BlobLibrary, BytesCountAgainstTheMemoryCap) {
  StdlibVm vm;
  // Collecting first keeps garbage out of base; the cap then leaves 2 << 20 bytes, 2 MiB, of
  // headroom.
  sq_collectgarbage(vm.vm());
  const size_t base = sq_getmemoryused(vm.vm());
  sq_setmemorylimit(vm.vm(), base + (2 << 20));
  // The first five cases grow without end through blob(), writen, writeblob, clone and readblob,
  // so each must stop with the out-of-memory error. In the last, two full 1 MiB blobs would take
  // all 2 MiB of headroom, so c can be made only if resizing b to 10 bytes returns its bytes; it
  // prints 10 + 1048576 = 1048586.
  const ScriptCase cases[] = {
      {"local a = []; while (true) a.append(blob(4096));", "error: out of memory"},
      {"local b = blob(); while (true) b.writen(1, 'i');", "error: out of memory"},
      {"local b = blob(); local c = blob(1 << 16); while (true) b.writeblob(c);", "error: out of memory"},
      {"local a = [], b = blob(1 << 16); while (true) a.append(clone b);", "error: out of memory"},
      {"local a = [], b = blob(1 << 16); while (true) { b.seek(0); a.append(b.readblob(1 << 16)); }",
       "error: out of memory"},
      {"local b = blob(1 << 20); b.resize(10); local c = blob(1 << 20); print(b.len() + c.len())", "1048586"},
  };
  for (const ScriptCase& c : cases) {
    EXPECT_EQ(vm.run(c.source), c.expected) << c.source;
    // After a collection, usage must fall back to within 4096 bytes of base, showing the freed
    // blobs left the account.
    sq_collectgarbage(vm.vm());
    EXPECT_LE(sq_getmemoryused(vm.vm()), base + 4096) << c.source;
  }
}

// Registration takes the table on the stack top. An integer there is refused with "table
// expected", while a table receives the library and the top stays at 1, so nothing extra is left
// pushed.
TEST(BlobLibrary, RegistrationNeedsATableAndKeepsTheStack) {
  StdlibVm vm;
  HSQUIRRELVM v = vm.vm();
  sq_pushinteger(v, 1);
  EXPECT_EQ(sqstd_register_bloblib(v), SQ_ERROR);
  EXPECT_EQ(vm.last_error(), "table expected");
  sq_poptop(v);
  sq_newtable(v);
  EXPECT_EQ(sqstd_register_bloblib(v), SQ_OK);
  EXPECT_EQ(sq_gettop(v), 1);
  // Every registration shares the family's one blob class.
  sq_pushstring(v, "blob", -1);
  // The stack holds the table and then its blob. The root table's blob joins them, sq_remove drops
  // root, and sq_cmp compares the two classes, with 0 meaning they are equal.
  ASSERT_EQ(sq_rawget(v, -2), SQ_OK);
  sq_pushroottable(v);
  sq_pushstring(v, "blob", -1);
  ASSERT_EQ(sq_rawget(v, -2), SQ_OK);
  sq_remove(v, -2);
  EXPECT_EQ(sq_cmp(v), 0);
  sq_settop(v, 0);
}

}  // namespace
}  // namespace sqe::stdlib::testing
