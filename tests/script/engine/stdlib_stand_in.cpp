// Stand-in for the engine's standard libraries while they are not built yet:
// registration does nothing and loadfile compiles a source file. Linked into
// the engine-backed binding tests only when no standard-library target exists;
// weak, so that the real libraries win wherever they are linked after all.
#include <sqapi.h>
#include <sqstdlib.h>

#include <fstream>
#include <sstream>
#include <string>

extern "C" {

#define VOK_STAND_IN __attribute__((weak))

VOK_STAND_IN SQRESULT sqstd_register_iolib(HSQUIRRELVM) { return SQ_OK; }
VOK_STAND_IN SQRESULT sqstd_register_bloblib(HSQUIRRELVM) { return SQ_OK; }
VOK_STAND_IN SQRESULT sqstd_register_mathlib(HSQUIRRELVM) { return SQ_OK; }
VOK_STAND_IN SQRESULT sqstd_register_stringlib(HSQUIRRELVM) { return SQ_OK; }
VOK_STAND_IN SQRESULT sqstd_register_systemlib(HSQUIRRELVM) { return SQ_OK; }
VOK_STAND_IN void sqstd_seterrorhandlers(HSQUIRRELVM) {}

VOK_STAND_IN SQRESULT sqstd_loadfile(HSQUIRRELVM v, const SQChar* filename, SQBool printerror) {
  std::ifstream file(filename ? filename : "", std::ios::binary);
  if (!file) return sq_throwerror(v, "cannot open the file");
  std::stringstream text;
  text << file.rdbuf();
  const std::string source = text.str();
  return sq_compilebuffer(v, source.c_str(), static_cast<SQInteger>(source.size()), filename, printerror);
}

}  // extern "C"
