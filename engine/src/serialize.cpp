// Compiled closures: the engine's own versioned, little-endian format.
#include "vm.h"

using namespace sqe;

SQRESULT sq_writeclosure(HSQUIRRELVM v, SQWRITEFUNC, SQUserPointer) {
  v->lasterror = new_string(v, "compiled scripts are not supported yet");
  return SQ_ERROR;
}

SQRESULT sq_readclosure(HSQUIRRELVM v, SQREADFUNC, SQUserPointer) {
  v->lasterror = new_string(v, "compiled scripts are not supported yet");
  return SQ_ERROR;
}
