// The io library: files, the standard streams and script loading, through
// scripts and the C entry points.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "stdlib_vm.h"

namespace sqe::stdlib::testing {
namespace {

// Reads the whole file as raw bytes, with no newline translation.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class IoLibrary : public ::testing::Test {
 protected:
  // Scripts see the temporary directory as the global `dir` ("/.../").
  void SetUp() override { ASSERT_EQ(vm_.run("::dir <- \"" + dir_.file("") + "\""), ""); }
  // Returns what the script printed, or 'error: ' followed by the message when it fails, as the
  // cases below expect.
  std::string run(const std::string& source) { return vm_.run(source); }

  StdlibVm vm_;
  TempDir dir_;
};

TEST_F(IoLibrary, FileCases) {
  dir_.write("abc.txt", "abc");
  // abc.txt holds three bytes, so len is 3 and tell is 0. readblob(10) gets all 3, with b[0] = 97
  // and eos 1. seek(-1, 'e') returns 0 and readn('b') then reads 99. readn('i') needs 4 bytes and
  // fails. rw.bin ends up with 2 + 8 + 1 = 11 bytes.
  const ScriptCase cases[] = {
      {"local f = file(dir + \"abc.txt\", \"rb\"); print(typeof f + f.len() + f.tell() + (f instanceof stream))",
       "file30true"},
      {"local f = file(dir + \"abc.txt\", \"rb\"); local b = f.readblob(10);"
       "print(typeof b + b.len() + b[0] + \" \" + f.eos())",
       "blob397 1"},
      {"local f = file(dir + \"abc.txt\", \"rb\"); f.seek(0, 'e'); f.readblob(1)",
       "error: no data left to read"},
      {"local f = file(dir + \"abc.txt\", \"rb\"); print(f.seek(-1, 'e') + \" \" + f.readn('b'))", "0 99"},
      {"local f = file(dir + \"abc.txt\", \"rb\"); f.readn('i')", "error: io error"},
      {"local f = file(dir + \"abc.txt\", \"rb\"); f.readn('q')", "error: invalid format"},
      {"local f = file(dir + \"abc.txt\", \"rb\"); f.seek(0, 'z')", "error: invalid origin"},
      {"local f = file(dir + \"rw.bin\", \"w+b\"); f.writen(-3, 's'); f.writen(2.5, 'd');"
       "local b = blob(); b.writen(7, 'b'); f.writeblob(b); print(f.flush() + \" \" + f.len());"
       "f.seek(0); print(\" \" + f.readn('s') + \" \" + f.readn('d') + \" \" + f.readn('b'))",
       "1 11 -3 2.5 7"},
      {"file(dir + \"missing.txt\", \"r\")", "error: cannot open file"},
      {"file(dir + \"abc.txt\", \"zr\")", "error: cannot open file"},
      {"file(dir + \"abc.txt\\x00.txt\", \"r\")", "error: cannot open file"},
      {"file(dir + \"abc.txt\")", "error: wrong number of parameters"},
      {"file(dir + \"abc.txt\", 1)", "error: wrong parameter"},
      {"file(2, \"r\")", "error: wrong parameter"},
      {"local f = file(dir + \"abc.txt\", \"r\"); f.close(); f.close(); f.len()",
       "error: the stream is invalid"},
      {"local f = file(dir + \"abc.txt\", \"r\"); f.close(); f.readn('b')", "error: the stream is invalid"},
      {"local f = file(dir + \"abc.txt\", \"r\"); clone f", "error: this object cannot be cloned"},
      {"print(typeof stdout + typeof stdin + typeof stderr + (stdout instanceof file))",
       "filefilefiletrue"},
      {"class C {} stream.tell.call(C())", "error: invalid type tag"},
  };
  expect_cases(vm_, cases, std::size(cases));
}

TEST_F(IoLibrary, ReleasingAFileClosesIt) {
  // Dropping the last reference releases the file and its written byte reaches disk, so the
  // reopened file has length 1.
  EXPECT_EQ(run("local f = file(dir + \"out.txt\", \"wb\"); f.writen(65, 'b'); f = null;"
                "print(file(dir + \"out.txt\", \"rb\").len())"),
            "1");
  EXPECT_EQ(read_all(dir_.file("out.txt")), "A");
}

TEST_F(IoLibrary, StandardStreamsAreBorrowed) {
  // Closing the script's standard streams leaves the C streams open, as fflush succeeding
  // afterwards shows.
  EXPECT_EQ(run("stdout.close(); stderr.close(); print(\"still\")"), "still");
  EXPECT_EQ(std::fflush(stdout), 0);
  EXPECT_EQ(std::fflush(stderr), 0);
}

TEST_F(IoLibrary, HostFileHandles) {
  HSQUIRRELVM v = vm_.vm();
  std::FILE* handle = std::fopen(dir_.file("host.txt").c_str(), "w+b");
  ASSERT_NE(handle, nullptr);
  // Builds root.hostfile = file(handle, false): after sq_get the stack holds root, name, root and
  // the file class, and then the call arguments follow.
  sq_pushroottable(v);
  sq_pushstring(v, "hostfile", -1);
  sq_pushroottable(v);
  sq_pushstring(v, "file", -1);
  ASSERT_EQ(sq_get(v, -2), SQ_OK);
  sq_pushroottable(v);
  sq_pushuserpointer(v, handle);
  sq_pushbool(v, SQFalse);
  // Three arguments: the root table as `this`, the user pointer, and false, which makes the stream
  // borrow the handle. The class stays below the result.
  ASSERT_EQ(sq_call(v, 3, SQTrue, SQFalse), SQ_OK);
  sq_remove(v, -2);  // the class
  sq_remove(v, -2);  // the root table used for the lookup
  // The stack is now root, name and instance, so -3 is the root table.
  ASSERT_EQ(sq_newslot(v, -3, SQFalse), SQ_OK);
  sq_poptop(v);
  EXPECT_EQ(vm_.run("hostfile.writen(0x41424344, 'i'); hostfile.close(); hostfile = null"), "");
  // Not owned: the handle is still the host's to use and close.
  ASSERT_EQ(std::fseek(handle, 0, SEEK_SET), 0);
  char bytes[4] = {};
  ASSERT_EQ(std::fread(bytes, 1, 4, handle), 4u);
  // The 'i' write stored the low byte first, so 0x41424344 reads back as DCBA.
  EXPECT_EQ(std::string(bytes, 4), "DCBA");
  std::fclose(handle);
}

TEST_F(IoLibrary, LoadingScripts) {
  dir_.write("five.nut", "return 5;");
  dir_.write("bom8.nut", "\xEF\xBB\xBFreturn \"utf8\";");
  // UTF-16 little-endian with its byte-order mark: two bytes for each character of return 7;, 20
  // bytes in all.
  dir_.write("bom16.nut", std::string("\xFF\xFEr\0e\0t\0u\0r\0n\0 \x00\x37\0;\0", 20));
  dir_.write("this.nut", "return this.marker;");
  dir_.write("broken.nut", "local = ;");
  dir_.write("throws.nut", "throw \"inner\";");
  // A script run by dofile uses the caller's `this`. The failed writeclosuretofile of a closure
  // with a bound free variable leaves the earlier six.cnut in place, so it still returns 6.
  const ScriptCase cases[] = {
      {"print(loadfile(dir + \"five.nut\")())", "5"},
      {"print(loadfile(dir + \"bom8.nut\")())", "utf8"},
      {"print(loadfile(dir + \"bom16.nut\")())", "7"},
      {"loadfile(dir + \"missing.nut\")", "error: cannot open the file"},
      {"dofile(dir + \"missing.nut\")", "error: cannot open the file"},
      {"loadfile(dir + \"broken.nut\")", "error: expected 'IDENTIFIER'"},
      {"print(dofile(dir + \"five.nut\"))", "5"},
      {"local t = {marker = \"mine\"}; print((function() { return dofile(dir + \"this.nut\") }).call(t))",
       "mine"},
      {"try { dofile(dir + \"throws.nut\") } catch (e) print(\"caught \" + e)", "caught inner"},
      {"writeclosuretofile(dir + \"six.cnut\", function() { return 6 });"
       "print(dofile(dir + \"six.cnut\"))",
       "6"},
      {"writeclosuretofile(dir + \"twice.cnut\", function(x) { return x * 2 });"
       "print(loadfile(dir + \"twice.cnut\")(21))",
       "42"},
      {"local n = 1; writeclosuretofile(dir + \"bound.cnut\", function() { return n })",
       "error: a closure with free variables bound cannot be serialized"},
      {"local n = 1; try { writeclosuretofile(dir + \"six.cnut\", function() { return n }) }"
       "catch (e) {} print(dofile(dir + \"six.cnut\"))",
       "6"},
      {"writeclosuretofile(dir + \"no/such/dir.cnut\", function() {})", "error: cannot open the file"},
  };
  expect_cases(vm_, cases, std::size(cases));
  // A run by dofile raises: the handler reports the error before the catch.
  EXPECT_NE(vm_.errors().find("AN ERROR HAS OCCURED [inner]"), std::string::npos);
  EXPECT_EQ(vm_.errors().find(" line = ("), std::string::npos);
  // Only a compile requested with raiseerror reaches the compiler handler.
  vm_.clear_errors();
  EXPECT_EQ(run("loadfile(dir + \"broken.nut\", true)"), "error: expected 'IDENTIFIER'");
  EXPECT_NE(vm_.errors().find("broken.nut line = (1) column = ("), std::string::npos)
      << vm_.errors();
}

TEST_F(IoLibrary, HostLoadingKeepsTheStackBalanced) {
  HSQUIRRELVM v = vm_.vm();
  dir_.write("seven.nut", "return 7;");
  const std::string seven = dir_.file("seven.nut");
  const std::string missing = dir_.file("missing.nut");

  ASSERT_EQ(sqstd_loadfile(v, seven.c_str(), SQFalse), SQ_OK);
  EXPECT_EQ(sq_gettype(v, -1), OT_CLOSURE);
  const std::string compiled = dir_.file("seven.cnut");
  ASSERT_EQ(sqstd_writeclosuretofile(v, compiled.c_str()), SQ_OK);
  EXPECT_EQ(sq_gettype(v, -1), OT_CLOSURE);  // still there
  sq_poptop(v);
  EXPECT_EQ(read_all(compiled).substr(0, 2), "\xFA\xFA");

  // A failed load pushes nothing and leaves its message for last_error.
  EXPECT_EQ(sqstd_loadfile(v, missing.c_str(), SQFalse), SQ_ERROR);
  EXPECT_EQ(sq_gettop(v), 0);
  EXPECT_EQ(vm_.last_error(), "cannot open the file");

  // Source and compiled forms both load. With the root table pushed as `this` and a return value
  // requested, the stack ends with root and the result, 2 slots.
  for (const std::string& path : {seven, compiled}) {
    sq_pushroottable(v);
    ASSERT_EQ(sqstd_dofile(v, path.c_str(), SQTrue, SQFalse), SQ_OK) << path;
    ASSERT_EQ(sq_gettop(v), 2);
    SQInteger result = 0;
    EXPECT_EQ(sq_getinteger(v, -1, &result), SQ_OK);
    EXPECT_EQ(result, 7);
    sq_settop(v, 0);
  }
  sq_pushroottable(v);
  // Without a return value only the pushed root table remains, and a failed dofile leaves the
  // stack at that same single slot.
  EXPECT_EQ(sqstd_dofile(v, seven.c_str(), SQFalse, SQFalse), SQ_OK);
  EXPECT_EQ(sq_gettop(v), 1);
  EXPECT_EQ(sqstd_dofile(v, missing.c_str(), SQTrue, SQFalse), SQ_ERROR);
  EXPECT_EQ(sq_gettop(v), 1);
  sq_settop(v, 0);

  sq_pushinteger(v, 1);
  // Registration needs a table on top of the stack; an integer there is refused with table
  // expected.
  EXPECT_EQ(sqstd_register_iolib(v), SQ_ERROR);
  EXPECT_EQ(vm_.last_error(), "table expected");
  sq_settop(v, 0);
}

}  // namespace
}  // namespace sqe::stdlib::testing
