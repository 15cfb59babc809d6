// Compiles arbitrary source text through the whole engine (front end and code
// generator). Compilation must end in success or a compile error, never a crash.
#include <cstddef>
#include <cstdint>

#include "sqapi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  HSQUIRRELVM v = sq_open(64);
  if (SQ_SUCCEEDED(sq_compilebuffer(v, reinterpret_cast<const SQChar *>(data), static_cast<SQInteger>(size),
                                    "fuzz", SQFalse)))
    sq_poptop(v);
  sq_close(v);
  return 0;
}
